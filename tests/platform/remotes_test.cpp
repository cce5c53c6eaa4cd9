#include <cstdlib>
#include <set>

#include <gtest/gtest.h>

#include "platform/remotes.hpp"

using namespace vedeve;
using platform::Remote;

TEST(Remotes, EachServiceHasItsOwnVariableAndAnHttpsDefault) {
    std::set<std::string> variables;
    for (const auto& r : platform::remotes()) {
        EXPECT_TRUE(variables.insert(r.variable).second) << r.variable;
        EXPECT_EQ(std::string(r.fallback).rfind("https://", 0), 0u) << r.variable;
        EXPECT_EQ(&platform::info(r.remote), &r);
        unsetenv(r.variable);
    }
    EXPECT_TRUE(variables.count("VUSK_VEDEVE_SERVER"));
    EXPECT_EQ(platform::remote_address(Remote::SpeedTest), platform::info(Remote::SpeedTest).fallback);
    setenv("VUSK_VEDEVE_SPEEDTEST_URL", "http://127.0.0.1:4321", 1);
    EXPECT_EQ(platform::remote_address(Remote::SpeedTest), "http://127.0.0.1:4321");
    setenv("VUSK_VEDEVE_SERVER", "", 1);
    EXPECT_EQ(platform::remote_override(Remote::Gallery), std::optional<std::string>(""));
    // The test host's rule: what the environment does not give is a closed local port.
    platform::use_closed_port_defaults();
    EXPECT_EQ(platform::remote_address(Remote::Update), "http://127.0.0.1:9");
    EXPECT_EQ(platform::remote_address(Remote::SpeedTest), "http://127.0.0.1:4321");
}

TEST(Remotes, VolumeRootsComeFromTheVariableOrTheUsersMediaFolders) {
    setenv("VUSK_VEDEVE_VOLUMES", "/tmp/a::/tmp/b", 1);
    EXPECT_EQ(platform::volume_roots(), (std::vector<std::filesystem::path>{"/tmp/a", "/tmp/b"}));
    unsetenv("VUSK_VEDEVE_VOLUMES");
    setenv("USER", "kim", 1);
    EXPECT_EQ(platform::volume_roots(), (std::vector<std::filesystem::path>{"/media/kim", "/run/media/kim"}));
}
