// The updater plugin for Linux: checks the signed update feed and downloads a package, verifying
// its minisign signature against the program's own public key (never a key the feed offers).
// Every request is https only, redirects included, with a stall limit (no data for 30 s) in
// place of a limit on the whole transfer, and the client's default user agent.
// The signature's trusted comment must name the version the feed offers ("version:0.2.8"), and
// that version must be newer than the running one: the feed itself is unsigned, so this is what
// keeps an old signed package from being offered as a new one. The check refuses an offer whose
// signature fails that test; download and install test it again.
// A package streams into an unnamed file in the install's own folder, never whole into memory,
// and may not grow past the feed's "size", the announced Content-Length or 1 GiB. An install
// verifies the package again and replaces the running program's version in its install root
// (updater/install.hpp). An Updater is immutable once built and safe to use from several threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "updater/feed.hpp"
#include "updater/install.hpp"
#include "updater/minisign.hpp"
#include "updater/package.hpp"
#include "util/http.hpp"
#include "util/result.hpp"
#include "util/url.hpp"

namespace vedeve::updater {

// The largest package a download takes.
inline constexpr std::uint64_t kMaxPackage = std::uint64_t{1} << 30;

// How requests are made; tests shorten the stall limit and the size cap.
struct Transport {
    http::StallLimit stall{1, http::Millis(30'000)};
    long max_redirects = 5;
    std::uint64_t max_package = kMaxPackage;
};

class Updater {
public:
    // An updater for the feed at `endpoint` (https) that trusts only `pubkey`, the base64 of a
    // minisign public-key file, for a program of version `running`. Fails with a sentence of its
    // own.
    static Result<Updater, std::string> build(std::string_view endpoint, std::string_view pubkey,
                                              Transport transport = {}, std::string_view running = VEDEVE_VERSION);

    // The update the feed offers to this platform, or none when nothing is newer than the
    // running program. An offer whose signature does not name its version fails.
    Result<std::optional<Update>, std::string> check() const;

    // Whether the update's signature comes from the trusted key and names the update's version,
    // and that version is newer than the running one. Needs no package bytes.
    Result<void, std::string> signed_for(const Update& update) const;

    // Told each chunk's length and the length the server announced (none without a usable
    // Content-Length).
    using Progress = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)>;
    // The package, streamed into an unnamed file in `folder`, once its signature has been
    // verified after the last chunk.
    Result<std::shared_ptr<const package::File>, std::string> download(const Update& update, const Progress& progress,
                                                                      const std::filesystem::path& folder) const;

    // Checks the package against the update's signature and signed version.
    Result<void, std::string> verify(const Update& update, const package::File& package) const;

    // Verifies the package again, then installs it as the update's version in `root`; answers
    // the executable to start in its place.
    Result<std::filesystem::path, std::string> install(const Update& update, const package::File& package,
                                                       const InstallRoot& root) const;

    const util::Url& endpoint() const { return endpoint_; }

private:
    Updater(util::Url endpoint, minisign::PublicKey key, Version current, Transport transport)
        : endpoint_(std::move(endpoint)), key_(key), current_(std::move(current)), transport_(transport) {}

    http::Request request(const std::string& url) const;

    util::Url endpoint_;
    minisign::PublicKey key_;
    Version current_;
    Transport transport_;
};

// "Download request failed with status: 404 Not Found"
std::string status_failure(long status);

// The install root of the running program (from /proc/self/exe).
Result<InstallRoot, std::string> running_install_root();

}  // namespace vedeve::updater
