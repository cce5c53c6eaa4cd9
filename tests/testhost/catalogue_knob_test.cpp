// The reader of VUSK_VEDEVE_TEST_CATALOGUE, over real files.
#include <gtest/gtest.h>

#include "support/testkit.hpp"
#include "testhost/knobs.hpp"

using namespace vedeve;

TEST(CatalogueKnob, ReadsEveryEntryAndRefusesWhatItCannotRead) {
    // The arrow needs a result that holds a value, so no path counts as a success with no entries,
    // not as an error.
    EXPECT_TRUE(testhost::read_catalogue(nullptr)->empty());
    testkit::TempDir dir;
    // 64 characters is the length of a SHA-256 digest in hex; the raw strings below are split to
    // splice it in.
    std::string digest(64, 'b');
    testkit::write_file(dir / "good.json", R"({"dinov2-small@8b1f705a": [{"sha256": ")" + digest +
                                                R"(", "urls": ["https://127.0.0.1:1/m"], "size": 12}]})");
    auto good = testhost::read_catalogue((dir / "good.json").c_str());
    ASSERT_TRUE(good) << good.error();
    ASSERT_EQ(good->size(), 1u);
    EXPECT_EQ((*good)[0].id, "dinov2-small@8b1f705a");
    ASSERT_EQ((*good)[0].files.size(), 1u);
    EXPECT_EQ((*good)[0].files[0].sha256, digest);
    EXPECT_EQ((*good)[0].files[0].urls, std::vector<std::string>{"https://127.0.0.1:1/m"});
    EXPECT_EQ((*good)[0].files[0].size, std::optional<std::uint64_t>(12));
    // The file names its own "urls", so they replace the catalogue's sources; the next file leaves
    // them out and the flag turns true.
    EXPECT_FALSE((*good)[0].files[0].keep_sources);

    // Without "urls" a file keeps the catalogue's own sources, which follow the hosts' knobs.
    testkit::write_file(dir / "hub.json", R"({"dinov2-small@8b1f705a": [{"sha256": ")" + digest + R"(", "size": 12}]})");
    auto hub = testhost::read_catalogue((dir / "hub.json").c_str());
    ASSERT_TRUE(hub) << hub.error();
    EXPECT_TRUE((*hub)[0].files[0].keep_sources);
    EXPECT_TRUE((*hub)[0].files[0].urls.empty());

    // Without "sha256" a file keeps the build's digest (none in a build without them: the hub's
    // published one is then read).
    testkit::write_file(dir / "published.json", R"({"dinov2-small@8b1f705a": [{"size": 12}]})");
    auto published = testhost::read_catalogue((dir / "published.json").c_str());
    ASSERT_TRUE(published) << published.error();
    // The digest is an optional value: a missing one reads as absent, and the entry is still
    // accepted.
    EXPECT_FALSE((*published)[0].files[0].sha256);
    EXPECT_TRUE((*published)[0].files[0].keep_sources);

    struct Case {
        const char* text;
        const char* error;
    };
    // The cases go from the outer shape and broken syntax to single fields. Errors inside an entry
    // also name its id, here "a@1", so that the faulty entry can be found in a long file.
    for (const Case& c : std::vector<Case>{
             {"[]", "expected a map of catalogue ids to their files"},
             {"{", "line 1"},
             {R"({"a@1": [{"sha256": 5, "urls": []}]})", "\"a@1\": invalid type: integer `5`"},
             {R"({"a@1": [{"sha256": "x", "urls": [], "size": -1}]})", "\"a@1\": invalid value: integer `-1`, expected u64"},
             {R"({"a@1": {}})", "\"a@1\": invalid type: map, expected a sequence"},
         }) {
        testkit::write_file(dir / "bad.json", c.text);
        auto bad = testhost::read_catalogue((dir / "bad.json").c_str());
        ASSERT_FALSE(bad) << c.text;
        // rfind with position 0 tests only the start of the text: the message must open with the
        // knob's name and the file's path, and the cause may follow anywhere after them.
        EXPECT_EQ(bad.error().rfind("VUSK_VEDEVE_TEST_CATALOGUE: " + (dir / "bad.json").string() + ": ", 0), 0u)
            << bad.error();
        EXPECT_NE(bad.error().find(c.error), std::string::npos) << bad.error();
    }
    // A file that doesn't exist is an error, unlike the null path at the top.
    auto missing = testhost::read_catalogue((dir / "none.json").c_str());
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("cannot be read"), std::string::npos);
}
