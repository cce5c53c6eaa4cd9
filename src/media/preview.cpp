/*
 * Renders a photo into a small upright picture and its JPEG. `render_preview` reads the file and
 * opens it by kind, then `encode_preview` shrinks, turns, levels and encodes it. Work stays lazy
 * until `to_picture`; levelling then runs on plain bytes, and the result goes back to libvips for
 * encoding. The whole chain is one piece of `vips_work`, so a repeat starts from reading the file
 * again, which a lazy image that failed while decoding needs.
 */
#include "media/preview.hpp"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>

#include "media/photo_source.hpp"
#include "media/resize.hpp"

namespace vedeve::media {

namespace {

constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kMinLevelAngle = 0.05f;
constexpr float kMaxLevelAngle = 45.0f;
constexpr std::size_t kEncodeCapacity = 1024 * 1024;

// Only shrinks; a picture already within `max_side` is shared unchanged. 6000 × 4000 with a limit
// of 1500 has the ratios 0.25 and 0.375, and the smaller gives 1500 × 1000. The lower bound of 1
// matters for thin strips: 10000 × 2 at a limit of 1000 would round its height to 0.
Result<Image> fit(const Image& image, std::uint32_t max_side) {
    const double w = image.width(), h = image.height();
    if (std::max(w, h) <= max_side) return image.share();
    const double ratio = std::min(max_side / w, max_side / h);
    const int fitted_w = std::max(1, static_cast<int>(std::round(w * ratio)));
    const int fitted_h = std::max(1, static_cast<int>(std::round(h * ratio)));
    return resize_exact(image, fitted_w, fitted_h, ResizeKernel::CatmullRom);
}

}  // namespace

static Result<std::vector<std::uint8_t>> encode_jpeg_once(const Image& image, std::uint8_t quality) {
    void* data = nullptr;
    std::size_t size = 0;
    // `strip` leaves metadata out, so no orientation tag can make a viewer turn the already
    // upright pixels again.
    if (vips_jpegsave_buffer(image.get(), &data, &size, "Q", static_cast<int>(quality), "strip", TRUE, "interlace",
                             FALSE, nullptr) != 0)
        return Err(vips_failure("Couldn't encode the preview"));
    std::vector<std::uint8_t> bytes;
    // Reserved before `assign`, which keeps the larger capacity; small previews therefore hold
    // more memory than their size.
    bytes.reserve(std::max(size, kEncodeCapacity));
    auto* begin = static_cast<std::uint8_t*>(data);
    bytes.assign(begin, begin + size);
    g_free(data);
    return bytes;
}

Result<std::vector<std::uint8_t>> encode_jpeg(const Image& image, std::uint8_t quality) {
    return vips_work([&] { return encode_jpeg_once(image, quality); });
}

// Rotates the picture about its centre and crops it to the same proportions, so that no empty
// corners show. A positive angle turns the content clockwise. Angles beyond 45 degrees either way
// are clamped.
RgbPicture level(const RgbPicture& picture, float angle_degrees) {
    const float a = std::clamp(angle_degrees, -kMaxLevelAngle, kMaxLevelAngle);
    const auto W = static_cast<float>(picture.width), H = static_cast<float>(picture.height);
    const float theta = std::fabs(a) * kDegreesToRadians;
    const float cos_t = std::cos(theta), sin_t = std::sin(theta);
    // A crop of k times the picture, turned by theta, spans k(W cos + H sin) across and k(H cos +
    // W sin) down, and both must fit inside the source. For 300 × 200 at 10 degrees the bounds are
    // about 0.909 and 0.803; the smaller wins and gives 240 × 160.
    float k = W / (W * cos_t + H * sin_t);
    const float k2 = H / (H * cos_t + W * sin_t);
    if (!std::isnan(k2)) k = std::min(k, k2);
    const auto w = static_cast<std::uint32_t>(std::max(1.0f, std::floor(k * W)));
    const auto h = static_cast<std::uint32_t>(std::max(1.0f, std::floor(k * H)));

    // The crop size depends only on the angle's magnitude, but the sampling below needs its sign.
    const float s = std::sin(a * kDegreesToRadians), c = std::cos(a * kDegreesToRadians);
    const float half_w = static_cast<float>(w) / 2, half_h = static_cast<float>(h) / 2;
    const std::uint32_t max_x = picture.width - 1, max_y = picture.height - 1;
    const std::uint8_t* src = picture.pixels.data();
    const std::size_t stride = std::size_t{picture.width} * 3;

    RgbPicture out;
    out.width = w;
    out.height = h;
    out.pixels.resize(std::size_t{w} * h * 3);
    std::uint8_t* dst = out.pixels.data();
    for (std::uint32_t y = 0; y < h; ++y) {
        const float dy = static_cast<float>(y) + 0.5f - half_h;
        for (std::uint32_t x = 0; x < w; ++x) {
            const float dx = static_cast<float>(x) + 0.5f - half_w;
            // Works backwards from each output pixel to its place in the source, so no output
            // pixel is left unfilled. The added 0.5 measures from pixel centres, and the
            // subtracted 0.5 returns to indices: at angle 0 and full size, x maps to x. The clamp
            // catches rounding just past the edge.
            const float sx = std::clamp(dy * s + dx * c + W / 2 - 0.5f, 0.0f, static_cast<float>(max_x));
            const float sy = std::clamp(dy * c - dx * s + H / 2 - 0.5f, 0.0f, static_cast<float>(max_y));
            const auto x0 = static_cast<std::uint32_t>(std::floor(sx)), y0 = static_cast<std::uint32_t>(std::floor(sy));
            // In the last column or row the neighbour is the pixel itself, which keeps the reads
            // inside the picture.
            const std::uint32_t x1 = std::min(x0 + 1, max_x), y1 = std::min(y0 + 1, max_y);
            const float fx = sx - static_cast<float>(x0), fy = sy - static_cast<float>(y0);
            const std::uint8_t* p00 = src + y0 * stride + x0 * 3;
            const std::uint8_t* p10 = src + y0 * stride + x1 * 3;
            const std::uint8_t* p01 = src + y1 * stride + x0 * 3;
            const std::uint8_t* p11 = src + y1 * stride + x1 * 3;
            for (int ch = 0; ch < 3; ++ch) {
                // Blends across, then down. With `fx` at 0.25 the right neighbour counts for a
                // quarter and the left for three quarters. `dst` moves on by one byte each time,
                // so the loops must keep the order row, column, channel.
                const float v = (p11[ch] * fx + p01[ch] * (1 - fx)) * fy + (p10[ch] * fx + p00[ch] * (1 - fx)) * (1 - fy);
                *dst++ = static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
            }
        }
    }
    return out;
}

static Result<Preview> encode_preview_once(const Image& image, std::optional<Transform> orientation,
                                           std::uint32_t max_side, std::uint8_t quality, std::uint8_t quarter_turns,
                                           float level_angle) {
    vips_init();
    // Shrinking first leaves fewer pixels for the later steps, and quarter turns do not change the
    // longer side, so the limit still holds.
    Image current = TRY(fit(image, max_side));
    if (orientation) current = TRY(apply_transform(current, *orientation));
    // Comes after the stored orientation, so the turns count from the upright picture.
    current = TRY(rotate_quarter_turns(current, quarter_turns));
    Preview preview;
    preview.picture = TRY(to_picture(current));
    // Smaller angles skip levelling altogether, which would otherwise resample and crop for a
    // change nobody sees.
    if (std::fabs(level_angle) >= kMinLevelAngle) preview.picture = level(preview.picture, level_angle);
    const Image encoded = TRY(from_picture(preview.picture));
    preview.jpeg = TRY(encode_jpeg(encoded, quality));
    return preview;
}

Result<Preview> encode_preview(const Image& image, std::optional<Transform> orientation, std::uint32_t max_side,
                               std::uint8_t quality, std::uint8_t quarter_turns, float level_angle) {
    return vips_work(
        [&] { return encode_preview_once(image, orientation, max_side, quality, quarter_turns, level_angle); });
}

static Result<Preview> render_preview_once(const std::string& path, std::optional<Kind> kind,
                                           std::uint32_t max_side, std::uint8_t quality, float level_angle,
                                           std::uint8_t quarter_turns) {
    vips_init();
    // The loaded images refer to these bytes, so `file` must live until `encode_preview` returns.
    // The preview it returns holds its own pixels and JPEG.
    const auto file = TRY(read_whole_file(path));
    // These formats are passed on without an orientation, so no stored one is applied to them
    // here.
    if (kind == Kind::Image) return encode_preview(TRY(load_sniffed(file)), std::nullopt, max_side, quality,
                                                   quarter_turns, level_angle);
    const JpegSource source = TRY(jpeg_source(file, kind));
    return encode_preview(TRY(load_jpeg(source.jpeg)), source.orientation, max_side, quality, quarter_turns,
                          level_angle);
}

Result<Preview> render_preview(const std::string& path, std::optional<Kind> kind, std::uint32_t max_side,
                               std::uint8_t quality, float level_angle, std::uint8_t quarter_turns) {
    return vips_work([&] { return render_preview_once(path, kind, max_side, quality, level_angle, quarter_turns); });
}

}  // namespace vedeve::media
