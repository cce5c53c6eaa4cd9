// The video calls of the gallery client against the gallery fake: how every kind of answer is
// classified, the two shapes of the complete and status answers, and what each request carries.
#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "fakes/folio_fake.hpp"
#include "fakes/video_fake.hpp"
#include "folio/doded.hpp"
#include "folio/videos.hpp"

namespace vedeve::folio {
namespace {

using fakes::FolioFake;
using fakes::Reply;
using Kind = VideoError::Kind;

// The gallery id is `g/1`; its slash travels as `%2F`, so the id stays one path segment.
constexpr const char* kCreatePath = "/api/publish/galleries/g%2F1/videos";
// The path for video id `v 1/x`: the space is sent as `+` and the slash as `%2F`.
constexpr const char* kVideoPath = "/api/publish/galleries/g%2F1/videos/v+1%2Fx";

// Passing no collection and passing an empty one are different inputs: the first leaves
// `collectionId` out of the body, the second sends it as an empty string. The size is 20 * 1024 *
// 1024 bytes. The idempotency key is fixed, so two calls describe the same upload.
NewVideo a_video(std::optional<std::string> collection = std::nullopt) {
    return {"g/1", "vusk-vedeve:g/1:unsorted:0123456789abcdef0123456789abcdef", "clip.mov", "video/quicktime",
            20971520, std::move(collection)};
}

// gtest builds a new fixture for each test, so canned replies and recorded requests do not carry
// over from one test to the next.
struct Videos : testing::Test {
    FolioFake fake;
    Doded doded;

    Result<VideoUpload, VideoError> create() { return doded.create_video(fake.base(), "tok", a_video()); }
    // Depends on the fake's base address, so it has to be built at run time and cannot be a
    // constant.
    std::string plan_page() const { return fake.base() + "/studio/settings/plan"; }
};

// The plan names come from the build settings, so the expected sentence is put together from the
// same macro and follows a change there.
TEST(VideoPlanSentence, NamesThePaidPlans) {
    EXPECT_EQ(video_plan_sentence(), std::string("Video publishing is available on ") + VEDEVE_PAID_PLANS + ".");
}

// Every answer that is not a readable success.
TEST_F(Videos, TheAnswerRuleOverItsEdgeCases) {
    struct Case {
        const char* what;
        Reply reply;
        VideoError expected;
    };
    // The page a plan refusal falls back to. An href under `/studio/` is joined to the base, as
    // with `/studio/billing?v=1`; a missing one, `/account/plan` and the one starting with `@` all
    // give the plan page. Appended to the base as it stands, that last one would turn the base's
    // host into user information and name a different host.
    const std::string plan = plan_page();
    // Stands in for the message when a plan refusal has none or just whitespace, such as a space,
    // a tab and a space.
    const std::string sentence = video_plan_sentence();
    // The target is on the fake itself, so a client that followed the redirect would leave a
    // recorded request behind.
    Reply redirect(302, "", "", {{"Location", "/elsewhere"}});
    // The status is weighed before the body: 401 means signed out and 408, 429 and 503 mean
    // unreachable, even when the body carries the plan code. After that a known code picks the
    // kind, matched with its exact case; otherwise 403 and 404 become NotFound and the remaining
    // statuses Refused. The text is the message, else the code, else a fixed sentence. A code that
    // is present but empty counts as a code, so that 404 yields an empty text.
    const std::vector<Case> cases = {
        {"403 plan, studio href", Reply::json(403, R"({"error":"video_requires_paid_plan","href":"/studio/billing?v=1","message":"Upgrade"})"),
         VideoError::of(Kind::PlanRequired, "Upgrade", fake.base() + "/studio/billing?v=1")},
        {"403 plan, no href", Reply::json(403, R"({"error":"video_requires_paid_plan"})"),
         VideoError::of(Kind::PlanRequired, sentence, plan)},
        {"403 plan, href outside the studio", Reply::json(403, R"({"error":"video_requires_paid_plan","href":"/account/plan"})"),
         VideoError::of(Kind::PlanRequired, sentence, plan)},
        {"403 plan, href on another host", Reply::json(403, R"({"error":"video_requires_paid_plan","href":"@evil.example/studio/x"})"),
         VideoError::of(Kind::PlanRequired, sentence, plan)},
        {"403 plan, blank message", Reply::json(403, R"({"error":"video_requires_paid_plan","message":" \t "})"),
         VideoError::of(Kind::PlanRequired, sentence, plan)},
        {"403 plan code in other case", Reply::json(403, R"({"error":"Video_Requires_Paid_Plan"})"),
         VideoError::of(Kind::NotFound, "Video_Requires_Paid_Plan")},
        {"403 no record", Reply::text(403, "Forbidden"),
         VideoError::of(Kind::NotFound, "This gallery or video isn't in your VuskFolio studio.")},
        {"403 other code", Reply::json(403, R"({"error":"forbidden"})"), VideoError::of(Kind::NotFound, "forbidden")},
        {"404 HTML", Reply::html(404, "<html><body>Not Found</body></html>"),
         VideoError::of(Kind::NotFound, "This gallery or video isn't in your VuskFolio studio.")},
        {"404 code and message", Reply::json(404, R"({"error":"gone","message":"The gallery was deleted."})"),
         VideoError::of(Kind::NotFound, "The gallery was deleted.")},
        {"404 empty code", Reply::json(404, R"({"error":""})"), VideoError::of(Kind::NotFound, "")},
        {"409 no body", Reply::empty(409), VideoError::of(Kind::Refused, "VuskFolio refused the video (HTTP 409)")},
        {"409 not enabled", Reply::json(409, R"({"error":"video_not_enabled"})"),
         VideoError::of(Kind::NotEnabled, "Video isn't enabled on your VuskFolio yet.")},
        {"409 not enabled, message", Reply::json(409, R"({"error":"video_not_enabled","message":"Turn video on."})"),
         VideoError::of(Kind::NotEnabled, "Turn video on.")},
        {"402 unknown code", Reply::json(402, R"({"error":"quota_exceeded"})"),
         VideoError::of(Kind::Refused, "quota_exceeded")},
        {"400 message only", Reply::json(400, R"({"message":"Too long."})"), VideoError::of(Kind::Refused, "Too long.")},
        {"401", Reply::json(401, R"({"error":"video_requires_paid_plan"})"), VideoError::of(Kind::SignedOut)},
        {"408", Reply::json(408, "{}"), VideoError::of(Kind::Unreachable)},
        {"429", Reply::json(429, "{}"), VideoError::of(Kind::Unreachable)},
        {"503 with a refusal record", Reply::json(503, R"({"error":"video_requires_paid_plan","message":"m"})"),
         VideoError::of(Kind::Unreachable)},
        {"a redirect is not followed", redirect, VideoError::of(Kind::Refused, "VuskFolio refused the video (HTTP 302)")},
    };
    for (const auto& c : cases) {
        // The same path gets a new reply on each pass, so the loop relies on the latest one
        // replacing the one before.
        fake.reply("POST", kCreatePath, c.reply);
        auto got = create();
        // Must stop the test here, since the next line reads an error that a success does not
        // hold.
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error(), c.expected) << c.what << ": " << got.error().message << " / " << got.error().upgrade_url;
    }
    // Clients commonly follow a 302 to a POST with a GET, so that is the method to look for.
    EXPECT_EQ(fake.requests("GET", "/elsewhere").size(), 0u);

