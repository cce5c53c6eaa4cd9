#include "updater/plugin.hpp"

#include <algorithm>
#include <charconv>

#include "updater/install.hpp"

namespace vedeve::updater {
namespace {

const http::Client& client() {
    static const http::Client shared([] {
        http::ClientOptions options;
        options.protocols = http::Protocols::HttpsOnly;
        return options;
    }());
    return shared;
}

bool success(long status) { return status >= 200 && status <= 299; }

// The announced body length, when it counts the bytes that arrive: a plain number, and no
// content coding that the client would undo.
std::optional<std::uint64_t> usable_length(const http::Headers& headers) {
    auto coding = headers.get("content-encoding");
    if (coding && *coding != "identity") return std::nullopt;
    auto value = headers.get("content-length");
    if (!value || value->empty()) return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
    if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
    return n;
}

// Never reserve more than this up front, whatever a server announces.
constexpr std::uint64_t kMaxReserve = std::uint64_t{1} << 30;

}  // namespace

std::string status_failure(long status) {
    std::string text = "Download request failed with status: " + std::to_string(status);
    if (auto reason = http::reason_phrase(status)) text += " " + std::string(*reason);
    return text;
}

Result<Updater, std::string> Updater::build(std::string_view endpoint, std::string_view pubkey, Transport transport) {
    auto url = util::Url::parse(endpoint);
    if (!url) return Err("The update feed address is invalid: " + url.error());
    if (url->scheme != "https") return Err(std::string("The update feed address must use https"));
    auto key = TRY(minisign::decode_public_key(pubkey));
    auto current = Version::parse(VEDEVE_VERSION);
    if (!current) return Err("This program's version is not a semantic version: " + current.error());
    return Updater(std::move(*url), key, std::move(*current), transport);
}

http::Request Updater::request(const std::string& url) const {
    http::Request r = http::Request::get(url);
    r.protocols = http::Protocols::HttpsOnly;  // for the request and every redirect
    r.redirects = http::Redirects::up_to(transport_.max_redirects);
    r.stall = transport_.stall;  // and no limit on the whole transfer
    return r;
}

Result<std::optional<Update>, std::string> Updater::check() const {
    auto sent = client().send(request(endpoint_.href()));
    if (!sent) return Err(sent.error().text);
    if (!success(sent->status)) {
        std::string text = "The update feed answered with status: " + std::to_string(sent->status);
        if (auto reason = http::reason_phrase(sent->status)) text += " " + std::string(*reason);
        return Err(text);
    }
    return read_feed(sent->body, platform_key(), current_);
}

Result<std::string, std::string> Updater::download(const Update& update, const Progress& progress) const {
    if (update.url.scheme != "https") return Err(std::string("The update's download address must use https"));
    std::string bytes;
    std::optional<long> answered;
    std::optional<std::uint64_t> total;
    http::Request r = request(update.url.href());
    r.on_head = [&](long status, const http::Headers& headers) {
        answered = status;
        if (!success(status)) return false;  // its body is not the package
        total = usable_length(headers);
        if (total) bytes.reserve(static_cast<std::size_t>(std::min(*total, kMaxReserve)));
        return true;
    };
    r.on_chunk = [&](std::string_view chunk) {
        bytes.append(chunk);
        if (progress) progress(chunk.size(), total);
        return true;
    };
    auto sent = client().send(r);
    if (!sent) return Err(sent.error().text);
    long status = answered.value_or(sent->status);
    if (!success(status)) return Err(status_failure(status));
    TRY(verify(update, bytes));
    return bytes;
}

Result<void, std::string> Updater::verify(const Update& update, std::string_view bytes) const {
    return minisign::verify_base64(key_, bytes, update.signature);
}

Result<std::filesystem::path, std::string> Updater::install(const Update& update, std::string_view bytes) const {
    TRY(verify(update, bytes));
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return Err("The running program's file can't be found: " + ec.message());
    const auto root = TRY(install_root_of(exe));
    return install_package(root, update.version, bytes);
}

}  // namespace vedeve::updater
