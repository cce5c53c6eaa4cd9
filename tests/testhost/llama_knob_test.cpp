/*
 * Checks how the llama folder setting is read: null counts as unset and is no error, an existing
 * folder comes back as its path, and any other text fails with a message that quotes it.
 */
#include <gtest/gtest.h>

#include "support/testkit.hpp"
#include "testhost/knobs.hpp"

using namespace vedeve;

TEST(TestHostKnobs, LlamaDirReader) {
    testkit::TempDir dir;
    testkit::write_file(dir / "file", "x");
    auto unset = testhost::read_llama_dir(nullptr);
    ASSERT_TRUE(unset);
    EXPECT_FALSE(*unset);
    auto folder = testhost::read_llama_dir(dir.path().c_str());
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, dir.path());
    for (const std::string& bad : {std::string(), (dir / "file").string(), (dir / "missing").string()}) {
        auto r = testhost::read_llama_dir(bad.c_str());
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), "VUSK_VEDEVE_TEST_LLAMA_DIR must name an existing folder, not \"" + bad + "\"");
    }
}
