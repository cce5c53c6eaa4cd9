/*
 * Gets one photo's verdict by sending the photo to the model server and reading the text that
 * comes back. judge_one turns the photo into a data URL, wraps it in a request body, hands that to
 * exchange and passes the answer's body to read_answer. A failure at one step ends the call with
 * that step's error, except that a failed exchange is tried a second time.
 */
#include "judge/judge.hpp"

#include <utility>

#include "cull/decode_photo.hpp"
#include "llama/http.hpp"
#include "llama/llama.hpp"
#include "media/image.hpp"
#include "media/preview.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace vedeve::judge {

namespace {

constexpr unsigned kReadTimeoutS = 300;
constexpr std::size_t kStatusBodyChars = 300;

// One attempt at the exchange: the server, the request and the answer's status.
Result<std::string> exchange(llama::Llama& llama, const std::string& body) {
    // If the server can't be made ready, this returns before the request and before the touch
    // below.
    const llama::Server server = TRY(llama.ensure());
    auto answer = llama::http(server.endpoint, "POST", "/v1/chat/completions", body, kReadTimeoutS, server.key);
    // Written whether or not the exchange worked: the idle stop counts from the last request.
    llama.touch();
    if (!answer) return fail(answer.error());
    // Any status but 200 counts as a failed attempt, so judge_one sends the request again; the
    // error quotes just the start of the body to stay readable.
    if (answer->status != 200)
        return fail("The judge model returned HTTP " + std::to_string(answer->status) + ": " +
                    util::first_chars(answer->body, kStatusBodyChars));
    return std::move(answer->body);
}

}  // namespace

// The moment words here must stay the same as kMoments, since normalise turns a word it doesn't
// find there into "other". The five keys must match those Decode<Reply> reads.
const std::string_view kPrompt = R"PROMPT(You are a senior wedding photographer culling a shoot. Look at this photo and answer with JSON only:
{"moment": one of ["getting ready","details","rings","first look","ceremony","kiss","couple portrait","bride portrait","groom portrait","bride with family","groom with family","family group","bridal party","guests","entrance","reception","first dance","dancing","speeches","cake","venue","other"],
 "people": number of clearly visible people,
 "keep": 1-10 (how likely a client wants this in the album; a blurred, badly exposed or accidental frame is 1-3),
 "issues": short list of problems (e.g. "motion blur", "missed focus", "closed eyes", "awkward expression", "cut-off limb", "overexposed", "distracting background") or [],
 "why": one short sentence a photographer would say}
Rules: "couple portrait" only when BOTH the bride and the groom are in the frame. The bride with her mother, father or relatives is "bride with family"; the groom with his relatives is "groom with family". Several bridesmaids or friends posing together is "bridal party". If the subject is unreadable because of blur, use "other".)PROMPT";

static Result<std::string> image_data_url_once(const std::string& path, media::Kind kind) {
    const media::Image decoded = TRY(cull::decode_photo(path, kind));
    // Shrinking comes before the colour conversion and encoding, so those work on the small image:
    // 6000 × 4000 becomes 896 × about 597.
    const media::Image fitted = TRY(cull::fit_within(decoded, kImageSide));
    const auto jpeg = TRY(media::encode_jpeg(TRY(media::to_srgb8(fitted)), kJpegQuality));
    return "data:image/jpeg;base64," +
           util::base64(std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()));
}

Result<std::string> image_data_url(const std::string& path, media::Kind kind) {
    return media::vips_work([&] { return image_data_url_once(path, kind); });
}

nlohmann::json request_body(const std::string& data_url) {
    // Plain nlohmann::json keeps object keys sorted, which is the order the body is written in.
    nlohmann::json image = {{"type", "image_url"}, {"image_url", {{"url", data_url}}}};
    nlohmann::json text = {{"type", "text"}, {"text", kPrompt}};
    // The lists are built with json::array because nlohmann may take a one-element brace list, as
    // for the messages below, for a copy of that element.
    nlohmann::json message = {{"role", "user"}, {"content", nlohmann::json::array({image, text})}};
    // An answer cut off by max_tokens before its object closes has no balanced object, so
    // read_answer reports it as a failure.
    return {
        {"model", kModelName},
        {"temperature", 0},
        {"max_tokens", 220},
        {"response_format", {{"type", "json_object"}}},
        {"chat_template_kwargs", {{"enable_thinking", false}}},
        {"messages", nlohmann::json::array({message})},
    };
}

Result<Verdict> judge_one(llama::Llama& llama, const std::string& path, media::Kind kind) {
    // Built once and used for both attempts; a photo that can't be decoded returns here without
    // the server being asked for.
    const std::string body = request_body(TRY(image_data_url(path, kind))).dump();
    auto answer = exchange(llama, body);
    // One immediate second attempt; its error is the one reported.
    if (!answer) answer = exchange(llama, body);
    if (!answer) return Err(std::move(answer).error());
    // An answer that arrived but can't be read is not asked for again: its error goes straight to
    // the caller.
    return read_answer(*answer);
}

}  // namespace vedeve::judge
