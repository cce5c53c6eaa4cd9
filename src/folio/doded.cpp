/*
 * Talks to the gallery service over HTTP and turns its answers into typed results or texts for the
 * user. Requests go through `exchange`, which tells no answer at all from an answer with a bad
 * status or a lost body. Callers then look at transport, status, body and fields in that order,
 * because each step relies on the one before it. Publish and e-mail sign-in use a client of their
 * own, the rest share `client_`. Calls that create something by POST with a token are sent once
 * only, while the publish outcome tells its caller whether another try makes sense.
 */
#include "folio/doded.hpp"

#include <algorithm>

#include "platform/remotes.hpp"
#include "util/base64.hpp"
#include "util/sha256.hpp"
#include "util/text.hpp"
#include "util/url.hpp"

namespace vedeve::folio {

using json::Json;
using json::ObjectReader;

namespace {

// An answer, possibly one whose body failed to arrive after its status line.
struct Answer {
    // When `body_error` is set, only the status in here is filled in; headers and body keep their
    // defaults and say nothing about the real answer.
    http::Response response;
    std::optional<std::string> body_error;

    long status() const { return response.status; }
    // Looks at the status alone, so a 200 whose body was lost is still ok. Whoever reads the body
    // must check `body_error` too, as `body_json` does.
    bool ok() const { return status() >= 200 && status() <= 299; }
    // The failure text of a non-2xx answer.
    std::string failure() const { return body_error ? status_text(status()) : error_message(response); }
};

// The answer, or the transport error's text when none arrived.
Result<Answer, std::string> exchange(const http::Client& client, const http::Request& request) {
    // The service's own rule: plain http only on a local address, switch or not.
    TRY(platform::remote_allowed(request.url, platform::LoopbackHttp::Always));
    auto sent = client.send(request);
    if (sent) return Answer{std::move(sent).value(), std::nullopt};
    auto failure = std::move(sent).error();
    // A status in the error means the service did answer and only the body was lost. Passing it on
    // as an Answer lets callers still act on a 404 or 429 instead of reporting the service as out
    // of reach.
    if (failure.status) {
        Answer a;
        a.response.status = *failure.status;
        a.body_error = failure.text;
        return a;
    }
    return Err(std::move(failure.text));
}

// Keeps the transport's reason in the text, where the sign-in and share calls give the fixed
// `kUnreachable` instead.
std::string could_not_reach(const std::string& why) { return "Could not reach VuskFolio: " + why; }

// The body of a 2xx answer, parsed strictly as JSON.
Result<Json, std::string> body_json(const Answer& a) {
    // Comes before the parse: with a lost body the response holds only a default one, and parsing
    // that would report a syntax error in place of the real cause.
    if (a.body_error) return Err(Doded::unexpected(*a.body_error));
    auto parsed = json::parse_strict(a.response.body);
    if (!parsed) return Err(Doded::unexpected(parsed.error()));
    return std::move(parsed).value();
}

// Adds the typed decode to `body_json`. The caller must have checked the status, since the JSON of
// a refusal would be decoded here just the same.
template <class T>
Result<T, std::string> body_as(const Answer& a) {
    auto j = TRY(body_json(a));
    auto decoded = json::decode<T>(j);
    if (!decoded) return Err(Doded::unexpected(decoded.error()));
    return std::move(decoded).value();
}

// Starts from an explicit object, so an empty list gives {} and not null. A key given twice keeps
// its last value.
Json object_of(std::initializer_list<std::pair<const char*, Json>> members) {
    Json j = Json::object();
    for (const auto& [k, v] : members) j[k] = v;
    return j;
}

// Accepts tab and 0x20 to 0x7E; an empty text passes. The cast makes a byte such as 0xE9 count as
// 233 whether or not `char` is signed, so it fails the upper bound.
bool visible_ascii_or_tab(std::string_view s) {
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if (!(c == '\t' || (u >= 0x20 && u <= 0x7E))) return false;
    }
    return true;
}

// Compares only the start, so "text/html; charset=utf-8" matches too. A missing header counts as
// not HTML. The match is case-sensitive.
bool is_html(const Answer& a) {
    auto type = a.response.headers.get("content-type").value_or("");
    return type.size() >= 9 && type.rfind("text/html", 0) == 0;
}

constexpr std::string_view kNeedsNewer = "This needs a newer VuskFolio. Create it in VuskFolio for now.";
constexpr std::string_view kRefusedGallery = "VuskFolio refused to create the gallery.";
constexpr std::string_view kLimitDefault =
    "Your VuskFolio plan has reached its gallery limit. Archive or delete a gallery, or upgrade your plan.";

// The e-mail sign-in's steps after a successful login; the logout follows whatever this gives.
Result<SignIn, std::string> choose_and_mint(const http::Client& client, http::CookieJar& jar, std::string_view server,
                                            const std::optional<std::string>& wanted,
                                            std::optional<Profile> profile) {
    // Neither request here carries a bearer token; the cookies that the login left in `jar` stand
    // for the account.
    http::Request list = http::Request::get(std::string(server) + "/api/workspaces");
    list.cookies = &jar;
    auto listed = exchange(client, list);
    if (!listed) return Err(std::string(kUnreachable));
    if (!listed->ok()) return Err(listed->failure());
    auto body = TRY(body_json(*listed));
    ObjectReader r(body, "struct Workspaces");
    const Json* memberships = r.raw("workspaces");
    if (!memberships) return Err(Doded::unexpected("missing field `workspaces`"));
    // The field may be present with another type, so this is checked before the loop walks it as a
    // list.
    if (!memberships->is_array())
        return Err(Doded::unexpected("invalid type: " + json::describe(*memberships) + ", expected a sequence"));
    std::vector<Workspace> eligible;
    for (const auto& m : *memberships) {
        ObjectReader mr(m, "struct Membership");
        auto id = mr.req<std::string>("id");
        auto name = mr.req<std::string>("name");
        auto kind = mr.req<std::string>("kind");
        auto role = mr.req<std::string>("role");
        // The four values above count only after this check. One malformed membership fails the
        // whole sign-in, even when others in the list could be used.
        if (mr.failed()) return Err(Doded::unexpected(*mr.error()));
        // Only editors and owners of a studio can publish. A "studio" with role "owner" is kept; a
        // "studio" with role "viewer", or any other kind, is dropped without an error.
        if (kind == "studio" && (role == "editor" || role == "owner")) eligible.push_back(Workspace{id, name});
    }

    Workspace chosen;
    // A requested studio is looked up in the list just fetched, not taken on trust from an earlier
    // choice: if the role was lost in between, the sign-in ends here before a token is made.
    if (wanted) {
        auto it = std::find_if(eligible.begin(), eligible.end(), [&](const Workspace& w) { return w.id == *wanted; });
        if (it == eligible.end()) return Err(std::string("You can no longer publish to that studio."));
        chosen = *it;
    } else if (eligible.empty()) {
        return Err(std::string(
            "This account has no studio you can publish to. Ask the studio owner for editor access."));
    } else if (eligible.size() > 1) {
        // No token is made in this case. The caller has to run `sign_in` again with the chosen id,
        // because the cookies of this call end with it.
        return SignIn{SignIn::Choose{std::move(eligible)}};
    } else {
        chosen = eligible.front();
    }

    http::Request mint = http::Request::post(
        std::string(server) + "/api/publish/tokens",
        http::Body::json(json::write(object_of({{"label", "VuskVedeve"}, {"workspaceId", chosen.id}}))));
    mint.cookies = &jar;
    mint.once = true;  // each one makes a token
    auto minted = exchange(client, mint);
    if (!minted) return Err(std::string(kUnreachable));
    if (!minted->ok()) return Err(minted->failure());
    auto answer = TRY(body_json(*minted));
    // The order of the tests matters: the value must be an object before a key is looked up, and
    // the key must be there before it is indexed.
    if (!answer.is_object() || !answer.contains("token") || !answer["token"].is_string())
        return Err(std::string("VuskFolio did not return a publish token"));
    return SignIn{SignIn::Token{answer["token"].get<std::string>(), std::move(profile)}};
}

}  // namespace

