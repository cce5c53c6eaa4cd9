// The browser sign-in and the connection commands through build/vusk-vedeve-testhost: the build's
// three loopback ports, the opener double playing the browser, the providers' loopback fakes, the
// session's real keyring, and a signed-in gallery account from the gallery fake. These tests bind
// the fixed ports, so they take turns (one resource lock) and skip when another program holds one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "db/store.hpp"
#include "fakes/folio_fake.hpp"
#include "fakes/signin_fake.hpp"
#include "support/testhost.hpp"
#include "support/testkit.hpp"
#include "util/text.hpp"

namespace vedeve {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cloud::Provider;
using fakes::Reply;
using fakes::SignInFake;
using fakes::SignInState;
using json::Json;
using testkit::TestHost;

// In the order the program tries them. With all three free the redirect names 53682, and with the
// first two taken it names 53684.
constexpr std::uint16_t kPorts[] = {53682, 53683, 53684};
// The answer of a command that isn't wired up. The tests use it just to show that the connection
// commands never give it.
constexpr const char* kNotBuilt = "This isn't available in this build yet.";
constexpr const char* kSignInFirst = "Sign in to VuskFolio first: connections belong to your VuskFolio account.";

// A socket listening on 127.0.0.1:port, or -1 when someone else listens there (a port left in
// TIME_WAIT by an earlier sign-in counts as free, as it does for the program).
int hold(std::uint16_t port) {
    // The close-on-exec flag keeps programs started later from inheriting the socket. A child with
    // a copy would hold the port after this side had closed it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Both calls have to succeed: with address reuse on, bind alone doesn't prove that the port
    // can be listened on. The returned descriptor belongs to the caller, and the port stays taken
    // until it is closed.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Which of the three ports another program holds ("" when none).
std::string busy_port() {
    // Each probe is closed before the next port is tried, so nothing is left held when the test's
    // own sign-in needs them.
    for (auto port : kPorts) {
        const int fd = hold(port);
        if (fd < 0) return std::to_string(port);
        ::close(fd);
    }
    return {};
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would leave the helper and the test would go on. Use it as the first line, before a World starts
// its servers. The missing semicolon is supplied at the place of use.
#define SKIP_WHEN_PORTS_BUSY()                                                                  \
    if (auto busy = busy_port(); !busy.empty())                                                 \
    GTEST_SKIP() << "port " << busy << " is held by another program; the sign-in needs it"

// The gallery fake answering a sign-in of ana@example.com.
void answer_sign_in(fakes::FolioFake& folio) {
    // The address has to match the one World::sign_in sends and the one owner() builds its key
    // from.
    folio.always("POST", "/api/auth/login", Reply::json(200, R"({"user":{"name":"Ana","email":"ana@example.com"}})"));
    folio.always("GET", "/api/workspaces",
                 Reply::json(200, R"({"workspaces":[{"id":"w1","name":"Studio","kind":"studio","role":"owner"}]})"));
    folio.always("POST", "/api/publish/tokens", Reply::json(200, R"({"token":"tok-signin"})"));
    folio.always("GET", "/api/lightroom/connect",
                 Reply::json(200, R"({"workspace":{"id":"w1","name":"Studio"},"galleries":[]})"));
    folio.always("GET", "/api/publish/galleries", Reply::json(200, R"({"galleries":[]})"));
    folio.always("GET", "/api/publish/me",
                 Reply::json(200, R"({"user":{"name":"Ana","email":"ana@example.com","hasAvatar":false},)"
                                  R"("capabilities":[],"plan":{"id":"pro","name":"Pro","raw":false,"video":false}})"));
}

// The three providers' fakes, the gallery fake and a test host pointed at all of them.
struct World {
    // The order of members matters. They are destroyed from last to first, so the host goes before
    // the fakes it talks to and before the texts its environment points to.
    fakes::FolioFake folio;
    SignInFake dropbox{Provider::Dropbox};
    SignInFake box{Provider::Box};
    SignInFake gdrive{Provider::GoogleDrive};
    // A deque, because adding to its end never moves the strings already in it. The environment
    // holds their c_str() pointers, and a vector that grew would move the strings and leave those
    // pointers dangling.
    std::deque<std::string> keep;  // the environment's texts
    // Held by pointer because the host can't be made until the constructor body has gathered the
    // environment.
    std::unique_ptr<TestHost> host;

    // With clients set to false the ids and secrets below are left out, and the host then reports
    // Box and Google Drive as unavailable. extra goes in first, so a name that is also set here
    // takes the value from here.
    explicit World(bool clients = true, TestHost::Env extra = {}) {
        answer_sign_in(folio);
        // Must be the same text as the Google Drive secret given to the host below, because the
        // fake checks against its own copy.
        gdrive.oauth().client_secret = "gdrive-secret";
        TestHost::Env env = std::move(extra);
        // The value is stored first and then pointed to, so the pointer is to the kept string and
        // not to the argument.
        auto put = [&](const std::string& name, const std::string& value) {
            keep.push_back(value);
            env[name] = keep.back().c_str();
        };
        put("VUSK_VEDEVE_SERVER", folio.base());
        // Divides the program's long waits by 100: the 300 s sign-in wait becomes 3 s.
        put("VUSK_VEDEVE_TEST_TIME_SCALE", "100");
        for (SignInFake* fake : {&dropbox, &box, &gdrive})
            for (const auto& [name, value] : fake->remotes()) put(name, value);
        if (clients) {
            put("VUSK_VEDEVE_TEST_OAUTH_DROPBOX_ID", "test-client-id");
            put("VUSK_VEDEVE_TEST_OAUTH_BOX_ID", "test-client-id");
            put("VUSK_VEDEVE_TEST_OAUTH_BOX_SECRET", "test-client-secret");
            put("VUSK_VEDEVE_TEST_OAUTH_GDRIVE_ID", "test-client-id");
            put("VUSK_VEDEVE_TEST_OAUTH_GDRIVE_SECRET", "gdrive-secret");
        }
        // Comes last because the host gets its environment when it is made.
        host = std::make_unique<TestHost>(env);
    }

    SignInFake& fake(Provider p) { return p == Provider::Dropbox ? dropbox : p == Provider::Box ? box : gdrive; }

    // A failed ASSERT leaves this helper but not the test, which goes on without a signed-in
    // account. The same goes for browser().
    void sign_in() {
        auto signed_in = host->call("sign_in", Json{{"email", "ana@example.com"}, {"password", "pw"}});
        ASSERT_TRUE(signed_in.ok) << signed_in.error;
    }
    // Connections are stored for one account on one server, so both are part of the key.
    std::string owner() const { return folio.base() + "|ana@example.com"; }

    void browser(const char* mode) {
        auto res = host->client().Post("/__test/browser", json::write(Json{{"mode", mode}}), "application/json");
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 204);
    }
    // Gives a null Json when the host doesn't answer, which is why wait_opened asks for an array
    // before it looks at the size.
    Json opened() {
        auto res = host->client().Get("/__test/opened");
        return res ? *json::parse_strict(res->body) : Json();
    }
    // For commands that don't answer until something else happens, such as a waiting sign-in. The
    // async policy makes sure it runs on a thread of its own, and the arguments are copied because
    // it outlives this call. The future's destructor waits for that thread, so the future has to
    // be declared after the World it uses.
    std::future<TestHost::Answer> call_later(const std::string& command, Json args) {
        return std::async(std::launch::async, [this, command, args] { return host->call(command, args); });
    }
    // Waits until the opener has been asked for `count` addresses.
    Json wait_opened(std::size_t count) {
        // On a timeout the last log is returned as it is, so the caller must check its size.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            Json log = opened();
            if ((log.is_array() && log.size() >= count) || std::chrono::steady_clock::now() > deadline) return log;
            std::this_thread::sleep_for(20ms);
        }
    }
    // Reads the host's store file directly, past the commands. An empty result can mean no such
    // setting or a store that didn't open, so a check for absence is best paired with one for
    // presence.
    std::optional<std::string> setting(const std::string& key) {
        auto store = db::Store::open(host->store_file().string());
        if (!store) return std::nullopt;
        auto value = (*store)->setting(key);
        return value ? *value : std::nullopt;
    }
};

std::string provider_name(Provider p) { return std::string(p.json_name()); }

// What `secret-tool lookup` prints for the account (the session's keyring, as the host sees it).
std::string keyring_secret(const std::string& account) {
    // The single quotes are needed because the account holds a "|", which the shell would take for
    // a pipe. A missing entry and a missing tool both give an empty text, not an error.
    return testkit::run_capture("secret-tool lookup service 'Vusk Vedeve' account '" + account + "' 2>/dev/null || true");
}

// Keeps order and repeats, so comparing with a list checks the order of the parameters too.
std::vector<std::string> pair_names(const fakes::FormPairs& pairs) {
    std::vector<std::string> out;
    for (const auto& p : pairs) out.push_back(p.first);
    return out;
}

TEST(SignInOverHttp, EachProviderConnectsThroughTheBrowserAndIsListed) {
    SKIP_WHEN_PORTS_BUSY();
    World w;
    ASSERT_TRUE(w.host->ready());
    w.sign_in();
    w.browser("follow");
    // The keyring checks need both the tool and a session bus. Without them the rest of the test
    // still runs.
    const bool keyring = !testkit::run_capture("command -v secret-tool || true").empty() && std::getenv("DBUS_SESSION_BUS_ADDRESS");

    for (Provider p : {Provider::Dropbox, Provider::Box, Provider::GoogleDrive}) {
        SCOPED_TRACE(provider_name(p));
        auto answer = w.host->call("cloud_connect", Json{{"provider", provider_name(p)}});
        ASSERT_TRUE(answer.ok) << answer.error;
        const Json& view = answer.value;
        EXPECT_EQ(view["provider"], provider_name(p));
        EXPECT_EQ(view["name"], std::string(p.display_name()));
        EXPECT_EQ(view["available"], true);
        EXPECT_EQ(view["connected"], true);
        EXPECT_EQ(view["account"], fakes::kFakeEmail);
        ASSERT_TRUE(view["connectedAt"].is_string());
        std::vector<std::string> keys;
        for (auto it = view.begin(); it != view.end(); ++it) keys.push_back(it.key());
        // The keys are gathered in the order they are written, so this checks their order as well
        // as their names.
        EXPECT_EQ(keys, (std::vector<std::string>{"provider", "name", "available", "connected", "account", "connectedAt"}));

        SignInFake& fake = w.fake(p);
        auto query = fake.authorize_queries().at(0);
        // Five parameters are common to the three providers, and the lines below add the rest in
        // the order they are sent. That makes five for Box, eight for Dropbox and nine for Google
        // Drive. The fixed positions used further down, 2 for redirect_uri and 5 for
        // code_challenge, depend on this order.
        std::vector<std::string> expected = {"response_type", "client_id", "redirect_uri", "state", "scope"};
        if (p != Provider::Box) expected.insert(expected.end(), {"code_challenge", "code_challenge_method"});
        if (p == Provider::Dropbox) expected.push_back("token_access_type");
        if (p == Provider::GoogleDrive) expected.insert(expected.end(), {"access_type", "prompt"});
        EXPECT_EQ(pair_names(query), expected);
        // The first port again for each of the three providers, so a finished sign-in has to give
        // it back before the next one starts.
        EXPECT_EQ(query[2].second, "http://127.0.0.1:53682/oauth/callback");

        // The code went back with its verifier; a secret only where the provider has one.
        const auto token_call = fake.api_host().log().at(0);
        auto form = *fakes::form_pairs(token_call.body);
        auto names = pair_names(form);
        EXPECT_EQ(std::count(names.begin(), names.end(), "code_verifier"), p == Provider::Box ? 0 : 1);
        EXPECT_EQ(std::count(names.begin(), names.end(), "client_secret"), p == Provider::Dropbox ? 0 : 1);
        if (p != Provider::Box) {
            // The challenge went out in the browser's address and the verifier in the token
            // request. Computing one from the other shows that both belong to the same sign-in.
            // Box is left out because it sends neither.
            EXPECT_EQ(fakes::pkce_challenge(form[3].second), query[5].second);
        }

        // The setting and the keyring entry share this key and differ in their prefix: "cloud."
        // for the setting and "cloud:" for the keyring. For Dropbox they start with
        // "cloud.dropbox:" and "cloud:dropbox:".
        const std::string key = std::string(p.destination_key()) + ":" + w.owner();
        auto record = w.setting("cloud." + key);
        ASSERT_TRUE(record);
        // An exact match also shows that the store holds no token, just the account and the time.
        // The refresh token goes to the keyring.
        EXPECT_EQ(*record, json::write(Json{{"account", fakes::kFakeEmail}, {"connectedAt", view["connectedAt"]}}));
        if (keyring) {
            const std::string secret = util::trim_white_space(keyring_secret("cloud:" + key));
            EXPECT_TRUE(secret.starts_with("rt-")) << secret;
            // Asks the fake itself, so the stored text has to be a token it handed out and still
            // accepts.
            EXPECT_TRUE(fake.refresh_token_live(secret));
        }

        // The browser saw the provider's redirect and then the "Connected" page.
        Json log = w.opened();
        ASSERT_TRUE(log.is_array() && !log.empty());
        const Json& last = log.back();
        EXPECT_TRUE(last["target"].get<std::string>().starts_with(fake.auth_host().base_url()));
        // The command can answer before the browser has loaded its last page, so the second visit
        // is waited for. The visits list may not be in the log yet, hence the empty default.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (last.value("visits", Json::array()).size() < 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
            log = w.opened();
        }
        const Json visits = w.opened().back()["visits"];
        ASSERT_EQ(visits.size(), 2u) << visits.dump();
        // The first visit is the provider's redirect and the second is the page from the program's
        // own listener.
        EXPECT_EQ(visits[0]["status"], 302);
        EXPECT_EQ(visits[1]["status"], 200);
        EXPECT_EQ(visits[1]["title"], "VuskVedeve");
        EXPECT_EQ(visits[1]["heading"], "Connected");

        auto listed = w.host->call("cloud_connections");
        ASSERT_TRUE(listed.ok) << listed.error;
        // The list has a fixed order, Dropbox, Box, Google Drive, and its entry must equal what
        // cloud_connect just answered.
        const std::size_t index = p == Provider::Dropbox ? 0 : p == Provider::Box ? 1 : 2;
        EXPECT_EQ(listed.value[index], view);
    }
}

