// One preview publish against the gallery fake: the request as the service receives it, and
// how each answer becomes an outcome. Also the fake's own checks of the publishing routes.
#include <gtest/gtest.h>

#include "fakes/folio_fake.hpp"
#include "folio/doded.hpp"
#include "util/http.hpp"
#include "util/sha256.hpp"

namespace vedeve::folio {
namespace {

using fakes::FolioFake;
using fakes::Reply;
using Kind = PublishOutcome::Kind;

PublishRequest request_of(std::string body) {
    PublishRequest r;
    r.gallery_id = "g 1";
    r.collection_id = "vusk-vedeve:g 1";
    r.photo_id = "0123456789abcdef0123456789abcdef";
    r.filename = "IMG_0001.jpg";
    r.body = std::make_shared<const std::string>(std::move(body));
    return r;
}

TEST(Publish, QueryPairsKeepTheirOrderAndOnlyTheOptionalOnesGiven) {
    auto r = request_of("x");
    EXPECT_EQ(Doded::publish_query(r),
              "galleryId=g+1&collectionId=vusk-vedeve%3Ag+1&collectionName=Vusk+Vedeve&"
              "photoId=0123456789abcdef0123456789abcdef&filename=IMG_0001.jpg");
    r.target_collection_id = "c/2";
    r.face_count = 0;
    r.eyes = std::make_pair(2u, false);
    EXPECT_EQ(Doded::publish_query(r),
              "galleryId=g+1&collectionId=vusk-vedeve%3Ag+1&collectionName=Vusk+Vedeve&"
              "photoId=0123456789abcdef0123456789abcdef&filename=IMG_0001.jpg&targetCollectionId=c%2F2&"
              "faceCount=0&eyesClosedCount=2&eyesClosedMain=false");
}

TEST(Publish, SendsTheBodyWithItsDigestAndTokenToTheService) {
    FolioFake fake;
    http::Client client;
    const std::string body(300 * 1024, '\xd8');
    auto out = Doded::publish(client, fake.base(), "tok-1", request_of(body));
    EXPECT_EQ(out.kind, Kind::done);
    EXPECT_EQ(out.asset_id, "asset-1");
    auto sent = fake.publishes();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/api/lightroom/publish?" + Doded::publish_query(request_of(body)));
    EXPECT_EQ(sent[0].header("authorization"), "Bearer tok-1");
    EXPECT_EQ(sent[0].header("x-sha256"), util::sha256_hex(body));
    EXPECT_EQ(sent[0].body_sha256, util::sha256_hex(body));
    EXPECT_EQ(sent[0].header("expect"), std::nullopt);
}

TEST(Publish, EachAnswerBecomesItsOutcome) {
    struct Case {
        Reply reply;
        Kind kind;
        std::string text;
    };
    const std::vector<Case> cases = {
        {Reply::json(200, R"({"assetId":"a-9","extra":1})"), Kind::done, ""},
        {Reply::json(201, R"({"assetId":"a-10"})"), Kind::done, ""},
        {Reply::json(200, R"({"id":"a-9"})"), Kind::transient, ""},
        {Reply::json(200, R"({"assetId":7})"), Kind::transient, ""},
        {Reply::text(200, "ok"), Kind::transient, ""},
        {Reply::json(408, "{}"), Kind::transient, ""},
        {Reply::json(429, R"({"message":"Slow down"})"), Kind::transient, ""},
        {Reply::json(500, "{}"), Kind::transient, ""},
        {Reply::json(503, R"({"message":"Down"})"), Kind::transient, ""},
        {Reply::json(599, "{}"), Kind::transient, ""},
        {Reply::json(404, R"({"error":"not_found","message":"Gallery removed"})"), Kind::refused, "Gallery removed"},
        {Reply::json(403, R"({"error":"forbidden"})"), Kind::refused, "forbidden"},
        {Reply::json(401, "{}"), Kind::refused, "401 Unauthorized"},
        {Reply(302, "", "", {{"Location", "http://127.0.0.1:9/"}}), Kind::refused, "302 Found"},
    };
    FolioFake fake;
    http::Client client;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.reply.status) + " " + c.reply.body);
        fake.reply("PUT", "/api/lightroom/publish", c.reply);
        auto out = Doded::publish(client, fake.base(), "tok-1", request_of("jpeg"));
        EXPECT_EQ(out.kind, c.kind);
        EXPECT_EQ(out.text, c.text);
    }
    EXPECT_EQ(fake.publishes().size(), cases.size());
}

