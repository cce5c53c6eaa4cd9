// The folder commands through the test host, as the interface calls them: a generated tree added
// with "search_add_folder" is scanned and indexed by the real indexer with the generated model
// stand-ins linked into the model folder before start, and its "search-status" events are read
// as the interface reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "db/sqlite.hpp"
#include "models/catalogue.hpp"
#include "support/media.hpp"
#include "support/search_models.hpp"
#include "support/testhost.hpp"
#include "support/testkit.hpp"

namespace fs = std::filesystem;
using namespace vedeve;

namespace {

fs::path media_dir() { return testkit::generated_media("make_embed_media.sh"); }

// A test host whose model folder holds links to the generated model (or nothing), with the test
// catalogue naming the generated files' digests.
struct Host {
    testkit::TempDir tmp;
    fs::path photos;
    std::unique_ptr<testkit::TestHost> host;

    explicit Host(bool with_model) {
        photos = fs::canonical(tmp.path()) / "photos";
        fs::create_directories(photos);
        const fs::path base = tmp / "host";
        if (with_model) {
            const fs::path model = testkit::TestHost::data_dir(base) / "models" / "embeddinggemma-2-q4";
            for (const auto& f : models::SEARCH_MODEL.files) {
                fs::create_directories((model / f.name).parent_path());
                fs::create_symlink(testkit::search_models() / "model" / f.name, model / f.name);
            }
        }
        testkit::write_file(tmp / "catalogue.json", testkit::search_models_json("catalogue.json").dump());
        const std::string catalogue = (tmp / "catalogue.json").string();
        host = std::make_unique<testkit::TestHost>(testkit::TestHost::Env{{"VUSK_VEDEVE_TEST_CATALOGUE", catalogue.c_str()}},
                                                   base);
    }
    // The index states of the "search-status" events, with done/total where they have them.
    std::vector<json::Json> index_states() const { return index_states_of(host->events()); }
    // The same over events a wait hands its test (which must not ask the host for them again).
    static std::vector<json::Json> index_states_of(const std::vector<testkit::HostEvent>& events) {
        std::vector<json::Json> out;
        for (const auto& e : events)
            if (e.name == "search-status") out.push_back(e.payload.at("index"));
        return out;
    }
    // The indexer runs at idle priority, so a busy machine may hold it back for a long time.
    bool ended() const {
        return host->wait_for(
            [&](const auto& events) {
                auto s = index_states_of(events);
                return !s.empty() && (s.back().at("state") == "idle" || s.back().at("state") == "failed");
            },
            std::chrono::minutes(10));
    }
    fs::path thumbs() const { return tmp / "host" / "cache" / "com.vuskfolio.vedeve" / "search-thumbs"; }
    // The photo rows' paths below the photos folder, sorted.
    std::vector<std::string> rows() const {
        auto c = db::Connection::open((testkit::TestHost::data_dir(tmp / "host") / "search.db").string());
        EXPECT_TRUE(c);
        auto paths = c->query_column<std::string>("SELECT path FROM photos ORDER BY path");
        EXPECT_TRUE(paths);
        std::vector<std::string> out;
        for (const auto& p : *paths) out.push_back(fs::path(p).lexically_relative(photos).string());
        return out;
    }
};

// The scan's cases: what is searched, what never is, and links that are never followed.
void make_tree(const fs::path& root) {
    const fs::path red = media_dir() / "red.jpg";
    for (const char* name : {"IMG_0001.JPG", "IMG_0002.jpeg", "$Recycle.Bin/IMG_0007.JPG"}) {
        fs::create_directories((root / name).parent_path());
        fs::copy_file(red, root / name);
    }
    fs::copy_file(media_dir() / "red.NEF", root / "IMG_0003.CR3");
    fs::copy_file(media_dir() / "red.NEF", root / "IMG_0004.NEF");
    for (const char* name : {"IMG_0005.PNG", "IMG_0006.HEIC", "clip.MOV", ".DS_Store", "._IMG_0001.JPG",
                             ".cache/IMG_0010.JPG", "$RECYCLE.BIN/IMG_0011.JPG", "System Volume Information/IMG_0012.JPG",
                             "elsewhere/IMG_0013.JPG"}) {
        fs::create_directories((root / name).parent_path());
        fs::copy_file(red, root / name);
    }
    // "elsewhere" is reached only through links: it must not be searched at all.
    fs::rename(root / "elsewhere", root.parent_path() / "elsewhere");
    fs::create_symlink(root.parent_path() / "elsewhere" / "IMG_0013.JPG", root / "link.JPG");
    fs::create_symlink(root.parent_path() / "elsewhere", root / "linked folder");
}

}  // namespace

