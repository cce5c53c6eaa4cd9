// The status of self-update that the interface reads with "update_status" and receives with every
// "update-status" event: one of eight states, written as one compact JSON object whose first key
// is "state", followed by the state's own keys in a fixed order, an absent value written as null.
// Plain values, safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "util/json.hpp"

namespace vedeve::updater {

namespace state {
// The program has no update configuration; answered, never stored.
struct NotConfigured {
    bool operator==(const NotConfigured&) const = default;
};
// No check has run yet in this process.
struct Idle {
    bool operator==(const Idle&) const = default;
};
struct Checking {
    bool operator==(const Checking&) const = default;
};
// The feed offers nothing newer; `checked_at` is when the check ended (RFC 3339, UTC, "Z").
struct UpToDate {
    std::string checked_at;
    bool operator==(const UpToDate&) const = default;
};
struct Available {
    std::string version;
    std::optional<std::string> notes;
    bool operator==(const Available&) const = default;
};
// `total` is the length the server announced, none without a usable Content-Length.
struct Downloading {
    std::string version;
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
    bool operator==(const Downloading&) const = default;
};
// The package is downloaded, verified and held in memory.
struct Ready {
    std::string version;
    bool operator==(const Ready&) const = default;
};
// The last check or download failed; `message` is a sentence for the user.
struct Failed {
    std::string message;
    bool operator==(const Failed&) const = default;
};
}  // namespace state

using UpdateStatus = std::variant<state::NotConfigured, state::Idle, state::Checking, state::UpToDate,
                                  state::Available, state::Downloading, state::Ready, state::Failed>;

// {"state":"downloading","version":"0.2.8","downloaded":10,"total":null}
json::Json to_json(const UpdateStatus& status);

}  // namespace vedeve::updater
