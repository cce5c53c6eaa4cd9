/*
 * Sorts the answer of a video call into a success body or a classified failure, and decodes the
 * JSON records found in such a body. The status decides first: 2xx yields the body, conditions
 * that may pass become Unreachable, and the rest goes to `refusal`, which also looks at the
 * denial's error word and message. An upgrade address is put through `studio_page` before it
 * enters a failure.
 */
#include "folio/videos.hpp"

#include "build_settings.hpp"
#include "folio/server.hpp"
#include "util/text.hpp"

namespace vedeve::folio {

using Kind = VideoError::Kind;

namespace {

constexpr std::string_view kNotInStudio = "This gallery or video isn't in your VuskFolio studio.";
constexpr std::string_view kNotEnabled = "Video isn't enabled on your VuskFolio yet.";
constexpr std::string_view kPlanPage = "/studio/settings/plan";

// The studio page the service links to, when it is one on the service's own origin; else the plan
// page.
std::string upgrade_link(std::string_view server, const std::optional<std::string>& href) {
    // The href is joined without a separator and the whole is checked: "/studio/a" passes, while
    // ".x/studio/a" would change the host and so yields the plan page.
    const std::string page = std::string(server) + (href ? *href : std::string(kPlanPage));
    if (auto checked = studio_page(server, page)) return *checked;
    return std::string(server) + std::string(kPlanPage);
}

VideoError refusal(long status, const Denied& denied, std::string_view server) {
    std::optional<std::string> message;
    // A message of white space alone counts as missing; any other is kept untrimmed.
    if (denied.message && !util::trim_white_space(*denied.message).empty()) message = denied.message;
    auto told = [&](std::string_view fallback) {
        return message ? *message : denied.error ? *denied.error : std::string(fallback);
    };

    if (status == 401) return VideoError::of(Kind::SignedOut);
    // Must come before the general 403 test below, which would report the missing plan as
    // NotFound.
    if (status == 403 && denied.error == "video_requires_paid_plan")
        return VideoError::of(Kind::PlanRequired, message.value_or(video_plan_sentence()),
                              upgrade_link(server, denied.href));
    if (status == 403 || status == 404) return VideoError::of(Kind::NotFound, told(kNotInStudio));
    // A 409 with any other error word falls through to Refused.
    if (status == 409 && denied.error == "video_not_enabled")
        return VideoError::of(Kind::NotEnabled, message.value_or(std::string(kNotEnabled)));
    return VideoError::of(Kind::Refused, told("VuskFolio refused the video (HTTP " + std::to_string(status) + ")"));
}

}  // namespace

std::string video_plan_sentence() {
    return std::string("Video publishing is available on ") + VEDEVE_PAID_PLANS + ".";
}

Result<std::string_view, VideoError> video_success_body(const Sent& sent, std::string_view server) {
    // An error without a status means no answer came; one with a status still has its code to
    // classify.
    if (!sent && !sent.error().status) return Err(VideoError::of(Kind::Unreachable));
    const long status = sent ? sent->status : *sent.error().status;
    if (status >= 200 && status <= 299) {
        // The service did accept the call, so an unreadable body is Refused rather than
        // Unreachable.
        if (!sent) return Err(VideoError::of(Kind::Refused, unexpected_response(sent.error().text)));
        // The view points into `sent`, which must outlive its use.
        return std::string_view(sent->body);
    }
    if (status == 408 || status == 429 || status >= 500) return Err(VideoError::of(Kind::Unreachable));
    // A refusal whose body broke off explains nothing: it reads as a body without keys.
    return Err(refusal(status, sent ? Denied::read(sent->body) : Denied{}, server));
}

}  // namespace vedeve::folio

namespace vedeve::json {

Result<folio::Video, Error> Decode<folio::Video>::run(const Json& v) {
    ObjectReader r(v, "struct Video");
    folio::Video video;
    video.id = r.req<std::string>("id");
    video.status = r.req<std::string>("status");
    video.error = r.opt<std::string>("error");
    // The reads above return plain values, so their failures surface here in place of the record.
    return r.finish(std::move(video));
}

Result<folio::VideoUpload, Error> Decode<folio::VideoUpload>::run(const Json& v) {
    ObjectReader r(v, "struct VideoUpload");
    folio::VideoUpload answer;
    // Decoded by the Video reader above, so its rules hold for the nested record too.
    answer.video = r.req<folio::Video>("video");
    answer.upload = r.opt<tus::Credentials>("upload");
    return r.finish(std::move(answer));
}

Result<folio::VideoBody, Error> Decode<folio::VideoBody>::run(const Json& v) {
    return folio::VideoBody{TRY(wrapped_or_bare<folio::Video>(v, "video", "VideoBody"))};
}

}  // namespace vedeve::json
