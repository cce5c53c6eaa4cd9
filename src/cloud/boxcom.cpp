#include "cloud/boxcom.hpp"

#include "util/ids.hpp"

namespace vedeve::cloud::boxcom {
namespace {

constexpr int kMaxPages = 50;

json::Json item(const std::string& name, const std::string& parent) {
    return json::Json{{"name", name}, {"parent", json::Json{{"id", parent}}}};
}

}  // namespace

Result<RemoteFile, CloudError> BoxCom::upload_small(const std::string& folder, const std::string& name,
                                                    std::shared_ptr<const std::string> content,
                                                    const std::string& hash) const {
    const std::string boundary = "vusk" + util::new_uuid_hex();
    auto body = std::make_shared<std::string>();
    body->reserve(content->size() + 512);
    *body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"attributes\"\r\n\r\n" +
             json::write(item(name, folder)) + "\r\n";
    *body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
             header_safe_name(name) + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    *body += *content;
    *body += "\r\n--" + boundary + "--\r\n";

    http::Recipe r;
    r.method = "POST";
    r.url = conn_.second_base + "/files/content?fields=id,size,sha1";
    r.headers.push_back({"Content-MD5", hash});
    r.body = http::Body::shared(std::move(body), "multipart/form-data; boundary=" + boundary);
    r.stall = conn_.upload_stall;
    auto answer = TRY(http::send(conn_, r));
    if (answer.status == 200 || answer.status == 201) {
        auto doc = parse_answer(answer.body);
        if (!doc) return Err(CloudError::transient());
        if (doc->is_object()) {
            auto entries = doc->find("entries");
            if (entries != doc->end() && entries->is_array() && !entries->empty()) return file(entries->front());
        }
        return Err(CloudError::refused("Box returned no file"));
    }
    if (answer.status == 409) return Err(CloudError::refused("A file named " + name + " is already in that Box folder"));
    // The file changed between the check and the upload: send it again.
    if (answer.status == 412) return Err(CloudError::transient());
    return Err(CloudError::refused(http::describe(Provider::Box, answer)));
}

Result<RemoteFile, CloudError> BoxCom::file_by_id(const std::string& id) const {
    http::Recipe r;
    r.url = conn_.api_base + "/files/" + path_segment(id) + "?fields=id,size,sha1";
    auto answer = TRY(http::send(conn_, r));
    if (!http::success(answer)) return Err(CloudError::refused(http::describe(Provider::Box, answer)));
    auto doc = parse_answer(answer.body);
    if (!doc) return Err(CloudError::transient());
    return file(*doc);
}

Result<std::string, CloudError> BoxCom::ensure_folder(const std::string& parent, const std::string& name) const {
    http::Recipe r;
    r.method = "POST";
    r.url = conn_.api_base + "/folders?fields=id";
    r.body = http::Body::json(json::write(item(name, parent)));
    auto answer = TRY(http::send(conn_, r));
    const json::Json doc = parse_answer(answer.body).value_or(json::Json());
    if (http::success(answer)) {
        if (doc.is_object()) {
            auto id = doc.find("id");
            if (id != doc.end() && id->is_string()) return id->get<std::string>();
        }
        return Err(CloudError::refused("Box returned no folder id"));
    }
    if (answer.status == 409)
        if (auto id = conflict_id(doc)) return *id;
    return Err(CloudError::refused("Couldn't create the folder " + name + " in Box (" + std::to_string(answer.status) +
                                   ")"));
}

Result<std::optional<RemoteFile>, CloudError> BoxCom::existing(const std::string& parent, const std::string& name,
                                                               std::uint64_t size) const {
    http::Recipe r;
    r.method = "OPTIONS";
    r.url = conn_.api_base + "/files/content";
    json::Json body = item(name, parent);
    body["size"] = size;
    r.body = http::Body::json(json::write(body));
    auto answer = TRY(http::send(conn_, r));
    if (http::success(answer)) return std::optional<RemoteFile>();
    if (answer.status == 409) {
        auto id = conflict_id(parse_answer(answer.body).value_or(json::Json()));
        if (!id) return std::optional<RemoteFile>(taken_name());
        return std::optional<RemoteFile>(TRY(file_by_id(*id)));
    }
    return Err(CloudError::refused(http::describe(Provider::Box, answer)));
}

Result<std::vector<Folder>, CloudError> BoxCom::list_folders(const std::string& parent) const {
    std::vector<Folder> out;
    std::uint64_t offset = 0;
    for (int read = 0; read < kMaxPages; ++read) {
        http::Recipe r;
        r.url = conn_.api_base + "/folders/" + path_segment(parent) +
                "/items?fields=id,name,type&limit=1000&offset=" + std::to_string(offset);
        auto answer = TRY(http::send(conn_, r));
        if (!http::success(answer)) return Err(CloudError::refused(http::describe(Provider::Box, answer)));
        auto page = items_page(answer.body);
        if (!page) return Err(CloudError::transient());
        for (auto& f : page->folders) out.push_back(std::move(f));
        offset += page->entries;
        if (!page->object || page->entries == 0 || !page->total || *page->total <= offset) break;
    }
    sort_folders(out);
    return out;
}

}  // namespace vedeve::cloud::boxcom
