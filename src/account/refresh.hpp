// Rebuilding the cached account from the gallery service: the workspace with its galleries and
// the manage flag, the profile with its picture, and the current plan for job launches. Each
// call blocks on its requests, one after the other, and holds no lock across them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/account.hpp"
#include "folio/doded.hpp"

namespace vedeve::account {

// What the account functions that talk to the service need.
struct Services {
    const folio::Doded& doded;
    db::Store& store;
    platform::Vault& vault;
};

struct GalleryLoad {
    folio::Workspace workspace;
    std::vector<folio::Gallery> galleries;
    bool manage = false;
};

// The connection's workspace, and the gallery list's galleries (manage true) or, when the
// service has no gallery list, the connection's (manage false).
Result<GalleryLoad, std::string> load_galleries(const folio::Doded& doded, std::string_view server,
                                                std::string_view token);

// Fetches galleries, profile and picture, saves the account and returns it. Without a fresh
// profile the fallback is kept.
Result<Account> load_account(const Services& s, std::string_view server, std::string_view token,
                             std::optional<folio::Profile> fallback);

// The plan of the signed-in account, written into the cached account of the same address.
std::optional<folio::Plan> current_plan(const Services& s);

}  // namespace vedeve::account
