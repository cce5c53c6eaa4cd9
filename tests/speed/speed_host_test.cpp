// The four speed commands through the test host, with the speed-test address pointed at the
// loopback fake as a process of its own.
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "fakes/framework.hpp"
#include "fakes/speedtest_fake.hpp"
#include "support/testhost.hpp"
#include "support/testkit.hpp"
#include "util/json.hpp"

using namespace vedeve;
using json::Json;
namespace fs = std::filesystem;

namespace {

using Host = testkit::TestHost;

// The answer of a command that is not wired up. The last test compares against it to tell a real
// complaint about an argument from a command that does nothing.
constexpr const char* kNotBuilt = "This isn't available in this build yet.";

}  // namespace

// Here the host runs on real time, so the figures can only be checked as positive; the request
// counts are still exact.
TEST(SpeedThroughTheHost, SpeedTestAndProbeMeasureAgainstTheConfiguredService) {
    auto service = fakes::FakeService::start();
    fakes::install_speedtest(*service);
    const std::string base = service->base_url();
    // The environment entry takes a bare pointer, so the address is kept in a named string that
    // outlives the host's start.
    Host h(Host::Env{{"VUSK_VEDEVE_SPEEDTEST_URL", base.c_str()}});
    ASSERT_TRUE(h.ready());

    auto test = h.call("speed_test");
    ASSERT_TRUE(test.ok) << test.error;
    ASSERT_TRUE(test.value.is_object());
    std::vector<std::string> keys;
    for (const auto& [key, value] : test.value.items()) {
        keys.push_back(key);
        EXPECT_TRUE(value.is_number()) << key;
        EXPECT_GT(value.get<double>(), 0) << key;
    }
    // The order is part of the check: sorted keys would put downloadMbps first.
    EXPECT_EQ(keys, (std::vector<std::string>{"pingMs", "downloadMbps", "uploadMbps"}));

    std::map<std::string, int> counts;
    for (const auto& r : service->log()) {
        ++counts[r.method + " " + r.target];
        EXPECT_EQ(r.header("User-Agent"), "VuskVedeve/0.2.7");
        if (r.method == "POST") {
            EXPECT_EQ(r.body_length, 1'000'000u);
        }
    }
    EXPECT_EQ(counts, (std::map<std::string, int>{
                          {"GET /__down?bytes=0", 5}, {"GET /__down?bytes=25000000", 1}, {"POST /__up", 8}}));

    // Without this the probe's two posts would be counted on top of the 14 requests of the full
    // test.
    service->clear_log();
    auto probe = h.call("upload_probe");
    ASSERT_TRUE(probe.ok) << probe.error;
    EXPECT_TRUE(probe.value.is_number());
    EXPECT_EQ(service->log().size(), 2u);
    for (const auto& r : service->log()) EXPECT_EQ(r.method + " " + r.target, "POST /__up");
}

TEST(SpeedThroughTheHost, WithoutAServiceBothNetworkCommandsSayTheInternetIsOutOfReach) {
    Host h;  // every remote address is a closed loopback port
    ASSERT_TRUE(h.ready());
    for (const char* command : {"speed_test", "upload_probe"}) {
        SCOPED_TRACE(command);
        auto answer = h.call(command);
        ASSERT_FALSE(answer.ok);
        // Only the fixed opening is compared, since what follows depends on how the connection
        // failed.
        EXPECT_TRUE(answer.error.starts_with("Speed test could not reach the internet: ")) << answer.error;
    }
}

TEST(SpeedThroughTheHost, DriveAndSourceSpeedAnswerRatesAndErrors) {
    testkit::TempDir dir;
    testkit::write_file(dir / "card/DCIM/IMG_0001.JPG", std::string(300'000, 'j'));
    // A file of no bytes is found but gives nothing to read, so this source must answer the same
    // as an empty one.
    testkit::write_file(dir / "empty/DCIM/IMG_0002.JPG", "");
    fs::create_directories(dir / "drive");
    Host h;
    ASSERT_TRUE(h.ready());

    auto drive = h.call("drive_speed", Json{{"path", (dir / "drive").string()}});
    ASSERT_TRUE(drive.ok) << drive.error;
    EXPECT_GT(drive.value.get<double>(), 0);
    // The drive test writes a file of its own into the folder and has to remove it before it
    // answers.
    EXPECT_TRUE(fs::is_empty(dir / "drive"));

    auto source = h.call("source_speed", Json{{"path", (dir / "card").string()}});
    ASSERT_TRUE(source.ok) << source.error;
    EXPECT_GT(source.value.get<double>(), 0);

    EXPECT_EQ(h.call("source_speed", Json{{"path", (dir / "empty").string()}}).error, "Nothing to read on this source");
    EXPECT_EQ(h.call("drive_speed", Json{{"path", (dir / "missing").string()}}).error,
              "No such file or directory (os error 2)");
    // A number where a path belongs must be refused. The wording is left open, but it may not be
    // the not-built answer, which would mean that the command never looked at its argument.
    for (const char* command : {"drive_speed", "source_speed"}) {
        auto wrong = h.call(command, Json{{"path", 7}});
        EXPECT_FALSE(wrong.ok);
        EXPECT_NE(wrong.error, kNotBuilt);
    }
}
