// The card list, the cards thread's scan series, the watch on the roots and the mount table (a
// pipe stands in for the mount table's signal), and a real mount in a private mount namespace.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string_view>
#include <thread>

#include "cards/os.hpp"
#include "cards/watcher.hpp"
#include "scan/cards.hpp"
#include "support/child_test.hpp"
#include "support/testkit.hpp"
#include "support/waits.hpp"
#include "util/named_thread.hpp"

namespace vedeve::cards {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using scan::Card;

std::string dump(const std::vector<Card>& cards) { return scan::to_json(cards).dump(); }

TEST(CameraCards, AVolumeFolderWithADcimFolderIsACard) {
    testkit::TempDir tmp;
    const auto root = tmp / "volumes";
    const auto second = tmp / "more";
    fs::create_directories(root / "CARD" / "DCIM");
    fs::create_directories(root / "STICK" / "Documents");
    fs::create_directories(root / "FILECARD");
    testkit::write_file(root / "FILECARD" / "DCIM", "not a folder");
    fs::create_directories(tmp / "elsewhere" / "DCIM");
    fs::create_directories(root / "LINKED");
    fs::create_directory_symlink(tmp / "elsewhere" / "DCIM", root / "LINKED" / "DCIM");
    fs::create_directories(root / "BROKEN");
    fs::create_directory_symlink(tmp / "gone", root / "BROKEN" / "DCIM");
    fs::create_directory_symlink(tmp / "elsewhere", root / "ALIAS");  // a link to a folder holding DCIM
    testkit::write_file(root / "notes.txt", "x");
    fs::create_directories(second / "\xff\xfe" / "DCIM");

    auto cards = scan::camera_cards({tmp / "missing", root, second});
    ASSERT_EQ(cards.size(), 4u) << dump(cards);
    std::vector<Card> first_root(cards.begin(), cards.begin() + 3);
    EXPECT_TRUE(scan::same_cards(first_root, {{(root / "CARD").string(), "CARD"},
                                              {(root / "LINKED").string(), "LINKED"},
                                              {(root / "ALIAS").string(), "ALIAS"}}))
        << dump(cards);
    EXPECT_EQ(cards[3].label, "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(cards[3].path, (second).string() + "/\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(dump({{"/v/A", "A"}}), R"([{"path":"/v/A","label":"A"}])");
    EXPECT_EQ(dump({}), "[]");
}

TEST(CameraCards, ListsAreTheSameWhateverTheirOrder) {
    const std::vector<Card> ab = {{"/v/A", "A"}, {"/v/B", "B"}};
    const std::vector<Card> ba = {{"/v/B", "B"}, {"/v/A", "A"}};
    EXPECT_TRUE(scan::same_cards(ab, ba));
    EXPECT_FALSE(scan::same_cards(ab, {{"/v/A", "A"}}));
    EXPECT_FALSE(scan::same_cards(ab, {{"/v/A", "A"}, {"/v/C", "B"}}));
    EXPECT_FALSE(scan::same_cards(ab, {{"/v/A", "A"}, {"/v/B", "b"}}));
    EXPECT_TRUE(scan::same_cards({}, {}));
}

// The cards thread over one root, run on a thread of the test; signals are sent by hand.
struct CardsThread {
    testkit::TempDir tmp;
    fs::path root = tmp / "volumes";
    Signals signals;
    std::function<void(int)> after_scan;  // called on the cards thread after scan n (1: at start)

    mutable std::mutex m;
    std::condition_variable cv;
    int scans = 0;
    std::vector<std::pair<int, std::vector<Card>>> emitted;  // (scans so far, list)
    std::thread thread;

    CardsThread() { fs::create_directories(root); }
    ~CardsThread() {
        signals.close();
        if (thread.joinable()) thread.join();
    }
    void start(Delays delays) {
        thread = std::thread([this, delays] {
            check_cards(
                signals,
                [this] {
                    auto found = scan::camera_cards({root});
                    int n;
                    {
                        std::lock_guard lk(m);
                        n = ++scans;
                    }
                    if (after_scan) after_scan(n);
                    cv.notify_all();
                    return found;
                },
                delays,
                [this](const std::vector<Card>& cards) {
                    std::lock_guard lk(m);
                    emitted.emplace_back(scans, cards);
                    cv.notify_all();
                });
        });
        util::name_thread(thread, kThreadName);
    }
    // Waits until the thread waits for a signal with no time-out: at start once the first scan is
    // over, later once a series is over (and its last change reported).
    bool wait_idle() { return testkit::wait_until_blocked(0, kThreadName, testkit::Wait::UntimedLock, 10s); }
    // Waits until the thread waits inside a series.
    bool wait_in_series() { return testkit::wait_until_blocked(0, kThreadName, testkit::Wait::TimedLock, 10s); }
    static constexpr const char* kThreadName = "cards-thread";
    void signal() { ASSERT_TRUE(signals.push(Signal{})); }
    bool wait_scans(int n) {
        std::unique_lock lk(m);
        return cv.wait_for(lk, 10s, [&] { return scans >= n; });
    }
    std::vector<std::pair<int, std::vector<Card>>> emissions() const {
        std::lock_guard lk(m);
        return emitted;
    }
    Card card(const std::string& name) const { return {(root / name).string(), name}; }
};

constexpr Delays kShort = {5ms, 20ms, 40ms, 80ms};

TEST(CardsThread, ReportsNothingAtStartAndEachChangedListOnce) {
    CardsThread t;
    fs::create_directories(t.root / "CARD" / "DCIM");
    t.start(kShort);
    ASSERT_TRUE(t.wait_idle());
    EXPECT_TRUE(t.emissions().empty());

    // A renamed card: its new path and label.
    fs::rename(t.root / "CARD", t.root / "EOS DIGITAL");
    t.signal();
    ASSERT_TRUE(t.wait_scans(5));
    auto got = t.emissions();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, 2);  // the first scan of the series saw it
    EXPECT_EQ(dump(got[0].second), dump({t.card("EOS DIGITAL")}));

    // An unrelated volume (no DCIM): the list stays as it was and nothing is sent.
    fs::create_directories(t.root / "STICK" / "Music");
    t.signal();
    ASSERT_TRUE(t.wait_scans(9));
    EXPECT_EQ(t.emissions().size(), 1u);

    // The last card goes: an empty list.
    fs::remove_all(t.root / "EOS DIGITAL");
    t.signal();
    ASSERT_TRUE(t.wait_scans(13));
    got = t.emissions();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(dump(got[1].second), "[]");
}

TEST(CardsThread, ADcimMadeAfterTheSecondScanOfASeriesIsReportedByTheThird) {
    CardsThread t;
    t.after_scan = [&](int n) {
        if (n == 3) fs::create_directories(t.root / "SLOW" / "DCIM");  // scans: 1 at start, 2 and 3 of the series
    };
    fs::create_directories(t.root / "SLOW");
    t.start(kShort);
    ASSERT_TRUE(t.wait_scans(1));
    t.signal();
    ASSERT_TRUE(t.wait_scans(5));
    auto got = t.emissions();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, 4);
    EXPECT_EQ(dump(got[0].second), dump({t.card("SLOW")}));
}

