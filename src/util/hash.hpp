// Content hashes as text: XXH3-128 (32 lower-case hex digits, high half first, as `xxhsum -H2`
// prints it) and XXH3-64 (16 digits). Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <xxhash.h>

namespace vedeve::util {

std::string hex128(XXH128_hash_t h);
std::string hex64(std::uint64_t h);
std::string xxh3_128_hex(std::string_view bytes);
std::string xxh3_64_hex(std::string_view bytes);

// Streaming XXH3-128 over pieces of one input.
class Xxh3Stream {
public:
    Xxh3Stream();
    ~Xxh3Stream();
    Xxh3Stream(const Xxh3Stream&) = delete;
    Xxh3Stream& operator=(const Xxh3Stream&) = delete;
    void update(const void* data, std::size_t len);
    std::string hex() const;

private:
    XXH3_state_t* state_;
};

}  // namespace vedeve::util
