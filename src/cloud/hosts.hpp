// Addresses on the cloud providers' hosts: each host is a remote address setting (see
// platform/remotes.hpp), joined here with a path. Any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/remotes.hpp"

namespace vedeve::cloud {

// The host's address (without a trailing slash) followed by `path`.
inline std::string host_url(platform::Remote host, std::string_view path) {
    std::string address = platform::remote_address(host);
    while (address.ends_with('/')) address.pop_back();
    return address + std::string(path);
}

}  // namespace vedeve::cloud
