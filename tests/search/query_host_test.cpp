// Photo search through the test host, as the interface drives it: a folder of flat red, grey and
// blue photos is added and indexed with the generated model, a text query ranks them, and a hit
// is opened or shown in its folder through the recording opener ("/__test/opened").
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "support/media.hpp"
#include "support/search_models.hpp"
#include "support/testhost.hpp"

namespace fs = std::filesystem;
using namespace vedeve;
using json::Json;
using namespace std::chrono_literals;

namespace {

// A test host whose data folder holds the generated search model (with its catalogue entry, so
// every file passes its check).
struct SearchHost {
    // Declared before `host`, so the host is stopped and destroyed before its folder is deleted.
    testkit::TempDir base;
    fs::path photos;
    // Kept as a member because the constructor passes its c_str() to the host's environment.
    std::string catalogue = (testkit::search_models() / "catalogue.json").string();
    std::unique_ptr<testkit::TestHost> host;

    explicit SearchHost(bool with_model) {
        // Links stand in for copies of the model files. A file name may contain a subfolder, so
        // its parent is made first. Without the model this folder is not created.
        if (with_model) {
            const fs::path model = testkit::TestHost::data_dir(base.path()) / "models" / "embeddinggemma-2-q4";
            for (const auto& f : models::SEARCH_MODEL.files) {
                fs::create_directories((model / f.name).parent_path());
                fs::create_symlink(testkit::search_models() / "model" / f.name, model / f.name);
            }
        }
        // The canonical form resolves any link in the temporary path, because the tests compare
        // these paths as text with what the host answers.
        photos = fs::canonical(base.path()) / "Photos";
        fs::create_directories(photos);
        const fs::path media = testkit::generated_media("make_embed_media.sh");
        // The photos are in place before the host starts, though it learns of the folder only
        // through index().
        for (const char* name : {"red.jpg", "grey.jpg", "blue.jpg"}) fs::copy_file(media / name, photos / name);
        host = std::make_unique<testkit::TestHost>(
            testkit::TestHost::Env{{"VUSK_VEDEVE_TEST_CATALOGUE", catalogue.c_str()}}, base.path());
    }
    testkit::TestHost& h() { return *host; }

    // Adds the photo folder and waits until its three photos have vectors.
    void index() {
        auto added = h().call("search_add_folder", Json{{"path", photos.string()}});
        ASSERT_TRUE(added.ok) << added.error;
        // An "idle" alone is not enough: the event must also show one folder with three indexed
        // photos, so an idle state from before the folder was added does not end the wait.
        ASSERT_TRUE(h().wait_for([](const auto& events) {
            for (const auto& e : events)
                if (e.name == "search-status" && e.payload["index"]["state"] == "idle" &&
                    e.payload["folders"].size() == 1 && e.payload["folders"][0]["indexed"] == 3)
                    return true;
            return false;
        })) << "the folder was not indexed";
    }
    // EXPECT and not ASSERT, because the function returns a value; after a failed call the test
    // goes on with whatever value came back.
    Json search(const std::string& query) {
        auto a = h().call("search_photos", Json{{"query", query}});
        EXPECT_TRUE(a.ok) << a.error;
        return a.value;
    }
    // Folds the answer into one string: the error text of a failed call, "null" for an empty
    // success, otherwise the JSON. One comparison then checks both outcome and text.
    std::string call(const std::string& name, std::int64_t id) {
        auto a = h().call(name, Json{{"id", id}});
        if (!a.ok) return a.error;
        return a.value.is_null() ? "null" : a.value.dump();
    }
    Json opened() {
        auto r = h().client().Get("/__test/opened");
        // No response gives a null Json, which then differs from the expected list.
        if (!r) return Json();
        return json::parse_strict(r->body).value();
    }
    // A text makes the opener fail with that message; null, sent later by the test, makes it work
    // again.
    void opener_fails(const Json& text) {
        auto r = h().client().Post("/__test/opener", Json{{"fail", text}}.dump(), "application/json");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 204);
    }
};

}  // namespace

TEST(PhotoSearchHost, RedFindsTheRedPhotoThenGreyAndNeverBlue) {
    SearchHost s(true);
    ASSERT_TRUE(s.h().ready()) << s.h().first_line();
    s.index();

    const Json red = s.search("red");
    // Two hits of three photos: blue falls to the score cut, not to a limit on the number.
    ASSERT_EQ(red.size(), 2u) << red.dump();
    EXPECT_EQ(red[0]["name"], "red.jpg");
    EXPECT_NEAR(red[0]["score"].get<double>(), 1.0, 0.01);
    EXPECT_EQ(red[0]["weak"], false);
    EXPECT_EQ(red[1]["name"], "grey.jpg");
    EXPECT_NEAR(red[1]["score"].get<double>(), 0.577, 0.02);
    // Grey lies above the strong limit of 0.5 as well, so it is not marked weak.
    EXPECT_EQ(red[1]["weak"], false);
    // Each hit has the seven keys of a photo, and its thumbnail written by the indexer.
    std::vector<std::string> keys;
    // items() walks the keys in the order of the answer, so the comparison below fixes their order
    // as well as their names.
    for (const auto& [key, value] : red[0].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "path", "name", "score", "thumb", "thumbVersion", "weak"}));
    EXPECT_EQ(red[0]["path"], (s.photos / "red.jpg").string());
    // The thumbnail is named after the photo's id, under the cache folder and not beside the
    // photo.
    const fs::path thumb = red[0]["thumb"].get<std::string>();
    EXPECT_EQ(thumb, s.base.path() / "cache" / "com.vuskfolio.vedeve" / "search-thumbs" /
                         (std::to_string(red[0]["id"].get<std::int64_t>()) + ".jpg"));
    EXPECT_TRUE(fs::is_regular_file(thumb));
    struct stat st {};
    ASSERT_EQ(::stat(thumb.c_str(), &st), 0);
    // Whole milliseconds as text: 1700000000 s and 123456789 ns would give "1700000000123".
    EXPECT_EQ(red[0]["thumbVersion"], std::to_string(st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1'000'000));

    const Json blue = s.search("blue");
    ASSERT_FALSE(blue.empty());
    // Only the best hit is fixed here; others may follow it.
    EXPECT_EQ(blue[0]["name"], "blue.jpg");
    // Blanks and a tab count as no query, and the answer is an empty list, not an error.
    EXPECT_EQ(s.search(" \t "), Json::array());
}

