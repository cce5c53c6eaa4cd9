// The RAW-originals calls of the gallery client against the gallery fake and the storage fake:
// how every kind of answer is classified, what each request carries, and the two guards on part
// PUTs (an address that isn't http or https, and a stall limit in place of the whole-request one).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "fakes/folio_fake.hpp"
#include "fakes/process.hpp"
#include "fakes/storage_fake.hpp"
#include "folio/doded.hpp"
#include "support/testkit.hpp"
#include "util/sha256.hpp"
#include "util/time.hpp"

namespace vedeve::folio {
namespace {

using namespace std::chrono_literals;
using fakes::FolioFake;
using fakes::Reply;
using fakes::StorageFake;
using Kind = OriginalError::Kind;
using PartKind = originals::PartError::Kind;

constexpr const char* kCreatePath = "/api/publish/galleries/g1/originals";
// Serves as the declared digest where the content plays no part. Tests that expect an upload to
// pass the checksum replace it with the digest of their own bytes.
constexpr const char* kSha = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// The size of 12 matters in the test of scripted forms, where a part size of 5 splits it into
// three parts of 5, 5 and 2 bytes.
NewOriginal an_original(db::OriginalsMode mode = db::OriginalsMode::Full) {
    return {"job-1", "g1", mode, "Originals/Day 1/IMG_0001.CR3", kSha, 12};
}

// Shared ownership lets a request body keep the bytes after the string passed in here has gone out
// of scope.
std::shared_ptr<const std::string> bytes_of(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

struct Originals : testing::Test {
    FolioFake fake;
    StorageFake storage;
    Doded doded;
    testkit::TempDir dir;

    // Links the two fakes, so that the part addresses the gallery hands out lead to the storage of
    // the same test.
    void SetUp() override { fake.use_storage(storage); }

    Result<OriginalStart, OriginalError> create() { return doded.create_original(fake.base(), "tok", an_original()); }
    std::string plan_page() const { return fake.base() + "/studio/settings/plan"; }
    // A part URL on the storage fake that works for an hour.
    std::string part_url(std::int64_t n = 1, const std::string& upload = "up-1") const {
        return storage.part_url(upload, n, util::unix_now() + 3600);
    }
    Result<std::string, originals::PartError> put(const std::string& url, std::string bytes) {
        // The body names a content type on purpose: the outcome test checks that the PUT goes out
        // without it.
        return doded.put_original_part(url, http::Body::shared(bytes_of(std::move(bytes)), "application/octet-stream"));
    }
};

// Every answer of the service that is not a success, and the successes that can't be read.
TEST_F(Originals, TheAnswerRuleOverItsEdgeCases) {
    struct Case {
        const char* what;
        Reply reply;
        OriginalError expected;
    };
    const std::string plan = plan_page();
    const std::string plan_default = "RAW originals need a VuskFolio plan with RAW.";
    // The 64 KiB of blanks keep the JSON valid but push its end far beyond the 100 bytes after
    // which the connection drops. The body can't be read in full, so the 503 alone has to settle
    // the kind.
    Reply broken_503 = Reply::json(503, std::string(64 * 1024, ' ') + R"({"message":"busy"})");
    broken_503.faults.drop_after = 100;
    Reply redirect(302, "", "", {{"Location", "/elsewhere"}});
    // A 402 is a plan refusal whatever its body; a 403 is one only if the body has a link, else it
    // means not found. The text comes from a non-blank message, then the error code, then a
    // default, though 401, 408, 429 and 5xx carry none. A link counts only as a path that stays
    // under /studio/, so /studio/../account falls back to the plan page despite its beginning. One
    // field of the wrong type discards the whole body, which is why the message "m" is lost.
    const std::vector<Case> cases = {
        {"402 not JSON", Reply::text(402, "Payment Required"), OriginalError::of(Kind::PlanRequired, plan_default, plan)},
        {"403 upgradeUrl", Reply::json(403, R"({"upgradeUrl":"/studio/billing?from=raw"})"),
         OriginalError::of(Kind::PlanRequired, plan_default, fake.base() + "/studio/billing?from=raw")},
        {"403 only href", Reply::json(403, R"({"href":"/studio/plans","message":"Upgrade for RAW"})"),
         OriginalError::of(Kind::PlanRequired, "Upgrade for RAW", fake.base() + "/studio/plans")},
        {"upgradeUrl wins over href", Reply::json(402, R"({"upgradeUrl":"/studio/a","href":"/studio/b"})"),
         OriginalError::of(Kind::PlanRequired, plan_default, fake.base() + "/studio/a")},
        {"403 without a link", Reply::json(403, R"({})"),
         OriginalError::of(Kind::NotFound, "This gallery isn't in your VuskFolio studio.")},
        {"403 without a link, an error code", Reply::json(403, R"({"error":"forbidden"})"),
         OriginalError::of(Kind::NotFound, "forbidden")},
        {"absolute link", Reply::json(402, R"({"upgradeUrl":"https://evil.example/studio/plan"})"),
         OriginalError::of(Kind::PlanRequired, plan_default, plan)},
        {"link outside the studio", Reply::json(402, R"({"upgradeUrl":"/account/plan"})"),
         OriginalError::of(Kind::PlanRequired, plan_default, plan)},
        {"link that climbs out of the studio", Reply::json(402, R"({"upgradeUrl":"/studio/../account"})"),
         OriginalError::of(Kind::PlanRequired, plan_default, plan)},
        {"link with a user name", Reply::json(402, R"({"upgradeUrl":"@evil.example/studio/x"})"),
         OriginalError::of(Kind::PlanRequired, plan_default, plan)},
        {"a link of the wrong type reads as no body", Reply::json(403, R"({"upgradeUrl":5,"message":"m"})"),
         OriginalError::of(Kind::NotFound, "This gallery isn't in your VuskFolio studio.")},
        {"blank message, error code", Reply::json(404, R"({"message":" \t ","error":"gallery_gone"})"),
         OriginalError::of(Kind::NotFound, "gallery_gone")},
        {"blank message, nothing else", Reply::json(400, R"({"message":"   "})"),
         OriginalError::of(Kind::Refused, "VuskFolio refused the original (HTTP 400)")},
        {"plan refusal with a blank message", Reply::json(402, R"({"message":" "})"),
         OriginalError::of(Kind::PlanRequired, plan_default, plan)},
        {"422 checksum_mismatch", Reply::json(422, R"({"error":"checksum_mismatch","message":"no"})"),
         OriginalError::of(Kind::ChecksumMismatch)},
        {"422 other code", Reply::json(422, R"({"error":"too_large"})"), OriginalError::of(Kind::Refused, "too_large")},
        {"422 other code with a message", Reply::json(422, R"({"error":"too_large","message":"Too large."})"),
         OriginalError::of(Kind::Refused, "Too large.")},
        {"422 unreadable", Reply::text(422, "checksum_mismatch"),
         OriginalError::of(Kind::Refused, "VuskFolio refused the original (HTTP 422)")},
        {"401", Reply::json(401, R"({"message":"Sign in"})"), OriginalError::of(Kind::SignedOut)},
        {"408", Reply::json(408, R"({"message":"slow"})"), OriginalError::of(Kind::Unreachable)},
        {"429", Reply::json(429, R"({"message":"later"})"), OriginalError::of(Kind::Unreachable)},
        {"503 with a message", Reply::json(503, R"({"message":"down"})"), OriginalError::of(Kind::Unreachable)},
        {"503 whose body breaks off", broken_503, OriginalError::of(Kind::Unreachable)},
        {"a status above 599", Reply::json(600, R"({"message":"odd"})"), OriginalError::of(Kind::Unreachable)},
        {"a redirect is not followed", redirect,
         OriginalError::of(Kind::Refused, "VuskFolio refused the original (HTTP 302)")},
    };
    for (const auto& c : cases) {
        fake.reply("POST", kCreatePath, c.reply);
        auto got = create();
        ASSERT_FALSE(got) << c.what;
        // The comparison covers kind, message and link together, so a case also fails if a link
        // turns up on an error that shouldn't have one.
        EXPECT_EQ(got.error(), c.expected) << c.what << ": " << got.error().message << " / " << got.error().upgrade_url;
    }
    // The status alone doesn't prove that the redirect was left alone; the absence of a request to
    // its target does.
    EXPECT_EQ(fake.requests("GET", "/elsewhere").size(), 0u);

    auto nowhere = doded.create_original("http://127.0.0.1:9", "tok", an_original());
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().kind, Kind::Unreachable);
}

TEST_F(Originals, CreateAnswersWithAndWithoutASession) {
    // A file the service already holds comes back without an upload. An absent key and an explicit
    // null, tried next, mean the same.
    fake.reply("POST", kCreatePath, Reply::json(200, R"({"original":{"id":"o1","status":"complete","extra":1}})"));
    auto held = create();
    ASSERT_TRUE(held) << held.error().message;
    EXPECT_EQ(held->original, (Original{"o1", "complete"}));
    EXPECT_FALSE(held->upload);

    fake.reply("POST", kCreatePath, Reply::json(200, R"({"original":{"id":"o2","status":"pending"},"upload":null})"));
    auto none = create();
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->upload);

    // The list starts at part 2, so a part's number has to be taken from its n and not from its
    // place in the list. The missing expiry reads as unset.
    fake.reply("POST", kCreatePath, Reply::json(200, R"({"original":{"id":"o3","status":"uploading"},
        "upload":{"uploadId":"u3","partSize":4,"parts":[{"n":2,"url":"http://x/2"}]}})"));
    auto session = create();
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->upload);
    EXPECT_EQ(session->upload->upload_id, "u3");
    EXPECT_EQ(session->upload->part_size, 4u);
    EXPECT_EQ(session->upload->parts, (std::vector<UploadPart>{{2, "http://x/2"}}));
    EXPECT_FALSE(session->upload->expires_at);

