// URLs parsed and written by the WHATWG URL Standard's basic URL parser, absolute or relative to a
// base URL, the rules browsers and the gallery service's own pages follow. Domains go through UTS #46
// processing (ICU) as the standard asks. Stateless and safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace vedeve::util {

struct Url {
    std::string scheme;  // lower case, without ":"
    std::string username;
    std::string password;
    std::optional<std::string> host;  // serialised: a lower-case domain, an IPv4 address, "[v6]" or opaque
    std::optional<std::uint16_t> port;  // none when absent or the scheme's default
    bool opaque_path = false;
    std::vector<std::string> path;  // segments; an opaque path is the one element
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // Parses `input` as an absolute URL; the error names why it is not one.
    static Result<Url, std::string> parse(std::string_view input);
    // Parses `input` as a reference relative to `base` (as `new URL(input, base)` does): an
    // absolute URL is taken whole, a path, query or "//host" reference is completed from `base`.
    static Result<Url, std::string> parse(std::string_view input, const Url& base);

    bool special() const;
    // The written form ("href").
    std::string href() const;
    // The path as written, "/a/b" (or the opaque path).
    std::string pathname() const;
    // The port, or the scheme's default port; none for schemes without one.
    std::optional<std::uint16_t> effective_port() const;
    // True when both have the same tuple origin (scheme, host, port); an opaque origin (any
    // scheme but http, https, ws, wss and ftp) never equals another.
    bool same_origin(const Url& other) const;

private:
    static Result<Url, std::string> parse_against(std::string_view input, const Url* base);
};

}  // namespace vedeve::util
