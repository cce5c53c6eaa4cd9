// The Dropbox client of one connection: RPC calls (a JSON body to the API host), content calls
// (the argument as pure-ASCII JSON in "Dropbox-API-Arg", bytes as the body, to the content host),
// the error map of upload answers, one-request uploads and the folder operations. Folders are
// named by path ("" is the top folder). Blocking; any thread; holds no state of its own.
#pragma once

#include "cloud/answers.hpp"
#include "cloud/http.hpp"
#include "cloud/remote.hpp"

namespace vedeve::cloud::dropbox {

class Dropbox final : public Remote {
public:
    explicit Dropbox(http::Conn conn) : conn_(std::move(conn)) {}

    // POST "{api base}/{path}" with `body` as compact JSON; `once` for a call that creates.
    Result<http::Response, CloudError> rpc(const std::string& path, const json::Json& body, bool once = false) const;
    // POST "{content base}/{path}" with `arg` in "Dropbox-API-Arg" and `bytes` as the body, sent at
    // most once (each such call uploads, appends, opens a session or commits). With `upload`, the
    // request carries file bytes and runs under the upload stall limit.
    Result<http::Response, CloudError> content_call(const std::string& path, const json::Json& arg,
                                                    std::shared_ptr<const std::string> bytes, bool upload = true) const;
    // The class of a failed upload answer.
    static CloudError error(const http::Response& answer) { return error_of(answer.status, answer.body); }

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

private:
    http::Conn conn_;
};

}  // namespace vedeve::cloud::dropbox
