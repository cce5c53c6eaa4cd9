/*
 * Builds the HTML that the browser sign-in answers with. signin_page picks one of three constant
 * pages by the callback's kind, and page_html joins that page's texts with the shared style and
 * the logo into one document. The order of the pieces matters, because the style text stops inside
 * an unfinished rule that the page's colour completes.
 */
#include "cloud/signin_page.hpp"

#include "cloud/signin_logo.hpp"

namespace vedeve::cloud::oauth {
namespace {

// The tokens the page uses, with the values of the interface's dark scheme (ui/src/styles/tokens.css).
constexpr std::string_view kTokens =
    ":root{--vusk-color-canvas:#0d1117;--vusk-color-canvas-raised:#0f1218;--vusk-color-border:#2d333b;"
    "--vusk-color-text-primary:#e6edf3;--vusk-color-text-secondary:#8b949e;--vusk-color-success-text:#3fb950;"
    "--vusk-color-warning-text:#e3b341}";

// Ends at "background:" in the rule for the heading's dot. page_html must append a colour and then
// the closing brace, so no further rule can be added at the end here.
constexpr std::string_view kRules =
    "*{box-sizing:border-box}"
    "html,body{margin:0;height:100%}"
    "body{font-family:system-ui,sans-serif;background:var(--vusk-color-canvas);"
    "color:var(--vusk-color-text-primary);display:flex;align-items:center;justify-content:center;padding:24px}"
    "main{width:100%;max-width:420px;margin:0 auto;background:var(--vusk-color-canvas-raised);"
    "border:1px solid var(--vusk-color-border);border-radius:16px;padding:40px 32px}"
    "img{width:64px;height:64px;border-radius:14px}"
    "h1{font-size:20px;font-weight:600;margin:20px 0 8px}"
    "h1 span{display:inline-block;width:8px;height:8px;border-radius:50%;margin-right:10px;"
    "vertical-align:middle;background:";

const SignInPage kNotFound{"404 Not Found", "Not found", "This address is only used while VuskVedeve connects an account.",
                           "var(--vusk-color-warning-text)"};
const SignInPage kConnected{"200 OK", "Connected", "You can close this tab and return to VuskVedeve.",
                            "var(--vusk-color-success-text)"};
const SignInPage kNotConnected{"200 OK", "Not connected", "The connection wasn't approved. You can close this tab.",
                               "var(--vusk-color-warning-text)"};

}  // namespace

// The reference is to a constant with static storage, so it stays valid after the call.
// NotCallback and a value outside the enum both end at the not-found page.
const SignInPage& signin_page(Callback::Kind kind) {
    switch (kind) {
        case Callback::Kind::Code: return kConnected;
        case Callback::Kind::Refusal: return kNotConnected;
        case Callback::Kind::NotCallback: break;
    }
    return kNotFound;
}

std::string_view signin_logo() { return kSignInLogo; }

// The page's fields are copied in without HTML escaping, so they have to be plain text free of
// markup, as the constants above are.
std::string page_html(const SignInPage& page) {
    std::string out;
    out.reserve(kSignInLogo.size() + 2048);
    out += "<!doctype html><html lang=en><head><meta charset=utf-8>"
           "<meta name=viewport content=\"width=device-width,initial-scale=1\"><title>VuskVedeve</title><style>";
    out += kTokens;
    out += kRules;
    out += page.dot_colour;
    out += "}p{margin:0;color:var(--vusk-color-text-secondary);line-height:1.5}</style></head><body><main>"
           "<img alt=VuskVedeve src=\"data:image/png;base64,";
    out += kSignInLogo;
    out += "\"><h1><span></span>";
    out += page.title;
    out += "</h1><p>";
    out += page.text;
    // The code and state leave the address bar and the history.
    out += "</p></main><script>history.replaceState(null,\"\",\"/\")</script></body></html>";
    return out;
}

}  // namespace vedeve::cloud::oauth
