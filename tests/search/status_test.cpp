/*
 * Checks how photo search reports its state, from the model files on disk to the JSON that the
 * command and the event carry. Some tests open search::Search directly on temporary folders, one
 * asks through a Dispatcher, and the last two start a test host and question it from outside.
 * Expected answers are mostly written out as JSON text, so the order of keys counts as well as the
 * values.
 */
#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "fakes/app_fakes.hpp"
#include "search/search.hpp"
#include "support/testhost.hpp"
#include "support/testkit.hpp"

using namespace vedeve;
using namespace vedeve::testkit;
namespace fs = std::filesystem;
using json::Json;

namespace {

// Shared by an in-process test and a host test, so a fresh search has to give the same document
// both ways.
const char* const kNotInstalled = R"({"model":{"state":"notInstalled","size":315807148},"index":{"state":"idle"},"folders":[]})";

// The folder has to come first, because a name such as "onnx/model.onnx" brings a folder of its
// own.
void make_file(const fs::path& p, std::uint64_t size) {
    fs::create_directories(p.parent_path());
    write_file(p, std::string(size, 'x'));
}

// The guard that lock() returns lives until the end of the full expression, so the model is turned
// into JSON while it is still locked.
std::string model_json(const std::shared_ptr<search::Search>& s) { return search::to_json(*s->model.lock()).dump(); }

}  // namespace

// The model counts as ready when every file has its catalogue size; nothing is hashed at open.
TEST(SearchModelState, ReadyOnlyWhenEveryFileHasItsSize) {
    // The two sizes, 10 and 20, add up to the 30 in the answers below. That number is the whole
    // model, not what is left to fetch: with tokenizer.json already there at 20 bytes it is still
    // 30.
    const models::ModelSpec entry{"tiny@1", {{"onnx/model.onnx", "", {}, 10}, {"tokenizer.json", "", {}, 20}}, ""};
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, std::uint64_t>> files;
        const char* want;
    } cases[] = {
        {"nothing on disk", {}, R"({"state":"notInstalled","size":30})"},
        {"both at size, any content", {{"onnx/model.onnx", 10}, {"tokenizer.json", 20}}, R"({"state":"ready"})"},
        {"one byte short", {{"onnx/model.onnx", 9}, {"tokenizer.json", 20}}, R"({"state":"notInstalled","size":30})"},
        {"one byte long", {{"onnx/model.onnx", 10}, {"tokenizer.json", 21}}, R"({"state":"notInstalled","size":30})"},
        {"onnx folder missing", {{"tokenizer.json", 20}}, R"({"state":"notInstalled","size":30})"},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so files laid for one can't make a later one ready.
        TempDir tmp;
        fs::create_directories(tmp / "data");
        // The folder under data/models is the same whatever the entry's id is: "tiny@1" is looked
        // for here too.
        for (const auto& [name, size] : c.files) make_file(tmp / "data/models/embeddinggemma-2-q4" / name, size);
        auto s = search::Search::open_with(entry, "", tmp / "data", tmp / "cache");
        ASSERT_TRUE(s) << c.name;
        EXPECT_EQ(model_json(*s), c.want) << c.name;
    }
}

TEST(SearchModelState, TheSearchModelsOwnEntry) {
    TempDir tmp;
    fs::create_directories(tmp / "data");
    auto s = search::Search::open("", tmp / "data", tmp / "cache");
    ASSERT_TRUE(s) << s.error().display();
    // This is the whole status with index and folders, while the model_json checks look at the
    // model part alone.
    EXPECT_EQ(search::to_json(*(*s)->status()).dump(), kNotInstalled);
    (*s).reset();

    // Sparse files at the catalogue sizes, whatever their content.
    for (const auto& f : models::SEARCH_MODEL.files) {
        fs::path p = tmp / "data/models/embeddinggemma-2-q4" / f.name;
        fs::create_directories(p.parent_path());
        // truncate sets a file's length without writing its bytes, so files of the real model's
        // size cost almost no time or disk.
        run_capture("truncate -s " + std::to_string(f.size) + " '" + p.string() + "'");
    }
    // The files were laid after the first open, so a second open is what has to find them.
    auto ready = search::Search::open("", tmp / "data", tmp / "cache");
    ASSERT_TRUE(ready);
    EXPECT_EQ(model_json(*ready), R"({"state":"ready"})");
}

TEST(SearchStatusJson, EveryVariantKeepsItsKeyOrder) {
    struct Case {
        Json got;
        const char* want;
    } cases[] = {
        {search::to_json(search::ModelState{search::ModelDownloading{5, 9}}), R"({"state":"downloading","done":5,"total":9})"},
        {search::to_json(search::ModelState{search::ModelFailed{"no"}}), R"({"state":"failed","message":"no"})"},
        {search::to_json(search::IndexState{search::IndexScanning{}}), R"({"state":"scanning"})"},
        {search::to_json(search::IndexState{search::IndexIndexing{3, 10, 250}}),
         R"({"state":"indexing","done":3,"total":10,"perPhotoMs":250})"},
        {search::to_json(search::IndexState{search::IndexPaused{3, 10}}), R"({"state":"paused","done":3,"total":10})"},
        {search::to_json(search::IndexState{search::IndexFailed{"disk"}}), R"({"state":"failed","message":"disk"})"},
    };
    // Comparing written text rather than Json values makes the key order part of the check.
    for (const auto& c : cases) EXPECT_EQ(json::write(c.got), c.want);
}

