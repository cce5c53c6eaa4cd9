// The table that the build step tools/embed_assets writes into the build tree (one generated
// source per build). Only app/assets.cpp reads it.
#pragma once

#include <span>
#include <string_view>

#include "app/assets.hpp"

namespace vedeve::app::assets::generated {

// Sorted by key.
std::span<const Asset> table();
std::span<const std::string_view> script_hashes();
std::string_view page_globals();

}  // namespace vedeve::app::assets::generated