TEST(Publish, NoAnswerIsTransientAndAnUnusableAddressIsRefused) {
    http::Client client;
    EXPECT_EQ(Doded::publish(client, "http://127.0.0.1:9", "t", request_of("x")).kind, Kind::transient);
    auto bad = Doded::publish(client, "not a url", "t", request_of("x"));
    EXPECT_EQ(bad.kind, Kind::refused);
    EXPECT_FALSE(bad.text.empty());
    auto plain = Doded::publish(client, "http://example.com", "t", request_of("x"));
    EXPECT_EQ(plain.kind, Kind::refused);
    EXPECT_FALSE(plain.text.empty());
}

TEST(GalleryFake, PublishingRoutesCheckTokenTypeAndDigest) {
    FolioFake fake;
    http::Client client;
    auto put = [&](bool token, std::string type, std::string digest) {
        http::Request r;
        r.method = "PUT";
        r.url = fake.base() + "/api/lightroom/publish?galleryId=g";
        r.body = http::Body::bytes_of("jpeg", std::move(type));
        if (token) r.bearer("t");
        r.header("x-sha256", std::move(digest));
        auto sent = client.send(r);
        return sent ? sent->status : -1;
    };
    const auto good = util::sha256_hex("jpeg");
    EXPECT_EQ(put(false, "image/jpeg", good), 401);
    EXPECT_EQ(put(true, "image/png", good), 415);
    EXPECT_EQ(put(true, "image/jpeg", util::sha256_hex("jpg")), 400);
    EXPECT_EQ(put(true, "image/jpeg", good), 200);

    auto post = [&](bool token, std::string path) {
        auto r = http::Request::post(fake.base() + path, http::Body::json("{}"));
        if (token) r.bearer("t");
        auto sent = client.send(r);
        return sent ? sent->status : -1;
    };
    fake.report_statuses({405, 500});
    EXPECT_EQ(post(false, "/api/publish/galleries/g1/vedeve-uploads"), 401);
    EXPECT_EQ(post(true, "/api/publish/galleries/g1/vedeve-uploads"), 405);
    EXPECT_EQ(post(true, "/api/publish/galleries/g+1%2Fx/vedeve-uploads"), 500);
    EXPECT_EQ(post(true, "/api/publish/galleries/g1/vedeve-uploads"), 200);
    EXPECT_EQ(post(true, "/api/publish/galleries/a/b/vedeve-uploads"), 404);
    EXPECT_EQ(post(true, "/api/publish/galleries/g1/other"), 404);
    auto reports = fake.reports();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[1].gallery, "g+1%2Fx");
    EXPECT_EQ(reports[0].body, "{}");
    EXPECT_LE(reports[0].at, reports[1].at);
}

TEST(GalleryFake, AScriptNamingTheModuleGetsTheSameRoutes) {
    auto service = fakes::FakeService::start();
    fakes::Script script;
    script.modules = {"gallery"};
    fakes::Route route;
    route.method = "PUT";
    route.path = "/api/lightroom/publish";
    route.replies.push_back(Reply::json(503, "{}"));
    script.routes.push_back(route);
    ASSERT_TRUE(service->load(script));
    http::Client client;
    auto r = request_of("jpeg");
    EXPECT_EQ(Doded::publish(client, service->base_url(), "t", r).kind, Kind::transient);
    auto second = Doded::publish(client, service->base_url(), "t", r);
    EXPECT_EQ(second.kind, Kind::done);
    EXPECT_EQ(second.asset_id, "asset-1");
    auto unknown = client.send(http::Request::get(service->base_url() + "/api/nothing"));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    EXPECT_EQ(unknown->body, R"({"error":"not_found","message":"No such route in the fake"})");
}

}  // namespace
}  // namespace vedeve::folio
