/*
 * Runs the built program through a shell with both display variables removed and checks that it
 * fails, explains itself on stderr and leaves no application folder in a temporary home.
 */
#include <gtest/gtest.h>

#include "support/testkit.hpp"

using namespace vedeve;

TEST(Window, WithoutADisplayTheProgramStopsBeforeOpeningAnything) {
    testkit::TempDir dir;
    std::string cmd = "cd " + dir.path().string() + " && env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME=" +
                      (dir / "data").string() + " XDG_CACHE_HOME=" + (dir / "cache").string() + " " +
                      std::string(VEDEVE_BINARY_DIR) + "/vusk-vedeve 2>err.txt; echo $?";
    // The shell echoes the exit status to stdout, so success would read as `0` and a newline.
    std::string code = testkit::run_capture(cmd);
    EXPECT_NE(code, "0\n");
    std::string err = testkit::read_file(dir / "err.txt");
    EXPECT_EQ(err.rfind("error while building Vusk Vedeve: ", 0), 0u) << err;
    // The toolkit may create the XDG cache base itself; nothing of the application exists.
    EXPECT_FALSE(std::filesystem::exists(dir / "data" / "com.vuskfolio.vedeve"));
    EXPECT_FALSE(std::filesystem::exists(dir / "cache" / "com.vuskfolio.vedeve"));
}
