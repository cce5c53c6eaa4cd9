/*
 * Gathers a photo's exposure facts in up to two stages that fill one Exposure value. The container
 * reader goes first for anything but RAW, and the scan for TIFF blocks runs only while a fact is
 * missing. Both hand their fields to Exposure::add, which never overwrites a fact, so the order of
 * the stages decides which value wins. A failed stage returns early and keeps what was found so
 * far.
 */
#include "capture/exposure.hpp"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <span>

#include "capture/file_head.hpp"
#include "capture/record.hpp"
#include "exif/container.hpp"
#include "exif/source.hpp"
#include "exif/tiff.hpp"

namespace vedeve::capture {

namespace {

constexpr std::uint16_t kExposureTime = 33434;
constexpr std::uint16_t kFNumber = 33437;
constexpr std::uint16_t kIso = 34855;
constexpr std::uint16_t kFocalLength = 37386;
constexpr std::uint16_t kLensModel = 42036;

// How much of a file the TIFF scan reads, and how many headers it parses at most.
constexpr std::size_t kScanBytes = 1024 * 1024;
constexpr int kScanAttempts = 16;

// Lets the scan be skipped or cut short; one fact the file never states, such as the lens, keeps
// it going to its limits.
bool complete(const Exposure& e) { return e.focal_mm && e.f_number && e.lens && e.exposure && e.iso; }

void from_container(const std::filesystem::path& path, Exposure& facts) {
    Fd fd(path);
    struct stat st {};
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0) return;
    exif::FileSource source(fd.get(), static_cast<std::uint64_t>(st.st_size));
    if (auto fields = exif::read_container(source)) facts.add(*fields);
}

void from_scan(const std::filesystem::path& path, Exposure& facts) {
    const auto bytes = read_head(path, kScanBytes);
    if (!bytes) return;
    const std::span<const std::uint8_t> all(*bytes);
    int attempts = 0;
    // Steps byte by byte, since an embedded block may start at any offset; the bound leaves at
    // least nine bytes for the header test.
    for (std::size_t p = 0; p + 8 < all.size(); ++p) {
        if (!exif::is_tiff_header(all.data() + p)) continue;
        // A tolerant parse keeps what the readable directories hold when another one is broken.
        if (auto parsed = exif::parse_tolerant(all.subspan(p))) facts.add(parsed->fields);
        // A failed parse counts as an attempt too, so false header matches can't prolong the scan
        // without end.
        if (++attempts >= kScanAttempts || complete(facts)) break;
    }
}

// num/den as a float when both are non-zero.
std::optional<double> ratio(const exif::Field& f) {
    // A zero numerator is taken as unknown, not as 0, so a later field can still supply the value.
    auto r = f.value.first_rational();
    if (!r || r->first == 0 || r->second == 0) return std::nullopt;
    return static_cast<double>(r->first) / static_cast<double>(r->second);
}

// Rounded half away from zero and clamped to the unsigned 32-bit range.
double round_clamped(double x) {
    double r = std::round(x);
    if (r < 0) return 0;
    if (r > 4294967295.0) return 4294967295.0;
    return r;
}

std::string one_decimal(double t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", t);
    return buf;
}

}  // namespace

std::optional<std::string> exposure_text(std::int64_t num, std::int64_t den) {
    if (num == 0 || den == 0) return std::nullopt;
    double t = static_cast<double>(num) / static_cast<double>(den);
    if (!(t > 0)) return std::nullopt;
    if (t < 1) {
        // 0.004 s gives 1/t = 250, shown as "1/250"; 0.3 s gives 3.33, which is 0.33 away from 3,
        // so it becomes "0.3".
        double r = round_clamped(1 / t);
        if (std::fabs(1 / t - r) < 0.05) return "1/" + std::to_string(static_cast<std::uint64_t>(r));
        return one_decimal(t);
    }
    // 2.5 s is 0.5 away from 3 and becomes "2.5", while 2.005 s is close enough to be "2".
    double w = round_clamped(t);
    if (std::fabs(t - w) < 0.01) return std::to_string(static_cast<std::uint64_t>(w));
    return one_decimal(t);
}

Exposure exposure(const std::filesystem::path& path, media::Kind kind) {
    Exposure facts;
    if (kind != media::Kind::Raw) {
        from_container(path, facts);
        if (complete(facts)) return facts;
    }
    from_scan(path, facts);
    return facts;
}

void Exposure::add(const std::vector<exif::Field>& fields) {
    for (const auto& f : fields) {
        if (f.context != exif::Context::Exif) continue;
        switch (f.tag) {
            case kFocalLength:
                if (!focal_mm) focal_mm = ratio(f);
                break;
            case kFNumber:
                if (!f_number) f_number = ratio(f);
                break;
            case kIso:
                // Any other type leaves the ISO unset, open to a later field.
                if (!iso && (f.value.is(exif::Type::Long) || f.value.is(exif::Type::Short)))
                    iso = f.value.first_unsigned();
                break;
            case kLensModel:
                if (!lens) lens = ascii(f);
                break;
            case kExposureTime:
                if (!exposure) {
                    if (auto r = f.value.first_rational()) exposure = exposure_text(r->first, r->second);
                }
                break;
            default: break;
        }
    }
}

}  // namespace vedeve::capture
