/*
 * Runs the scan_source, source_events and warm_source commands through a dispatcher, on small
 * folders of files written to a temporary directory. The Sources fixture joins a store, a fact
 * cache and the application state, and each test builds its own, so the generation counters start
 * at zero. What a request costs is measured as the difference in capture::reads_so_far() around
 * it. Requests that must overlap go through dispatch() with a promise for the answer, while the
 * others wait in call().
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <future>

#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "capture/read.hpp"
#include "db/store.hpp"
#include "fakes/app_fakes.hpp"
#include "support/damaged_exif.hpp"
#include "support/testkit.hpp"

using namespace vedeve;
using json::Json;
namespace fs = std::filesystem;

namespace {

// Member order matters here: state is built from tmp and t, and d from t.app, so each must be
// declared after what it uses. Destruction runs in reverse, so the temporary directory is the last
// to go.
struct Sources {
    testkit::TempDir tmp;
    testkit::TestApp t;
    std::shared_ptr<app::AppState> state = [this] {
        auto s = std::make_shared<app::AppState>();
        auto store = db::Store::open((tmp / "vedeve.db").string());
        EXPECT_TRUE(store);
        s->store = *store;
        s->facts = filter::Cache::open(tmp / "cache" / "source-facts.db");
        return t.manage(s);
    }();
    app::Dispatcher d{t.app, app::command_table()};

    // The files have a JPEG name but no EXIF data, so the commands count them as undated. card(3)
    // writes IMG_0000.JPG to IMG_0002.JPG and returns the folder without a trailing slash. A
    // second card in the same test needs its own name, or both would share one folder.
    std::string card(int n, const std::string& name = "card") {
        for (int i = 0; i < n; ++i) {
            char rel[40];
            std::snprintf(rel, sizeof rel, "DCIM/100/IMG_%04d.JPG", i);
            testkit::write_file(tmp / name / rel, "jpeg-ish");
        }
        return (tmp / name).string();
    }
    std::size_t progress_events() const {
        std::size_t n = 0;
        for (const auto& e : t.emitter->events()) n += e.name == "scan-progress";
        return n;
    }
};

// A date range makes a scan fetch capture records, which the default filters do not. This one
// spans 1970 to 2096.
const Json kRange = {{"range", {{"from", 0}, {"to", 4000000000}}}};

}  // namespace

TEST(ScanSourceCommand, AnswersTheSummaryAndReadsNothingTheSecondTime) {
    Sources s;
    std::string card = s.card(20);
    // Other tests in the same process may have raised this counter already, so only the difference
    // from here counts.
    auto before = capture::reads_so_far();
    auto first = s.d.call("scan_source", Json{{"path", card}, {"filters", kRange}});
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ((*first)["files"], 20);
    EXPECT_EQ((*first)["undated"], 20);
    EXPECT_EQ(capture::reads_so_far() - before, 20u);
    EXPECT_GT(s.progress_events(), 0u);
    EXPECT_EQ(s.t.emitter->events().front().payload.dump(), R"({"stage":"dates","done":0,"total":20})");
    // The trailing slash spells the same folder differently. The read count must stay at 20, so
    // both spellings have to find the same cached records.
    auto second = s.d.call("scan_source", Json{{"path", card + "/"}, {"filters", kRange}});
    ASSERT_TRUE(second);
    EXPECT_EQ(capture::reads_so_far() - before, 20u);

    // Default filters (missing or null) read no facts and emit no progress.
    std::size_t events = s.progress_events();
    auto plain = s.d.call("scan_source", Json{{"path", card}, {"filters", nullptr}});
    ASSERT_TRUE(plain);
    EXPECT_EQ(s.progress_events(), events);
    // Three accepted scans give generation 3: the one answered from the cache and the one with
    // null filters count too.
    EXPECT_EQ(*s.state->scan_generation, 3u);
}

TEST(ScanSourceCommand, RefusesBadFiltersBeforeCountingTheRequest) {
    Sources s;
    struct Case {
        Json args;
        std::string error;
    } cases[] = {
        {Json{{"path", "/x"}, {"filters", {{"fileTypes", nullptr}}}},
         "invalid args `filters` for command `scan_source`: invalid type: null, expected one of `all`, `raw`, `jpeg`"},
        {Json{{"path", "/x"}, {"filters", {{"range", {{"from", 5}, {"to", 4}}}}}},
         "The start of a date range must come before its end"},
        {Json{{"path", "/x"}, {"filters", {{"events", {{{"from", 5}, {"to", 4}}}}}}},
         "The start of a date range must come before its end"},
    };
    // The path is the same in all cases, yet each answer is about the filters, so these are
    // checked before the folder is looked at.
    for (const auto& c : cases) {
        auto a = s.d.call("scan_source", c.args);
        ASSERT_FALSE(a);
        EXPECT_EQ(a.error(), c.error);
    }
    // Checked before the request for a missing folder below, so it covers the refused filters
    // alone. A refused request must not raise the number, because a raised number cancels a scan
    // that is still running.
    EXPECT_EQ(*s.state->scan_generation, 0u);
    auto missing = s.d.call("scan_source", Json{{"path", (s.tmp / "nope").string()}});
    EXPECT_FALSE(missing);
}

TEST(ScanSourceCommand, PeopleFilterOnlyWithPeopleDetection) {
    Sources s;
    std::string card = s.card(3);
    Json with = {{"people", "with"}};
    auto off = s.d.call("scan_source", Json{{"path", card}, {"filters", with}});
    ASSERT_TRUE(off);
    // With the setting off, the people filter is ignored and no file is reported as unknown. Once
    // it is on, the same request reports all 3 as unknown but still keeps them in the file count.
    EXPECT_EQ((*off)["facesUnknown"], 0);
    ASSERT_TRUE(s.state->store->set_setting("people_detection", std::string("on")));
    auto on = s.d.call("scan_source", Json{{"path", card}, {"filters", with}});
    ASSERT_TRUE(on);
    EXPECT_EQ((*on)["facesUnknown"], 3);  // no face count in this build
    EXPECT_EQ((*on)["files"], 3);
}

TEST(ScanSourceCommand, SupersededScanAnswersCancelled) {
    Sources s;
    std::string card = s.card(10);
    // A warm-up of the card is reading: a date-range scan waits for its capture records.
    *s.state->warming->running.lock() = std::pair{fs::path(card), std::uint64_t{7}};
    std::promise<app::Answer> first;
    // This scan blocks on the warm-up entry set above. The loop after it waits for generation 1,
    // so the second request is certain to be the newer one; without that wait either could be
    // cancelled.
    s.d.dispatch("scan_source", Json{{"path", card}, {"filters", kRange}},
                 [&](app::Answer a) { first.set_value(std::move(a)); });
    while (*s.state->scan_generation != 1) std::this_thread::yield();
    std::promise<app::Answer> second;
    s.d.dispatch("scan_source", Json{{"path", card}, {"filters", kRange}},
                 [&](app::Answer a) { second.set_value(std::move(a)); });
    // The warm-up is still marked as running here, so this answer can arrive only if the newer
    // request breaks the wait. Clearing the entry before this point would let the first scan
    // finish normally.
    auto a = first.get_future().get();
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "cancelled");
    s.state->warming->running.lock()->reset();  // the warm-up ends
    auto b = second.get_future().get();
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ((*b)["files"], 10);
}

TEST(SourceEventsCommand, GapAndIndependenceFromScans) {
    Sources s;
    std::string card = s.card(30);
    // A null gap gives the default of 10800 seconds, and anything under 60 is raised to 60: 0 and
    // -5 both become 60, while 61 stays 61.
    struct Case {
        Json gap;
        int want;
    } cases[] = {{nullptr, 10800}, {0, 60}, {-5, 60}, {61, 61}, {7200, 7200}};
    for (const auto& c : cases) {
        auto a = s.d.call("source_events", Json{{"path", card}, {"gapSecs", c.gap}});
        ASSERT_TRUE(a) << a.error();
        EXPECT_EQ((*a)["gapSecs"], c.want);
        EXPECT_EQ((*a)["undated"], 30);
    }
    auto bad = s.d.call("source_events", Json{{"path", card}, {"gapSecs", 1.5}});
    ASSERT_FALSE(bad);
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(bad.error().rfind("invalid args `gapSecs` for command `source_events`", 0), 0u);

    // A scan and an events request of another card, made together: neither cancels the other.
    std::string other = s.card(60, "other");
    std::promise<app::Answer> events, scan;
    s.d.dispatch("source_events", Json{{"path", other}}, [&](app::Answer a) { events.set_value(std::move(a)); });
    s.d.dispatch("scan_source", Json{{"path", other}, {"filters", kRange}},
                 [&](app::Answer a) { scan.set_value(std::move(a)); });
    auto e = events.get_future().get();
    auto sc = scan.get_future().get();
    ASSERT_TRUE(e) << e.error();
    ASSERT_TRUE(sc) << sc.error();
    EXPECT_EQ((*sc)["files"], 60);
}

TEST(WarmSourceCommand, WarmsTheCacheAndNullOnlyStops) {
    Sources s;
    std::string card = s.card(15);
    auto before = capture::reads_so_far();
    auto warm = s.d.call("warm_source", Json{{"path", card}});
    ASSERT_TRUE(warm) << warm.error();
    EXPECT_TRUE(warm->is_null());
    EXPECT_EQ(s.state->warming->generation.load(), 1u);
    auto scan = s.d.call("scan_source", Json{{"path", card}, {"filters", kRange}});
    ASSERT_TRUE(scan);
    EXPECT_EQ(capture::reads_so_far() - before, 15u);  // each file read once

    for (Json args : {Json{{"path", nullptr}}, Json::object()}) {
        auto stop = s.d.call("warm_source", args);
        ASSERT_TRUE(stop);
        EXPECT_TRUE(stop->is_null());
    }
    // Each stop raises the generation just as a start does: one warm-up and two stops, with a null
    // path and with none, give 3.
    EXPECT_EQ(s.state->warming->generation.load(), 3u);
    auto missing = s.d.call("warm_source", Json{{"path", (s.tmp / "nope").string()}});
    EXPECT_FALSE(missing);
}

// Dates an earlier build saved for photos whose EXIF block has one damaged directory are the
// modification time; the cache file's version makes them be read again once.
TEST(SourceEventsCommand, AnOlderFactsFileReadsDamagedExifAgain) {
    Sources s;
    fs::path card = s.tmp / "damaged";
    fs::path photo = card / "DCIM/100/IMG_0001.JPG";
    fs::create_directories(photo.parent_path());
    testkit::write_file(photo, testkit::damage_exif(testkit::exif_fixture_jpeg(s.tmp.path()),
                                                    testkit::ExifDamage::ThumbnailOffsetPastBlock));
    // This time has to agree with the row inserted below, where 1714558830 seconds appear as
    // 1714558830000000000 nanoseconds. Size and time then both match the file, so only the missing
    // version can cause a new read.
    timespec times[2] = {{1714558830, 0}, {1714558830, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, photo.c_str(), times, 0), 0);
    auto size = std::to_string(fs::file_size(photo));

    // The file as the earlier build left it: no version, the photo dated by its modification time.
    fs::path db = s.tmp / "cache" / "source-facts.db";
    fs::create_directories(db.parent_path());
    testkit::run_capture("sqlite3 '" + db.string() + "' \"CREATE TABLE captures (root TEXT NOT NULL, rel TEXT NOT NULL, "
                         "size INTEGER NOT NULL, modified INTEGER, at INTEGER NOT NULL, source TEXT NOT NULL, camera TEXT, "
                         "PRIMARY KEY (root, rel)); CREATE TABLE faces (root TEXT NOT NULL, rel TEXT NOT NULL, "
                         "size INTEGER NOT NULL, modified INTEGER, faces INTEGER, PRIMARY KEY (root, rel)); "
                         "INSERT INTO captures VALUES ('" + card.string() + "', 'DCIM/100/IMG_0001.JPG', " + size +
                         ", 1714558830000000000, 1714558830, 'modified', NULL);\"");

    auto before = capture::reads_so_far();
    auto a = s.d.call("source_events", Json{{"path", card.string()}});
    ASSERT_TRUE(a) << a.error();
    // One read shows that the saved row was not used. The start checked below must then come from
    // the EXIF text, not from the row's modification time.
    EXPECT_EQ(capture::reads_so_far() - before, 1u);
    EXPECT_EQ((*a)["undated"], 0);
    ASSERT_EQ((*a)["events"].size(), 1u);
    // Zeroed first, since strptime sets only the fields named in the format.
    std::tm tm{};
    ASSERT_TRUE(strptime(testkit::kDamagedExifOriginal, "%Y:%m:%d %H:%M:%S", &tm));
    EXPECT_EQ((*a)["events"][0]["start"], static_cast<std::int64_t>(timegm(&tm)));
    // SQLite reports 0 for a file whose version was never set, so the 1 shows that the request
    // stamped the file. Later requests can then trust its rows.
    EXPECT_EQ(testkit::run_capture("sqlite3 '" + db.string() + "' 'PRAGMA user_version'"), "1\n");
}