    // Where why is null just the common prefix is checked, because the rest of the message is the
    // JSON reader's own wording.
    struct Unreadable {
        const char* body;
        const char* why;
    };
    // A readable success needs a known original, an unsigned part size, nothing after the JSON and
    // no repeated key. Each breach is refused for good instead of counting as unreachable,
    // although the status was 200.
    for (const auto& c : std::vector<Unreadable>{
             {R"({"upload":null})", "missing field `original`"},
             {R"({"original":{"id":"o","status":"x"},"upload":{"uploadId":"u","partSize":-1,"parts":[]}})",
              "invalid value: integer `-1`, expected u64"},
             {R"({"original":{"id":"o","status":"x"}} trailing)", nullptr},
             {R"({"original":{"id":"o","status":"x"},"original":{"id":"o","status":"x"}})", nullptr},
         }) {
        fake.reply("POST", kCreatePath, Reply::json(200, c.body));
        auto got = create();
        ASSERT_FALSE(got) << c.body;
        EXPECT_EQ(got.error().kind, Kind::Refused) << c.body;
        EXPECT_EQ(got.error().message.rfind("Unexpected VuskFolio response: ", 0), 0u) << got.error().message;
        if (c.why) {
            EXPECT_EQ(got.error().message, unexpected_response(c.why));
        }
    }
}

TEST_F(Originals, CompleteReadsTheOriginalWrappedOrBare) {
    const std::string path = "/api/publish/galleries/g1/originals/o1/complete";
    // Answers queued for the same path are used in the order they were added, so the four
    // complete() calls below meet these four bodies one after another.
    fake.reply("POST", path, Reply::json(200, R"({"original":{"id":"o1","status":"complete"}})"));
    // Here "original" is a number, so the wrapped form doesn't fit and the reader falls back to
    // the bare one, where that key is just an unknown extra.
    fake.reply("POST", path, Reply::json(200, R"({"id":"o1","status":"processing","original":7})"));
    fake.reply("POST", path, Reply::json(200, R"({"original":{"id":"o1"}})"));
    fake.reply("POST", path, Reply::json(200, R"([])"));
    auto complete = [&] { return doded.complete_original(fake.base(), "tok", "g1", "o1", {}); };
    EXPECT_EQ(*complete(), (Original{"o1", "complete"}));
    EXPECT_EQ(*complete(), (Original{"o1", "processing"}));
    // The third body lacks a status inside its wrapper and has no id at the top level; the fourth
    // isn't an object. Neither form fits either of them, so both give the same message.
    for (int i = 0; i < 2; ++i) {
        auto neither = complete();
        ASSERT_FALSE(neither);
        EXPECT_EQ(neither.error(), OriginalError::of(Kind::Refused, "Unexpected VuskFolio response: data did not "
                                                                     "match any variant of untagged enum Body"));
    }
}

TEST_F(Originals, RequestsCarryTheDocumentedBodies) {
    struct Mode {
        db::OriginalsMode mode;
        const char* layout;
    };
    // Off has no layout name of its own and is sent as "full".
    for (const auto& m : std::vector<Mode>{{db::OriginalsMode::Full, "full"},
                                           {db::OriginalsMode::Split, "split"},
                                           {db::OriginalsMode::Selects, "selects"},
                                           {db::OriginalsMode::Off, "full"}}) {
        fake.reply("POST", kCreatePath, Reply::json(200, R"({"original":{"id":"o","status":"complete"}})"));
        ASSERT_TRUE(doded.create_original(fake.base(), "tok", an_original(m.mode)));
        // The log keeps growing over the loop, so the last entry is the request of this round.
        auto sent = fake.requests("POST", kCreatePath).back();
        // The body is compared as text, which fixes the alphabetical key order and shows that the
        // file name is sent beside the full archive path.
        EXPECT_EQ(sent.body, std::string(R"({"filename":"IMG_0001.CR3","jobKey":"job-1","layout":")") + m.layout +
                                 R"(","path":"Originals/Day 1/IMG_0001.CR3","sha256":")" + kSha + R"(","size":12})");
        EXPECT_EQ(sent.header("Authorization"), "Bearer tok");
        EXPECT_EQ(sent.header("Content-Type"), "application/json");
    }

