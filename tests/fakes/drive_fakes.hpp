// Loopback stand-ins for the cloud drives' file APIs, beside their token endpoints: the folder,
// search, metadata and one-request upload routes of Dropbox (API and content paths on one
// service), Box (API and upload paths on one raw-listener service, which also hands an OPTIONS
// request's body to its route) and Google Drive. Each fake keeps a small tree of folders and files,
// checks the bearer token of every request against the tokens its token endpoint handed out,
// checks what the client sends the way the provider does (Dropbox's ASCII argument header and
// commit keys, Box's Content-MD5 against the SHA-1 of the file part, the multipart layout, the
// three Drive query shapes) and stores uploads with the provider's checksum. Failures (401 once
// or twice, 408, 429, 503 with any Retry-After text, odd bodies) are queued replies of a route:
// `service().push(method, raw path, reply)`. The upload sessions of each provider (Dropbox's
// start, append and finish; Box's create, part PUT, parts listing and commit; Drive's resumable
// create, chunk PUT and status query) hold their bytes in files, check each request as the
// provider does and store the finished file with the provider hash of what they hold; a reply
// with `use_hook` and a fault (prefix_only, drop_after, slow_read) shows what a torn upload does.
// Thread-safe.
// Route modules for scripts: "dropbox-drive", "box-drive", "gdrive-drive" (each with its token
// endpoint).
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cloud/target.hpp"
#include "fakes/framework.hpp"
#include "fakes/oauth_fake.hpp"
#include "support/testkit.hpp"
#include "util/json.hpp"

namespace vedeve::fakes {

// One folder or file on a fake drive.
struct DriveItem {
    std::string id;      // Dropbox: the display path; Box: decimal digits; Drive: a file id
    std::string parent;  // the parent's id: "" (Dropbox), "0" (Box), "root" (Drive) at the top
    std::string name;
    bool folder = false;
    bool trashed = false;  // Drive only: left out of every search
    std::uint64_t size = 0;
    std::string hash;                  // Dropbox content hash, Box SHA-1 or Drive MD5, lower-case hex
    std::optional<std::string> bytes;  // the stored content, unless the drive discards it
    std::string sent_name;             // Box: the file name of the multipart header, as sent
};

// One upload session a fake holds; its bytes sit in a file at their offsets.
struct FakeSession {
    std::string id;
    std::string parent;          // Box, Drive: the folder named when the session was made
    std::string name;            // Box, Drive: the file name
    std::uint64_t total = 0;     // Box, Drive: the size declared
    std::uint64_t part_size = 0; // Box
    std::filesystem::path file;
    std::uint64_t held = 0;                    // Dropbox, Drive: bytes held from byte 0
    std::map<std::uint64_t, json::Json> parts; // Box: part records by offset
    bool closed = false;                       // Dropbox: closed by an append
    std::optional<std::string> done_id;        // Drive: the file it completed
};

struct DriveState {
    cloud::Provider provider = cloud::Provider::Dropbox;
    std::shared_ptr<OAuthState> oauth;  // every access token it handed out is accepted

    std::mutex mutex;
    std::vector<DriveItem> items;   // in listing order
    std::set<std::string> tokens;   // further accepted bearer tokens
    std::size_t page_size = 1000;   // most entries per listing answer or search page
    bool keep_bytes = true;         // false: uploads are hashed and discarded (benchmarks)
    bool omit_md5 = false;          // Drive: answers leave "md5Checksum" out
    std::filesystem::path body_dir; // upload bodies land here and are removed once read
    std::uint64_t next_id = 1000;

    // Upload sessions, by id, and how they answer.
    std::map<std::string, FakeSession> sessions;
    std::uint64_t next_session = 1;
    std::optional<std::string> next_session_id;  // the id the next session gets, once
    json::Json box_part_size = 8 * 1024 * 1024;  // what Box's create answer says; null leaves it out
    std::uint64_t box_count_extra = 0;           // the parts listing's "total_count" claims this many more
    bool omit_correct_offset = false;            // Dropbox's incorrect_offset without "correct_offset"
    std::optional<std::string> drive_location;   // Drive: the "Location" answered in place of its own
    int in_flight = 0;                           // sessions open, and the most at once
    int most_in_flight = 0;
    bool corrupt_stores = false;                 // every stored file gets its first byte flipped

    // Requests carrying upload bytes (one-request uploads and session chunks) under way now, the
    // most at once, and how long each is held before it is answered.
    std::atomic<int> uploads_now{0};
    std::atomic<int> most_uploads{0};
    std::atomic<int> upload_hold_ms{0};

    // Seeds `n` bytes into an open Dropbox or Drive session (a sparse hole; tests of offsets).
    void hold(const std::string& session, std::uint64_t n);
    // The provider hash of the bytes the session holds, from byte 0.
    std::string session_hash(const std::string& session);

    // Seeding, under the lock. Both return the new item's id.
    std::string add_folder(const std::string& parent, const std::string& name);
    std::string add_file(const std::string& parent, const std::string& name, const std::string& bytes);
    // The item named `name` (Dropbox: in any letter case) in `parent`, not trashed.
    std::optional<DriveItem> find(const std::string& parent, const std::string& name);
    std::optional<DriveItem> by_id(const std::string& id);
};

// The provider's checksum of `bytes`: Dropbox content hash, Box SHA-1 or Drive MD5.
std::string provider_hash(cloud::Provider provider, std::string_view bytes);

// Installs the upload-session routes of `state`'s provider on `service` (install_drive does).
void install_sessions(FakeService& service, std::shared_ptr<DriveState> state);
// Drive's resumable create, which shares its route with the multipart upload.
Reply drive_session_create(DriveState& s, const Request& r);

// Installs the drive routes of `state`'s provider on `service`.
void install_drive(FakeService& service, std::shared_ptr<DriveState> state);
void install_dropbox_drive(FakeService& service);
void install_box_drive(FakeService& service);
void install_gdrive_drive(FakeService& service);

// One provider's drive and token endpoint on one service of its own (Box on the raw listener).
class DriveFake {
public:
    explicit DriveFake(cloud::Provider provider);
    DriveFake(const DriveFake&) = delete;
    DriveFake& operator=(const DriveFake&) = delete;

    // "http://127.0.0.1:PORT": every API, content, upload and token address of the provider.
    std::string base() const { return service_->base_url(); }
    FakeService& service() { return *service_; }
    DriveState& state() { return *state_; }
    OAuthState& oauth() { return *state_->oauth; }
    // A refresh token the token endpoint accepts.
    std::string issue_refresh_token();
    // The requests to the drive's own routes (not the token endpoint), in arrival order.
    std::vector<Request> drive_requests() const;

private:
    testkit::TempDir dir_;
    std::unique_ptr<FakeService> service_;
    std::shared_ptr<DriveState> state_;
};

}  // namespace vedeve::fakes
