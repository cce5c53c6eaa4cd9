#include "platform/remotes.hpp"

#include <array>
#include <atomic>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include "build_settings.hpp"

namespace vedeve::platform {
namespace {

#ifndef VEDEVE_DEFAULT_VIDEO_URL
#define VEDEVE_DEFAULT_VIDEO_URL "https://video.bunnycdn.com"
#endif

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
    {Remote::Video, "VUSK_VEDEVE_VIDEO_URL", VEDEVE_DEFAULT_VIDEO_URL},
    {Remote::Update, "VUSK_VEDEVE_UPDATE_URL", "https://" VEDEVE_UPDATE_HOST},
    {Remote::Models, "VUSK_VEDEVE_MODELS_URL", "https://" VEDEVE_MODEL_HOST},
    {Remote::SpeedTest, "VUSK_VEDEVE_SPEEDTEST_URL", "https://speed.cloudflare.com"},
}};

std::atomic<bool> g_closed_port_defaults{false};

std::string user_name() {
    if (const char* u = std::getenv("USER"); u && *u) return u;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name) return pw->pw_name;
    return {};
}

}  // namespace

std::span<const RemoteInfo> remotes() { return kRemotes; }

const RemoteInfo& info(Remote remote) { return kRemotes[static_cast<std::size_t>(remote)]; }

std::optional<std::string> remote_override(Remote remote) {
    const char* value = std::getenv(info(remote).variable);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::string remote_address(Remote remote) {
    if (auto value = remote_override(remote)) return *value;
    if (g_closed_port_defaults) return std::string(kClosedPort);
    return info(remote).fallback;
}

void use_closed_port_defaults() { g_closed_port_defaults = true; }

std::vector<std::filesystem::path> volume_roots() {
    std::vector<std::filesystem::path> roots;
    if (const char* value = std::getenv(kVolumesVariable)) {
        std::string_view rest(value);
        while (!rest.empty()) {
            auto colon = rest.find(':');
            auto part = rest.substr(0, colon);
            if (!part.empty()) roots.emplace_back(std::string(part));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
        return roots;
    }
    auto user = user_name();
    if (user.empty()) return roots;
    roots.emplace_back(std::filesystem::path("/media") / user);
    roots.emplace_back(std::filesystem::path("/run/media") / user);
    return roots;
}

}  // namespace vedeve::platform
