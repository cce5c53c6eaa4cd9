/*
 * Serves the embedded files from the generated table: find picks an entry by binary search,
 * inflate unpacks it, and security_policy joins fixed rules with the script hashes.
 */
#include "app/assets.hpp"

#include <algorithm>

#include <brotli/decode.h>

#include "app/assets_generated.hpp"

namespace vedeve::app::assets {

std::span<const Asset> all() { return generated::table(); }

const Asset* find(std::string_view key) {
    auto table = generated::table();  // sorted by key
    auto it = std::lower_bound(table.begin(), table.end(), key,
                               [](const Asset& a, std::string_view k) { return a.key < k; });
    // The search stops at the first key not below the wanted one, which may be a later key: "/b"
    // among "/a" and "/c" lands on "/c".
    if (it == table.end() || it->key != key) return nullptr;
    return &*it;
}

Result<std::string> inflate(const Asset& asset) {
    std::string out(asset.plain_size, '\0');
    // Goes in as the room in the buffer and comes back as the bytes written, which exposes a
    // stream that is too short.
    std::size_t size = out.size();
    auto result = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &size,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.plain_size)
        return fail("The embedded file " + std::string(asset.key) + " is damaged");
    return out;
}

std::span<const std::string_view> script_hashes() { return generated::script_hashes(); }

std::string security_policy() {
    std::string policy =
        "default-src 'self'; img-src 'self' asset: http://asset.localhost data:; "
        "style-src 'self' 'unsafe-inline'; script-src 'self'";
    // The hashes join script-src because it is the last directive above; one added after it would
    // receive them instead.
    for (auto hash : script_hashes()) {
        policy += ' ';
        policy += hash;
    }
    return policy;
}

std::string_view page_globals() { return generated::page_globals(); }

}  // namespace vedeve::app::assets
