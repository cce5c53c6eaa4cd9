// The internet speed test and the upload probe against the loopback speed-test fake, timed by a
// clock that the fake's routes move, so each figure is exact.
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/framework.hpp"
#include "fakes/speedtest_fake.hpp"
#include "platform/remotes.hpp"
#include "speed/network.hpp"

using namespace vedeve;
using namespace std::chrono_literals;
using fakes::Reply;

namespace {

// A clock that moves only when a test (or a fake's route, on its own thread) moves it.
class ManualClock {
public:
    // The addition is atomic because a fake's route moves the clock on the service's thread while
    // the code being timed reads it on the test's.
    void advance(std::chrono::milliseconds d) { ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(d).count(); }
    // The returned function holds a pointer to this clock, not a copy of the time, so later calls
    // of advance() show in options already made. The clock must outlive each function it hands
    // out.
    speed::Now now() const {
        return [this] { return speed::SteadyClock::time_point(std::chrono::nanoseconds(ns_.load())); };
    }

private:
    std::atomic<std::int64_t> ns_{1'000'000'000};
};

class SpeedTestFake : public ::testing::Test {
protected:
    // Runs before each test, so the log, the queued replies and the hooks of one test cannot reach
    // another. The service speaks plain http, which has to be allowed for loopback before a
    // request is made; plain http to another host is still refused.
    void SetUp() override {
        platform::allow_loopback_http();
        service = fakes::FakeService::start();
        fakes::install_speedtest(*service);
    }

    // The clock and the time-out are independent. The clock only feeds the figures, while the
    // time-out runs in real time, so a request can still time out when the manual clock stands
    // still.
    speed::NetOptions options(std::chrono::milliseconds timeout = speed::kSpeedTestTimeout) {
        speed::NetOptions o;
        o.base = service->base_url() + "/";
        o.timeout = timeout;
        o.now = clock.now();
        return o;
    }

    // The target is compared whole, query included, which is what tells a ping from the download:
    // both go to /__down and differ only in their byte count.
    std::vector<fakes::Request> requests(const std::string& method, const std::string& target) const {
        std::vector<fakes::Request> out;
        for (auto& r : service->log())
            if (r.method == method && r.target == target) out.push_back(r);
        return out;
    }

    // A queued reply that hands the request to the route's hook, and so gives the usual answer.
    // Tests queue these to use up the requests that come before the one they want to disturb.
    Reply from_hook() {
        Reply r;
        r.use_hook = true;
        return r;
    }

    std::unique_ptr<fakes::FakeService> service;
    ManualClock clock;
};

}  // namespace

// With no time passing, 25,000,000 bytes are 200 megabits over 0.001 s, or 200,000 Mbps, and
// 8,000,000 bytes are 64 megabits, or 64,000 Mbps. The ping is the plain difference of two
// readings, so it stays 0.0.
TEST_F(SpeedTestFake, FullRunMakesTheDocumentedRequestsAndAnswersThreeFiguresInOrder) {
    auto result = speed::run(options());
    ASSERT_TRUE(result) << result.error().display();
    // The clock stands still: every figure is over the 0.001 s floor, the download over all
    // 25,000,000 bytes and the upload over 8,000,000.
    EXPECT_EQ(speed::to_json(*result).dump(), R"({"pingMs":0.0,"downloadMbps":200000.0,"uploadMbps":64000.0})");

    const auto pings = requests("GET", "/__down?bytes=0");
    const auto downloads = requests("GET", "/__down?bytes=25000000");
    const auto uploads = requests("POST", "/__up");
    EXPECT_EQ(pings.size(), 5u);
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].answer_bytes, 25'000'000u);
    EXPECT_EQ(uploads.size(), 8u);
    // Five pings, one download and eight posts make 14, so this also shows that no other request
    // was sent.
    EXPECT_EQ(service->log().size(), 14u);
    for (const auto& r : service->log()) {
        EXPECT_EQ(r.header("User-Agent"), "VuskVedeve/0.2.7") << r.target;
        if (r.method == "POST") {
            EXPECT_EQ(r.body_length, 1'000'000u);
            EXPECT_EQ(r.body, std::string(1'000'000, '\0'));
        }
    }
}

