/*
 * Drives the gallery client against a local fake service and checks both what it sends and how it
 * reads the answers. Signing in with a password runs login, workspace list, publish token and
 * logout inside one cookie session, while the browser sign-in starts with a device code and polls
 * for a token. The later tests carry a bearer token instead and cover the profile, galleries,
 * collections and share links. A standing answer set with always serves repeated calls, and one
 * set with reply is used once ahead of it.
 */
#include "folio/doded.hpp"

#include <gtest/gtest.h>

#include "fakes/folio_fake.hpp"

namespace vedeve::folio {
namespace {

using fakes::FolioFake;
using fakes::Reply;

// Only w2 qualifies. The others fail on the personal kind, on the capital letter in "Studio" and
// on the viewer role, so kinds are compared by exact case. The extra key on w2 must be ignored.
constexpr const char* kMemberships = R"({"workspaces":[
  {"id":"w1","name":"Personal","kind":"personal","role":"owner"},
  {"id":"w2","name":"Studio A","kind":"studio","role":"editor","extra":1},
  {"id":"w3","name":"Studio B","kind":"Studio","role":"owner"},
  {"id":"w4","name":"Studio C","kind":"studio","role":"viewer"}]})";

// Gives each test a service where the whole sign-in succeeds. A test then overrides just the step
// it wants to fail, and the steps before and after it keep working.
struct SignInTest : testing::Test {
    FolioFake fake;
    Doded doded;
    void SetUp() override {
        Reply login = Reply::json(200, R"({"user":{"name":"Ana","email":"ana@example.com"}})");
        // The client must send back the bare sid=s3cr3t pair. Path and HttpOnly are instructions
        // to the cookie holder and don't belong in a Cookie header.
        login.headers.emplace_back("Set-Cookie", "sid=s3cr3t; Path=/; HttpOnly");
        fake.always("POST", "/api/auth/login", login);
        fake.always("GET", "/api/workspaces", Reply::json(200, kMemberships));
        fake.always("POST", "/api/publish/tokens", Reply::json(200, R"({"token":"tok-1"})"));
        fake.always("POST", "/api/auth/logout", Reply::empty(204));
    }
};

TEST_F(SignInTest, TheOneEligibleStudioGetsATokenInsideOneCookieSession) {
    // The spaces around the password are deliberate: they have to reach the service untrimmed,
    // since they may be part of it.
    auto got = doded.sign_in(fake.base(), "ana@example.com", " pw ", std::nullopt);
    ASSERT_TRUE(got) << got.error();
    auto& token = std::get<SignIn::Token>(got->form);
    EXPECT_EQ(token.token, "tok-1");
    ASSERT_TRUE(token.profile);
    EXPECT_EQ(token.profile->name, "Ana");

    auto log = fake.log();
    // The exact count matters as much as the order. Login, list, token and logout are the whole
    // exchange, and the three calls after the login share its cookie.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].body, R"({"email":"ana@example.com","password":" pw "})");
    EXPECT_EQ(log[1].path, "/api/workspaces");
    EXPECT_EQ(log[1].header("Cookie"), "sid=s3cr3t");
    EXPECT_EQ(log[2].body, R"({"label":"VuskVedeve","workspaceId":"w2"})");
    EXPECT_EQ(log[2].header("Cookie"), "sid=s3cr3t");
    EXPECT_EQ(log[3].path, "/api/auth/logout");
    EXPECT_EQ(log[3].header("Cookie"), "sid=s3cr3t");
}