std::string Doded::unexpected(std::string_view why) { return unexpected_response(why); }

// Only the id is encoded. An id "a/b" with the tail "/share" ends in "a%2Fb/share", so a slash in
// an id can't add a path segment. The tail is appended as it stands and must bring its own leading
// slash.
std::string gallery_path(std::string_view server, std::string_view gallery_id, std::string_view tail) {
    return std::string(server) + "/api/publish/galleries/" + util::form_encode(gallery_id) + std::string(tail);
}

http::ClientOptions Doded::default_options() {
    http::ClientOptions options;
    options.connect_timeout = std::chrono::seconds(10);
    options.request_timeout = std::chrono::seconds(120);
    options.redirects = http::Redirects::off();  // a bearer token never follows a redirect
    return options;
}

Doded::Doded() : Doded(default_options()) {}

// Copies of a Doded share this one client, since only the pointer is copied.
Doded::Doded(const http::ClientOptions& options) : client_(std::make_shared<http::Client>(options)) {}

// ---- profile ----

MeLookup Doded::me(std::string_view server, std::string_view token) const {
    auto sent = exchange(*client_, http::Request::get(std::string(server) + "/api/publish/me").bearer(token));
    // Starts out as Unreachable, so an early return that sets nothing reports just that.
    MeLookup out;
    if (!sent) return out;  // Unreachable
    const long status = sent->status();
    if (status == 404) {
        out.kind = MeLookup::Kind::NotFound;
        return out;
    }
    // Timeouts, rate limits and server errors say nothing about the token, so they stay
    // Unreachable. A 401 goes on to the next test and becomes Refused with its text.
    if (status == 408 || status == 429 || (status >= 500 && status <= 599)) return out;
    if (!sent->ok()) {
        out.kind = MeLookup::Kind::Refused;
        out.text = sent->failure();
        return out;
    }
    // Past this point the status was a success, yet an answer that can't be read counts as
    // Refused, not Unreachable: a 200 whose user lacks `email` ends here with an `unexpected`
    // text.
    auto refused = [&](std::string text) {
        out.kind = MeLookup::Kind::Refused;
        out.text = std::move(text);
        return out;
    };
    auto body = body_json(*sent);
    if (!body) return refused(body.error());
    ObjectReader r(*body, "struct Me");
    const Json* user = r.raw("user");
    if (!user) return refused(unexpected("missing field `user`"));
    // The nested user object has a reader of its own with its own error state, so `ur` and `r`
    // must each be checked.
    ObjectReader ur(*user, "struct User");
    Profile p;
    p.name = ur.req<std::string>("name");
    p.email = ur.req<std::string>("email");
    bool has_avatar = ur.req<bool>("hasAvatar");
    if (ur.failed()) return refused(unexpected(*ur.error()));
    // These three sit beside `user`, not inside it, and may be absent without costing the profile.
    p.capabilities = r.or_default<std::vector<std::string>>("capabilities", {});
    p.plan = r.opt<Plan>("plan");
    p.storage = r.opt<Storage>("storage");
    if (r.failed()) return refused(unexpected(*r.error()));
    out.kind = MeLookup::Kind::Found;
    out.profile = std::move(p);
    out.has_avatar = has_avatar;
    return out;
}

