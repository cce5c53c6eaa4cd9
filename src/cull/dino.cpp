/*
 * Prepares a photo for the similarity model, runs the model and reduces its output to one vector
 * of unit length. `embed` drives the steps: `dino_input` converts to 8-bit RGB, resizes by
 * `dino_size`, crops the centre and lays the pixels out by channel, then the session runs and
 * `l2_normalise` scales the first 384 output values. The lock is taken after the pre-processing
 * and held until `embed` returns, so the output is also checked and scaled under it.
 */
#include "cull/dino.hpp"

#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "media/resize.hpp"

namespace vedeve::cull {

namespace {

constexpr float kMean[3] = {0.485f, 0.456f, 0.406f};
constexpr float kStd[3] = {0.229f, 0.224f, 0.225f};

const char* const kInputName = "pixel_values";
const char* const kOutputName = "last_hidden_state";

}  // namespace

std::pair<int, int> dino_size(int width, int height) {
    // For 6000 × 4000 the scale is 0.064, which gives 384 × 256. The shorter side is the divisor,
    // so both sides must be above zero; `dino_input` checks that before calling.
    const float s = 256.0f / static_cast<float>(std::min(width, height));
    // std::lround rounds halves away from zero.
    const int w = static_cast<int>(std::lround(static_cast<float>(width) * s));
    const int h = static_cast<int>(std::lround(static_cast<float>(height) * s));
    return {std::max(w, kDinoSide), std::max(h, kDinoSide)};
}

Result<DinoInput> dino_input(const media::Image& photo) {
    if (!photo) return fail("Empty image");
    media::Image rgb = TRY(media::to_srgb8(photo));
    const int w = rgb.width(), h = rgb.height();
    if (w <= 0 || h <= 0) return fail("Empty image");
    const auto [nw, nh] = dino_size(w, h);
    if (nw != w || nh != h) rgb = TRY(media::resize_exact(rgb, nw, nh, media::ResizeKernel::CatmullRom));

    DinoInput input;
    input.resized = TRY(media::to_picture(rgb));
    // Half the spare size on each axis: 384 × 256 gives left 80 and top 16, so the crop takes
    // columns 80 to 303 and rows 16 to 239. Neither offset can be negative, because `dino_size`
    // keeps both sides at 224 or more.
    input.left = (nw - kDinoSide) / 2;
    input.top = (nh - kDinoSide) / 2;
    constexpr std::size_t plane = static_cast<std::size_t>(kDinoSide) * kDinoSide;
    input.pixels.resize(3 * plane);
    const std::size_t stride = static_cast<std::size_t>(nw) * 3;
    for (int y = 0; y < kDinoSide; ++y) {
        const std::uint8_t* row = input.resized.pixels.data() + static_cast<std::size_t>(input.top + y) * stride +
                                  static_cast<std::size_t>(input.left) * 3;
        for (int x = 0; x < kDinoSide; ++x) {
            for (int c = 0; c < 3; ++c) {
                const float p = static_cast<float>(row[x * 3 + c]);
                // Interleaved RGB bytes become three separate planes of 50176 values. Channel 1 of
                // the pixel at x = 2, y = 1 lands at 50176 + 224 + 2 = 50402. A byte of 255 in
                // channel 0 becomes (1 − 0.485) / 0.229, about 2.249.
                input.pixels[c * plane + static_cast<std::size_t>(y) * kDinoSide + x] = (p / 255.0f - kMean[c]) / kStd[c];
            }
        }
    }
    return input;
}

Result<std::vector<float>> l2_normalise(std::span<const float> values) {
    float sum = 0.0f;
    for (float v : values) sum += v * v;
    const float n = std::sqrt(sum);
    // The negated comparison also refuses a NaN norm. An infinite one, from a sum that overflowed,
    // needs the second test: dividing by it would turn finite values into zeros.
    if (!(n > FLT_EPSILON) || !std::isfinite(n)) return fail("The cull model returned an empty embedding");
    std::vector<float> out(values.begin(), values.end());
    for (float& v : out) v /= n;
    return out;
}

models::SessionOptions Dino::session_options(long online) {
    models::SessionOptions options;
    // Sixteen processors give 4 threads and 1 to 7 give 1. The −1 that `sysconf` returns on
    // failure is treated like 0 and also gives 1.
    options.intra_op_threads = online > 0 ? static_cast<int>(std::max(1L, online / 4)) : 1;
    options.inter_op_threads = 1;
    options.config = {{"session.intra_op.allow_spinning", "0"}, {"session.inter_op.allow_spinning", "0"}};
    return options;
}

Result<std::shared_ptr<Dino>> Dino::open(const std::filesystem::path& model) {
    try {
        auto session = models::Session::open(model, session_options(::sysconf(_SC_NPROCESSORS_ONLN)));
        if (!session) return fail("The cull model couldn't load: " + session.error());
        return std::shared_ptr<Dino>(new Dino(std::move(*session)));
    } catch (...) {
        return fail("The cull model couldn't start");
    }
}

Result<std::vector<float>> Dino::embed(const media::Image& photo) {
    DinoInput input = TRY(dino_input(photo));
    auto running = running_.lock();
    auto outputs = session_->run({models::Input::floats(kInputName, {1, 3, kDinoSide, kDinoSide}, input.pixels)},
                                 {kOutputName});
    if (!outputs) return fail("Cull embedding failed: " + outputs.error());
    const models::Output& out = outputs->front();
    auto values = out.floats();
    if (!values) return fail("Cull embedding failed: " + values.error());
    const auto& shape = out.shape();
    // Must come before the slice below, which needs at least 384 values. The middle dimension may
    // be any count from 1 up; the slice takes its first row.
    if (shape.size() != 3 || shape[0] != 1 || shape[1] < 1 || shape[2] != static_cast<std::int64_t>(kEmbeddingSize)) {
        return fail("The cull model returned an unexpected shape");
    }
    return l2_normalise(values->first(kEmbeddingSize));
}

}  // namespace vedeve::cull
