// connections::AnyRemote's operations, each handed to the client of the connection's provider.
#include "cloud/boxcom.hpp"
#include "cloud/connections.hpp"
#include "cloud/dropbox.hpp"
#include "cloud/gdrive.hpp"

namespace vedeve::cloud::connections {
namespace {

// Calls `op` on a client of the remote's provider.
template <class Op>
auto on_client(const AnyRemote& remote, Op&& op) {
    // Every client is passed to op as a const Remote&, so the three returns deduce the same type;
    // an operation whose result differed by provider would not compile. The client is a temporary
    // that lives until op has returned, so op must hand back a value and nothing that points into
    // the client.
    switch (remote.provider) {
        case Provider::Box: return op(boxcom::BoxCom(remote.conn()));
        case Provider::GoogleDrive: return op(gdrive::GoogleDrive(remote.conn()));
        // Leaving the switch here keeps a return on the function's last path, so even a provider
        // value outside the listed cases ends in a call.
        case Provider::Dropbox: break;
    }
    return op(dropbox::Dropbox(remote.conn()));
}

}  // namespace

// Builds a new connection description for each operation from the remote's current members. The
// values go in by position, so their order has to follow what Conn expects: swapping the two bases
// would send Box's uploads to its metadata address.
http::Conn AnyRemote::conn() const { return http::Conn{provider, auth, http, api_base, second_base, upload_stall}; }

Result<Session, CloudError> AnyRemote::begin(const std::string& folder, const std::string& name,
                                             std::uint64_t total) const {
    return on_client(*this, [&](const Remote& r) { return r.begin(folder, name, total); });
}

Result<RemoteFile, CloudError> AnyRemote::finish(const Session& session, const std::string& folder,
                                                 const std::string& name, std::uint64_t total,
                                                 const std::string& hash) const {
    return on_client(*this, [&](const Remote& r) { return r.finish(session, folder, name, total, hash); });
}

// The session goes through by reference because a client may rewrite it: Box replaces the
// session's part list here, and finish commits that list. Callers therefore have to keep using the
// same Session object.
Result<Step, CloudError> AnyRemote::offset(Session& session, std::uint64_t total) const {
    return on_client(*this, [&](const Remote& r) { return r.offset(session, total); });
}

Result<Step, CloudError> AnyRemote::send(Session& session, std::uint64_t offset,
                                         std::shared_ptr<const std::string> chunk, std::uint64_t total) const {
    // Moving out of the captured chunk relies on on_client calling op exactly once; a second call
    // would receive an empty pointer.
    return on_client(*this, [&](const Remote& r) { return r.send(session, offset, std::move(chunk), total); });
}

Result<std::string, CloudError> AnyRemote::ensure_folder(const std::string& parent, const std::string& name) const {
    return on_client(*this, [&](const Remote& r) { return r.ensure_folder(parent, name); });
}

Result<std::optional<RemoteFile>, CloudError> AnyRemote::existing(const std::string& parent, const std::string& name,
                                                                  std::uint64_t size) const {
    return on_client(*this, [&](const Remote& r) { return r.existing(parent, name, size); });
}

Result<std::vector<Folder>, CloudError> AnyRemote::list_folders(const std::string& parent) const {
    return on_client(*this, [&](const Remote& r) { return r.list_folders(parent); });
}

Result<RemoteFile, CloudError> AnyRemote::upload_small(const std::string& folder, const std::string& name,
                                                       std::shared_ptr<const std::string> content,
                                                       const std::string& hash) const {
    // The shared pointer is passed along, so the file's bytes are not duplicated at this step.
    return on_client(*this, [&](const Remote& r) { return r.upload_small(folder, name, content, hash); });
}

}  // namespace vedeve::cloud::connections
