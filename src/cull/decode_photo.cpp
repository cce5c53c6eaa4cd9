/*
 * Turns a photo file into pixels held in memory at the analysis size. The kind chooses the reader,
 * the decoded image is shrunk when its longer side passes the limit, and the copy into memory
 * comes last so that it holds the small image instead of the full one. A failure at any step ends
 * the chain and is returned through `vips_work`.
 */
#include "cull/decode_photo.hpp"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>

#include "media/decode.hpp"
#include "media/resize.hpp"

namespace vedeve::cull {

namespace {

// The whole image in memory, so the several measures read its pixels once.
Result<media::Image> in_memory(const media::Image& image) {
    VipsImage* out = vips_image_copy_memory(image.get());
    if (!out) return Err(media::vips_failure("Couldn't decode the image"));
    return media::Image::adopt(out);
}

Result<media::Image> open_image(const std::string& path) {
    media::vips_init();
    // Sequential access reads the file from top to bottom once, which suits the single pass that
    // fills the memory copy but not repeated reads by several measures.
    VipsImage* opened = vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    if (!opened) return Err(media::vips_failure("Couldn't open the image"));
    media::Image image = media::Image::adopt(opened);
    TRY(media::check_decode_limit(image));
    return image;
}

}  // namespace

std::pair<int, int> fitted_size(int width, int height, int max_side) {
    // At a limit of 1600, 4000 × 3000 has ratio 0.4 and becomes 1600 × 1200. For 10000 × 2 the
    // ratio is 0.16, so the short side rounds from 0.32 to 0 and is raised to 1. Empty sizes
    // return here, before the divisions.
    if (std::max(width, height) <= max_side || width <= 0 || height <= 0) return {width, height};
    const double ratio = std::min(static_cast<double>(max_side) / width, static_cast<double>(max_side) / height);
    return {std::max(1, static_cast<int>(std::round(width * ratio))),
            std::max(1, static_cast<int>(std::round(height * ratio)))};
}

Result<media::Image> fit_within(const media::Image& image, int max_side) {
    const auto [w, h] = fitted_size(image.width(), image.height(), max_side);
    if (w == image.width() && h == image.height()) return image.share();
    return media::resize_exact(image, w, h, media::ResizeKernel::CatmullRom);
}

static Result<media::Image> decode_photo_once(const std::string& path, media::Kind kind) {
    media::Image decoded;
    switch (kind) {
        case media::Kind::Jpeg:
        case media::Kind::Raw: decoded = TRY(media::decode_reduced(path, kind, kAnalysisSide)); break;
        case media::Kind::Image: decoded = TRY(open_image(path)); break;
        default: return fail(kCannotCull);
    }
    return in_memory(TRY(fit_within(decoded, kAnalysisSide)));
}

Result<media::Image> decode_photo(const std::string& path, media::Kind kind) {
    return media::vips_work([&] { return decode_photo_once(path, kind); });
}

}  // namespace vedeve::cull
