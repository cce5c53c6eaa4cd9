/*
 * Reduces a photo's grey version to single numbers that grow with fine detail. The three measures
 * share one path: bring the grey pixels to a set scale, take the Laplacian response of each pixel,
 * then summarise how widely the responses spread. The set scale keeps photos of different
 * resolutions comparable. libvips is used only to wrap, resize and unwrap pixels; the rest is
 * plain arithmetic on vectors. No state is kept between calls, and a library failure travels up
 * through TRY as an error.
 */
#include "cull/measures.hpp"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <compare>

#include "media/resize.hpp"

namespace vedeve::cull {

namespace {

constexpr int kSharpWidth = 800;
// Both sides must stay multiples of kTile, since tile_variances divides them as integers: 1200 /
// 100 = 12 columns and 800 / 100 = 8 rows. A remainder would leave pixels at the right or bottom
// out of every tile.
constexpr int kPeakWidth = 1200;
constexpr int kPeakHeight = 800;
constexpr int kTile = 100;
constexpr int kFaceSide = 160;

Result<media::Image> to_image_once(const GreyPicture& grey) {
    // The pixels are copied, so the image doesn't depend on how long grey lives.
    VipsImage* out = vips_image_new_from_memory_copy(grey.pixels.data(), grey.pixels.size(),
                                                     static_cast<int>(grey.width), static_cast<int>(grey.height), 1,
                                                     VIPS_FORMAT_UCHAR);
    if (!out) return Err(media::vips_failure("Couldn't build the grey image"));
    out->Type = VIPS_INTERPRETATION_B_W;
    return media::Image::adopt(out);
}

Result<media::Image> to_image(const GreyPicture& grey) {
    return media::vips_work([&] { return to_image_once(grey); });
}

Result<GreyPicture> from_image_once(const media::Image& image) {
    std::size_t size = 0;
    // libvips computes lazily, so an error in an earlier resize can first show here. The buffer
    // belongs to the caller and is released with g_free once its bytes are copied.
    void* data = vips_image_write_to_memory(image.get(), &size);
    if (!data) return Err(media::vips_failure("Couldn't resize the grey image"));
    GreyPicture out;
    out.width = static_cast<std::uint32_t>(image.width());
    out.height = static_cast<std::uint32_t>(image.height());
    auto* bytes = static_cast<std::uint8_t*>(data);
    out.pixels.assign(bytes, bytes + size);
    g_free(data);
    return out;
}

Result<GreyPicture> from_image(const media::Image& image) {
    return media::vips_work([&] { return from_image_once(image); });
}

bool empty(const GreyPicture& grey) { return grey.width == 0 || grey.height == 0; }

}  // namespace

// The weights add up to 10000, so white stays 255 and the largest sum, 2550000, fits 32 bits. Pure
// red (255, 0, 0) gives 542130 / 10000, cut to 54.
GreyPicture grey_of(const media::RgbPicture& picture) {
    GreyPicture grey;
    grey.width = picture.width;
    grey.height = picture.height;
    const std::size_t n = std::size_t{picture.width} * picture.height;
    grey.pixels.resize(n);
    const std::uint8_t* p = picture.pixels.data();
    for (std::size_t i = 0; i < n; ++i, p += 3)
        grey.pixels[i] = static_cast<std::uint8_t>((2126u * p[0] + 7152u * p[1] + 722u * p[2]) / 10000u);
    return grey;
}

std::vector<double> laplacian_response(const GreyPicture& grey) {
    const std::size_t w = grey.width, h = grey.height;
    std::vector<double> out(w * h);
    if (w == 0 || h == 0) return out;
    const std::uint8_t* px = grey.pixels.data();
    for (std::size_t y = 0; y < h; ++y) {
        const std::uint8_t* row = px + y * w;
        // At the border the row or column stands in for its missing neighbour, so a flat picture
        // responds with 0 up to its edges. A pixel of 200 among neighbours of 100 gives 400 - 800
        // = -400.
        const std::uint8_t* above = px + (y == 0 ? 0 : y - 1) * w;
        const std::uint8_t* below = px + (y + 1 == h ? y : y + 1) * w;
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t left = x == 0 ? 0 : x - 1;
            const std::size_t right = x + 1 == w ? x : x + 1;
            out[y * w + x] = static_cast<double>(row[left]) + static_cast<double>(row[right]) +
                             static_cast<double>(above[x]) + static_cast<double>(below[x]) -
                             4.0 * static_cast<double>(row[x]);
        }
    }
    return out;
}

double variance(std::span<const double> values) {
    if (values.empty()) return 0;
    double sum = 0;
    for (double v : values) sum += v;
    const double n = static_cast<double>(values.size());
    const double mean = sum / n;
    double squares = 0;
    for (double v : values) squares += (v - mean) * (v - mean);
    return squares / n;
}