    // With no server answering on that port there is no HTTP status to classify. The kind alone is
    // checked, because the text depends on how the connection failed.
    auto nowhere = doded.create_video("http://127.0.0.1:9", "tok", a_video());
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().kind, Kind::Unreachable);
}

// A 200 whose body can't be read is Refused, not Unreachable: the service did answer.
TEST_F(Videos, SuccessAnswersThatCantBeRead) {
    struct Case {
        const char* what;
        std::string body;
        // Just the start of the message is fixed here, so the parser's own wording after it can
        // vary.
        std::string starts;
    };
    // Broken credentials fail the whole answer; the video is not returned without them. `expire`
    // has to be an integer, so 1.5 is turned down, and text after a complete JSON value spoils it
    // too.
    const std::vector<Case> cases = {
        {"no video", R"({"upload":null})", "Unexpected VuskFolio response: missing field `video`"},
        {"video without status", R"({"video":{"id":"v1"}})", "Unexpected VuskFolio response: "},
        {"credentials without expire", R"({"video":{"id":"v1","status":"uploading"},"upload":{"endpoint":"e","libraryId":"l","videoId":"v","signature":"s"}})",
         "Unexpected VuskFolio response: "},
        {"fractional expire", R"({"video":{"id":"v1","status":"uploading"},"upload":{"endpoint":"e","libraryId":"l","videoId":"v","signature":"s","expire":1.5}})",
         "Unexpected VuskFolio response: "},
        {"not JSON", "<html></html>", "Unexpected VuskFolio response: "},
        {"trailing text", R"({"video":{"id":"v1","status":"ready"}} x)", "Unexpected VuskFolio response: "},
    };
    for (const auto& c : cases) {
        fake.reply("POST", kCreatePath, Reply::json(200, c.body));
        auto got = create();
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error().kind, Kind::Refused) << c.what;
        // Searching backwards from position 0 can match nowhere else, so a result of 0 means the
        // message begins with `starts`.
        EXPECT_EQ(got.error().message.rfind(c.starts, 0), 0u) << c.what << ": " << got.error().message;
    }
}

