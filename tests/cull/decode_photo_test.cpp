// The cull's photo decoder on real files: the fit to 1600, images through the image library's
// own reader (unturned, allowed formats only, refused by the decode limit before any pixel) and
// the kinds it does not take.
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cull/cull_media.hpp"
#include "cull/decode_photo.hpp"
#include "media/image.hpp"
#include "media/preview.hpp"

using namespace vedeve;
using namespace vedeve::culltest;

namespace {

std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string be32(std::uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string chunk(const std::string& type, const std::string& data) {
    return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc32(type + data));
}

// A PNG whose header claims width × height 8-bit RGB pixels, with only 100 bytes of pixel data.
std::string png_header_only(std::uint32_t width, std::uint32_t height) {
    const std::string ihdr = be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5);
    const std::string hundred_zeros("\x78\x9c\x63\x60\xa0\x3d\x00\x00\x00\x64\x00\x01", 12);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", hundred_zeros) +
           chunk("IEND", "");
}

std::string decoded(const fs::path& path, media::Kind kind) {
    auto image = cull::decode_photo(path.string(), kind);
    if (!image) return image.error().display();
    return std::to_string(image->width()) + "x" + std::to_string(image->height());
}

}  // namespace

TEST(CullDecode, PhotosAreFittedAndImagesReadByTheirOwnLoaderWithinTheLimit) {
    const auto media = cull_media();
    testkit::TempDir tmp;
    // 30000 × 30000 RGB is 2.7 GB of pixels: refused from the header, before any pixel.
    testkit::write_file(tmp / "huge.png", png_header_only(30000, 30000));
    // An SVG reader is never reached, whatever the file's name says.
    testkit::write_file(tmp / "drawing.png",
                        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"></svg>");
    testkit::write_file(tmp / "clip.mp4", "not a photo");
    struct Case {
        fs::path path;
        media::Kind kind;
        std::string want;  // the size, or the start of the error
    } cases[] = {
        {media / "big.jpg", media::Kind::Jpeg, "1600x1067"},
        {media / "shoot" / "portrait.jpg", media::Kind::Jpeg, "1000x1500"},
        {media / "shoot" / "small.png", media::Kind::Image, "300x200"},
        {media / "shoot" / "raw_tagged.nef", media::Kind::Raw, "1024x683"},
        {tmp / "huge.png", media::Kind::Image, "Image too large to decode: 30000 × 30000 pixels"},
        {tmp / "clip.mp4", media::Kind::Video, cull::kCannotCull},
        {tmp / "clip.mp4", media::Kind::Unsupported, cull::kCannotCull},
    };
    for (const auto& c : cases) EXPECT_EQ(decoded(c.path, c.kind), c.want) << c.path;
    auto svg = cull::decode_photo((tmp / "drawing.png").string(), media::Kind::Image);
    ASSERT_FALSE(svg);
    EXPECT_TRUE(svg.error().is_image()) << svg.error().display();
}

// libvips keeps one error buffer for the whole process. Photos that fail at the same moment, in
// the preview renderer and the cull's decoder side by side, must each still report their own
// cause: not another photo's, and not the generic text for want of any.
TEST(CullDecode, PhotosFailingSideBySideEachReportTheirOwnCause) {
    testkit::TempDir tmp;
    // Not JPEG data at all: the JPEG reader's message names each file's first two bytes.
    const std::vector<std::pair<std::string, std::string>> photos = {
        {"AB", "0x41 0x42"}, {"CD", "0x43 0x44"}, {"EF", "0x45 0x46"}, {"GH", "0x47 0x48"}};
    for (const auto& [head, named] : photos) testkit::write_file(tmp / (head + ".JPG"), head + std::string(64, 'x'));

    std::mutex mutex;
    std::vector<std::string> wrong;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < 60; ++k) {
                const auto& [head, named] = photos[static_cast<std::size_t>(t + k) % photos.size()];
                const std::string path = (tmp / (head + ".JPG")).string();
                std::string error;
                if ((t + k) % 2 == 0) {
                    error = decoded(path, media::Kind::Jpeg);
                } else {
                    auto preview = media::render_preview(path, media::Kind::Jpeg, 2048, 85, 0, 0);
                    error = preview ? "rendered" : preview.error().display();
                }
                if (error.find(named) == std::string::npos) {
                    std::lock_guard lock(mutex);
                    wrong.push_back(head + ": " + error);
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of 480 failures named another cause, first " << wrong.front();
}
