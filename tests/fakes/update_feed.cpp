/*
 * Plays the update host and signs packages for it. `SigningKey` runs the `minisign` program
 * through the shell, passing data as files in its own temporary folder, and returns the signature
 * text. In base64 that text goes into `feed_json`, whose result `serve_feed` serves beside the
 * package. The serve calls set default replies on one TLS service.
 */
#include "fakes/update_feed.hpp"

#include <atomic>

#include "updater/feed.hpp"
#include "updater/minisign.hpp"
#include "util/json.hpp"

namespace vedeve::fakes {
namespace {

// A path as one shell word.
std::string shell_word(const std::filesystem::path& p) {
    // A single quote can't be escaped inside single quotes, so it closes the word, adds `\'` and
    // opens it again: `a'b` becomes `'a'\''b'`.
    std::string out = "'";
    for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

Reply package_reply(std::string bytes, const Faults& faults, int status) {
    Reply r(status, std::move(bytes), "application/octet-stream");
    r.faults = faults;
    return r;
}

}  // namespace

std::string package_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    // Each byte depends only on its index (0, then 0xbb, then 0x77), so repeated calls agree and a
    // shorter package is a prefix of a longer one.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    return bytes;
}

std::string base64(const std::string& bytes) { return updater::minisign::base64_encode(bytes); }

std::string feed_json(const std::string& version, const std::optional<std::string>& notes, const std::string& url,
                      const std::string& signature_base64, const std::string& platform,
                      std::optional<std::uint64_t> size) {
    json::Json feed = {{"version", version}};
    // Absent notes and size are left out of the JSON altogether rather than written as null.
    if (notes) feed["notes"] = *notes;
    feed["pub_date"] = "2026-12-01T12:00:00Z";
    json::Json entry = {{"url", url}, {"signature", signature_base64}};
    if (size) entry["size"] = *size;
    feed["platforms"] = {{platform.empty() ? updater::platform_key() : platform, entry}};
    return json::write(feed);
}

std::string signed_comment(const std::string& version) {
    // The version appears in both the file name and its own field; the timestamp is fixed, so the
    // text depends on the version alone.
    return "timestamp:0\tfile:vusk-vedeve-" + version + ".tar.gz\tversion:" + version;
}

void install_update_feed(FakeService& service) {
    service.set_unrouted(Reply::text(404, "Not found\n"));
    // The default feed names this build's own version and has no platform entries, so it points at
    // no package.
    service.set_default("GET", kFeedPath,
                        Reply::json(200, json::write(json::Json{{"version", VEDEVE_VERSION},
                                                                {"platforms", json::Json::object()}})));
}

UpdateFeed::UpdateFeed() : service_(FakeService::start({Listener::Httplib, true})) { install_update_feed(*service_); }

void UpdateFeed::serve_feed(std::string text, int status) {
    service_->set_default("GET", kFeedPath, Reply::json(status, std::move(text)));
}

void UpdateFeed::serve_package(const std::string& path, std::string bytes, Faults faults, int status) {
    service_->set_default("GET", path, package_reply(std::move(bytes), faults, status));
}

void UpdateFeed::serve_package_file(const std::string& path, const std::filesystem::path& file, Faults faults) {
    Reply r = package_reply({}, faults, 200);
    // The reply carries the path with an empty body, so this call itself reads none of the file.
    r.body_file = file;
    service_->set_default("GET", path, std::move(r));
}

std::vector<Request> UpdateFeed::requests(const std::string& path) const {
    std::vector<Request> out;
    for (auto& r : service_->log())
        if (r.path == path) out.push_back(std::move(r));
    return out;
}

SigningKey::SigningKey() : pub_(dir_ / "key.pub"), sec_(dir_ / "key.sec") {
    testkit::run_capture("minisign -G -W -p " + shell_word(pub_) + " -s " + shell_word(sec_) + " >/dev/null 2>&1");
    // The whole key file is encoded, comment line included, not just the key line.
    pubkey_ = base64(testkit::read_file(pub_));
}

std::string SigningKey::pubkey_file() const { return testkit::read_file(pub_); }

std::string SigningKey::sign(const std::filesystem::path& file, bool legacy, const std::string& trusted_comment) const {
    // Shared by all keys and threads, so that parallel signings don't overwrite each other's
    // output file.
    static std::atomic<unsigned> counter{0};
    const auto sig = dir_ / ("sig-" + std::to_string(counter++) + ".minisig");
    // The trusted comment goes through `shell_word` as well, which keeps its tabs and spaces in
    // one argument.
    testkit::run_capture("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + shell_word(sec_) + " -m " +
                         shell_word(file) + " -x " + shell_word(sig) + " -t " + shell_word(trusted_comment) + " >/dev/null 2>&1");
    return testkit::read_file(sig);
}

std::string SigningKey::sign_bytes(const std::string& bytes, bool legacy, const std::string& trusted_comment) const {
    static std::atomic<unsigned> counter{0};
    const auto file = dir_ / ("data-" + std::to_string(counter++));
    testkit::write_file(file, bytes);
    return sign(file, legacy, trusted_comment);
}

}  // namespace vedeve::fakes
