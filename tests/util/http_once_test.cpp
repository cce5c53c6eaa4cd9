// Requests that are not safe to repeat, through a proxy that breaks one on purpose: a request
// marked `once` goes out on a connection of its own and is never sent again by libcurl, while an
// unmarked one on a pooled connection shows the re-send that the mark rules out. (The re-send
// comes when the connection dies while libcurl waits for the answer; a cut it meets while still
// sending fails without one, so only the lost answer serves as the unmarked case.)
#include <gtest/gtest.h>

#include "fakes/cut_proxy.hpp"
#include "fakes/framework.hpp"
#include "util/http.hpp"

namespace vedeve::http {
namespace {

using fakes::CutProxy;
using fakes::FakeService;
using fakes::ProxyFault;
using fakes::Reply;

constexpr std::uint64_t kBody = 1'000'000;
constexpr std::uint64_t kCut = kBody - 4096;  // late: the rest is on its way when the proxy cuts

TEST(HttpOnce, ABrokenRequestMarkedOnceIsNeverSentAgain) {
    struct Case {
        const char* what;
        ProxyFault::Kind fault;
        bool once;
    } cases[] = {
        {"cut mid-body, once", ProxyFault::CutBody, true},
        {"answer lost, once", ProxyFault::LoseAnswer, true},
        {"answer lost, unmarked", ProxyFault::LoseAnswer, false},
    };
    const auto bytes = std::make_shared<const std::string>(kBody, 'x');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto fake = FakeService::start({fakes::Listener::Raw, false});
        fake->set_default("GET", "/warm", Reply(200, "ok"));
        fake->set_default("PATCH", "/up", Reply(204));
        CutProxy proxy(fake->port());
        Client client;
        // Leaves a connection in the client's pool.
        ASSERT_TRUE(client.send(Request::get(proxy.base() + "/warm")));
        proxy.arm({c.fault, "PATCH", 1, kCut});

        Request patch = Request::post(proxy.base() + "/up", Body::shared(bytes, "application/offset+octet-stream"));
        patch.method = "PATCH";
        patch.once = c.once;
        auto sent = client.send(patch);

        auto log = proxy.log();
        ASSERT_GE(log.size(), 2u);
        const int pooled = log[0].connection;
        const auto& first = log[1];
        EXPECT_EQ(first.method, "PATCH");
        EXPECT_TRUE(first.broken);
        EXPECT_EQ(first.passed, c.fault == ProxyFault::CutBody ? kCut : kBody);
        if (c.once) {
            EXPECT_FALSE(sent) << sent->status;
            EXPECT_EQ(log.size(), 2u);
            EXPECT_NE(first.connection, pooled);
        } else {
            // What the mark is for: libcurl took the pooled connection, saw it die before any
            // answer and sent the whole request once more on a new one.
            ASSERT_EQ(log.size(), 3u);
            EXPECT_EQ(first.connection, pooled);
            EXPECT_EQ(log[2].method, "PATCH");
            EXPECT_NE(log[2].connection, pooled);
            EXPECT_EQ(log[2].passed, kBody);
            ASSERT_TRUE(sent) << sent.error().text;
            EXPECT_EQ(sent->status, 204);
        }
    }
}

}  // namespace
}  // namespace vedeve::http