TEST_F(SignInTest, OutcomesOfTheStudioChoice) {
    fake.always("GET", "/api/workspaces", Reply::json(200, R"({"workspaces":[
      {"id":"a","name":"A","kind":"studio","role":"owner"},{"id":"b","name":"B","kind":"studio","role":"editor"}]})"));
    // With two eligible studios and no wish given, the client can't decide. It returns the list,
    // creates no token and still logs out, so the caller has to sign in again with an id.
    auto choose = doded.sign_in(fake.base(), "e", "p", std::nullopt);
    ASSERT_TRUE(choose);
    auto& studios = std::get<SignIn::Choose>(choose->form).studios;
    ASSERT_EQ(studios.size(), 2u);
    EXPECT_EQ(studios[0], (Workspace{"a", "A"}));
    EXPECT_EQ(studios[1], (Workspace{"b", "B"}));
    EXPECT_TRUE(fake.requests("POST", "/api/publish/tokens").empty());
    EXPECT_EQ(fake.requests("POST", "/api/auth/logout").size(), 1u);

    auto chosen = doded.sign_in(fake.base(), "e", "p", std::string("b"));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(std::get<SignIn::Token>(chosen->form).token, "tok-1");

    // An empty id is a wish that matches no studio, not the same as giving none. Both values
    // therefore end in the error rather than in the list of studios.
    for (std::string wanted : {"c", ""}) {
        auto gone = doded.sign_in(fake.base(), "e", "p", wanted);
        ASSERT_FALSE(gone);
        EXPECT_EQ(gone.error(), "You can no longer publish to that studio.");
    }
    // One logout each for the undecided call, the chosen studio and the two refused ids makes
    // four: a session that was opened is closed however the choice ends.
    EXPECT_EQ(fake.requests("POST", "/api/auth/logout").size(), 4u);

    fake.always("GET", "/api/workspaces", Reply::json(200, R"({"workspaces":[]})"));
    auto none = doded.sign_in(fake.base(), "e", "p", std::nullopt);
    EXPECT_EQ(none.error(),
              "This account has no studio you can publish to. Ask the studio owner for editor access.");
}

TEST_F(SignInTest, FailuresAndWhetherTheLogoutFollows) {
    fake.reply("POST", "/api/auth/login", Reply::json(401, R"({"message":"Wrong e-mail or password"})"));
    // A refused login opened no session, so nothing may follow it: one request in all, and no
    // logout.
    auto refused = doded.sign_in(fake.base(), "e", "p", std::nullopt);
    EXPECT_EQ(refused.error(), "Wrong e-mail or password");
    EXPECT_EQ(fake.log().size(), 1u);
    // Starting from an empty log lets the logout count further down cover just the three failures
    // in between.
    fake.clear_log();

    // The answer is valid JSON but its token is a number, which gives a different error from a
    // body that isn't JSON at all, tried next.
    fake.reply("POST", "/api/publish/tokens", Reply::json(200, R"({"token":5})"));
    EXPECT_EQ(doded.sign_in(fake.base(), "e", "p", std::nullopt).error(), "VuskFolio did not return a publish token");
    fake.reply("POST", "/api/publish/tokens", Reply::json(200, "not json"));
    EXPECT_EQ(doded.sign_in(fake.base(), "e", "p", std::nullopt).error().rfind("Unexpected VuskFolio response: ", 0),
              0u);
    fake.reply("GET", "/api/workspaces", Reply::json(200, R"({"workspaces":[{"id":"x"}]})"));
    EXPECT_EQ(doded.sign_in(fake.base(), "e", "p", std::nullopt).error(),
              "Unexpected VuskFolio response: missing field `name`");
    // All three failures happened after a good login, two at the token and one at the workspace
    // list, and each must still be followed by its logout.
    EXPECT_EQ(fake.requests("POST", "/api/auth/logout").size(), 3u);

    // A login answer without a usable body still signs in, without a profile.
    fake.reply("POST", "/api/auth/login", Reply::html(200, "<p>ok</p>"));
    auto bare = doded.sign_in(fake.base(), "e", "p", std::nullopt);
    ASSERT_TRUE(bare);
    EXPECT_FALSE(std::get<SignIn::Token>(bare->form).profile);

    // Nothing is expected to listen on this loopback port, so the connection itself fails and the
    // fixed text for an unreachable service comes back.
    EXPECT_EQ(doded.sign_in("http://127.0.0.1:9", "e", "p", std::nullopt).error(), kUnreachable);
}

