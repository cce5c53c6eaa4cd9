// Photo search over a real "search.db": the ranking and the result cut from a fixed query vector,
// the hits' JSON, the photo-vector cache while the indexer runs with the generated model, and the
// commands that open or reveal a hit through the recording opener.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "app/commands/blocking.hpp"
#include "app/dispatcher.hpp"
#include "db/cull_records.hpp"
#include "fakes/app_fakes.hpp"
#include "search/indexer.hpp"
#include "search/search.hpp"
#include "support/media.hpp"
#include "support/search_models.hpp"
#include "support/testkit.hpp"

namespace fs = std::filesystem;
using namespace vedeve;
using json::Json;
using namespace std::chrono_literals;

namespace {

// A unit vector whose dot product with the query axis e0 is exactly `score`.
std::vector<float> scoring(float score) {
    std::vector<float> v(512, 0.0f);
    v[0] = score;
    // Fills up the length to 1: a score of 0.6 gives √(1 − 0.36) = 0.8. The score has to lie
    // between -1 and 1, or the root is not a number.
    v[1] = std::sqrt(1.0f - score * score);
    return v;
}

// With this query the dot product is just the first value of the stored vector, so a row's score
// can be chosen freely.
const std::vector<float> kAxis = [] {
    std::vector<float> q(512, 0.0f);
    q[0] = 1.0f;
    return q;
}();

// A photo row to write: its id, and its vector's score under a model id (none: no vector).
struct Row {
    std::int64_t id;
    float score;
    // Defaults to the id the search accepts; another id makes the row invisible to it.
    std::string model = std::string(search::kModelId);
    bool with_vector = true;
};

struct Index {
    // Declared before the search, so the files are deleted after this pointer to it is gone.
    testkit::TempDir dir;
    std::shared_ptr<search::Search> s;

    // Opens an index with one folder and no model files. It throws because ASSERT cannot be used
    // in a constructor; gtest reports the exception as a failure.
    Index() {
        fs::create_directories(dir / "data");
        auto opened = search::Search::open("", dir / "data", dir / "cache");
        if (!opened) throw std::runtime_error(opened.error().display());
        s = *opened;
        // Photo rows name a folder, and add() uses id 1.
        sql("INSERT INTO folders (id, path, added_at) VALUES (1, '/Photos', 't')");
    }
    void sql(const std::string& batch) {
        auto c = s->index.lock();
        auto r = c->execute_batch(batch);
        ASSERT_TRUE(r) << r.error().display();
    }
    void add(const Row& row) {
        auto c = s->index.lock();
        // Without a vector NULL is stored, while the model id is still written. Such a row tests
        // the missing vector alone.
        const auto blob = row.with_vector ? std::optional<db::Blob>(db::encode_embedding(scoring(row.score)))
                                          : std::nullopt;
        auto r = c->execute("INSERT INTO photos (id, folder_id, path, size, modified, embedding, model) "
                            "VALUES (?, 1, ?, 1, 1, ?, ?)",
                            row.id, "/Photos/IMG_" + std::to_string(row.id) + ".JPG", blob, row.model);
        ASSERT_TRUE(r) << r.error().display();
    }
    // Goes in below the text query, so no model is needed to turn words into a vector. An error
    // becomes an exception, since the helper returns the hits themselves.
    std::vector<search::Hit> search(std::span<const float> q = kAxis) {
        auto hits = s->search_vector(q);
        if (!hits) throw std::runtime_error(hits.error().display());
        return *hits;
    }
};

std::vector<std::int64_t> ids(const std::vector<search::Hit>& hits) {
    std::vector<std::int64_t> out;
    for (const auto& h : hits) out.push_back(h.id);
    return out;
}

}  // namespace

