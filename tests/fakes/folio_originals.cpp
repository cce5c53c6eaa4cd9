/*
 * Answers the requests of a gallery's archive of RAW originals and of the profile route, and loads
 * the scripted settings that shape those answers. `gallery_archive_route` locks the state, splits
 * the path and hands the request to `create`, `parts`, `complete` or `move`; an empty result
 * leaves the request to the caller. `create` records an original and signs its part URLs, and
 * `complete` later reads the stored parts back from the storage directory to check their hash.
 * Those handlers take no lock and rely on the one the route holds. `refusal`, `has_bearer` and
 * `form_decode` also serve the video routes.
 */
#include "fakes/folio_originals.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "fakes/folio_videos.hpp"
#include "util/sha256.hpp"
#include "util/time.hpp"

namespace vedeve::fakes::detail {

Reply refusal(int status, std::string_view code, std::string_view message) {
    json::Json body = {{"error", code}, {"message", message}};
    return Reply::json(status, json::write(body));
}

// The scheme is matched with its case, and at least one character must follow the seven of "Bearer
// ". The token itself isn't compared with anything, so any text will do.
bool has_bearer(const Request& r) {
    auto auth = r.header("authorization");
    return auth && auth->size() > 7 && auth->rfind("Bearer ", 0) == 0;
}

// A path segment as the client form-encoded it.
std::string form_decode(std::string_view s) {
    // A '%' without two hex digits after it is kept as it stands: "a%2Fb+c" becomes "a/b c", while
    // "50%" stays "50%".
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

namespace {

using json::Json;

constexpr std::string_view kGalleries = "/api/publish/galleries/";

// The parts of an archive path: gallery, then optionally the original and what follows it.
struct ArchivePath {
    std::string gallery;
    std::optional<std::string> original;
    std::string tail;  // "", "parts" or "complete"
};

// Splits first and decodes after, so an encoded slash stays inside its segment: "g%2F1/originals"
// names the gallery "g/1". The loop stops when nothing is left, so a slash at the end adds no
// segment and ".../originals/" reads as ".../originals".
std::optional<ArchivePath> archive_path(std::string_view path) {
    if (path.rfind(kGalleries, 0) != 0) return std::nullopt;
    path.remove_prefix(kGalleries.size());
    std::vector<std::string_view> segments;
    while (!path.empty()) {
        auto slash = path.find('/');
        segments.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    if (segments.size() < 2 || segments.size() > 4 || segments[1] != "originals" || segments[0].empty())
        return std::nullopt;
    ArchivePath a{form_decode(segments[0]), std::nullopt, ""};
    if (segments.size() >= 3) a.original = form_decode(segments[2]);
    if (segments.size() == 4) {
        if (segments[3] != "parts" && segments[3] != "complete") return std::nullopt;
        a.tail = std::string(segments[3]);
    }
    return a;
}

// Rounds up so that a shorter last part counts: 12 MiB in parts of 5 MiB gives 2 + 1 = 3. An empty
// original has no parts, and a part size of 0 gives 0 instead of a division by zero.
std::uint64_t part_count(const FakeOriginal& o) {
    return o.part_size == 0 ? 0 : o.size / o.part_size + (o.size % o.part_size ? 1 : 0);
}

// Both ends are included, and a `from` beyond `until` gives an empty list. One clock reading
// serves the whole list, so its URLs expire together.
Json part_urls(const GalleryState& s, const FakeOriginal& o, std::uint64_t from, std::uint64_t until) {
    Json list = Json::array();
    const std::int64_t expires = util::unix_now() + s.part_ttl;
    for (std::uint64_t n = from; n <= until; ++n) {
        auto number = static_cast<std::int64_t>(n);
        list.push_back({{"n", number}, {"url", storage_part_url(s.storage_base, s.storage_key, o.upload_id, number, expires)}});
    }
    return list;
}

Json original_json(const FakeOriginal& o) { return {{"id", o.id}, {"status", o.status}}; }

Reply plan_refused(const GalleryState& s) {
    Json body = {{"error", "plan_required"}, {"message", "RAW originals need a VuskFolio plan with RAW."}};
    if (s.plan_refusal == "403-href") {
        body["href"] = "/studio/settings/plan";
        return Reply::json(403, json::write(body));
    }
    body["upgradeUrl"] = "/studio/settings/plan";
    return Reply::json(s.plan_refusal == "403-upgradeUrl" ? 403 : 402, json::write(body));
}

Reply create(GalleryState& s, const std::string& gallery, const Request& r) {
    if (!s.galleries.empty() && std::find(s.galleries.begin(), s.galleries.end(), gallery) == s.galleries.end())
        return refusal(404, "not_found", "This gallery isn't in your VuskFolio studio.");
    // With no plan scripted the archive is open; a plan without a "raw" member counts as one
    // without RAW.
    if (s.plan && !s.plan->value("raw", false)) return plan_refused(s);
    auto body = json::parse_strict(r.body);
    const char* texts[] = {"filename", "jobKey", "layout", "path", "sha256"};
    bool valid = body && body->is_object() && (*body)["size"].is_number_unsigned();
    for (const char* key : texts) valid = valid && body->contains(key) && (*body)[key].is_string();
    if (!valid) return refusal(400, "invalid_request", "An original needs filename, jobKey, layout, path, sha256 and size");
    const Json& b = *body;

    // Only a complete original spares the client an upload, and the answer then carries no
    // "upload". One still "uploading" or "processing" is passed over, so the same sha256 starts a
    // second original with its own id.
    for (const auto& [id, held] : s.originals)
        if (held.gallery == gallery && held.status == "complete" && held.sha256 == b["sha256"])
            return Reply::json(200, json::write(Json{{"original", original_json(held)}}));

    FakeOriginal o;
    o.id = "orig-" + std::to_string(++s.originals_created);
    o.gallery = gallery;
    o.job_key = b["jobKey"].get<std::string>();
    o.layout = b["layout"].get<std::string>();
    o.path = b["path"].get<std::string>();
    o.filename = b["filename"].get<std::string>();
    o.sha256 = b["sha256"].get<std::string>();
    o.size = b["size"].get<std::uint64_t>();
    // Read after the increment above, so "orig-3" goes with "upload-3".
    o.upload_id = "upload-" + std::to_string(s.originals_created);
    // Kept with the original, so that a later change of the setting doesn't alter the part count
    // that `parts` and `complete` work out for it.
    o.part_size = s.part_size;
    o.status = "uploading";
    // `parts_listed` caps the first list: with 3 parts and a cap of 1 the client gets URL 1 and
    // must ask `parts` for 2 and 3.
    const std::uint64_t count = part_count(o);
    Json upload = {{"uploadId", o.upload_id},
                   {"partSize", o.part_size},
                   {"parts", part_urls(s, o, 1, s.parts_listed ? std::min(count, *s.parts_listed) : count)}};
    if (s.expires_at) upload["expiresAt"] = util::rfc3339_utc(util::unix_now() + s.part_ttl);
    s.originals[o.id] = o;
    return Reply::json(200, json::write(Json{{"original", original_json(o)}, {"upload", upload}}));
}

Reply parts(GalleryState& s, FakeOriginal& o, const Request& r) {
    auto body = json::parse_strict(r.body);
    if (!body || !body->is_object() || !(*body)["from"].is_number_unsigned() || (*body)["from"].get<std::uint64_t>() < 1)
        return refusal(400, "invalid_request", "Parts are asked with {\"from\": n}, n from 1");
    // A `from` past the last part isn't refused: with 3 parts, 4 answers an empty list and 2
    // answers parts 2 and 3, freshly signed.
    Json list = part_urls(s, o, (*body)["from"].get<std::uint64_t>(), part_count(o));
    return Reply::json(200, json::write(s.parts_form == "bare" ? list : Json{{"parts", list}}));
}

// Whether the listed parts are exactly the original's, in order, with the storage's ETags, and
// assemble into the announced bytes.
bool assembles(const GalleryState& s, const FakeOriginal& o, const Json& listed) {
    if (!listed.is_array() || listed.size() != part_count(o)) return false;
    util::Sha256 sha;
    std::string buf(1 << 16, '\0');
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const Json& p = listed[i];
        // A missing "n" or "etag" reads as null and so fails the test. Position fixes the number:
        // the first entry must have n = 1, so swapped, repeated or skipped parts fail.
        if (!p.is_object() || p.value("n", Json()) != Json(i + 1) || !p.value("etag", Json()).is_string()) return false;
        const auto file = stored_part(s.storage_dir, o.upload_id, static_cast<std::int64_t>(i + 1));
        std::ifstream in(file, std::ios::binary);
        if (!in || p["etag"].get<std::string>() != storage_etag(file)) return false;
        // The last read of a file can come up short and fail the stream while still delivering
        // bytes, hence the `gcount` test. A part of 100000 bytes is hashed as 65536, then 34464,
        // and the next read delivers 0 and ends the loop.
        while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
            sha.update(buf.data(), static_cast<std::size_t>(in.gcount()));
    }
    return sha.hex() == o.sha256;
}

Reply complete(GalleryState& s, FakeOriginal& o, const Request& r) {
    auto body = json::parse_strict(r.body);
    if (!body || !body->is_object() || !body->contains("parts"))
        return refusal(400, "invalid_request", "Complete lists the parts");
    if (!assembles(s, o, (*body)["parts"]))
        return refusal(422, "checksum_mismatch", "The parts don't assemble into the announced original");
    // Set once the parts have passed, so a refused complete leaves the status as it was and the
    // client may try again.
    o.status = s.complete_form == "processing" ? "processing" : "complete";
    Json original = original_json(o);
    return Reply::json(200, json::write(s.complete_form == "bare" ? original : Json{{"original", original}}));
}

Reply move(FakeOriginal& o, const Request& r) {
    auto body = json::parse_strict(r.body);
    if (!body || !body->is_object() || !(*body)["path"].is_string())
        return refusal(400, "invalid_request", "A move names the new path");
    // Stored parts are found by upload id, so a new path changes the record and no file.
    o.path = (*body)["path"].get<std::string>();
    return Reply::json(200, "{}");
}

Reply me(const GalleryState& s) {
    Json body = {{"user", {{"name", "Fake Photographer"}, {"email", "photographer@example.com"}, {"hasAvatar", false}}},
                 {"capabilities", s.capabilities}};
    if (s.plan) body["plan"] = *s.plan;
    return Reply::json(200, json::write(body));
}

}  // namespace

// Keys take effect one at a time, so those read before an error stay applied.
Result<void, std::string> apply_gallery_settings(GalleryState& s, const std::string& text) {
    auto parsed = json::parse_strict(text);
    if (!parsed || !parsed->is_object()) return Err(std::string("gallery settings must be a JSON object"));
    std::lock_guard lk(s.mu);
    for (const auto& [key, val] : parsed->items()) {
        auto wrong = [&] { return Err("gallery setting `" + key + "` has the wrong type"); };
        if (key == "part_size" || key == "parts_listed") {
            // Checked before the assignment, since `emplace()` would already replace the old
            // `parts_listed`. Only the chosen side of the conditional runs, so setting `part_size`
            // leaves `parts_listed` alone.
            if (!val.is_number_unsigned()) return wrong();
            (key == "part_size" ? s.part_size : s.parts_listed.emplace()) = val.get<std::uint64_t>();
        } else if (key == "part_ttl") {
            if (!val.is_number_integer()) return wrong();
            s.part_ttl = val.get<std::int64_t>();
        } else if (key == "expires_at") {
            if (!val.is_boolean()) return wrong();
            s.expires_at = val.get<bool>();
        } else if (key == "parts_form" || key == "complete_form" || key == "plan_refusal") {
            if (!val.is_string()) return wrong();
            (key == "parts_form" ? s.parts_form : key == "complete_form" ? s.complete_form : s.plan_refusal) =
                val.get<std::string>();
        } else if (key == "galleries" || key == "capabilities") {
            if (!val.is_array()) return wrong();
            // Built aside and moved in when whole, so a wrong item leaves the old list in place.
            std::vector<std::string> list;
            for (const auto& item : val) {
                if (!item.is_string()) return wrong();
                list.push_back(item.get<std::string>());
            }
            if (key == "capabilities") s.me = true;
            (key == "galleries" ? s.galleries : s.capabilities) = std::move(list);
        } else if (key == "plan") {
            if (!val.is_object() && !val.is_null()) return wrong();
            s.me = true;
            // A null plan lifts the RAW check in `create`, yet the profile route stays on and
            // answers without "plan".
            s.plan = val.is_null() ? std::nullopt : std::optional<Json>(val);
        } else if (key == "storage") {
            if (!val.is_object()) return wrong();
            for (const auto& [k, v] : val.items()) {
                if (!v.is_string()) return wrong();
                if (k == "base") s.storage_base = v.get<std::string>();
                else if (k == "key") s.storage_key = v.get<std::string>();
                else if (k == "dir") s.storage_dir = v.get<std::string>();
                else return Err("unknown gallery storage setting `" + k + "`");
            }
        } else if (auto video = apply_video_setting(s.videos, key, val); !video || !*video) {
            // An error here is a video setting of the wrong type, and false is a key that the
            // video settings don't know either.
            return Err(video ? "unknown gallery setting `" + key + "`" : video.error());
        }
    }
    return {};
}

std::optional<Reply> gallery_archive_route(GalleryState& s, const Request& r) {
    // Held to the end, even while `complete` reads the part files, because the handlers work on
    // references into `originals`.
    std::lock_guard lk(s.mu);
    if (r.method == "GET" && r.path == "/api/publish/me") {
        if (!s.me) return std::nullopt;
        return has_bearer(r) ? me(s) : refusal(401, "unauthorized", "Sign in to VuskFolio again");
    }
    auto path = archive_path(r.path);
    if (!path) return std::nullopt;
    if (!has_bearer(r)) return refusal(401, "unauthorized", "Sign in to VuskFolio again");
    if (!path->original) {
        if (r.method == "POST") return create(s, path->gallery, r);
        return std::nullopt;
    }
    auto it = s.originals.find(*path->original);
    // An original of another gallery gets the same 404 as an unknown id. Both names are decoded,
    // so "my+trip" and "my%20trip" are one gallery.
    if (it == s.originals.end() || it->second.gallery != path->gallery)
        return refusal(404, "not_found", "This original isn't in the gallery's archive.");
    if (r.method == "POST" && path->tail == "parts") return parts(s, it->second, r);
    if (r.method == "POST" && path->tail == "complete") return complete(s, it->second, r);
    if (r.method == "PATCH" && path->tail.empty()) return move(it->second, r);
    return std::nullopt;
}

}  // namespace vedeve::fakes::detail
