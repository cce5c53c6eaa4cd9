#include "face/count.hpp"

namespace vedeve::face {

std::optional<std::uint32_t> count_for_filter(const std::filesystem::path&, media::Kind) { return std::nullopt; }

}  // namespace vedeve::face
