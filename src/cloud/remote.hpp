// cloud::Remote: one connected cloud drive as the copy pipeline, the upload engine and the folder
// commands call it: folders found, created and listed, a name looked up before an upload, a small
// file sent in one request, and a large one through a resumable upload session (opened, sent
// chunk by chunk, asked how much it holds, completed). `connections::AnyRemote` implements it for
// the connection's provider. Every operation blocks on the network (run it off the interface's
// threads) and keeps no state of its own beyond the session it is handed, so any number may run at
// once on one remote.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud/error.hpp"
#include "cloud/target.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vedeve::cloud {

// A stored file as the provider reports it. `hash` is the provider's own checksum in lower-case
// hex (Dropbox content hash, Box SHA-1, Google Drive MD5); `size` is 0 when the answer had none.
struct RemoteFile {
    std::string id;
    std::optional<std::string> hash;
    std::uint64_t size = 0;

    bool operator==(const RemoteFile&) const = default;
};

// What `existing` answers when the name is held by something other than a regular file of the
// folder: no id, no hash and a size no local file can have, so it never matches an upload.
inline RemoteFile taken_name() { return RemoteFile{{}, std::nullopt, std::numeric_limits<std::uint64_t>::max()}; }

// One open upload session. It lives only in memory, inside one upload.
struct Session {
    // Dropbox's "session_id", Box's session "id", or the Google Drive session address.
    std::string id;
    // Box only: the part records the provider confirmed, one per offset.
    std::vector<json::Json> parts;
    // The chunk size: Dropbox 32 MiB, Box the session's part size, Google Drive 8 MiB.
    std::uint64_t chunk = 0;
};

// Where a session stands after a chunk or a question: the provider holds the first `at` bytes, or
// it completed the file.
struct Step {
    enum class Kind { At, Done };
    Kind kind = Kind::At;
    std::uint64_t at = 0;  // At
    RemoteFile file;       // Done

    static Step held(std::uint64_t n) { return Step{Kind::At, n, {}}; }
    static Step done(RemoteFile f) { return Step{Kind::Done, 0, std::move(f)}; }
    bool operator==(const Step&) const = default;
};

// The id of a drive's top folder: "" on Dropbox, "0" on Box, "root" on Google Drive.
std::string root_folder(Provider provider);

class Remote {
public:
    virtual ~Remote() = default;

    // Opens an upload session for a file of `total` bytes named `name` in `folder`.
    virtual Result<Session, CloudError> begin(const std::string& folder, const std::string& name,
                                              std::uint64_t total) const = 0;
    // The id of the child folder `name` of `parent`, found or created. The name is used as given.
    virtual Result<std::string, CloudError> ensure_folder(const std::string& parent, const std::string& name) const = 0;
    // What holds `name` in `parent`: nothing, the regular file there, or `taken_name()`. `size` is
    // the local file's (Box asks with it).
    virtual Result<std::optional<RemoteFile>, CloudError> existing(const std::string& parent, const std::string& name,
                                                                   std::uint64_t size) const = 0;
    // Completes the session's file; `hash` is the provider hash of the whole file (Box sends it).
    virtual Result<RemoteFile, CloudError> finish(const Session& session, const std::string& folder,
                                                  const std::string& name, std::uint64_t total,
                                                  const std::string& hash) const = 0;
    // The child folders of `parent`, sorted by `sort_folders`.
    virtual Result<std::vector<Folder>, CloudError> list_folders(const std::string& parent) const = 0;
    // How many bytes the session holds (Box keeps the part records of that run).
    virtual Result<Step, CloudError> offset(Session& session, std::uint64_t total) const = 0;
    // Sends `chunk` as the bytes from `offset` of a file of `total` bytes. The chunk is read in
    // place by every attempt, never copied for a request.
    virtual Result<Step, CloudError> send(Session& session, std::uint64_t offset,
                                          std::shared_ptr<const std::string> chunk, std::uint64_t total) const = 0;
    // Stores `content` as `name` in `folder` in one request; `hash` is the provider hash of the
    // content (only Box sends it).
    virtual Result<RemoteFile, CloudError> upload_small(const std::string& folder, const std::string& name,
                                                        std::shared_ptr<const std::string> content,
                                                        const std::string& hash) const = 0;
};

// Sorts by the root-locale lower-case of the names, compared as UTF-8 bytes (code-point order);
// names equal after lower-casing keep the provider's order.
void sort_folders(std::vector<Folder>& folders);

}  // namespace vedeve::cloud
