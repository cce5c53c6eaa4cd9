/*
 * Turns minisign key and signature texts into fixed-size structs and checks data against them with
 * libsodium. Parsing cuts a text into lines, decodes the base64 ones, demands exact lengths and
 * then slices by fixed offsets. The resulting PublicKey and Signature go to verify for bytes in
 * memory or verify_file for an open file; both compare key ids, check the data's signature and
 * finish with verify_comment. signed_version merely splits text, so its answer means something
 * only for a comment that has passed one of these checks. The one shared state is libsodium's
 * start-up, which the functions calling the library run first.
 */
#include "updater/minisign.hpp"

#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

namespace vedeve::updater::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The static runs sodium_init once, even with several threads arriving together. It gives 0 at
// first and 1 when the library was already started, so only a negative value is a failure; that
// result is kept, and later calls throw too.
void ensure_sodium() {
    static const int ready = sodium_init();
    if (ready < 0) throw std::runtime_error("libsodium could not start");
}

// The file's lines without their "\n" (and a "\r" before it); a last empty line from the final
// newline is dropped.
std::vector<std::string_view> lines_of(std::string_view file) {
    std::vector<std::string_view> lines;
    while (!file.empty()) {
        auto end = file.find('\n');
        std::string_view line = file.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        file.remove_prefix(end + 1);
    }
    return lines;
}

template <std::size_t N>
void copy_into(std::array<unsigned char, N>& out, const std::string& bytes, std::size_t at) {
    std::memcpy(out.data(), bytes.data() + at, N);
}

Unexpected<std::string> bad_signature(std::string_view why) {
    return Err("The update's signature file is malformed: " + std::string(why));
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
    ensure_sodium();
    // Room for three bytes per group of four characters, and three more for an incomplete last
    // group: 56 characters get 45 bytes, of which 42 are used when there is no padding.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // No characters are given to ignore, so a space or newline stops the decoding. Because `end`
    // is passed, libsodium reports where it stopped instead of failing on trailing text, so the
    // position has to be compared too. Empty text decodes to an empty string; the parsers' length
    // checks refuse that.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

std::string base64_encode(std::string_view bytes) {
    ensure_sodium();
    // The length macro counts a terminating NUL: three bytes need 5, cut to 4 characters below.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::string key_id_text(const std::array<unsigned char, 8>& id) {
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    // minisign stores the id little-endian and prints it as a number, without leading zeros: the
    // text must read as the key file's comment does.
    for (std::size_t i = id.size(); i-- > 0;) {
        // Goes from the last byte to the first, high half before low half: an id that starts with
        // the bytes 34 12 (hex) and continues with zeros becomes "0000000000001234", then "1234".
        text += digits[id[i] >> 4];
        text += digits[id[i] & 15];
    }
    const auto first = text.find_first_not_of('0');
    return first == std::string::npos ? "0" : text.substr(first);
}

Result<PublicKey, std::string> parse_public_key(std::string_view file) {
    auto lines = lines_of(file);
    // The count is tested first, so both lines exist when they are read. The comment's own text is
    // not used.
    if (lines.size() != 2 || lines[0].substr(0, kUntrusted.size()) != kUntrusted)
        return Err(std::string("The updater public key is invalid: expected an untrusted comment and one key line"));
    auto bytes = base64_decode(lines[1]);
    // 2 bytes of algorithm, 8 of key id and 32 of key make 42, which puts the id at offset 2 and
    // the key at 10.
    if (!bytes || bytes->size() != 42)
        return Err(std::string("The updater public key is invalid: its key line is not the base64 of 42 bytes"));
    if (bytes->compare(0, 2, "Ed") != 0)
        return Err(std::string("The updater public key is invalid: its algorithm is not Ed25519"));
    PublicKey key;
    copy_into(key.key_id, *bytes, 2);
    copy_into(key.key, *bytes, 10);
    return key;
}

// Two layers of base64: this one wraps the whole file, and the key line inside has its own. The
// parsed key holds copies, so the local text may go.
Result<PublicKey, std::string> decode_public_key(std::string_view base64_of_file) {
    auto file = base64_decode(base64_of_file);
    if (!file) return Err(std::string("The updater public key is invalid: it is not base64"));
    return parse_public_key(*file);
}

Result<Signature, std::string> parse_signature(std::string_view file) {
    auto lines = lines_of(file);
    if (lines.size() != 4) return bad_signature("expected four lines");
    if (lines[0].substr(0, kUntrusted.size()) != kUntrusted) return bad_signature("the first line is not an untrusted comment");
    if (lines[2].substr(0, kTrusted.size()) != kTrusted) return bad_signature("the third line is not a trusted comment");
    Signature sig;
    auto main = base64_decode(lines[1]);
    // 2 + 8 + 64 = 74 bytes: algorithm, key id, signature. The exact length is what makes the
    // fixed offsets below valid.
    if (!main || main->size() != 74) return bad_signature("the signature line is not the base64 of 74 bytes");
    // The case of the second letter decides whether verify checks the signature over a digest or
    // over the data itself.
    if (main->compare(0, 2, "ED") == 0) sig.prehashed = true;
    else if (main->compare(0, 2, "Ed") == 0) sig.prehashed = false;
    else return bad_signature("its algorithm is neither ED nor Ed");
    copy_into(sig.key_id, *main, 2);
    copy_into(sig.signature, *main, 10);
    // The prefix is left out because the global signature covers just the text after it. That text
    // must stay unchanged, spaces included, or verify_comment fails.
    sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    auto global = base64_decode(lines[3]);
    if (!global || global->size() != 64) return bad_signature("the global signature is not the base64 of 64 bytes");
    copy_into(sig.global_signature, *global, 0);
    return sig;
}

namespace {

// The id is only a label and proves nothing by itself; comparing it first gives a clearer error
// than a failed signature would.
Result<void, std::string> key_matches(const PublicKey& key, const Signature& sig) {
    if (sig.key_id != key.key_id)
        return Err("The update was signed with another key (" + key_id_text(sig.key_id) + ", expected " +
                   key_id_text(key.key_id) + ")");
    return {};
}

Result<void, std::string> checked(int rc) {
    if (rc != 0) return Err(std::string("The update's signature doesn't match the package"));
    return {};
}

}  // namespace

Result<void, std::string> verify_comment(const PublicKey& key, const Signature& sig) {
    ensure_sodium();
    TRY(key_matches(key, sig));
    // The signed message is the 64 signature bytes followed directly by the comment, so a 60-byte
    // comment makes 124 bytes. Including the signature ties the comment to it: a comment taken
    // from another signature file fails here.
    std::string global(sig.signature.begin(), sig.signature.end());
    global += sig.trusted_comment;
    if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                    global.size(), key.key.data()) != 0)
        return Err(std::string("The update's trusted comment doesn't match its global signature"));
    return {};
}

