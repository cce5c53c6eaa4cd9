// Face analysis pre- and post-processing benchmark driver: for a 1600 x 1067 photo, our own work
// around the three models (the fit into the detector frame and its B, G, R planes, twelve rotated
// 256 x 256 face crops with bilinear sampling, and the suppression of 200 candidates) against
// libvips doing the same image work in the same process: `vips_reduce` with the linear kernel to
// the same fitted size, and twelve `vips_affine` crops of 256 x 256 with the same rotations and
// bilinear interpolation, each written to memory. Prints "ours S vips S" for ROUNDS photos each.
// Usage: face_bench ROUNDS
#include <vips/vips.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "face/detect.hpp"
#include "face/scores.hpp"
#include "media/image.hpp"

using namespace vedeve;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

media::RgbPicture noise_photo(std::uint32_t width, std::uint32_t height) {
    media::RgbPicture photo;
    photo.width = width;
    photo.height = height;
    photo.pixels.resize(std::size_t{width} * height * 3);
    std::mt19937 random(7);
    for (auto& v : photo.pixels) v = static_cast<std::uint8_t>(random());
    return photo;
}

// Twelve faces spread over the photo, turned a little each.
std::vector<face::FaceCrop> crops() {
    std::vector<face::FaceCrop> out;
    for (int i = 0; i < 12; ++i)
        out.push_back({150.0f + 120.0f * float(i), 200.0f + 55.0f * float(i), -0.6f + 0.1f * float(i), 160.0f + 10.0f * float(i)});
    return out;
}

// 200 candidates around the twelve faces, as a detector gives them.
std::vector<face::Face> candidates() {
    std::vector<face::Face> out;
    std::mt19937 random(11);
    std::uniform_real_distribution<float> jitter(-6.0f, 6.0f), score(0.6f, 1.0f);
    for (int i = 0; i < 200; ++i) {
        const float x = 60.0f + 45.0f * float(i % 12), y = 80.0f + 20.0f * float(i % 12);
        face::Face f;
        f.box = {x + jitter(random), y + jitter(random), x + 40 + jitter(random), y + 40 + jitter(random)};
        f.score = score(random);
        out.push_back(f);
    }
    return out;
}

bool vips_round(VipsImage* photo, const face::FitSize& fit, const std::vector<face::FaceCrop>& faces) {
    VipsImage* reduced = nullptr;
    const double hshrink = double(vips_image_get_width(photo)) / fit.width;
    const double vshrink = double(vips_image_get_height(photo)) / fit.height;
    if (vips_reduce(photo, &reduced, hshrink, vshrink, "kernel", VIPS_KERNEL_LINEAR, nullptr) != 0) return false;
    std::size_t size = 0;
    void* bytes = vips_image_write_to_memory(reduced, &size);
    g_object_unref(reduced);
    if (bytes == nullptr) return false;
    g_free(bytes);
    VipsInterpolate* bilinear = vips_interpolate_new("bilinear");
    bool ok = true;
    for (const auto& c : faces) {
        // The output pixel (u, v) of the 256 square comes from the photo around the face's centre,
        // turned by the angle and scaled by size / 256.
        const double k = c.size / 256.0, cs = std::cos(c.angle) * k, sn = std::sin(c.angle) * k;
        // Forward matrix (photo -> square) is the inverse of [[cs, -sn], [sn, cs]].
        const double det = cs * cs + sn * sn;
        const double a = cs / det, b = sn / det, cc = -sn / det, d = cs / det;
        VipsArrayInt* area = vips_array_int_newv(4, 0, 0, 256, 256);
        VipsImage* out = nullptr;
        const double odx = 128.0 - (a * c.cx + b * c.cy), ody = 128.0 - (cc * c.cx + d * c.cy);
        ok = vips_affine(photo, &out, a, b, cc, d, "interpolate", bilinear, "oarea", area, "odx", odx, "ody", ody,
                         "extend", VIPS_EXTEND_COPY, nullptr) == 0;
        vips_area_unref(VIPS_AREA(area));
        if (!ok) break;
        void* crop = vips_image_write_to_memory(out, &size);
        g_object_unref(out);
        if (crop == nullptr) {
            ok = false;
            break;
        }
        g_free(crop);
    }
    g_object_unref(bilinear);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: face_bench ROUNDS\n");
        return 2;
    }
    media::vips_init();
    const int rounds = std::atoi(argv[1]);
    const media::RgbPicture photo = noise_photo(1600, 1067);
    const auto faces = crops();
    const auto found = candidates();
    std::vector<float> crop(256 * 256 * 3);

    auto start = std::chrono::steady_clock::now();
    std::size_t kept = 0;
    for (int r = 0; r < rounds; ++r) {
        auto input = face::detector_input(photo);
        if (!input) {
            std::fprintf(stderr, "%s\n", input.error().c_str());
            return 1;
        }
        for (const auto& c : faces) face::crop_input(photo, c, crop);
        kept += face::select_faces(found).size();
    }
    const double ours = seconds_since(start);

    auto image = media::from_picture(photo);
    if (!image) return 1;
    const face::FitSize fit = face::fit_size(photo.width, photo.height);
    start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) {
        if (!vips_round(image->get(), fit, faces)) {
            std::fprintf(stderr, "libvips failed: %s\n", vips_error_buffer());
            return 1;
        }
    }
    const double theirs = seconds_since(start);
    std::printf("ours %.3f vips %.3f kept %zu\n", ours, theirs, kept / std::size_t(rounds > 0 ? rounds : 1));
    return 0;
}