std::optional<Profile> Doded::profile(std::string_view server, std::string_view token) const {
    MeLookup found = me(server, token);
    // NotFound, Unreachable and Refused all become none here; a caller that must tell them apart
    // has to use `me`.
    if (found.kind != MeLookup::Kind::Found) return std::nullopt;
    Profile p = std::move(*found.profile);
    if (!found.has_avatar) return p;
    // The picture takes a second request and is an extra: when it fails, the profile is returned
    // without it.
    auto picture =
        exchange(*client_, http::Request::get(std::string(server) + "/api/publish/me/avatar").bearer(token));
    if (!picture || picture->status() >= 400) return p;
    auto type = picture->response.headers.get("content-type");
    // A missing type, or one with bytes outside printable ASCII, is taken as JPEG. A readable type
    // must then start with "image/": "image/png" gives "data:image/png;base64,...", while
    // "text/html" gives no picture.
    std::string content_type = type && visible_ascii_or_tab(*type) ? *type : "image/jpeg";
    if (content_type.rfind("image/", 0) != 0 || picture->body_error) return p;
    p.avatar = "data:" + content_type + ";base64," + util::base64(picture->response.body);
    return p;
}

// ---- sign-in ----

Result<SignIn, Text> Doded::sign_in(std::string_view server, std::string_view email, std::string_view password,
                                    const std::optional<std::string>& workspace_id) const {
    // A private client whose cookies live only for this call.
    http::ClientOptions options;
    options.connect_timeout = std::chrono::seconds(10);
    options.request_timeout = std::chrono::seconds(30);
    // A redirect comes back as its own status and fails the 2xx check below, so the password isn't
    // sent on to another address.
    options.redirects = http::Redirects::off();
    http::Client client(options);
    // The requests hold a pointer to this jar, so it must outlive every exchange, the logout
    // included.
    http::CookieJar jar;

    http::Request login = http::Request::post(
        std::string(server) + "/api/auth/login",
        http::Body::json(json::write(object_of({{"email", std::string(email)}, {"password", std::string(password)}}))));
    login.cookies = &jar;
    auto logged_in = exchange(client, login);
    if (!logged_in) return Err(std::string(kUnreachable));
    if (!logged_in->ok()) return Err(logged_in->failure());
    std::optional<Profile> profile;
    // The login body only supplies the profile. If it can't be read the sign-in still goes on,
    // because the later steps need the cookies and not the body.
    if (auto body = body_json(*logged_in); body && body->is_object()) {
        ObjectReader r(*body, "struct LoggedIn");
        auto user = r.opt<Profile>("user");
        if (!r.failed()) profile = std::move(user);
    }

    // The result is held back so that the logout also runs after an error or a studio choice. The
    // logout's own failure is dropped, so it can't hide a token that was already made.
    auto outcome = choose_and_mint(client, jar, server, workspace_id, std::move(profile));

    http::Request logout = http::Request::post(std::string(server) + "/api/auth/logout");
    logout.cookies = &jar;
    (void)exchange(client, logout);
    return outcome;
}