TEST(BrowserSignIn, StartAndPoll) {
    FolioFake fake;
    Doded doded;
    fake.reply("POST", "/api/lightroom/connect",
               Reply::json(200, R"({"deviceCode":"dev-1","userCode":"AB-12","expiresAt":"2030-01-01T00:00:00Z"})"));
    auto started = doded.start_browser_sign_in(fake.base());
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->device_code, "dev-1");
    EXPECT_EQ(started->user_code, "AB-12");
    EXPECT_EQ(fake.log()[0].body, R"({"action":"start","client":"vusk-vedeve","scopes":["gallery_share"]})");
    // No token exists yet at this stage, so the request must go out without an Authorization
    // header.
    EXPECT_FALSE(fake.log()[0].header("Authorization"));

    fake.reply("POST", "/api/lightroom/connect", Reply::json(202, R"({"status":"pending"})"));
    // A 202 is a success that holds no token. The caller tells three outcomes apart: an error, an
    // empty value meaning ask again, and a token.
    auto pending = doded.poll_browser_sign_in(fake.base(), "dev-1");
    ASSERT_TRUE(pending);
    EXPECT_FALSE(*pending);
    EXPECT_EQ(fake.log()[1].body, R"({"action":"poll","deviceCode":"dev-1"})");

    fake.reply("POST", "/api/lightroom/connect", Reply::json(200, R"({"token":"tok-9"})"));
    // The outer star opens the result and the inner one the optional token. Either would be
    // invalid on an empty value, so this line relies on the 200 answer set just before.
    EXPECT_EQ(**doded.poll_browser_sign_in(fake.base(), "dev-1"), "tok-9");
    fake.reply("POST", "/api/lightroom/connect", Reply::empty(204));
    // Not each 2xx counts as waiting: a 204 carries neither a pending status nor a token, and is
    // reported by its status line.
    EXPECT_EQ(doded.poll_browser_sign_in(fake.base(), "dev-1").error(), "204 No Content");
    fake.reply("POST", "/api/lightroom/connect", Reply::json(200, R"({})"));
    EXPECT_EQ(doded.poll_browser_sign_in(fake.base(), "dev-1").error(),
              "Unexpected VuskFolio response: missing field `token`");
    fake.reply("POST", "/api/lightroom/connect", Reply::json(410, R"({"message":"This code has expired"})"));
    EXPECT_EQ(doded.poll_browser_sign_in(fake.base(), "dev-1").error(), "This code has expired");
}

// Unlike the sign-in fixture this one scripts no answers, so each test sets the ones its calls
// need.
struct SignedInTest : testing::Test {
    FolioFake fake;
    Doded doded;
    std::string server() { return fake.base(); }
};

TEST_F(SignedInTest, ProfileWithItsPicture) {
    fake.always("GET", "/api/publish/me", Reply::json(200, R"({"user":{"name":"Ana","email":"a@x","hasAvatar":true},
        "capabilities":["gallery_share"],"plan":{"id":"pro","name":"Pro","raw":true},"storage":null})"));
    // These four bytes, 89 50 4E 47, become iVBORw== in base64. The content type is copied into
    // the data address with its parameter, not cut at the semicolon.
    Reply picture{200, "\x89PNG", "image/png; q=1", {}};
    fake.always("GET", "/api/publish/me/avatar", picture);
    auto p = doded.profile(server(), "tok");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->avatar, "data:image/png; q=1;base64,iVBORw==");
    // The plan in the answer has no fourth value, and the missing flag reads as false.
    EXPECT_EQ(p->plan, (Plan{"pro", "Pro", true, false}));
    EXPECT_EQ(fake.log()[0].header("Authorization"), "Bearer tok");

    // The picture is optional. A type in capitals or a 404 leaves the avatar empty, but the
    // profile itself must still be found.
    fake.always("GET", "/api/publish/me/avatar", Reply{200, "x", "IMAGE/PNG", {}});
    EXPECT_FALSE(doded.profile(server(), "tok")->avatar);
    fake.always("GET", "/api/publish/me/avatar", Reply::json(404, "{}"));
    EXPECT_FALSE(doded.profile(server(), "tok")->avatar);

    struct Case {
        Reply reply;
        MeLookup::Kind kind;
    };
    // A 404 has a kind of its own, and 429 counts as unreachable along with 503 and a failed
    // connection. A 200 whose body has no user is refused, because without one there is no profile
    // to return.
    const Case cases[] = {
        {Reply::json(404, "{}"), MeLookup::Kind::NotFound},
        {Reply::json(503, "{}"), MeLookup::Kind::Unreachable},
        {Reply::json(429, "{}"), MeLookup::Kind::Unreachable},
        {Reply::json(401, R"({"message":"no"})"), MeLookup::Kind::Refused},
        {Reply::json(200, R"({"capabilities":[]})"), MeLookup::Kind::Refused},
        {Reply::json(200, R"({"user":{"name":"A","email":"e","hasAvatar":false}})"), MeLookup::Kind::Found},
    };
    for (const auto& c : cases) {
        fake.reply("GET", "/api/publish/me", c.reply);
        EXPECT_EQ(doded.me(server(), "tok").kind, c.kind) << c.reply.status << " " << c.reply.body;
    }
    EXPECT_EQ(doded.me("http://127.0.0.1:9", "tok").kind, MeLookup::Kind::Unreachable);
}

