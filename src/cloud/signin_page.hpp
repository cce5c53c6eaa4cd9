// The three small pages the browser sign-in's listener answers with ("Not found", "Connected",
// "Not connected"): fixed texts, the design tokens of the interface's dark scheme and the embedded
// logo, so the page needs nothing from outside. Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

#include "cloud/loopback.hpp"

namespace vedeve::cloud::oauth {

struct SignInPage {
    std::string_view status;     // "404 Not Found" or "200 OK"
    std::string_view title;      // the heading
    std::string_view text;       // the paragraph
    std::string_view dot_colour; // the token that colours the heading's dot
};

const SignInPage& signin_page(Callback::Kind kind);

// The page's HTML document.
std::string page_html(const SignInPage& page);

// The logo as standard base64 text with padding (a 128×128 RGBA PNG).
std::string_view signin_logo();

}  // namespace vedeve::cloud::oauth