double percentile_95(std::vector<double> values) {
    if (values.empty()) return 0;
    if (values.size() > 1) {
        // With NaN among the values, a plain < would not be the strict weak ordering std::sort
        // requires; the total order is one for every double.
        std::sort(values.begin(), values.end(), [](double a, double b) {
            return std::strong_order(a, b) == std::strong_ordering::less;
        });
    }
    // For the 96 tiles p is 0.95 × 95 = 90.25, so the result is 0.75 of the value at index 90 plus
    // 0.25 of the one at 91. When p is whole, both indexes are equal and f is 0.
    const double p = 0.95 * static_cast<double>(values.size() - 1);
    const double lo = std::floor(p), hi = std::ceil(p);
    const double f = p - lo;
    return (1 - f) * values[static_cast<std::size_t>(lo)] + f * values[static_cast<std::size_t>(hi)];
}

// The response must hold at least 1200 × 800 values in rows of 1200; the size is not checked here.
std::vector<double> tile_variances(std::span<const double> response) {
    std::vector<double> out;
    out.reserve((kPeakHeight / kTile) * (kPeakWidth / kTile));
    constexpr double n = kTile * kTile;
    for (int ty = 0; ty < kPeakHeight / kTile; ++ty) {
        for (int tx = 0; tx < kPeakWidth / kTile; ++tx) {
            double s = 0, q = 0;
            for (int y = ty * kTile; y < (ty + 1) * kTile; ++y) {
                const double* row = response.data() + std::size_t(y) * kPeakWidth + std::size_t(tx) * kTile;
                for (int x = 0; x < kTile; ++x) {
                    s += row[x];
                    q += row[x] * row[x];
                }
            }
            // The mean of the squares minus the square of the mean needs one pass only, but
            // rounding can push it slightly below 0 for a flat tile, hence the floor.
            const double v = q / n - (s / n) * (s / n);
            out.push_back(v > 0 ? v : 0);
        }
    }
    return out;
}

Result<GreyPicture> resize_grey(const GreyPicture& grey, int width, int height) {
    if (grey.width == static_cast<std::uint32_t>(width) && grey.height == static_cast<std::uint32_t>(height))
        return grey;
    const media::Image image = TRY(to_image(grey));
    return from_image(TRY(media::resize_exact(image, width, height, media::ResizeKernel::Triangle)));
}

Result<double> sharpness(const GreyPicture& grey) {
    if (empty(grey)) return 0.0;
    // The height follows the proportions in 64 bits: 6000 × 4000 gives 4000 × 800 / 6000 = 533. A
    // 10000 × 5 strip would give 0 and is raised to 1.
    const auto height = std::max<std::uint64_t>(1, std::uint64_t{grey.height} * kSharpWidth / grey.width);
    const GreyPicture small = TRY(resize_grey(grey, kSharpWidth, static_cast<int>(height)));
    return variance(laplacian_response(small));
}

// Taking a high percentile lets a small sharp subject count before a blurred background: four
// sharp tiles of 96 don't reach the ranks used, a fifth enters with a weight of a quarter.
Result<double> peak_sharpness(const GreyPicture& grey) {
    if (empty(grey)) return 0.0;
    const GreyPicture squeezed = TRY(resize_grey(grey, kPeakWidth, kPeakHeight));
    return percentile_95(tile_variances(laplacian_response(squeezed)));
}

Result<double> face_sharpness(const GreyPicture& grey, FaceRect rect) {
    if (empty(grey)) return 0.0;
    // The origin is clamped first, so the subtractions below leave at least 1 and can't wrap
    // around. In a picture 100 wide, x 90 with w 30 becomes w 10, and x 150 becomes x 99 with w 1.
    const std::uint32_t x = std::min(rect.x, grey.width - 1), y = std::min(rect.y, grey.height - 1);
    const std::uint32_t w = std::max(1u, std::min(rect.w, grey.width - x));
    const std::uint32_t h = std::max(1u, std::min(rect.h, grey.height - y));
    GreyPicture part;
    part.width = w;
    part.height = h;
    part.pixels.resize(std::size_t{w} * h);
    for (std::uint32_t r = 0; r < h; ++r) {
        const auto* from = grey.pixels.data() + (std::size_t{y} + r) * grey.width + x;
        std::copy(from, from + w, part.pixels.begin() + std::ptrdiff_t(std::size_t{r} * w));
    }
    const GreyPicture face = TRY(resize_grey(part, kFaceSide, kFaceSide));
    return variance(laplacian_response(face));
}

}  // namespace vedeve::cull
