/*
 * Checks a rename template before it is used: first decoding from JSON, then `validate()`.
 * Decoding refuses wrong shapes, types and ranges with the parser's message. `validate()` then
 * judges whether a well-formed template can make a usable name and words its answer for the user.
 * A template can therefore decode without trouble and still be refused.
 */
#include <gtest/gtest.h>

#include "rename/template.hpp"

namespace vedeve::rename {
namespace {

Rename decoded(const char* text) {
    auto r = json::decode_text<Rename>(text);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : Rename{};
}

// The fixed word for a success matches none of the expected errors, so a request that should be
// refused but decodes shows up as a mismatch.
std::string decode_error(const char* text) {
    auto r = json::decode_text<Rename>(text);
    return r ? "decoded" : r.error();
}

TEST(RenameTemplate, DecodesEveryPartKindWithDefaults) {
    // The unknown fields `extra` and `other` are ignored. `name` and `start` are left out, so they
    // take their defaults, an empty string and 1.
    auto t = decoded(R"({"parts":[{"kind":"text","value":"_"},{"kind":"name"},{"kind":"sequence","digits":4},
        {"kind":"date","format":"dashed"},{"kind":"original","extra":1},{"kind":"number"}],"other":true})");
    ASSERT_EQ(t.parts.size(), 6u);
    EXPECT_EQ(t.parts[0].kind, Part::Kind::Text);
    EXPECT_EQ(t.parts[0].value, "_");
    EXPECT_EQ(t.parts[2].digits, 4);
    EXPECT_EQ(t.parts[3].format, DateFormat::Dashed);
    EXPECT_EQ(t.parts[5].kind, Part::Kind::Number);
    EXPECT_EQ(t.name, "");
    EXPECT_EQ(t.start, 1u);
    EXPECT_TRUE(t.uses_capture_times());
    // The largest 32-bit value is accepted; one more is refused in the next test.
    EXPECT_EQ(decoded(R"({"parts":[],"name":"x","start":4294967295})").start, 4294967295u);
}

// Defaults stand in only for absent fields: an explicit null is an error. Numbers out of range are
// refused and not clamped, so `digits` has to lie between 0 and 255.
TEST(RenameTemplate, RefusesMalformedRequests) {
    struct Case {
        const char* json;
        const char* error;
    } cases[] = {
        {R"({"name":"x"})", "missing field `parts`"},
        {R"({"parts":[{"kind":"emoji"}]})",
         "unknown variant `emoji`, expected one of `text`, `name`, `sequence`, `date`, `original`, `number`"},
        {R"({"parts":[{"kind":"date","format":"iso"}]})", "unknown variant `iso`, expected one of `compact`, `dashed`"},
        {R"({"parts":[{"kind":"text"}]})", "missing field `value`"},
        {R"({"parts":[{"value":"x"}]})", "missing field `kind`"},
        {R"({"parts":[{"kind":"sequence","digits":256}]})", "invalid value: integer `256`, expected u8"},
        {R"({"parts":[{"kind":"sequence","digits":-1}]})", "invalid value: integer `-1`, expected u8"},
        {R"({"parts":[],"start":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"parts":[],"name":null})", "invalid type: null, expected a string"},
        {R"({"parts":[],"start":null})", "invalid type: null, expected u32"},
        {R"({"parts":[{"kind":"text","value":3}]})", "invalid type: integer `3`, expected a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_error(c.json), c.error) << c.json;
}

// The parts are judged joined and cleaned, so two single dots make an empty name just as `" . . "`
// does. A blank name as the only part gives the empty-name message, but next to a sequence the
// result is not empty and the message asks for the name instead. `***` is valid because cleaning
// turns it into dashes.
TEST(RenameTemplate, ValidateMessages) {
    struct Case {
        const char* json;
        const char* error;  // "" when valid
    } cases[] = {
        {R"({"parts":[],"name":"Smith"})", "The file name template is empty"},
        {R"({"parts":[{"kind":"text","value":" . . "}]})", "The file name template makes an empty name"},
        {R"({"parts":[{"kind":"text","value":"."},{"kind":"text","value":"."}]})",
         "The file name template makes an empty name"},
        {R"({"parts":[{"kind":"name"}],"name":"   "})", "The file name template makes an empty name"},
        {R"({"parts":[{"kind":"sequence","digits":0},{"kind":"name"}],"name":"   "})",
         "Enter the name used in the file names"},
        {R"({"parts":[{"kind":"name"}],"name":"***"})", ""},
        {R"({"parts":[{"kind":"text","value":"x"}]})", ""},
        {R"({"parts":[{"kind":"number"}]})", ""},
        {R"({"parts":[{"kind":"text","value":" "},{"kind":"date","format":"compact"}]})", ""},
    };
    for (const auto& c : cases) {
        // The templates must decode first; `decoded()` reports it if one does not.
        auto r = decoded(c.json).validate();
        EXPECT_EQ(r ? std::string() : r.error().display(), c.error) << c.json;
    }
}

}  // namespace
}  // namespace vedeve::rename
