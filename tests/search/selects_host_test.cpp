// The Selects in photo search through the test host: culled jobs written into its job store (and
// rows of an earlier run into its "search.db") before it starts, photos on a working drive, the
// start-up catch-up seen through the index, the host's threads and its "search-status" events,
// and a hand-off sort through "sort_cull" that reaches the index by the installed hook.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "db/sqlite.hpp"
#include "db/store.hpp"
#include "pipeline/paths.hpp"
#include "search/search.hpp"
#include "support/cull_rows.hpp"
#include "support/media.hpp"
#include "support/search_models.hpp"
#include "support/testhost.hpp"
#include "support/testkit.hpp"

namespace fs = std::filesystem;
using namespace vedeve;
using json::Json;
using namespace std::chrono_literals;

namespace {

fs::path media_dir() { return testkit::generated_media("make_embed_media.sh"); }

// Whether a thread of process `pid` is named `name` now.
bool thread_named(pid_t pid, const std::string& name) {
    std::error_code ec;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream comm(it->path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) return true;
    }
    return false;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10min) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

// A host's folders prepared before it starts: its job store with culled jobs on a working drive,
// its "search.db", and the generated search model when asked for.
struct Prepared {
    testkit::TempDir base;
    fs::path drive = fs::canonical(base.path()) / "drive";
    fs::path data = testkit::TestHost::data_dir(base.path());
    std::string catalogue = (testkit::search_models() / "catalogue.json").string();
    std::shared_ptr<db::Store> store;
    std::unique_ptr<testkit::TestHost> host;

    explicit Prepared(bool with_model) {
        fs::create_directories(drive);
        fs::create_directories(data);
        auto opened = db::Store::open((data / "vedeve.db").string());
        if (!opened) throw std::runtime_error(opened.error().display());
        store = *opened;
        if (!with_model) return;
        const fs::path model = data / "models" / "embeddinggemma-2-q4";
        for (const auto& f : models::SEARCH_MODEL.files) {
            fs::create_directories((model / f.name).parent_path());
            fs::create_symlink(testkit::search_models() / "model" / f.name, model / f.name);
        }
    }
    void start() {
        host = std::make_unique<testkit::TestHost>(testkit::TestHost::Env{{"VUSK_VEDEVE_TEST_CATALOGUE", catalogue.c_str()}},
                                                   base.path());
        ASSERT_TRUE(host->ready()) << host->first_line();
    }

    // A complete culled job on the drive, created at `created_at`, its photos copied and
    // verified, each with a verdict whose moment is `moment` and a number.
    void job(const std::string& id, const std::string& created_at, int photos, const std::string& moment = "ceremony",
             const std::vector<std::string>& overrides = {}) {
        testkit::CullJob job(id);
        job.destinations({drive.string()});
        for (int i = 0; i < photos; ++i) {
            testkit::JudgeColumns v;
            v.moment = moment + " " + std::to_string(i);
            v.why = "A clear frame.";
            auto& p = job.photo("IMG_" + std::to_string(i) + ".JPG").judge(v);
            if (i < static_cast<int>(overrides.size())) p.override_state(overrides[static_cast<std::size_t>(i)]);
        }
        job.write(*store);
        auto c = store->lock();
        ASSERT_TRUE(c->execute("UPDATE jobs SET status = 'complete', created_at = ? WHERE id = ?", created_at, id));
    }
    // Puts photo `file` of job `id` at `place` on the drive (the named generated photo) and
    // records it there and as copied.
    fs::path place(const std::string& id, std::int64_t file, const std::string& place, const char* photo = "red.jpg") {
        const auto row = *store->job(id);
        const auto path =
            *pipeline::placed_path(drive.string(), row, "IMG_" + std::to_string(file) + ".JPG", media::Kind::Jpeg, place);
        fs::create_directories(path.parent_path());
        fs::copy_file(media_dir() / photo, path, fs::copy_options::overwrite_existing);
        EXPECT_TRUE(store->set_cull_place(id, file, place));
        EXPECT_TRUE(store->set_copy(id, file, 0, "verified", std::nullopt));
        return path;
    }
    // Statements on the host's "search.db" (made now when missing).
    void search_sql(const std::string& batch) {
        auto s = search::Search::open("", data, base / "unused-cache");
        ASSERT_TRUE(s) << s.error().display();
        auto r = (*s)->index.lock()->execute_batch(batch);
        ASSERT_TRUE(r) << r.error().display();
    }
    // The select rows as "id job file vector-model", by id.
    std::vector<std::string> rows() const {
        auto c = db::Connection::open((data / "search.db").string());
        if (!c) return {};
        auto r = c->query_column<std::string>(
            "SELECT id || ' ' || job_id || ' ' || file_id || ' ' || coalesce(model, '-') FROM selects ORDER BY id");
        return r ? *r : std::vector<std::string>{};
    }
    fs::path thumbs() const { return base / "cache" / "com.vuskfolio.vedeve" / "search-thumbs"; }
    bool catch_up_running() const { return thread_named(host->pid(), "Search catch-up"); }
    std::vector<Json> index_states() const {
        std::vector<Json> out;
        for (const auto& e : host->events())
            if (e.name == "search-status") out.push_back(e.payload.at("index"));
        return out;
    }
};

