// judge::judge_one: one photo's verdict from the local vision model. The photo is decoded as the
// cull decodes it, fitted within 896 × 896, sent as a JPEG data URL with a fixed prompt in one
// chat-completion request to the model server, and the model's answer is taken apart and
// normalised. Keeps no state; blocks for the whole exchange. Safe from several plain threads at
// once (the judge runs at most two).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error/error.hpp"
#include "media/kind.hpp"
#include "util/result.hpp"

namespace vedeve::llama {
class Llama;
}

namespace vedeve::judge {

// The model the request names, and the longest side of the photo it sees.
inline constexpr const char* kModelName = "gemma-4-e4b-it";
inline constexpr int kImageSide = 896;
inline constexpr std::uint8_t kJpegQuality = 88;

// The words a verdict's moment is one of, in the prompt's order.
extern const std::vector<std::string_view> kMoments;
// The fixed prompt (seven lines, no final line feed).
extern const std::string_view kPrompt;

// The answer object as the model writes it.
struct Reply {
    std::string moment;
    std::optional<std::int64_t> people;
    std::int64_t keep = 0;
    std::vector<std::string> issues;
    std::optional<std::string> why;
};

// The normalised verdict: a moment word, keep 1 to 10, people only when 0 or more, issues and why
// trimmed and non-empty.
struct Verdict {
    std::string moment;
    std::optional<std::int64_t> people;
    std::uint8_t keep = 1;
    std::vector<std::string> issues;
    std::optional<std::string> why;

    bool operator==(const Verdict&) const = default;
};

// The photo decoded, fitted within 896 × 896 (never enlarged), as an 8-bit RGB JPEG of quality 88
// in a "data:image/jpeg;base64,…" URL.
Result<std::string> image_data_url(const std::string& path, media::Kind kind);

// The request body for that image: keys in ascending byte order at every level. Serialise it
// compactly with `dump()`.
nlohmann::json request_body(const std::string& data_url);

// The first balanced JSON object of `content` (strings and their escapes respected), if any.
std::optional<std::string_view> first_object(std::string_view content);

// The verdict in a 200 answer's body, or the error text of the step that failed.
Result<Verdict> read_answer(std::string_view body);

Verdict normalise(Reply reply);

// The whole exchange for one photo: at most two attempts at starting the server and sending the
// request (the server's last use recorded after each), then the answer taken apart.
Result<Verdict> judge_one(llama::Llama& llama, const std::string& path, media::Kind kind);

}  // namespace vedeve::judge