TEST(PhotoSearchHost, AHitOpensOrShowsInItsFolderThroughTheOpener) {
    SearchHost s(true);
    ASSERT_TRUE(s.h().ready()) << s.h().first_line();
    s.index();
    const Json hits = s.search("red");
    ASSERT_EQ(hits.size(), 2u) << hits.dump();
    // The ids are taken from the hits, because the order in which the folder was scanned is not
    // fixed here.
    const std::int64_t red = hits[0]["id"], grey = hits[1]["id"];
    const std::string red_path = (s.photos / "red.jpg").string(), grey_path = (s.photos / "grey.jpg").string();

    EXPECT_EQ(s.call("search_open", red), "null");
    EXPECT_EQ(s.call("search_reveal", red), "null");
    // A select, written into the index as the selects mirror would.
    const fs::path db = testkit::TestHost::data_dir(s.base.path()) / "search.db";
    // Written by the sqlite3 program straight into the file, while the host has it open.
    testkit::run_capture("sqlite3 '" + db.string() +
                         "' \"INSERT INTO selects (id, job_id, file_id, job_name, path, size, modified) VALUES "
                         "(4, 'job', 1, 'Shoot', '" + (s.photos / "blue.jpg").string() + "', 1, 1)\"");
    // Selects are addressed by their negated id, so -4 means select 4.
    EXPECT_EQ(s.call("search_open", -4), "null");
    // 0 is looked up as a photo and -5 as a select; neither row exists.
    EXPECT_EQ(s.call("search_open", 0), "That photo is no longer in the search index");
    EXPECT_EQ(s.call("search_reveal", -5), "That photo is no longer in the search index");

    // A deleted file is still handed to the opener, but cannot be shown in its folder.
    fs::remove(s.photos / "grey.jpg");
    EXPECT_EQ(s.call("search_open", grey), "null");
    const std::string shown = s.call("search_reveal", grey);
    // rfind with position 0 tests for a prefix. The reason after it is not fixed by the test.
    EXPECT_EQ(shown.rfind("Couldn't show the photo in its folder: ", 0), 0u) << shown;
    // The failure is set for the opener, so the command must wrap its text in its own words.
    s.opener_fails("No application can open JPEG images");
    EXPECT_EQ(s.call("search_open", grey), "Couldn't open the photo: No application can open JPEG images");
    s.opener_fails(nullptr);

    // Five entries: red opened and shown, the select opened, grey opened twice. The second grey
    // entry is the open that failed, which was still recorded. The unknown ids and the refused
    // reveal left none.
    EXPECT_EQ(s.opened(), (Json::array({Json{{"action", "path"}, {"target", red_path}},
                                        Json{{"action", "reveal"}, {"target", red_path}},
                                        Json{{"action", "path"}, {"target", (s.photos / "blue.jpg").string()}},
                                        Json{{"action", "path"}, {"target", grey_path}},
                                        Json{{"action", "path"}, {"target", grey_path}}})));

    // Removing the folder takes its photos out of the index.
    const std::int64_t folder = s.h().call("search_status").value["folders"][0]["id"];
    ASSERT_TRUE(s.h().call("search_remove_folder", Json{{"id", folder}}).ok);
    EXPECT_EQ(s.call("search_open", red), "That photo is no longer in the search index");
    // The same query gave two hits before, so the removal must reach the ranking and not just the
    // lookup by id.
    EXPECT_EQ(s.search("red"), Json::array());
}

TEST(PhotoSearchHost, WithoutTheModelABlankQueryStillAnswersAndNoCommandIsUnbuilt) {
    SearchHost s(false);
    ASSERT_TRUE(s.h().ready()) << s.h().first_line();
    // The blank query is answered before the model is needed; "red" below does need it and fails.
    EXPECT_EQ(s.search("   "), Json::array());
    auto red = s.h().call("search_photos", Json{{"query", "red"}});
    ASSERT_FALSE(red.ok);
    EXPECT_EQ(red.error, "Download the search model first");
    // Both commands answer in their own words on an index without photos, and neither asks for the
    // model.
    for (const char* name : {"search_open", "search_reveal"}) EXPECT_EQ(s.call(name, 1), "That photo is no longer in the search index");
}