TEST(SignInOverHttp, SignInVariantsAgainstTheRealListener) {
    SKIP_WHEN_PORTS_BUSY();
    World w;
    ASSERT_TRUE(w.host->ready());
    w.sign_in();
    w.browser("follow");
    auto connect = [&] { return w.host->call("cloud_connect", Json{{"provider", "dropbox"}}); };

    // The user refuses: the browser is told, the command names the drive.
    w.dropbox.script(SignInState::Authorize::Error);
    auto refused = connect();
    EXPECT_EQ(refused.error, "Dropbox access wasn't approved");
    // A token answer without a refresh token stores nothing.
    w.dropbox.script(SignInState::Authorize::Code);
    w.dropbox.api_host().push("POST", "/oauth2/token", Reply::json(200, R"({"access_token":"a"})"));
    auto offline = connect();
    EXPECT_EQ(offline.error, "Dropbox didn't grant offline access");
    // Looks in both places a connection is kept, so a half-stored one would show.
    EXPECT_FALSE(w.setting("cloud.dropbox:" + w.owner()));
    EXPECT_EQ(keyring_secret("cloud:dropbox:" + w.owner()), "");

    // A browser that never comes back: the (shortened) wait ends it, and the port closes.
    w.dropbox.script(SignInState::Authorize::NoRedirect);
    const auto started = std::chrono::steady_clock::now();
    auto timed_out = connect();
    EXPECT_EQ(timed_out.error, "The browser sign-in timed out. Try again.");
    // The shortened wait is 3 s. The limit of 2 s leaves some room and still shows that the
    // program waited instead of failing at once.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);  // 300 s under a time scale of 100
    // Listening on the port from here is the proof that the program has let go of it.
    const int probe = hold(53682);
    EXPECT_GE(probe, 0) << "the listener still holds 53682";
    if (probe >= 0) ::close(probe);

    const Json log = w.opened();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0]["visits"][1]["heading"], "Not connected");
    // The page says "Connected" although the command failed. It reflects the code that came back
    // with the redirect, not the token answer that was refused.
    EXPECT_EQ(log[1]["visits"][1]["heading"], "Connected");
    EXPECT_EQ(log[2]["visits"][0]["status"], 200);
    // One visit and no second, because the provider's page sent the browser nowhere.
    EXPECT_EQ(log[2]["visits"].size(), 1u);
}