TEST(SearchFoldersHost, AnAddedTreeIsScannedAndIndexedWithItsProgress) {
    Host h(true);
    ASSERT_TRUE(h.host->ready());
    make_tree(h.photos);
    auto added = h.host->call("search_add_folder", {{"path", h.photos.string()}});
    ASSERT_TRUE(added.ok) << added.error;
    ASSERT_EQ(added.value.at("folders").size(), 1u);
    EXPECT_EQ(added.value.at("folders")[0].at("path"), h.photos.string());
    EXPECT_EQ(added.value.at("folders")[0].at("photos"), 0);
    EXPECT_EQ(added.value.at("folders")[0].at("indexed"), 0);
    EXPECT_EQ(added.value.at("folders")[0].at("failed"), 0);
    ASSERT_TRUE(h.ended());

    const auto states = h.index_states();
    ASSERT_EQ(states.size(), 7u) << json::Json(states).dump();
    EXPECT_EQ(states.front().at("state"), "scanning");
    for (std::size_t k = 1; k <= 5; ++k) {
        EXPECT_EQ(states[k].at("state"), "indexing");
        EXPECT_EQ(states[k].at("done"), k);
        EXPECT_EQ(states[k].at("total"), 5);
        EXPECT_TRUE(states[k].at("perPhotoMs").is_number_unsigned());
    }
    EXPECT_EQ(states.back().at("state"), "idle");
    EXPECT_EQ(h.rows(), (std::vector<std::string>{"$Recycle.Bin/IMG_0007.JPG", "IMG_0001.JPG", "IMG_0002.jpeg",
                                                   "IMG_0003.CR3", "IMG_0004.NEF"}));
    const auto status = h.host->call("search_status").value.at("folders")[0];
    EXPECT_EQ(status.at("photos"), 5);
    // Each photo that embedded has its thumbnail, and nothing else is in the folder.
    std::size_t thumbs = 0;
    for (const auto& e : fs::directory_iterator(h.thumbs())) thumbs += e.path().extension() == ".jpg";
    EXPECT_EQ(thumbs, status.at("indexed").get<std::size_t>());
    EXPECT_GE(status.at("indexed").get<int>(), 4) << status.dump();

    // The folder commands are all built: remove, re-index and cancel answer.
    auto removed = h.host->call("search_remove_folder", {{"id", status.at("id")}});
    ASSERT_TRUE(removed.ok) << removed.error;
    EXPECT_TRUE(removed.value.at("folders").empty());
    EXPECT_TRUE(h.rows().empty());
    EXPECT_TRUE(fs::exists(h.photos / "IMG_0001.JPG"));
    for (const char* command : {"search_reindex", "search_cancel"}) {
        auto answer = h.host->call(command);
        ASSERT_TRUE(answer.ok) << command << ": " << answer.error;
        EXPECT_TRUE(answer.value.is_null());
    }
}

TEST(SearchFoldersHost, WithoutTheModelOnlyAFolderWithPhotosFails) {
    Host h(false);
    ASSERT_TRUE(h.host->ready());
    fs::create_directories(h.photos / "empty");
    ASSERT_TRUE(h.host->call("search_add_folder", {{"path", (h.photos / "empty").string()}}).ok);
    ASSERT_TRUE(h.ended());
    auto states = h.index_states();
    ASSERT_EQ(states.size(), 2u) << json::Json(states).dump();
    EXPECT_EQ(states[1].at("state"), "idle");

    fs::create_directories(h.photos / "full");
    fs::copy_file(media_dir() / "red.jpg", h.photos / "full" / "IMG_0001.JPG");
    ASSERT_TRUE(h.host->call("search_add_folder", {{"path", (h.photos / "full").string()}}).ok);
    ASSERT_TRUE(h.host->wait_for([&](const auto& events) { return Host::index_states_of(events).size() >= 4; },
                                 std::chrono::minutes(10)));
    ASSERT_TRUE(h.ended());
    states = h.index_states();
    ASSERT_EQ(states.size(), 4u) << json::Json(states).dump();
    EXPECT_EQ(states[2].at("state"), "scanning");
    EXPECT_EQ(states[3], (json::Json{{"state", "failed"}, {"message", "Download the search model first"}}));
    EXPECT_EQ(h.rows(), (std::vector<std::string>{"full/IMG_0001.JPG"}));
}
