// The reader of the judge model's answer: the chat completion, the first balanced object in its
// message and the normalised verdict. Pure; kept apart from the exchange so it can be fuzzed alone.
#include "judge/judge.hpp"

#include <utility>

#include "util/json.hpp"
#include "util/text.hpp"

namespace vedeve::json {

// Reads "moment" and "keep" as required and the rest as optional, with an empty list for absent
// issues. "keep" is taken as a 64-bit number so that an out-of-range value reaches normalise whole
// and is clamped there.
template <>
struct Decode<judge::Reply> {
    static Result<judge::Reply, Error> run(const Json& v) {
        ObjectReader r(v, "struct Reply");
        judge::Reply reply;
        reply.moment = r.req<std::string>("moment");
        reply.people = r.opt<std::int64_t>("people");
        reply.keep = r.req<std::int64_t>("keep");
        reply.issues = r.or_default<std::vector<std::string>>("issues", {});
        reply.why = r.opt<std::string>("why");
        return r.finish(std::move(reply));
    }
};

}  // namespace vedeve::json

namespace vedeve::judge {

// Words must be in lower case, because normalise lowers the model's word before comparing it with
// these.
const std::vector<std::string_view> kMoments = {
    "getting ready", "details", "rings", "first look", "ceremony", "kiss", "couple portrait", "bride portrait",
    "groom portrait", "bride with family", "groom with family", "family group", "bridal party", "guests",
    "entrance", "reception", "first dance", "dancing", "speeches", "cake", "venue", "other"};

// Counts braces from the first '{' until they balance, so text around the object is dropped: Sure:
// {"why":"a } b"} ok gives {"why":"a } b"}. If that first brace is never closed the result is
// none. The view points into `content` and must not outlive it.
std::optional<std::string_view> first_object(std::string_view content) {
    const auto start = content.find('{');
    if (start == std::string_view::npos) return std::nullopt;
    int depth = 0;
    bool in_string = false, escaped = false;
    for (std::size_t i = start; i < content.size(); ++i) {
        const char c = content[i];
        if (in_string) {
            // An escape covers exactly one character: \" leaves the string open, while in \\" the
            // second backslash is used up and the quote closes it.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            return content.substr(start, i - start + 1);
        }
    }
    return std::nullopt;
}

Verdict normalise(Reply reply) {
    Verdict v;
    std::string moment = util::trim_white_space(reply.moment);
    for (auto& c : moment)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Stays when the trimmed, lowered word matches no entry of kMoments.
    v.moment = "other";
    for (auto word : kMoments)
        if (moment == word) v.moment = moment;
    // Clamped before the narrowing cast, which would otherwise wrap large values: -5 gives 1, 7
    // stays 7 and 300 gives 10.
    v.keep = static_cast<std::uint8_t>(reply.keep < 2 ? 1 : reply.keep >= 10 ? 10 : reply.keep);
    // A negative count is dropped rather than raised to 0, so it reads as unknown.
    if (reply.people && *reply.people >= 0) v.people = reply.people;
    for (const auto& issue : reply.issues) {
        std::string trimmed = util::trim_white_space(issue);
        if (!trimmed.empty()) v.issues.push_back(std::move(trimmed));
    }
    if (reply.why) {
        std::string why = util::trim_white_space(*reply.why);
        if (!why.empty()) v.why = std::move(why);
    }
    return v;
}

// Parses twice: first the completion, then the object found inside its message text, which is
// itself JSON in a string.
Result<Verdict> read_answer(std::string_view body) {
    auto parsed = json::parse_strict(body);
    if (!parsed) return fail("The judge's response wasn't JSON: " + parsed.error());
    const json::Json& answer = *parsed;
    const json::Json* content = nullptr;
    // Type and key are tested before each step down, because nlohmann's operator[] on a const
    // value must not be given a missing key. Only the first choice is read.
    if (answer.is_object() && answer.contains("choices") && answer["choices"].is_array() &&
        !answer["choices"].empty()) {
        const auto& choice = answer["choices"][0];
        if (choice.is_object() && choice.contains("message") && choice["message"].is_object() &&
            choice["message"].contains("content"))
            content = &choice["message"]["content"];
    }
    if (!content || !content->is_string()) return fail("The judge's response had no message");
    // `text` and the view in `object` both point into `parsed`, which has to live until the reply
    // is decoded.
    const std::string& text = content->get_ref<const std::string&>();
    const auto object = first_object(text);
    if (!object) return fail("The judge's reply had no JSON");
    auto reply = json::decode_text<Reply>(*object);
    if (!reply) return fail("The judge's reply wasn't JSON: " + reply.error());
    return normalise(std::move(*reply));
}

}  // namespace vedeve::judge
