// The real restart after an install: a probe program started from "{root}/current/bin" installs a
// signed package holding its newer build with the real install code, then replaces itself through
// the real ExecRestarter. The process keeps its id, /proc/{pid}/exe names the new version's file,
// and the new version sees the arguments the old one was started with.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "fakes/update_feed.hpp"
#include "fakes/update_package.hpp"
#include "support/testkit.hpp"

using namespace vedeve;
namespace fs = std::filesystem;

namespace {

TEST(RealRestart, TheInstalledVersionReplacesTheProcessWithItsArguments) {
    const fs::path built = fs::path(VEDEVE_BINARY_DIR) / "tests";
    testkit::TempDir dir;
    const fs::path root = dir / "root";
    fakes::make_install_root(root, "0.2.7", "update-probe", built / "update-probe-0.2.7");

    fakes::SigningKey key;
    const std::string package =
        fakes::make_package(fakes::version_entries("update-probe", testkit::read_file(built / "update-probe-0.2.8")));
    testkit::write_file(dir / "package.tar.gz", package);
    const std::string signature = fakes::base64(key.sign_bytes(package));
    const fs::path report = dir / "report.txt";
    const std::string start = (root / "current" / "bin" / "update-probe").string();

    pid_t pid = fork();
    if (pid == 0) {
        setenv("VEDEVE_PROBE_PACKAGE", (dir / "package.tar.gz").c_str(), 1);
        setenv("VEDEVE_PROBE_SIGNATURE", signature.c_str(), 1);
        setenv("VEDEVE_PROBE_PUBKEY", key.pubkey_base64().c_str(), 1);
        execl(start.c_str(), start.c_str(), report.c_str(), "--first", "two words", nullptr);
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const std::string got = fs::exists(report) ? testkit::read_file(report) : "";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << got;

    const fs::path installed = fs::canonical(root) / "versions" / "0.2.8" / "bin" / "update-probe";
    EXPECT_EQ(got, "exit handling\n"
                   "version 0.2.8\n"
                   "pid " + std::to_string(pid) + "\n"
                   "exe " + installed.string() + "\n"
                   "argv0 " + (fs::canonical(root) / "current" / "bin" / "update-probe").string() + "\n"
                   "args " + report.string() + "|--first|two words\n");
    EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/0.2.8"));
}

}  // namespace