    // The file name is the archive path's last normal component, else the whole path.
    struct Name {
        const char* path;
        const char* filename;
    };
    // A trailing slash or a dot is skipped, so x/y/ gives y and x/./ gives x. A path that ends in
    // two dots has no usable last name, and x/.. is then sent whole.
    for (const auto& n : std::vector<Name>{{"a.cr2", "a.cr2"}, {"x/y/", "y"}, {"x/./", "x"}, {"x/..", "x/.."},
                                           {"..", ".."}, {"/", "/"}, {"", ""}}) {
        fake.reply("POST", kCreatePath, Reply::json(200, R"({"original":{"id":"o","status":"complete"}})"));
        NewOriginal o = an_original();
        o.path = n.path;
        ASSERT_TRUE(doded.create_original(fake.base(), "tok", o));
        auto body = json::parse_strict(fake.requests("POST", kCreatePath).back().body);
        EXPECT_EQ((*body)["filename"], n.filename) << n.path;
    }

    // Ids are form-encoded into the path; parts go ascending with their ETags as received.
    const std::string base = "/api/publish/galleries/g+1%2Fx/originals/o+1%2Fy";
    // The ids contain a space and a slash, which become + and %2F, so each stays a single path
    // segment. There are two answers because the completion is sent twice, with parts and without.
    fake.reply("POST", base + "/complete", Reply::json(200, R"({"id":"o 1/y","status":"complete"})"));
    fake.reply("POST", base + "/complete", Reply::json(200, R"({"id":"o 1/y","status":"complete"})"));
    fake.reply("POST", base + "/parts", Reply::json(200, R"([])"));
    fake.reply("PATCH", base, Reply::json(200, R"({})"));
    ASSERT_TRUE(doded.complete_original(fake.base(), "tok", "g 1/x", "o 1/y",
                                        {{3, R"("c")"}, {1, R"(W/"a b")"}, {2, "\tb"}}));
    ASSERT_TRUE(doded.complete_original(fake.base(), "tok", "g 1/x", "o 1/y", {}));
    ASSERT_TRUE(doded.original_parts(fake.base(), "tok", "g 1/x", "o 1/y", 3));
    ASSERT_TRUE(doded.move_original(fake.base(), "tok", "g 1/x", "o 1/y", "Selects/a.cr2"));
    auto completes = fake.requests("POST", base + "/complete");
    ASSERT_EQ(completes.size(), 2u);
    // The parts were passed as 3, 1, 2 and must arrive as 1, 2, 3. The ETags keep their quotes,
    // the W/ prefix and even a leading tab, escaped only as JSON requires; a trimmed or unquoted
    // ETag would no longer be the one the storage gave out.
    EXPECT_EQ(completes[0].body, R"({"parts":[{"etag":"W/\"a b\"","n":1},{"etag":"\tb","n":2},{"etag":"\"c\"","n":3}]})");
    // An empty list is still sent as a key, which is how an original without parts is completed.
    EXPECT_EQ(completes[1].body, R"({"parts":[]})");
    EXPECT_EQ(fake.requests("POST", base + "/parts").at(0).body, R"({"from":3})");
    auto moved = fake.requests("PATCH", base).at(0);
    EXPECT_EQ(moved.body, R"({"path":"Selects/a.cr2"})");
    EXPECT_EQ(moved.header("Authorization"), "Bearer tok");
}

