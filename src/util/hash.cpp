/*
 * Formats xxHash values as fixed-width hex, for a whole input at once or through a stream that
 * owns its state.
 */
#include "util/hash.hpp"

#include <cstdio>
#include <new>

namespace vedeve::util {

std::string hex64(std::uint64_t h) {
    // Sixteen digits and the NUL. Zero padding keeps the width fixed, so hex128 can simply join
    // its halves.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

std::string hex128(XXH128_hash_t h) { return hex64(h.high64) + hex64(h.low64); }

std::string xxh3_128_hex(std::string_view bytes) { return hex128(XXH3_128bits(bytes.data(), bytes.size())); }

std::string xxh3_64_hex(std::string_view bytes) { return hex64(XXH3_64bits(bytes.data(), bytes.size())); }

Xxh3Stream::Xxh3Stream() : state_(XXH3_createState()) {
    if (!state_) throw std::bad_alloc();
    XXH3_128bits_reset(state_);
}

Xxh3Stream::~Xxh3Stream() { XXH3_freeState(state_); }

void Xxh3Stream::update(const void* data, std::size_t len) { XXH3_128bits_update(state_, data, len); }

// Taking the digest leaves the state unchanged, so more updates may follow.
std::string Xxh3Stream::hex() const { return hex128(XXH3_128bits_digest(state_)); }

}  // namespace vedeve::util