const std::string kModel(search::kModelId);

}  // namespace

TEST(SelectsHost, StartUpSyncsThreeChangedJobsNewestFirstAndIndexesThem) {
    Prepared p(true);
    p.job("old", "2026-01-01T00:00:00Z", 2);
    p.job("newest", "2026-03-01T00:00:00Z", 2);
    p.job("middle", "2026-02-01T00:00:00Z", 2);
    p.job("plain", "2026-04-01T00:00:00Z", 1);
    {
        auto c = p.store->lock();
        ASSERT_TRUE(c->execute("UPDATE jobs SET cull = 0 WHERE id = 'plain'"));
    }
    for (const char* id : {"old", "newest", "middle"}) {
        p.place(id, 0, "selects", "red.jpg");
        p.place(id, 1, "selects", "blue.jpg");
    }
    p.place("plain", 0, "selects");
    // The last run knew the old job's photo 0 at another size, and a photo 5 that has gone since.
    const fs::path photos = fs::canonical(p.base.path()) / "Photos";
    fs::create_directories(photos);
    fs::copy_file(media_dir() / "grey.jpg", photos / "grey.jpg");
    p.search_sql("INSERT INTO folders (id, path, added_at) VALUES (1, '" + photos.string() + "', 't');"
                 "INSERT INTO selects (id, job_id, file_id, job_name, path, size, modified, embedding, model) VALUES "
                 "(1, 'old', 0, 'Cull old', '/gone', 3, 3, x'0000803f', '" + kModel + "'),"
                 "(2, 'old', 5, 'Cull old', '/gone', 3, 3, x'0000803f', '" + kModel + "')");
    fs::create_directories(p.thumbs());
    testkit::write_file(p.thumbs() / "select-2.jpg", "old thumbnail");

    p.start();
    const std::vector<std::string> want = {"1 old 0 " + kModel,    "3 newest 0 " + kModel, "4 newest 1 " + kModel,
                                           "5 middle 0 " + kModel, "6 middle 1 " + kModel, "7 old 1 " + kModel};
    ASSERT_TRUE(eventually([&] { return p.rows() == want && !p.catch_up_running(); })) << testing::PrintToString(p.rows());
    for (int id : {1, 3, 4, 5, 6, 7}) EXPECT_TRUE(fs::exists(p.thumbs() / ("select-" + std::to_string(id) + ".jpg"))) << id;
    EXPECT_FALSE(fs::exists(p.thumbs() / "select-2.jpg"));
    // The same run scanned the folder and indexed its photo.
    ASSERT_TRUE(eventually([&] {
        const auto status = p.host->call("search_status").value;
        return status.at("index").at("state") == "idle" && status.at("folders").size() == 1 &&
               status.at("folders")[0].at("indexed") == 1;
    }));

    // Both commands answer through the host: the red selects rank first for "red".
    auto hits = p.host->call("search_selects", Json{{"query", "red"}});
    ASSERT_TRUE(hits.ok) << hits.error;
    ASSERT_GE(hits.value.size(), 3u) << hits.value.dump();
    EXPECT_EQ(hits.value[0].at("name"), "IMG_0.JPG");
    EXPECT_LT(hits.value[0].at("id").get<std::int64_t>(), 0);
    auto ids = p.host->call("search_job_selects", Json{{"jobId", "middle"}, {"query", "red"}});
    ASSERT_TRUE(ids.ok) << ids.error;
    EXPECT_EQ(ids.value.at(0), 0);
}

TEST(SelectsHost, WithNoFolderAndNothingPendingNoIndexerStarts) {
    Prepared p(true);
    p.job("j", "2026-01-01T00:00:00Z", 1);
    const auto photo = p.place("j", 0, "selects");
    struct stat st {};
    ASSERT_EQ(::stat(photo.c_str(), &st), 0);
    // The photo is indexed as it is; a photo 9 has left the Selects since.
    p.search_sql("INSERT INTO selects (id, job_id, file_id, job_name, path, size, modified, moment, why, embedding, model) "
                 "VALUES (1, 'j', 0, 'Cull j', '" + photo.string() + "', " + std::to_string(st.st_size) + ", " +
                 std::to_string(st.st_mtim.tv_sec) + ", 'ceremony 0', 'A clear frame.', x'0000803f', '" + kModel + "'),"
                 "(2, 'j', 9, 'Cull j', '/gone', 1, 1, NULL, NULL, x'0000803f', '" + kModel + "')");
    // A file of no row: only the indexer's sweep would remove it.
    fs::create_directories(p.thumbs());
    testkit::write_file(p.thumbs() / "77.jpg", "stray");

    p.start();
    ASSERT_TRUE(eventually([&] { return p.rows() == std::vector<std::string>{"1 j 0 " + kModel} && !p.catch_up_running(); }))
        << testing::PrintToString(p.rows());
    // The catch-up decides before it ends, and a thread it starts carries its name from the start:
    // an indexer is still running now, or has swept the thumbnails and sent its status.
    EXPECT_FALSE(thread_named(p.host->pid(), "search-indexer"));
    EXPECT_TRUE(fs::exists(p.thumbs() / "77.jpg")) << "no indexer ran";
    ASSERT_TRUE(p.host->settle_events());
    EXPECT_TRUE(p.index_states().empty());
    EXPECT_EQ(p.host->call("search_status").value.at("index").at("state"), "idle");
}

