// The Box client of one connection: one-request multipart uploads (with the SHA-1 the upload must
// match), folder creation with its 409 naming the item that holds the name, the pre-upload name
// check, file lookup by id and folder listing. Folders are named by numeric id ("0" is the top
// folder). Blocking; any thread; holds no state of its own.
#pragma once

#include "cloud/answers.hpp"
#include "cloud/http.hpp"
#include "cloud/remote.hpp"

namespace vedeve::cloud::boxcom {

class BoxCom final : public Remote {
public:
    explicit BoxCom(http::Conn conn) : conn_(std::move(conn)) {}

    // The file `id` as Box describes it now.
    Result<RemoteFile, CloudError> file_by_id(const std::string& id) const;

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

}  // namespace vedeve::cloud::boxcom
