// The resumable, verified downloader and the background task of one model, against the model-host
// fake over real TLS on 127.0.0.1, writing real files into a temporary folder.
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/model_host.hpp"
#include "models/digests.hpp"
#include "models/download.hpp"
#include "support/testkit.hpp"
#include "support/waits.hpp"
#include "util/runtime.hpp"
#include "util/sha256.hpp"

using namespace vedeve;
using fakes::ModelHost;
using fakes::ModelStep;
using models::FileSpec;
using models::ModelSpec;
using models::ModelState;
using namespace std::chrono_literals;

namespace {

// Content that differs at every offset, so a resume at the wrong byte shows in the digest.
std::string content_of(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    // The first term alone would repeat every 256 bytes; i / 251 shifts the pattern so that
    // distant blocks differ too. With seed 1, offset 0 gives 7 and offset 256 gives 8, because 256
    // * 131 leaves no remainder and 256 / 251 adds 1.
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) % 256);
    return s;
}

// Digest and size are worked out from the content itself and the pointer stays unset, so a
// download of this file needs no answer from a hub before its first byte. The order of `urls` is
// the order in which the sources are tried.
FileSpec file_at(std::string name, const std::string& content, std::vector<std::string> urls) {
    FileSpec f{std::move(name), util::sha256_hex(content), {}, content.size()};
    for (auto& u : urls) f.urls.push_back({std::nullopt, std::move(u)});
    return f;
}

// A request without a Range header becomes "none", so one comparison of lists shows how many
// requests a path got and whether each was a fresh start or a resume.
std::vector<std::string> ranges(const std::vector<fakes::Request>& requests) {
    std::vector<std::string> out;
    for (const auto& r : requests) out.push_back(r.header("range").value_or("none"));
    return out;
}

