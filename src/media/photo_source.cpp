/*
 * Turns a photo file into JPEG bytes plus the transform that sets them upright, and opens such
 * bytes as a lazy image. `jpeg_source` picks the bytes by kind and asks for the orientation, and
 * `load_jpeg` then opens them. Both results only refer to the file's memory, so the caller must
 * keep it while either is in use.
 */
#include "media/photo_source.hpp"

#include <vips/vips.h>

#include "media/embedded_jpeg.hpp"
#include "media/orientation.hpp"

namespace vedeve::media {

namespace {

// The orientation the JPEG loader reads from the image's EXIF; none when it cannot tell. Reads
// the headers only and never fails.
std::optional<Transform> probe_orientation(std::span<const std::uint8_t> jpeg) {
    VipsImage* image = nullptr;
    if (vips_jpegload_buffer(const_cast<std::uint8_t*>(jpeg.data()), jpeg.size(), &image, nullptr) != 0) {
        // Failing to probe is not an error for the caller. The message is dropped without
        // `vips_failure`, so it neither triggers a repeat nor stays behind for a later failure to
        // report.
        vips_error_clear();
        return std::nullopt;
    }
    Image owned = Image::adopt(image);
    int value = 0;
    // Asking for the type first avoids a libvips error for the ordinary case of a photo without
    // the field.
    if (!vips_image_get_typeof(image, VIPS_META_ORIENTATION) ||
        vips_image_get_int(image, VIPS_META_ORIENTATION, &value) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    return transform_of_exif(value);
}

}  // namespace

static Result<JpegSource> jpeg_source_once(std::span<const std::uint8_t> file, std::optional<Kind> kind) {
    vips_init();
    if (kind == Kind::Jpeg) return JpegSource{file, probe_orientation(file)};
    // An absent kind equals neither value, so it ends here too.
    if (kind != Kind::Raw) return fail(kUnsupportedFormat);
    auto range = find_embedded_jpeg(file);
    if (!range) return fail(kNoEmbeddedPreview);
    JpegSource source{file.subspan(range->start, range->end - range->start), std::nullopt};
    if (auto value = container_orientation_value(file)) source.orientation = transform_of_exif(*value);
    // Tests the transform rather than the stored value, so a RAW value that yields no transform
    // also falls back to the preview's own EXIF.
    if (!source.orientation) source.orientation = probe_orientation(source.jpeg);
    return source;
}

Result<JpegSource> jpeg_source(std::span<const std::uint8_t> file, std::optional<Kind> kind) {
    return vips_work([&] { return jpeg_source_once(file, kind); });
}

static Result<Image> load_jpeg_once(std::span<const std::uint8_t> jpeg) {
    vips_init();
    VipsImage* image = nullptr;
    if (vips_jpegload_buffer(const_cast<std::uint8_t*>(jpeg.data()), jpeg.size(), &image, nullptr) != 0)
        return Err(vips_failure("Couldn't decode the JPEG image"));
    Image owned = Image::adopt(image);
    TRY(check_decode_limit(owned));
    return owned;
}

Result<Image> load_jpeg(std::span<const std::uint8_t> jpeg) {
    return vips_work([&] { return load_jpeg_once(jpeg); });
}

}  // namespace vedeve::media
