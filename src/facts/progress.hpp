// Progress of facts gathering, the "scan-progress" event payload: the stage ("dates" while
// capture records are read, "people" while faces are counted), items done and the stage total.
// Plain value.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "util/json.hpp"

namespace vedeve::filter {

struct Progress {
    std::string stage;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool operator==(const Progress&) const = default;
};

// {"stage", "done", "total"} in this order.
json::Json to_json(const Progress& p);

inline constexpr const char* kScanProgressEvent = "scan-progress";

// Called from several worker threads at once; reports may arrive out of order.
using ProgressFn = std::function<void(const Progress&)>;
// True once the request has been superseded; called before every item.
using CancelFn = std::function<bool()>;

}  // namespace vedeve::filter
