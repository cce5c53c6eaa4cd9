/*
 * Decodes a rename template from JSON and checks that it can produce a file name. The decoder for
 * Rename reads its parts through the one for Part, which finds the kind first and then asks for
 * the fields of that kind. Decoding looks at shape and types, while validate judges the content,
 * so a decoded template still has to pass validate.
 */
#include "rename/template.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "rename/clean_name.hpp"

namespace vedeve::rename {

// Sequence counts as well as Date, because apply hands out numbers in order of capture time.
bool Rename::uses_capture_times() const {
    for (const auto& p : parts)
        if (p.kind == Part::Kind::Sequence || p.kind == Part::Kind::Date) return true;
    return false;
}

Result<void> Rename::validate() const {
    if (parts.empty()) return fail("The file name template is empty");
    bool gives_name = false;
    bool has_name_part = false;
    for (const auto& p : parts) {
        if (p.kind == Part::Kind::Name) has_name_part = true;
        // The loop goes on after a part has given a name, since a later Name part must still set
        // has_name_part.
        if (gives_name) continue;
        switch (p.kind) {
            case Part::Kind::Sequence:
            case Part::Kind::Date:
            case Part::Kind::Original:
            case Part::Kind::Number:
                gives_name = true;
                break;
            case Part::Kind::Text:
                // Tested after cleaning, so a text of " . " counts as empty.
                gives_name = !clean_name(p.value).empty();
                break;
            case Part::Kind::Name:
                gives_name = !clean_name(name).empty();
                break;
        }
    }
    // This check comes first: a lone Name part with a blank name reports an empty result, while
    // Name plus Sequence with a blank name gets the request to enter one.
    if (!gives_name) return fail("The file name template makes an empty name");
    if (has_name_part && clean_name(name).empty()) return fail("Enter the name used in the file names");
    return {};
}

}  // namespace vedeve::rename

namespace vedeve::json {

namespace {

// One table serves both the lookup, which is case-sensitive, and the error text, which lists the
// words in table order, as in "`compact`, `dashed`".
template <class E, std::size_t N>
Result<E, Error> variant_of(const Json& v, const std::array<std::pair<std::string_view, E>, N>& table) {
    if (!v.is_string()) return Err("invalid type: " + describe(v) + ", expected a variant name");
    const auto& text = v.get_ref<const std::string&>();
    std::string expected;
    for (const auto& [word, value] : table) {
        if (text == word) return value;
        expected += (expected.empty() ? "`" : ", `") + std::string(word) + "`";
    }
    return Err("unknown variant `" + text + "`, expected one of " + expected);
}

using rename::DateFormat;
using Kind = rename::Part::Kind;

constexpr std::array<std::pair<std::string_view, DateFormat>, 2> kFormats{{
    {"compact", DateFormat::Compact},
    {"dashed", DateFormat::Dashed},
}};

constexpr std::array<std::pair<std::string_view, Kind>, 6> kKinds{{
    {"text", Kind::Text},
    {"name", Kind::Name},
    {"sequence", Kind::Sequence},
    {"date", Kind::Date},
    {"original", Kind::Original},
    {"number", Kind::Number},
}};

}  // namespace

Result<DateFormat, Error> Decode<DateFormat>::run(const Json& v) { return variant_of(v, kFormats); }

Result<rename::Part, Error> Decode<rename::Part>::run(const Json& v) {
    ObjectReader r(v, "internally tagged enum Part");
    rename::Part part;
    if (r.failed()) return Err(*r.error());
    const Json* tag = r.raw("kind");
    if (!tag) return Err(Error("missing field `kind`"));
    auto kind = variant_of(*tag, kKinds);
    // An unknown kind has to return here, because the kind decides which fields are read next.
    if (!kind) return Err(std::move(kind).error());
    part.kind = *kind;
    switch (part.kind) {
        case Kind::Text:
            part.value = r.req<std::string>("value");
            break;
        case Kind::Sequence:
            part.digits = r.req<std::uint8_t>("digits");
            break;
        case Kind::Date:
            part.format = r.req<DateFormat>("format");
            break;
        case Kind::Name:
        case Kind::Original:
        case Kind::Number:
            break;
    }
    return r.finish(std::move(part));
}

Result<rename::Rename, Error> Decode<rename::Rename>::run(const Json& v) {
    ObjectReader r(v, "struct Rename");
    rename::Rename out;
    out.parts = r.req<std::vector<rename::Part>>("parts");
    // A request may leave out name and start. An absent name becomes empty, which validate refuses
    // if the template has a Name part.
    out.name = r.or_default<std::string>("name", "");
    out.start = r.or_default<std::uint32_t>("start", 1);
    return r.finish(std::move(out));
}

}  // namespace vedeve::json
