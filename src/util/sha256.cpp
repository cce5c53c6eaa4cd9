#include "util/sha256.hpp"

#include <new>

#include "util/digest.hpp"

namespace vedeve::util {

std::string sha256_hex(std::string_view bytes) {
    Sha256 s;
    s.update(bytes);
    return s.hex();
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx_);
        throw std::bad_alloc();
    }
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::update(const void* data, std::size_t len) {
    if (len > 0) EVP_DigestUpdate(ctx_, data, len);
}

std::string Sha256::hex() const { return hex_of(digest()); }

std::string Sha256::digest() const { return digest_of_copy(ctx_); }

}  // namespace vedeve::util