TEST(PhotoSearchCut, StrongOrWeakByTheBestScore) {
    struct Case {
        const char* name;
        std::vector<Row> rows;
        std::vector<std::int64_t> want;
        bool weak;
    };
    // Scores from 0.505 to 0.875, rising with the id, all strong.
    std::vector<Row> many;
    for (int i = 1; i <= 75; ++i) many.push_back({i, 0.5f + 0.005f * static_cast<float>(i)});
    std::vector<std::int64_t> best60;
    // Best first: ids 75 down to 16 are the 60 highest.
    for (int i = 75; i > 15; --i) best60.push_back(i);
    std::vector<Row> weak_ones;
    // Falls by 0.01 from 0.49. The 13th still has 0.37, above the limit of 0.35, so it is the
    // count of 12 that ends the list.
    for (int i = 1; i <= 20; ++i) weak_ones.push_back({i, 0.49f - 0.01f * static_cast<float>(i - 1)});
    // The best score picks the rule for the whole list: from 0.5 up, hits of 0.5 or more, at most
    // 60; from 0.35 up, hits of 0.35 or more, at most 12 and marked weak; below that, nothing. In
    // the case of equal scores the rows go in as 4, 1, 3, 2 and come back by id within each score.
    // For empty results the `weak` value is not used.
    const Case cases[] = {
        {"a best of exactly 0.5 is strong and keeps only 0.5 or more",
         {{1, 0.45f}, {2, 0.5f}, {3, 0.5f}, {4, 0.4f}, {5, 0.36f}},
         {2, 3},
         false},
        {"a best of 0.49 keeps at most 12 hits of 0.35 or more, all weak", weak_ones,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, true},
        {"a weak cut stops at the first score under 0.35", {{1, 0.4f}, {2, 0.34f}, {3, 0.36f}}, {1, 3}, true},
        {"75 photos of 0.5 or more give the best 60", many, best60, false},
        {"a best under 0.35 gives nothing", {{1, 0.3499f}, {2, 0.1f}, {3, -0.9f}}, {}, false},
        {"another model's vector and a row without one are never listed",
         {{1, 0.9f, "other-model@1"}, {2, 0.9f, std::string(search::kModelId), false}, {3, 0.6f}},
         {3},
         false},
        {"equal scores keep the order of the index's rows", {{4, 0.7f}, {1, 0.6f}, {3, 0.7f}, {2, 0.6f}}, {3, 4, 1, 2},
         false},
        {"an empty index gives nothing", {}, {}, false},
    };
    for (const auto& c : cases) {
        // A new index for each case, because a search keeps the vectors it has read and would miss
        // rows added later.
        Index ix;
        for (const auto& row : c.rows) ix.add(row);
        const auto hits = ix.search();
        EXPECT_EQ(ids(hits), c.want) << c.name;
        for (const auto& h : hits) {
            EXPECT_EQ(h.weak, c.weak) << c.name << " " << h.id;
            // The constants are compared here too, so the limits in the table and in the code
            // cannot drift apart unnoticed.
            EXPECT_GE(h.score, c.weak ? search::kWeakThreshold : search::kStrongThreshold) << c.name << " " << h.id;
        }
    }
}

