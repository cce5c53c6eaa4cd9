/*
 * Turns the text of an update feed into an Update, an empty optional when there is nothing newer,
 * or a message. `read_feed` decodes in two stages: first the feed as a whole with its platforms
 * left as raw JSON, then, only for a newer version, the one entry of the asked platform. It works
 * on text alone and downloads nothing.
 */
#include "updater/feed.hpp"

#include "util/json.hpp"

namespace vedeve::updater {
namespace {

struct Entry {
    std::string url;
    std::string signature;
    std::optional<std::uint64_t> size;
};

struct Feed {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    // Kept undecoded, so a malformed entry for another platform can't spoil the feed for this one.
    json::Json platforms;
};

// The feed's text quoted for a message, cut short: it is outside input.
std::string shown(std::string_view text) {
    constexpr std::size_t kMax = 64;
    std::string cut(text.substr(0, kMax));
    if (text.size() > kMax) cut += "…";
    // Written as a JSON string, so quotes and control characters in the feed's text appear escaped
    // in the message.
    return json::write(json::Json(cut));
}

}  // namespace
}  // namespace vedeve::updater

namespace vedeve::json {

template <>
struct Decode<updater::Entry> {
    static Result<updater::Entry, Error> run(const Json& v) {
        if (!v.is_object()) return Err("invalid type: " + describe(v) + ", expected a platform entry");
        ObjectReader r(v, "a platform entry");
        updater::Entry e;
        e.url = r.req<std::string>("url");
        e.signature = r.req<std::string>("signature");
        e.size = r.opt<std::uint64_t>("size");
        return r.finish(std::move(e));
    }
};

template <>
struct Decode<updater::Feed> {
    static Result<updater::Feed, Error> run(const Json& v) {
        if (!v.is_object()) return Err("invalid type: " + describe(v) + ", expected an update feed");
        ObjectReader r(v, "an update feed");
        updater::Feed f;
        f.version = r.req<std::string>("version");
        f.notes = r.opt<std::string>("notes");
        f.pub_date = r.opt<std::string>("pub_date");
        // Skipped once a field above has failed, so that earlier failure is the one reported.
        if (!r.failed()) {
            const Json* platforms = r.raw("platforms");
            if (!platforms) r.fail("missing field `platforms`");
            else if (!platforms->is_object()) r.fail("invalid type: " + describe(*platforms) + ", expected a map");
            else f.platforms = *platforms;
        }
        return r.finish(std::move(f));
    }
};

}  // namespace vedeve::json

namespace vedeve::updater {

// Chosen when the program is built, so it names the architecture of the build. It must match a key
// of the feed's "platforms" exactly.
std::string platform_key() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__i386__)
    return "linux-i686";
#elif defined(__arm__)
    return "linux-armv7";
#elif defined(__riscv) && __riscv_xlen == 64
    return "linux-riscv64";
#else
#error "Unknown architecture: add its name to the update feed's platform key"
#endif
}

// The version is settled before the platform is looked up: a feed without a package for this
// platform is an error only when it offers something newer.
Result<std::optional<Update>, std::string> read_feed(std::string_view text, std::string_view platform,
                                                     const Version& current) {
    auto feed = json::decode_text<Feed>(text);
    if (!feed) return Err("The update feed can't be read: " + feed.error());
    auto version = Version::parse(feed->version);
    if (!version)
        return Err("The update feed's version " + shown(feed->version) + " is not a semantic version: " +
                   version.error());
    // Equal and older versions both end here: with 1.10.0 running, a feed at 1.10.0 or 1.9.0 gives
    // the empty optional, which is a success and not an error.
    if (compare(*version, current) <= 0) return std::optional<Update>{};
    auto it = feed->platforms.find(std::string(platform));
    if (it == feed->platforms.end()) return Err("The update feed has no package for " + std::string(platform));
    auto entry = json::decode<Entry>(*it);
    if (!entry) return Err("The update feed's entry for " + std::string(platform) + " can't be read: " + entry.error());
    auto url = util::Url::parse(entry->url);
    // Parsed here so that an unusable address is reported with the feed and not first at the
    // download.
    if (!url) return Err("The update feed's download address is invalid: " + url.error());
    Update update;
    // The feed's own spelling of the version is handed on, not the parsed form.
    update.version = std::move(feed->version);
    update.notes = std::move(feed->notes);
    update.pub_date = std::move(feed->pub_date);
    update.url = std::move(*url);
    update.signature = std::move(entry->signature);
    update.size = entry->size;
    return std::optional<Update>(std::move(update));
}

}  // namespace vedeve::updater
