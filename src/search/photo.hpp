// search::photo: the steps that turn one decoded photo into what the search model's vision encoder
// takes, and its search thumbnail. The photo is scaled twice: to a thumbnail that fits 360 × 360
// (small photos are enlarged), and to a grid of whole 48-pixel cells of at most 322,560 pixels,
// cut into 16 × 16 patches. Search::embed_photo_at puts the steps together with the model runs.
// Pure apart from the thumbnail write; safe on many threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "media/image.hpp"
#include "util/result.hpp"

namespace vedeve::search::photo {

// The side the photo is decoded for.
inline constexpr std::int32_t kDecodeSide = 768;
inline constexpr int kThumbSide = 360;
inline constexpr std::uint8_t kThumbQuality = 78;
inline constexpr int kPatchSide = 16;
inline constexpr int kCellSide = 48;
inline constexpr int kPatchesPerCell = 9;
// The tensors always hold room for this many patches (140 cells), whatever the photo's shape.
inline constexpr std::int64_t kMaxPatches = 1260;
// One patch: 16 rows of 16 pixels of R, G and B.
inline constexpr std::int64_t kPatchValues = 768;

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

// The thumbnail's size for a decoded `width` × `height`: the largest that fits 360 × 360 with the
// aspect ratio kept, each side rounded half away from zero and at least 1.
Size thumb_size(int width, int height);

// The vision encoder's picture size for a decoded `width` × `height`: whole cells, about 322,560
// pixels; a sliver too thin for one cell gets one cell across and up to 140 along.
Size vision_size(int width, int height);

// The vision encoder's two inputs for one photo, filled before the session is locked.
struct Tensors {
    Size size;                              // the vision size the photo was brought to
    std::int64_t patches = 0;               // patches of the photo, in rows from the top
    std::vector<float> pixel_values;        // [1, 1260, 768]: each patch's bytes / 255, then 0.0
    std::vector<std::int64_t> positions;    // [1, 1260, 2]: each patch's (column, row), then -1
};

// The decoded photo resized (Catmull-Rom) to its vision size, as 8-bit RGB, cut into patches.
Result<Tensors> tensors(const media::Image& decoded);

// The decoded photo box-resampled to its thumbnail size, as 8-bit sRGB, encoded as a JPEG and
// written over `thumb` whole (a reader never sees half a file). An encoding failure is the image
// error, a write failure the input/output error. The folder must exist.
Result<void> write_thumb(const media::Image& decoded, const std::filesystem::path& thumb);

// The text model's ids for a photo of `cells` cells: the start, the image opening, one image id
// per cell, the image closing and the end.
std::vector<std::int64_t> text_ids(std::int64_t cells);

}  // namespace vedeve::search::photo
