/*
 * Converts the gallery records to JSON and back. The `to_json` overloads build objects key by key
 * and call each other for nested records, while the `Decode` functions collect fields through an
 * `ObjectReader`, whose `finish` yields the record or an error. Records that are written and later
 * read again depend on both sides using the same key names, so a renamed key has to change in both
 * places. The two variant records, gallery creation and share state, are only written, with a
 * `status` key that tells the reader which other keys to expect.
 */
#include "folio/records.hpp"

namespace vedeve::folio {

using json::Json;

namespace {
// For nested records only: the `to_json` overload is found through the record's own namespace when
// the template is used. Optional strings and numbers have no such overload here and are written
// with the `Json` constructor instead.
template <class T>
Json or_null(const std::optional<T>& v) {
    return v ? to_json(*v) : Json(nullptr);
}
}  // namespace

Json to_json(const Workspace& w) {
    Json j = Json::object();
    j["id"] = w.id;
    j["name"] = w.name;
    return j;
}

Json to_json(const Plan& p) {
    Json j = Json::object();
    j["id"] = p.id;
    j["name"] = p.name;
    j["raw"] = p.raw;
    j["video"] = p.video;
    return j;
}

Json to_json(const Storage& s) {
    Json j = Json::object();
    j["usedBytes"] = s.used_bytes;
    j["totalBytes"] = s.total_bytes;
    return j;
}

// Absent values are written as null, so all six keys are present in the output whatever the
// profile holds.
Json to_json(const Profile& p) {
    Json j = Json::object();
    j["name"] = p.name;
    j["email"] = p.email;
    j["avatar"] = p.avatar ? Json(*p.avatar) : Json(nullptr);
    j["capabilities"] = p.capabilities;
    j["plan"] = or_null(p.plan);
    j["storage"] = or_null(p.storage);
    return j;
}

Json to_json(const Gallery& g) {
    Json j = Json::object();
    j["id"] = g.id;
    j["title"] = g.title;
    // Null keeps an unknown count apart from a gallery with 0 photos.
    j["photoCount"] = g.photo_count ? Json(*g.photo_count) : Json(nullptr);
    return j;
}

Json to_json(const GalleryCollection& c) {
    Json j = Json::object();
    j["id"] = c.id;
    j["name"] = c.name;
    j["photoCount"] = c.photo_count;
    return j;
}

// Collections keep the order they were received in, and an empty list is written as [] rather than
// left out.
Json to_json(const Collections& c) {
    Json list = Json::array();
    for (const auto& item : c.collections) list.push_back(to_json(item));
    Json j = Json::object();
    j["collections"] = std::move(list);
    j["unsortedCount"] = c.unsorted_count;
    return j;
}

// "created" comes with `gallery`, "limitReached" with `message` and `upgradeUrl`; the keys of the
// other form are absent, not null.
Json to_json(const CreatedGallery& c) {
    Json j = Json::object();
    if (auto* created = std::get_if<CreatedGallery::Created>(&c.form)) {
        j["status"] = "created";
        j["gallery"] = to_json(created->gallery);
    } else {
        // With two alternatives this `get` always matches. A third one would make it throw
        // `std::bad_variant_access` until it gets its own branch.
        const auto& limit = std::get<CreatedGallery::LimitReached>(c.form);
        j["status"] = "limitReached";
        j["message"] = limit.message;
        j["upgradeUrl"] = limit.upgrade_url;
    }
    return j;
}

// The forms share only `status`. Within "link", `expiresAt` is always written, and null stands for
// a link without an expiry.
Json to_json(const GalleryShare& s) {
    Json j = Json::object();
    if (auto* link = std::get_if<GalleryShare::Link>(&s.form)) {
        j["status"] = "link";
        j["url"] = link->url;
        j["expiresAt"] = link->expires_at ? Json(*link->expires_at) : Json(nullptr);
        j["passwordProtected"] = link->password_protected;
    } else if (auto* off = std::get_if<GalleryShare::Off>(&s.form)) {
        j["status"] = "off";
        j["studioUrl"] = off->studio_url;
    } else {
        // This branch takes whatever is neither `Link` nor `Off`, so a new alternative would be
        // reported as "missingScope" unless it is tested before.
        j["status"] = "missingScope";
    }
    return j;
}

// Text that isn't JSON and JSON without a string `assetId` both give none, so the caller can't
// tell the two apart.
std::optional<std::string> published_asset(std::string_view answer) {
    auto parsed = json::parse_strict(answer);
    if (!parsed) return std::nullopt;
    json::ObjectReader r(*parsed, "struct Published");
    auto asset_id = r.req<std::string>("assetId");
    if (r.failed()) return std::nullopt;
    return asset_id;
}

}  // namespace vedeve::folio