TEST(CardsThread, TwoCardsOneSecondApartRestartTheSeriesOnceAndAreReportedTwice) {
    CardsThread t;
    // The shipped delays divided by 10: one second is 100 ms here.
    // B arrives within A's series, right after the series' first scan has seen A alone.
    t.after_scan = [&](int n) {
        if (n != 2) return;
        fs::create_directories(t.root / "B" / "DCIM");
        t.signal();
    };
    t.start({25ms, 150ms, 400ms, 1000ms});
    ASSERT_TRUE(t.wait_scans(1));
    fs::create_directories(t.root / "A" / "DCIM");
    t.signal();
    ASSERT_TRUE(t.wait_scans(6));
    ASSERT_TRUE(t.wait_idle()) << "the series did not end";
    auto got = t.emissions();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(dump(got[0].second), dump({t.card("A")}));
    EXPECT_TRUE(scan::same_cards(got[1].second, {t.card("A"), t.card("B")}));
    // One scan before the restart, then the whole series of four.
    std::lock_guard lk(t.m);
    EXPECT_EQ(t.scans, 6);
}

TEST(CardsThread, EndsWhenTheChannelIsClosed) {
    CardsThread t;
    t.start({1h, 1h, 1h, 1h});
    ASSERT_TRUE(t.wait_scans(1));
    t.signal();
    ASSERT_TRUE(t.wait_in_series()) << "the signal did not start a series";
    auto ended = std::async(std::launch::async, [&] {
        t.signals.close();
        t.thread.join();
    });
    EXPECT_EQ(ended.wait_for(5s), std::future_status::ready);
}

