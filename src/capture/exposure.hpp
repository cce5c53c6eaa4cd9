// Exposure facts shown beside a photo: focal length, aperture, lens, exposure time as display
// text ("1/250", "0.3", "2") and ISO. Filled from any IFD; the first valid value of each wins.
// Plain value; one thread fills it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "exif/field.hpp"
#include "media/kind.hpp"

namespace vedeve::capture {

struct Exposure {
    std::optional<double> focal_mm;
    std::optional<double> f_number;
    std::optional<std::string> lens;
    std::optional<std::string> exposure;
    std::optional<std::uint32_t> iso;

    // Fills the facts still missing from the fields of one EXIF reading.
    void add(const std::vector<exif::Field>& fields);
};

// The exposure facts of a photo file. JPEG and other decodable images: the container's EXIF block
// (read through an 8 KiB window). Whatever is still unknown after that, and always for RAW files:
// TIFF blocks found by scanning the first 1 MiB, at most 16 of them parsed tolerantly, each
// adding the facts it holds. Never fails: an unreadable file leaves every fact unknown.
Exposure exposure(const std::filesystem::path& path, media::Kind kind);

// The display text of an exposure time num/den, or none when it is not positive.
std::optional<std::string> exposure_text(std::int64_t num, std::int64_t den);

}  // namespace vedeve::capture
