/*
 * Checks where each service's address comes from and which addresses may be connected to. A
 * service's environment variable wins over its default, and `use_closed_port_defaults()` changes
 * only that default. `remote_allowed()` accepts https, and http on a loopback host when either the
 * switch or the caller's own rule permits it. The environment, the defaults and the switch are
 * shared by the whole process, so the tests set what they depend on before reading it.
 */
#include <cstdlib>
#include <set>

#include <gtest/gtest.h>

#include "platform/remotes.hpp"

using namespace vedeve;
using platform::Remote;

TEST(Remotes, EachServiceHasItsOwnVariableAndAnHttpsDefault) {
    std::set<std::string> variables;
    for (const auto& r : platform::remotes()) {
        // `insert` reports false for a name already in the set, so two services sharing a variable
        // would fail here.
        EXPECT_TRUE(variables.insert(r.variable).second) << r.variable;
        EXPECT_EQ(std::string(r.fallback).rfind("https://", 0), 0u) << r.variable;
        // Compares addresses, not contents: `info()` must return the table's own entry.
        EXPECT_EQ(&platform::info(r.remote), &r);
        // Clears what the calling shell may have set, so the checks after the loop see the
        // defaults.
        unsetenv(r.variable);
    }
    EXPECT_TRUE(variables.count("VUSK_VEDEVE_SERVER"));
    EXPECT_EQ(platform::remote_address(Remote::SpeedTest), platform::info(Remote::SpeedTest).fallback);
    setenv("VUSK_VEDEVE_SPEEDTEST_URL", "http://127.0.0.1:4321", 1);
    EXPECT_EQ(platform::remote_address(Remote::SpeedTest), "http://127.0.0.1:4321");
    // A variable set to nothing still counts as an override: the result holds an empty string and
    // is not `nullopt`.
    setenv("VUSK_VEDEVE_SERVER", "", 1);
    EXPECT_EQ(platform::remote_override(Remote::Gallery), std::optional<std::string>(""));
    // The test host's rule: what the environment does not give is a closed local port.
    platform::use_closed_port_defaults();
    // The loop above cleared this service's variable, so the closed port applies. The speed test's
    // variable is still set and keeps its value.
    EXPECT_EQ(platform::remote_address(Remote::Update), "http://127.0.0.1:9");
    EXPECT_EQ(platform::remote_address(Remote::SpeedTest), "http://127.0.0.1:4321");
}

TEST(Remotes, HttpsAnywhereHttpOnlyOnLoopbackAndOnlyWithTheSwitch) {
    using platform::LoopbackHttp;
    const std::string https_only = ": only https:// addresses are allowed";
    struct Case {
        std::string url;
        bool switch_off, switch_on;  // allowed with the switch off / on
        std::string refusal;         // the text when refused
    } cases[] = {
        {"https://api.box.com/2.0/files?fields=id", true, true, ""},
        {"https://127.0.0.1:8443/", true, true, ""},
        {"http://127.0.0.1:9", false, true, "Refused to connect to http://127.0.0.1:9" + https_only},
        {"http://localhost:8080/cb?code=secret-code", false, true, "Refused to connect to http://localhost:8080" + https_only},
        {"HTTP://LOCALHOST:8080/", false, true, "Refused to connect to http://localhost:8080" + https_only},
        {"http://[::1]:80/x", false, true, "Refused to connect to http://[::1]" + https_only},
        {"http://127.0.0.2/", false, false, "Refused to connect to http://127.0.0.2" + https_only},
        {"http://localhost.example.com/", false, false, "Refused to connect to http://localhost.example.com" + https_only},
        {"http://api.box.com/", false, false, "Refused to connect to http://api.box.com" + https_only},
        {"ftp://127.0.0.1/x", false, false, "Refused to connect to ftp://127.0.0.1" + https_only},
        {"file:///etc/passwd", false, false, "Refused to connect to file://" + https_only},
        {"ws://127.0.0.1:9/", false, false, "Refused to connect to ws://127.0.0.1:9" + https_only},
        {"http://127.0.0.1\\@example.com/", false, false,
         "Refused to connect to http://127.0.0.1: the address holds a character that is not allowed"},
        {" https://api.box.com/", false, false,
         "Refused to connect to https://api.box.com: the address holds a character that is not allowed"},
        {"https://", false, false, "Refused to connect to an address that is not valid (missing host)"},
        {"not an address", false, false, ""},
    };
    for (bool on : {false, true}) {
        platform::allow_loopback_http(on);
        for (const auto& c : cases) {
            auto r = platform::remote_allowed(c.url);
            const bool expected = on ? c.switch_on : c.switch_off;
            EXPECT_EQ(bool(r), expected) << c.url << " with the switch " << (on ? "on" : "off");
            // An allowed address has no error to read, and a wrong refusal has already been
            // reported by the check above.
            if (r || expected) continue;
            EXPECT_EQ(r.error().find("secret"), std::string::npos) << r.error();
            // Of the addresses refused under both settings, only "not an address" has no exact
            // text here, so just the start of its message is checked.
            if (!c.refusal.empty()) {
                EXPECT_EQ(r.error(), c.refusal) << c.url;
            } else {
                EXPECT_EQ(r.error().rfind("Refused to connect to ", 0), 0u) << r.error();
            }
        }
    }

    // The gallery service's own rule allows http on a loopback host with the switch off.
    platform::allow_loopback_http(false);
    EXPECT_TRUE(platform::remote_allowed("http://localhost:9/api/publish/me", LoopbackHttp::Always));
    EXPECT_TRUE(platform::remote_allowed("https://vuskfolio.com/api", LoopbackHttp::Always));
    EXPECT_FALSE(platform::remote_allowed("http://vuskfolio.com/api", LoopbackHttp::Always));
}

TEST(Remotes, VolumeRootsComeFromTheVariableOrTheUsersMediaFolders) {
    // The list is split at colons and the empty piece between the two is dropped; kept, it would
    // become a root with an empty path.
    setenv("VUSK_VEDEVE_VOLUMES", "/tmp/a::/tmp/b", 1);
    EXPECT_EQ(platform::volume_roots(), (std::vector<std::filesystem::path>{"/tmp/a", "/tmp/b"}));
    unsetenv("VUSK_VEDEVE_VOLUMES");
    // Without the variable, the user's name is put below both common media folders, `/media`
    // first.
    setenv("USER", "kim", 1);
    EXPECT_EQ(platform::volume_roots(), (std::vector<std::filesystem::path>{"/media/kim", "/run/media/kim"}));
}
