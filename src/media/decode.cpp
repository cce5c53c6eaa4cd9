/*
 * Reads a photo file whole, finds the JPEG in it and decodes that through TurboJPEG at a reduced
 * scale, which costs far less than decoding at full size and shrinking. If the reduced decode
 * fails in any way, its error text is dropped and load_jpeg gets the same bytes. Orientation is
 * applied after either decode, and the pixels are brought into memory before the file buffer goes
 * out of scope.
 */
#include "media/decode.hpp"

#include <turbojpeg.h>
#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "media/photo_source.hpp"

namespace vedeve::media {

namespace {

constexpr const char* kUnsupportedPixels = "Unsupported JPEG pixel format";

struct TjClose {
    void operator()(void* handle) const { tjDestroy(handle); }
};

// Keeps a target side within 1 to 65535, the largest side a JPEG header can state. A wanted side
// of 0 makes the factor infinite and both targets 0; they become 1 here, so the 1/8 scale is
// chosen.
std::uint32_t clamp_side(double value) {
    if (!(value > 0)) return 1;  // 0 and NaN
    return static_cast<std::uint32_t>(std::min(value, 65535.0));
}

// Rounds up as TurboJPEG does for its scaled sizes, so the buffer matches what the decoder writes:
// 1001 at 1/8 gives 126, not 125.
std::uint32_t scaled(std::uint32_t side, std::uint32_t eighths) {
    return std::min<std::uint32_t>((side * eighths + 7) / 8, 65535);
}

void free_pixels(VipsImage*, gpointer pixels) { g_free(pixels); }

Result<Image> in_memory(Image image) {
    VipsImage* out = vips_image_copy_memory(image.get());
    if (!out) return Err(vips_failure("Couldn't decode the image"));
    return Image::adopt(out);
}

}  // namespace

Result<Image, std::string> scaled_jpeg(std::span<const std::uint8_t> jpeg, std::int32_t wanted_side) {
    std::unique_ptr<void, TjClose> handle(tjInitDecompress());
    if (!handle) return Err(std::string(tjGetErrorStr2(nullptr)));
    int width = 0, height = 0, subsampling = 0, colour_space = 0;
    if (tjDecompressHeader3(handle.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), &width, &height,
                            &subsampling, &colour_space) != 0)
        return Err(std::string(tjGetErrorStr2(handle.get())));
    if (width <= 0 || height <= 0) return Err(std::string("Not a JPEG"));

    const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
    float factor = static_cast<float>(std::max(w, h)) / static_cast<float>(wanted_side);
    if (factor < 1.0f) factor = 1.0f;  // never larger than the full size
    const std::uint32_t want_w = clamp_side(std::ceil(static_cast<float>(w) / factor));
    const std::uint32_t want_h = clamp_side(std::ceil(static_cast<float>(h) / factor));
    // Smallest scale first, and one side reaching its target is enough. For 6000x4000 and a wanted
    // side of 1600 the factor is 3.75 and the targets 1600x1067; 1/8 gives 750x500, 1/4 gives
    // 1500x1000, 1/2 gives 3000x2000 and is taken.
    std::uint32_t eighths = 8;
    for (std::uint32_t s : {1u, 2u, 4u}) {
        if (scaled(w, s) >= want_w || scaled(h, s) >= want_h) {
            eighths = s;
            break;
        }
    }

    int channels = 0, pixel_format = 0;
    if (colour_space == TJCS_GRAY) {
        channels = 1;
        pixel_format = TJPF_GRAY;
    } else if (colour_space == TJCS_RGB || colour_space == TJCS_YCbCr) {
        channels = 3;
        pixel_format = TJPF_RGB;
    } else {
        // CMYK and YCCK files end here, which leaves them to the full decoder.
        return Err(std::string(kUnsupportedPixels));
    }
    const std::uint32_t out_w = scaled(w, eighths), out_h = scaled(h, eighths);
    // The limit is tested on the scaled size, the one that gets allocated, not on the size in the
    // header.
    if (!check_decode_limit(out_w, out_h, channels, 1)) return Err(std::string("Image too large to decode"));

    // Widening the first factor makes the whole product std::size_t; 65535 x 65535 x 3 would
    // overflow 32 bits.
    const std::size_t size = std::size_t{out_w} * out_h * channels;
    auto* pixels = static_cast<unsigned char*>(g_try_malloc(size));
    if (!pixels) return Err(std::string("Out of memory"));
    // TurboJPEG picks the largest of its scales that fits the asked size, so asking for exactly
    // the chosen scale's size gives that scale. A warning (corrupt or cut-off data) stops the
    // decode at once: the full decoder then gets its own chance.
    if (tjDecompress2(handle.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()), pixels,
                      static_cast<int>(out_w), 0, static_cast<int>(out_h), pixel_format, TJFLAG_STOPONWARNING) != 0) {
        g_free(pixels);
        return Err(std::string(tjGetErrorStr2(handle.get())));
    }
    // libvips neither copies nor owns this buffer, so it has to outlive the image. Until the
    // handler below is connected, each failure path must free it by hand; afterwards the image's
    // "postclose" signal does.
    VipsImage* image = vips_image_new_from_memory(pixels, size, static_cast<int>(out_w), static_cast<int>(out_h),
                                                  channels, VIPS_FORMAT_UCHAR);
    if (!image) {
        g_free(pixels);
        vips_error_clear();
        return Err(std::string(kUnsupportedPixels));
    }
    g_signal_connect(image, "postclose", G_CALLBACK(free_pixels), pixels);
    image->Type = channels == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
    return Image::adopt(image);
}

static Result<Image> decode_reduced_once(const std::string& path, Kind kind, std::int32_t wanted_side) {
    vips_init();
    const auto file = TRY(read_whole_file(path));
    const JpegSource source = TRY(jpeg_source(file, kind));

    Image image;
    if (auto reduced = scaled_jpeg(source.jpeg, wanted_side)) {
        image = std::move(*reduced);
    } else {
        image = TRY(load_jpeg(source.jpeg));
    }
    // Turning comes last, so it handles only the reduced pixels. The scale was chosen from the
    // longer side, which a quarter turn doesn't change.
    if (source.orientation) image = TRY(apply_transform(image, *source.orientation));
    // The fallback still reads from the file's bytes: decode before they go.
    return in_memory(std::move(image));
}

Result<Image> decode_reduced(const std::string& path, Kind kind, std::int32_t wanted_side) {
    return vips_work([&] { return decode_reduced_once(path, kind, wanted_side); });
}

}  // namespace vedeve::media
