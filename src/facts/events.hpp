// Capture events: a source split into shoots by the pauses between capture times. A shot opens a
// new event when it follows the previous shot by more than the gap. Each event counts its files
// and picks up to two thumbnails; cameras are counted over the whole source, and files dated only
// by their modification time are listed. Pure; runs on the caller's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "facts/gather.hpp"
#include "scan/walk.hpp"
#include "util/json.hpp"

namespace vedeve::filter {

struct Event {
    std::uint64_t id = 0;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t photos = 0;
    std::uint64_t raw = 0;
    std::uint64_t jpeg = 0;
    std::uint64_t videos = 0;
    std::uint64_t undated = 0;
    std::vector<std::string> thumbs;   // relative paths, at most two
    std::vector<std::string> cameras;  // distinct non-empty names, in order of first appearance
};

struct CameraCount {
    std::string name;  // empty: no camera
    std::uint64_t files = 0;
};

struct SourceEvents {
    std::vector<Event> events;
    std::vector<CameraCount> cameras;
    std::uint64_t undated = 0;
    std::vector<std::string> undated_files;  // the first 50, in scan order
    std::int64_t gap_secs = 0;
};

SourceEvents group_events(const std::vector<scan::ScannedFile>& files, const Captures& captures,
                          std::int64_t gap_secs);

// The command's answer: {"events", "cameras", "undated", "undatedFiles", "gapSecs"}.
json::Json to_json(const SourceEvents& events);

}  // namespace vedeve::filter