TEST_F(Originals, PartsAndMoveAnswers) {
    const std::string parts = "/api/publish/galleries/g1/originals/o1/parts";
    // The list may be wrapped in an object, whose other keys are ignored, or stand alone. The
    // third body has no parts key and the fourth has a part without an address, so both fail in
    // either form.
    fake.reply("POST", parts, Reply::json(200, R"({"parts":[{"n":3,"url":"http://s/3"}],"more":true})"));
    fake.reply("POST", parts, Reply::json(200, R"([{"n":3,"url":"http://s/3"}])"));
    fake.reply("POST", parts, Reply::json(200, R"({"list":[]})"));
    fake.reply("POST", parts, Reply::json(200, R"({"parts":[{"n":3}]})"));
    const std::vector<UploadPart> third = {{3, "http://s/3"}};
    EXPECT_EQ(*doded.original_parts(fake.base(), "tok", "g1", "o1", 3), third);
    EXPECT_EQ(*doded.original_parts(fake.base(), "tok", "g1", "o1", 3), third);
    for (int i = 0; i < 2; ++i) {
        auto bad = doded.original_parts(fake.base(), "tok", "g1", "o1", 3);
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().message,
                  "Unexpected VuskFolio response: data did not match any variant of untagged enum Parts");
    }

    const std::string move = "/api/publish/galleries/g1/originals/o1";
    // A move needs nothing from the answer, but the body must still be JSON: null is enough, while
    // plain text and an empty body are refused even with status 200.
    fake.reply("PATCH", move, Reply::json(200, "null"));
    fake.reply("PATCH", move, Reply::text(200, "moved"));
    fake.reply("PATCH", move, Reply::empty(200));
    EXPECT_TRUE(doded.move_original(fake.base(), "tok", "g1", "o1", "p"));
    for (int i = 0; i < 2; ++i) {
        auto unreadable = doded.move_original(fake.base(), "tok", "g1", "o1", "p");
        ASSERT_FALSE(unreadable);
        EXPECT_EQ(unreadable.error().kind, Kind::Refused);
        EXPECT_EQ(unreadable.error().message.rfind("Unexpected VuskFolio response: ", 0), 0u);
    }
}

TEST_F(Originals, PartPutOutcomes) {
    auto ok = put(part_url(), "hello");
    ASSERT_TRUE(ok) << ok.error().message;
    // The ETag is returned with its quotes, since the completion has to repeat it exactly.
    EXPECT_EQ(ok->front(), '"');
    EXPECT_EQ(*ok, fakes::storage_etag(fakes::stored_part(storage.dir(), "up-1", 1)));
    EXPECT_EQ(storage.part("up-1", 1), "hello");
    auto seen = storage.log().back();
    // The signed address is the whole permission for a part, so the bearer token of the gallery
    // service must not travel to the storage.
    EXPECT_FALSE(seen.header("Authorization"));
    EXPECT_FALSE(seen.header("Content-Type"));
    EXPECT_EQ(seen.header("Content-Length"), "5");

    struct Case {
        Reply reply;
        Result<std::string, originals::PartError> expected;
    };
    std::vector<Case> cases;
    // An ETag is passed on as it came, tab included, and an empty one still counts as present. A
    // missing header and one with bytes outside ASCII are both refused, because neither gives a
    // value that could be sent back.
    cases.push_back({Reply(200, "", "", {{"ETag", "W/\"x\ty\""}}), std::string("W/\"x\ty\"")});
    cases.push_back({Reply(200, "", "", {{"ETag", ""}}), std::string()});
    cases.push_back({Reply::empty(200), Err(originals::PartError::refused("Storage didn't return an ETag for the part"))});
    cases.push_back({Reply(200, "", "", {{"ETag", "\"caf\xC3\xA9\""}}),
                     Err(originals::PartError::refused("Storage didn't return an ETag for the part"))});
    // A 403 has its own kind, which sets an address that has run out apart from a refusal that a
    // new address wouldn't cure.
    cases.push_back({Reply::empty(403), Err(originals::PartError{PartKind::Expired, {}})});
    // 408, 429 and the statuses from 500 to 599 are transient. The neighbours in the next list
    // show the edge: 599 is still transient, but 600 is a refusal.
    for (int status : {408, 429, 500, 503, 599})
        cases.push_back({Reply::empty(status), Err(originals::PartError{PartKind::Transient, {}})});
    for (int status : {400, 404, 409, 301, 600})
        cases.push_back({Reply::empty(status),
                         Err(originals::PartError::refused("Storage refused the part (HTTP " + std::to_string(status) + ")"))});
    for (const auto& c : cases) {
        storage.reply(c.reply);
        auto got = put(part_url(), "abc");
        // Success is compared first, so that the branches below read a value or an error only
        // where both sides have it.
        EXPECT_EQ(static_cast<bool>(got), static_cast<bool>(c.expected)) << c.reply.status;
        if (got && c.expected) {
            EXPECT_EQ(*got, *c.expected);
        } else if (!got && !c.expected) {
            EXPECT_EQ(got.error(), c.expected.error()) << c.reply.status;
        }
    }

    // The storage's own refusals: an expired or forged URL, a token or a content type.
    auto expired = put(storage.part_url("up-1", 2, util::unix_now() - 1), "abc");
    ASSERT_FALSE(expired);
    EXPECT_EQ(expired.error().kind, PartKind::Expired);
    std::string forged = part_url(2);
    // Swapping the last character for 0, or for 1 if it was 0 already, guarantees a changed
    // signature whatever the real one ended in.
    forged.back() = forged.back() == '0' ? '1' : '0';
    EXPECT_EQ(put(forged, "abc").error().kind, PartKind::Expired);
    // These two requests go round put_original_part to show that the storage fake really refuses a
    // token or a content type. Otherwise the successful PUTs above would say nothing about the
    // headers left out.
    http::Request with_token;
    with_token.method = "PUT";
    with_token.url = part_url(2);
    with_token.body = http::Body::bytes_of("abc", "");
    with_token.bearer("tok");
    EXPECT_EQ(doded.client().send(with_token)->status, 400);
    // Removing the token first leaves the content type as the only possible reason for the second
    // 400.
    with_token.headers.clear();
    with_token.body = http::Body::bytes_of("abc", "application/octet-stream");
    EXPECT_EQ(doded.client().send(with_token)->status, 400);
    // None of the refused uploads may have left bytes behind under this part number.
    EXPECT_FALSE(storage.part("up-1", 2));

    EXPECT_EQ(put("http://127.0.0.1:9/parts/up-1/1", "abc").error().kind, PartKind::Transient);
}

TEST_F(Originals, PartsSentFromAFileRange) {
    const auto file = dir / "IMG_0001.CR3";
    std::string content;
    // The repeating alphabet makes a shifted range visible: offset 40000 falls on the letter m,
    // since 40000 leaves 12 when divided by 26, and a start one byte off would change the hash.
    for (int i = 0; i < 100'000; ++i) content += static_cast<char>('a' + i % 26);
    testkit::write_file(file, content);

    // The range is given as offset and length, so this sends bytes 40000 to 69999. The image type
    // named here must not reach the storage either.
    auto sent = doded.put_original_part(part_url(2), http::Body::file_range({file, 40'000, 30'000}, "image/x-canon-cr3"));
    ASSERT_TRUE(sent) << sent.error().message;
    auto seen = storage.log().back();
    EXPECT_EQ(seen.body_sha256, util::sha256_hex(content.substr(40'000, 30'000)));
    EXPECT_FALSE(seen.header("Content-Type"));
    EXPECT_EQ(storage.part("up-1", 2), content.substr(40'000, 30'000));

    // A working copy shorter than the part is the part's own read error, not the storage's answer.
    auto short_read = doded.put_original_part(part_url(3), http::Body::file_range({file, 90'000, 20'000}, ""));
    ASSERT_FALSE(short_read);
    EXPECT_EQ(short_read.error().kind, PartKind::Unreadable);
    EXPECT_FALSE(short_read.error().message.empty());
    auto missing = doded.put_original_part(part_url(3), http::Body::file_range({dir / "gone.CR3", 0, 10}, ""));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, PartKind::Unreadable);
    // Neither the part that broke off halfway nor the one whose file is missing may count as
    // stored.
    EXPECT_FALSE(storage.part("up-1", 3));
}

// The service names where a part goes; only http and https may take it, so an answer can neither
// write a local file nor have the part retried for ever on an address that can't work.
TEST_F(Originals, APartAddressThatIsNotHttpIsRefusedAtOnce) {
    const auto target = dir / "written-by-the-upload";
    const std::string invalid = "VuskFolio sent an invalid upload address";
    // Besides other schemes the list holds a text that isn't an address and an empty one. All are
    // refused with the same wording, and not as transient.
    for (const std::string& url : {"file://" + target.string(), std::string("ftp://127.0.0.1:9/part"),
                                   std::string("gopher://127.0.0.1:9/"), std::string("not a url"), std::string()}) {
        auto got = put(url, "RAW bytes");
        ASSERT_FALSE(got) << url;
        EXPECT_EQ(got.error(), originals::PartError::refused(invalid)) << url;
    }
    EXPECT_FALSE(std::filesystem::exists(target));

    // A storage that redirects to a local file is refused on its status; the redirect isn't taken.
    storage.reply(Reply(302, "", "", {{"Location", "file://" + target.string()}}));
    auto redirected = put(part_url(), "RAW bytes");
    ASSERT_FALSE(redirected);
    EXPECT_EQ(redirected.error(), originals::PartError::refused("Storage refused the part (HTTP 302)"));
    EXPECT_FALSE(std::filesystem::exists(target));
    // One entry in all: the five bad addresses never reached the storage, and the redirected PUT
    // was sent once without a second try.
    EXPECT_EQ(storage.log().size(), 1u);
}

// A part on an uplink slower than the client's whole-request limit still arrives; a storage that
// stops reading ends the PUT as transient once the stall window has passed.
TEST_F(Originals, PartPutsAreBoundedByTheStallLimitAlone) {
    http::ClientOptions shortened = Doded::default_options();
    // The limit is cut to 300 ms so that the test can exceed it quickly. The same client makes all
    // the calls below, which shows that the limit is lifted for part PUTs and stays in force
    // elsewhere.
    shortened.request_timeout = 300ms;
    Doded slow(shortened);
    // The socket buffers may take the whole part at once, so the window is longer than the read.
    const http::StallLimit patient{1024, 10s};
    const std::string part(128 * 1024, 'r');

    storage.read_slowly(128 * 1024);
    auto started = std::chrono::steady_clock::now();
    auto done = slow.put_original_part(part_url(1), http::Body::shared(bytes_of(part), ""), patient);
    ASSERT_TRUE(done) << done.error().kind << " " << done.error().message;
    // Without this lower bound a fast upload would pass too, and the test would no longer show
    // that a PUT may outlast the request limit.
    EXPECT_GT(std::chrono::steady_clock::now() - started, shortened.request_timeout.value());
    EXPECT_EQ(storage.part("up-1", 1), part);

    // The service's own calls keep the whole-request limit.
    Reply late = Reply::json(200, R"({"original":{"id":"o","status":"complete"}})");
    // One second is well above the 300 ms limit, so the call must give up before the answer comes.
    late.delay = 1000ms;
    fake.reply("POST", kCreatePath, late);
    EXPECT_EQ(slow.create_original(fake.base(), "tok", an_original()).error().kind, Kind::Unreachable);

    const http::StallLimit stall{1024, 1500ms};
    storage.stop_reading();
    // 16 MiB is meant to be more than the socket buffers can absorb. A small part could be handed
    // over completely even though the storage reads nothing, and the sending side would then never
    // stall.
    const std::string big(16 * 1024 * 1024, 'r');
    started = std::chrono::steady_clock::now();
    auto stalled = slow.put_original_part(part_url(2), http::Body::shared(bytes_of(big), ""), stall);
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().kind, PartKind::Transient);
    // The PUT may not end before the 1.5 second window has passed. The upper bound of 30 seconds
    // is generous, so a slow machine doesn't fail the test while an endless wait still does.
    EXPECT_GT(std::chrono::steady_clock::now() - started, stall.window);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

// The two fakes together speak the whole protocol: create with a partial list, refresh, parts
// from a file, complete with the storage's ETags, the checksum check, and a file already held.
TEST_F(Originals, TheFakesArchiveAnOriginalEndToEnd) {
    // Ten bytes in parts of 4 give three parts of 4, 4 and 2 bytes. With two listed at creation,
    // the third address has to be fetched separately.
    fake.set("part_size", 4);
    fake.set("parts_listed", 2);
    const auto file = dir / "a.cr2";
    const std::string content = "0123456789";
    testkit::write_file(file, content);
    NewOriginal o = an_original();
    o.sha256 = util::sha256_hex(content);
    o.size = content.size();

    auto started = doded.create_original(fake.base(), "tok", o);
    ASSERT_TRUE(started) << started.error().message;
    ASSERT_TRUE(started->upload);
    const auto& upload = *started->upload;
    EXPECT_EQ(started->original.status, "uploading");
    EXPECT_EQ(upload.part_size, 4u);
    ASSERT_EQ(upload.parts.size(), 2u);
    ASSERT_TRUE(upload.expires_at);

    std::vector<std::pair<std::int64_t, std::string>> etags;
    for (const auto& p : upload.parts) {
        // Part numbers start at 1, so part 2 begins at offset 4. A fixed length of 4 is right here
        // because the short last part isn't in this list.
        auto etag = doded.put_original_part(p.url, http::Body::file_range({file, (p.n - 1) * 4ull, 4}, ""));
        ASSERT_TRUE(etag) << etag.error().message;
        etags.emplace_back(p.n, *etag);
    }
    auto rest = doded.original_parts(fake.base(), "tok", "g1", started->original.id, 3);
    ASSERT_TRUE(rest);
    ASSERT_EQ(rest->size(), 1u);
    EXPECT_EQ(rest->at(0).n, 3);
    // The last part covers what remains, 2 bytes from offset 8; asking for 4 would run past the
    // end of the file and fail as unreadable.
    auto last = doded.put_original_part(rest->at(0).url, http::Body::file_range({file, 8, 2}, ""));
    ASSERT_TRUE(last);

    // A wrong ETag, a missing part and a reordered list all fail the checksum.
    auto mismatch = [&](std::vector<std::pair<std::int64_t, std::string>> parts) {
        auto got = doded.complete_original(fake.base(), "tok", "g1", started->original.id, std::move(parts));
        return !got && got.error().kind == Kind::ChecksumMismatch;
    };
    EXPECT_TRUE(mismatch({etags[0], etags[1], {3, "\"0\""}}));
    EXPECT_TRUE(mismatch({etags[0], etags[1]}));
    etags.emplace_back(3, *last);
    // A completion may be accepted while the service is still working on it. Repeating the call
    // with the same ETags is allowed and gives the final state once the fake is switched over.
    fake.set("complete_form", "processing");
    auto processing = doded.complete_original(fake.base(), "tok", "g1", started->original.id, etags);
    ASSERT_TRUE(processing) << processing.error().message;
    EXPECT_EQ(processing->status, "processing");
    fake.set("complete_form", "wrapped");
    auto done = doded.complete_original(fake.base(), "tok", "g1", started->original.id, etags);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(*done, (Original{started->original.id, "complete"}));

    // The same request after completion finds the file already held: the same id comes back
    // without a session, so nothing is uploaded twice.
    auto again = doded.create_original(fake.base(), "tok", o);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->original, *done);
    EXPECT_FALSE(again->upload);

    ASSERT_TRUE(doded.move_original(fake.base(), "tok", "g1", done->id, "Selects/a.cr2"));
    EXPECT_EQ(fake.originals().at(done->id).path, "Selects/a.cr2");

    // An empty file has no parts and completes with an empty list.
    NewOriginal empty = an_original();
    empty.sha256 = util::sha256_hex("");
    empty.size = 0;
    fake.set("complete_form", "bare");
    auto zero = doded.create_original(fake.base(), "tok", empty);
    // An empty file still gets a session, unlike a held one, but its part list is empty. It has to
    // be completed all the same before it counts as archived.
    ASSERT_TRUE(zero && zero->upload);
    EXPECT_TRUE(zero->upload->parts.empty());
    EXPECT_EQ(doded.complete_original(fake.base(), "tok", "g1", zero->original.id, {})->status, "complete");
}

TEST_F(Originals, TheGalleryFakesScriptedRefusalsAndForms) {
    // One setting drives both sides: the profile reports the plan without RAW, and the creation
    // below is refused because of it.
    fake.set("plan", {{"id", "basic"}, {"name", "Basic"}, {"raw", false}, {"video", true}});
    fake.set("capabilities", {"face_count"});
    auto me = doded.me(fake.base(), "tok");
    ASSERT_EQ(me.kind, MeLookup::Kind::Found);
    EXPECT_FALSE(me.profile->plan->raw);
    EXPECT_EQ(me.profile->capabilities, (std::vector<std::string>{"face_count"}));

    EXPECT_EQ(create().error(), OriginalError::of(Kind::PlanRequired, "RAW originals need a VuskFolio plan with RAW.",
                                                  plan_page()));
    // A 403 that names the plan page is a plan refusal too, with that page as the link.
    fake.set("plan_refusal", "403-href");
    EXPECT_EQ(create().error(), OriginalError::of(Kind::PlanRequired, "RAW originals need a VuskFolio plan with RAW.",
                                                  plan_page()));
    // With RAW allowed again the next obstacle shows: only g2 exists, so the request for g1 isn't
    // found.
    fake.set("plan", {{"id", "pro"}, {"name", "Pro"}, {"raw", true}, {"video", true}});
    fake.set("galleries", {"g2"});
    EXPECT_EQ(create().error().kind, Kind::NotFound);
    // The gallery is still the wrong one, yet the empty token is what gets reported, so the fake
    // checks the sign-in first.
    EXPECT_EQ(doded.create_original(fake.base(), "", an_original()).error().kind, Kind::SignedOut);

    // An empty list lifts the restriction instead of forbidding every gallery, which lets the
    // creation for g1 succeed below.
    fake.set("galleries", json::Json::array());
    fake.set("expires_at", false);
    fake.set("part_size", 5);
    fake.set("parts_form", "bare");
    fake.set("complete_form", "processing");
    auto started = create();
    ASSERT_TRUE(started && started->upload);
    EXPECT_FALSE(started->upload->expires_at);
    // The 12 bytes of the sample request in parts of 5 make 5, 5 and 2.
    EXPECT_EQ(started->upload->parts.size(), 3u);
    // The parts come as a bare list: read from any part on.
    for (const std::int64_t from : {1, 2, 3}) {
        auto parts = doded.original_parts(fake.base(), "tok", "g1", started->original.id, from);
        ASSERT_TRUE(parts) << from;
        std::vector<std::int64_t> numbers;
        for (const auto& part : *parts) numbers.push_back(part.n);
        std::vector<std::int64_t> want;
        // Each answer must run from the requested part to the last one: starting at 2 gives 2 and
        // 3.
        for (std::int64_t n = from; n <= 3; ++n) want.push_back(n);
        EXPECT_EQ(numbers, want) << from;
    }
    // No part was uploaded, so the check fails even though the fake is set to answer "processing";
    // that setting changes the form of a success, not the check.
    EXPECT_EQ(doded.complete_original(fake.base(), "tok", "g1", started->original.id, {})
                  .error().kind, Kind::ChecksumMismatch);
    EXPECT_EQ(doded.original_parts(fake.base(), "tok", "g1", "unknown", 1).error().kind, Kind::NotFound);
}

// The storage module in a fake-service process of its own, with the gallery module in another,
// sharing the signing key and the parts folder through their settings.
TEST(StorageFakeProcess, TheGalleryHandsOutItsAddressesAndReadsItsParts) {
    // Declared before the two processes, so it is destroyed after them and the parts folder exists
    // for as long as they run.
    testkit::TempDir dir;
    const std::string parts = (dir / "parts").string();
    // The storage has to start first, because its address goes into the settings of the gallery
    // process.
    auto storage = fakes::ServiceProcess::start(
        {{"listener", "raw"}, {"modules", {"storage"}}, {"settings", {{"storage", {{"key", "k2"}, {"dir", parts}}}}}});
    auto gallery = fakes::ServiceProcess::start(
        {{"modules", {"gallery"}},
         {"settings", {{"gallery", {{"part_size", 3}, {"storage", {{"base", storage->base_url()}, {"key", "k2"},
                                                                   {"dir", parts}}}}}}}});
    Doded doded;
    NewOriginal o = an_original();
    o.sha256 = util::sha256_hex("abcd");
    o.size = 4;
    auto started = doded.create_original(gallery->base_url(), "tok", o);
    ASSERT_TRUE(started && started->upload) << (started ? "no session" : started.error().message);
    // Four bytes in parts of 3 make two parts, "abc" and "d".
    ASSERT_EQ(started->upload->parts.size(), 2u);
    EXPECT_EQ(started->upload->parts[0].url.rfind(storage->base_url() + "/parts/", 0), 0u);
    std::vector<std::pair<std::int64_t, std::string>> etags;
    for (const auto& [n, bytes] : std::vector<std::pair<std::int64_t, std::string>>{{1, "abc"}, {2, "d"}}) {
        // Part numbers start at 1 while the list starts at 0, hence n - 1. This holds because the
        // gallery listed both parts from the first one on.
        auto etag = doded.put_original_part(started->upload->parts[n - 1].url,
                                            http::Body::shared(bytes_of(bytes), ""));
        ASSERT_TRUE(etag) << etag.error().message;
        etags.emplace_back(n, *etag);
    }
    // The gallery can confirm the digest of "abcd" only by reading the parts the other process
    // stored, so success shows that the folder is really shared.
    auto done = doded.complete_original(gallery->base_url(), "tok", "g1", started->original.id, etags);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(done->status, "complete");
}

}  // namespace
}  // namespace vedeve::folio
