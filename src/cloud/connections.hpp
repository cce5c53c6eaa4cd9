// The cloud-connection registry: the one place that knows which cloud drives each VuskFolio
// account has connected. A connection is a settings record "cloud.{destination key}:{owner}"
// ({"account","connectedAt"}, non-secret) plus a refresh token in the vault; only the signed-in
// account's owner key is ever asked for, so other accounts' connections stay invisible. The
// registry owns the one HTTP client of all cloud traffic and one token holder per connection in
// use, and builds the provider clients that jobs and commands call.
// Lives in AppState for the whole process. Safe from any thread: the "auths" and "pending" locks
// are held only to look up, insert or swap, never across a request or a vault call.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/auth.hpp"
#include "cloud/loopback.hpp"
#include "cloud/http.hpp"
#include "cloud/remote.hpp"
#include "cloud/target.hpp"
#include "util/http.hpp"
#include "util/json.hpp"
#include "util/sync.hpp"

namespace vedeve::db {
class Store;
}
namespace vedeve::platform {
class Opener;
}

namespace vedeve::cloud::connections {

// The stored, non-secret half of a connection.
struct Record {
    std::string account;       // the label of the connected provider account
    std::string connected_at;  // RFC 3339

    bool operator==(const Record&) const = default;
};

// "cloud.{destination key}:{owner}"
std::string record_key(Provider provider, std::string_view owner);

// "{name} isn't connected. Connect {name} in Settings → Connections."
std::string not_connected(Provider provider);

// One provider as the interface sees it.
struct ConnectionView {
    Provider provider = Provider::Dropbox;
    bool available = false;  // this build has an OAuth client for the provider
    bool connected = false;  // a connection record is stored for the provider and the owner
    std::optional<std::string> account;
    std::optional<std::string> connected_at;
};

// {"provider","name","available","connected","account","connectedAt"}, in that order.
json::Json to_json(const ConnectionView& view);

// A connected drive: its provider, the two base addresses its calls use, the connection's shared
// token holder and the registry's HTTP client. Its operations go to the provider's client.
struct AnyRemote final : Remote {
    Provider provider = Provider::Dropbox;
    std::string api_base;     // Dropbox "/2", Box "/2.0", Google Drive "/drive/v3"
    std::string second_base;  // Dropbox content "/2", Box upload "/api/2.0", Google "/upload/drive/v3"
    std::shared_ptr<auth::Auth> auth;
    std::shared_ptr<const http::Client> http;
    // What a request carrying upload bytes runs under in place of the client's time-out.
    http::StallLimit upload_stall = http::kUploadStall;

    // What the provider clients are built from.
    http::Conn conn() const;

    Result<Session, CloudError> begin(const std::string& folder, const std::string& name,
                                      std::uint64_t total) const override;
    Result<RemoteFile, CloudError> finish(const Session& session, const std::string& folder, const std::string& name,
                                          std::uint64_t total, const std::string& hash) const override;
    Result<Step, CloudError> offset(Session& session, std::uint64_t total) const override;
    Result<Step, CloudError> send(Session& session, std::uint64_t offset, std::shared_ptr<const std::string> chunk,
                                  std::uint64_t total) const override;
    Result<std::string, CloudError> ensure_folder(const std::string& parent, const std::string& name) const override;
    Result<std::optional<RemoteFile>, CloudError> existing(const std::string& parent, const std::string& name,
                                                           std::uint64_t size) const override;
    Result<std::vector<Folder>, CloudError> list_folders(const std::string& parent) const override;
    Result<RemoteFile, CloudError> upload_small(const std::string& folder, const std::string& name,
                                                std::shared_ptr<const std::string> content,
                                                const std::string& hash) const override;
};

// One job's cloud state: the remote of each connected provider among its destinations, and the
// destination folders its cloud copy workers have resolved (empty at launch).
struct JobCloud {
    std::map<Provider::Value, std::shared_ptr<AnyRemote>> remotes;
    util::Guarded<std::map<std::string, std::string>> folders{"cloud folders"};
    // One lock per folder key that some upload is finding or creating: a second upload that needs
    // the same folder waits for the first one's answer instead of asking too, so a drive that
    // allows equal names side by side (Google Drive) never gets the same folder twice.
    util::Guarded<std::map<std::string, std::shared_ptr<std::mutex>>> making{"cloud folder making"};