Result<BrowserSignIn, Text> Doded::start_browser_sign_in(std::string_view server) const {
    // Start and poll go to the same address and differ by `action`. No token is sent, since there
    // is none yet.
    Json body = object_of({{"action", "start"}, {"client", "vusk-vedeve"}, {"scopes", Json::array({"gallery_share"})}});
    auto sent = exchange(*client_, http::Request::post(std::string(server) + "/api/lightroom/connect",
                                                       http::Body::json(json::write(body))));
    if (!sent) return Err(std::string(kUnreachable));
    if (!sent->ok()) return Err(sent->failure());
    auto j = TRY(body_json(*sent));
    ObjectReader r(j, "struct BrowserSignIn");
    BrowserSignIn out;
    // `device_code` is what `poll_browser_sign_in` takes back. `expires_at` stays the service's
    // text and isn't checked here, so the caller must decide when to stop polling.
    out.device_code = r.req<std::string>("deviceCode");
    out.user_code = r.req<std::string>("userCode");
    out.expires_at = r.req<std::string>("expiresAt");
    if (r.failed()) return Err(unexpected(*r.error()));
    return out;
}

Result<std::optional<std::string>, Text> Doded::poll_browser_sign_in(std::string_view server,
                                                                     std::string_view device_code) const {
    Json body = object_of({{"action", "poll"}, {"deviceCode", std::string(device_code)}});
    auto sent = exchange(*client_, http::Request::post(std::string(server) + "/api/lightroom/connect",
                                                       http::Body::json(json::write(body))));
    if (!sent) return Err(std::string(kUnreachable));
    // 202 lies within the 2xx range that `ok` accepts, so it is tested by number first and means
    // that approval is pending. After it only an exact 200 may carry a token.
    if (sent->status() == 202) return std::optional<std::string>{};
    if (sent->status() != 200) return Err(sent->failure());
    auto j = TRY(body_json(*sent));
    ObjectReader r(j, "struct Approved");
    auto token = r.req<std::string>("token");
    if (r.failed()) return Err(unexpected(*r.error()));
    return std::optional<std::string>(std::move(token));
}

