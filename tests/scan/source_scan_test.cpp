/*
 * Runs folder scans, cache warm-ups and event grouping over temporary cards and checks both their
 * answers and how many files they read. A scan carries a request number and compares it with a
 * shared counter, while a warm-up carries a generation from the Warming object; a newer number
 * makes the older work stop. Scans and warm-ups share a fact cache, so the read counter shows
 * whether work was repeated. The concurrent cases hold a warm-up inside its progress callback to
 * fix the order of events.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "capture/read.hpp"
#include "scan/source_scan.hpp"
#include "support/testkit.hpp"

using namespace vedeve;
using namespace vedeve::testkit;
namespace fs = std::filesystem;

namespace {

const filter::ProgressFn quiet = [](const filter::Progress&) {};

// A gate a progress callback can wait at until the test opens it.
struct Gate {
    // Guards both flags. One condition variable serves both waits, so each wait tests its own flag
    // and wakes with notify_all.
    std::mutex m;
    std::condition_variable cv;
    bool open = false, reached = false;
    void wait_here() {
        std::unique_lock lk(m);
        // Set under the lock before waiting; the wait then gives the mutex up, which lets
        // `release` take it and open the gate.
        reached = true;
        cv.notify_all();
        cv.wait(lk, [&] { return open; });
    }
    void wait_reached() {
        std::unique_lock lk(m);
        // The flag test also covers a callback that arrived first, whose notification would
        // otherwise be missed.
        cv.wait(lk, [&] { return reached; });
    }
    void release() {
        std::lock_guard lk(m);
        open = true;
        cv.notify_all();
    }
};

// The range is there to make a scan need capture dates and not to drop files: the cards scanned
// with it still report their full file count.
filter::Filters with_range() {
    filter::Filters f;
    f.range = filter::TimeRange{0, 4'000'000'000};
    return f;
}

void make_card(const fs::path& root, int n) {
    for (int i = 0; i < n; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "DCIM/100/IMG_%04d.JPG", i);
        // The content holds no capture date, so these files are dated by modification time and
        // count as undated.
        write_file(root / name, "not really a jpeg");
    }
}

}  // namespace

TEST(ScanSummary, ExampleFolderKeyForKey) {
    TempDir tmp;
    // Seven files of five bytes make the 35 bytes expected below. IMG_1 is the one RAW and JPEG
    // pair, and IMG_2 the one RAW without a JPEG.
    for (const char* n : {"IMG_1.CR3", "IMG_1.JPG", "IMG_2.CR3", "clip.MP4", "GX01.LRV", "notes.txt", "photo.HEIC"})
        write_file(tmp / "card" / n, "12345");
    std::atomic<std::uint64_t> counter{1};
    scan::Warming warming;
    filter::Cache cache;
    std::string path = (tmp / "card").string();
    auto all = scan::scan_source(path, filter::Filters{}, cache, counter, 1, warming, quiet);
    ASSERT_TRUE(all) << all.error().display();
    // Compared as text, so key order counts too. The groups add up to the total: 3 photos (2 RAW
    // and 1 JPEG), 1 unsupported, 1 other and 2 videos are 7 files.
    EXPECT_EQ(json::write(scan::to_json(*all)),
              "{\"path\":\"" + path +
                  "\",\"files\":7,\"bytes\":35,\"photos\":3,\"unsupported\":1,\"raw\":2,\"jpeg\":1,\"images\":0,"
                  "\"other\":1,\"unreadable\":[],\"linksOutside\":[],\"pairs\":1,\"rawOnly\":1,\"video\":2,\"videoPublishable\":1,"
                  "\"formats\":[\"CR3\",\"JPG\"],\"sourceFiles\":7,\"sourceBytes\":35,\"undated\":0,\"facesUnknown\":0}");

    filter::Filters raw;
    raw.file_types = filter::FileTypes::Raw;
    auto raws = scan::scan_source(path, raw, cache, counter, 1, warming, quiet);
    ASSERT_TRUE(raws);
    EXPECT_EQ(raws->files, 2u);
    EXPECT_EQ(raws->raw, 2u);
    // With the JPEG filtered out IMG_1 is no longer a pair, so both RAWs count as RAW only, while
    // the source totals still cover the seven files on the card.
    EXPECT_EQ(raws->pairs, 0u);
    EXPECT_EQ(raws->raw_only, 2u);
    EXPECT_EQ(raws->source_files, 7u);

    // With a date filter every file has a record; these are all dated by modification time.
    auto dated = scan::scan_source(path, with_range(), cache, counter, 1, warming, quiet);
    ASSERT_TRUE(dated);
    EXPECT_EQ(dated->undated, 7u);
    filter::Filters people;
    people.people = filter::People::With;
    auto faces = scan::scan_source(path, people, cache, counter, 1, warming, quiet);
    EXPECT_EQ(faces->faces_unknown, 3u);  // no count in this build: both RAWs and the JPEG

    TempDir tie;
    // Two files of each format, so the number of files cannot settle the order; JPG is expected
    // before PNG.
    for (const char* n : {"A.JPG", "B.PNG", "C.PNG", "D.JPG"}) write_file(tie / n, "x");
    auto formats = scan::scan_source(tie.path().string(), filter::Filters{}, cache, counter, 1, warming, quiet);
    EXPECT_EQ(formats->formats, (std::vector<std::string>{"JPG", "PNG"}));

    auto missing = scan::scan_source((tmp / "nope").string(), filter::Filters{}, cache, counter, 1, warming, quiet);
    EXPECT_FALSE(missing);
}

TEST(SourceScan, RepeatedScanAndRestartReadNothingAgain) {
    TempDir tmp;
    make_card(tmp / "card", 25);
    std::string path = (tmp / "card").string();
    fs::path db = tmp / "cache" / "source-facts.db";
    std::atomic<std::uint64_t> counter{1};
    scan::Warming warming;
    auto before = capture::reads_so_far();
    {
        // The inner scope destroys this cache before the same database is opened again, so the
        // scan after it can take its records from nowhere but the file.
        auto cache = filter::Cache::open(db);
        ASSERT_TRUE(scan::scan_source(path, with_range(), *cache, counter, 1, warming, quiet));
        EXPECT_EQ(capture::reads_so_far() - before, 25u);
        ASSERT_TRUE(scan::scan_source(path, with_range(), *cache, counter, 1, warming, quiet));
        EXPECT_EQ(capture::reads_so_far() - before, 25u);
    }
    auto restarted = filter::Cache::open(db);
    ASSERT_TRUE(scan::scan_source(path, with_range(), *restarted, counter, 1, warming, quiet));
    EXPECT_EQ(capture::reads_so_far() - before, 25u);

    // A cache whose file is unusable still serves the run.
    TempDir other;
    // A folder at the database's path cannot be opened as a database. Standard error is captured
    // to keep the resulting message out of the test output.
    fs::create_directories(other / "source-facts.db");
    testing::internal::CaptureStderr();
    auto in_memory = filter::Cache::open(other / "source-facts.db");
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(scan::scan_source(path, with_range(), *in_memory, counter, 1, warming, quiet));
    ASSERT_TRUE(scan::scan_source(path, with_range(), *in_memory, counter, 1, warming, quiet));
    // The replacement cache starts empty, so its first scan reads the 25 files again (25 + 25 =
    // 50) and its second reads none.
    EXPECT_EQ(capture::reads_so_far() - before, 50u);
}

TEST(SourceScan, SupersededScanAnswersCancelled) {
    TempDir tmp;
    make_card(tmp / "card", 40);
    filter::Cache cache;
    scan::Warming warming;
    std::atomic<std::uint64_t> counter{1};
    // A newer request arrives while the first one reads facts.
    filter::ProgressFn newer_arrives = [&](const filter::Progress& p) {
        // The scan runs as request 1; storing 2 after five of the forty files makes it outdated in
        // the middle of its reading. The counter stays at 2 for the plain scan below, which is
        // still request 1.
        if (p.done >= 5) counter.store(2);
    };
    auto first = scan::scan_source((tmp / "card").string(), with_range(), cache, counter, 1, warming, newer_arrives);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().display(), "cancelled");
    // A superseded request that needs no facts still answers in full.
    auto plain = scan::scan_source((tmp / "card").string(), filter::Filters{}, cache, counter, 1, warming, quiet);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->files, 40u);
}

// The warm-up is held at file 10 of 30 while a scan of the same card starts. The scan has to wait
// for it and use its records, so the total stays at 30 reads; a scan that did not wait would read
// files a second time.
TEST(Warming, ScanWaitsForTheWarmUpsCaptureRecordsAndReadsEachFileOnce) {
    TempDir tmp;
    make_card(tmp / "card", 30);
    fs::path card = tmp / "card";
    filter::Cache cache;
    scan::Warming warming;
    auto before = capture::reads_so_far();
    Gate gate;
    std::uint64_t gen = warming.next_generation();
    auto warm = std::async(std::launch::async, [&] {
        return scan::warm_up(warming, cache, card, gen, false, [&](const filter::Progress& p) {
            if (p.done == 10) gate.wait_here();
        });
    });
    // From here the warm-up is known to be under way and unfinished, so `running` must be set and
    // `dated` still empty.
    gate.wait_reached();
    EXPECT_TRUE(*warming.running.lock());
    EXPECT_FALSE(*warming.dated.lock());

    std::atomic<std::uint64_t> counter{1};
    auto scan = std::async(std::launch::async, [&] {
        // Joining an empty name adds a trailing slash, so the scan has to recognise the card
        // although its path text differs from the warm-up's.
        return scan::scan_source((card / "").string(), with_range(), cache, counter, 1, warming, quiet);
    });
    // A timeout means the scan is still blocked. Both tasks need std::launch::async, as a deferred
    // one would report `deferred` and run on this thread at `get`. The gate opens after this
    // check, or there would be nothing to wait for.
    EXPECT_EQ(scan.wait_for(std::chrono::milliseconds(400)), std::future_status::timeout);
    gate.release();
    ASSERT_TRUE(warm.get());
    auto summary = scan.get();
    ASSERT_TRUE(summary) << summary.error().display();
    EXPECT_EQ(summary->files, 30u);
    EXPECT_EQ(capture::reads_so_far() - before, 30u);
    EXPECT_FALSE(*warming.running.lock());
    // The finished warm-up leaves its own generation beside the dated folder.
    EXPECT_EQ(warming.dated.lock()->value().second, gen);
}

TEST(Warming, NewerCallStopsTheOlderWarmUpSilently) {
    TempDir tmp;
    make_card(tmp / "card", 300);
    filter::Cache cache;
    scan::Warming warming;
    Gate gate;
    std::mutex m;
    std::vector<filter::Progress> emitted;
    std::uint64_t gen = warming.next_generation();
    auto warm = std::async(std::launch::async, [&] {
        return scan::warm_up(warming, cache, tmp / "card", gen, true, [&](const filter::Progress& p) {
            {
                // The lock covers the push alone and is gone before the gate wait; held any
                // longer, it would block the count of `emitted` below, and the gate would never
                // open.
                std::lock_guard lk(m);
                emitted.push_back(p);
            }
            if (p.done == 3) gate.wait_here();
        });
    });
    gate.wait_reached();
    warming.next_generation();  // a newer call, or a call without a path
    // Counted after the new generation is taken and before the gate opens, so a progress report
    // sent by the outdated warm-up afterwards would show as a larger size.
    std::size_t seen = [&] {
        std::lock_guard lk(m);
        return emitted.size();
    }();
    gate.release();
    EXPECT_TRUE(warm.get());
    // No lock is needed, since `get` has returned and the warm-up is over.
    EXPECT_EQ(emitted.size(), seen);
    EXPECT_FALSE(*warming.dated.lock());  // it never finished the capture records
    EXPECT_FALSE(*warming.running.lock());

    // A walk failure is the newest call's error, and nothing once superseded.
    std::uint64_t g = warming.next_generation();
    auto failed = scan::warm_up(warming, cache, tmp / "missing", g, false, quiet);
    EXPECT_FALSE(failed);
    warming.next_generation();
    EXPECT_TRUE(scan::warm_up(warming, cache, tmp / "missing", g, false, quiet));
}

TEST(Warming, WarmUpWithFacesDatesFirstThenCountsWithoutNewReads) {
    TempDir tmp;
    make_card(tmp / "card", 12);
    filter::Cache cache;
    scan::Warming warming;
    std::vector<std::string> stages;
    std::mutex m;
    auto before = capture::reads_so_far();
    ASSERT_TRUE(scan::warm_up(warming, cache, tmp / "card", warming.next_generation(), true,
                              [&](const filter::Progress& p) {
                                  std::lock_guard lk(m);
                                  // A stage reports zero done when it starts, so this records the
                                  // stages in the order they begin.
                                  if (p.done == 0) stages.push_back(p.stage);
                              }));
    EXPECT_EQ(stages, (std::vector<std::string>{"dates", "people"}));
    // Twelve reads for two stages over twelve files: the people stage works from what the dates
    // stage already read.
    EXPECT_EQ(capture::reads_so_far() - before, 12u);
    // A repeated warm-up reads nothing.
    ASSERT_TRUE(scan::warm_up(warming, cache, tmp / "card", warming.next_generation(), true, quiet));
    EXPECT_EQ(capture::reads_so_far() - before, 12u);
}

TEST(SourceEvents, GapRuleAndCancellation) {
    struct Case {
        // No value gives the default of 10800 seconds, three hours. Anything below 60, negatives
        // included, is raised to 60, and 61 passes unchanged.
        std::optional<std::int64_t> asked;
        std::int64_t gap;
    } cases[] = {{std::nullopt, 10800}, {0, 60}, {30, 60}, {60, 60}, {-5, 60}, {61, 61}, {7200, 7200}};
    for (const auto& c : cases) EXPECT_EQ(scan::events_gap(c.asked), c.gap);

    TempDir tmp;
    make_card(tmp / "card", 40);
    filter::Cache cache;
    std::atomic<std::uint64_t> counter{1};
    auto events = scan::source_events((tmp / "card").string(), 60, cache, counter, 1, quiet);
    ASSERT_TRUE(events);
    EXPECT_EQ(events->undated, 40u);
    EXPECT_EQ(events->gap_secs, 60);

    // The shared cache has not seen this card, so there are facts to read and progress to report,
    // which the callback needs to move the counter.
    TempDir fresh;
    make_card(fresh / "card", 40);
    auto cancelled = scan::source_events((fresh / "card").string(), 60, cache, counter, 1, [&](const filter::Progress& p) {
        if (p.done >= 3) counter.store(2);
    });
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().display(), "cancelled");
    // The callback left the counter at 2, so asking as request 2 makes the missing folder the
    // cause of the failure and not a cancellation.
    EXPECT_FALSE(scan::source_events((tmp / "nope").string(), 60, cache, counter, 2, quiet));
}
