// A loopback stand-in for the update host: the "update-feed" route module of the fake-service
// framework, served over TLS with the framework's per-run CA (the updater speaks https only). It
// serves a scripted "/vedeve/latest.json" (by default one that offers nothing newer than this
// program) and packages by path, each with or without Content-Length, in slow chunks, stalling
// or with an error status; every request is in the framework's log. Packages are signed at test
// time with Debian's minisign: `SigningKey` makes a key pair (`minisign -G -W`) and signs files
// (`minisign -S`, prehashed "ED", or `-S -l`, legacy "Ed"). Thread-safe like the framework.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/framework.hpp"
#include "support/testkit.hpp"

namespace vedeve::fakes {

inline constexpr const char* kFeedPath = "/vedeve/latest.json";

// Installs the update host's fixed behaviour: a feed that offers nothing newer, 404 elsewhere.
void install_update_feed(FakeService& service);

// A feed text offering `version` for `platform` (this build's platform key when empty), with the
// package's size when given.
std::string feed_json(const std::string& version, const std::optional<std::string>& notes, const std::string& url,
                      const std::string& signature_base64, const std::string& platform = {},
                      std::optional<std::uint64_t> size = std::nullopt);

// The trusted comment of a package signed for `version`, as the publishing tool writes it.
std::string signed_comment(const std::string& version);

class UpdateFeed {
public:
    UpdateFeed();
    UpdateFeed(const UpdateFeed&) = delete;
    UpdateFeed& operator=(const UpdateFeed&) = delete;

    // "https://127.0.0.1:PORT", the value for VUSK_VEDEVE_UPDATE_URL.
    std::string base() const { return service_->base_url(); }
    std::string url(const std::string& path) const { return base() + path; }
    std::string feed_url() const { return url(kFeedPath); }
    std::filesystem::path ca_file() const { return service_->ca_file(); }
    FakeService& service() { return *service_; }

    // Serves `text` as the feed from now on.
    void serve_feed(std::string text, int status = 200);
    // Serves `bytes` at `path` from now on, answered with `status` and paced by `faults`
    // (`faults.unsized`: no Content-Length).
    void serve_package(const std::string& path, std::string bytes, Faults faults = {}, int status = 200);
    // Serves a file from disk at `path` (for packages too large for memory).
    void serve_package_file(const std::string& path, const std::filesystem::path& file, Faults faults = {});

    // The logged requests of one path, in arrival order.
    std::vector<Request> requests(const std::string& path) const;

private:
    std::unique_ptr<FakeService> service_;
};

class SigningKey {
public:
    // A fresh key pair without a password in a temporary folder of its own.
    SigningKey();
    // The base64 of the public-key file, as the updater takes it (152 characters).
    const std::string& pubkey_base64() const { return pubkey_; }
    // The text of the public-key file.
    std::string pubkey_file() const;
    const std::filesystem::path& pubkey_path() const { return pub_; }
    // The secret-key file (without a password), for tools that sign on their own.
    const std::filesystem::path& secret_path() const { return sec_; }
    // Signs `file` and returns the signature file's text; `legacy` signs the file itself ("Ed")
    // in place of its BLAKE2b-512 hash ("ED"). The trusted comment names version 0.2.8 unless
    // given.
    std::string sign(const std::filesystem::path& file, bool legacy = false,
                     const std::string& trusted_comment = signed_comment("0.2.8")) const;
    // The same for bytes, written to a temporary file first.
    std::string sign_bytes(const std::string& bytes, bool legacy = false,
                           const std::string& trusted_comment = signed_comment("0.2.8")) const;

private:
    testkit::TempDir dir_;
    std::filesystem::path pub_;
    std::filesystem::path sec_;
    std::string pubkey_;
};

// `size` bytes of a fixed pattern that does not repeat soon, as package contents.
std::string package_bytes(std::size_t size);

// Base64 of `bytes` (standard alphabet, padded), as the feed carries signature files.
std::string base64(const std::string& bytes);

}  // namespace vedeve::fakes