// The watch on its own thread, with a pipe as the mount table's signal.
struct Watch {
    testkit::TempDir tmp;
    fs::path root = tmp / "volumes";
    int pipe_fds[2] = {-1, -1};
    std::atomic<int> wakeups{0};
    std::thread thread;

    explicit Watch(bool make_root = true) {
        if (make_root) fs::create_directories(root);
        EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
        os::Sources sources{platform::MountSignal{pipe_fds[0], POLLIN, true}, [this] { return std::vector<fs::path>{root}; }};
        thread = std::thread([this, sources] { os::watch(sources, [this] { ++wakeups; }); });
    }
    ~Watch() { end(); }
    // Waits until the watch runs its loop (it answers a mount-table change), then counts afresh.
    void ready() {
        mount_changed();
        ASSERT_TRUE(wait_for(1));
        wakeups = 0;
    }
    void mount_changed() { ASSERT_EQ(::write(pipe_fds[1], "m", 1), 1); }
    bool wait_for(int n) {
        for (int i = 0; i < 1000 && wakeups < n; ++i) std::this_thread::sleep_for(5ms);
        return wakeups >= n;
    }
    // No mount table and no root left: the watch ends.
    void end() {
        if (!thread.joinable()) return;
        if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
        pipe_fds[1] = -1;
        std::error_code ec;
        fs::remove_all(root, ec);
        thread.join();
    }
};

TEST(CardWatch, WakesForEntriesOfTheRootAndForMountTableChanges) {
    Watch w;
    w.ready();
    fs::create_directories(w.root / "CARD" / "DCIM");
    ASSERT_TRUE(w.wait_for(1));
    fs::rename(w.root / "CARD", w.root / "CARD2");
    ASSERT_TRUE(w.wait_for(2));
    const int before = w.wakeups;
    // Below a volume folder nothing reaches the root's watch; the mount table does.
    fs::create_directories(w.root / "CARD2" / "DCIM" / "100CANON");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(w.wakeups, before);
    w.mount_changed();
    ASSERT_TRUE(w.wait_for(before + 1));
    auto ended = std::async(std::launch::async, [&] { w.end(); });
    EXPECT_EQ(ended.wait_for(5s), std::future_status::ready);
}

TEST(CardWatch, ARootMadeAfterStartIsWatchedFromTheNextMountTableChange) {
    Watch w(false);
    w.ready();
    fs::create_directories(w.root / "EARLY");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(w.wakeups, 0);
    w.mount_changed();
    ASSERT_TRUE(w.wait_for(1));
    fs::create_directories(w.root / "CARD");
    ASSERT_TRUE(w.wait_for(2));
}