TEST_F(SpeedTestFake, PingIsTheMedianOfFiveSamples) {
    // Sorted, the samples are 5, 6, 7, 900 and 1000, so the median is 7, while the mean would be
    // 383.6. The middle sample by arrival is 1000, so a median taken without sorting fails too.
    // The list is shared so that copies of the hook use up the same samples.
    auto samples = std::make_shared<std::vector<int>>(std::vector<int>{900, 5, 1000, 7, 6});
    service->set_hook("GET", "/__down", [this, samples](const fakes::Request& r) {
        // The download comes through this same route, so the query check keeps it from moving the
        // clock. The clock moves before the answer is returned, which puts the delay inside the
        // ping being timed.
        if (r.query == "bytes=0" && !samples->empty()) {
            clock.advance(std::chrono::milliseconds(samples->front()));
            samples->erase(samples->begin());
        }
        return fakes::speedtest_down(r);
    });
    auto result = speed::run(options());
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->ping_ms, 7.0);
}

TEST_F(SpeedTestFake, ADownloadStoppedAtTheEightSecondMarkCountsTheBytesReceived) {
    Reply slow = from_hook();
    slow.faults.slow_write = 1'000'000;  // 25 s for the whole body
    // Replies are used in the order they were queued: five plain ones for the pings, then the slow
    // one for the download.
    for (int i = 0; i < 5; ++i) service->push("GET", "/__down", from_hook());
    service->push("GET", "/__down", slow);
    // Every reading of the clock is one second after the one before.
    speed::NetOptions o = options();
    // The time sits behind a shared pointer so that copies of the function go on from one another.
    // A ping takes one reading before and one after, hence 1000 ms.
    o.now = [t = std::make_shared<speed::SteadyClock::time_point>()] { return *t += 1s; };

    auto result = speed::run(o);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->ping_ms, 1000.0);
    // Download: the start, eight chunks, the stop reading nine seconds after the start.
    const double bytes = result->download_mbps * 9.0 / 8.0 * 1e6;
    // How the body is split into chunks is up to the network, so the count can only be bounded.
    // That it comes out whole confirms the nine seconds used to work it back from the rate.
    EXPECT_GT(bytes, 0);
    EXPECT_LT(bytes, 25'000'000);
    EXPECT_DOUBLE_EQ(bytes, std::round(bytes));
    // Upload: seven posts pass the time test at one to seven seconds; the eighth finds eight.
    EXPECT_DOUBLE_EQ(result->upload_mbps, 7'000'000 * 8 / 9.0 / 1e6);
    EXPECT_EQ(requests("POST", "/__up").size(), 7u);

    // Thirteen entries are five pings, one download and seven posts.
    service->wait_log(13);
    const auto downloads = requests("GET", "/__down?bytes=25000000");
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_TRUE(downloads[0].done);
    EXPECT_TRUE(downloads[0].closed_early);
    EXPECT_LE(bytes, static_cast<double>(downloads[0].answer_bytes));
}

