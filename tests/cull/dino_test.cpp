// The cull's similarity model on the real ONNX Runtime with tiny generated stand-ins of DINOv2
// (tests/media/make_onnx_models.py): the pre-processing's sizes and crops, the embeddings against
// a numpy reference of the same model, and every message of the embedding.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <vips/vips.h>

#include "cull/dino.hpp"
#include "media/image.hpp"
#include "models/onnx.hpp"
#include "support/media.hpp"
#include "support/testkit.hpp"

namespace fs = std::filesystem;
using namespace vedeve;

namespace {

fs::path models_dir() { return testkit::generated_media("make_onnx_models.py"); }

// A fatal assertion leaves only this helper, not the calling test, so a runtime that fails to
// start is reported here and the test still runs on into its next lines.
void start_runtime() {
    media::vips_init();
    auto r = models::init_runtime(fs::path(VEDEVE_BINARY_DIR) / "lib" / "vusk-vedeve" / "libonnxruntime.so.1");
    ASSERT_TRUE(r) << r.error().display();
}

// Records a non-fatal failure and returns null when the model doesn't open, because gtest's fatal
// assertions can't be used in a function that returns a value. A caller has to check the pointer
// before using it.
std::shared_ptr<cull::Dino> open(const std::string& name) {
    auto dino = cull::Dino::open(models_dir() / name);
    EXPECT_TRUE(dino) << (dino ? "" : dino.error().display());
    return dino ? *dino : nullptr;
}

// A photo with detail at every scale (gradients, stripes, a checkerboard), so a wrong resize,
// crop or channel order changes the embedding.
media::Image photo(int width, int height) {
    media::RgbPicture p;
    p.width = static_cast<std::uint32_t>(width);
    p.height = static_cast<std::uint32_t>(height);
    p.pixels.resize(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The row offset is widened to size_t before multiplying, and the three channels are
            // interleaved, so pixel (x, y) starts at byte (y * width + x) * 3.
            std::uint8_t* px = &p.pixels[(static_cast<std::size_t>(y) * width + x) * 3];
            // Red ramps from 0 at the left edge to 255 at the right; the max keeps a photo one
            // pixel wide from dividing by zero.
            px[0] = static_cast<std::uint8_t>(x * 255 / std::max(1, width - 1));
            // Green steps by 7 a row and by 40 every 9 columns, and the mask wraps it into a byte.
            px[1] = static_cast<std::uint8_t>((y * 7 + (x / 9) * 40) & 255);
            // Blue is a checkerboard of 13 × 11 cells at 0 or 200 plus 0 to 49 of fine texture, so
            // it peaks at 249 and never wraps.
            px[2] = static_cast<std::uint8_t>((((x / 13) + (y / 11)) % 2) * 200 + (x * y) % 50);
        }
    }
    auto image = media::from_picture(p);
    EXPECT_TRUE(image);
    return std::move(*image);
}

// The embedding dino_reference.py computes from the resized pixels, and the crop it took.
struct Reference {
    // No real crop offset is negative, so if the script prints nothing these stay at -1 and the
    // comparison with the expected crop fails.
    int left = -1, top = -1;
    std::vector<double> values;
};
// Takes pixels that are already resized, so the script repeats only the steps after the resize: a
// difference then points to the crop, the normalisation or the model run, not to two resizers that
// round differently. The file is bare RGB bytes without a header, which is why width and height go
// on the command line.
Reference reference(const fs::path& model, const media::RgbPicture& resized) {
    testkit::TempDir tmp;
    testkit::write_file(tmp / "resized.rgb", std::string(resized.pixels.begin(), resized.pixels.end()));
    std::istringstream out(testkit::run_capture(
        "/usr/bin/python3 '" + std::string(VEDEVE_SOURCE_DIR) + "/tests/media/dino_reference.py' '" + model.string() +
        "' '" + (tmp / "resized.rgb").string() + "' " + std::to_string(resized.width) + " " +
        std::to_string(resized.height)));
    Reference r;
    std::string word;
    // The output is one word, which is skipped, then left and top, then the embedding's values up
    // to the first thing that isn't a number.
    out >> word >> r.left >> r.top;
    for (double v; out >> v;) r.values.push_back(v);
    return r;
}

// Summed in double so that the check's own rounding stays well below the 1e-6 tolerance it is used
// with.
float length(const std::vector<float>& v) {
    double sum = 0;
    for (float x : v) sum += static_cast<double>(x) * x;
    return static_cast<float>(std::sqrt(sum));
}

}  // namespace

