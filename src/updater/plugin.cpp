/*
 * Drives an update from feed to installed version: check fetches the feed and picks an offer,
 * download streams its package into a File, and install hands that File to install_package. The
 * steps share the key, running version and transport settings fixed by build, and the Updater
 * keeps no progress between calls, so the caller carries the Update and the File along. signed_for
 * judges an offer without its package, while verify adds the package bytes; download ends with
 * verify and install begins with it.
 */
#include "updater/plugin.hpp"

#include <algorithm>
#include <charconv>

#include "updater/install.hpp"

namespace vedeve::updater {
namespace {

// Built on first use and shared by all Updaters; C++ makes the initialization of a local static
// safe against concurrent first calls.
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
    // The number must fill the whole value and fit in 64 bits. "10, 10" stops at the comma and
    // counts as no length, like an overflowing number.
    if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
    return n;
}

// "1 GiB", "32 MiB", "1000 bytes".
std::string amount(std::uint64_t n) {
    constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
    // A larger unit is used only when it divides the amount exactly, so messages never round a
    // limit: 1536 MiB stays "1536 MiB", and one byte over 1 MiB is "1048577 bytes".
    if (n >= 1024 * kMiB && n % (1024 * kMiB) == 0) return std::to_string(n / (1024 * kMiB)) + " GiB";
    if (n >= kMiB && n % kMiB == 0) return std::to_string(n / kMiB) + " MiB";
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// The most a package may hold, and why: the feed's size when given (never above the cap), else
// the cap.
struct Bound {
    std::uint64_t bytes;
    std::string what;
};

// The text in what completes sentences such as "The update is larger than its feed entry says (32
// MiB)", so its wording has to fit after "more than" and "larger than".
Bound package_bound(const Update& update, std::uint64_t cap) {
    if (update.size && *update.size <= cap) return {*update.size, "its feed entry says (" + amount(*update.size) + ")"};
    return {cap, "an update may be (" + amount(cap) + ")"};
}

}  // namespace

std::string status_failure(long status) {
    std::string text = "Download request failed with status: " + std::to_string(status);
    if (auto reason = http::reason_phrase(status)) text += " " + std::string(*reason);
    return text;
}

Result<InstallRoot, std::string> running_install_root() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return Err("The running program's file can't be found: " + ec.message());
    return install_root_of(exe);
}

// Everything that can be malformed is parsed here, so an Updater that exists has a usable
// endpoint, key and version, and the later methods don't check them again.
Result<Updater, std::string> Updater::build(std::string_view endpoint, std::string_view pubkey, Transport transport,
                                            std::string_view running) {
    auto url = util::Url::parse(endpoint);
    if (!url) return Err("The update feed address is invalid: " + url.error());
    if (url->scheme != "https") return Err(std::string("The update feed address must use https"));
    auto key = TRY(minisign::decode_public_key(pubkey));
    auto current = Version::parse(running);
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
    auto found = TRY(read_feed(sent->body, platform_key(), current_));
    // The feed's word is not enough for an offer to be reported: one that fails signed_for turns
    // the whole check into an error instead of "no update".
    if (found) TRY(signed_for(*found));
    return found;
}

Result<void, std::string> Updater::signed_for(const Update& update) const {
    auto file = minisign::base64_decode(update.signature);
    if (!file) return Err(std::string("The update's signature is not base64"));
    auto signature = TRY(minisign::parse_signature(*file));
    // The comment is checked against the key before the version is read from it, because that
    // version decides everything below.
    TRY(minisign::verify_comment(key_, signature));
    auto version = TRY(minisign::signed_version(signature.trusted_comment));
    if (version != update.version)
        return Err("The update signature was made for version " + version + ", not for the version " + update.version +
                   " the feed offers");
    auto parsed = Version::parse(version);
    // Catches a feed that repeats the version of an old signature. With 0.2.8 running, an offer of
    // 0.2.9 signed as 0.2.7 fails the comparison above; an offer of 0.2.7 signed as 0.2.7 passes
    // it and fails here. An equal version is refused too.
    if (!parsed || compare(*parsed, current_) <= 0)
        return Err("The update signature was made for version " + version + ", which is not newer than this one");
    return {};
}

