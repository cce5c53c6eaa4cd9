// SHA-256 over OpenSSL EVP: one-shot and streaming, as 64 lower-case hex digits (what `sha256sum`
// prints). A Sha256 belongs to one thread; the free function is safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <openssl/evp.h>

namespace vedeve::util {

std::string sha256_hex(std::string_view bytes);

// Streaming SHA-256 over pieces of one input.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const void* data, std::size_t len);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    // The digest of everything given so far; the stream may go on afterwards.
    std::string hex() const;
    // The same as its 32 raw bytes.
    std::string digest() const;

private:
    EVP_MD_CTX* ctx_;
};

}  // namespace vedeve::util