// The event carries the same document the command answers, byte for byte; the fallback status
// of a search that couldn't open is a success.
TEST(SearchStatusCommand, AnswersTheStatusOrTheFallbackAndTheEventMatches) {
    TempDir tmp;
    TestApp t;
    auto state = t.manage();
    fs::create_directories(tmp / "data");
    auto opened = search::Search::open("", tmp / "data", tmp / "cache");
    ASSERT_TRUE(opened);
    auto s = *opened;
    // The state's search field takes either an open search or the text of why it couldn't open.
    // This test sets the first here and the second further down.
    state->search = s;
    {
        // The braces end the lock before the calls below, which report this folder from the same
        // index.
        auto c = s->index.lock();
        ASSERT_TRUE(c->execute("INSERT INTO folders (path, added_at) VALUES ('/p', 'now')"));
    }
    // No indexing runs here. The state is set by hand, and its 1, 2 and 3 come back as done, total
    // and perPhotoMs.
    s->set_index(search::IndexIndexing{1, 2, 3});
    app::Dispatcher d{t.app, app::command_table()};
    auto answer = d.call("search_status", Json::object());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(json::write(*answer),
              R"({"model":{"state":"notInstalled","size":315807148},"index":{"state":"indexing","done":1,"total":2,)"
              R"("perPhotoMs":3},"folders":[{"id":1,"path":"/p","photos":0,"indexed":0,"failed":0}]})");
    search::emit_search(*t.app, *s->status());
    // A count of exactly one also shows that neither set_index nor the command sent an event of
    // its own.
    ASSERT_EQ(t.emitter->events().size(), 1u);
    EXPECT_EQ(t.emitter->events()[0].name, "search-status");
    EXPECT_EQ(json::write(t.emitter->events()[0].payload), json::write(*answer));

    state->search = std::string("unable to open database file");
    // The same dispatcher answers differently now, so the command looks at the state when it is
    // called, not when the dispatcher is made.
    auto fallback = d.call("search_status", Json::object());
    ASSERT_TRUE(fallback) << fallback.error();
    EXPECT_EQ(json::write(*fallback), R"({"model":{"state":"failed","message":"Photo search couldn't start: unable to )"
                                      R"(open database file"},"index":{"state":"idle"},"folders":[]})");
}

TEST(SearchStatusHost, OpensAtStartUpAndAnswersTheStatus) {
    TestHost h;
    ASSERT_TRUE(h.ready());
    auto a = h.call("search_status");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(json::write(a.value), kNotInstalled);
    fs::path db = TestHost::data_dir(h.dir()) / "search.db";
    // The journal mode is stored in the database file, so a separate sqlite3 process can see what
    // the host chose. The line break comes from the tool's output.
    EXPECT_EQ(run_capture("sqlite3 '" + db.string() + "' 'pragma journal_mode'"), "wal\n");
    EXPECT_NE(run_capture("sqlite3 '" + db.string() + "' .schema").find("CREATE INDEX selects_job"), std::string::npos);
    // Opening the search must not create the thumbnail folder by itself.
    EXPECT_FALSE(fs::exists(h.dir() / "cache" / "com.vuskfolio.vedeve" / "search-thumbs"));
}

TEST(SearchStatusHost, AnUnopenableIndexLeavesSearchOffAndSaysWhy) {
    TempDir base;
    // A folder where the database file belongs makes the open fail. It has to be there before the
    // host starts, because the search is opened at start up.
    fs::create_directories(TestHost::data_dir(base.path()) / "search.db");
    TestHost h({}, base.path());
    // The host still gets ready: a search that can't open doesn't stop the program.
    ASSERT_TRUE(h.ready()) << h.first_line();
    auto a = h.call("search_status");
    ASSERT_TRUE(a.ok) << a.error;
    std::string message = a.value["model"]["message"];
    EXPECT_EQ(a.value["model"]["state"], "failed");
    // rfind with position 0 can match just at the start, so this is a "starts with" test. The size
    // check after it makes sure a reason follows the prefix, without fixing its wording.
    EXPECT_EQ(message.rfind("Photo search couldn't start: ", 0), 0u) << message;
    EXPECT_GT(message.size(), std::string("Photo search couldn't start: ").size());
    EXPECT_EQ(json::write(a.value["index"]), R"({"state":"idle"})");
    EXPECT_EQ(a.value["folders"], Json::array());
}
