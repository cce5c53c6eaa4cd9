// Minisign public keys and signatures, verified with libsodium. A key is handed over as the base64
// of a whole minisign public-key file ("untrusted comment:" line, then the base64 of "Ed", an
// 8-byte key id and a 32-byte Ed25519 key). A signature file has four lines: an untrusted comment,
// the base64 of the algorithm ("ED": the signature covers the BLAKE2b-512 of the data; legacy
// "Ed": the data itself), the key id and the 64-byte signature, a "trusted comment: " line, and the
// base64 of the 64-byte global signature over the signature bytes followed by the trusted
// comment's text. Every reader here takes untrusted bytes and fails with a sentence naming what
// is wrong; nothing is ever skipped. Stateless and safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vedeve::updater::minisign {

struct PublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};
};

struct Signature {
    bool prehashed = true;  // "ED"; false for the legacy "Ed"
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<unsigned char, 64> global_signature{};
};

// The key from the base64 of a public-key file.
Result<PublicKey, std::string> decode_public_key(std::string_view base64_of_file);
// The key from the public-key file's own text.
Result<PublicKey, std::string> parse_public_key(std::string_view file);

// A signature file from its text.
Result<Signature, std::string> parse_signature(std::string_view file);

// Checks, in this order: the key ids match, the signature covers `data`, the global signature
// covers the signature and the trusted comment.
Result<void, std::string> verify(const PublicKey& key, std::string_view data, const Signature& signature);

// Checks the key id and the global signature only: the trusted comment is the signer's, whatever
// data the signature covers.
Result<void, std::string> verify_comment(const PublicKey& key, const Signature& signature);

// The same as `verify` for the data read from the start of the open file `fd` (`size` bytes),
// never held whole in memory: the prehashed kind is hashed in pieces, the legacy kind is mapped.
Result<void, std::string> verify_file(const PublicKey& key, int fd, std::uint64_t size, const Signature& signature);

// The version a trusted comment names: its one field "version:{v}" among the fields separated by
// tabs or spaces ("timestamp:1700000000\tfile:vusk-vedeve-0.2.8.tar.gz\tversion:0.2.8"). Fails
// when there is none (the text of the requirement that updates state their version) or more than
// one.
Result<std::string, std::string> signed_version(std::string_view trusted_comment);

// Decodes `signature_base64` (the base64 of a whole signature file), parses and verifies it.
Result<void, std::string> verify_base64(const PublicKey& key, std::string_view data, std::string_view signature_base64);

// The key id as minisign prints it (16 upper-case hex digits, most significant byte first).
std::string key_id_text(const std::array<unsigned char, 8>& id);

// Base64 (standard alphabet, padded) to bytes; none unless the whole text is valid.
std::optional<std::string> base64_decode(std::string_view text);
// Bytes to base64 (standard alphabet, padded).
std::string base64_encode(std::string_view bytes);

}  // namespace vedeve::updater::minisign
