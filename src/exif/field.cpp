/*
 * Reads typed values out of decoded fields and finds fields in a list; a value of another type or
 * an empty one gives null or nothing, not an exception.
 */
#include "exif/field.hpp"

namespace vedeve::exif {

const std::vector<std::string>* Value::ascii() const {
    return std::get_if<std::vector<std::string>>(&data);
}

std::optional<std::uint32_t> Value::first_unsigned() const {
    // UNDEFINED data sits in the same byte vector as BYTE, so the stored type has to be tested
    // too.
    if (auto* v = std::get_if<std::vector<std::uint8_t>>(&data); v && is(Type::Byte) && !v->empty())
        return (*v)[0];
    if (auto* v = std::get_if<std::vector<std::uint16_t>>(&data); v && !v->empty()) return (*v)[0];
    if (auto* v = std::get_if<std::vector<std::uint32_t>>(&data); v && !v->empty()) return (*v)[0];
    return std::nullopt;
}

std::optional<std::pair<std::int64_t, std::int64_t>> Value::first_rational() const {
    // Widening to 64 bits keeps an unsigned 4294967295 distinct from a signed -1. A zero
    // denominator is passed on as it is.
    if (auto* v = std::get_if<std::vector<URational>>(&data); v && !v->empty())
        return std::pair<std::int64_t, std::int64_t>{(*v)[0].num, (*v)[0].den};
    if (auto* v = std::get_if<std::vector<SRational>>(&data); v && !v->empty())
        return std::pair<std::int64_t, std::int64_t>{(*v)[0].num, (*v)[0].den};
    return std::nullopt;
}

const Field* find(const std::vector<Field>& fields, std::uint16_t tag, Context context,
                  std::uint16_t ifd) {
    for (const auto& f : fields)
        if (f.tag == tag && f.context == context && f.ifd == ifd) return &f;
    return nullptr;
}

}  // namespace vedeve::exif
