// Minisign signature files and public keys: any text parses or fails, and a parsed signature
// is checked against a fixed key without ever being accepted (the key has no secret half here).
#include "common.hpp"
#include "updater/minisign.hpp"

using namespace vedeve::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::text_of(data, size);
    // A fixed public key whose secret half nobody holds: every signature must fail against it.
    static const minisign::PublicKey key = [] {
        minisign::PublicKey k;
        k.key_id = {1, 2, 3, 4, 5, 6, 7, 8};
        k.key.fill(0x42);
        return k;
    }();
    if (auto sig = minisign::parse_signature(text)) {
        if (minisign::verify(key, "package", *sig)) fuzz::broken("a signature verified without the key's secret");
        // The same signature under its own key id only gets further into the checks.
        auto same_id = key;
        same_id.key_id = sig->key_id;
        if (minisign::verify(same_id, "package", *sig)) fuzz::broken("a signature verified without the key's secret");
    }
    (void)minisign::parse_public_key(text);
    (void)minisign::decode_public_key(text);
    (void)minisign::verify_base64(key, "package", text);
    return 0;
}
