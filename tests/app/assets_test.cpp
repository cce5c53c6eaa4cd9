#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "app/asset_scope.hpp"
#include "app/assets.hpp"
#include "support/testkit.hpp"

using namespace vedeve;
namespace fs = std::filesystem;

TEST(Assets, EveryFileOfTheEmbeddedDistInflatesToItsBytes) {
    fs::path dist = VEDEVE_EMBEDDED_DIST;
    std::set<std::string> keys;
    std::size_t scripts = 0;
    for (const auto& item : fs::recursive_directory_iterator(dist)) {
        if (!item.is_regular_file()) continue;
        auto key = "/" + fs::relative(item.path(), dist).generic_string();
        keys.insert(key);
        const auto* asset = app::assets::find(key);
        ASSERT_NE(asset, nullptr) << key;
        auto bytes = app::assets::inflate(*asset);
        ASSERT_TRUE(bytes) << key;
        EXPECT_EQ(*bytes, testkit::read_file(item.path())) << key;
        EXPECT_EQ(asset->plain_size, bytes->size());
        if (item.path().extension() == ".js") {
            ++scripts;
            auto digest = testkit::run_capture("openssl dgst -sha256 -binary '" + item.path().string() +
                                               "' | openssl base64 -A");
            std::string source = "'sha256-" + digest + "'";
            auto hashes = app::assets::script_hashes();
            EXPECT_NE(std::find(hashes.begin(), hashes.end(), source), hashes.end()) << key;
            EXPECT_NE(app::assets::security_policy().find(source), std::string::npos) << key;
        }
    }
    EXPECT_EQ(app::assets::all().size(), keys.size());
    EXPECT_EQ(app::assets::script_hashes().size(), scripts);
    for (const char* unknown : {"", "/", "index.html", "/INDEX.HTML", "/index.html ", "/assets"})
        EXPECT_EQ(app::assets::find(unknown), nullptr) << unknown;
}

TEST(AssetScope, ServesOnlyRegularFilesBelowTheTwoCacheFolders) {
    testkit::TempDir dir;
    auto cache = dir / "cache";
    testkit::write_file(cache / "previews/job/a.jpg", "a");
    testkit::write_file(cache / "search-thumbs/b.jpg", "b");
    testkit::write_file(cache / "previews-old/c.jpg", "c");
    testkit::write_file(dir / "data/d.jpg", "d");
    fs::create_directory_symlink(dir / "data", cache / "previews/escape");
    fs::create_symlink(cache / "previews/job/a.jpg", cache / "search-thumbs/inside.jpg");
    struct Case {
        fs::path path;
        bool served;
    };
    const Case cases[] = {
        {cache / "previews/job/a.jpg", true},
        {cache / "search-thumbs/b.jpg", true},
        {cache / "search-thumbs/inside.jpg", true},
        {cache / "previews/../previews-old/c.jpg", false},
        {cache / "previews-old/c.jpg", false},
        {cache / "previews/escape/d.jpg", false},
        {dir / "data/d.jpg", false},
        {cache / "previews/job", false},
        {cache / "previews", false},
        {cache / "previews/missing.jpg", false},
        {"previews/job/a.jpg", false},
    };
    for (const auto& c : cases) {
        auto r = app::resolve_asset(cache, c.path);
        EXPECT_EQ(static_cast<bool>(r), c.served) << c.path;
    }
    // A cache folder reached through a symbolic link works alike.
    fs::create_directory_symlink(cache, dir / "cache-link");
    EXPECT_TRUE(app::resolve_asset(dir / "cache-link", cache / "previews/job/a.jpg"));
    EXPECT_TRUE(app::resolve_asset(cache, dir / "cache-link/previews/job/a.jpg"));
}