TEST_F(SignedInTest, GalleryListAndRedirectsThatAreNotFollowed) {
    fake.always("GET", "/api/lightroom/connect",
                Reply::json(200, R"({"workspace":{"id":"w","name":"W"},"galleries":[{"id":"g","title":"G"}]})"));
    auto conn = doded.connection(server(), "tok");
    ASSERT_TRUE(conn) << conn.error();
    EXPECT_EQ(conn->galleries[0], (Gallery{"g", "G", std::nullopt}));

    // A 404 on the gallery list is a success without a value, not an error, so callers have to
    // test the inner optional before they read the list.
    fake.reply("GET", "/api/publish/galleries", Reply::json(404, "{}"));
    EXPECT_FALSE(*doded.galleries(server(), "tok"));
    fake.reply("GET", "/api/publish/galleries", Reply::json(200, R"({"galleries":[{"id":"a","title":"A","photoCount":3}]})"));
    EXPECT_EQ((**doded.galleries(server(), "tok"))[0].photo_count, 3u);
    // The count is unsigned, so -1 makes the whole answer unreadable instead of wrapping round to
    // a huge number.
    fake.reply("GET", "/api/publish/galleries", Reply::json(200, R"({"galleries":[{"id":"a","title":"A","photoCount":-1}]})"));
    EXPECT_EQ(doded.galleries(server(), "tok").error().rfind("Unexpected VuskFolio response: ", 0), 0u);

    // The target can't be reached, which makes the two behaviours distinguishable: following the
    // redirect would end in a connection error, while "302 Found" shows that the client stopped at
    // the answer. The bearer token therefore isn't carried to another address.
    Reply moved = Reply::empty(302);
    moved.headers.emplace_back("Location", "http://127.0.0.1:9/steal");
    fake.reply("GET", "/api/publish/galleries", moved);
    EXPECT_EQ(doded.galleries(server(), "tok").error(), "302 Found");
    EXPECT_EQ(doded.galleries("http://127.0.0.1:9", "tok").error().rfind("Could not reach VuskFolio: ", 0), 0u);
}

TEST_F(SignedInTest, GalleryCreation) {
    const std::string path = "/api/publish/galleries";
    fake.reply("POST", path, Reply::json(201, R"({"id":"g1","title":"Wedding"})"));
    auto created = doded.create_gallery(server(), "tok", "Wedding");
    ASSERT_TRUE(created) << created.error();
    // The answer gave no photo count, and the written result keeps the key with null.
    EXPECT_EQ(json::write(to_json(*created)), R"({"status":"created","gallery":{"id":"g1","title":"Wedding","photoCount":null}})");
    EXPECT_EQ(fake.log()[0].body, R"({"title":"Wedding"})");

    struct Case {
        Reply reply;
        std::string expected;  // the result's JSON or the error text
    };
    const std::string plan = server() + "/studio/settings/plan";
    // A gallery limit is a normal result with a message and a link; other 403 answers are errors.
    // A blank message falls back to the default text. The link must be a path within the studio:
    // appended to the server address, one starting with @ would turn that address into user info
    // for another host, so the plan page is used. A 404 in HTML means the call is unknown there,
    // but the type is matched by exact case, so TEXT/HTML gives the plain status.
    const Case cases[] = {
        {Reply::json(403, R"({"error":"gallery_limit_reached"})"),
         R"({"status":"limitReached","message":"Your VuskFolio plan has reached its gallery limit. Archive or delete a gallery, or upgrade your plan.","upgradeUrl":")" + plan + "\"}"},
        {Reply::json(403, R"({"error":"gallery_limit_reached","message":"  ","href":"/studio/billing?from=app"})"),
         R"({"status":"limitReached","message":"Your VuskFolio plan has reached its gallery limit. Archive or delete a gallery, or upgrade your plan.","upgradeUrl":")" + server() + "/studio/billing?from=app\"}"},
        {Reply::json(403, R"({"error":"gallery_limit_reached","message":"Upgrade!","href":"@evil.example/studio/x"})"),
         R"({"status":"limitReached","message":"Upgrade!","upgradeUrl":")" + plan + "\"}"},
        {Reply::json(403, R"({"error":"suspended","message":"Account suspended"})"), "Account suspended"},
        {Reply::json(403, R"({"error":"suspended"})"), "VuskFolio refused to create the gallery."},
        {Reply::html(403, "<h1>Forbidden</h1>"), "VuskFolio refused to create the gallery."},
        {Reply::html(404, "<h1>Not found</h1>"), "This needs a newer VuskFolio. Create it in VuskFolio for now."},
        {Reply{404, "{}", "TEXT/HTML", {}}, "404 Not Found"},
        {Reply::json(404, R"({"message":"No such studio"})"), "No such studio"},
        {Reply::json(200, R"({"id":"g1"})"), "Unexpected VuskFolio response: missing field `title`"},
    };
    for (const auto& c : cases) {
        fake.reply("POST", path, c.reply);
        auto got = doded.create_gallery(server(), "tok", "T");
        EXPECT_EQ(got ? json::write(to_json(*got)) : got.error(), c.expected) << c.reply.body;
    }
}

