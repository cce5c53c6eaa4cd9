// The answer of a source scan: what is on a card or folder and what the chosen filters keep
// (counts by kind, sizes, RAW+JPEG pairs, photo formats, unreadable folders, skipped links, and the kept files
// whose date or face count is uncertain). Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filter/facts.hpp"
#include "filter/filters.hpp"
#include "scan/walk.hpp"
#include "util/json.hpp"

namespace vedeve::scan {

struct ScanSummary {
    std::string path;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t photos = 0;
    std::uint64_t unsupported = 0;
    std::uint64_t raw = 0;
    std::uint64_t jpeg = 0;
    std::uint64_t images = 0;
    std::uint64_t other = 0;
    std::vector<std::string> unreadable;
    // The links that lead outside the chosen folder, skipped rather than copied.
    std::vector<std::string> links_outside;
    std::uint64_t pairs = 0;
    std::uint64_t raw_only = 0;
    std::uint64_t video = 0;
    std::uint64_t video_publishable = 0;
    std::vector<std::string> formats;
    std::uint64_t source_files = 0;
    std::uint64_t source_bytes = 0;
    std::uint64_t undated = 0;
    std::uint64_t faces_unknown = 0;
};

// `kept` holds one flag per listed file.
ScanSummary summarize(const std::string& path, const Listing& listing, const std::vector<bool>& kept,
                      const filter::Filters& filters, const filter::Facts& facts);

json::Json to_json(const ScanSummary& s);

}  // namespace vedeve::scan
