// The card sub-folder check: whether a card folder name is still free inside a job folder on
// every given destination, both in the job database and on the destinations' disks.
// Runs on the caller's connection under the store lock that the caller holds; it reads the file
// system meanwhile.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"

namespace vedeve::db {

inline constexpr std::string_view card_folder_taken =
    "This card folder is already used. Choose another card name, or resume the existing job.";

// Fails with `card_folder_taken` when a stored job or an entry on disk already uses the card
// folder (names compared ignoring case), with an Io error when a local destination cannot be
// looked at, and with a Db error when the stored rows cannot be read.
Result<void> check_card_folder_available(Connection& conn, std::string_view job_folder, std::string_view card_folder,
                                         const std::vector<std::string>& destinations);

}  // namespace vedeve::db