// ---- connection and galleries ----

Result<Connection, Text> Doded::connection(std::string_view server, std::string_view token) const {
    auto sent = exchange(*client_, http::Request::get(std::string(server) + "/api/lightroom/connect").bearer(token));
    if (!sent) return Err(could_not_reach(sent.error()));
    if (!sent->ok()) return Err(sent->failure());
    auto j = TRY(body_json(*sent));
    ObjectReader r(j, "struct Connection");
    Connection out;
    out.workspace = r.req<Workspace>("workspace");
    out.galleries = r.req<std::vector<Gallery>>("galleries");
    if (r.failed()) return Err(unexpected(*r.error()));
    return out;
}

Result<std::optional<std::vector<Gallery>>, Text> Doded::galleries(std::string_view server,
                                                                   std::string_view token) const {
    auto raw = TRY(get_raw(std::string(server) + "/api/publish/galleries", token));
    // None stands for a 404 and differs from an empty list, which is an account without galleries.
    if (!raw) return std::optional<std::vector<Gallery>>{};
    auto parsed = json::parse_strict(*raw);
    if (!parsed) return Err(unexpected(parsed.error()));
    ObjectReader r(*parsed, "struct GalleryList");
    auto list = r.req<std::vector<Gallery>>("galleries");
    if (r.failed()) return Err(unexpected(*r.error()));
    return std::optional<std::vector<Gallery>>(std::move(list));
}

Result<std::optional<std::string>, Text> Doded::get_raw(const std::string& url, std::string_view token) const {
    auto sent = exchange(*client_, http::Request::get(url).bearer(token));
    if (!sent) return Err(could_not_reach(sent.error()));
    // Must come before the `ok` test, which would turn the 404 into an error. It counts as none
    // even when its body was lost.
    if (sent->status() == 404) return std::optional<std::string>{};
    if (!sent->ok()) return Err(sent->failure());
    // Without this check a lost body would be returned as if the service had sent an empty one.
    if (sent->body_error) return Err(unexpected(*sent->body_error));
    return std::optional<std::string>(std::move(sent->response.body));
}

Result<std::string, Text> Doded::post_raw(const std::string& url, std::string_view token, const Json& body) const {
    // A repeat after a lost answer could create the same thing twice. For the same reason a
    // transport error here leaves open whether the service has already acted.
    auto sent = exchange(*client_, http::Request::post(url, http::Body::json(json::write(body))).bearer(token).sent_once());
    if (!sent) return Err(could_not_reach(sent.error()));
    // Only an HTML 404 points to a missing endpoint. A JSON 404 falls through to the next line and
    // keeps the service's own message.
    if (sent->status() == 404 && is_html(*sent)) return Err(std::string(kNeedsNewer));
    if (!sent->ok()) return Err(sent->failure());
    if (sent->body_error) return Err(unexpected(*sent->body_error));
    return std::move(sent->response.body);
}

// ---- gallery and collection operations ----

