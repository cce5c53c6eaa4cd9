// Streaming digests over OpenSSL EVP beside SHA-256: SHA-1 (what Box keeps for a file) and MD5
// (what Google Drive keeps), as raw bytes or lower-case hex. A Digest belongs to one thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <openssl/evp.h>

namespace vedeve::util {

// The digest of everything `ctx` was given, as raw bytes, without ending `ctx` (a copy is
// finished, so the stream may go on).
std::string digest_of_copy(const EVP_MD_CTX* ctx);
// Bytes as lower-case hex, two digits each.
std::string hex_of(std::string_view bytes);

class Digest {
public:
    static Digest sha1() { return Digest(EVP_sha1()); }
    static Digest md5() { return Digest(EVP_md5()); }

    ~Digest();
    Digest(Digest&& other) noexcept : ctx_(other.ctx_) { other.ctx_ = nullptr; }
    Digest& operator=(Digest&& other) noexcept;
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    void update(const void* data, std::size_t len);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    // The digest so far; the stream may go on afterwards.
    std::string bytes() const { return digest_of_copy(ctx_); }
    std::string hex() const { return hex_of(bytes()); }

protected:
    explicit Digest(const EVP_MD* md);

private:
    EVP_MD_CTX* ctx_;
};

}  // namespace vedeve::util
