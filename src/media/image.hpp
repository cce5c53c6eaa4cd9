// The project's one entry to libvips: its set-up (`vips_init`), an owning handle for a libvips
// image, the decode limit every loader goes through, and conversion to 8-bit RGB. Every function
// here is safe on many threads at once once `vips_init` has run (the operations call it too).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "util/result.hpp"

typedef struct _VipsImage VipsImage;

namespace vedeve::media {

// Sets libvips up once for the process: operation cache off, libvips's own worker threads kept
// low (our pools already run decodes side by side), and every loader blocked except JPEG, PNG,
// TIFF, WebP and GIF, so a card file that claims to be a photo never reaches an SVG, PDF or
// ImageMagick reader. Later calls do nothing. Aborts the process when libvips cannot start.
void vips_init();

// An owning reference to a libvips image (possibly still lazy: pixels are computed on demand).
// Movable, not copyable; `share` takes another reference explicitly.
class Image {
public:
    Image() = default;
    // Takes over the caller's reference.
    static Image adopt(VipsImage* image) { return Image(image); }
    Image(Image&& other) noexcept : image_(other.image_) { other.image_ = nullptr; }
    Image& operator=(Image&& other) noexcept;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    ~Image();

    Image share() const;
    VipsImage* get() const { return image_; }
    explicit operator bool() const { return image_ != nullptr; }
    int width() const;
    int height() const;
    int bands() const;

private:
    explicit Image(VipsImage* image) : image_(image) {}
    VipsImage* image_ = nullptr;
};

// An 8-bit RGB picture, rows top to bottom, three bytes per pixel.
struct RgbPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

// The most one decode may allocate for its pixels.
inline constexpr std::uint64_t kDecodeLimitBytes = 512ull * 1024 * 1024;

// The image error for a picture whose pixel buffer would pass the decode limit, or none.
Result<void> check_decode_limit(std::uint64_t width, std::uint64_t height, std::uint64_t bands,
                                std::uint64_t bytes_per_sample);
// The same check for a loaded (not yet decoded) image.
Result<void> check_decode_limit(const Image& image);

// The image error carrying libvips's last message (or `fallback` when it left none), clearing it.
// Read inside `vips_work`, the message is the failed call's own.
error::AppError vips_failure(const char* fallback);

namespace detail {
// One piece of libvips work on this thread: shared with other threads' work, or alone. Nested
// scopes on one thread do nothing (the outer one holds).
class VipsWorkScope {
public:
    explicit VipsWorkScope(bool alone);
    ~VipsWorkScope();
    VipsWorkScope(const VipsWorkScope&) = delete;
    VipsWorkScope& operator=(const VipsWorkScope&) = delete;
    // Whether this thread is inside a piece of work already.
    static bool nested();
    // Whether a libvips message was read (by `vips_failure`) since the scope began.
    static bool read_message();

private:
    bool alone_;
};
}  // namespace detail

// Runs `work`, which calls libvips and returns a Result. libvips keeps one error buffer for the
// whole process, so two calls that fail at once could each read the other's message, or both
// messages, or none. Work runs side by side with other threads' work; when it failed with a
// libvips message, it runs once more alone (no other libvips work in the process meanwhile), so
// the message it returns is its own. Failures are rare, so the repeat costs nothing in the common
// case. Inside other work it just runs: the outermost piece repeats. `work` must be repeatable
// (decoding the same bytes again) and must not wait for other threads' libvips work.
template <class F>
auto vips_work(F&& work) -> decltype(work()) {
    if (detail::VipsWorkScope::nested()) return work();
    {
        detail::VipsWorkScope together(false);
        auto result = work();
        if (result || !detail::VipsWorkScope::read_message()) return result;
    }
    detail::VipsWorkScope alone(true);
    return work();
}

// Any format the allowed loaders recognise by content (the name plays no part), opened lazily and
// refused by the decode limit before any pixel is decoded. `bytes` must outlive the image.
Result<Image> load_sniffed(std::span<const std::uint8_t> bytes);

// The image converted (never cast) to 8-bit sRGB with three bands: 16-bit and float samples are
// scaled, grey becomes three equal channels, alpha is dropped, CMYK goes through a colour profile.
Result<Image> to_srgb8(const Image& image);
// `to_srgb8`, computed into memory.
Result<RgbPicture> to_picture(const Image& image);
// A libvips image over a copy of the picture's pixels.
Result<Image> from_picture(const RgbPicture& picture);

// The whole file; a failed read is the input/output error.
Result<std::vector<std::uint8_t>> read_whole_file(const std::string& path);

}  // namespace vedeve::media
