// The authorised send against the drive fakes over loopback: the one token renewal after a 401,
// the reconnect sentence after a second, the retryable statuses with their wait, transport
// failures, and every other answer handed to the caller; Dropbox's argument header on the wire.
#include <gtest/gtest.h>

#include "cloud/boxcom.hpp"
#include "cloud/dropbox.hpp"
#include "cloud/gdrive.hpp"
#include "drive_world.hpp"

namespace vedeve::cloud {
namespace {

using fakes::Reply;
using json::Json;
using testing::DriveWorld;

// Uses the connection of the world's own remote, so a test can call a single endpoint directly and
// still find the request in the world's log.
dropbox::Dropbox dropbox_of(const DriveWorld& w) { return dropbox::Dropbox(w.remote->conn()); }

TEST(AuthorisedSend, A401IsRenewedOnceThenASecondEndsTheConnection) {
    DriveWorld w(Provider::Dropbox);
    auto client = dropbox_of(w);
    const std::string path = "/2/files/get_metadata";

    // A queued reply is used once. The repeat after the renewal finds the queue empty and gets the
    // fake's own answer, here a 409 for a path that doesn't exist.
    w.fake.service().push("POST", path, Reply::json(401, R"({"error_summary":"expired_access_token/"})"));
    auto renewed = client.rpc("files/get_metadata", Json{{"path", "/nothing"}});
    ASSERT_TRUE(renewed) << renewed.error().text;
    EXPECT_EQ(renewed->status, 409);  // the fake's own answer, after the renewal
    auto sent = w.requests("POST");
    ASSERT_EQ(sent.size(), 2u);
    // Different headers show that the repeat carried the renewed token and not the one just
    // rejected.
    EXPECT_NE(sent[0].header("Authorization"), sent[1].header("Authorization"));
    EXPECT_EQ(w.token_requests(), 2u);  // the first token, then one renewal

    // One 401 for the first attempt and one for the repeat. The second means a new token didn't
    // help either, so the call ends with the reconnect error.
    w.fake.service().push("POST", path, Reply(401));
    w.fake.service().push("POST", path, Reply(401));
    auto ended = client.rpc("files/get_metadata", Json{{"path", "/nothing"}});
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error(), CloudError::reconnect("Your Dropbox connection has ended. Reconnect Dropbox in Settings "
                                                   "\u2192 Connections, then retry."));
    EXPECT_EQ(w.requests("POST").size(), 4u);  // never a third attempt
    // Two from before plus one renewal: the call started with the token it already had and asked
    // for a new one only after the first 401.
    EXPECT_EQ(w.token_requests(), 3u);
}

TEST(AuthorisedSend, RetryableStatusesAreTransientWithTheirWait) {
    DriveWorld w(Provider::GoogleDrive);
    gdrive::GoogleDrive client(w.remote->conn());
    // " 7 " is trimmed and "+30" accepted as 30; a date or a negative number gives no wait, but
    // the error stays transient. In the first row a 401 is renewed first, and the status of the
    // repeat then decides the result.
    const struct {
        std::vector<Reply> replies;
        CloudError error;
    } cases[] = {
        {{Reply(401), Reply(503, "", "", {{"Retry-After", " 7 "}})}, CloudError::transient(7)},
        {{Reply(408)}, CloudError::transient()},
        {{Reply(429, "", "", {{"Retry-After", "+30"}})}, CloudError::transient(30)},
        {{Reply(500, "", "", {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}})}, CloudError::transient()},
        {{Reply(599, "", "", {{"Retry-After", "-5"}})}, CloudError::transient()},
    };
    for (const auto& c : cases) {
        // A row's replies are all queued before its single call. The call has to use them up, or a
        // leftover would answer the next row.
        for (const auto& r : c.replies) w.fake.service().push("GET", "/drive/v3/files", r);
        auto got = client.search("'root' in parents and trashed = false", "id");
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.error) << c.replies.back().status;
    }
}