TEST_F(SpeedTestFake, UploadRatesCountWhatWasSent) {
    struct Case {
        const char* name;
        std::chrono::milliseconds per_post;
        std::size_t posts;
        double mbps;
    };
    // The time test comes before each post, so a post begun in time counts whole, with all its
    // seconds. With three-second posts the tests at 0, 3 and 6 s pass and the one at 9 s stops: 24
    // megabits over 9 s, about 2.67 Mbps.
    const std::vector<Case> cases = {
        {"eight quick posts", 0ms, 8, 8'000'000 * 8 / 0.001 / 1e6},
        {"a first post of nine seconds", 9000ms, 1, 1'000'000 * 8 / 9.0 / 1e6},
        {"posts of three seconds", 3000ms, 3, 3'000'000 * 8 / 9.0 / 1e6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The service and the clock carry over between cases. The log has to be emptied for the
        // count of posts, but the clock needs no reset because only differences between readings
        // matter.
        service->clear_log();
        service->set_hook("POST", "/__up", [this, d = c.per_post](const fakes::Request&) {
            clock.advance(d);
            return Reply::empty(200);
        });
        auto result = speed::run(options());
        ASSERT_TRUE(result) << result.error().display();
        EXPECT_DOUBLE_EQ(result->upload_mbps, c.mbps);
        EXPECT_EQ(requests("POST", "/__up").size(), c.posts);
    }
}

TEST_F(SpeedTestFake, UploadProbeSendsTwoPostsAndAnswersSixteenOverTheirSeconds) {
    service->set_hook("POST", "/__up", [this](const fakes::Request&) {
        clock.advance(1s);
        return Reply::empty(200);
    });
    auto probe = speed::upload_probe(options(speed::kProbeTimeout));
    ASSERT_TRUE(probe) << probe.error().display();
    // Two posts of 1,000,000 bytes are 16 megabits, sent over two seconds.
    EXPECT_DOUBLE_EQ(*probe, 8.0);
    const auto posts = requests("POST", "/__up");
    ASSERT_EQ(posts.size(), 2u);
    for (const auto& p : posts) EXPECT_EQ(p.body_length, 1'000'000u);
    EXPECT_EQ(service->log().size(), 2u);
}

TEST_F(SpeedTestFake, AnyRefusedRequestEndsTheTestWithoutFigures) {
    struct Case {
        const char* name;
        int status;
        int good_gets;  // GETs answered before the refusal (5: the download is refused)
        bool refuse_upload;
        std::string error;
    };
    // For the upload cases good_gets is 6, the five pings and the download. Those are answered by
    // default and only enter the expected log size below.
    const std::vector<Case> cases = {
        {"first ping 404", 404, 0, false, "HTTP status client error (404 Not Found)"},
        {"third ping 500", 500, 2, false, "HTTP status server error (500 Internal Server Error)"},
        {"download 404", 404, 5, false, "HTTP status client error (404 Not Found)"},
        {"download 500", 500, 5, false, "HTTP status server error (500 Internal Server Error)"},
        {"upload 404", 404, 6, true, "HTTP status client error (404 Not Found)"},
        {"upload 500", 500, 6, true, "HTTP status server error (500 Internal Server Error)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service->clear_log();
        fakes::Script reset;
        reset.modules = {"speedtest"};
        ASSERT_TRUE(service->load(reset));
        // The first post succeeds, so the refusal arrives in the middle of the upload, when some
        // bytes have already been counted.
        if (c.refuse_upload) {
            service->push("POST", "/__up", Reply::empty(200));
            service->push("POST", "/__up", Reply::text(c.status, "no"));
        } else {
            for (int i = 0; i < c.good_gets; ++i) service->push("GET", "/__down", from_hook());
            service->push("GET", "/__down", Reply::text(c.status, "no"));
        }
        auto result = speed::run(options());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().display(), "Speed test could not reach the internet: " + c.error);
        // Nothing is retried and nothing follows the refusal.
        EXPECT_EQ(service->log().size(), static_cast<std::size_t>(c.good_gets + 1 + (c.refuse_upload ? 1 : 0)));

        if (c.refuse_upload) {
            service->push("POST", "/__up", Reply::text(c.status, "no"));
            auto probe = speed::upload_probe(options(speed::kProbeTimeout));
            ASSERT_FALSE(probe);
            EXPECT_EQ(probe.error().display(), "Speed test could not reach the internet: " + c.error);
        }
    }
}

TEST_F(SpeedTestFake, UnreachableSlowAndRefusedAddressesFailBothCommands) {
    struct Case {
        const char* name;
        std::string base;
        std::chrono::milliseconds timeout;
        std::string error_part;
    };
    Reply late = Reply::empty(200);
    late.delay = 3s;
    service->set_default("GET", "/__down", late);
    service->set_default("POST", "/__up", late);
    // "imed out" leaves off the first letter so that either capital matches. Names under .invalid
    // are reserved and never resolve, and the expected text shows that the address is turned down
    // for its scheme, not for a failed lookup.
    const std::vector<Case> cases = {
        {"closed port", std::string(platform::kClosedPort), 5000ms, "Could"},
        {"past the time-out", service->base_url(), 300ms, "imed out"},
        {"plain http to another host", "http://speed.invalid", 5000ms, "only https:// addresses are allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        speed::NetOptions o = options(c.timeout);
        o.base = c.base;
        auto result = speed::run(o);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().display().starts_with("Speed test could not reach the internet: "))
            << result.error().display();
        EXPECT_NE(result.error().display().find(c.error_part), std::string::npos) << result.error().display();
        auto probe = speed::upload_probe(o);
        ASSERT_FALSE(probe);
        EXPECT_TRUE(probe.error().display().starts_with("Speed test could not reach the internet: "));
        EXPECT_NE(probe.error().display().find(c.error_part), std::string::npos) << probe.error().display();
    }
}

// Calls the fake's handler directly, with no service running, because the other tests rely on its
// byte counts. A negative number, trailing letters and a missing parameter must each give 400.
TEST(SpeedTestFakeModule, AnswersTheAskedByteCountAndRefusesBadCounts) {
    struct Case {
        std::string query;
        int status;
        std::size_t bytes;
    };
    for (const auto& c : std::vector<Case>{{"bytes=0", 200, 0}, {"bytes=12345", 200, 12345}, {"x=1&bytes=7", 200, 7},
                                          {"bytes=-1", 400, 0}, {"bytes=12a", 400, 0}, {"", 400, 0}}) {
        SCOPED_TRACE(c.query);
        fakes::Request r;
        r.query = c.query;
        const Reply reply = fakes::speedtest_down(r);
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(reply.body.size(), c.bytes);
        }
    }
}