TEST(PhotoSearchRanking, DotProductOverTheCommonLengthInTotalOrder) {
    Index ix;
    // Stored vectors of other lengths count over the shorter of the two; a blob's trailing
    // bytes that make no whole float are ignored.
    auto c = [&](std::int64_t id, db::Blob blob) {
        // The lock lasts for this one insert; the search further down takes it again by itself.
        auto conn = ix.s->index.lock();
        ASSERT_TRUE(conn->execute("INSERT INTO photos (id, folder_id, path, size, modified, embedding, model) "
                                  "VALUES (?, 1, ?, 1, 1, ?, ?)",
                                  id, "/Photos/" + std::to_string(id), blob, search::kModelId));
    };
    c(1, db::encode_embedding({0.25f, 0.5f}));                 // 0.25 + 0.5 × 0.5 = 0.5
    c(2, db::encode_embedding({0.5f, 0.5f, 0.5f, 0.5f}));      // 0.5 + 0.25 + 0 (query has 3)
    // One float of four bytes and three more bytes make seven, so one whole value is left to
    // count.
    auto trailing = db::encode_embedding({0.75f});
    trailing.push_back(0x3f);
    trailing.push_back(0x80);
    trailing.push_back(0x00);
    c(3, trailing);  // 0.75
    // Three values, which is longer than rows 1 and 3 and shorter than row 2.
    const std::vector<float> q{1.0f, 0.5f, 0.0f};
    const auto hits = ix.search(q);
    // Rows 2 and 3 tie at 0.75 and keep the order of their ids.
    ASSERT_EQ(ids(hits), (std::vector<std::int64_t>{2, 3, 1}));
    // Exact comparison works because these values and their products are sums of powers of two,
    // which a float holds without rounding.
    EXPECT_EQ(hits[0].score, 0.75f);
    EXPECT_EQ(hits[1].score, 0.75f);
    EXPECT_EQ(hits[2].score, 0.5f);

    // Plain "<" gives no consistent order once a NaN is present, and a sort relying on it has
    // undefined behaviour. The list therefore holds both signs of NaN and of zero.
    std::vector<std::pair<float, int>> ranked{{0.0f, 1},  {-0.0f, 2}, {std::numeric_limits<float>::infinity(), 3},
                                              {-1.0f, 4}, {0.0f, 5},  {-std::numeric_limits<float>::quiet_NaN(), 6},
                                              {1.0f, 7},  {std::numeric_limits<float>::quiet_NaN(), 8}};
    search::rank(ranked);
    std::vector<int> order;
    for (const auto& [score, item] : ranked) order.push_back(item);
    // From high to low: positive NaN, infinity, 1, 0, -0, -1, negative NaN. Items 1 and 5 are both
    // 0.0 and stay in the order they came in.
    EXPECT_EQ(order, (std::vector<int>{8, 3, 7, 1, 5, 2, 4, 6}));
}

TEST(PhotoSearchCache, FilledOnceAndAFailedFillLeavesItEmpty) {
    Index ix;
    ix.add({1, 0.8f});
    // The first search reads the vectors from the index and keeps them.
    EXPECT_EQ(ids(ix.search()), (std::vector<std::int64_t>{1}));
    ASSERT_TRUE(*ix.s->vectors.lock());
    // Later rows are not read while the cache holds the earlier ones.
    ix.add({2, 0.9f});
    EXPECT_EQ(ids(ix.search()), (std::vector<std::int64_t>{1}));
    // Dropping the cache by hand is what makes the next search read the new row.
    ix.s->vectors.lock()->reset();
    EXPECT_EQ(ids(ix.search()), (std::vector<std::int64_t>{2, 1}));

    // A vector stored as text fails the read with SQLite's conversion error; the cache stays empty
    // and the next search reads again.
    ix.s->vectors.lock()->reset();
    // SQLite stores the text as it is. The row carries the current model id, so the read does not
    // pass over it.
    ix.sql("INSERT INTO photos (id, folder_id, path, size, modified, embedding, model) VALUES "
           "(3, 1, '/Photos/3', 1, 1, 'not a blob', 'embeddinggemma-2-q4@daa72c5')");
    // Called directly, because the helper would turn the error into an exception.
    auto failed = ix.s->search_vector(kAxis);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().display().find("Invalid column type Text at index: 2"), std::string::npos)
        << failed.error().display();
    // A half-filled cache would hide photos from later searches, so none may be kept after a
    // failure.
    EXPECT_FALSE(*ix.s->vectors.lock());
    ix.sql("DELETE FROM photos WHERE id = 3");
    // With the bad row gone the same search works without any reset.
    EXPECT_EQ(ids(ix.search()), (std::vector<std::int64_t>{2, 1}));
}

TEST(PhotoSearchQuery, ABlankQueryAnswersNothingWithoutAModel) {
    Index ix;  // no model files, no runtime
    ix.add({1, 0.9f});
    // The last one mixes a no-break space and an em space, so blank means Unicode white space and
    // not just the ASCII kind.
    for (const char* blank : {"", "   ", "\t\n", "\u00a0\u2003 "}) {
        auto hits = ix.s->search(blank);
        ASSERT_TRUE(hits) << hits.error().display();
        EXPECT_TRUE(hits->empty());
    }
    EXPECT_FALSE(*ix.s->vectors.lock()) << "the index is not read for a blank query";
    // Spaces around a word do not make it blank, so this query goes on to ask for the model.
    auto real = ix.s->search(" red ");
    ASSERT_FALSE(real);
    EXPECT_EQ(real.error().display(), "Download the search model first");
}

