/*
 * Checks the TIFF directory walker in its two modes: strict parsing fails on a fault, while
 * tolerant parsing returns the fields it could read plus a list of errors. Well-formed blocks come
 * from the builder, and faults are made by overwriting offsets at computed positions or by cutting
 * the buffer short. The positions rely on the TIFF layout of an 8-byte header, a 2-byte entry
 * count and 12 bytes per entry.
 */
#include <gtest/gtest.h>

#include "exif/tiff.hpp"
#include "support/tiff_builder.hpp"

using namespace vedeve;
using namespace vedeve::testkit;

namespace {

// The span only borrows the string's bytes, so the string must live until the parser returns.
std::span<const std::uint8_t> span_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Lowest byte first, so 0x7FFFFFF0 is stored as F0 FF FF 7F. This fits only blocks built
// little-endian, and `at + 3` must lie inside the string.
void put32le(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = char(v >> (8 * i));
}

}  // namespace

TEST(TiffWalker, ReadsEveryDirectoryInFileOrderInBothByteOrders) {
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        std::string t = TiffBuilder(big).build(
            {t_ascii(271, "Canon"), t_short(274, 6), t_ascii(272, "Canon EOS R5")},
            {t_ascii(36867, "2024:05:01 10:20:30"), t_rational(33434, 1, 250), t_rational(37377, 0xFFFFFFF8u, 1, true)},
            {t_long(513, 1234), t_short(274, 3)});
        auto fields = exif::parse_strict(span_of(t));
        ASSERT_TRUE(fields) << fields.error();
        // Three fields in IFD0, its Exif pointer, three in the Exif IFD and two in IFD1 make nine.
        // The assertion guards the fixed indices below.
        ASSERT_EQ(fields->size(), 9u);
        // IFD0 in order, its Exif pointer, then the Exif IFD, then IFD1.
        EXPECT_EQ((*fields)[0].tag, 271);
        EXPECT_EQ((*fields)[1].tag, 274);
        EXPECT_EQ((*fields)[2].tag, 272);
        EXPECT_EQ((*fields)[3].tag, 0x8769);
        EXPECT_EQ((*fields)[4].context, exif::Context::Exif);
        EXPECT_EQ((*fields)[4].ifd, 0);
        EXPECT_EQ((*fields)[7].ifd, 1);
        EXPECT_EQ((*fields)[7].context, exif::Context::Tiff);

        auto* make = exif::find(*fields, 271, exif::Context::Tiff, 0);
        ASSERT_NE(make, nullptr);
        ASSERT_NE(make->value.ascii(), nullptr);
        EXPECT_EQ(make->value.ascii()->at(0), "Canon");
        // Tag 274 occurs in both IFD0 and IFD1, so only the IFD number tells the 6 from the 3.
        EXPECT_EQ(exif::find(*fields, 274, exif::Context::Tiff, 0)->value.first_unsigned(), 6u);
        EXPECT_EQ(exif::find(*fields, 274, exif::Context::Tiff, 1)->value.first_unsigned(), 3u);
        auto r = exif::find(*fields, 33434, exif::Context::Exif, 0)->value.first_rational();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->first, 1);
        EXPECT_EQ(r->second, 250);
        auto s = exif::find(*fields, 37377, exif::Context::Exif, 0)->value.first_rational();
        // The numerator was written as 0xFFFFFFF8, which is -8 when read as a signed 32-bit
        // number.
        EXPECT_EQ(s->first, -8);
        // A tag number is only found in its own context.
        EXPECT_EQ(exif::find(*fields, 36867, exif::Context::Tiff, 0), nullptr);
    }
}

TEST(TiffWalker, AsciiSplitsAtNuls) {
    // The explicit length 6 keeps the inner NUL, at which a plain literal would end. The final NUL
    // must not add an empty third string, and "xyz1" has no NUL at all.
    std::string t = TiffBuilder().build({t_raw_ascii(271, std::string("ab\0cd\0", 6)), t_raw_ascii(272, "xyz1")});
    auto fields = exif::parse_strict(span_of(t));
    ASSERT_TRUE(fields);
    EXPECT_EQ(*(*fields)[0].value.ascii(), (std::vector<std::string>{"ab", "cd"}));
    EXPECT_EQ(*(*fields)[1].value.ascii(), (std::vector<std::string>{"xyz1"}));
}

TEST(TiffWalker, FaultsFailStrictAndAreListedByTolerant) {
    std::string good = TiffBuilder().build({t_ascii(271, "Make"), t_ascii(272, "A long model name")},
                                           {t_ascii(36867, "2024:05:01 10:20:30")});
    // Entry 1 of IFD0 (the model) lies at 8 + 2 + 12; its value offset at +8.
    std::string bad_value = good;
    put32le(bad_value, 8 + 2 + 12 + 8, 0x7FFFFFF0u);
    std::string bad_sub = good;
    // The third entry, at 8 + 2 + 24, is the Exif pointer: its tag 0x8769 sorts after 271 and 272.
    put32le(bad_sub, 8 + 2 + 24 + 8, 0x7FFFFFF0u);
    std::string looped = TiffBuilder().build({t_short(274, 1)});
    // With a single entry, the link to the next IFD follows at 8 + 2 + 12 = 22.
    put32le(looped, 8 + 2 + 12, 8);  // next IFD points back at IFD0

    struct Case {
        const char* name;
        std::string bytes;
        std::size_t tolerant_fields;
    } cases[] = {
        {"value out of range", bad_value, 3},  // make, exif pointer, date
        {"sub-IFD out of range", bad_sub, 3},  // make, model, exif pointer
        {"IFD loop", looped, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(exif::parse_strict(span_of(c.bytes)));
        auto t = exif::parse_tolerant(span_of(c.bytes));
        ASSERT_TRUE(t);
        EXPECT_EQ(t->fields.size(), c.tolerant_fields);
        EXPECT_FALSE(t->errors.empty());
    }
}

TEST(TiffWalker, BadHeaderFailsBothModes) {
    for (std::string bytes : {std::string("II*"), std::string("IX*\0\x08\0\0\0", 8),
                              std::string("II+\0\x08\0\0\0", 8), std::string("II*\0\xF0\0\0\0", 8)}) {
        EXPECT_FALSE(exif::parse_strict(span_of(bytes)));
    }
    EXPECT_FALSE(exif::parse_tolerant(span_of(std::string("MM\0+", 4))));
    // A header whose IFD0 lies outside the data is a fault, not a bad header.
    auto t = exif::parse_tolerant(span_of(std::string("II*\0\xF0\0\0\0", 8)));
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->fields.empty());
    // The offset 0xF0 is 240, far beyond the 8 bytes given, which counts as one fault.
    EXPECT_EQ(t->errors.size(), 1u);
}

TEST(TiffWalker, TruncatedBufferKeepsWhatLiesInside) {
    std::string t = TiffBuilder().build({t_short(274, 8), t_ascii(272, "Model name that is long")});
    // The orientation survives because a SHORT sits inside its entry, while the long text is
    // stored after the directory. The model is left out entirely rather than returned shortened.
    std::string cut = t.substr(0, t.size() - 10);  // the model's text is cut off
    EXPECT_FALSE(exif::parse_strict(span_of(cut)));
    auto tol = exif::parse_tolerant(span_of(cut));
    ASSERT_TRUE(tol);
    ASSERT_EQ(tol->fields.size(), 1u);
    EXPECT_EQ(tol->fields[0].value.first_unsigned(), 8u);
}