TEST_F(SignedInTest, CollectionsUseOneEscapedPathSegment) {
    const std::string path = "/api/publish/galleries/a+b%2Fc%C3%A9/collections";
    fake.reply("GET", path,
               Reply::json(200, R"({"collections":[{"id":"c","name":"N","photoCount":2}],"unsortedCount":5})"));
    auto got = doded.get_json<Collections>(gallery_path(server(), "a b/c\xC3\xA9", "/collections"), "tok");
    ASSERT_TRUE(got) << got.error();
    ASSERT_TRUE(*got);
    EXPECT_EQ(json::write(to_json(**got)), R"({"collections":[{"id":"c","name":"N","photoCount":2}],"unsortedCount":5})");
    // The raw target is compared, because a decoded path could no longer show how the id was
    // escaped.
    EXPECT_EQ(fake.log()[0].target, path);

    auto missing = doded.get_json<Collections>(gallery_path(server(), "x", "/collections"), "tok");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);

    fake.reply("POST", "/api/publish/galleries/x/collections", Reply::json(201, R"({"id":"c9","name":"Ceremony"})"));
    auto made = doded.create_collection(server(), "tok", "x", "ceremony");
    ASSERT_TRUE(made);
    // The name comes from the answer, so a service that changes the spelling has the last word
    // over what was sent.
    EXPECT_EQ(made->name, "Ceremony");
    EXPECT_EQ(fake.log().back().body, R"({"name":"ceremony"})");
}

TEST_F(SignedInTest, ShareStatusTable) {
    const std::string path = "/api/publish/galleries/g/share";
    struct Case {
        Reply reply;
        std::string expected;
    };
    // A link needs both an address and the enabled flag; without either the share is off, and then
    // studioUrl is required. Only a 200 is read: the 201 fails although its body would do. A
    // missing scope is a status the caller can act on, while other 403 answers become an error
    // with fixed wording that doesn't show the service's code.
    const Case cases[] = {
        {Reply::json(200, R"({"url":"https://s/x","expiresAt":null,"passwordProtected":true,"enabled":true,"studioUrl":"u"})"),
         R"({"status":"link","url":"https://s/x","expiresAt":null,"passwordProtected":true})"},
        {Reply::json(200, R"({"url":"https://s/x","expiresAt":"2030","enabled":true,"studioUrl":"u"})"),
         R"({"status":"link","url":"https://s/x","expiresAt":"2030","passwordProtected":false})"},
        {Reply::json(200, R"({"url":null,"enabled":true,"studioUrl":"u"})"), R"({"status":"off","studioUrl":"u"})"},
        {Reply::json(200, R"({"url":"https://s/x","enabled":false,"studioUrl":"u"})"), R"({"status":"off","studioUrl":"u"})"},
        {Reply::json(200, R"({"enabled":false})"), "Unexpected VuskFolio response: missing field `studioUrl`"},
        {Reply::json(201, R"({"enabled":false,"studioUrl":"u"})"), "201 Created"},
        {Reply::json(401, "{}"), "Your VuskFolio connection has ended. Sign in again."},
        {Reply::json(403, R"({"error":"missing_scope"})"), R"({"status":"missingScope"})"},
        {Reply::json(403, R"({"error":"forbidden"})"), "You don't have access to this gallery's share link."},
        {Reply::html(403, "<p>no</p>"), "You don't have access to this gallery's share link."},
        {Reply::json(404, "{}"), "This gallery isn't in your VuskFolio studio."},
        {Reply::json(429, "{}"), "VuskFolio is busy. Try again in a moment."},
        {Reply::json(500, R"({"message":"Share service down"})"), "Share service down"},
    };
    for (const auto& c : cases) {
        fake.reply("GET", path, c.reply);
        auto got = doded.gallery_share(server(), "tok", "g");
        EXPECT_EQ(got ? json::write(to_json(*got)) : got.error(), c.expected) << c.reply.body;
    }
    EXPECT_EQ(doded.gallery_share("http://127.0.0.1:9", "tok", "g").error(), kUnreachable);
}

}  // namespace
}  // namespace vedeve::folio
