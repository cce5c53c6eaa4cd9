/*
 * Covers the parallel map and the two steps built around it, reading capture records and gathering
 * the facts that a set of filters needs. Work is measured from outside: progress reports are
 * collected in Reports, and the capture reader's running counter shows how many files were really
 * read. Comparing that counter before and after a call proves whether the cache answered.
 * Cancellation is tested through callbacks that turn true partway.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <mutex>
#include <set>

#include "capture/read.hpp"
#include "facts/gather.hpp"
#include "facts/par_map.hpp"
#include "support/testkit.hpp"

using namespace vedeve;
using namespace vedeve::testkit;
namespace fs = std::filesystem;

namespace {

// Collects progress from worker threads, hence the lock around each push. The callback holds a
// pointer to this object, so it must outlive the call that reports to it. Tests read the list
// without the lock, after that call has returned.
struct Reports {
    std::mutex m;
    std::vector<filter::Progress> seen;
    filter::ProgressFn fn() {
        return [this](const filter::Progress& p) {
            std::lock_guard lk(m);
            seen.push_back(p);
        };
    }
};

const filter::CancelFn never = [] { return false; };

// A source folder of `n` text files with distinct modification times.
std::vector<scan::ScannedFile> make_source(const fs::path& root, int n) {
    for (int i = 0; i < n; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%04d.txt", i);
        write_file(root / name, "x");
        // Both access and modification time are set, one second apart from file to file. The walk
        // comes afterwards, so the listing carries these times.
        timespec t[2] = {{1600000000 + i, 0}, {1600000000 + i, 0}};
        ::utimensat(AT_FDCWD, (root / name).c_str(), t, 0);
    }
    auto listing = scan::walk(root);
    EXPECT_TRUE(listing);
    return listing->files;
}

}  // namespace

TEST(ParMap, ReportsAboutAHundredTimesAndKeepsItemOrder) {
    // The expected counts fit one report at the start plus one per step of items / 100, rounded
    // down and at least 1. 250 items give a step of 2 and 125 + 1 reports; 2400 give a step of 24
    // and 100 + 1; 150 give a step of 1 and 151.
    struct Case {
        std::size_t items, reports;
    } cases[] = {{0, 1}, {150, 151}, {250, 126}, {2400, 101}};
    for (const auto& c : cases) {
        Reports r;
        std::function<std::size_t(std::size_t)> square = [](std::size_t i) { return i * i; };
        auto out = filter::par_map<std::size_t>(c.items, 4, "dates", r.fn(), never, square);
        ASSERT_TRUE(out);
        ASSERT_EQ(out->size(), c.items);
        // Results sit at the index of their item, whichever of the four threads computed them.
        for (std::size_t i = 0; i < c.items; ++i) ASSERT_EQ((*out)[i], i * i);
        EXPECT_EQ(r.seen.size(), c.reports) << c.items;
        EXPECT_EQ(r.seen.front(), (filter::Progress{"dates", 0, c.items}));
        // The threads may deliver their reports in any order, so the test looks for the full count
        // anywhere in the list, not at its end. With 0 items the opening report is also the final
        // one.
        std::set<std::uint64_t> done;
        for (auto& p : r.seen) done.insert(p.done);
        EXPECT_TRUE(done.count(c.items));
    }
}

TEST(ParMap, CancelledCallGivesNoPartialResult) {
    std::atomic<int> computed{0};
    std::atomic<bool> stop{false};
    std::function<int(std::size_t)> work = [&](std::size_t i) {
        // The atomic increment gives each call its own number, so exactly one call sees 10 and
        // raises the flag.
        if (++computed == 10) stop = true;
        return static_cast<int>(i);
    };
    Reports r;
    auto out = filter::par_map<int>(1000, 4, "people", r.fn(), [&] { return stop.load(); }, work);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().display(), "cancelled");
    // The other threads may be inside an item when the flag goes up, so a few more than 10 can
    // finish. The bound leaves room for them but is far from 1000.
    EXPECT_LT(computed.load(), 20);
}

TEST(ReadCaptures, SecondReadAndRestartReadNoFile) {
    TempDir tmp;
    fs::path root = tmp / "card";
    auto files = make_source(root, 30);
    fs::path db = tmp / "cache" / "source-facts.db";
    {
        auto cache = filter::Cache::open(db);
        // The counter runs on across calls, so the tests use differences and not its absolute
        // value.
        auto before = capture::reads_so_far();
        Reports r;
        auto first = filter::read_captures(root, files, *cache, r.fn(), never);
        ASSERT_TRUE(first);
        EXPECT_EQ(capture::reads_so_far() - before, 30u);
        EXPECT_EQ(first->size(), 30u);
        // A plain text file holds no capture time, so its record falls back on the modification
        // time.
        EXPECT_EQ(first->at("f0003.txt").source, capture::Source::Modified);
        auto again = filter::read_captures(root, files, *cache, r.fn(), never);
        EXPECT_EQ(capture::reads_so_far() - before, 30u);
        EXPECT_EQ(*again, *first);
    }
    // The first cache has been destroyed by now and no test code flushed it, so this also checks
    // that recorded facts reach the file without being asked.
    auto restarted = filter::Cache::open(db);
    auto before = capture::reads_so_far();
    auto third = filter::read_captures(root, files, *restarted, [](const filter::Progress&) {}, never);
    ASSERT_TRUE(third);
    EXPECT_EQ(capture::reads_so_far(), before);

    // A changed file is read again, and only that one.
    write_file(root / "f0007.txt", "longer");
    // The folder is walked again because the cache compares the size and time in the listing. The
    // old listing would still match the saved facts and hide the change.
    auto changed = scan::walk(root)->files;
    auto fourth = filter::read_captures(root, changed, *restarted, [](const filter::Progress&) {}, never);
    EXPECT_EQ(capture::reads_so_far() - before, 1u);
}

TEST(ReadCaptures, EmptySourceAndCancellationKeepWhatWasRead) {
    TempDir tmp;
    auto cache = filter::Cache::open(tmp / "source-facts.db");
    Reports r;
    auto empty = filter::read_captures(tmp.path(), {}, *cache, r.fn(), never);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    ASSERT_EQ(r.seen.size(), 1u);
    // An empty source still announces its stage, once, with 0 of 0.
    EXPECT_EQ(r.seen[0], (filter::Progress{"dates", 0, 0}));

    fs::path root = tmp / "card";
    auto files = make_source(root, 40);
    auto start = capture::reads_so_far();
    // The cancel callback turns true once 10 files have been read, so the call ends partway
    // through the 40.
    auto cancelled = filter::read_captures(root, files, *cache, [](const filter::Progress&) {},
                                           [&] { return capture::reads_so_far() - start >= 10; });
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().display(), "cancelled");
    std::uint64_t read_before_cancel = capture::reads_so_far() - start;
    // What was read before the cancellation is reused, also after a restart.
    auto reopened = filter::Cache::open(tmp / "source-facts.db");
    // The first cache is still alive here, so what it learnt must already be in the file and
    // cannot depend on its destruction.
    auto full = filter::read_captures(root, files, *reopened, [](const filter::Progress&) {}, never);
    ASSERT_TRUE(full);
    // Both calls together read 40 files, so none was read twice: the second call reads 40 minus
    // those read before the cancellation.
    EXPECT_EQ(capture::reads_so_far() - start, 40u);
    EXPECT_GE(read_before_cancel, 10u);
}

// Each case lists the stages that should run, the number of capture records and the shots that get
// a face entry. A filter on file types needs neither stage.
TEST(Gather, ReadsOnlyWhatTheFiltersNeed) {
    TempDir tmp;
    fs::path root = tmp / "card";
    for (const char* name : {"A/1.CR2", "A/1.JPG", "A/2.NEF", "A/3.MP4", "A/4.PNG", "A/5.HEIC"}) write_file(root / name, "x");
    auto files = scan::walk(root)->files;
    auto cache = filter::Cache::open(tmp / "source-facts.db");

    struct Case {
        const char* name;
        filter::Filters filters;
        std::vector<std::string> stages;
        std::size_t captures;
        std::vector<std::string> faces;
    };
    filter::Filters types_only;
    types_only.file_types = filter::FileTypes::Raw;
    filter::Filters people_only;
    people_only.people = filter::People::With;
    filter::Filters range_and_people;
    range_and_people.people = filter::People::Without;
    range_and_people.range = filter::TimeRange{0, 1};  // every file here is newer
    filter::Filters range_only;
    range_only.range = filter::TimeRange{0, 1};
    Case cases[] = {
        {"file types only", types_only, {}, 0, {}},
        {"people only", people_only, {"people"}, 0, {"a/1", "a/2"}},
        {"date range only", range_only, {"dates"}, 6, {}},
        {"a shot outside the range gets no count", range_and_people, {"dates", "people"}, 6, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reports r;
        auto facts = filter::gather(root, files, c.filters, *cache, r.fn(), never);
        ASSERT_TRUE(facts);
        std::vector<std::string> stages;
        // A stage reports 0 done just once, at its start, so these reports give the stages in the
        // order they ran. This also finds a stage without items, such as people in the last case,
        // where no shot passes the date range.
        for (const auto& p : r.seen)
            if (p.done == 0) stages.push_back(p.stage);
        EXPECT_EQ(stages, c.stages);
        EXPECT_EQ(facts->captures.size(), c.captures);
        std::vector<std::string> keys;
        // Keys are shots, not files: A/1.CR2 and A/1.JPG share the key a/1. The video, PNG and
        // HEIC files get no entry.
        for (const auto& [k, v] : facts->faces) {
            keys.push_back(k);
            EXPECT_EQ(v, std::nullopt);  // face analysis gives no count in this build
        }
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys, c.faces);
    }
    // The pair was counted on its JPEG file, the RAW-only shot on its RAW file.
    auto pick = [&](const char* rel) {
        for (const auto& f : files)
            if (f.rel_path == rel) return f;
        return scan::ScannedFile{};
    };
    // These entries come from the people only case, since all cases share one cache.
    EXPECT_TRUE(cache->faces_of(root, pick("A/1.JPG")));
    EXPECT_FALSE(cache->faces_of(root, pick("A/1.CR2")));
    EXPECT_TRUE(cache->faces_of(root, pick("A/2.NEF")));
}
