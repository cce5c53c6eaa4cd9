// The face summary of one photo as the cull analysis and preview rendering store it: how many
// faces, and whether faces have closed eyes. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace vedeve::face {

// The closed-eyes result of a photo.
struct Eyes {
    std::uint32_t closed_count = 0;  // judged faces with closed eyes
    bool closed_main = false;        // a face with closed eyes is among the largest
    bool operator==(const Eyes&) const = default;
};

struct Analysis {
    std::optional<std::uint32_t> face_count;
    std::optional<Eyes> eyes;  // none: the closed-eyes state is undetermined
    bool operator==(const Analysis&) const = default;
};

}  // namespace vedeve::face
