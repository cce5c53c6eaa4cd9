// The updater plugin for Linux: checks the signed update feed and downloads a package, verifying
// its minisign signature against the program's own public key (never a key the feed offers).
// Every request is https only, redirects included, with a stall limit (no data for 30 s) in
// place of a limit on the whole transfer, and the client's default user agent. An install
// verifies the package again and replaces the running program's version in its install root
// (updater/install.hpp). An Updater is immutable once built and safe to use from several threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "updater/feed.hpp"
#include "updater/minisign.hpp"
#include "util/http.hpp"
#include "util/result.hpp"
#include "util/url.hpp"

namespace vedeve::updater {

// How requests are made; tests shorten the stall limit.
struct Transport {
    http::StallLimit stall{1, http::Millis(30'000)};
    long max_redirects = 5;
};

class Updater {
public:
    // An updater for the feed at `endpoint` (https) that trusts only `pubkey`, the base64 of a
    // minisign public-key file. Fails with a sentence of its own.
    static Result<Updater, std::string> build(std::string_view endpoint, std::string_view pubkey,
                                              Transport transport = {});

    // The update the feed offers to this platform, or none when nothing is newer than the
    // running program.
    Result<std::optional<Update>, std::string> check() const;

    // Told each chunk's length and the length the server announced (none without a usable
    // Content-Length).
    using Progress = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)>;
    // The whole package, once its signature has been verified after the last chunk.
    Result<std::string, std::string> download(const Update& update, const Progress& progress) const;

    // Checks `bytes` against the update's signature.
    Result<void, std::string> verify(const Update& update, std::string_view bytes) const;

    // Verifies `bytes` again, then installs them as the update's version in the install root of
    // the running executable; answers the executable to start in its place.
    Result<std::filesystem::path, std::string> install(const Update& update, std::string_view bytes) const;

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

}  // namespace vedeve::updater