    std::shared_ptr<AnyRemote> remote(Provider provider) const {
        auto it = remotes.find(provider);
        return it == remotes.end() ? nullptr : it->second;
    }
};

// The cancel signal of a browser sign-in that waits; a signal fired before the wait starts is
// remembered.
struct CancelSignal {
    std::atomic<bool> fired{false};
    util::Notify notify;

    void fire() {
        fired = true;
        notify.notify_waiters();
    }
};

// Where and how long a browser sign-in listens.
struct SignInOptions {
    std::vector<std::uint16_t> ports;  // tried in order; empty: a port the system chooses
    oauth::WaitLimits limits;
};

// The label of the provider account an answer of its account call names: the first of the
// provider's two members that holds a string (Dropbox "email" then "name"."display_name", Box
// "login" then "name", Google "user"."emailAddress" then "user"."displayName"), cut to 120
// characters; none when the body is not JSON or names neither.
std::optional<std::string> label_from(Provider provider, std::string_view body);

// Asks the provider who signed in, with the connection's access token; none on any failure.
std::optional<std::string> account_label(auth::Auth& auth, const http::Client& http, Provider provider);

// RFC 3339 in UTC with the offset "+00:00" and as many fraction digits as the instant needs (none,
// 3, 6 or 9): the connection record's "connectedAt".
std::string connected_at_text(std::chrono::system_clock::time_point instant);

class Connections {
public:
    explicit Connections(std::shared_ptr<auth::Vault> vault);
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    // The provider's record for `owner`, or none (also when the setting cannot be read or parsed).
    std::optional<Record> record(db::Store& store, Provider provider, std::string_view owner) const;
    // The three providers for `owner`, in the order Dropbox, Box, Google Drive.
    std::vector<ConnectionView> list(db::Store& store, std::string_view owner) const;
    // Whether `provider` has a connection record for `owner`.
    bool connected(db::Store& store, Provider provider, std::string_view owner) const;
    // The provider client of `owner`'s connection, or none when the provider is not connected or
    // this build has no client for it. Every client of one connection shares one token holder.
    std::shared_ptr<AnyRemote> remote(db::Store& store, Provider provider, std::string_view owner);

    // The browser sign-in: listens on 127.0.0.1, opens the provider's sign-in page with `opener`,
    // waits for the browser to come back (a newer sign-in or cancel_pending ends the wait),
    // exchanges the code, stores the refresh token, writes the record and takes the new token
    // holder into use. The provider's view on success, or the sentence to show. Blocks for the
    // whole sign-in.
    Result<ConnectionView, std::string> connect(platform::Opener& opener, db::Store& store, Provider provider,
                                                std::string_view owner, const SignInOptions& options);
    // Ends the waiting sign-in with "Sign-in cancelled"; nothing when none waits.
    void cancel_pending();
    // Forgets `owner`'s connection to the provider here, after asking the provider to revoke it:
    // the cached holder, the stored refresh token and the record go in every case (a failing
    // credential store keeps its entry). The sentence to show when something failed.
    Result<void, std::string> disconnect(db::Store& store, Provider provider, std::string_view owner);

    const std::shared_ptr<auth::Vault>& vault() const { return vault_; }
    const std::shared_ptr<const http::Client>& http() const { return http_; }
    util::Guarded<std::map<std::string, std::shared_ptr<auth::Auth>>>& auths() { return auths_; }
    util::Guarded<std::shared_ptr<CancelSignal>>& pending() { return pending_; }

private:
    std::shared_ptr<auth::Vault> vault_;
    std::shared_ptr<const http::Client> http_;
    util::Guarded<std::map<std::string, std::shared_ptr<auth::Auth>>> auths_{"auths"};
    util::Guarded<std::shared_ptr<CancelSignal>> pending_{"pending"};
};

}  // namespace vedeve::cloud::connections

namespace vedeve::json {
template <>
struct Decode<cloud::connections::Record> {
    static Result<cloud::connections::Record, Error> run(const Json& v);
};
}  // namespace vedeve::json
