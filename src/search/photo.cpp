/*
 * Prepares a decoded photo for the search model and writes its thumbnail. For the model, a size in
 * whole cells is chosen, the photo is resized to it, and its bytes are laid out patch by patch in
 * buffers of fixed length; a matching id list has one entry per cell. The thumbnail takes a
 * separate path with its own size and resampling. The functions share no mutable state, so they
 * need no order among themselves.
 */
#include "search/photo.hpp"

#include <algorithm>
#include <cmath>

#include "media/preview.hpp"
#include "media/resize.hpp"
#include "platform/cache_write.hpp"

namespace vedeve::search::photo {

namespace {

// Equals 140 cells of 48 × 48 pixels (140 × 2304), which at 9 patches a cell is the 1260 patches
// the buffers hold.
constexpr double kMaxVisionArea = 322560.0;
// The longest side a thin photo's one row or column of cells may reach: 140 cells.
constexpr int kMaxThinSide = 6720;

constexpr std::int64_t kStartId = 2;
constexpr std::int64_t kImageStartId = 255999;
constexpr std::int64_t kImageCellId = 258880;
constexpr std::int64_t kImageEndId = 258882;
constexpr std::int64_t kEndId = 1;

}  // namespace

Size thumb_size(int width, int height) {
    const double w = width, h = height;
    // The smaller ratio makes both sides fit: 768 × 512 gives 0.46875 and so 360 × 240. A 2000 × 2
    // photo would round to a height of 0, which the minimum of 1 prevents.
    const double ratio = std::min(kThumbSide / w, kThumbSide / h);
    return {std::max(1, static_cast<int>(std::round(w * ratio))), std::max(1, static_cast<int>(std::round(h * ratio)))};
}

// Scales to the largest area, then rounds each side down to whole cells, so the product stays
// within the limit. For 768 × 512 the scale is about 0.906, giving 695 × 463 and then 672 × 432:
// 14 × 9 cells, or 1134 patches. Both sides must be positive.
Size vision_size(int width, int height) {
    const double w = width, h = height;
    const double s = std::sqrt(kMaxVisionArea / (w * h));
    Size size;
    size.height = static_cast<int>(std::floor(h * s / kCellSide)) * kCellSide;
    if (size.height != 0) {
        size.width = static_cast<int>(std::floor(w * s / kCellSide)) * kCellSide;
        if (size.width == 0) {
            size.width = kCellSide;
            // Reached when the photo is too narrow for one cell. A 10 × 1500 photo gives 150 × 48
            // = 7200, capped at 6720, which with a width of 48 is exactly the largest area.
            size.height = std::min(height / std::max(width, 1) * kCellSide, kMaxThinSide);
        }
    } else {
        size.height = kCellSide;
        size.width = std::min(width / std::max(height, 1) * kCellSide, kMaxThinSide);
    }
    size.width = std::max(size.width, kCellSide);
    size.height = std::max(size.height, kCellSide);
    return size;
}

Result<Tensors> tensors(const media::Image& decoded) {
    Tensors t;
    t.size = vision_size(decoded.width(), decoded.height());
    const int columns = t.size.width / kPatchSide, rows = t.size.height / kPatchSide;
    t.patches = std::int64_t{columns} * rows;
    // Whole cells of at most 322,560 pixels never pass 1,260 patches; the buffers rely on it.
    if (t.patches > kMaxPatches) return Err(error::AppError(error::ImageError{"Invalid image size"}));

    // The aspect ratio can shift slightly, since each side was rounded to cells by itself: 768 ×
    // 512 becomes 672 × 432.
    const media::Image resized = TRY(media::resize_exact(decoded, t.size.width, t.size.height,
                                                         media::ResizeKernel::CatmullRom));
    const media::RgbPicture rgb = TRY(media::to_picture(resized));

    t.pixel_values.assign(static_cast<std::size_t>(kMaxPatches * kPatchValues), 0.0f);
    // Column and row are never negative, so -1 marks the unused places after the last patch.
    t.positions.assign(static_cast<std::size_t>(kMaxPatches * 2), -1);
    const std::size_t stride = std::size_t{rgb.width} * 3;
    std::size_t k = 0;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column, ++k) {
            float* out = t.pixel_values.data() + k * kPatchValues;
            for (int y = 0; y < kPatchSide; ++y) {
                // For row 1, column 2 and y = 3 this is pixel row 19, starting 96 bytes in. Each
                // patch thus becomes 768 consecutive values although its rows lie a full stride
                // apart in the picture.
                const std::uint8_t* in = rgb.pixels.data() + (std::size_t(row) * kPatchSide + y) * stride +
                                         std::size_t(column) * kPatchSide * 3;
                for (int i = 0; i < kPatchSide * 3; ++i) *out++ = static_cast<float>(in[i]) / 255.0f;
            }
            t.positions[2 * k] = column;
            t.positions[2 * k + 1] = row;
        }
    }
    return t;
}

Result<void> write_thumb(const media::Image& decoded, const std::filesystem::path& thumb) {
    const Size size = thumb_size(decoded.width(), decoded.height());
    const media::Image resized = TRY(media::resize_exact(decoded, size.width, size.height, media::ResizeKernel::Box));
    const media::Image rgb = TRY(media::to_srgb8(resized));
    const auto jpeg = TRY(media::encode_jpeg(rgb, kThumbQuality));
    // The write comes last, so a failed resize, conversion or encoding leaves an existing
    // thumbnail untouched.
    TRY(platform::write_file_safely(platform::real_fs(), thumb, jpeg));
    return {};
}

// The result has four ids more than there are cells, so 126 cells give 130. The count must not be
// negative, as it is converted to an unsigned size.
std::vector<std::int64_t> text_ids(std::int64_t cells) {
    std::vector<std::int64_t> ids;
    ids.reserve(static_cast<std::size_t>(cells) + 4);
    ids.push_back(kStartId);
    ids.push_back(kImageStartId);
    ids.insert(ids.end(), static_cast<std::size_t>(cells), kImageCellId);
    ids.push_back(kImageEndId);
    ids.push_back(kEndId);
    return ids;
}

}  // namespace vedeve::search::photo
