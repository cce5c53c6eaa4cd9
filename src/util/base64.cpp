/*
 * Encodes bytes as Base64 by letting libsodium write straight into the result string.
 */
#include "util/base64.hpp"

#include <sodium.h>

namespace vedeve::util {

std::string base64(std::string_view bytes) {
    // The length includes the terminating NUL: 3 bytes need 5, of which 4 remain.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

}  // namespace vedeve::util
