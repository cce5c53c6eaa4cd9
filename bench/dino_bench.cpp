// Similarity embedding benchmark driver: `cull::Dino::embed` on decoded photos (pre-processing,
// the "cull session" lock, the run and the normalisation) against a bare run of the same model's
// session on one prepared input tensor, in the same process, ROUNDS photos each, one at a time
// as the cull does; then the pre-processing alone. Prints "embed S bare S prepare S".
// Usage: dino_bench LIBRARY MODEL ROUNDS PHOTO...   (the photos are decoded into memory first)
#include <unistd.h>
#include <vips/vips.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cull/dino.hpp"
#include "media/image.hpp"
#include "models/onnx.hpp"

using namespace vedeve;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: dino_bench LIBRARY MODEL ROUNDS PHOTO...\n");
        return 2;
    }
    media::vips_init();
    if (auto started = models::init_runtime(argv[1]); !started) {
        std::fprintf(stderr, "%s\n", started.error().display().c_str());
        return 1;
    }
    const int rounds = std::atoi(argv[3]);
    std::vector<media::Image> photos;
    for (int i = 4; i < argc; ++i) {
        VipsImage* loaded = vips_image_new_from_file(argv[i], nullptr);
        VipsImage* decoded = loaded ? vips_image_copy_memory(loaded) : nullptr;
        if (loaded) g_object_unref(loaded);
        if (!decoded) {
            std::fprintf(stderr, "couldn't decode %s\n", argv[i]);
            return 1;
        }
        photos.push_back(media::Image::adopt(decoded));
    }
    auto dino = cull::Dino::open(argv[2]);
    if (!dino) {
        std::fprintf(stderr, "%s\n", dino.error().display().c_str());
        return 1;
    }
    auto bare = models::Session::open(argv[2], cull::Dino::session_options(::sysconf(_SC_NPROCESSORS_ONLN)));
    auto input = cull::dino_input(photos[0]);
    if (!bare || !input) {
        std::fprintf(stderr, "couldn't prepare the bare run\n");
        return 1;
    }
    // One warm-up each, so neither side pays the first run's allocations.
    (void)(*dino)->embed(photos[0]);
    const std::vector<models::Input> tensor = {
        models::Input::floats("pixel_values", {1, 3, cull::kDinoSide, cull::kDinoSide}, input->pixels)};
    (void)(*bare)->run(tensor, {"last_hidden_state"});

    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        if (!(*dino)->embed(photos[static_cast<std::size_t>(i) % photos.size()])) {
            std::fprintf(stderr, "embed failed\n");
            return 1;
        }
    }
    const double embed_s = seconds_since(start);
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        if (!(*bare)->run(tensor, {"last_hidden_state"})) {
            std::fprintf(stderr, "bare run failed\n");
            return 1;
        }
    }
    const double bare_s = seconds_since(start);
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        if (!cull::dino_input(photos[static_cast<std::size_t>(i) % photos.size()])) return 1;
    }
    const double prepare_s = seconds_since(start);
    std::printf("embed %.3f bare %.3f prepare %.3f\n", embed_s, bare_s, prepare_s);
    return 0;
}