Result<CreatedGallery, Text> Doded::create_gallery(std::string_view server, std::string_view token,
                                                   std::string_view title) const {
    // Follows the steps of `post_raw` without calling it, because that would reduce a 403 to a
    // text and lose the code that marks a reached plan limit.
    Json body = object_of({{"title", std::string(title)}});
    auto sent = exchange(*client_, http::Request::post(std::string(server) + "/api/publish/galleries",
                                                       http::Body::json(json::write(body)))
                                       .bearer(token)
                                       .sent_once());
    if (!sent) return Err(could_not_reach(sent.error()));
    if (sent->status() == 404 && is_html(*sent)) return Err(std::string(kNeedsNewer));
    if (sent->status() == 403) {
        auto refusal = body_json(*sent);
        if (!refusal) return Err(std::string(kRefusedGallery));
        ObjectReader r(*refusal, "struct GalleryRefusal");
        auto code = r.opt<std::string>("error");
        auto message = r.opt<std::string>("message");
        auto href = r.opt<std::string>("href");
        if (r.failed()) return Err(std::string(kRefusedGallery));
        // An absent code never equals the text, so a 403 without one takes the general refusal
        // below. The limit is returned as a value, not an error, so the caller can offer the
        // upgrade page.
        if (code == "gallery_limit_reached") {
            CreatedGallery::LimitReached limit;
            // A message of nothing but white space counts as missing and gives way to the default
            // text.
            limit.message = message && !util::trim_white_space(*message).empty() ? *message : std::string(kLimitDefault);
            // `href` is joined straight to the server address, so it has to be a path with a
            // leading slash. If `studio_page` gives nothing for the result, the fixed plan page is
            // used.
            const std::string joined = std::string(server) + href.value_or("/studio/settings/plan");
            auto page = studio_page(server, joined);
            limit.upgrade_url = page ? *page : std::string(server) + "/studio/settings/plan";
            return CreatedGallery{std::move(limit)};
        }
        return Err(message ? *message : std::string(kRefusedGallery));
    }
    if (!sent->ok()) return Err(sent->failure());
    auto gallery = TRY(body_as<Gallery>(*sent));
    return CreatedGallery{CreatedGallery::Created{std::move(gallery)}};
}

Result<CreatedCollection, Text> Doded::create_collection(std::string_view server, std::string_view token,
                                                         std::string_view gallery_id, std::string_view name) const {
    // Inherits the single send and the HTML 404 rule from `post_raw`; the answer is decoded by the
    // `Decode` specialisation at the end.
    return post_json<CreatedCollection>(gallery_path(server, gallery_id, "/collections"), token,
                                        object_of({{"name", std::string(name)}}));
}

Result<GalleryShare, Text> Doded::gallery_share(std::string_view server, std::string_view token,
                                                std::string_view gallery_id) const {
    auto sent = exchange(*client_, http::Request::get(gallery_path(server, gallery_id, "/share")).bearer(token));
    if (!sent) return Err(std::string(kUnreachable));
    // Only 200 counts as success here; another 2xx, such as 204, lands in the default branch and
    // becomes an error.
    switch (sent->status()) {
        case 200: {
            auto j = TRY(body_json(*sent));
            ObjectReader r(j, "struct ShareAnswer");
            auto url = r.opt<std::string>("url");
            auto expires_at = r.opt<std::string>("expiresAt");
            auto password_protected = r.or_default<bool>("passwordProtected", false);
            auto enabled = r.req<bool>("enabled");
            auto studio_url = r.req<std::string>("studioUrl");
            if (r.failed()) return Err(unexpected(*r.error()));
            // A link needs both parts: `enabled` true without a `url` still gives Off. `studioUrl`
            // is required in both cases, so an answer without it has already failed above.
            if (enabled && url) return GalleryShare{GalleryShare::Link{*url, expires_at, password_protected}};
            return GalleryShare{GalleryShare::Off{studio_url}};
        }
        case 401:
            return Err(std::string("Your VuskFolio connection has ended. Sign in again."));
        case 403: {
            // A refusal that can't be read is not reported as such; it falls through to the
            // general text below, as does any code but "missing_scope".
            if (auto refusal = body_json(*sent)) {
                ObjectReader r(*refusal, "struct ShareRefusal");
                auto code = r.opt<std::string>("error");
                if (!r.failed() && code == "missing_scope") return GalleryShare{GalleryShare::MissingScope{}};
            }
            return Err(std::string("You don't have access to this gallery's share link."));
        }
        case 404:
            return Err(std::string("This gallery isn't in your VuskFolio studio."));
        case 429:
            return Err(std::string("VuskFolio is busy. Try again in a moment."));
        default:
            return Err(sent->failure());
    }
}

