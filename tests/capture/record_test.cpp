/*
 * Checks which EXIF fields decide a photo's date, camera name and exposure texts, and how their
 * values are cleaned. Each case describes directory entries, has TiffBuilder turn them into a TIFF
 * block, parses that strictly and adds the fields to a Found or Exposure. These objects gather
 * values over the fields they are given, so each case starts with a new one.
 */
#include <gtest/gtest.h>

#include "capture/exposure.hpp"
#include "capture/record.hpp"
#include "exif/tiff.hpp"
#include "support/tiff_builder.hpp"

using namespace vedeve;
using namespace vedeve::testkit;

namespace {

// A block that does not parse is recorded as a failure and gives an empty list, so the test can go
// on. Callers pass a temporary string and use the fields after it is gone, so a field must not
// refer to its bytes.
std::vector<exif::Field> fields_of(const std::string& tiff) {
    auto f = exif::parse_strict({reinterpret_cast<const std::uint8_t*>(tiff.data()), tiff.size()});
    EXPECT_TRUE(f);
    return f ? *f : std::vector<exif::Field>{};
}

// 2024-05-01 10:20:30 on the capture scale.
constexpr std::int64_t kMay1 = 1714558830;

}  // namespace

TEST(Found, DateRankAndValidity) {
    const std::string dto = "2024:05:01 10:20:30";
    // The rank is 36867, then 36868, then 306, whatever the listing order, and an unusable value
    // passes the choice on. Out-of-range parts are refused, not carried over: hour 24 does not
    // become the next day. Text after the seconds is ignored, so "+02:00" shifts nothing. -1 is a
    // valid date, so a missing one needs the empty optional.
    struct Case {
        const char* name;
        std::vector<TiffEntry> ifd0, exif, ifd1;
        std::optional<std::int64_t> want;
    } cases[] = {
        {"DateTime listed before DateTimeOriginal", {t_ascii(306, "2020:01:01 00:00:00")}, {t_ascii(36867, dto)}, {}, kMay1},
        {"DateTimeDigitized beats DateTime", {t_ascii(306, "2020:01:01 00:00:00")}, {t_ascii(36868, dto)}, {}, kMay1},
        {"zero DateTimeOriginal skipped", {t_ascii(306, dto)}, {t_ascii(36867, "0000:00:00 00:00:00")}, {}, kMay1},
        {"blank DateTimeOriginal skipped", {t_ascii(306, dto)}, {t_ascii(36867, "    :  :     :  :  ")}, {}, kMay1},
        {"trailing NULs and blanks", {}, {t_raw_ascii(36867, dto + "   ")}, {}, kMay1},
        {"extra characters after the seconds", {}, {t_ascii(36867, dto + ".123+02:00")}, {}, kMay1},
        {"first valid of one tag wins", {}, {t_ascii(36867, "bad"), t_ascii(36867, dto), t_ascii(36867, "2021:01:01 00:00:00")}, {}, kMay1},
        {"29 February of a leap year", {}, {t_ascii(36867, "2024:02:29 00:00:00")}, {}, 1709164800},
        {"29 February of another year", {}, {t_ascii(36867, "2023:02:29 00:00:00")}, {}, std::nullopt},
        {"hour 24", {}, {t_ascii(36867, "2024:05:01 24:00:00")}, {}, std::nullopt},
        {"second 60", {}, {t_ascii(36867, "2024:05:01 10:20:60")}, {}, std::nullopt},
        {"wrong separator", {}, {t_ascii(36867, "2024-05-01 10:20:30")}, {}, std::nullopt},
        {"before 1970", {}, {t_ascii(36867, "1969:12:31 23:59:59")}, {}, -1},
        {"thumbnail IFD only", {t_ascii(272, "Cam")}, {}, {t_ascii(306, dto)}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture::Found found;
        found.add(fields_of(TiffBuilder().build(c.ifd0, c.exif, c.ifd1)));
        EXPECT_EQ(found.date, c.want);
    }
}

TEST(Found, CameraNames) {
    // The model stands alone when it begins with the first word of the make, in either letter
    // case: "Leica Camera AG" and "LEICA Q2" give "LEICA Q2". Otherwise the two are joined, as in
    // "SONY ILCE-7M4". Blank text counts as absent.
    struct Case {
        std::optional<std::string> make, model, want;
    } cases[] = {
        {"NIKON CORPORATION", "NIKON Z 6", "NIKON Z 6"},
        {"Canon", "Canon EOS R5", "Canon EOS R5"},
        {"SONY", "ILCE-7M4", "SONY ILCE-7M4"},
        {"FUJIFILM", "x-t4", "FUJIFILM x-t4"},
        {"fujifilm", "X-T4 ", "fujifilm X-T4"},
        {"Leica Camera AG", "LEICA Q2", "LEICA Q2"},
        {std::nullopt, "ILCE-7M4", "ILCE-7M4"},
        {"SONY", std::nullopt, "SONY"},
        {"  ", "  ", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        std::vector<TiffEntry> ifd0;
        // An absent value writes no entry at all, which keeps it apart from the case with entries
        // holding only blanks.
        if (c.make) ifd0.push_back(t_ascii(271, *c.make));
        if (c.model) ifd0.push_back(t_ascii(272, *c.model));
        capture::Found found;
        found.add(fields_of(TiffBuilder().build(ifd0)));
        EXPECT_EQ(found.camera(), c.want) << c.make.value_or("-") << " / " << c.model.value_or("-");
    }
    // Make and model of the thumbnail IFD never count; the first non-empty value wins.
    capture::Found found;
    // The blank model is passed over for "Z 6". If the thumbnail's make counted, the result would
    // be "NIKON Z 6".
    found.add(fields_of(TiffBuilder().build({t_ascii(272, " "), t_ascii(272, "Z 6")}, {}, {t_ascii(271, "NIKON")})));
    EXPECT_EQ(found.camera(), "Z 6");
}

TEST(Exposure, TextsAndFirstValidValue) {
    // Below one second, a value that reduces to one over a whole number is written as a fraction:
    // 10/30 gives "1/3". Others get one decimal, so 3/10 gives "0.3" and 3/10000 only "0.0". A
    // zero on either side gives no text.
    struct Case {
        std::uint32_t num, den;
        std::optional<std::string> want;
    } cases[] = {
        {1, 250, "1/250"}, {10, 30, "1/3"}, {3, 10, "0.3"}, {2, 1, "2"}, {5, 2, "2.5"}, {3, 10000, "0.0"},
        {1, 8000, "1/8000"}, {13, 10, "1.3"}, {30, 1, "30"}, {0, 1, std::nullopt}, {1, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        capture::Exposure e;
        e.add(fields_of(TiffBuilder().build({}, {t_rational(33434, c.num, c.den)})));
        EXPECT_EQ(e.exposure, c.want) << c.num << "/" << c.den;
    }
    // A negative signed exposure gives no text.
    EXPECT_EQ(capture::exposure_text(-1, 250), std::nullopt);

    capture::Exposure e;
    // Zero values do not take the place of later ones: focal length 0/1 gives way to 50/1, and
    // exposure 0/1 to 1/60. Between two usable values the first wins, so ISO is 400 and not 800.
    e.add(fields_of(TiffBuilder().build(
        {},
        {t_rational(37386, 0, 1), t_rational(37386, 50, 1), t_rational(33437, 28, 10), t_short(34855, 400),
         t_long(34855, 800), t_ascii(42036, " NIKKOR Z 50mm f/1.8 S "), t_rational(33434, 0, 1), t_rational(33434, 1, 60)})));
    EXPECT_EQ(e.focal_mm, 50.0);
    EXPECT_EQ(e.f_number, 2.8);
    EXPECT_EQ(e.iso, 400u);
    EXPECT_EQ(e.lens, "NIKKOR Z 50mm f/1.8 S");
    EXPECT_EQ(e.exposure, "1/60");
}

TEST(Ascii, OnlyAsciiFieldsWithText) {
    auto fields = fields_of(TiffBuilder().build({t_raw_ascii(271, std::string("\0\0", 2)), t_short(272, 5),
                                                  t_raw_ascii(305, "caf\xE9 \t")}));
    // Text made only of NULs counts as no text, and a numeric field is not turned into text. The
    // lone byte E9 is not valid UTF-8 and becomes the replacement character EF BF BD, while the
    // blank and tab at the end are cut.
    EXPECT_EQ(capture::ascii(fields[0]), std::nullopt);
    EXPECT_EQ(capture::ascii(fields[1]), std::nullopt);
    EXPECT_EQ(capture::ascii(fields[2]), "caf\xEF\xBF\xBD");
}
