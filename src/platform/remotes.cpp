/*
 * Picks the base address of a remote service, checks an address before a request goes out, and
 * lists the folders that hold removable media. An address comes from the environment first, then
 * from the closed local port if that mode is on, then from the table of defaults. The two switches
 * are process-wide and take effect from the next call, so a host sets them before its first
 * request. Picking an address does not check it: the caller passes the final URL to the check
 * itself.
 */
#include "platform/remotes.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include "build_settings.hpp"
#include "util/url.hpp"

namespace vedeve::platform {
namespace {

// The rows must stand in the order of the enum, because info() uses the enum value as the index. A
// row left out at the end would be filled with null pointers, and remote_override would hand a
// null name to getenv.
constexpr std::array<RemoteInfo, 15> kRemotes{{
    {Remote::Gallery, "VUSK_VEDEVE_SERVER", VEDEVE_FOLIO_SERVER},
    {Remote::Site, "VUSK_VEDEVE_SITE_URL", VEDEVE_FOLIO_SITE},
    {Remote::DropboxAuth, "VUSK_VEDEVE_DROPBOX_AUTH_URL", "https://www.dropbox.com"},
    {Remote::DropboxApi, "VUSK_VEDEVE_DROPBOX_API_URL", "https://api.dropboxapi.com"},
    {Remote::DropboxContent, "VUSK_VEDEVE_DROPBOX_CONTENT_URL", "https://content.dropboxapi.com"},
    {Remote::BoxAuth, "VUSK_VEDEVE_BOX_AUTH_URL", "https://account.box.com"},
    {Remote::BoxApi, "VUSK_VEDEVE_BOX_API_URL", "https://api.box.com"},
    {Remote::BoxUpload, "VUSK_VEDEVE_BOX_UPLOAD_URL", "https://upload.box.com"},
    {Remote::GdriveAuth, "VUSK_VEDEVE_GDRIVE_AUTH_URL", "https://accounts.google.com"},
    {Remote::GdriveToken, "VUSK_VEDEVE_GDRIVE_TOKEN_URL", "https://oauth2.googleapis.com"},
    {Remote::GdriveApi, "VUSK_VEDEVE_GDRIVE_API_URL", "https://www.googleapis.com"},
    {Remote::Video, "VUSK_VEDEVE_VIDEO_URL", VEDEVE_VIDEO_ORIGIN},
    {Remote::Update, "VUSK_VEDEVE_UPDATE_URL", "https://" VEDEVE_UPDATE_HOST},
    {Remote::Models, "VUSK_VEDEVE_MODELS_URL", "https://" VEDEVE_MODEL_HOST},
    {Remote::SpeedTest, "VUSK_VEDEVE_SPEEDTEST_URL", "https://speed.cloudflare.com"},
}};

std::atomic<bool> g_closed_port_defaults{false};
std::atomic<bool> g_loopback_http{false};

bool loopback_host(const std::string& host) {
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

// Characters that URL parsers disagree on (a backslash, white space, control characters): an
// address holding one could be checked for one host and sent to another, so it is refused.
bool unambiguous(std::string_view url) {
    return std::none_of(url.begin(), url.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control
        // characters without this cast.
        auto u = static_cast<unsigned char>(c);
        return c == '\\' || u <= 0x20 || u == 0x7f;
    });
}

std::string user_name() {
    // An empty USER counts as unset and falls through to the password database; an empty result
    // means neither gave a name.
    if (const char* u = std::getenv("USER"); u && *u) return u;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name) return pw->pw_name;
    return {};
}

}  // namespace

std::span<const RemoteInfo> remotes() { return kRemotes; }

const RemoteInfo& info(Remote remote) { return kRemotes[static_cast<std::size_t>(remote)]; }

std::optional<std::string> remote_override(Remote remote) {
    const char* value = std::getenv(info(remote).variable);
    // Only an unset variable gives nothing. One set to the empty string gives an empty text, which
    // remote_address then returns instead of the default.
    if (!value) return std::nullopt;
    return std::string(value);
}

std::string remote_address(Remote remote) {
    if (auto value = remote_override(remote)) return *value;
    if (g_closed_port_defaults) return std::string(kClosedPort);
    return info(remote).fallback;
}

void use_closed_port_defaults() { g_closed_port_defaults = true; }

void allow_loopback_http(bool allowed) { g_loopback_http = allowed; }

Result<void, std::string> remote_allowed(std::string_view url, LoopbackHttp loopback) {
    auto parsed = util::Url::parse(url);
    if (!parsed) return Err("Refused to connect to an address that is not valid (" + parsed.error() + ")");
    const util::Url& u = *parsed;
    // Named by its origin only: a path or query may carry a token.
    std::string origin = u.scheme + ":";
    if (u.host) origin += "//" + *u.host + (u.port ? ":" + std::to_string(*u.port) : "");
    if (!unambiguous(url)) return Err("Refused to connect to " + origin + ": the address holds a character that is not allowed");
    if (u.scheme == "https" && u.host && !u.host->empty()) return {};
    const bool http_allowed = loopback == LoopbackHttp::Always || g_loopback_http.load();
    if (u.scheme == "http" && u.host && loopback_host(*u.host) && http_allowed) return {};
    return Err("Refused to connect to " + origin + ": only https:// addresses are allowed");
}

std::vector<std::filesystem::path> volume_roots() {
    std::vector<std::filesystem::path> roots;
    if (const char* value = std::getenv(kVolumesVariable)) {
        std::string_view rest(value);
        while (!rest.empty()) {
            // Empty parts are dropped, so "/a::/b:" gives "/a" and "/b".
            auto colon = rest.find(':');
            auto part = rest.substr(0, colon);
            if (!part.empty()) roots.emplace_back(std::string(part));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
        // A variable that is set replaces the default roots even when it names none, so an empty
        // value means no roots at all.
        return roots;
    }
    auto user = user_name();
    // Joining an empty name would make "/media/" itself a root, and each user's folder below it
    // would then pass for a volume.
    if (user.empty()) return roots;
    roots.emplace_back(std::filesystem::path("/media") / user);
    roots.emplace_back(std::filesystem::path("/run/media") / user);
    return roots;
}

}  // namespace vedeve::platform