namespace vedeve::json {

Result<folio::Workspace, Error> Decode<folio::Workspace>::run(const Json& v) {
    ObjectReader r(v, "struct Workspace");
    folio::Workspace w;
    w.id = r.req<std::string>("id");
    w.name = r.req<std::string>("name");
    return r.finish(std::move(w));
}

// `raw` must be present, but a plan without `video` is accepted and read as not having it.
Result<folio::Plan, Error> Decode<folio::Plan>::run(const Json& v) {
    ObjectReader r(v, "struct Plan");
    folio::Plan p;
    p.id = r.req<std::string>("id");
    p.name = r.req<std::string>("name");
    p.raw = r.req<bool>("raw");
    p.video = r.or_default<bool>("video", false);
    return r.finish(std::move(p));
}

// The two numbers are not compared, so used bytes above the total decode normally, and code that
// subtracts them must allow for that in unsigned arithmetic.
Result<folio::Storage, Error> Decode<folio::Storage>::run(const Json& v) {
    ObjectReader r(v, "struct Storage");
    folio::Storage s;
    s.used_bytes = r.req<std::uint64_t>("usedBytes");
    s.total_bytes = r.req<std::uint64_t>("totalBytes");
    return r.finish(s);
}

// Only `name` and `email` are required. A profile with just those two gets an empty capability
// list and no avatar, plan or storage; written back by `to_json`, it gains "capabilities": [] and
// three nulls.
Result<folio::Profile, Error> Decode<folio::Profile>::run(const Json& v) {
    ObjectReader r(v, "struct Profile");
    folio::Profile p;
    p.name = r.req<std::string>("name");
    p.email = r.req<std::string>("email");
    p.avatar = r.opt<std::string>("avatar");
    p.capabilities = r.or_default<std::vector<std::string>>("capabilities", {});
    p.plan = r.opt<folio::Plan>("plan");
    p.storage = r.opt<folio::Storage>("storage");
    return r.finish(std::move(p));
}

// The count is optional here but required in `GalleryCollection`, so code that handles both can't
// assume that a gallery has one.
Result<folio::Gallery, Error> Decode<folio::Gallery>::run(const Json& v) {
    ObjectReader r(v, "struct Gallery");
    folio::Gallery g;
    g.id = r.req<std::string>("id");
    g.title = r.req<std::string>("title");
    g.photo_count = r.opt<std::uint64_t>("photoCount");
    return r.finish(std::move(g));
}

Result<folio::GalleryCollection, Error> Decode<folio::GalleryCollection>::run(const Json& v) {
    ObjectReader r(v, "struct GalleryCollection");
    folio::GalleryCollection c;
    c.id = r.req<std::string>("id");
    c.name = r.req<std::string>("name");
    c.photo_count = r.req<std::uint64_t>("photoCount");
    return r.finish(std::move(c));
}

// `unsortedCount` is required: an answer without it is an error and is not read as 0.
Result<folio::Collections, Error> Decode<folio::Collections>::run(const Json& v) {
    ObjectReader r(v, "struct Collections");
    folio::Collections c;
    c.collections = r.req<std::vector<folio::GalleryCollection>>("collections");
    c.unsorted_count = r.req<std::uint64_t>("unsortedCount");
    return r.finish(std::move(c));
}

}  // namespace vedeve::json
