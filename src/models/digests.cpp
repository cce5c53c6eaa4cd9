/*
 * Reads and writes two small texts that carry file digests: the Git LFS pointer and a JSON list of
 * kept digests. Both readers are strict and return a message for the first fault they find. They
 * accept a digest only through is_sha256_hex, so it has a single spelling and can be compared as
 * plain text. The writers check nothing: a malformed digest gives a text that the matching reader
 * refuses.
 */
#include "models/digests.hpp"

#include <limits>
#include <optional>
#include <set>

#include "util/json.hpp"

namespace vedeve::models {

namespace {

constexpr std::string_view kVersionLine = "version https://git-lfs.github.com/spec/v1\n";

// A size as the pointer writes it: decimal digits, no sign, no leading zero, within 64 bits.
std::optional<std::uint64_t> decimal(std::string_view text) {
    // The largest 64-bit value, 18446744073709551615, has 20 digits. "0" alone passes, "007"
    // doesn't.
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned overflow would wrap unnoticed. With n at
        // 1844674407370955161, a next digit of 5 still fits and 6 is refused.
        if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

}  // namespace

bool is_sha256_hex(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

Result<LfsPointer, std::string> read_lfs_pointer(std::string_view bytes) {
    if (bytes.size() > kMaxPointerBytes) return Err(std::string("the answer is longer than 1 KiB"));
    if (!bytes.starts_with(kVersionLine)) return Err(std::string("the answer isn't a Git LFS pointer"));
    bytes.remove_prefix(kVersionLine.size());

    std::vector<std::string_view> lines;
    while (!bytes.empty()) {
        const auto end = bytes.find('\n');
        // A text cut off inside its last number would still look valid, "size 459" for "size
        // 4590", so the closing line break is required.
        if (end == std::string_view::npos) return Err(std::string("the pointer's last line has no line break"));
        lines.push_back(bytes.substr(0, end));
        bytes.remove_prefix(end + 1);
    }
    // The order is fixed: oid directly after the version line, then size. A pointer with any other
    // line between them is refused.
    if (lines.empty() || !lines[0].starts_with("oid ")) return Err(std::string("the pointer has no oid line"));
    if (!lines[0].starts_with("oid sha256:")) return Err(std::string("the pointer's oid isn't a SHA-256"));
    const auto digest = lines[0].substr(11);
    if (!is_sha256_hex(digest)) return Err(std::string("the pointer's oid isn't 64 lower-case hexadecimal digits"));
    if (lines.size() < 2 || !lines[1].starts_with("size ")) return Err(std::string("the pointer has no size line"));
    const auto size = decimal(lines[1].substr(5));
    if (!size) return Err(std::string("the pointer's size isn't a whole number of bytes"));
    // The version line was removed before splitting, so two lines remain here. A blank line at the
    // end counts as a third and is refused.
    if (lines.size() > 2) return Err(std::string("the pointer has more than three lines"));
    return LfsPointer{std::string(digest), *size};
}

std::string lfs_pointer_text(const LfsPointer& pointer) {
    return std::string(kVersionLine) + "oid sha256:" + pointer.sha256 + "\nsize " + std::to_string(pointer.size) + "\n";
}

std::string kept_digests_text(const std::vector<KeptDigest>& kept) {
    json::Json files = json::Json::array();
    for (const auto& k : kept) {
        json::Json o = json::Json::object();
        o["name"] = k.name;
        o["source"] = k.source;
        o["size"] = k.size;
        o["sha256"] = k.sha256;
        files.push_back(std::move(o));
    }
    json::Json out = json::Json::object();
    out["files"] = std::move(files);
    return json::write(out);
}

}  // namespace vedeve::models

namespace vedeve::json {

// This specialisation has to be declared before read_kept_digests asks for a vector of KeptDigest,
// which would otherwise instantiate the general template. That is why the models namespace is
// closed and opened again around it.
template <>
struct Decode<models::KeptDigest> {
    static Result<models::KeptDigest, Error> run(const Json& v) {
        if (!v.is_object()) return Err("invalid type: " + describe(v) + ", expected a kept digest");
        ObjectReader r(v, "a kept digest");
        models::KeptDigest k;
        k.name = r.req<std::string>("name");
        k.source = r.req<std::string>("source");
        k.size = r.req<std::uint64_t>("size");
        k.sha256 = r.req<std::string>("sha256");
        // Checked only when all fields were read, so a missing field is reported as such and not
        // as a bad digest.
        if (!r.failed() && !models::is_sha256_hex(k.sha256))
            r.fail("invalid value: the digest of `" + k.name + "` isn't 64 lower-case hexadecimal digits");
        return r.finish(std::move(k));
    }
};

}  // namespace vedeve::json

namespace vedeve::models {

Result<std::vector<KeptDigest>, std::string> read_kept_digests(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed) return Err(std::move(parsed).error());
    if (!parsed->is_object()) return Err("invalid type: " + json::describe(*parsed) + ", expected kept digests");
    json::ObjectReader r(*parsed, "kept digests");
    auto files = r.req<std::vector<KeptDigest>>("files");
    if (r.failed()) return Err(*r.error());
    std::set<std::string> names;
    // Two entries for one name could disagree about its digest, so the whole text is refused
    // rather than one of them chosen.
    for (const auto& f : files)
        if (!names.insert(f.name).second) return Err("`" + f.name + "` is kept twice");
    return files;
}

}  // namespace vedeve::models
