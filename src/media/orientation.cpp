#include "media/orientation.hpp"

#include <algorithm>

#include "exif/container.hpp"
#include "exif/tiff.hpp"

namespace vedeve::media {

namespace {

constexpr std::uint16_t kOrientation = 274;
constexpr std::size_t kScanLimit = 256 * 1024;
constexpr int kMaxCandidates = 16;

std::optional<std::uint8_t> orientation_of(const std::vector<exif::Field>& fields) {
    const exif::Field* f = exif::find(fields, kOrientation, exif::Context::Tiff, 0);
    if (!f) return std::nullopt;
    auto v = f->value.first_unsigned();
    if (!v || *v >= 256) return std::nullopt;
    return static_cast<std::uint8_t>(*v);
}

}  // namespace

std::optional<std::uint8_t> container_orientation_value(std::span<const std::uint8_t> bytes) {
    // A container the reader understands answers alone, even without an Orientation.
    if (auto fields = exif::read_container(bytes)) return orientation_of(*fields);
    // A block refused for a fault elsewhere (a damaged thumbnail directory) still gives the
    // IFD0 value when the tolerant reading has it; otherwise the scan below decides as before.
    if (auto fields = exif::read_container_tolerant(bytes))
        if (auto v = orientation_of(*fields)) return v;

    std::size_t end = std::min(bytes.size(), kScanLimit);
    int candidates = 0;
    for (std::size_t i = 0; i + 8 < end; ++i) {
        if (!exif::is_tiff_header(bytes.data() + i)) continue;
        if (auto fields = exif::parse_strict(bytes.subspan(i, end - i))) {
            if (auto v = orientation_of(*fields)) return v;
        }
        if (++candidates >= kMaxCandidates) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace vedeve::media
