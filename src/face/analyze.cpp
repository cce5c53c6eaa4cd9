#include "face/analyze.hpp"

namespace vedeve::face {

Analysis analyze_within(const media::RgbPicture&, bool, bool) { return Analysis{}; }

}  // namespace vedeve::face
