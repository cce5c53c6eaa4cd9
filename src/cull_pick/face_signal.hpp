// One stored face of a photo (cull_signals.faces) and its JSON form: an array of objects with
// the keys "box" (four numbers), "area", "blink", "smile" and "sharp", written compact with each
// number in the shortest text of its width (blink and smile are 32-bit) and null for a value that
// is not finite. Pure; any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace vedeve::cull_pick {

struct FaceSignal {
    std::array<double, 4> box{};
    double area = 0;
    double sharp = 0;
    float blink = 0;
    float smile = 0;
    bool operator==(const FaceSignal&) const = default;
};

// Compact JSON text of a face list.
std::string write_faces(const std::vector<FaceSignal>& faces);
// The face list of a stored text; none when it does not read as a list of complete faces.
std::optional<std::vector<FaceSignal>> read_faces(std::string_view text);

}  // namespace vedeve::cull_pick

namespace vedeve::json {
template <>
struct Decode<cull_pick::FaceSignal> {
    static Result<cull_pick::FaceSignal, Error> run(const Json& v);
};
}  // namespace vedeve::json
