#include "support/child_test.hpp"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace vedeve::testkit {
namespace {

// Names the test whose body the child runs.
constexpr const char* kChildOf = "VEDEVE_TEST_CHILD_OF";

std::string running_test() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + "." + info->name() : std::string();
}

// The line gtest prints for a skip, with the reason that follows it.
std::string skip_reason(const std::string& output) {
    const auto at = output.find("Skipped\n");
    if (at == std::string::npos) return output;
    const auto start = at + 8;
    return output.substr(start, output.find('\n', start) - start);
}

}  // namespace

bool in_child() {
    const char* of = std::getenv(kChildOf);
    return of && running_test() == of;
}

void run_in_child(ChildPlace place) {
    const std::string test = running_test();
    std::string launcher;
    switch (place) {
        case ChildPlace::MountNamespace:
            if (std::system("unshare -rm true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no private mount namespace here";
            launcher = "unshare -rm";
            break;
        case ChildPlace::NoSessionBus: launcher = "env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u XDG_RUNTIME_DIR"; break;
    }
    // Resolved here: a child in its own user namespace may not read this process's /proc entry.
    // Test names are C++ identifiers joined by a dot: nothing in them needs quoting.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string command = std::string(kChildOf) + "=" + test + " " + launcher + " '" + self +
                                "' --gtest_filter=" + test + " 2>&1";
    FILE* child = ::popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr) << "couldn't start " << command;
    std::string output;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, child)) output.append(buf, n);
    const int status = ::pclose(child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child run of " << test << " failed:\n" << output;
    if (output.find("[  SKIPPED ] 1 test") != std::string::npos) GTEST_SKIP() << skip_reason(output);
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << "the child ran no test:\n" << output;
}

}  // namespace vedeve::testkit
