// cull::Dino: the similarity model of the cull (DINOv2 small), one ONNX Runtime session that turns
// a photo into 384 values of unit length; the pick compares photos by the dot product of these.
// Shared by reference counting between the cull engine's slot and its callers. `embed` may be
// called from many threads: the pre-processing runs in parallel, the inference one at a time
// under the "cull session" lock, so the copy pipeline and the cull scorer never run it twice at
// once.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "media/image.hpp"
#include "models/onnx.hpp"
#include "util/result.hpp"
#include "util/sync.hpp"

namespace vedeve::cull {

inline constexpr std::size_t kEmbeddingSize = 384;
// The model's input is a square of this side.
inline constexpr int kDinoSide = 224;

// The size a w × h photo is brought to before the centre crop: the shorter side 256, each side
// at least 224, computed in single precision and rounded half away from zero.
std::pair<int, int> dino_size(int width, int height);

// A photo made ready for the model.
struct DinoInput {
    // The 8-bit RGB photo at `dino_size` (resized with Catmull-Rom only when the size changes).
    media::RgbPicture resized;
    // The corner of the centre crop in `resized`.
    int left = 0;
    int top = 0;
    // The crop as "pixel_values": [1, 3, 224, 224], channel-major, (p / 255 − mean) / std.
    std::vector<float> pixels;
};

// The pre-processing of `embed`: "Empty image" for a photo without pixels, or the image error.
Result<DinoInput> dino_input(const media::Image& photo);

// The values scaled to unit length (the norm summed in index order in single precision), or
// "The cull model returned an empty embedding" when that norm is not above the single-precision
// epsilon or is not finite.
Result<std::vector<float>> l2_normalise(std::span<const float> values);

class Dino {
public:
    // The session over `model` with the cull's thread settings: a quarter of the online
    // processors (at least one) for intra-op work, one inter-op thread, no spinning. Needs a
    // started runtime (models::init_runtime). "The cull model couldn't load: …" on failure.
    static Result<std::shared_ptr<Dino>> open(const std::filesystem::path& model);
    Dino(const Dino&) = delete;
    Dino& operator=(const Dino&) = delete;

    // The photo's unit-length embedding (kEmbeddingSize values). The photo may be in any pixel
    // format; it is converted to 8-bit RGB first.
    Result<std::vector<float>> embed(const media::Image& photo);

    // The options `open` uses (for the thread count, `online` processors; 0 when unknown).
    static models::SessionOptions session_options(long online);

private:
    explicit Dino(std::unique_ptr<models::Session> session) : session_(std::move(session)) {}
    struct Unit {};
    std::unique_ptr<models::Session> session_;
    util::Guarded<Unit> running_{"cull session"};
};

}  // namespace vedeve::cull