TEST(DinoSize, ShorterSideBecomes256AndNoSideBelow224) {
    struct Case {
        int w, h, want_w, want_h;
    };
    // Both sides scale by 256 / shorter side: 4000 × 3000 gives 4000 * 256 / 3000 = 341.3, so 341
    // × 256. Smaller photos are enlarged by the same rule (100 × 50 becomes 512 × 256), and the
    // longer side has no cap, as 1000 × 3 shows.
    for (const Case& c : std::vector<Case>{{4000, 3000, 341, 256},
                                           {3000, 4000, 256, 341},
                                           {100, 50, 512, 256},
                                           {224, 224, 256, 256},
                                           {300, 256, 300, 256},
                                           {1, 1, 256, 256},
                                           {6000, 4000, 384, 256},
                                           {1000, 3, 85333, 256}}) {
        EXPECT_EQ(cull::dino_size(c.w, c.h), std::make_pair(c.want_w, c.want_h)) << c.w << "x" << c.h;
    }
}

TEST(DinoEmbed, EqualsTheNumpyReferenceOfTheSameModel) {
    start_runtime();
    auto dino = open("dino.onnx");
    ASSERT_TRUE(dino);
    struct Case {
        int w, h, resized_w, resized_h, left, top;
    };
    // The crop is a centred 224 × 224 square with halves rounded down: (341 - 224) / 2 = 58.5
    // gives left 58, and (256 - 224) / 2 gives top 16.
    for (const Case& c : std::vector<Case>{{4000, 3000, 341, 256, 58, 16},
                                           {100, 50, 512, 256, 144, 16},
                                           {224, 224, 256, 256, 16, 16},
                                           {300, 256, 300, 256, 38, 16}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        auto image = photo(c.w, c.h);
        auto input = cull::dino_input(image);
        ASSERT_TRUE(input) << input.error().display();
        EXPECT_EQ(input->resized.width, static_cast<std::uint32_t>(c.resized_w));
        EXPECT_EQ(input->resized.height, static_cast<std::uint32_t>(c.resized_h));
        EXPECT_EQ(input->left, c.left);
        EXPECT_EQ(input->top, c.top);
        // Holds only for the 300 × 256 case, where the pixels must come through byte for byte;
        // even a resize by a factor of 1 could alter them.
        if (c.w == c.resized_w && c.h == c.resized_h) {
            auto original = media::to_picture(image);
            ASSERT_TRUE(original);
            EXPECT_EQ(input->resized.pixels, original->pixels) << "a photo already at its size is resized";
        }
        // The first input value: red of the crop's corner, normalised in single precision.
        const float p = input->resized.pixels[(static_cast<std::size_t>(c.top) * c.resized_w + c.left) * 3];
        // Exact equality works only because the expected value is computed in float with the same
        // steps in the same order; doubles or a precomputed scale could differ in the last bit.
        EXPECT_EQ(input->pixels[0], (p / 255.0f - 0.485f) / 0.229f);

        auto embedding = dino->embed(image);
        ASSERT_TRUE(embedding) << embedding.error().display();
        ASSERT_EQ(embedding->size(), cull::kEmbeddingSize);
        EXPECT_NEAR(length(*embedding), 1.0f, 1e-6f);
        // The embedding came from the original photo, the reference from dino_input's resized
        // pixels, so they agree only if embed prepares its input the same way.
        auto want = reference(models_dir() / "dino.onnx", input->resized);
        EXPECT_EQ(want.left, c.left);
        EXPECT_EQ(want.top, c.top);
        ASSERT_EQ(want.values.size(), cull::kEmbeddingSize);
        double worst = 0;
        for (std::size_t i = 0; i < cull::kEmbeddingSize; ++i) {
            worst = std::max(worst, std::abs((*embedding)[i] - want.values[i]));
        }
        EXPECT_LT(worst, 1e-5);
    }
}

TEST(DinoEmbed, AnyPixelFormatIsTakenAs8BitRgb) {
    start_runtime();
    auto dino = open("dino.onnx");
    ASSERT_TRUE(dino);
    auto rgb = photo(320, 240);
    // The same photo with an alpha channel: the alpha is dropped, nothing else changes.
    VipsImage* with_alpha = nullptr;
    // libvips hands back a new reference in with_alpha, which is passed on to adopt instead of
    // being released here.
    ASSERT_EQ(vips_bandjoin_const1(rgb.get(), &with_alpha, 255.0, nullptr), 0);
    auto rgba = media::Image::adopt(with_alpha);
    auto a = dino->embed(rgb);
    auto b = dino->embed(rgba);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
}

TEST(DinoEmbed, EveryMessage) {
    start_runtime();
    auto image = photo(400, 300);
    struct Case {
        const char* model;
        std::string want;  // "" for an embedding
    };
    // Each of these models opens without error, so its fault shows only when embed runs.
    for (const Case& c : std::vector<Case>{
             {"dino.onnx", ""},
             {"dino_flat.onnx", "The cull model returned an unexpected shape"},
             {"dino_batch2.onnx", "The cull model returned an unexpected shape"},
             {"dino_int64.onnx", "Cull embedding failed: "},
             {"dino_zero_class.onnx", "The cull model returned an empty embedding"},
         }) {
        SCOPED_TRACE(c.model);
        auto dino = open(c.model);
        ASSERT_TRUE(dino);
        auto got = dino->embed(image);
        if (c.want.empty()) {
            EXPECT_TRUE(got) << got.error().display();
            continue;
        }
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().is_msg());
        EXPECT_EQ(got.error().display().substr(0, c.want.size()), c.want) << got.error().display();
        // The message ending in a colon must be followed by a cause; for the others this check
        // asks only for some text.
        EXPECT_GT(got.error().display().size(), c.want == "Cull embedding failed: " ? c.want.size() : 0u);
    }
    auto dino = open("dino.onnx");
    auto empty = dino->embed(media::Image());
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().display(), "Empty image");

    // Opened directly, since the open helper would record the expected failure as a test failure.
    auto corrupt = cull::Dino::open(models_dir() / "dino_corrupt.onnx");
    ASSERT_FALSE(corrupt);
    const std::string load = "The cull model couldn't load: ";
    EXPECT_EQ(corrupt.error().display().substr(0, load.size()), load);
    EXPECT_GT(corrupt.error().display().size(), load.size());
}

