// The names a job gives the folders it creates on backup drives: the job folder, the dated
// fallback folder, the card folder, and the checks of RAW/JPEG folder names and card numbers.
// Every name stays within 255 UTF-8 bytes, the limit of one path component on exFAT, FAT, APFS
// and ext4 alike. Pure functions (only `folder_name` reads the clock); any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "jobs/request.hpp"

namespace vedeve::jobs {

// "{number} {name}" of the cleaned texts (the name alone without a number), cut to 120
// characters and to 255 bytes, blanks and dots trimmed from its end, with "_" appended to a
// Windows device name (con, Nul.final, COM0, LPT9). None when the cleaned name is empty.
std::optional<std::string> job_folder_name(std::string_view job_number, std::string_view job_name);

// `folder` (a result of `job_folder_name`) followed by `suffix` (" (2)"): the folder is cut on a
// character boundary so the whole stays within 255 bytes, keeping the suffix and any device-name
// "_" whole.
std::string with_suffix(std::string_view folder, std::string_view suffix);

// "{date} {label} ({first 6 characters of the job id})" with today's local date ("%Y-%m-%d");
// a label that cleans to nothing becomes "Vedeve". The label is cut to keep 255 bytes.
std::string folder_name(std::string_view label, std::string_view job_id);
// The same with a given date text.
std::string folder_name_on(std::string_view date, std::string_view label, std::string_view job_id);

// The trimmed RAW/JPEG (or new cloud) folder name, or "\"{name}\" can't be used as a folder name".
Result<std::string> validate_subfolder(std::string_view name);

// Refuses a card number of 0 or above 9999 with "Card number must be 1–9999".
Result<void> validate_card(const std::optional<CardSubfolders>& card);

// The card name cleaned, cut to 60 characters and trimmed at its end; none when nothing is left.
std::optional<std::string> shaped_card_name(const std::optional<std::string>& name);
// The shaped card name, else "Card {number}".
std::string card_folder_name(const std::optional<std::string>& name, std::uint32_t number);

}  // namespace vedeve::jobs
