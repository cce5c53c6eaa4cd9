// The gallery service's address rules: the sign-in address from `VUSK_VEDEVE_SERVER` or the
// built-in default, the studio pages the service may send the browser to, the approval page of
// a browser sign-in, the public site's pages, and the user text of a failed answer. Stateless;
// safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/http.hpp"
#include "util/result.hpp"

namespace vedeve::folio {

// The built-in service address (a build setting).
std::string_view default_server();
// A page of the service's public web site: "terms" → ".../terms.html", "privacy" → ".../privacy.html".
std::string site_page(std::string_view file);

// The sign-in address from the variable's value (none when it is unset or not UTF-8): trimmed,
// trailing slashes removed, and refused unless it is an https origin (http on localhost and
// 127.0.0.1 only) without path, query, user name, password or fragment.
Result<std::string, std::string> server_address_from(std::optional<std::string_view> raw);
// The same for the current value of `VUSK_VEDEVE_SERVER`, read at every call.
Result<std::string, std::string> vuskfolio_server();

// The user text for an answer with a failure status: the error body's "message", else its
// "error", else "{code} {reason phrase}".
std::string error_message(const http::Response& answer);
// The status form alone, for an answer whose body could not be read.
std::string status_text(long status);

// The page address to open when the service sends `page`: only pages below "/studio/" on the
// server's own origin, written in the URL parser's normal form.
Result<std::string, std::string> studio_page(std::string_view server, std::string_view page);

// "{server}/studio/lightroom/connect?code={user code, form-encoded}".
Result<std::string, std::string> approval_page(std::string_view server, std::string_view user_code);

}  // namespace vedeve::folio
