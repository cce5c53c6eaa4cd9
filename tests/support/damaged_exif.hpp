// A JPEG written by exiftool (DateTimeOriginal, ModifyDate, Make, Model, Orientation 6, an
// interoperability directory, a maker note and a thumbnail directory), and one-place damages of
// its EXIF block of the kinds real cameras and photo software leave behind.
#pragma once

#include <filesystem>
#include <string>

namespace vedeve::testkit {

inline constexpr const char* kDamagedExifOriginal = "2023:07:14 09:30:15";
inline constexpr const char* kDamagedExifModified = "2022:01:02 03:04:05";

enum class ExifDamage {
    None,
    ThumbnailCountPastBlock,   // IFD1's entry count runs its entries past the block
    ThumbnailOffsetPastBlock,  // the link from IFD0 to IFD1 points past the block
    InteropCount60000,         // the interoperability directory claims 60,000 entries
    ExifPointerPastBlock,      // IFD0's pointer to the Exif directory points past the block
    MakerNoteValuePastBlock,   // the maker note's value offset lies past the block
    OriginalDateValuePastBlock,  // DateTimeOriginal's own value offset lies past the block
};

// The undamaged JPEG, made once in `dir` with vips and exiftool.
std::string exif_fixture_jpeg(const std::filesystem::path& dir);

// `jpeg` (the fixture) with one damage applied in place; the file keeps its size.
std::string damage_exif(std::string jpeg, ExifDamage damage);

}  // namespace vedeve::testkit
