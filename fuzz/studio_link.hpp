// Shared by the gallery answer targets: the promise that a link the client keeps from the service
// is a studio page on the service's own origin.
#pragma once

#include <string>
#include <string_view>

#include "common.hpp"
#include "util/url.hpp"

namespace fuzz {

inline void check_studio_link(const std::string& link, std::string_view server_text) {
    auto page = vedeve::util::Url::parse(link);
    auto server = vedeve::util::Url::parse(server_text);
    if (!page || !server) broken("a studio link that does not parse");
    if (!page->same_origin(*server) || page->pathname().rfind("/studio/", 0) != 0 || !page->username.empty())
        broken("a studio link off the studio");
}

}  // namespace fuzz
