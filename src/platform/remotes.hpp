// The base address of every remote service, each overridable by one environment variable, and
// the removable-media roots. This file and README.md hold the one list of these variables. The
// environment is read at every call (nothing is cached), so a changed variable is seen at once.
// Both binaries read the same variables; the loopback test host turns every address it is not
// given into a closed local port. Also the one check of an address before a request: https, or
// plain http to a loopback host only where that is allowed. Safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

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

// The one switch for plain http to a loopback host (127.0.0.1, localhost, [::1]), off at start.
// The test host turns it on once at start, and in-process tests through testkit, so that their
// fakes may speak http; vusk-vedeve never turns it on.
void allow_loopback_http(bool allowed = true);

// Whose rule decides plain http on a loopback host: the switch above, or the service's own rule
// that allows it always (the gallery service's "http only on localhost").
enum class LoopbackHttp { WhenSwitchedOn, Always };

// The check that every user of a remote address makes before each request: https to any host;
// http only to a loopback host (see LoopbackHttp); anything else is refused with a text that
// names the address by its origin (never its path or query, which may carry a token).
Result<void, std::string> remote_allowed(std::string_view url,
                                         LoopbackHttp loopback = LoopbackHttp::WhenSwitchedOn);

// VUSK_VEDEVE_VOLUMES: the folders under which removable media are mounted, colon-separated.
inline constexpr const char* kVolumesVariable = "VUSK_VEDEVE_VOLUMES";
// The roots from VUSK_VEDEVE_VOLUMES when set, else "/media/$USER" and "/run/media/$USER".
std::vector<std::filesystem::path> volume_roots();

}  // namespace vedeve::platform
