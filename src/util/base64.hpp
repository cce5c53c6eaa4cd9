// Base64 of RFC 4648 in the standard alphabet with padding, over libsodium. Stateless; safe from
// any thread.
#pragma once

#include <string>
#include <string_view>

namespace vedeve::util {

std::string base64(std::string_view bytes);

}  // namespace vedeve::util
