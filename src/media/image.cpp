/*
 * Wraps libvips so that many threads can decode at once and still report their own errors. Public
 * operations here pair a `_once` body with a wrapper that runs it through `vips_work`; the
 * outermost scope on a thread holds the process-wide gate, and a failure read through
 * `vips_failure` sets the thread's flag that asks for a repeat alone. Loading yields a lazy image
 * checked against the decode limit, `to_srgb8` adds conversion steps to it, and `to_picture`
 * finally computes the pixels into memory, where errors in the image data can still appear.
 */
#include "media/image.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace vedeve::media {

namespace {

// libvips's own threads per operation. Our pools already decode several photos at once, so more
// threads inside each decode mostly add contention (see bench/README.md).
constexpr int kVipsThreads = 1;

// The loader classes a photo may reach; each unblocks its file, buffer and source variants.
constexpr const char* kAllowedLoaders[] = {
    "VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadTiff", "VipsForeignLoadWebp", "VipsForeignLoadNsgif",
};

// Work that may fail through libvips holds this gate together with other work; a piece of work
// that failed runs again holding it alone. A waiting repeat goes before new work, so a pool that
// keeps decoding cannot hold it off for long.
class WorkGate {
public:
    // Waits for the holder alone and also for those queued to be alone; without the second
    // condition a steady stream of new work could keep `together_` above zero.
    void enter_together() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !alone_ && waiting_alone_ == 0; });
        ++together_;
    }
    void leave_together() {
        std::lock_guard lock(mutex_);
        // Only threads waiting to be alone care about this count, and they need it at zero, so
        // earlier departures wake nobody. Both sorts of waiter share one condition variable, hence
        // `notify_all`: a single wake-up could go to a thread whose condition still fails.
        if (--together_ == 0) changed_.notify_all();
    }
    void enter_alone() {
        std::unique_lock lock(mutex_);
        ++waiting_alone_;
        changed_.wait(lock, [&] { return !alone_ && together_ == 0; });
        // The wait ends with the mutex held, so giving up the queue place and setting `alone_`
        // look like one step to others, and no new work slips in between.
        --waiting_alone_;
        alone_ = true;
    }
    void leave_alone() {
        std::lock_guard lock(mutex_);
        alone_ = false;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int together_ = 0;
    int waiting_alone_ = 0;
    bool alone_ = false;
};

WorkGate& work_gate() {
    static WorkGate gate;
    return gate;
}

// Open scopes on this thread. Only the step from 0 to 1 enters the gate and only the step back to
// 0 leaves it; entering again while another thread waits to be alone would deadlock, each waiting
// for the other.
thread_local int t_work_depth = 0;
// Set by `vips_failure`, reset when an outermost scope begins. `vips_work` reads it to tell a
// libvips failure, which is repeated, from others such as a refused size or an unreadable file,
// which are not.
thread_local bool t_read_message = false;

}  // namespace

namespace detail {

VipsWorkScope::VipsWorkScope(bool alone) : alone_(alone) {
    // A nested scope takes no gate and leaves the message flag as it is, so the outermost
    // `vips_work` still sees a failure read deeper down.
    if (t_work_depth++ > 0) return;
    if (alone_) {
        work_gate().enter_alone();
        // Whatever other work left behind is not this work's message.
        vips_error_clear();
    } else {
        work_gate().enter_together();
    }
    t_read_message = false;
}

VipsWorkScope::~VipsWorkScope() {
    if (--t_work_depth > 0) return;
    if (alone_) {
        work_gate().leave_alone();
    } else {
        work_gate().leave_together();
    }
}

bool VipsWorkScope::nested() { return t_work_depth > 0; }
bool VipsWorkScope::read_message() { return t_read_message; }

}  // namespace detail

void vips_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The leading `::` reaches libvips's function, which the wrapper of the same name hides
        // here.
        if (::vips_init("vusk-vedeve") != 0) {
            std::fprintf(stderr, "libvips could not start: %s\n", vips_error_buffer());
            std::abort();
        }
        vips_cache_set_max(0);
        vips_concurrency_set(kVipsThreads);
        // Blocking the base class blocks all loaders derived from it, so this must come before the
        // loop that opens the allowed ones; the other way round nothing could be loaded.
        vips_operation_block_set("VipsForeignLoad", TRUE);
        for (const char* loader : kAllowedLoaders) vips_operation_block_set(loader, FALSE);
    });
}

// Drops the reference held so far and empties `other`, so that its destructor does not release the
// same image again. The self-check keeps an image assigned to itself from being released.
Image& Image::operator=(Image&& other) noexcept {
    if (this != &other) {
        if (image_) g_object_unref(image_);
        image_ = other.image_;
        other.image_ = nullptr;
    }
    return *this;
}