TEST(CardWatch, EndsAtOnceWithNothingToWatch) {
    testkit::TempDir tmp;
    auto ended = std::async(std::launch::async, [&] {
        os::watch(os::Sources{std::nullopt, [&] { return std::vector<fs::path>{tmp / "none"}; }}, [] {});
    });
    EXPECT_EQ(ended.wait_for(5s), std::future_status::ready);
}

// The lists a spawned watcher reported. Shared with its detached threads, which outlive the test.
struct Reports {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> lists;

    static Changed into(const std::shared_ptr<Reports>& r) {
        return [r](const std::vector<Card>& cards) {
            std::lock_guard lk(r->m);
            r->lists.push_back(dump(cards));
            r->cv.notify_all();
        };
    }
    // The n-th list (from 1), waiting for it.
    std::string nth(std::size_t n) {
        std::unique_lock lk(m);
        if (!cv.wait_for(lk, 10s, [&] { return lists.size() >= n; })) return "(none)";
        return lists[n - 1];
    }
};

TEST(CardWatcher, SpawnedThreadsReportACardWhoseMountOnlyChangedTheMountTable) {
    testkit::TempDir tmp;
    const auto root = tmp / "volumes";
    fs::create_directories(root / "CARD");
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    auto reports = std::make_shared<Reports>();
    // The card's folder gets its DCIM while the cards thread looks again after the signal, never
    // before its first scan: a sleep here lost that race on a loaded machine, and the card that the
    // first scan already saw is, rightly, never reported.
    auto scans = std::make_shared<std::atomic<int>>(0);
    auto roots = [root, scans] {
        char name[16] = {};
        ::pthread_getname_np(::pthread_self(), name, sizeof name);
        if (std::string_view(name) == "card-check" && scans->fetch_add(1) == 1) {
            std::error_code ec;
            fs::create_directories(root / "CARD" / "DCIM", ec);
        }
        return std::vector<fs::path>{root};
    };
    spawn(os::Sources{platform::MountSignal{fds[0], POLLIN, true}, roots}, kShort, Reports::into(reports));
    ASSERT_EQ(::write(fds[1], "m", 1), 1);
    EXPECT_EQ(reports->nth(1), dump({{(root / "CARD").string(), "CARD"}}));
    // Ending the watch (no mount table, no root) closes the channel; the threads stay detached.
    ::close(fds[1]);
    fs::remove_all(root);
}

CHILD_TEST(CardMounts, AMountedCardIsReportedAndItsUnmountEmptiesTheList, MountNamespace) {
    testkit::TempDir tmp;
    const auto root = tmp / "volumes";
    const auto staging = tmp / "staging";
    fs::create_directories(root / "CARD");
    fs::create_directories(staging);
    // The card's file system is made ready elsewhere and moved onto the empty folder, so only the
    // mount table changes below the root.
    ASSERT_EQ(::mount("tmpfs", staging.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
    fs::create_directories(staging / "DCIM");
    auto signal = platform::Volumes().open_mount_signal();
    ASSERT_TRUE(signal);
    auto reports = std::make_shared<Reports>();
    spawn(os::Sources{signal, [root] { return std::vector<fs::path>{root}; }}, kShort, Reports::into(reports));
    // The card arrives once the first scan is over (a card it saw would be, rightly, never
    // reported) and the watch is in place.
    ASSERT_TRUE(testkit::wait_until_blocked(0, "card-check", testkit::Wait::UntimedLock));
    ASSERT_TRUE(testkit::wait_until_blocked(0, "card-events", testkit::Wait::Poll));
    ASSERT_EQ(::mount(staging.c_str(), (root / "CARD").c_str(), nullptr, MS_MOVE, nullptr), 0) << std::strerror(errno);
    EXPECT_EQ(reports->nth(1), dump({{(root / "CARD").string(), "CARD"}}));
    ASSERT_EQ(::umount((root / "CARD").c_str()), 0) << std::strerror(errno);
    EXPECT_EQ(reports->nth(2), "[]");
}

}  // namespace
}  // namespace vedeve::cards