TEST(SelectsHost, WithoutTheModelPendingSelectsAreSyncedAndWait) {
    Prepared p(false);
    p.job("j", "2026-01-01T00:00:00Z", 2);
    p.place("j", 0, "selects");
    p.place("j", 1, "selects");
    p.start();
    ASSERT_TRUE(eventually([&] {
        return p.rows() == std::vector<std::string>{"1 j 0 -", "2 j 1 -"} && !p.catch_up_running();
    })) << testing::PrintToString(p.rows());
    // The catch-up has decided: no indexer runs, so the rows stay as they are.
    EXPECT_FALSE(thread_named(p.host->pid(), "search-indexer"));
    ASSERT_TRUE(p.host->settle_events());
    EXPECT_EQ(p.rows(), (std::vector<std::string>{"1 j 0 -", "2 j 1 -"}));
    const auto status = p.host->call("search_status").value;
    EXPECT_EQ(status.at("index").at("state"), "idle") << "an indexer without the model would have failed";
    EXPECT_EQ(status.at("model").at("state"), "notInstalled");
    EXPECT_TRUE(p.index_states().empty());

    // The words still find them.
    auto ids = p.host->call("search_job_selects", Json{{"jobId", "j"}, {"query", "Ceremony"}});
    ASSERT_TRUE(ids.ok) << ids.error;
    EXPECT_EQ(ids.value, Json::array({0, 1}));
}

TEST(SelectsHost, AHandOffSortIntoTheSelectsIsMirroredAndEmbedded) {
    Prepared p(true);
    p.job("j", "2026-01-01T00:00:00Z", 2, "first dance", {"reject", "keeper"});
    p.place("j", 0, "others", "grey.jpg");
    p.place("j", 1, "others", "red.jpg");
    p.start();
    // Nothing to catch up with: no selects, no folder.
    ASSERT_TRUE(eventually([&] { return !p.catch_up_running(); }));
    EXPECT_TRUE(p.rows().empty());

    auto sorted = p.host->call("sort_cull", Json{{"jobId", "j"}});
    ASSERT_TRUE(sorted.ok) << sorted.error;
    EXPECT_EQ(p.rows(), (std::vector<std::string>{"1 j 1 -"})) << "the hook ran before the sort answered";
    ASSERT_TRUE(p.host->wait_for(
        [](const std::vector<testkit::HostEvent>& events) {
            for (auto e = events.rbegin(); e != events.rend(); ++e)
                if (e->name == "search-status") return e->payload.at("index").at("state") == "idle";
            return false;
        },
        10min));
    const auto states = p.index_states();
    EXPECT_TRUE(std::any_of(states.begin(), states.end(), [](const Json& s) {
        return s.at("state") == "indexing" && s.at("done") == 1 && s.at("total") == 1;
    })) << Json(states).dump();
    EXPECT_EQ(p.rows(), (std::vector<std::string>{"1 j 1 " + kModel}));
    EXPECT_TRUE(fs::exists(p.thumbs() / "select-1.jpg"));

    // A sort that changes nothing starts nothing. Its hook decides before the sort answers: an
    // indexer it started would still run now, or would have sent its status already.
    ASSERT_TRUE(eventually([&] { return !thread_named(p.host->pid(), "search-indexer"); }));
    ASSERT_TRUE(p.host->settle_events());
    const auto states_before = p.index_states().size();
    ASSERT_TRUE(p.host->call("sort_cull", Json{{"jobId", "j"}}).ok);
    EXPECT_FALSE(thread_named(p.host->pid(), "search-indexer"));
    ASSERT_TRUE(p.host->settle_events());
    EXPECT_EQ(p.index_states().size(), states_before);

    auto ids = p.host->call("search_job_selects", Json{{"jobId", "j"}, {"query", "dance"}});
    ASSERT_TRUE(ids.ok) << ids.error;
    EXPECT_EQ(ids.value, Json::array({1}));
    auto hits = p.host->call("search_selects", Json{{"query", "dance"}});
    ASSERT_TRUE(hits.ok) << hits.error;
    ASSERT_EQ(hits.value.size(), 1u) << hits.value.dump();
    EXPECT_EQ(hits.value[0].at("id"), -1);
    EXPECT_EQ(hits.value[0].at("jobId"), "j");
    EXPECT_EQ(hits.value[0].at("jobName"), "Cull j");
    EXPECT_EQ(hits.value[0].at("moment"), "first dance 1");
    EXPECT_EQ(hits.value[0].at("score"), 1.0);
    EXPECT_EQ(hits.value[0].at("thumb"), (p.thumbs() / "select-1.jpg").string());
}
