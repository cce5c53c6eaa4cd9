#include <gtest/gtest.h>

#include <filesystem>

#include "platform/program_folders.hpp"
#include "support/testkit.hpp"

using namespace vedeve;
namespace fs = std::filesystem;

namespace {
const fs::path kBuild = fs::canonical(VEDEVE_BINARY_DIR);
}

TEST(ProgramFolders, BesideTheExecutablesFolderAsInstalled) {
    struct Case {
        fs::path exe, executable, libraries, resources;
    } cases[] = {
        {"/usr/bin/vusk-vedeve", "/usr/bin", "/usr/lib/vusk-vedeve", "/usr/share/vusk-vedeve"},
        {"/opt/vv/versions/0.2.8/bin/vusk-vedeve", "/opt/vv/versions/0.2.8/bin", "/opt/vv/versions/0.2.8/lib/vusk-vedeve",
         "/opt/vv/versions/0.2.8/share/vusk-vedeve"},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        auto got = platform::program_folders_of(c.exe);
        EXPECT_EQ(got.executable, c.executable) << c.exe;
        EXPECT_EQ(got.libraries, c.libraries) << c.exe;
        EXPECT_EQ(got.resources, c.resources) << c.exe;
    }
}

// This test program sits one folder below the build folder, as the programs in bin/ do, so it
// finds the same folders they do from /proc/self/exe.
TEST(ProgramFolders, FromTheRunningExecutableInTheBuildTree) {
    auto got = platform::program_folders();
    EXPECT_EQ(got.executable, fs::canonical("/proc/self/exe").parent_path());
    EXPECT_EQ(got.libraries, kBuild / "lib" / "vusk-vedeve");
    EXPECT_EQ(got.resources, kBuild / "share" / "vusk-vedeve");
    EXPECT_TRUE(fs::is_directory(got.libraries));
    EXPECT_TRUE(fs::is_directory(got.resources));
}

// The programs are in bin/; the links at the top of the build folder that scripts and tests
// start lead there, so a program started through one resolves the same folders.
TEST(ProgramFolders, ProgramsInBinWithLinksAtTheTop) {
    for (const char* name : {"vusk-vedeve", "vusk-vedeve-testhost"}) {
        auto program = kBuild / "bin" / name;
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(program))) << program;
        auto link = kBuild / name;
        ASSERT_TRUE(fs::is_symlink(link)) << link;
        EXPECT_EQ(fs::canonical(link), program);
        auto folders = platform::program_folders_of(fs::canonical(link));
        EXPECT_EQ(folders.libraries, kBuild / "lib" / "vusk-vedeve");
        EXPECT_EQ(folders.resources, kBuild / "share" / "vusk-vedeve");
    }
}