TEST(DinoEmbed, ManyThreadsGetTheSameEmbeddings) {
    start_runtime();
    auto dino = open("dino.onnx");
    ASSERT_TRUE(dino);
    auto image = photo(500, 400);
    auto want = dino->embed(image);
    ASSERT_TRUE(want);
    std::vector<std::thread> threads;
    // Ints, not bools: vector<bool> packs its elements into shared words, so threads writing
    // neighbouring ones would race.
    std::vector<int> same(4, 0);
    for (std::size_t t = 0; t < same.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                auto got = dino->embed(image);
                same[t] += got && *got == *want;
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int n : same) EXPECT_EQ(n, 5);
}

TEST(DinoSession, AQuarterOfTheProcessorsOneInterOpThreadNoSpinning) {
    // The quarter is rounded down but never below one thread: 7 / 4 gives 1, 3 / 4 would give 0
    // and is raised to 1, as are counts of 0 and -1.
    for (auto [online, intra] : std::vector<std::pair<long, int>>{{16, 4}, {8, 2}, {7, 1}, {3, 1}, {1, 1}, {0, 1}, {-1, 1}}) {
        auto o = cull::Dino::session_options(online);
        EXPECT_EQ(o.intra_op_threads, intra) << online;
        EXPECT_EQ(o.inter_op_threads, 1);
        EXPECT_EQ(o.config, (std::vector<std::pair<std::string, std::string>>{
                                {"session.intra_op.allow_spinning", "0"}, {"session.inter_op.allow_spinning", "0"}}));
    }
}

TEST(L2Normalise, UnitLengthOrTheEmptyEmbeddingMessage) {
    std::vector<float> v(cull::kEmbeddingSize, 0.0f);
    // A 3-4-5 triangle: the length is 5, so the values become 3 / 5 and -4 / 5. Using the last
    // index shows that the whole vector is counted.
    v[0] = 3;
    v[383] = -4;
    auto unit = cull::l2_normalise(v);
    ASSERT_TRUE(unit);
    EXPECT_FLOAT_EQ((*unit)[0], 0.6f);
    EXPECT_FLOAT_EQ((*unit)[383], -0.8f);
    EXPECT_EQ((*unit)[1], 0.0f);

    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        float first, rest;
    };
    // The epsilon itself is refused, so the limit is exclusive. In the last case 1e20 squared is
    // 1e40, beyond a float's 3.4e38 but not a double's range, so summing the squares in double
    // would let that vector through and fail the test.
    for (const Case& c : std::vector<Case>{{"all zero", 0, 0},
                                           {"a norm at the single-precision epsilon", 1.1920929e-7f, 0},
                                           {"an infinite value", inf, 0.5f},
                                           {"a NaN", nan, 0.5f},
                                           {"squares that overflow", 1e20f, 1e20f}}) {
        std::vector<float> w(cull::kEmbeddingSize, c.rest);
        w[0] = c.first;
        auto r = cull::l2_normalise(w);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().display(), "The cull model returned an empty embedding") << c.name;
    }
    // Just above the epsilon is still a direction.
    std::vector<float> small(cull::kEmbeddingSize, 0.0f);
    small[5] = 2e-7f;
    auto tiny = cull::l2_normalise(small);
    ASSERT_TRUE(tiny);
    EXPECT_FLOAT_EQ((*tiny)[5], 1.0f);
}
