// Which scanned files a source's filters keep. A filter judges a whole shot (a RAW file and its
// JPEG twin share one), so the time, camera and people filters keep or drop the twins together;
// only the file-type filter then picks single members. The facts the filters need (capture
// records, face counts) are gathered beforehand; these functions only read them. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "capture/record.hpp"
#include "filter/facts.hpp"
#include "filter/filters.hpp"
#include "scan/walk.hpp"

namespace vedeve::filter {

// The files of one shot: its key and their indices in the file list, in list order.
struct Shot {
    std::string key;
    std::vector<std::size_t> members;
    bool operator==(const Shot&) const = default;
};

// The shots of a file list, in the order of their first file.
std::vector<Shot> shots(const std::vector<scan::ScannedFile>& files);

// The capture of a shot: the time and source of its best member record (EXIF before video before
// modification time, then the earliest), the camera of the first member record that has one.
std::optional<capture::Capture> shot_capture(
    const std::vector<std::size_t>& members, const std::vector<scan::ScannedFile>& files,
    const std::unordered_map<std::string, capture::Capture>& captures);

// Whether a capture passes the events, date-range and camera filters.
bool passes_capture(const Filters& filters, const std::optional<capture::Capture>& capture);

// One keep flag per file, in file order.
std::vector<bool> keep(const std::vector<scan::ScannedFile>& files, const Filters& filters,
                       const Facts& facts);

}  // namespace vedeve::filter