TEST(PhotoSearchHits, JsonKeysInOrderWithThumbnailAndVersion) {
    Index ix;
    ix.add({7, 0.75f});
    ix.add({8, 0.6f});
    // The index does not rely on this folder being there; the test needs it to write a thumbnail.
    fs::create_directories(ix.s->thumbs);
    testkit::write_file(ix.s->thumbs / "7.jpg", "thumb");
    // The pair is access time and modification time. The version comes from the second: 1700000000
    // s and 123 whole milliseconds give "1700000000123".
    const timespec times[2] = {{1'700'000'000, 123'456'789}, {1'700'000'000, 123'456'789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (ix.s->thumbs / "7.jpg").c_str(), times, 0), 0);

    const auto hits = ix.search();
    ASSERT_EQ(hits.size(), 2u);
    // Compared as text, so that the key order and the form of the numbers are fixed along with the
    // values.
    EXPECT_EQ(json::write(search::to_json(hits[0])),
              R"({"id":7,"path":"/Photos/IMG_7.JPG","name":"IMG_7.JPG","score":0.75,"thumb":")" +
                  (ix.s->thumbs / "7.jpg").string() + R"(","thumbVersion":"1700000000123","weak":false})");
    // Photo 8 has no thumbnail file, so path and version are both null. The score prints as 0.6
    // and not as the longer digits its float has when widened to a double.
    EXPECT_EQ(json::write(search::to_json(hits[1])),
              R"({"id":8,"path":"/Photos/IMG_8.JPG","name":"IMG_8.JPG","score":0.6,"thumb":null,)"
              R"("thumbVersion":null,"weak":false})");
    EXPECT_EQ(search::to_json(hits[0]).size(), 7u);

    // make_hit derives `weak` from the score alone: 0.1 is under 0.5, hence weak, although a
    // search would never list it.
    search::Hit select = search::make_hit(-3, "/Work/Selects/A.JPG", 0.1f, ix.s->thumbs / "none.jpg");
    // The job's keys follow after "weak" and appear when they are set; the two photo hits above
    // have none.
    select.job_id = "job-1";
    select.job_name = "Wedding";
    select.moment = "First dance";
    EXPECT_EQ(json::write(search::to_json(select)),
              R"({"id":-3,"path":"/Work/Selects/A.JPG","name":"A.JPG","score":0.1,"thumb":null,"thumbVersion":null,)"
              R"("weak":true,"jobId":"job-1","jobName":"Wedding","moment":"First dance"})");
}

TEST(PhotoSearchHits, ThumbnailVersionIsNullBeforeTheEpoch) {
    testkit::TempDir dir;
    testkit::write_file(dir / "old.jpg", "x");
    // 1000 seconds before 1970.
    const timespec before[2] = {{-1000, 0}, {-1000, 0}};
    if (::utimensat(AT_FDCWD, (dir / "old.jpg").c_str(), before, 0) != 0) GTEST_SKIP() << "no times before 1970 here";
    struct stat st {};
    ASSERT_EQ(::stat((dir / "old.jpg").c_str(), &st), 0);
    // A file system may accept the call and still store another time, so the stored value is read
    // back before it is relied on.
    if (st.st_mtim.tv_sec >= 0) GTEST_SKIP() << "the file system keeps no times before 1970";
    const auto hit = search::make_hit(1, "/a.jpg", 0.9f, dir / "old.jpg");
    // A negative time gives no version, while the thumbnail's path is kept.
    EXPECT_FALSE(hit.thumb_version);
    EXPECT_EQ(hit.thumb, (dir / "old.jpg").string()) << "the file is there, only its time is not usable";
}

