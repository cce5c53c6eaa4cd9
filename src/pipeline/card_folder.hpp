// The card sub-folder name of a stored job, for jobs that keep one card per sub-folder of the job
// folder. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vedeve::pipeline {

// The stored card folder name when present (even empty); otherwise "Card {number} {name}" when
// the card name is present and not empty; otherwise "Card {number}".
std::string stored_card_folder(std::uint32_t card_number, const std::optional<std::string>& card_name,
                               const std::optional<std::string>& card_folder_name);

}  // namespace vedeve::pipeline
