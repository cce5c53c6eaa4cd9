#include <gtest/gtest.h>

#include <ctime>

#include "capture/read.hpp"
#include "exif/container.hpp"
#include "media/orientation.hpp"
#include "support/damaged_exif.hpp"
#include "support/testkit.hpp"

using namespace vedeve;
using namespace vedeve::testkit;

namespace {

std::int64_t utc_seconds_of(const char* exif_text) {
    std::tm tm{};
    EXPECT_TRUE(strptime(exif_text, "%Y:%m:%d %H:%M:%S", &tm)) << exif_text;
    return static_cast<std::int64_t>(timegm(&tm));
}

std::span<const std::uint8_t> span_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

// One broken directory of an EXIF block must not cost a photo its date, camera or orientation;
// a break in the date's own field still loses that date, and the next rule decides.
TEST(DamagedExif, TheDirectoriesThatReadStillCount) {
    TempDir tmp;
    const std::string original = exif_fixture_jpeg(tmp.path());
    write_file(tmp / "whole.jpg", original);
    const capture::Capture whole = capture::read(tmp / "whole.jpg", media::Kind::Jpeg);
    ASSERT_EQ(whole.source, capture::Source::Exif);
    ASSERT_EQ(whole.at, utc_seconds_of(kDamagedExifOriginal));
    ASSERT_TRUE(whole.camera);

    struct Case {
        const char* name;
        ExifDamage damage;
        const char* date;
    } cases[] = {
        {"thumbnail entry count past the block", ExifDamage::ThumbnailCountPastBlock, kDamagedExifOriginal},
        {"thumbnail offset past the block", ExifDamage::ThumbnailOffsetPastBlock, kDamagedExifOriginal},
        {"interoperability count of 60,000", ExifDamage::InteropCount60000, kDamagedExifOriginal},
        {"maker-note value past the block", ExifDamage::MakerNoteValuePastBlock, kDamagedExifOriginal},
        // The Exif directory is lost with its DateTimeOriginal: IFD0's ModifyDate is next.
        {"Exif pointer past the block", ExifDamage::ExifPointerPastBlock, kDamagedExifModified},
        {"DateTimeOriginal's own value past the block", ExifDamage::OriginalDateValuePastBlock, kDamagedExifModified},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = damage_exif(original, c.damage);
        ASSERT_EQ(bytes.size(), original.size());
        ASSERT_NE(bytes, original);
        // The strict reading refuses the block: the photo depends on the tolerant one.
        EXPECT_FALSE(exif::read_container(span_of(bytes)));

        auto path = tmp / (std::string(c.name) + ".jpg");
        write_file(path, bytes);
        capture::Capture got = capture::read(path, media::Kind::Jpeg);
        EXPECT_EQ(got.source, capture::Source::Exif);
        EXPECT_EQ(got.at, utc_seconds_of(c.date));
        EXPECT_EQ(got.camera, whole.camera);
        EXPECT_EQ(media::container_orientation_value(span_of(bytes)), std::optional<std::uint8_t>(6));
    }
}