TEST_F(Videos, CreateSendsItsBodyInKeyOrderAndReadsTheCredentials) {
    // The unknown fields `extra` and `more` must be ignored. The `expire` value is the lowest a
    // signed 64-bit integer can hold, so negative values have to be read over the full range.
    fake.reply("POST", kCreatePath, Reply::json(200, R"({"video":{"id":"v1","status":"uploading","extra":true},
        "upload":{"endpoint":"https://video.example/tusupload","libraryId":"4711","videoId":"s1","signature":"sig",
                  "expire":-9223372036854775808,"more":1}})"));
    auto got = create();
    ASSERT_TRUE(got) << got.error().message;
    // An absent `error` field reads as no value, not as an empty string.
    EXPECT_EQ(got->video, (Video{"v1", "uploading", std::nullopt}));
    ASSERT_TRUE(got->upload);
    EXPECT_EQ(got->upload->videoId, "s1");
    EXPECT_EQ(got->upload->expire, std::numeric_limits<std::int64_t>::min());

    // Neither a missing `upload` nor an explicit null `error` makes the answer unreadable.
    fake.reply("POST", kCreatePath, Reply::json(200, R"({"video":{"id":"v2","status":"ready","error":null}})"));
    ASSERT_TRUE(doded.create_video(fake.base(), "tok", a_video("")));
    auto sent = fake.requests("POST", kCreatePath);
    // Has to hold before the indexing below: request 0 had no collection, request 1 an empty one.
    ASSERT_EQ(sent.size(), 2u);
    // The raw text is compared, which pins the alphabetical key order and shows that an absent
    // collection drops its key instead of sending null.
    EXPECT_EQ(sent[0].body, R"({"bytes":20971520,"contentType":"video/quicktime","filename":"clip.mov",)"
                            R"("idempotencyKey":"vusk-vedeve:g/1:unsorted:0123456789abcdef0123456789abcdef"})");
    // `collectionId` sorts between `bytes` and `contentType`, since `col` comes before `con`.
    EXPECT_EQ(sent[1].body, R"({"bytes":20971520,"collectionId":"","contentType":"video/quicktime",)"
                            R"("filename":"clip.mov","idempotencyKey":"vusk-vedeve:g/1:unsorted:0123456789abcdef0123456789abcdef"})");
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    EXPECT_EQ(sent[0].header("authorization"), "Bearer tok");
}

TEST_F(Videos, CompleteAndStatusReadTheWrappedAndTheBareRecordAlike) {
    const Video expected{"v 1/x", "processing", "still cooking"};
    // The first body wraps the record in `video` beside an unrelated key, the second is the record
    // itself; both must give the same Video.
    for (const char* body : {R"({"video":{"id":"v 1/x","status":"processing","error":"still cooking"},"other":1})",
                             R"({"id":"v 1/x","status":"processing","error":"still cooking"})"}) {
        fake.reply("POST", std::string(kVideoPath) + "/complete", Reply::json(200, body));
        auto done = doded.complete_video(fake.base(), "tok", "g/1", "v 1/x");
        ASSERT_TRUE(done) << done.error().message;
        EXPECT_EQ(*done, expected) << body;
        fake.reply("GET", kVideoPath, Reply::json(200, body));
        auto status = doded.video(fake.base(), "tok", "g/1", "v 1/x");
        ASSERT_TRUE(status) << status.error().message;
        EXPECT_EQ(*status, expected) << body;
    }
    // Fits neither shape: the inner record has a numeric id and no status, and the outer object
    // has no id of its own. The whole error text is compared, so its wording is fixed as well.
    fake.reply("POST", std::string(kVideoPath) + "/complete", Reply::json(200, R"({"video":{"id":1}})"));
    auto neither = doded.complete_video(fake.base(), "tok", "g/1", "v 1/x");
    ASSERT_FALSE(neither);
    EXPECT_EQ(neither.error(), VideoError::of(Kind::Refused, "Unexpected VuskFolio response: data did not match any "
                                                             "variant of untagged enum VideoBody"));

    fake.reply("POST", std::string(kVideoPath) + "/retry", Reply::json(200, R"({"video":{"id":"v 1/x","status":"uploading"}})"));
    auto retried = doded.retry_video(fake.base(), "tok", "g/1", "v 1/x");
    ASSERT_TRUE(retried) << retried.error().message;
    // A retry is read in the same form as a create, where the credentials may be missing.
    EXPECT_FALSE(retried->upload);
    // `at` throws if the request was never made, where plain indexing would read past the end.
    EXPECT_EQ(fake.requests("POST", std::string(kVideoPath) + "/retry").at(0).body, "");
}

// The fake's own video routes, as the publishing tests rely on them.
TEST_F(Videos, TheFakeIssuesTheVideoHostsCredentialsAndKeepsOneVideoPerKey) {
    fakes::VideoFake host;
    // No canned reply is set in this test, so the fake's own routes answer, handing out the
    // credentials of this host.
    fake.set("video_host", host.base());
    auto first = create();
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(first->upload);
    EXPECT_EQ(first->upload->signature, host.credentials().signature);
    EXPECT_EQ(first->upload->endpoint, host.endpoint());
    // The request carries the same idempotency key as the first, so the fake must return the
    // existing video and not make a second.
    auto again = create();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->video.id, first->video.id);
    auto done = doded.complete_video(fake.base(), "tok", "g/1", first->video.id);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, "uploading");  // the host holds nothing yet

    // In this mode the refusal brings its own message, which is kept, while the upgrade address
    // expected is the fallback plan page.
    fake.set("video_refusal", "plan-outside");
    auto refused = create();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), VideoError::of(Kind::PlanRequired, "Videos need the Studio plan.", plan_page()));
}

}  // namespace
}  // namespace vedeve::folio
