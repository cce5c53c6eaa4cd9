// The Google Drive client of one connection: file searches page by page, one-request multipart
// uploads with the MD5 fetched again when the answer lacks it, folders found by search or created,
// and the error map of every failed Drive answer. Folders are named by file id ("root" is the top
// folder). Blocking; any thread; holds no state of its own.
#pragma once

#include "cloud/answers.hpp"
#include "cloud/http.hpp"
#include "cloud/remote.hpp"

namespace vedeve::cloud::gdrive {

// The Drive type of a folder.
inline constexpr const char* kFolderType = "application/vnd.google-apps.folder";

class GoogleDrive final : public Remote {
public:
    explicit GoogleDrive(http::Conn conn) : conn_(std::move(conn)) {}

    // Every file matching the query `q`, each with the comma-separated `fields`: pages of 1000,
    // at most 50 pages.
    Result<std::vector<json::Json>, CloudError> search(const std::string& q, const std::string& fields) const;
    // The record with the provider's MD5: unchanged when it has one, else the file fetched once.
    Result<RemoteFile, CloudError> with_checksum(RemoteFile file) const;
    // What a session's PUT answer says: the completed file, the bytes held (a 308's "Range"),
    // the session gone (404, 410) or the class of another failure.
    Result<Step, CloudError> progress(const http::Response& answer) const;
    // The class of any failed answer.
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

}  // namespace vedeve::cloud::gdrive
