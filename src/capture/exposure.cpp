#include "capture/exposure.hpp"

#include <cmath>
#include <cstdio>

#include "capture/record.hpp"

namespace vedeve::capture {

namespace {

constexpr std::uint16_t kExposureTime = 33434;
constexpr std::uint16_t kFNumber = 33437;
constexpr std::uint16_t kIso = 34855;
constexpr std::uint16_t kFocalLength = 37386;
constexpr std::uint16_t kLensModel = 42036;

// num/den as a float when both are non-zero.
std::optional<double> ratio(const exif::Field& f) {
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
        double r = round_clamped(1 / t);
        if (std::fabs(1 / t - r) < 0.05) return "1/" + std::to_string(static_cast<std::uint64_t>(r));
        return one_decimal(t);
    }
    double w = round_clamped(t);
    if (std::fabs(t - w) < 0.01) return std::to_string(static_cast<std::uint64_t>(w));
    return one_decimal(t);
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
