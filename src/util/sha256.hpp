// SHA-256 over OpenSSL EVP: one-shot and streaming, as 64 lower-case hex digits (what `sha256sum`
// prints). A Sha256 belongs to one thread; the free function is safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "util/digest.hpp"

namespace vedeve::util {

std::string sha256_hex(std::string_view bytes);

// Streaming SHA-256 over pieces of one input: a Digest whose hex() is what `sha256sum` prints.
class Sha256 : public Digest {
public:
    Sha256() : Digest(EVP_sha256()) {}
    // The digest so far as its 32 raw bytes; the stream may go on afterwards.
    std::string digest() const { return bytes(); }
};

}  // namespace vedeve::util