struct Fixture : ::testing::Test {
    ModelHost host;
    testkit::TempDir dir;
    // The folder name equals the id "m@1" used by most specs. A manager created over the parent
    // folder therefore works on the same files as a direct download into this one. It is built
    // from `dir`, which must stay declared before it.
    std::filesystem::path folder = dir / "m@1";
    std::string a = content_of(100'000, 1);
    std::string b = content_of(60'000, 2);

    void SetUp() override {
        // Must come before the first request, or the client would not accept the fake's
        // certificate. A fatal failure in SetUp keeps the test body from running.
        ASSERT_TRUE(http::set_extra_ca_file(host.ca_file()));
        // Tests put partial or finished files here before any download has had a chance to create
        // the folder.
        std::filesystem::create_directories(folder);
    }

    // Runs one download attempt on the calling thread, without a manager and so without states or
    // retry waits.
    Result<void> download(const ModelSpec& spec, models::CancelTest cancelled = {}, models::Timing timing = {}) {
        return models::download_model(folder, spec, {}, cancelled, timing);
    }
    // Folds success and failure into one string, so a test can state the outcome in a single
    // comparison and a mismatch prints the real error.
    std::string error_of(const ModelSpec& spec, models::CancelTest cancelled = {}, models::Timing timing = {}) {
        auto r = download(spec, std::move(cancelled), std::move(timing));
        return r ? "succeeded" : r.error().display();
    }
};

// Runs a manager's background task for one entry on its own thread until the test ends.
class Task {
public:
    Task(std::shared_ptr<models::Manager> manager, const ModelSpec& spec, std::shared_ptr<std::atomic<bool>> stopping)
        : manager_(std::move(manager)), stopping_(std::move(stopping)) {
        // The thread holds its own share of the manager but only a reference to the spec. The spec
        // must therefore outlive this object, which is why tests declare their specs before the
        // Running that starts tasks.
        thread_ = std::thread([m = manager_, &spec] { models::run_spec(m, spec); });
    }
    // The order matters: the flag is raised first so that a task woken by the signal finds it set,
    // and the signal cuts short a wait that could last minutes. The join comes last, since
    // destroying a thread that is still joinable ends the program.
    ~Task() {
        *stopping_ = true;
        manager_->signal();
        thread_.join();
    }

private:
    std::shared_ptr<models::Manager> manager_;
    std::shared_ptr<std::atomic<bool>> stopping_;
    std::thread thread_;
};

// A manager over `entries` whose tasks stop when the test ends.
struct Running {
    // One flag shared by the manager's stop test and the tasks. It is declared before `manager`
    // because the constructor passes it on while building the manager.
    std::shared_ptr<std::atomic<bool>> stopping = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<models::Manager> manager;
    std::vector<std::unique_ptr<Task>> tasks;

    Running(const std::filesystem::path& folder, std::vector<const ModelSpec*> entries, models::Timing timing = {})
        : manager(models::Manager::create(folder, std::move(entries), with_stop(stopping, std::move(timing)))) {}
    // Raising the flag before clearing lets every task see the stop at once. Each Task then
    // signals and joins in turn, and the manager is released only after all threads have ended.
    ~Running() {
        stopping->store(true);
        tasks.clear();
    }
    void start(const ModelSpec& spec) { tasks.push_back(std::make_unique<Task>(manager, spec, stopping)); }
    // Replaces any stop test already in `timing`. The lambda keeps its own share of the flag, so
    // it stays valid for as long as the manager holds the timing.
    static models::Timing with_stop(std::shared_ptr<std::atomic<bool>> stopping, models::Timing timing) {
        timing.stop = [stopping] { return stopping->load(); };
        return timing;
    }
    // Waits until `id` is in `state` (by kind); its last state.
    ModelState wait_for(const std::string& id, ModelState::Kind kind, std::chrono::milliseconds limit = 20s) {
        // Polls rather than being notified, so a state that comes and goes between two looks can
        // be missed. When the limit passes, the current state is returned all the same; callers
        // have to check its kind.
        auto until = std::chrono::steady_clock::now() + limit;
        while (manager->state(id).kind != kind && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(2ms);
        return manager->state(id);
    }
};

// Makes every fixed period of a second or more tiny while a test runs.
struct FastPeriods {
    // Tests declare this before their Running, so it is destroyed after the tasks have been joined
    // and no task falls back to real waits halfway. The scale returns to 1 even when an ASSERT
    // leaves the test early, which tests that rely on real periods need.
    FastPeriods() { util::set_time_scale(1'000'000); }
    ~FastPeriods() { util::set_time_scale(1); }
};

using ModelDownload = Fixture;
using ModelTask = Fixture;

// A hub address where nothing listens.
const std::string kClosedHub = "https://127.0.0.1:9/org/model/raw/rev/a.bin";
const std::string kRepo = "org/model";
// Forty hexadecimal digits, the form of a Git commit id. The pointer path and the path of the
// bytes are both built from it, so they name the same revision.
const std::string kRevision = "0123456789abcdef0123456789abcdef01234567";

// One file with no digest of its own: its pointer and bytes on the hub fake's pinned paths, and
// before them the sources in `first`.
FileSpec published(const ModelHost& host, const std::string& name, const std::string& content,
                   std::vector<std::string> first = {}) {
    // The empty digest is what makes the downloader turn to the pointer. The size is still given,
    // because the published size is compared with it.
    FileSpec f{name, "", {}, content.size()};
    for (auto& u : first) f.urls.push_back({std::nullopt, std::move(u)});
    // Added after the sources in `first`, so the hub's own bytes are the last resort when a mirror
    // fails.
    f.urls.push_back({std::nullopt, host.url(ModelHost::resolve_path(kRepo, kRevision, name))});
    // The raw path answers with the small pointer text, the resolve path above with the file's
    // bytes. Tests tell the two kinds of request apart by these paths.
    f.pointer = models::Source{std::nullopt, host.url(ModelHost::raw_path(kRepo, kRevision, name))};
    return f;
}

// The paths the fake was asked for, in order.
std::vector<std::string> asked(ModelHost& host) {
    std::vector<std::string> out;
    for (const auto& r : host.service().log()) out.push_back(r.path);
    return out;
}

// Throws instead of asserting, because GoogleTest's fatal assertions only work in functions that
// return nothing. The framework reports the exception as a failure of the running test.
std::vector<models::KeptDigest> kept_in(const std::filesystem::path& folder) {
    auto kept = models::read_kept_digests(testkit::read_file(folder / models::kKeptDigestsFile));
    if (!kept) throw std::runtime_error(kept.error());
    return *kept;
}

}  // namespace

TEST_F(ModelDownload, ResumesAtTheExactPartLengthFromTheNextSourceAndEndsReadyWithBothFiles) {
    // 40 percent of 100,000 bytes is 40,000, so the second source has to be asked for
    // "bytes=40000-". An offset one off would show both here and in the digest.
    std::uint64_t cut = a.size() * 40 / 100;
    host.serve("/one/a.bin", a, {ModelStep::drop_after(cut)});
    host.serve("/two/a.bin", a);
    host.serve("/one/b.bin", b);
    ModelSpec spec{"m@1",
                   {file_at("a.bin", a, {host.url("/one/a.bin"), host.url("/two/a.bin")}),
                    file_at("sub/b.bin", b, {host.url("/one/b.bin")})},
                   "A model, by its authors.\n"};
    // The manager gets the parent folder and puts the model in a subfolder named after its id,
    // which is the fixture's `folder`.
    Running run(dir.path(), {&spec});
    run.start(spec);
    auto state = run.wait_for(spec.id, ModelState::Kind::Ready);
    ASSERT_EQ(state.kind, ModelState::Kind::Ready) << state.message;

    // A single entry means the source that broke off was not asked again within this attempt; the
    // second one took over from the bytes already on disk.
    EXPECT_EQ(ranges(host.requests("/one/a.bin")), std::vector<std::string>{"none"});
    EXPECT_EQ(ranges(host.requests("/two/a.bin")), std::vector<std::string>{"bytes=" + std::to_string(cut) + "-"});
    // The system's own sha256sum is the judge here, so a mistake in the program's hashing can't
    // hide itself. It prints the digest, two spaces and the name.
    EXPECT_EQ(testkit::run_capture("cd " + folder.string() + " && sha256sum a.bin sub/b.bin"),
              util::sha256_hex(a) + "  a.bin\n" + util::sha256_hex(b) + "  sub/b.bin\n");
    EXPECT_EQ(testkit::read_file(folder / "NOTICE.txt"), "A model, by its authors.\n");
    // Walks subfolders as well, since a partial file for sub/b.bin would lie in sub.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();
}

TEST_F(ModelDownload, EachSourceAnswerLeadsTheFileWhereItMust) {
    auto path = [&] { return folder / "a.bin"; };
    auto part = [&] { return folder / "a.bin.part"; };
    // Every scenario needs an empty folder and an empty log: a leftover file could spare a
    // request, and the range lists are compared whole. Paths already served stay served.
    auto reset = [&] {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        host.service().clear_log();
    };
    auto one_file = [&](std::vector<std::string> urls) {
        return ModelSpec{"m@1", {file_at("a.bin", a, std::move(urls))}, "n\n"};
    };

    // A source that ignores the range restarts the file from byte 0.
    reset();
    // Ten bytes that are not the start of the file. Had the full answer been appended to them, the
    // digest would be wrong, so success shows that they were overwritten.
    testkit::write_file(part(), std::string(10, 'Z'));
    host.serve("/ignore", a, {ModelStep::ignore_range()});
    EXPECT_EQ(error_of(one_file({host.url("/ignore")})), "succeeded");
    EXPECT_EQ(ranges(host.requests("/ignore")), std::vector<std::string>{"bytes=10-"});
    EXPECT_EQ(testkit::read_file(path()), a);

    // 416 to a range: that source fails with its status and the next one starts from byte 0.
    reset();
    // These ten bytes are correct, yet they are given up: after the 416 the next source is asked
    // without a range.
    testkit::write_file(part(), a.substr(0, 10));
    host.serve("/refuse", a, {ModelStep::answer(416)});
    host.serve("/next", a);
    EXPECT_EQ(error_of(one_file({host.url("/refuse"), host.url("/next")})), "succeeded");
    EXPECT_EQ(ranges(host.requests("/refuse")), std::vector<std::string>{"bytes=10-"});
    EXPECT_EQ(ranges(host.requests("/next")), std::vector<std::string>{"none"});
    reset();
    testkit::write_file(part(), a.substr(0, 10));
    // Serving the path again scripts a fresh 416. With no other source to turn to, that status
    // becomes the error of the whole download.
    host.serve("/refuse", a, {ModelStep::answer(416)});
    EXPECT_EQ(error_of(one_file({host.url("/refuse")})), "The model download failed (HTTP 416)");

    // A body longer than the file is not read to its end.
    reset();
    host.serve("/long", a, {ModelStep::extra(5000)});
    EXPECT_EQ(error_of(one_file({host.url("/long")})), "a.bin was shorter than expected");
    EXPECT_FALSE(std::filesystem::exists(path()));

    // Wrong bytes: the ".part" goes and the next source starts from byte 0.
    reset();
    host.serve("/wrong", a, {ModelStep::wrong()});
    host.serve("/right", a);
    EXPECT_EQ(error_of(one_file({host.url("/wrong"), host.url("/right")})), "succeeded");
    EXPECT_EQ(ranges(host.requests("/right")), std::vector<std::string>{"none"});
    EXPECT_EQ(testkit::read_file(path()), a);
    // The same wrong bytes without a second source. The checksum error is what remains, and
    // neither the partial nor a finished file may be left behind for a later run to pick up.
    reset();
    host.serve("/wrong", a, {ModelStep::wrong()});
    EXPECT_EQ(error_of(one_file({host.url("/wrong")})), "a.bin didn't match its published checksum");
    EXPECT_FALSE(std::filesystem::exists(part()));
    EXPECT_FALSE(std::filesystem::exists(path()));

    // An oversize ".part" is deleted before any request.
    reset();
    // 100,005 bytes for a file of 100,000: no resume offset could make this right, so the request
    // must go out without a range.
    testkit::write_file(part(), a + "extra");
    host.serve("/plain", a);
    EXPECT_EQ(error_of(one_file({host.url("/plain")})), "succeeded");
    EXPECT_EQ(ranges(host.requests("/plain")), std::vector<std::string>{"none"});

    // An exact-size ".part" left by an earlier run is hashed and renamed without a request.
    reset();
    // Asking for the rest would mean "bytes=100000-", which starts past the last byte. The
    // complete partial file therefore has to be settled on disk, and the served path must see no
    // request.
    testkit::write_file(part(), a);
    EXPECT_EQ(error_of(one_file({host.url("/plain")})), "succeeded");
    EXPECT_TRUE(host.requests("/plain").empty());
    EXPECT_EQ(testkit::read_file(path()), a);
    EXPECT_FALSE(std::filesystem::exists(part()));

    // No file without a source.
    reset();
    EXPECT_EQ(error_of(one_file({})), "Couldn't download a.bin");
}

TEST_F(ModelDownload, OnlyHttpsIsFetchedAndARedirectKeepsTheRange) {
    auto one_file = [&](std::vector<std::string> urls) {
        return ModelSpec{"m@1", {file_at("a.bin", a, std::move(urls))}, "n\n"};
    };
    // Names the fake's real port, so something does listen there. The refusal must come from the
    // scheme, not from a failed connection.
    std::string plain = "http://127.0.0.1:" + std::to_string(host.service().port()) + "/a.bin";
    // Served so that a request which did slip through would be answered and logged; the empty log
    // after both attempts is the proof that none was sent.
    host.serve("/a.bin", a);
    auto error = error_of(one_file({plain}));
    EXPECT_EQ(error.rfind("Couldn't reach the model source: ", 0), 0u) << error;
    // The first hop is https and allowed, its target is not. Checking only the address in the spec
    // would let this one through.
    host.serve("/to-http", a, {ModelStep::redirect(plain)});
    error = error_of(one_file({host.url("/to-http")}));
    EXPECT_EQ(error.rfind("Couldn't reach the model source: ", 0), 0u) << error;
    EXPECT_TRUE(host.requests("/a.bin").empty());

    // An empty host address fails that source like a transport error.
    error = error_of(one_file({""}));
    EXPECT_EQ(error.rfind("Couldn't reach the model source: ", 0), 0u) << error;

    // From here on the redirect stays on https. Both hops must carry "bytes=1234-": if the second
    // lost it, the answer would start at byte 0 again instead of continuing the partial file.
    testkit::write_file(folder / "a.bin.part", a.substr(0, 1234));
    host.serve("/hub", a, {ModelStep::redirect(host.url("/a.bin"))});
    EXPECT_EQ(error_of(one_file({host.url("/hub")})), "succeeded");
    EXPECT_EQ(ranges(host.requests("/hub")), std::vector<std::string>{"bytes=1234-"});
    EXPECT_EQ(ranges(host.requests("/a.bin")), std::vector<std::string>{"bytes=1234-"});
    EXPECT_EQ(testkit::read_file(folder / "a.bin"), a);
}

TEST_F(ModelDownload, ACancelEndsAStalledTransferAndKeepsThePart) {
    testkit::write_file(folder / "a.bin.part", a.substr(0, 500));
    host.serve("/stall", a, {ModelStep::stall()});
    ModelSpec spec{"m@1", {file_at("a.bin", a, {host.url("/stall")})}, "n\n"};
    models::Timing timing;
    // Short slices let the cancel raised after 100 ms be noticed long before the 5 s bound checked
    // below.
    timing.cancel_slice = 20ms;
    auto start = std::chrono::steady_clock::now();
    std::atomic<bool> cancel{false};
    // Raises the flag from another thread, because the download blocks this one. The check that
    // follows does not leave the test on failure, so the join is reached and the captured locals
    // stay alive until then.
    std::thread later([&] {
        std::this_thread::sleep_for(100ms);
        cancel = true;
    });
    EXPECT_EQ(error_of(spec, [&] { return cancel.load(); }, timing), "Download cancelled");
    later.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // The partial file is exactly as it was: the cancel neither removes nor shortens it, so a
    // later attempt can resume from byte 500.
    EXPECT_EQ(testkit::read_file(folder / "a.bin.part"), a.substr(0, 500));
    host.service().stop();
}

// A host that stops sending mid-file and never hangs up: nobody cancels, so only the stall limit
// ends the transfer. What arrived stays in the part for the next attempt to resume from.
TEST_F(ModelDownload, ADeadTransferIsAbandonedByTheStallLimitAndKeepsThePart) {
    host.serve("/dead", a, {ModelStep::stall_after(30'000)});
    ModelSpec spec{"m@1", {file_at("a.bin", a, {host.url("/dead")})}, "n\n"};
    models::Timing timing;
    // Set low so that the silence is noticed after about a second, far inside the 20 s the test is
    // ready to wait.
    timing.stall = http::StallLimit{1, 1000ms};
    // Guards against the very failure under test. If the download is still running after 20 s, the
    // second function stops the host so that the transfer can end and the test can report instead
    // of hanging.
    auto ended = testkit::finishes_within(20s, [&] { return error_of(spec, {}, timing); }, [&] { host.service().stop(); });
    ASSERT_TRUE(ended) << "a download whose host went silent was still awaited after 20 s: the stall limit did not end it";
    EXPECT_EQ(ended->rfind("The model download was interrupted: Operation too slow.", 0), 0u) << *ended;
    EXPECT_FALSE(std::filesystem::exists(folder / "a.bin"));
    // Exactly the 30,000 bytes that were sent, in order; losing the last piece at the abort would
    // make this shorter.
    EXPECT_EQ(testkit::read_file(folder / "a.bin.part"), a.substr(0, 30'000));
}

TEST_F(ModelDownload, ReportsProgressAfterEveryPieceAndEachFile) {
    host.serve("/a", a);
    host.serve("/b", b);
    testkit::write_file(folder / "b.bin", b);  // already complete: counted from the start
    ModelSpec spec{"m@1", {file_at("a.bin", a, {host.url("/a")}), file_at("b.bin", b, {host.url("/b")})}, "n\n"};
    // Pairs of bytes done and total bytes for the whole model, not per file.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    ASSERT_TRUE(models::download_model(folder, spec, [&](std::uint64_t d, std::uint64_t t) { seen.emplace_back(d, t); },
                                       {}));
    std::uint64_t total = a.size() + b.size();
    ASSERT_GE(seen.size(), 3u);
    // With b.bin in place, the first report is 60,000 of 160,000. Starting from zero would make a
    // resumed model look as if it had lost ground.
    EXPECT_EQ(seen.front(), std::make_pair<std::uint64_t>(b.size(), std::uint64_t{total}));
    EXPECT_EQ(seen.back(), std::make_pair(total, total));
    // Progress may stand still but must not fall, also across the change from one file to the
    // next.
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].first, seen[i - 1].first);
    EXPECT_TRUE(host.requests("/b").empty());
}

TEST(ModelRetry, WaitsDoubleFromFiveSecondsToTenMinutesWithAJitterOfATenth) {
    using std::chrono::system_clock;
    // The base is a whole number of seconds, so `nanos` is all there is below the second. The
    // expected jitter follows that part alone.
    auto at = [](std::int64_t nanos) { return system_clock::time_point(std::chrono::nanoseconds(1'700'000'000'000'000'000 + nanos)); };
    // The wait is 5 s doubled once per earlier failure: 320 s at the seventh. The eighth would be
    // 640 s and is held at 600 s, as are those after it.
    std::vector<std::uint32_t> bases = {5, 10, 20, 40, 80, 160, 320, 600, 600, 600};
    for (std::uint32_t n = 1; n <= bases.size(); ++n) {
        std::uint32_t base = bases[n - 1];
        // For a base of 20 the three checks give 20, 22 and 20 seconds. For 5 the tenth rounds
        // down to 0 in whole numbers, so there is no jitter at all and each of the three gives 5.
        EXPECT_EQ(models::retry_wait(n, at(0)).count(), base) << n;
        // The largest jitter is a tenth of the base; one more wraps to none.
        EXPECT_EQ(models::retry_wait(n, at(base / 10)).count(), base + base / 10) << n;
        EXPECT_EQ(models::retry_wait(n, at(base / 10 + 1)).count(), base) << n;
        // An arbitrary time of day, for which only the bounds are fixed: at the cap, between 600
        // and 660 seconds.
        auto any = models::retry_wait(n, at(123'456'789)).count();
        EXPECT_GE(any, base);
        EXPECT_LE(any, base + base / 10);
    }
    // The largest possible count of failures must not overflow the doubling: the base stays at
    // 600, and the full jitter of 60 gives 660.
    EXPECT_EQ(models::retry_wait(0xffffffffu, at(60)).count(), 660);
    // A clock before the epoch gives no jitter.
    EXPECT_EQ(models::retry_wait(8, system_clock::time_point(-std::chrono::seconds(5))).count(), 600);
}

TEST_F(ModelTask, CountsFailuresIntoItsRetryWaitsAndShowsTheLastError) {
    // Lets waits that add up to over half an hour pass at once. The callback is still told the
    // unscaled seconds, which is what the list below compares.
    FastPeriods fast;
    host.service().set_hook("GET", "/gone", [](const fakes::Request&) { return fakes::Reply::text(503, "down\n"); });
    ModelSpec spec{"m@1", {file_at("a.bin", a, {host.url("/gone")})}, "n\n"};
    std::mutex m;
    std::vector<long> waits;
    std::vector<ModelState> states;  // as each wait begins
    // Empty until the manager exists, as the callback has to be part of the timing the manager is
    // created with.
    models::Manager* manager = nullptr;
    models::Timing timing;
    // A clock standing at the epoch has no fraction of a second, so the jitter is zero and the
    // waits equal their bases.
    timing.wall_clock = [] { return std::chrono::system_clock::time_point(std::chrono::nanoseconds(0)); };
    // Called on the task's thread while the test's thread reads the same lists, hence the lock on
    // both sides.
    timing.on_retry_wait = [&](std::chrono::seconds s) {
        std::lock_guard lk(m);
        waits.push_back(static_cast<long>(s.count()));
        states.push_back(manager->state(spec.id));
    };
    Running run(dir.path(), {&spec}, timing);
    // Has to be set before the task starts, because the first failure makes the callback use it.
    manager = run.manager.get();
    run.start(spec);
    auto until = std::chrono::steady_clock::now() + 20s;
    // The inner braces release the lock before sleeping. Held across the sleep, it would keep the
    // callback waiting most of the time.
    for (;;) {
        {
            std::lock_guard lk(m);
            if (waits.size() >= 9 || std::chrono::steady_clock::now() > until) break;
        }
        std::this_thread::sleep_for(2ms);
    }
    // Declared after `run`, so it is released before `run` stops and joins the task, whose
    // callback needs the same lock to finish.
    std::lock_guard lk(m);
    ASSERT_GE(waits.size(), 9u);
    // Only the first nine are compared, since the task goes on failing and may have added more by
    // now.
    EXPECT_EQ(std::vector<long>(waits.begin(), waits.begin() + 9),
              (std::vector<long>{5, 10, 20, 40, 80, 160, 320, 600, 600}));
    for (const auto& state : states) EXPECT_EQ(state, ModelState::failed("The model download failed (HTTP 503)"));
}

TEST_F(ModelTask, ShowsHowFarItsDownloadHasComeAndDropsItOnFailure) {
    host.serve("/slow", a, {ModelStep::stall_after(30'000)});
    ModelSpec spec{"m@1", {file_at("a.bin", a, {host.url("/slow")})}, "n\n"};
    models::Timing timing;
    timing.stall = {1, http::Millis(1'000)};  // the stalled transfer fails after a second
    Running run(dir.path(), {&spec}, timing);
    run.start(spec);
    auto until = std::chrono::steady_clock::now() + 20s;
    // Waits for the exact point where the host goes silent. The second until the stall limit
    // strikes is the window in which the state can still be seen as downloading.
    while (run.manager->shown(spec.id).progress.done < 30'000 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(2ms);
    // State and progress are taken in one call and kept, so both checks below speak of the same
    // moment.
    const auto shown = run.manager->shown(spec.id);
    EXPECT_EQ(shown.state, ModelState::downloading());
    EXPECT_EQ(shown.progress, (models::DownloadProgress{30'000, a.size()}));
    ASSERT_EQ(run.wait_for(spec.id, ModelState::Kind::Failed).kind, ModelState::Kind::Failed);
    // A failed model shows no leftover progress, although the 30,000 bytes may well remain on disk
    // for the next attempt.
    EXPECT_EQ(run.manager->shown(spec.id).progress, models::DownloadProgress{});
    host.service().stop();
}

TEST_F(ModelTask, OneModelBecomingReadyEndsTheOthersRetryWait) {
    // Real periods: the first failure waits 5 s unless the other model's signal ends the wait.
    host.serve("/late", a, {ModelStep::answer(503)});
    host.serve("/b", b);
    ModelSpec first{"first@1", {file_at("a.bin", a, {host.url("/late")})}, "n\n"};
    ModelSpec second{"second@1", {file_at("b.bin", b, {host.url("/b")})}, "n\n"};
    Running run(dir.path(), {&first, &second});
    run.start(first);
    // The second model starts only after this, so that its success falls into the first model's
    // wait and not before it.
    ASSERT_EQ(run.wait_for(first.id, ModelState::Kind::Failed).kind, ModelState::Kind::Failed);
    auto started = std::chrono::steady_clock::now();
    run.start(second);
    // The limit of 4 s is below the 5 s the wait would take on its own. Becoming ready in time is
    // possible only if the wait was cut short.
    ASSERT_EQ(run.wait_for(first.id, ModelState::Kind::Ready, 4s).kind, ModelState::Kind::Ready);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    EXPECT_TRUE(run.manager->is_ready(second.id));
}

TEST_F(ModelTask, ADeletedFileOfAReadyModelIsFetchedAgainAndOnlyIt) {
    FastPeriods fast;
    host.serve("/a", a);
    // The answers in order are the first install, a refusal when the deleted file is fetched
    // again, and then, with the steps used up, the file itself. That makes three requests in all.
    host.serve("/b", b, {ModelStep::serve(), ModelStep::answer(503)});
    ModelSpec spec{"m@1", {file_at("a.bin", a, {host.url("/a")}), file_at("b.bin", b, {host.url("/b")})}, "n\n"};
    models::Timing timing;
    // Shorter than a second, so the sped-up periods leave it as it is and the deleted file is
    // noticed within a few dozen milliseconds.
    timing.check_period = 30ms;
    // Atomic because the callback counts on the task's thread while the test reads it from its
    // own.
    std::atomic<int> retries{0};
    timing.on_retry_wait = [&](std::chrono::seconds) { ++retries; };
    Running run(dir.path(), {&spec}, timing);
    run.start(spec);
    ASSERT_EQ(run.wait_for(spec.id, ModelState::Kind::Ready).kind, ModelState::Kind::Ready);
    std::filesystem::remove(folder / "b.bin");
    // The periodic look notices; the first new attempt is refused, the next one brings it back.
    auto until = std::chrono::steady_clock::now() + 20s;
    while (host.requests("/b").size() < 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
    // Comes after the count of requests on purpose: the state from before the deletion was already
    // ready, so waiting for it alone could return before anything was noticed.
    ASSERT_EQ(run.wait_for(spec.id, ModelState::Kind::Ready).kind, ModelState::Kind::Ready);
    auto b_requests = host.requests("/b");
    ASSERT_EQ(b_requests.size(), 3u);
    EXPECT_EQ(b_requests[1].status, 503);
    // One wait for the one refusal. The look that found the file missing is not itself counted as
    // a failure.
    EXPECT_EQ(retries.load(), 1);
    EXPECT_EQ(host.requests("/a").size(), 1u);
    EXPECT_EQ(testkit::read_file(folder / "b.bin"), b);
}

TEST_F(ModelTask, ARightSizedDamagedFileBesideAMissingOneIsFetchedAgain) {
    FastPeriods fast;
    host.serve("/a", a);
    host.serve("/b", b);
    std::string damaged = a;
    // One flipped bit leaves the size at 100,000 bytes, so only the digest can tell this file from
    // the published one.
    damaged[7] ^= 1;
    testkit::write_file(folder / "a.bin", damaged);
    ModelSpec spec{"m@1", {file_at("a.bin", a, {host.url("/a")}), file_at("b.bin", b, {host.url("/b")})}, "n\n"};
    Running run(dir.path(), {&spec});
    // Once the model reads ready, its files are the published ones.
    run.start(spec);
    ASSERT_EQ(run.wait_for(spec.id, ModelState::Kind::Ready).kind, ModelState::Kind::Ready);
    EXPECT_EQ(testkit::read_file(folder / "a.bin"), a);
    // One request each: the damaged file was replaced in the same pass that fetched the missing
    // one.
    EXPECT_EQ(host.requests("/a").size(), 1u);
    EXPECT_EQ(host.requests("/b").size(), 1u);
}

TEST_F(ModelTask, WithoutADigestNothingIsFetchedCheckedOrDeletedAndTheTaskBacksOff) {
    FastPeriods fast;
    host.serve("/a", a);
    // The hub is down: its pointer can't be read.
    FileSpec file{"a.bin", "", {{std::nullopt, host.url("/a")}}, a.size(), models::Source{std::nullopt, kClosedHub}};
    ModelSpec spec{"m@1", {file}, "n\n"};
    testkit::write_file(folder / "a.bin", a);  // even a complete file is neither trusted nor deleted
    std::mutex m;
    std::vector<long> waits;
    models::Timing timing;
    // No fraction of a second means no jitter, so the waits can be compared exactly.
    timing.wall_clock = [] { return std::chrono::system_clock::time_point(std::chrono::nanoseconds(0)); };
    timing.on_retry_wait = [&](std::chrono::seconds s) {
        std::lock_guard lk(m);
        waits.push_back(static_cast<long>(s.count()));
    };
    Running run(dir.path(), {&spec}, timing);
    run.start(spec);
    auto until = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        {
            std::lock_guard lk(m);
            if (waits.size() >= 3 || std::chrono::steady_clock::now() > until) break;
        }
        std::this_thread::sleep_for(2ms);
    }
    auto state = run.manager->state(spec.id);
    EXPECT_EQ(state.kind, ModelState::Kind::Failed);
    // The message names the file and then gives the client's own transport text, which is why only
    // its beginning is compared.
    EXPECT_EQ(state.message.rfind("Couldn't read the published checksum of a.bin: ", 0), 0u) << state.message;
    {
        // The lock ends with this block, so the task can go on with its callback while the
        // remaining checks look at the disk.
        std::lock_guard lk(m);
        ASSERT_GE(waits.size(), 3u);
        // A digest that can't be read counts as a failure like any other and follows the same
        // doubling waits.
        EXPECT_EQ(std::vector<long>(waits.begin(), waits.begin() + 3), (std::vector<long>{5, 10, 20}));
    }
    EXPECT_FALSE(run.manager->is_ready(spec.id));
    EXPECT_EQ(testkit::read_file(folder / "a.bin"), a);
    EXPECT_FALSE(std::filesystem::exists(folder / "a.bin.part"));
    EXPECT_FALSE(std::filesystem::exists(folder / models::kKeptDigestsFile));
    EXPECT_TRUE(host.requests("/a").empty());
}

TEST_F(ModelTask, AnInstalledModelIsCheckedOnceAndThenKeptByItsStamps) {
    FastPeriods fast;
    ModelSpec spec{"m@1", {file_at("a.bin", a, {host.url("/a")})}, "n\n"};
    // In place before the task starts, and /a is not served yet: the model can only become ready
    // by checking what is on disk.
    testkit::write_file(folder / "a.bin", a);
    Running run(dir.path(), {&spec});
    run.start(spec);
    ASSERT_EQ(run.wait_for(spec.id, ModelState::Kind::Ready).kind, ModelState::Kind::Ready);
    EXPECT_TRUE(host.requests("/a").empty());
    // Damage without a size change: invalidation forces a full digest check, which deletes the
    // file and fetches it again.
    std::string damaged = a;
    damaged[0] ^= 1;
    testkit::write_file(folder / "a.bin", damaged);
    // Served before the invalidation, so the fetch that follows finds the file at once instead of
    // failing first.
    host.serve("/a", a);
    run.manager->invalidate(spec.id);
    // Waits for the request before the state, because the request is the sign that the damage was
    // found; the model had been ready before as well.
    auto until = std::chrono::steady_clock::now() + 20s;
    while (host.requests("/a").empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
    ASSERT_EQ(run.wait_for(spec.id, ModelState::Kind::Ready).kind, ModelState::Kind::Ready);
    EXPECT_EQ(host.requests("/a").size(), 1u);
    EXPECT_EQ(testkit::read_file(folder / "a.bin"), a);
}

TEST_F(ModelDownload, ReadsEachPublishedDigestFromTheHubBeforeAnyByteAndKeepsThem) {
    host.serve_hub(kRepo, kRevision, "a.bin", a);
    host.serve_hub(kRepo, kRevision, "sub/b.bin", b);
    ModelSpec spec{"m@1", {published(host, "a.bin", a), published(host, "sub/b.bin", b)}, "n\n"};
    EXPECT_EQ(error_of(spec), "succeeded");
    // Both pointers come first, then both files. A missing digest of the second file thus stops
    // the model before the first has cost any traffic.
    EXPECT_EQ(asked(host), (std::vector<std::string>{
                               ModelHost::raw_path(kRepo, kRevision, "a.bin"),
                               ModelHost::raw_path(kRepo, kRevision, "sub/b.bin"),
                               ModelHost::resolve_path(kRepo, kRevision, "a.bin"),
                               ModelHost::resolve_path(kRepo, kRevision, "sub/b.bin"),
                           }));
    EXPECT_EQ(testkit::run_capture("cd " + folder.string() + " && sha256sum a.bin sub/b.bin"),
              util::sha256_hex(a) + "  a.bin\n" + util::sha256_hex(b) + "  sub/b.bin\n");
    // Each record keeps the pointer's full address as its source, next to name, size and digest. A
    // later download compares these before it relies on the digest.
    EXPECT_EQ(kept_in(folder), (std::vector<models::KeptDigest>{
                                   {"a.bin", spec.files[0].pointer->text, a.size(), util::sha256_hex(a)},
                                   {"sub/b.bin", spec.files[1].pointer->text, b.size(), util::sha256_hex(b)}}));
    EXPECT_FALSE(std::filesystem::exists(folder / (std::string(models::kKeptDigestsFile) + ".tmp")));
}

// Goes through the ways a pointer can be missing or unfit. In each, the download must end with the
// checksum message, ask for no bytes and leave the folder empty.
TEST_F(ModelDownload, WithoutAPublishedDigestNothingIsDownloaded) {
    const std::string raw = ModelHost::raw_path(kRepo, kRevision, "a.bin");
    const std::string digest = util::sha256_hex(a);
    const std::string version = "version https://git-lfs.github.com/spec/v1\n";
    const std::string size = "size " + std::to_string(a.size()) + "\n";
    const std::string prefix = "Couldn't read the published checksum of a.bin: ";
    auto upper = [](std::string text) {
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which a plain char can hold.
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    };
    // A pointer followed by empty lines up to `length` bytes.
    auto padded = [](std::string text, std::size_t length) { return text + std::string(length - text.size(), '\n'); };
    struct Case {
        std::string name;
        std::optional<fakes::Reply> answer;  // none: the hub is down
        std::string reason;                  // empty: the client's own text
    };
    // Apart from the hub that is down, every row is a real answer of the fake, so its reason is
    // known word for word. The wrong size is 100,001 where the catalogue says 100,000: a
    // well-formed pointer can still be refused.
    const std::vector<Case> cases = {
        {"the hub is down", std::nullopt, ""},
        {"no such file", fakes::Reply::text(404, "Entry not found\n"), "the model hub answered HTTP 404"},
        {"a redirect elsewhere", fakes::Reply(302, {}, {}, {{"Location", host.url("/elsewhere")}}),
         "the model hub answered HTTP 302"},
        {"a wrong size", fakes::Reply::text(200, version + "oid sha256:" + digest + "\nsize " +
                                                      std::to_string(a.size() + 1) + "\n"),
         "the published size of a.bin differs from the catalogue"},
        {"no oid line", fakes::Reply::text(200, version + size), "the pointer has no oid line"},
        {"no size line", fakes::Reply::text(200, version + "oid sha256:" + digest + "\n"), "the pointer has no size line"},
        {"no version line", fakes::Reply::text(200, "oid sha256:" + digest + "\n" + size),
         "the answer isn't a Git LFS pointer"},
        {"upper-case hex",
         fakes::Reply::text(200, version + "oid sha256:" + upper(digest) + "\n" + size),
         "the pointer's oid isn't 64 lower-case hexadecimal digits"},
        {"63 digits", fakes::Reply::text(200, version + "oid sha256:" + digest.substr(1) + "\n" + size),
         "the pointer's oid isn't 64 lower-case hexadecimal digits"},
        {"a 2 KiB answer",
         fakes::Reply::text(200, padded(version + "oid sha256:" + digest + "\n" + size, 2048)),
         "the answer is longer than 1 KiB"},
        {"an HTML page",
         fakes::Reply(200, "<!doctype html>\n<html><body><h1>onnx-community</h1><p>" + std::string(4000, 'x') +
                               "</p></body></html>\n",
                      "text/html"),
         "the answer is longer than 1 KiB"},
        {"a short HTML page", fakes::Reply(200, "<!doctype html>\n<html><body>model</body></html>\n", "text/html"),
         "the answer isn't a Git LFS pointer"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        host.service().clear_log();
        // The bytes are ready to be served in every case. That no request for them arrives is then
        // the downloader's decision and not a lack of supply.
        host.serve(ModelHost::resolve_path(kRepo, kRevision, "a.bin"), a);
        FileSpec file = published(host, "a.bin", a);
        if (c.answer) host.service().set_default("GET", raw, *c.answer);
        else file.pointer = models::Source{std::nullopt, kClosedHub};
        ModelSpec spec{"m@1", {file}, "n\n"};
        const std::string error = error_of(spec);
        // For the hub that is down, the reason comes from the client and may differ between
        // systems. The test asks only that some text follows the prefix.
        if (c.reason.empty()) {
            EXPECT_EQ(error.rfind(prefix, 0), 0u) << c.name << ": " << error;
            EXPECT_GT(error.size(), prefix.size()) << c.name;
        } else {
            EXPECT_EQ(error, prefix + c.reason) << c.name;
        }
        EXPECT_TRUE(host.requests(ModelHost::resolve_path(kRepo, kRevision, "a.bin")).empty()) << c.name;
        // A redirect from the hub's pointer path is treated as an unfit answer and not followed,
        // so its target must see no request.
        EXPECT_TRUE(host.requests("/elsewhere").empty()) << c.name;
        // Counts the entries of the folder: no partial file, no notice and no kept digests may
        // appear before a digest is known.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 0)
            << c.name << ": nothing is written";
    }

    // An http hub is refused like one that is down.
    std::filesystem::remove_all(folder);
    FileSpec file = published(host, "a.bin", a);
    // This path would give a perfectly valid pointer over https. With only the scheme changed, the
    // empty log shows that the refusal comes before any request.
    host.service().set_default("GET", raw, fakes::Reply::text(200, ModelHost::pointer_of(a)));
    file.pointer = models::Source{std::nullopt, "http://127.0.0.1:" + std::to_string(host.service().port()) + raw};
    host.service().clear_log();
    const std::string error = error_of(ModelSpec{"m@1", {file}, "n\n"});
    EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
    EXPECT_TRUE(host.service().log().empty());
}

TEST_F(ModelDownload, TheBuildsDigestWinsAndAKeptOneSparesTheHub) {
    const std::string raw = ModelHost::raw_path(kRepo, kRevision, "a.bin");
    host.serve_hub(kRepo, kRevision, "a.bin", a);

    // A digest in the build: the hub's pointer is never asked for, and nothing is kept.
    FileSpec built = published(host, "a.bin", a);
    // The file now has both a digest and a pointer, which lets the test show which of them is
    // used.
    built.sha256 = util::sha256_hex(a);
    EXPECT_EQ(error_of(ModelSpec{"m@1", {built}, "n\n"}), "succeeded");
    EXPECT_TRUE(host.requests(raw).empty());
    EXPECT_FALSE(std::filesystem::exists(folder / models::kKeptDigestsFile));

    // Read once, then kept: a second download needs no pointer, even with the hub's pointer gone.
    std::filesystem::remove_all(folder);
    ModelSpec spec{"m@1", {published(host, "a.bin", a)}, "n\n"};
    EXPECT_EQ(error_of(spec), "succeeded");
    EXPECT_EQ(host.requests(raw).size(), 1u);
    // Removes only the model file. The kept digests stay beside it and are what the second
    // download has to work from.
    std::filesystem::remove(folder / "a.bin");
    // Turns the pointer into an error, so any attempt to read it again would fail the download
    // instead of passing unnoticed.
    host.service().set_default("GET", raw, fakes::Reply::text(503, "down\n"));
    EXPECT_EQ(error_of(spec), "succeeded");
    EXPECT_EQ(host.requests(raw).size(), 1u);
    EXPECT_EQ(testkit::read_file(folder / "a.bin"), a);

    // A kept digest of another source or size is not this file's; an unreadable kept file is none.
    host.serve_hub(kRepo, kRevision, "a.bin", a);
    // The first two records carry the digest of other content: had either been used, the correct
    // bytes would have failed their check. The third text breaks off in the middle and must count
    // as no record, not as an error.
    for (const std::string& kept :
         {models::kept_digests_text({{"a.bin", "/other/raw/rev/a.bin", a.size(), util::sha256_hex(b)}}),
          models::kept_digests_text({{"a.bin", spec.files[0].pointer->text, a.size() + 1, util::sha256_hex(b)}}),
          std::string("{\"files\":[{\"name\":\"a.bin\"")}) {
        // With the file gone the download has to run in full and needs a digest, so the kept
        // record is really put to the test.
        std::filesystem::remove(folder / "a.bin");
        testkit::write_file(folder / models::kKeptDigestsFile, kept);
        host.service().clear_log();
        EXPECT_EQ(error_of(spec), "succeeded") << kept;
        EXPECT_EQ(host.requests(raw).size(), 1u) << kept;
        // The unfit record is replaced by the right one, not left in place or joined by a second.
        EXPECT_EQ(kept_in(folder), (std::vector<models::KeptDigest>{
                                       {"a.bin", spec.files[0].pointer->text, a.size(), util::sha256_hex(a)}}));
    }
}

TEST_F(ModelDownload, TheMirrorsOtherBytesAreDeletedAndTheFileComesFromTheHub) {
    // The mirror serves bytes of the right size that are not the hub's.
    std::string other = a;
    // Changes one byte a third of the way in, at offset 33,333, and leaves the length alone.
    other[a.size() / 3] ^= 0x21;
    host.serve("/mirror/a.bin", other);
    host.serve_hub(kRepo, kRevision, "a.bin", a);
    ModelSpec spec{"m@1", {published(host, "a.bin", a, {host.url("/mirror/a.bin")})}, "n\n"};
    EXPECT_EQ(error_of(spec), "succeeded");
    // The order shows the whole path: the digest from the hub, the bytes from the mirror, and
    // after the failed check the bytes from the hub.
    EXPECT_EQ(asked(host), (std::vector<std::string>{ModelHost::raw_path(kRepo, kRevision, "a.bin"), "/mirror/a.bin",
                                                     ModelHost::resolve_path(kRepo, kRevision, "a.bin")}));
    // No range: bytes that failed the check are not a base to resume from, even though all but one
    // were right.
    EXPECT_EQ(ranges(host.requests(ModelHost::resolve_path(kRepo, kRevision, "a.bin"))),
              std::vector<std::string>{"none"});
    EXPECT_EQ(testkit::read_file(folder / "a.bin"), a);
    EXPECT_EQ(kept_in(folder)[0].sha256, util::sha256_hex(a));
}

TEST_F(ModelTask, AKeptDigestChecksAnInstalledModelWithTheHubDown) {
    FastPeriods fast;
    host.serve_hub(kRepo, kRevision, "a.bin", a);
    ModelSpec spec{"m@1", {published(host, "a.bin", a)}, "n\n"};
    {
        // The inner block ends this run and joins its task, so the second manager starts with
        // nothing but what lies on disk.
        Running first(dir.path(), {&spec});
        first.start(spec);
        auto state = first.wait_for(spec.id, ModelState::Kind::Ready);
        ASSERT_EQ(state.kind, ModelState::Kind::Ready) << state.message;
    }
    // Stops the whole fake, pointer and bytes alike, so becoming ready again can only rest on the
    // kept digest.
    host.service().stop();

    // The next start: one full check against the kept digest, with no network.
    Running next(dir.path(), {&spec});
    next.start(spec);
    auto state = next.wait_for(spec.id, ModelState::Kind::Ready);
    ASSERT_EQ(state.kind, ModelState::Kind::Ready) << state.message;

    // Damaged at the same size: the kept digest no longer matches, so the file goes.
    std::string damaged = a;
    damaged[5] ^= 1;
    // Written before the invalidation, so the check it forces already sees the damaged bytes.
    testkit::write_file(folder / "a.bin", damaged);
    next.manager->invalidate(spec.id);
    state = next.wait_for(spec.id, ModelState::Kind::Failed);
    ASSERT_EQ(state.kind, ModelState::Kind::Failed);
    // The message speaks of the model source and not of the published checksum. The digest was
    // still at hand from the kept file, and only fetching the bytes failed.
    EXPECT_EQ(state.message.rfind("Couldn't reach the model source: ", 0), 0u) << state.message;
    EXPECT_FALSE(std::filesystem::exists(folder / "a.bin"));
}

TEST_F(ModelTask, AFileFailingItsCheckIsFetchedThreeTimesThenLeftFailedUntilTheNextStart) {
    FastPeriods fast;
    const std::string bytes = ModelHost::resolve_path(kRepo, kRevision, "a.bin");
    // One wrong answer more than the limit of three. If the first run went too far, a fourth
    // request would show in its count; otherwise that answer is left for the next start.
    host.serve_hub(kRepo, kRevision, "a.bin", a,
                   {ModelStep::wrong(), ModelStep::wrong(), ModelStep::wrong(), ModelStep::wrong()});
    ModelSpec spec{"m@1", {published(host, "a.bin", a)}, "n\n"};
    std::atomic<int> retries{0};
    models::Timing timing;
    timing.on_retry_wait = [&](std::chrono::seconds) { ++retries; };
    {
        Running run(dir.path(), {&spec}, timing);
        run.start(spec);
        auto until = std::chrono::steady_clock::now() + 20s;
        // Both conditions are needed: the state is already failed after the first wrong file,
        // while the third request alone does not mean that its check is over.
        while ((host.requests(bytes).size() < 3 || run.manager->state(spec.id).kind != ModelState::Kind::Failed) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(2ms);
        // Each time the task looks again (a signal, an invalidation), it stays failed and fetches
        // nothing.
        for (int i = 0; i < 3; ++i) {
            // An invalidation makes the task look at the model again, which would lead to another
            // fetch if the limit were not remembered.
            run.manager->invalidate(spec.id);
            auto state = run.wait_for(spec.id, ModelState::Kind::Failed);
            EXPECT_EQ(state, ModelState::failed("a.bin didn't match its published checksum"));
        }
        EXPECT_EQ(host.requests(bytes).size(), 3u);
        // Three fetches have two waits between them. After the third failure the task does not
        // enter another retry wait.
        EXPECT_EQ(retries.load(), 2);
        EXPECT_FALSE(std::filesystem::exists(folder / "a.bin"));
        EXPECT_FALSE(std::filesystem::exists(folder / "a.bin.part"));
    }

    // The next start asks again.
    Running next(dir.path(), {&spec});
    next.start(spec);
    auto until = std::chrono::steady_clock::now() + 20s;
    while (host.requests(bytes).size() < 4 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(host.requests(bytes).size(), 4u);
}

TEST_F(ModelDownload, OnlyChecksFailedInARowCountTowardsTheLimit) {
    const std::string bytes = ModelHost::resolve_path(kRepo, kRevision, "a.bin");
    host.serve_hub(kRepo, kRevision, "a.bin", a, {ModelStep::wrong(), ModelStep::wrong()});
    ModelSpec spec{"m@1", {published(host, "a.bin", a)}, "n\n"};
    // Held by the caller and handed to every attempt, so the count carries over from one download
    // to the next.
    models::CheckFailures checks;
    auto attempt = [&] {
        auto r = models::download_model(folder, spec, {}, {}, {}, &checks);
        return r ? std::string("succeeded") : r.error().display();
    };
    EXPECT_EQ(attempt(), "a.bin didn't match its published checksum");
    EXPECT_EQ(attempt(), "a.bin didn't match its published checksum");
    // Reading through [] would add a missing entry, which is why the check after the success uses
    // count() instead.
    EXPECT_EQ(checks.by_file["a.bin"], 2u);
    // The two wrong answers are used up, so the third fetch brings the right bytes. Success
    // removes the file's entry altogether, so a later failure starts again from one.
    EXPECT_EQ(attempt(), "succeeded");
    EXPECT_FALSE(checks.exhausted());
    EXPECT_EQ(checks.by_file.count("a.bin"), 0u);

    // Three failures in a row: the fourth attempt fetches nothing.
    std::filesystem::remove(folder / "a.bin");
    host.serve_hub(kRepo, kRevision, "a.bin", a, {ModelStep::wrong(), ModelStep::wrong(), ModelStep::wrong()});
    host.service().clear_log();
    // The fourth attempt gives the same error from the count alone. Had it sent a request, the
    // three wrong answers would have been used up and it would have succeeded.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(attempt(), "a.bin didn't match its published checksum") << i;
    EXPECT_TRUE(checks.exhausted());
    EXPECT_EQ(host.requests(bytes).size(), 3u);
    EXPECT_FALSE(std::filesystem::exists(folder / "a.bin"));
}