TEST(SignInOverHttp, PortsCancelAndANewerSignIn) {
    SKIP_WHEN_PORTS_BUSY();
    World w;
    ASSERT_TRUE(w.host->ready());
    w.sign_in();
    // Keeps the sign-ins of this test waiting until something cancels them.
    w.dropbox.script(SignInState::Authorize::NoRedirect);

    // Nothing waits: cancel answers null and changes nothing.
    auto idle = w.host->call("cloud_cancel_connect");
    ASSERT_TRUE(idle.ok) << idle.error;
    EXPECT_TRUE(idle.value.is_null());

    // With the first two ports held, the redirect names the third.
    const int a = hold(53682), b = hold(53683);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // Started on another thread because it won't answer while the sign-in waits, and the steps
    // below have to happen meanwhile.
    auto first = w.call_later("cloud_connect", Json{{"provider", "dropbox"}});
    Json log = w.wait_opened(1);
    ASSERT_EQ(log.size(), 1u);
    // Takes what follows the "?" of the opened address. Position 2 is redirect_uri, after
    // response_type and client_id.
    auto query = util::form_pairs(log[0]["target"].get<std::string>().substr(log[0]["target"].get<std::string>().find('?') + 1));
    EXPECT_EQ(query.at(2).second, "http://127.0.0.1:53684/oauth/callback");

    // A request to the listener that isn't the callback gets the 404 page and the wait goes on.
    httplib::Client listener("127.0.0.1", 53684);
    auto favicon = listener.Get("/favicon.ico");
    ASSERT_TRUE(favicon);
    EXPECT_EQ(favicon->status, 404);
    // A future that isn't ready after 200 ms means the stray request didn't end the sign-in.
    EXPECT_EQ(first.wait_for(200ms), std::future_status::timeout);

    // All three held by others: the sign-in fails at once and no browser opens.
    auto none = w.host->call("cloud_connect", Json{{"provider", "dropbox"}});
    // This test holds 53682 and 53683, and the first sign-in is still listening on 53684, so no
    // port is left for this one.
    EXPECT_EQ(none.error, "Couldn't start the browser sign-in: every sign-in port is in use by another app");
    EXPECT_EQ(w.opened().size(), 1u);
    ::close(b);

    // A second sign-in cancels the first; a cancel then reaches the second.
    auto second = w.call_later("cloud_connect", Json{{"provider", "dropbox"}});
    // Nothing has cancelled the first sign-in by hand. Its end is the work of the second one,
    // which can start because 53683 has just been freed.
    ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(first.get().error, "Sign-in cancelled");
    ASSERT_EQ(w.wait_opened(2).size(), 2u);
    // The browser has been asked for, but the command may not have reached its wait yet. The pause
    // gives it time before the cancel.
    std::this_thread::sleep_for(100ms);
    auto cancel = w.host->call("cloud_cancel_connect");
    EXPECT_TRUE(cancel.ok && cancel.value.is_null());
    ASSERT_EQ(second.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(second.get().error, "Sign-in cancelled");
    // The cancelled sign-in must leave nothing behind, so another cancel finds nothing waiting and
    // answers null as at the start.
    auto again = w.host->call("cloud_cancel_connect");
    EXPECT_TRUE(again.ok && again.value.is_null());
    ::close(a);
}

TEST(SignInOverHttp, SignedOutAndUnconfiguredProvidersAreRefusedBeforeAnyPort) {
    SKIP_WHEN_PORTS_BUSY();
    // Starts without client ids and with nobody signed in, so both reasons for a refusal hold at
    // once.
    World w(false);
    ASSERT_TRUE(w.host->ready());
    for (const char* command : {"cloud_connections", "cloud_connect", "cloud_cancel_connect", "cloud_disconnect"}) {
        auto answer = w.host->call(command, Json{{"provider", "dropbox"}});
        // Some of these calls may well fail here. What counts is that the answer isn't the one for
        // a command that doesn't exist yet.
        EXPECT_NE(answer.error, kNotBuilt) << command;
    }
    auto listed = w.host->call("cloud_connections");
    // The list is answered for a signed-out user too, with nothing connected.
    ASSERT_TRUE(listed.ok) << listed.error;
    ASSERT_EQ(listed.value.size(), 3u);
    for (const auto& view : listed.value) EXPECT_EQ(view["connected"], false) << view.dump();
    // Dropbox is offered even though the test gave no client id for it, unlike the other two.
    EXPECT_EQ(listed.value[0]["available"], true);
    EXPECT_EQ(listed.value[1]["available"], false);
    EXPECT_EQ(listed.value[2]["available"], false);
    const int a = hold(53682);
    EXPECT_GE(a, 0);
    // Box has no client here either, but the answer is about signing in, so that check has to come
    // first. After the sign-in below, the same call names the missing setup.
    EXPECT_EQ(w.host->call("cloud_connect", Json{{"provider", "box"}}).error, kSignInFirst);
    EXPECT_EQ(w.host->call("cloud_disconnect", Json{{"provider", "box"}}).error, kSignInFirst);
    if (a >= 0) ::close(a);

    w.sign_in();
    EXPECT_EQ(w.host->call("cloud_connect", Json{{"provider", "box"}}).error,
              "Box isn't set up in this build of VuskVedeve");
    EXPECT_EQ(w.host->call("cloud_connect", Json{{"provider", "googleDrive"}}).error,
              "Google Drive isn't set up in this build of VuskVedeve");
    // A refused sign-in must not have opened the browser.
    EXPECT_TRUE(w.opened().empty());
    // Asked again because the commands get further once an account is signed in.
    for (const char* command : {"cloud_connections", "cloud_connect", "cloud_cancel_connect", "cloud_disconnect"}) {
        auto answer = w.host->call(command, Json{{"provider", "box"}});
        EXPECT_NE(answer.error, kNotBuilt) << command;
    }
}

TEST(SignInOverHttp, DisconnectWaitsForRunningJobsOfThatDriveOnly) {
    SKIP_WHEN_PORTS_BUSY();
    World w(true, {{"VUSK_VEDEVE_TEST_COPY_RATE", "65536"}});
    ASSERT_TRUE(w.host->ready());
    w.sign_in();
    w.browser("follow");
    for (const char* provider : {"dropbox", "box"}) {
        auto connected = w.host->call("cloud_connect", Json{{"provider", provider}});
        ASSERT_TRUE(connected.ok) << connected.error;
    }
    // Read now because the disconnect below removes it from the keyring. It is empty where there
    // is no keyring, and the comparison with the revoked token is then skipped.
    const std::string box_token = util::trim_white_space(keyring_secret("cloud:box:" + w.owner()));

    // A job kept running by the copy rate, backing up to a local folder and to Dropbox.
    const fs::path card = w.host->dir() / "volumes/EOS_DIGITAL";
    // Four photos of 512 KiB, 2 MiB together, enough to keep a slowed copy busy. Each is filled
    // with a letter of its own, "b" to "e", so no two have the same content.
    for (int n = 1; n <= 4; ++n)
        testkit::write_file(card / "DCIM/100CANON" / ("IMG_000" + std::to_string(n) + ".JPG"),
                            std::string(512 * 1024, static_cast<char>('a' + n)));
    const fs::path backup = w.host->dir() / "Backup";
    fs::create_directories(backup);
    Json request = {{"sourceLabel", "CARD"}, {"previewLongEdge", 2048}, {"previewQuality", 85}, {"pairMode", "jpeg"}};
    request["source"] = card.string();
    // The cloud destination is written like an address: the drive's key, then the folder and label
    // as parameters. %2F is an escaped slash, so the folder is "/Backup".
    request["destinations"] = {backup.string(), "cloud:dropbox?folder=%2FBackup&label=Backup"};
    request["jobName"] = "Running";
    auto started = w.host->call("start_job", Json{{"request", request}});
    ASSERT_TRUE(started.ok) << started.error;
    const std::string id = started.value.get<std::string>();
    auto snapshot = w.host->call("get_snapshot", Json{{"jobId", id}});
    ASSERT_TRUE(snapshot.ok) << snapshot.error;
    // If the job had ended already, disconnecting Dropbox would be allowed and the refusal below
    // would test nothing.
    ASSERT_EQ(snapshot.value["running"], true) << "the job ended too soon to test the guard";

    auto refused = w.host->call("cloud_disconnect", Json{{"provider", "dropbox"}});
    EXPECT_EQ(refused.error, "A running job is backing up to Dropbox. Stop it first.");
    // A refusal has to change nothing: the setting is still there and the provider wasn't asked to
    // revoke the token.
    EXPECT_TRUE(w.setting("cloud.dropbox:" + w.owner()));
    EXPECT_TRUE(w.dropbox.revoked().empty());

    // The same job is still going, but Box isn't among its destinations, so it doesn't stand in
    // the way.
    auto box = w.host->call("cloud_disconnect", Json{{"provider", "box"}});
    ASSERT_TRUE(box.ok) << box.error;
    EXPECT_TRUE(box.value.is_null());
    // A disconnect has three parts: the token is revoked at the provider, the setting is removed,
    // and the keyring entry is removed. This line and the ones down to the keyring check cover
    // them in that order.
    EXPECT_EQ(w.box.revoked().size(), 1u);
    if (!box_token.empty()) {
        EXPECT_EQ(w.box.revoked(), std::vector<std::string>{box_token});
    }
    EXPECT_FALSE(w.setting("cloud.box:" + w.owner()));
    EXPECT_EQ(keyring_secret("cloud:box:" + w.owner()), "");
    auto listed = w.host->call("cloud_connections");
    ASSERT_TRUE(listed.ok) << listed.error;
    // Dropbox, still in use by the job, stays connected after Box is gone.
    EXPECT_EQ(listed.value[0]["connected"], true);
    EXPECT_EQ(listed.value[1]["connected"], false);
}

}  // namespace
}  // namespace vedeve
