/*
 * Wraps OpenSSL digest contexts and renders their results as raw bytes or hex. Each Digest owns
 * one context, and reading a result finishes only a copy of it.
 */
#include "util/digest.hpp"

#include <new>
#include <utility>

namespace vedeve::util {

std::string digest_of_copy(const EVP_MD_CTX* ctx) {
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    // EVP_MD_CTX_free accepts null, so one branch serves both failures.
    if (!copy || EVP_MD_CTX_copy_ex(copy, ctx) != 1) {
        EVP_MD_CTX_free(copy);
        throw std::bad_alloc();
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(copy, digest, &len);
    EVP_MD_CTX_free(copy);
    return std::string(reinterpret_cast<const char*>(digest), len);
}

std::string hex_of(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xf]);
    }
    return out;
}

Digest::Digest(const EVP_MD* md) : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_, md, nullptr) != 1) {
        // A constructor that throws gets no destructor call, so the context is freed here.
        EVP_MD_CTX_free(ctx_);
        throw std::bad_alloc();
    }
}

Digest::~Digest() { EVP_MD_CTX_free(ctx_); }

// The swap hands the old context to `other`, whose destructor frees it.
Digest& Digest::operator=(Digest&& other) noexcept {
    std::swap(ctx_, other.ctx_);
    return *this;
}

void Digest::update(const void* data, std::size_t len) {
    if (len > 0) EVP_DigestUpdate(ctx_, data, len);
}

}  // namespace vedeve::util
