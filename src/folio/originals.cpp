/*
 * Sorts the outcome of a request into a usable value or a classified failure, and decodes the JSON
 * records of successful answers. For a service call, `success_body` looks at the status first and
 * hands back either the body, which then goes through the `Decode` functions at the end, or an
 * error, for which `refusal` draws on the keys found by `Denied::read`. A storage answer takes a
 * separate route through `part_answer`, where the result is a header and the body plays no role.
 * `part_address_usable` belongs before that request, since a bad address can't be told from a
 * passing fault afterwards.
 */
#include "folio/originals.hpp"

#include "folio/server.hpp"
#include "util/text.hpp"
#include "util/url.hpp"

namespace vedeve::folio {

using Kind = OriginalError::Kind;
using originals::PartError;

namespace {

constexpr std::string_view kNotInStudio = "This gallery isn't in your VuskFolio studio.";
constexpr std::string_view kPlanDefault = "RAW originals need a VuskFolio plan with RAW.";
constexpr std::string_view kPlanPage = "/studio/settings/plan";

// There is no upper bound, so a status of 600 counts as well, whereas `part_answer` stops at 599.
bool retry_later(long status) { return status == 408 || status == 429 || status >= 500; }

// Spaces pass along with the visible characters; other control characters, DEL and every byte
// above 0x7E except none in the ASCII range fail. An empty string passes.
bool visible_ascii_or_tab(std::string_view s) {
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        if (!(c == '\t' || (u >= 0x20 && u <= 0x7E))) return false;
    }
    return true;
}

// The plan page to offer: the service's studio link when it passes the studio check, else the
// default plan page.
std::string plan_page(std::string_view server, const std::optional<std::string>& link) {
    // The link is appended to the server address, so it has to be a path such as
    // "/studio/settings/plan". The check runs on the joined address, because text without a
    // leading slash would extend the host name instead.
    if (link) {
        if (auto page = studio_page(server, std::string(server) + *link)) return *page;
    }
    return std::string(server) + std::string(kPlanPage);
}

// The order of the tests decides the kind. A 402 always means `PlanRequired`, with the default
// page if there is no link. A 403 means the same only with a link; without one it falls through to
// `NotFound`, together with 404.
OriginalError refusal(long status, const Denied& denied, std::string_view server) {
    std::optional<std::string> message;
    // A message of nothing but white space counts as absent, so that a fallback text is shown
    // instead. Any other message is kept untrimmed.
    if (denied.message && !util::trim_white_space(*denied.message).empty()) message = denied.message;
    // `upgradeUrl` wins over `href` whenever it is present, even if it later fails the studio
    // check; `href` is not tried then.
    const std::optional<std::string>& link = denied.upgrade_url ? denied.upgrade_url : denied.href;
    // Prefers the message, then the error code, then the fallback. `PlanRequired` doesn't use this
    // and skips the error code.
    auto told = [&](std::string fallback) { return message ? *message : denied.error ? *denied.error : fallback; };

    if (status == 401) return OriginalError::of(Kind::SignedOut);
    if (status == 402 || (status == 403 && link))
        return OriginalError::of(Kind::PlanRequired, message.value_or(std::string(kPlanDefault)),
                                 plan_page(server, link));
    if (status == 403 || status == 404) return OriginalError::of(Kind::NotFound, told(std::string(kNotInStudio)));
    // An absent `error` compares unequal, so a 422 without this exact code goes on to `Refused`.
    if (status == 422 && denied.error == "checksum_mismatch") return OriginalError::of(Kind::ChecksumMismatch);
    return OriginalError::of(Kind::Refused, told("VuskFolio refused the original (HTTP " + std::to_string(status) + ")"));
}

}  // namespace

std::string unexpected_response(std::string_view why) { return "Unexpected VuskFolio response: " + std::string(why); }

Denied Denied::read(std::string_view body) {
    auto parsed = json::parse_strict(body);
    if (!parsed || !parsed->is_object()) return {};
    json::ObjectReader r(*parsed, "struct Denied");
    Denied d;
    d.error = r.opt<std::string>("error");
    d.message = r.opt<std::string>("message");
    d.upgrade_url = r.opt<std::string>("upgradeUrl");
    d.href = r.opt<std::string>("href");
    // All or nothing: one failed read also discards the keys already read. A 403 whose link is
    // lost this way is then reported as `NotFound`, not `PlanRequired`.
    if (r.failed()) return {};
    return d;
}

