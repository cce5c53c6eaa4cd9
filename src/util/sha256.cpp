/*
 * Hashes a whole input in one call through the streaming Sha256.
 */
#include "util/sha256.hpp"

namespace vedeve::util {

std::string sha256_hex(std::string_view bytes) {
    Sha256 s;
    s.update(bytes);
    return s.hex();
}

}  // namespace vedeve::util