Result<std::shared_ptr<const package::File>, std::string> Updater::download(const Update& update,
                                                                           const Progress& progress,
                                                                           const std::filesystem::path& folder) const {
    if (update.url.scheme != "https") return Err(std::string("The update's download address must use https"));
    // The signature and the stated size are judged before a file is created or a request sent, so
    // a bad offer costs no transfer.
    TRY(signed_for(update));
    if (update.size && *update.size > transport_.max_package)
        return Err("The update is " + amount(*update.size) + ", more than an update may be (" +
                   amount(transport_.max_package) + ")");
    const Bound bound = package_bound(update, transport_.max_package);
    std::shared_ptr<package::File> file = TRY(package::File::create_in(folder));

    std::optional<long> answered;
    std::optional<std::uint64_t> total;
    std::optional<std::string> refused;  // why the transfer was stopped here
    std::uint64_t limit = bound.bytes;
    std::string limit_what = bound.what;
    http::Request r = request(update.url.href());
    // Both callbacks capture this function's locals by reference, so they may run only while send
    // is running. This one settles the limit before on_chunk applies it.
    r.on_head = [&](long status, const http::Headers& headers) {
        answered = status;
        if (!success(status)) return false;  // its body is not the package
        total = usable_length(headers);
        if (total && *total > limit) {
            refused = "The update's server announces " + amount(*total) + ", more than " + limit_what;
            return false;
        }
        // The announced length can only lower the limit. With a feed size of 1000 and 800
        // announced, the transfer may store 800 bytes and then fails the size comparison after the
        // transfer.
        if (total && *total < limit) {
            limit = *total;
            limit_what = "the server announced (" + amount(*total) + ")";
        }
        return true;
    };
    r.on_chunk = [&](std::string_view chunk) {
        // Tested before storing, so the file never grows past the limit, not even by part of a
        // chunk.
        if (file->size() + chunk.size() > limit) {
            refused = "The update is larger than " + limit_what;
            return false;
        }
        if (auto stored = file->append(chunk); !stored) {
            refused = stored.error();
            return false;
        }
        if (progress) progress(chunk.size(), total);
        return true;
    };
    auto sent = client().send(r);
    // Looked at before the result of send, so that the reason recorded by a callback wins over
    // whatever send reports for a stopped transfer.
    if (refused) return Err(*refused);
    if (!sent) return Err(sent.error().text);
    long status = answered.value_or(sent->status);
    if (!success(status)) return Err(status_failure(status));
    // Only a shortfall can get here, since on_chunk held the file to this size or less. Without a
    // feed size, the signature is left to expose a cut-off package.
    if (update.size && file->size() != *update.size)
        return Err("The update ended after " + amount(file->size()) + ", short of the " + amount(*update.size) +
                   " its feed entry says");
    TRY(verify(update, *file));
    // Handed out as const, which rules out append on the verified package through this pointer.
    return std::shared_ptr<const package::File>(std::move(file));
}

Result<void, std::string> Updater::verify(const Update& update, const package::File& package) const {
    // Ties the offer to the key and version first; the signature is then decoded again because
    // signed_for returns only success or failure.
    TRY(signed_for(update));
    auto file = minisign::base64_decode(update.signature);
    if (!file) return Err(std::string("The update's signature is not base64"));
    auto signature = TRY(minisign::parse_signature(*file));
    return minisign::verify_file(key_, package.fd(), package.size(), signature);
}

Result<std::filesystem::path, std::string> Updater::install(const Update& update, const package::File& package,
                                                            const InstallRoot& root) const {
    // Time may have passed since the download, so the bytes are checked again right before use.
    // This also ensures that update.version, passed on below, is the version that was signed.
    TRY(verify(update, package));
    return install_package(root, update.version, package);
}

}  // namespace vedeve::updater