TEST(AuthorisedSend, OtherAnswersReachTheCallerAndNoAnswerIsTransient) {
    DriveWorld w(Provider::Dropbox);
    auto client = dropbox_of(w);
    // These statuses come back as values, not errors, because their meaning depends on the
    // endpoint. The 302 is handed over as it is.
    for (int status : {404, 409, 400, 302, 200}) {
        w.fake.service().push("POST", "/2/files/list_folder", Reply::text(status, "body " + std::to_string(status)));
        auto got = client.rpc("files/list_folder", Json{{"path", ""}, {"limit", 1}});
        ASSERT_TRUE(got) << status;
        EXPECT_EQ(got->status, status);
        EXPECT_EQ(got->body, "body " + std::to_string(status));
    }
    // The connection dropped in the middle of the answer.
    Reply dropped = Reply::json(200, std::string(1000, ' ') + "{}");
    // The body is 1002 bytes long, so a drop at 10 leaves it incomplete. A status of 200 must not
    // make a cut answer pass as a success.
    dropped.faults.drop_after = 10;
    w.fake.service().push("POST", "/2/files/list_folder", dropped);
    auto cut = client.rpc("files/list_folder", Json{{"path", ""}, {"limit", 1}});
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), CloudError::transient());

    // A copy, so the changed address doesn't touch the world's own connection.
    auto closed = w.remote->conn();
    closed.api_base = "http://127.0.0.1:9/2";
    auto unreachable = dropbox::Dropbox(closed).rpc("files/list_folder", Json{{"path", ""}});
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error(), CloudError::transient());
    // An address the settings don't allow never gets the token.
    closed.api_base = "http://192.0.2.1/2";
    auto elsewhere = dropbox::Dropbox(closed).rpc("files/list_folder", Json{{"path", ""}});
    ASSERT_FALSE(elsewhere);
    // Refused and not transient: trying the same address again would end the same way.
    EXPECT_EQ(elsewhere.error().kind, CloudError::Kind::Refused);
}

TEST(AuthorisedSend, AFailedRenewalPassesThroughUnchanged) {
    DriveWorld w(Provider::Box);
    boxcom::BoxCom client(w.remote->conn());
    // The first token comes fine; the renewal after the 401 finds the token endpoint down.
    ASSERT_TRUE(w.remote->auth->bearer());
    w.fake.service().push("POST", "/2.0/folders", Reply(401));
    // Queued only after the first token was fetched, as that request would otherwise have taken
    // this reply.
    w.fake.service().push("POST", "/oauth2/token", Reply::json(503, "{}"));
    auto got = client.ensure_folder("0", "Shoot");
    ASSERT_FALSE(got);
    // The renewal's own error comes back, not the reconnect sentence: a token endpoint that is
    // down says nothing about whether the connection has ended.
    EXPECT_EQ(got.error(), CloudError::transient());
}

TEST(ContentCall, TheArgumentHeaderIsPureAscii) {
    DriveWorld w(Provider::Dropbox);
    w.fake.state().add_folder("", "Caf\u00e9 \U0001F4F7");
    auto stored = w.remote->upload_small("/Caf\u00e9 \U0001F4F7", "\u00e9t\u00e9.jpg",
                                         std::make_shared<const std::string>("jpeg"), "");
    ASSERT_TRUE(stored) << stored.error().text;
    auto sent = w.requests("POST");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/2/files/upload");
    EXPECT_EQ(sent[0].header("Dropbox-API-Arg"),
              R"({"autorename":false,"mode":"add","mute":true,"path":"/Caf\u00e9 \ud83d\udcf7/\u00e9t\u00e9.jpg"})");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/octet-stream");
    // The fake decodes the escapes back to the original names, so the escaping changes only the
    // form on the wire.
    EXPECT_TRUE(w.fake.state().find("/Caf\u00e9 \U0001F4F7", "\u00e9t\u00e9.jpg"));
}

}  // namespace
}  // namespace vedeve::cloud