Result<void, std::string> verify(const PublicKey& key, std::string_view data, const Signature& sig) {
    ensure_sodium();
    TRY(key_matches(key, sig));
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    if (sig.prehashed) {
        unsigned char digest[crypto_generichash_BYTES_MAX];
        static_assert(crypto_generichash_BYTES_MAX == 64);
        // Without a key and with 64 bytes of output this is plain BLAKE2b-512; another output size
        // would give a different digest and fail good signatures. The digest then stands as the
        // signed message.
        crypto_generichash(digest, sizeof digest, bytes, data.size(), nullptr, 0);
        TRY(checked(crypto_sign_verify_detached(sig.signature.data(), digest, sizeof digest, key.key.data())));
    } else {
        TRY(checked(crypto_sign_verify_detached(sig.signature.data(), bytes, data.size(), key.key.data())));
    }
    return verify_comment(key, sig);
}

Result<void, std::string> verify_file(const PublicKey& key, int fd, std::uint64_t size, const Signature& sig) {
    ensure_sodium();
    TRY(key_matches(key, sig));
    auto unreadable = [](int code) {
        return Err("The downloaded update can't be read: " + std::string(std::strerror(code)));
    };
    if (sig.prehashed) {
        crypto_generichash_state state;
        crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
        std::vector<unsigned char> buf(1 << 20);
        std::uint64_t at = 0;
        while (at < size) {
            // The last piece is cut to what remains: a size of 2,500,000 asks for 1,048,576 twice,
            // then 402,848. Bytes past `size` are never read.
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size - at));
            // pread takes its own offset, so the descriptor's position neither matters nor moves.
            // A short read is fine, as `at` advances by what came.
            const ssize_t n = ::pread(fd, buf.data(), want, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return unreadable(errno);
            // The file ended before `size`; without this return the loop would never finish.
            if (n == 0) return Err(std::string("The downloaded update is shorter than it was"));
            crypto_generichash_update(&state, buf.data(), static_cast<std::size_t>(n));
            at += static_cast<std::uint64_t>(n);
        }
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash_final(&state, digest, sizeof digest);
        TRY(checked(crypto_sign_verify_detached(sig.signature.data(), digest, sizeof digest, key.key.data())));
    } else {
        // The legacy kind signs the data itself, which Ed25519 reads whole: mapped from the file, its
        // pages belong to the page cache, not to this process's heap.
        if (size == 0) {
            TRY(checked(crypto_sign_verify_detached(sig.signature.data(), nullptr, 0, key.key.data())));
        } else {
            void* mapped = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (mapped == MAP_FAILED) return unreadable(errno);
            ::madvise(mapped, static_cast<std::size_t>(size), MADV_SEQUENTIAL);
            // The result is held until the pages are unmapped; a TRY here would return early and
            // leak the mapping.
            const int rc = crypto_sign_verify_detached(sig.signature.data(), static_cast<const unsigned char*>(mapped),
                                                       size, key.key.data());
            ::munmap(mapped, static_cast<std::size_t>(size));
            TRY(checked(rc));
        }
    }
    return verify_comment(key, sig);
}

Result<std::string, std::string> signed_version(std::string_view comment) {
    constexpr std::string_view kField = "version:";
    std::optional<std::string> found;
    std::size_t at = 0;
    while (at < comment.size()) {
        // Without a further separator the field runs to the end. In "timestamp:17\tversion:0.2.8"
        // the fields are 0 to 12 and 13 to 26; `at` then becomes 27 and the loop ends. Two
        // separators in a row give an empty field, which matches nothing.
        const auto end = std::min(comment.find_first_of(" \t", at), comment.size());
        const auto field = comment.substr(at, end - at);
        if (field.substr(0, kField.size()) == kField) {
            // Refused even when both name the same version, so the answer never depends on which
            // one is picked.
            if (found) return Err(std::string("The update signature names more than one version"));
            found = std::string(field.substr(kField.size()));
        }
        at = end + 1;
    }
    // A bare "version:" counts as naming none.
    if (!found || found->empty())
        return Err(std::string(
            "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
            "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`."));
    return *found;
}

// Each stage has its own error: the outer base64, the file's form, then the check itself.
// parse_signature copies what it keeps, so `sig` doesn't depend on the decoded text.
Result<void, std::string> verify_base64(const PublicKey& key, std::string_view data, std::string_view signature_base64) {
    auto file = base64_decode(signature_base64);
    if (!file) return Err(std::string("The update's signature is not base64"));
    auto sig = TRY(parse_signature(*file));
    return verify(key, data, sig);
}

}  // namespace vedeve::updater::minisign
