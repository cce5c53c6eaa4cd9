// The base address of every remote service, each overridable by one environment variable, and
// the removable-media roots. This file and README.md hold the one list of these variables. The
// environment is read at every call (nothing is cached), so a changed variable is seen at once.
// Both binaries read the same variables; the loopback test host turns every address it is not
// given into a closed local port. Safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vedeve::platform {

enum class Remote {
    Gallery,          // VUSK_VEDEVE_SERVER: the VuskFolio gallery service
    Site,             // the gallery service's public web site (terms, privacy)
    DropboxAuth,      // Dropbox OAuth authorisation page
    DropboxApi,       // Dropbox API and OAuth token endpoint
    DropboxContent,   // Dropbox content (upload and download) endpoint
    BoxAuth,          // Box OAuth authorisation page
    BoxApi,           // Box API and OAuth token endpoint
    BoxUpload,        // Box upload endpoint
    GdriveAuth,       // Google OAuth authorisation page
    GdriveToken,      // Google OAuth token endpoint
    GdriveApi,        // Google Drive API and upload endpoint
    Video,            // the video host's tus upload endpoint
    Update,           // the signed update feed
    Models,           // the model download host
    SpeedTest,        // the public network speed-test service
};

struct RemoteInfo {
    Remote remote;
    const char* variable;  // the environment variable
    const char* fallback;  // the built-in default address of vusk-vedeve
};

// Every remote, in the order above.
std::span<const RemoteInfo> remotes();
const RemoteInfo& info(Remote remote);

// The variable's value when it is set (even empty), without any other processing.
std::optional<std::string> remote_override(Remote remote);
// The variable's value when set, else the built-in default (or the closed local port once
// use_closed_port_defaults has been called).
std::string remote_address(Remote remote);

// Makes every address that the environment does not give "http://127.0.0.1:9", a port where
// nothing listens. The test host calls it once at start so it never reaches beyond 127.0.0.1.
void use_closed_port_defaults();
inline constexpr std::string_view kClosedPort = "http://127.0.0.1:9";

// VUSK_VEDEVE_VOLUMES: the folders under which removable media are mounted, colon-separated.
inline constexpr const char* kVolumesVariable = "VUSK_VEDEVE_VOLUMES";
// The roots from VUSK_VEDEVE_VOLUMES when set, else "/media/$USER" and "/run/media/$USER".
std::vector<std::filesystem::path> volume_roots();

}  // namespace vedeve::platform