// ---- preview publishing ----

std::string Doded::publish_query(const PublishRequest& request) {
    std::string query;
    // The separator goes in front of every pair but the first, so none trails at the end. Key and
    // value are both encoded, which keeps an "&" in a filename from starting a new pair.
    auto pair = [&](std::string_view key, std::string_view value) {
        if (!query.empty()) query += '&';
        query += util::form_encode(key);
        query += '=';
        query += util::form_encode(value);
    };
    pair("galleryId", request.gallery_id);
    pair("collectionId", request.collection_id);
    pair("collectionName", "Vusk Vedeve");
    pair("photoId", request.photo_id);
    pair("filename", request.filename);
    if (request.target_collection_id) pair("targetCollectionId", *request.target_collection_id);
    // Unset and zero differ: a count of 0 sends "faceCount=0", an unset one sends no pair.
    if (request.face_count) pair("faceCount", std::to_string(*request.face_count));
    // The two values go together or not at all: (2, true) gives
    // "eyesClosedCount=2&eyesClosedMain=true".
    if (request.eyes) {
        pair("eyesClosedCount", std::to_string(request.eyes->first));
        pair("eyesClosedMain", request.eyes->second ? "true" : "false");
    }
    return query;
}

PublishOutcome Doded::publish(const http::Client& client, std::string_view server, std::string_view token,
                              const PublishRequest& request) {
    using Kind = PublishOutcome::Kind;
    // Stands in for a null body, so the dereference below always has a string; the request then
    // carries zero bytes and their digest. It is built once and shared by all calls.
    static const auto no_body = std::make_shared<const std::string>();
    const auto body = request.body ? request.body : no_body;
    // Taken from the same shared buffer that is sent below, so digest and bytes can't drift apart.
    const std::string digest = util::sha256_hex(*body);

    auto url = util::Url::parse(std::string(server) + "/api/lightroom/publish");
    if (!url) return {Kind::refused, {}, url.error()};
    // Replaces any query that came with the server address, and the fragment is dropped as well.
    url->query = publish_query(request);
    url->fragment.reset();
    const std::string target = url->href();
    // `exchange` makes the same check, but its error would be read below as a transport failure
    // and so as transient. Checking here gives refused with the reason, since a retry can't change
    // the address.
    if (auto allowed = platform::remote_allowed(target, platform::LoopbackHttp::Always); !allowed)
        return {Kind::refused, {}, allowed.error()};

    http::Request put;
    put.method = "PUT";
    put.url = target;
    put.body = http::Body::shared(body, "image/jpeg");
    put.bearer(token).header("x-sha256", digest);
    auto sent = exchange(client, put);
    if (!sent) return {Kind::transient, {}, {}};
    const long status = sent->status();
    if (sent->ok()) {
        // A success without a readable body or asset id is transient, not done: the photo may have
        // arrived, but `done` promises an id that the caller can use.
        if (sent->body_error) return {Kind::transient, {}, {}};
        auto asset_id = published_asset(sent->response.body);
        if (!asset_id) return {Kind::transient, {}, {}};
        return {Kind::done, std::move(*asset_id), {}};
    }
    // Repeating may help with these, so a 503 is transient without a text. Other failures, such as
    // a 401, are refused and carry the text for the user.
    if (status == 408 || status == 429 || (status >= 500 && status <= 599)) return {Kind::transient, {}, {}};
    return {Kind::refused, {}, sent->failure()};
}

}  // namespace vedeve::folio

namespace vedeve::json {
// Reached from `create_collection` through `post_json`. The failed reads are left to `finish`, so
// `c` must not be used before it.
Result<folio::CreatedCollection, Error> Decode<folio::CreatedCollection>::run(const Json& v) {
    ObjectReader r(v, "struct CreatedCollection");
    folio::CreatedCollection c;
    c.id = r.req<std::string>("id");
    c.name = r.req<std::string>("name");
    return r.finish(std::move(c));
}
}  // namespace vedeve::json
