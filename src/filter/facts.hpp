// filter::Facts: what the source filters read about a source's files, gathered beforehand by the
// facts gathering and only read by the filters and the job plan. Plain value; copy it freely.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "capture/record.hpp"

namespace vedeve::filter {

// What the filters read about a source; a map is empty when its filter is not in use.
struct Facts {
    // Capture records by the file's "/"-separated relative path.
    std::unordered_map<std::string, capture::Capture> captures;
    // Face counts by shot key; an absent count means the face analysis gave no answer.
    std::unordered_map<std::string, std::optional<std::uint32_t>> faces;
};

}  // namespace vedeve::filter