TEST(PhotoSearchHits, NameIsTheLastOrdinaryComponentElseTheWholePath) {
    // Trailing slashes and "." are skipped to find the name. A path that ends in ".." or has no
    // component comes back whole. A byte that is not valid UTF-8 is replaced by U+FFFD, since the
    // name goes into JSON.
    const std::pair<std::string, std::string> cases[] = {
        {"/Photos/2024/IMG_0001.JPG", "IMG_0001.JPG"},
        {"/Photos/2024/", "2024"},
        {"/Photos/2024/.", "2024"},
        {"/Photos/./IMG.JPG", "IMG.JPG"},
        {"/Photos/2024/..", "/Photos/2024/.."},
        {"/", "/"},
        {"", ""},
        {"IMG.JPG", "IMG.JPG"},
        {"/Photos/caf\xc3\xa9.jpg", "caf\xc3\xa9.jpg"},
        {"/Photos/bad\xff.jpg", "bad\xef\xbf\xbd.jpg"},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(search::hit_name(path), want) << path;
}

TEST(PhotoSearchCommands, ACrashedSearchIsAnsweredInTheCommandsWords) {
    // The exception thrown in the body is caught and becomes an error with the given words in
    // front.
    auto crashed = app::commands::blocking_or<int>("Search crashed", []() -> Result<int> {
        throw std::runtime_error("vector cache is gone");
    });
    ASSERT_FALSE(crashed);
    EXPECT_EQ(crashed.error().display(), "Search crashed: vector cache is gone");
    auto own = app::commands::blocking_or<int>("Search crashed", []() -> Result<int> { return fail("no model"); });
    ASSERT_FALSE(own);
    EXPECT_EQ(own.error().display(), "no model") << "the body's own error is not a crash";
}

// Open and reveal through the dispatcher, with the recording opener.
struct Commands {
    testkit::TestApp t;
    // manage() is called on `t`, so `t` has to be declared first; the dispatcher below uses its
    // app as well.
    std::shared_ptr<app::AppState> state = t.manage();
    app::Dispatcher d{t.app, app::command_table()};
    Index ix;
    testkit::TempDir files;

    // Points the commands at this fixture's index, so rows added through `ix` are the ones they
    // look up.
    Commands() { state->search = ix.s; }
    // Gives the error text or the JSON as one string; a success without a value reads "null".
    std::string call(const std::string& name, std::int64_t id) {
        auto a = d.call(name, Json{{"id", id}});
        if (!a) return a.error();
        return a->is_null() ? "null" : a->dump();
    }
    Json log() const { return t.doubles.opener->log().to_json(); }
};

TEST(PhotoSearchCommands, OpenAndRevealHandTheStoredPathToTheOpener) {
    Commands c;
    // The canonical form is used because the stored path and the logged target are compared as
    // text.
    const fs::path photo = fs::canonical(c.files.path()) / "IMG_1.JPG";
    const fs::path select = fs::canonical(c.files.path()) / "Selects" / "A.JPG";
    testkit::write_file(photo, "jpeg");
    fs::create_directories(select.parent_path());
    testkit::write_file(select, "jpeg");
    // Written by hand rather than with Index::add, which makes up paths of files that do not
    // exist.
    c.ix.sql("INSERT INTO photos (id, folder_id, path, size, modified) VALUES (5, 1, '" + photo.string() + "', 1, 1)");
    c.ix.sql("INSERT INTO selects (id, job_id, file_id, job_name, path, size, modified) VALUES "
             "(9, 'job', 1, 'Shoot', '" + select.string() + "', 1, 1)");

    EXPECT_EQ(c.call("search_open", 5), "null");
    EXPECT_EQ(c.call("search_reveal", 5), "null");
    // A negative id means a select, so -9 finds select 9.
    EXPECT_EQ(c.call("search_open", -9), "null");
    EXPECT_EQ(c.call("search_reveal", -9), "null");
    // Opening is logged as "path" and showing in the folder as "reveal", both with the path as it
    // stands in the row.
    EXPECT_EQ(c.log(), (Json::array({Json{{"action", "path"}, {"target", photo.string()}},
                                     Json{{"action", "reveal"}, {"target", photo.string()}},
                                     Json{{"action", "path"}, {"target", select.string()}},
                                     Json{{"action", "reveal"}, {"target", select.string()}}})));

    // Ids of no row: zero (looked up among the photos), a photo or select that is gone, and the
    // smallest id, which has no negation and counts as a photo id.
    for (std::int64_t gone : {std::int64_t{0}, std::int64_t{6}, std::int64_t{-5}, std::numeric_limits<std::int64_t>::min()}) {
        // Negating the smallest 64-bit value would overflow, so it must be sorted out before the
        // sign is turned.
        EXPECT_EQ(c.call("search_open", gone), "That photo is no longer in the search index") << gone;
        EXPECT_EQ(c.call("search_reveal", gone), "That photo is no longer in the search index") << gone;
    }
    // A removed folder takes its photos with it.
    c.ix.sql("DELETE FROM folders WHERE id = 1");
    EXPECT_EQ(c.call("search_open", 5), "That photo is no longer in the search index");
    // Still the four entries from before: an id without a row is refused before the opener is
    // reached.
    EXPECT_EQ(c.log().size(), 4u);
}

TEST(PhotoSearchCommands, ADeletedFileIsStillOpenedButNotRevealed) {
    Commands c;
    // Never written to disk; only the row knows this path.
    const std::string gone = (fs::canonical(c.files.path()) / "deleted.jpg").string();
    c.ix.sql("INSERT INTO photos (id, folder_id, path, size, modified) VALUES (5, 1, '" + gone + "', 1, 1)");

    EXPECT_EQ(c.call("search_open", 5), "null");
    const auto shown = c.call("search_reveal", 5);
    EXPECT_EQ(shown.rfind("Couldn't show the photo in its folder: ", 0), 0u) << shown;
    // Some reason must follow the fixed words, whatever its text is.
    EXPECT_GT(shown.size(), std::string("Couldn't show the photo in its folder: ").size());
    // Opening hands the path on without looking for the file, while the reveal fails before it
    // gets to the opener.
    EXPECT_EQ(c.log(), (Json::array({Json{{"action", "path"}, {"target", gone}}})));

    // From here on the opener fails, but it still records what it was given.
    c.t.doubles.opener->set_failure("No application knows this file");
    EXPECT_EQ(c.call("search_open", 5), "Couldn't open the photo: No application knows this file");
    EXPECT_EQ(c.log().size(), 2u) << "the path still reached the opener";
}

TEST(PhotoSearchCommands, UnavailableSearchAndTheArgumentRules) {
    Commands c;
    // The state holds either an open search or the text of why it could not be opened.
    c.state->search = std::string("unable to open database file");
    for (const char* name : {"search_photos", "search_open", "search_reveal"}) {
        // Each command gets valid arguments, so the error can come only from the search being
        // unavailable.
        auto a = c.d.call(name, std::string(name) == "search_photos" ? Json{{"query", "red"}} : Json{{"id", 1}});
        ASSERT_FALSE(a) << name;
        EXPECT_EQ(a.error(), "Photo search is unavailable: unable to open database file") << name;
    }
    // With the search back, the remaining errors are those of the query and the arguments.
    c.state->search = c.ix.s;
    auto blank = c.d.call("search_photos", Json{{"query", "  "}});
    ASSERT_TRUE(blank) << blank.error();
    EXPECT_EQ(*blank, Json::array());
    auto no_model = c.d.call("search_photos", Json{{"query", "red"}});
    ASSERT_FALSE(no_model);
    EXPECT_EQ(no_model.error(), "Download the search model first");
    // A number written as text is refused, not converted. Just the start of the message is
    // checked.
    auto bad = c.d.call("search_open", Json{{"id", "5"}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().rfind("invalid args `id` for command `search_open`: ", 0), 0u) << bad.error();
}

namespace {

// Holds the indexer before chosen items: `job_running` is asked once before each item, so the
// stop before item k + 1 comes after item k's vector is recorded (and after any cache drop).
class Stops {
public:
    // Takes the numbers of the items to stop before, counted from 1.
    explicit Stops(std::set<int> before) : before_(std::move(before)) {}
    search::IndexerSeams seams() {
        search::IndexerSeams s;
        // Captures `this`, so the object has to outlive the run that uses these seams.
        s.job_running = [this](app::App&) {
            std::unique_lock lk(m_);
            const int item = ++asked_;
            if (before_.count(item)) {
                held_ = item;
                changed_.notify_all();
                // Waiting gives the mutex up, which lets wait_held() and release() in while the
                // indexer stands still.
                changed_.wait(lk, [&] { return held_ == 0; });
            }
            // No copy job is ever reported; the hook serves as a stopping place and not as a
            // pause.
            return false;
        };
        return s;
    }
    // Waits until the indexer is held before `item`.
    bool wait_held(int item) {
        std::unique_lock lk(m_);
        // The predicate is checked first, so an indexer that stopped before this call is noticed
        // too. After 120 s it returns false.
        return changed_.wait_for(lk, 120s, [&] { return held_ == item; });
    }
    void release() {
        std::lock_guard lk(m_);
        // 0 stands for "not held", which cannot be mistaken for an item because the first one is
        // 1.
        held_ = 0;
        changed_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable changed_;
    std::set<int> before_;
    int asked_ = 0;
    int held_ = 0;
};

}  // namespace

TEST(PhotoSearchCache, SearchesSeeTheIndexersVectorsAfterEach50thPhotoAndAtItsEnd) {
    testkit::TestApp t;
    t.manage();
    testkit::ModelFolder models;
    auto s = models.open();
    testkit::TempDir copies;
    const fs::path red = testkit::generated_media("make_embed_media.sh") / "red.jpg";
    {
        auto c = s->index.lock();
        ASSERT_TRUE(c->execute("INSERT INTO folders (id, path, added_at) VALUES (1, '/not/mounted', 't')"));
    }
    // More than 50, so that the drop after the 50th photo happens, and under the 60 a strong
    // search lists at most, so that the limit hides none.
    constexpr int kPhotos = 56;
    for (int i = 1; i <= kPhotos; ++i) {
        const fs::path p = copies / ("p" + std::to_string(i) + ".jpg");
        fs::copy_file(red, p);
        auto c = s->index.lock();
        ASSERT_TRUE(c->execute("INSERT INTO photos (id, folder_id, path, size, modified) VALUES (?, 1, ?, 1, 1)",
                               std::int64_t{i}, p.string()));
    }
    // Held before item 31 means 30 vectors are recorded; the other stops mean 45 and 53.
    Stops stops({31, 46, 54});
    const auto previous = search::set_indexer_seams(stops.seams());
    // Declared after `stops`, so it is destroyed first and the hook is taken out before the object
    // it points to is gone.
    struct Restore {
        search::IndexerSeams seams;
        ~Restore() { search::set_indexer_seams(std::move(seams)); }
    } restore{previous};
    // The photos are copies of one red picture and match the query alike, so the number of hits
    // equals the number of vectors the search can see.
    auto listed = [&] {
        auto hits = s->search("red");
        if (!hits) throw std::runtime_error(hits.error().display());
        return hits->size();
    };

    search::start_indexer(t.app, s, false);
    ASSERT_TRUE(stops.wait_held(31));
    EXPECT_EQ(listed(), 30u) << "the first search fills the cache";
    stops.release();
    ASSERT_TRUE(stops.wait_held(46));
    // 45 vectors are recorded by now, but this search still uses the 30 read at the first stop.
    EXPECT_EQ(listed(), 30u) << "photos recorded since the cache was filled are not listed yet";
    stops.release();
    ASSERT_TRUE(stops.wait_held(54));
    // Dropped at 50 and read again by this search, so the three photos after the drop are
    // included.
    EXPECT_EQ(listed(), 53u) << "the 50th photo dropped the cache";
    stops.release();
    // While the loop runs, || skips listed(), so the polling itself does not fill the cache before
    // the end. The limit is 12000 × 10 ms, about 120 s.
    for (int i = 0; i < 12000 && (s->running.load() || listed() < kPhotos); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(listed(), static_cast<std::size_t>(kPhotos)) << "the loop's end dropped the cache";
}