Image::~Image() {
    if (image_) g_object_unref(image_);
}

// The reference is added before the second handle exists, because each handle's destructor gives
// one back. Both handles refer to the same image; no pixels are copied.
Image Image::share() const {
    if (image_) g_object_ref(image_);
    return Image(image_);
}

int Image::width() const { return vips_image_get_width(image_); }
int Image::height() const { return vips_image_get_height(image_); }
int Image::bands() const { return vips_image_get_bands(image_); }

Result<void> check_decode_limit(std::uint64_t width, std::uint64_t height, std::uint64_t bands,
                                std::uint64_t bytes_per_sample) {
    // Each factor fits 32 bits, so the product of the first two cannot overflow; the rest is
    // checked in steps.
    std::uint64_t bytes = width * height;
    // Dividing the limit instead of multiplying the size avoids overflow. For 20000 × 10000 pixels
    // in 3 bands, 200,000,000 is above 536,870,912 / 3 = 178,956,970, so the image is refused. For
    // 10000 × 9000 the 270,000,000 bytes pass at one byte per sample, but not at two, where the
    // bound is 268,435,456. A zero factor skips its division.
    bool over = bands != 0 && bytes > kDecodeLimitBytes / bands;
    if (!over) bytes *= bands;
    over = over || (bytes_per_sample != 0 && bytes > kDecodeLimitBytes / bytes_per_sample);
    if (!over) return {};
    return Err(error::AppError(error::ImageError{"Image too large to decode: " + std::to_string(width) + " × " +
                                                 std::to_string(height) + " pixels"}));
}

Result<void> check_decode_limit(const Image& image) {
    VipsImage* in = image.get();
    // Going through 32 bits keeps the promise the other overload relies on; a negative `int`
    // widened directly would fill all 64 bits.
    return check_decode_limit(static_cast<std::uint32_t>(vips_image_get_width(in)),
                              static_cast<std::uint32_t>(vips_image_get_height(in)),
                              static_cast<std::uint32_t>(vips_image_get_bands(in)),
                              vips_format_sizeof(vips_image_get_format(in)));
}

