// The registry's browser sign-in, account label and disconnecting.
#include <ctime>

#include "cloud/connections.hpp"
#include "cloud/hosts.hpp"
#include "db/store.hpp"
#include "platform/remotes.hpp"
#include "platform/services.hpp"
#include "util/text.hpp"

namespace vedeve::cloud::connections {

// Any failure ends in none instead of an error, since a missing label must not undo a sign-in:
// connect() then uses the provider's name followed by " account".
std::optional<std::string> account_label(auth::Auth& auth, const http::Client& http, Provider provider) {
    auto token = auth.bearer();
    if (!token) return std::nullopt;
    http::Request request;
    using platform::Remote;
    switch (provider) {
        case Provider::Dropbox:
            request = http::Request::post(host_url(Remote::DropboxApi, "/2/users/get_current_account"),
                                          http::Body::json("null"));
            break;
        case Provider::Box: request = http::Request::get(host_url(Remote::BoxApi, "/2.0/users/me?fields=login,name")); break;
        case Provider::GoogleDrive:
            request = http::Request::get(
                host_url(Remote::GdriveApi, "/drive/v3/about?fields=user(emailAddress,displayName)"));
            break;
    }
    // The address is checked before the bearer token is attached, so a token is never put on a
    // request to a host that the check turns down.
    if (!platform::remote_allowed(request.url)) return std::nullopt;
    request.bearer(*token);
    auto answer = http.send(request);
    if (!answer || answer->status < 200 || answer->status > 299) return std::nullopt;
    return label_from(provider, answer->body);
}

std::string connected_at_text(std::chrono::system_clock::time_point instant) {
    using namespace std::chrono;
    const auto since = duration_cast<nanoseconds>(instant.time_since_epoch());
    auto seconds = duration_cast<std::chrono::seconds>(since);
    auto nanos = (since - seconds).count();
    // duration_cast rounds toward zero, so an instant before 1970 leaves a negative rest. At -0.25
    // s the parts are 0 s and -250,000,000 ns; borrowing one second gives -1 s and 750,000,000 ns,
    // written as 1969-12-31T23:59:59.750+00:00.
    if (nanos < 0) {
        nanos += 1'000'000'000;
        seconds -= std::chrono::seconds(1);
    }
    const std::time_t t = static_cast<std::time_t>(seconds.count());
    std::tm utc{};
    gmtime_r(&t, &utc);
    char whole[32];
    std::strftime(whole, sizeof whole, "%Y-%m-%dT%H:%M:%S", &utc);
    std::string out = whole;
    if (nanos != 0) {
        std::string digits = std::to_string(nanos);
        // Zeros on the left keep the place value: 5,000,000 ns is "5000000", padded to
        // ".005000000" and then cut to ".005". The lengths 4 and 7 below count the dot.
        digits = "." + std::string(9 - digits.size(), '0') + digits;
        if (nanos % 1'000'000 == 0) digits.resize(4);
        else if (nanos % 1'000 == 0) digits.resize(7);
        out += digits;
    }
    return out + "+00:00";
}

// The order matters. The listener comes first because the sign-in address needs its redirect
// address, and the record is written only after the tokens are adopted, because list() and
// connected() judge a connection by its record alone.
Result<ConnectionView, std::string> Connections::connect(platform::Opener& opener, db::Store& store, Provider provider,
                                                         std::string_view owner, const SignInOptions& options) {
    const std::string name(provider.display_name());
    auto client = oauth::client(provider);
    if (!client) return Err(name + " isn't set up in this build of VuskVedeve");

    auto listener = oauth::loopback_on(options.ports);
    if (!listener) return Err("Couldn't start the browser sign-in: " + listener.error());

    // The state goes out in the address and has to come back unchanged, or parse_callback ignores
    // the request. The verifier stays in this call until the code is exchanged; the address gets
    // only the challenge made from it.
    const std::string state = oauth::random_secret();
    const std::string verifier = oauth::random_secret();
    const std::string challenge = oauth::pkce_challenge(verifier);

    // A newer sign-in ends the one that waits: only one browser comes back at a time.
    auto signal = std::make_shared<CancelSignal>();
    {
        auto slot = pending_.lock();
        auto older = std::exchange(*slot, signal);
        if (older) older->fire();
    }

    auto address = oauth::authorize_address(*client, listener->redirect_uri(), state, challenge);
    if (address) {
        // A refused host is folded into `address`, so the one return below covers it as well as a
        // failure to build the address.
        if (auto allowed = platform::remote_allowed(*address); !allowed) address = Err(allowed.error());
    }
    if (!address) return Err("Couldn't open the browser: " + address.error());
    if (auto opened = opener.open_url(*address); !opened)
        return Err("Couldn't open the browser: " + opened.error().display());

    auto outcome = listener->wait(state, options.limits, [&signal] { return signal->fired.load(); });
    listener->close();
    {
        // Only this sign-in's own signal leaves the slot, so a cancel still reaches a newer one.
        auto slot = pending_.lock();
        if (*slot == signal) slot->reset();
    }
    if (!outcome) return Err(std::move(outcome).error());
    // A refusal in the browser is still a successful wait, only with another kind, so it needs
    // this check of its own.
    if (outcome->kind != oauth::Callback::Kind::Code) return Err(name + " access wasn't approved");

    // The listener is closed by now but its redirect address is still needed: OAuth wants the
    // token request to repeat the one the authorization request carried.
    oauth::FormPairs grant = {{"grant_type", "authorization_code"},
                              {"code", outcome->text},
                              {"redirect_uri", listener->redirect_uri()}};
    if (client->pkce) grant.emplace_back("code_verifier", verifier);
    auto tokens = oauth::token_request(*client, *http_, grant);
    if (!tokens) {
        const auto& e = tokens.error();
        switch (e.kind) {
            case oauth::OAuthError::Kind::Unreachable:
                return Err("Couldn't reach " + name + ". Check the connection and try again.");
            case oauth::OAuthError::Kind::Rejected: return Err(name + " refused the sign-in (" + e.reason + ")");
            case oauth::OAuthError::Kind::Refused: break;
        }
        // Only Refused gets here: its reason is shown as it stands, while the other two kinds get
        // a sentence built around the provider's name.
        return Err(e.reason);
    }

    const std::string key = auth::connection_key(provider, owner);
    auto holder = std::make_shared<auth::Auth>(key, client, vault_, http_, provider);
    TRY(holder->adopt(*tokens));

    // The account call takes its bearer token from the holder, so it has to follow adopt().
    const std::string label = account_label(*holder, *http_, provider).value_or(name + " account");
    const std::string connected_at = connected_at_text(std::chrono::system_clock::now());
    json::Json record = json::Json::object();
    record["account"] = label;
    record["connectedAt"] = connected_at;
    if (auto written = store.set_setting(record_key(provider, owner), json::write(record)); !written)
        return Err(written.error().display());

    // Replaces a holder that remote() cached for an earlier sign-in. Remotes handed out before
    // keep the old holder through their own shared_ptr; later ones get this one.
    auths_.lock()->insert_or_assign(key, holder);

    for (auto& view : list(store, owner))
        if (view.provider == provider) return std::move(view);
    return ConnectionView{provider, true, true, label, connected_at};
}

void Connections::cancel_pending() {
    std::shared_ptr<CancelSignal> signal;
    {
        auto slot = pending_.lock();
        // Emptying the slot here means that the woken connect() no longer finds its signal there
        // and leaves the slot alone, even if a newer sign-in has filled it meanwhile.
        signal = std::exchange(*slot, nullptr);
    }
    if (signal) signal->fire();
}

Result<void, std::string> Connections::disconnect(db::Store& store, Provider provider, std::string_view owner) {
    const std::string key = auth::connection_key(provider, owner);
    std::shared_ptr<auth::Auth> cached;
    {
        auto map = auths_.lock();
        if (auto it = map->find(key); it != map->end()) {
            // The holder leaves the map under the lock, but revoking waits until the lock is
            // released, so a slow provider doesn't block other users of the map.
            cached = std::move(it->second);
            map->erase(it);
        }
    }
    Result<void, std::string> result;
    if (cached) {
        result = cached->revoke_and_forget();
    } else if (auto client = oauth::client(provider)) {
        // Without a cached holder, a temporary one with the same key and vault does the revoking.
        // With no client either, only the vault entry can be removed.
        result = auth::Auth(key, std::move(client), vault_, http_, provider).revoke_and_forget();
    } else {
        result = vault_->remove(key);
    }
    // Runs even when the step above failed, so the drive stops being listed as connected. If both
    // fail, the store's error is the one returned.
    if (auto deleted = store.set_setting(record_key(provider, owner), std::nullopt); !deleted)
        result = Err(deleted.error().display());
    return result;
}

}  // namespace vedeve::cloud::connections
