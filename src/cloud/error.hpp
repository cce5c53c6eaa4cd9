// cloud::CloudError: how every call to a cloud drive fails, as a value the caller acts on: repeat
// it (Transient, with the provider's wait when it gave one), move an upload session to the offset
// the provider holds (OffsetMismatch), start the session over (SessionGone), ask the user to
// connect again (Reconnect) or stop with a sentence to show (Refused). Only the last two carry
// text. A plain value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vedeve::cloud {

struct CloudError {
    enum class Kind { Transient, OffsetMismatch, SessionGone, Reconnect, Refused };

    Kind kind = Kind::Transient;
    // Transient: the wait the provider asked for, in whole seconds.
    std::optional<std::uint64_t> wait_seconds;
    // OffsetMismatch: the offset the provider holds, when it said.
    std::optional<std::uint64_t> offset;
    // Reconnect and Refused: the sentence to show.
    std::string text;

    static CloudError transient(std::optional<std::uint64_t> wait = std::nullopt) {
        return {Kind::Transient, wait, std::nullopt, {}};
    }
    static CloudError offset_mismatch(std::optional<std::uint64_t> at = std::nullopt) {
        return {Kind::OffsetMismatch, std::nullopt, at, {}};
    }
    static CloudError session_gone() { return {Kind::SessionGone, std::nullopt, std::nullopt, {}}; }
    static CloudError reconnect(std::string text) { return {Kind::Reconnect, std::nullopt, std::nullopt, std::move(text)}; }
    static CloudError refused(std::string text) { return {Kind::Refused, std::nullopt, std::nullopt, std::move(text)}; }

    bool operator==(const CloudError&) const = default;
};

}  // namespace vedeve::cloud