error::AppError vips_failure(const char* fallback) {
    t_read_message = true;
    // The copy also empties libvips's buffer, so the next failure starts with a clean one.
    // Trailing newlines go before the last line is looked for: "a\nb\n" gives "b", where searching
    // first would give an empty text.
    char* text = vips_error_buffer_copy();
    std::string message = text ? text : "";
    g_free(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    // Several lines come from nested operations; the last names the cause.
    if (auto nl = message.rfind('\n'); nl != std::string::npos) message = message.substr(nl + 1);
    if (message.empty()) message = fallback;
    return error::AppError(error::ImageError{std::move(message)});
}

// Each step builds a new lazy image on `current` and then replaces it; libvips keeps the inputs
// alive through its own references, so dropping ours is fine. The steps run in order: alpha,
// colour meaning, colour space, band count, sample format.
static Result<Image> to_srgb8_once(const Image& image) {
    Image current = image.share();
    VipsImage* out = nullptr;

    // Alpha goes first so that the band counts below see colour only: RGBA becomes 3 bands, grey
    // with alpha becomes 1.
    if (vips_image_hasalpha(current.get())) {
        if (vips_extract_band(current.get(), &out, 0, "n", current.bands() - 1, nullptr) != 0)
            return Err(vips_failure("Couldn't drop the alpha channel"));
        current = Image::adopt(out);
    }

    // The guess is used instead of the header's own value, since a header may name a meaning that
    // does not fit its bands or format.
    VipsInterpretation source = vips_image_guess_interpretation(current.get());
    if (source == VIPS_INTERPRETATION_MULTIBAND || source == VIPS_INTERPRETATION_HISTOGRAM ||
        source == VIPS_INTERPRETATION_FOURIER || source == VIPS_INTERPRETATION_MATRIX) {
        // No colour meaning: the first band (or three) as grey or RGB at the format's own range.
        int bands = current.bands() >= 3 ? 3 : 1;
        if (vips_extract_band(current.get(), &out, 0, "n", bands, nullptr) != 0)
            return Err(vips_failure("Couldn't convert the image to RGB"));
        current = Image::adopt(out);
        source = bands == 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W;
        // 16-bit samples need the 16-bit spaces, so that 65535 rather than 255 counts as full
        // brightness.
        if (vips_image_get_format(current.get()) == VIPS_FORMAT_USHORT)
            source = bands == 3 ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_GREY16;
    }

    if (source != VIPS_INTERPRETATION_sRGB || vips_image_get_format(current.get()) != VIPS_FORMAT_UCHAR) {
        // `source_space` passes on the meaning settled above, which the image's header may not
        // carry.
        if (vips_colourspace(current.get(), &out, VIPS_INTERPRETATION_sRGB, "source_space", source, nullptr) != 0)
            return Err(vips_failure("Couldn't convert the image to RGB"));
        current = Image::adopt(out);
    }
    if (current.bands() == 1) {
        // The array only borrows the pointer three times; `current` must keep its reference until
        // the join has been built.
        VipsImage* grey[3] = {current.get(), current.get(), current.get()};
        if (vips_bandjoin(grey, &out, 3, nullptr) != 0) return Err(vips_failure("Couldn't convert the image to RGB"));
        current = Image::adopt(out);
    } else if (current.bands() > 3) {
        if (vips_extract_band(current.get(), &out, 0, "n", 3, nullptr) != 0)
            return Err(vips_failure("Couldn't convert the image to RGB"));
        current = Image::adopt(out);
    }
    if (vips_image_get_format(current.get()) != VIPS_FORMAT_UCHAR) {
        // sRGB values already lie in 0..255 here; the cast only rounds and clamps.
        if (vips_cast(current.get(), &out, VIPS_FORMAT_UCHAR, "shift", FALSE, nullptr) != 0)
            return Err(vips_failure("Couldn't convert the image to RGB"));
        current = Image::adopt(out);
    }
    return current;
}

Result<Image> to_srgb8(const Image& image) {
    return vips_work([&] { return to_srgb8_once(image); });
}

static Result<RgbPicture> to_picture_once(const Image& image) {
    Image rgb = TRY(to_srgb8(image));
    // Checked again after the conversion, because the band count may have grown: grey becomes
    // three bands, which triples the size the loader approved.
    TRY(check_decode_limit(rgb));
    std::size_t size = 0;
    // The lazy steps really run here, so damaged pixel data that passed the header check at load
    // fails at this call.
    void* data = vips_image_write_to_memory(rgb.get(), &size);
    if (!data) return Err(vips_failure("Couldn't decode the image"));
    RgbPicture picture;
    picture.width = static_cast<std::uint32_t>(rgb.width());
    picture.height = static_cast<std::uint32_t>(rgb.height());
    auto* bytes = static_cast<std::uint8_t*>(data);
    picture.pixels.assign(bytes, bytes + size);
    g_free(data);
    return picture;
}

Result<RgbPicture> to_picture(const Image& image) {
    return vips_work([&] { return to_picture_once(image); });
}

static Result<Image> from_picture_once(const RgbPicture& picture) {
    VipsImage* out = vips_image_new_from_memory_copy(picture.pixels.data(), picture.pixels.size(),
                                                     static_cast<int>(picture.width), static_cast<int>(picture.height),
                                                     3, VIPS_FORMAT_UCHAR);
    if (!out) return Err(vips_failure("Couldn't build the image"));
    // Raw memory carries no colour meaning, so the three bands are marked as sRGB for the
    // operations that follow.
    out->Type = VIPS_INTERPRETATION_sRGB;
    return Image::adopt(out);
}

Result<Image> from_picture(const RgbPicture& picture) {
    return vips_work([&] { return from_picture_once(picture); });
}

static Result<Image> load_sniffed_once(std::span<const std::uint8_t> bytes) {
    vips_init();
    if (!vips_foreign_find_load_buffer(bytes.data(), bytes.size()))
        return Err(vips_failure("Unrecognised image format"));
    VipsImage* image = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
    if (!image) return Err(vips_failure("Couldn't decode the image"));
    // Adopted before the limit check, so a refusal also releases the image.
    Image owned = Image::adopt(image);
    TRY(check_decode_limit(owned));
    return owned;
}

Result<Image> load_sniffed(std::span<const std::uint8_t> bytes) {
    return vips_work([&] { return load_sniffed_once(bytes); });
}

Result<std::vector<std::uint8_t>> read_whole_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail_io(errno);
    std::vector<std::uint8_t> bytes;
    struct stat st {};
    // Zero when the size is unknown or reported as zero, as for a pipe; the buffer then starts at
    // one byte and grows by doubling.
    std::size_t expected = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    bytes.resize(expected + 1);  // one byte more shows the end without a further call
    std::size_t filled = 0;
    for (;;) {
        // Must come before the read: a read into zero free bytes returns 0 and would pass for the
        // end of the file. A 1000-byte file starts with 1001 bytes, so one is still free when the
        // end is reached and the buffer never doubles.
        if (filled == bytes.size()) bytes.resize(bytes.size() * 2);
        ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first because `close` may change `errno`.
            int code = errno;
            ::close(fd);
            return fail_io(code);
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    bytes.resize(filled);
    ::close(fd);
    return bytes;
}

}  // namespace vedeve::media
