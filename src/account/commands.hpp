// The bodies of the account and gallery commands of the interface: show, refresh and forget the
// account, sign in by e-mail or by browser code, open the service's pages, create galleries and
// collections, list collections and report a share link. Each returns the command's JSON result
// or its error; the dispatcher decodes the arguments and runs the service calls off its own
// thread. The URL opener is handed in so that tests record what would be opened.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "account/refresh.hpp"
#include "util/json.hpp"

namespace vedeve::account {

// Opens an address with the default browser; the error is the opener's own text.
using OpenUrl = std::function<Result<void, std::string>(const std::string& url)>;

struct Commands {
    Services services;
    OpenUrl open_url;

    Result<json::Json> get_account() const;
    Result<json::Json> refresh_galleries() const;
    Result<json::Json> disconnect() const;

    Result<json::Json> open_account_page(const std::string& page) const;
    Result<json::Json> open_gallery(const std::string& gallery_id) const;
    Result<json::Json> open_studio_page(const std::string& url) const;
    Result<json::Json> open_plan_page() const;

    Result<json::Json> sign_in(const std::string& email, const std::string& password,
                               const std::optional<std::string>& workspace_id) const;
    Result<json::Json> start_browser_sign_in() const;
    Result<json::Json> poll_browser_sign_in(const std::string& device_code) const;
    Result<json::Json> reopen_browser_sign_in(const std::string& user_code) const;

    Result<json::Json> create_gallery(const std::string& title) const;
    Result<json::Json> list_collections(const std::string& gallery_id) const;
    Result<json::Json> create_collection(const std::string& gallery_id, const std::string& name) const;
    Result<json::Json> gallery_share(const std::string& gallery_id) const;

private:
    Result<std::string> stored_server_or(std::string_view missing) const;
    Result<json::Json> open(const std::string& url) const;
    Result<void> open_approval(const std::string& server, const std::string& user_code) const;
};

}  // namespace vedeve::account