// The returned view points into `sent`, so it must be used while `sent` lives; `original_response`
// decodes it before returning.
Result<std::string_view, OriginalError> success_body(const Sent& sent, std::string_view server) {
    if (!sent && !sent.error().status) return Err(OriginalError::of(Kind::Unreachable));
    const long status = sent ? sent->status : *sent.error().status;
    if (status >= 200 && status <= 299) {
        // A success status whose body broke off is `Refused` with the failure's text, not
        // `Unreachable`, although a retry status without a body is.
        if (!sent) return Err(OriginalError::of(Kind::Refused, unexpected_response(sent.error().text)));
        return std::string_view(sent->body);
    }
    // Tested before `refusal`, so the body of a 429 or 503 is never examined.
    if (retry_later(status)) return Err(OriginalError::of(Kind::Unreachable));
    // A refusal whose body broke off explains nothing: it reads as a body without keys.
    return Err(refusal(status, sent ? Denied::read(sent->body) : Denied{}, server));
}

Result<std::string, PartError> part_answer(const Sent& sent) {
    // Tested before the status, so a failure of this kind is `Unreadable` even if it carries one.
    if (!sent && sent.error().kind == http::FailureKind::Read)
        return Err(PartError{PartError::Unreadable, sent.error().text});
    if (!sent && !sent.error().status) return Err(PartError{PartError::Transient, {}});
    const long status = sent ? sent->status : *sent.error().status;
    if (status >= 200 && status <= 299) {
        // An answer that broke off may have lost its ETag with it: try the part again.
        if (!sent) return Err(PartError{PartError::Transient, {}});
        auto etag = sent->headers.get("etag");
        if (!etag || !visible_ascii_or_tab(*etag)) return Err(PartError::refused("Storage didn't return an ETag for the part"));
        return *etag;
    }
    // Kept apart from a refusal because the address, not the part, is taken to be at fault;
    // `original_parts` is the call that gives addresses.
    if (status == 403) return Err(PartError{PartError::Expired, {}});
    if (status == 408 || status == 429 || (status >= 500 && status <= 599)) return Err(PartError{PartError::Transient, {}});
    return Err(PartError::refused("Storage refused the part (HTTP " + std::to_string(status) + ")"));
}

Result<void, PartError> part_address_usable(std::string_view url) {
    // Any other scheme fails in the HTTP client as a transport error, which would read as a
    // transient failure and have the part retried for ever.
    auto parsed = util::Url::parse(url);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https"))
        return Err(PartError::refused("VuskFolio sent an invalid upload address"));
    return {};
}

}  // namespace vedeve::folio

namespace vedeve::json {

// `status` stays free text, so a value the client doesn't know still decodes.
Result<folio::Original, Error> Decode<folio::Original>::run(const Json& v) {
    ObjectReader r(v, "struct Original");
    folio::Original o;
    o.id = r.req<std::string>("id");
    o.status = r.req<std::string>("status");
    return r.finish(std::move(o));
}

Result<folio::UploadPart, Error> Decode<folio::UploadPart>::run(const Json& v) {
    ObjectReader r(v, "struct UploadPart");
    folio::UploadPart p;
    p.n = r.req<std::int64_t>("n");
    p.url = r.req<std::string>("url");
    return r.finish(std::move(p));
}

// The numbers are taken as they come: nothing here rejects a `partSize` of 0 or compares the part
// list with the file's size.
Result<folio::OriginalUpload, Error> Decode<folio::OriginalUpload>::run(const Json& v) {
    ObjectReader r(v, "struct OriginalUpload");
    folio::OriginalUpload u;
    u.upload_id = r.req<std::string>("uploadId");
    u.part_size = r.req<std::uint64_t>("partSize");
    u.parts = r.req<std::vector<folio::UploadPart>>("parts");
    u.expires_at = r.opt<std::string>("expiresAt");
    return r.finish(std::move(u));
}

// A missing `upload` is a valid answer, so callers must test it before using the session.
Result<folio::OriginalStart, Error> Decode<folio::OriginalStart>::run(const Json& v) {
    ObjectReader r(v, "struct OriginalStart");
    folio::OriginalStart s;
    s.original = r.req<folio::Original>("original");
    s.upload = r.opt<folio::OriginalUpload>("upload");
    return r.finish(std::move(s));
}

// {"id": "a", "status": "complete"} has no "original" key, so the wrapped reading fails and the
// bare one succeeds. If both fail, the error names only `Body`, not the field at fault.
Result<folio::Body, Error> Decode<folio::Body>::run(const Json& v) {
    return folio::Body{TRY(wrapped_or_bare<folio::Original>(v, "original", "Body"))};
}

Result<folio::Parts, Error> Decode<folio::Parts>::run(const Json& v) {
    return folio::Parts{TRY(wrapped_or_bare<std::vector<folio::UploadPart>>(v, "parts", "Parts"))};
}

}  // namespace vedeve::json
