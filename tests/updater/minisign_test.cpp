// Minisign keys and signatures made by Debian's minisign at test time: both algorithms verify,
// and each kind of damage is rejected with a text that names the failed check.
#include <gtest/gtest.h>

#include "fakes/update_feed.hpp"
#include "updater/minisign.hpp"
#include "updater/version.hpp"

using namespace vedeve;
using namespace vedeve::updater;

namespace {

std::string package_bytes() {
    std::string bytes;
    // The product stays below 2^31 (99999 · 7919 = 791892081), so the int doesn't overflow. The
    // values run 0, 138, 25 and so on, and repeat after 251 bytes.
    for (int i = 0; i < 100'000; ++i) bytes += static_cast<char>((i * 7919) % 251);
    return bytes;
}

// The signature file with line `index` (0-based) replaced.
std::string with_line(const std::string& file, std::size_t index, const std::string& line) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < file.size()) {
        auto end = file.find('\n', at);
        // On a last line without a newline "end" is npos, and substr cuts the oversized count down
        // to what is left.
        lines.push_back(file.substr(at, end - at));
        at = end == std::string::npos ? file.size() : end + 1;
    }
    // at() throws when the file has no such line, so a wrong index can't pass unnoticed.
    lines.at(index) = line;
    std::string out;
    // Each line gets a newline back, so the result has as many lines as before and fails for its
    // content, not for its line count.
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// The file must have the line asked for: after the last newline, npos + 1 is 0 and the search
// would start again from the top.
std::string line_of(const std::string& file, std::size_t index) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < index; ++i) at = file.find('\n', at) + 1;
    return file.substr(at, file.find('\n', at) - at);
}

// The base64 line with one byte of its decoded content flipped.
std::string damaged_base64(const std::string& line, std::size_t byte) {
    // Decoding, flipping and encoding again keeps the line valid base64 of the same length, so the
    // damage gets past the format checks and reaches the signature check.
    auto bytes = minisign::base64_decode(line);
    EXPECT_TRUE(bytes);
    (*bytes)[byte] ^= 0x01;
    return fakes::base64(*bytes);
}

// The tests sign with these keys but don't change them, so one pair can serve the whole suite.
class Minisign : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        key_ = new fakes::SigningKey();
        other_ = new fakes::SigningKey();
    }
    static void TearDownTestSuite() {
        delete key_;
        delete other_;
    }
    static fakes::SigningKey* key_;
    static fakes::SigningKey* other_;

    minisign::PublicKey public_key() const {
        auto k = minisign::decode_public_key(key_->pubkey_base64());
        EXPECT_TRUE(k) << k.error();
        return *k;
    }
    // Takes the signature file as plain text and encodes it whole, because verify_base64 expects
    // that outer layer on top of the base64 lines inside the file.
    Result<void, std::string> check(const std::string& data, const std::string& signature_file) const {
        return minisign::verify_base64(public_key(), data, fakes::base64(signature_file));
    }
};
fakes::SigningKey* Minisign::key_ = nullptr;
fakes::SigningKey* Minisign::other_ = nullptr;

TEST_F(Minisign, ThePublicKeyIsTheBase64OfItsFileIn152Characters) {
    // The 42 key bytes make 56 characters. With a line end and a 56-byte comment line, that is 113
    // bytes, which base64 turns into 38 groups of four.
    EXPECT_EQ(key_->pubkey_base64().size(), 152u);
    auto k = minisign::decode_public_key(key_->pubkey_base64());
    ASSERT_TRUE(k) << k.error();
    // minisign names the key by its id in the file's comment.
    EXPECT_NE(key_->pubkey_file().find(minisign::key_id_text(k->key_id)), std::string::npos);
}

TEST(MinisignKeyId, ReadsAsTheToolPrintsItWithoutLeadingZeros) {
    using Id = std::array<unsigned char, 8>;
    // The id is stored lowest byte first, so the last byte gives the first digits: 0xf6 at the end
    // reads "F6…" and 0x06 reads "6…", one digit shorter. An id of zero still gives one digit.
    const std::pair<Id, const char*> cases[] = {
        {{0x2a, 0x4f, 0x4a, 0x7e, 0x10, 0x32, 0x54, 0xf6}, "F65432107E4A4F2A"},
        {{0x2a, 0x4f, 0x4a, 0x7e, 0x10, 0x32, 0x54, 0x06}, "65432107E4A4F2A"},
        {{0x2a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "2A"},
        {{0, 0, 0, 0, 0, 0, 0, 0}, "0"},
    };
    for (const auto& [id, text] : cases) EXPECT_EQ(minisign::key_id_text(id), text);
}

TEST_F(Minisign, PrehashedAndLegacySignaturesOfTheToolVerify) {
    const auto data = package_bytes();
    const auto prehashed = key_->sign_bytes(data);
    // The flag asks for the legacy algorithm, which signs the data itself where the prehashed one
    // signs its hash.
    const auto legacy = key_->sign_bytes(data, true);
    auto p = minisign::parse_signature(prehashed);
    auto l = minisign::parse_signature(legacy);
    ASSERT_TRUE(p) << p.error();
    ASSERT_TRUE(l) << l.error();
    EXPECT_TRUE(p->prehashed);
    EXPECT_FALSE(l->prehashed);
    EXPECT_EQ(p->trusted_comment, fakes::signed_comment("0.2.8"));
    auto ok = check(data, prehashed);
    EXPECT_TRUE(ok) << ok.error();
    ok = check(data, legacy);
    EXPECT_TRUE(ok) << ok.error();
    // Windows line ends and a missing final newline are the same file.
    std::string crlf;
    for (char c : prehashed) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // The last two characters are the final "\r\n", so this drops the whole line end and not half
    // of it.
    ok = check(data, crlf.substr(0, crlf.size() - 2));
    EXPECT_TRUE(ok) << ok.error();
}

TEST_F(Minisign, EachKindOfDamageIsRejectedNamingTheFailedCheck) {
    const auto data = package_bytes();
    std::string flipped = data;
    flipped[flipped.size() / 2] ^= 0x20;
    // Both algorithms must give the same error texts, so each case runs once for either.
    for (bool legacy : {false, true}) {
        const auto sig = key_->sign_bytes(data, legacy);
        struct Case {
            const char* what;
            std::string data;
            std::string signature;
            const char* error;
        };
        // A case differs from a good pair in one place. The global signature covers the signature
        // as well as the trusted comment, so the damaged signature breaks both checks, and its
        // expected text shows that the package is checked first. Byte 20 lies in the signature
        // proper, after 2 algorithm bytes and 8 key id bytes; damage in those would give another
        // error.
        const Case cases[] = {
            {"a flipped package byte", flipped, sig, "The update's signature doesn't match the package"},
            {"a shorter package", data.substr(1), sig, "The update's signature doesn't match the package"},
            {"another key", data, other_->sign_bytes(data, legacy), "The update was signed with another key ("},
            {"an edited trusted comment", data, with_line(sig, 2, "trusted comment: timestamp:1\tfile:package"),
             "The update's trusted comment doesn't match its global signature"},
            {"a damaged global signature", data, with_line(sig, 3, damaged_base64(line_of(sig, 3), 5)),
             "The update's trusted comment doesn't match its global signature"},
            {"a damaged signature", data, with_line(sig, 1, damaged_base64(line_of(sig, 1), 20)),
             "The update's signature doesn't match the package"},
        };
        for (const auto& c : cases) {
            auto got = check(c.data, c.signature);
            ASSERT_FALSE(got) << c.what << (legacy ? " (legacy)" : "");
            // rfind from position 0 tests for a prefix. The text about another key goes on after
            // the bracket, so it can't be compared whole.
            EXPECT_EQ(got.error().rfind(c.error, 0), 0u) << c.what << ": " << got.error();
        }
    }
}

TEST_F(Minisign, AMalformedSignatureFileIsRefusedBeforeAnyCheck) {
    const auto sig = key_->sign_bytes("x");
    const std::string main = line_of(sig, 1);
    auto main_bytes = *minisign::base64_decode(main);
    std::string other_algorithm = main_bytes;
    // The second letter of the two that name the algorithm, giving "EX". The length stays 74
    // bytes, so the algorithm check is the one that fails.
    other_algorithm[1] = 'X';
    // The second case searches back from before the final newline and so keeps three lines. The
    // signature line is read strictly: an extra "=" or a leading space is refused. Its first 40
    // characters are good base64 but hold 30 bytes, not 74.
    const std::pair<std::string, const char*> cases[] = {
        {"", "expected four lines"},
        {sig.substr(0, sig.rfind('\n', sig.size() - 2) + 1), "expected four lines"},
        {sig + "extra\n", "expected four lines"},
        {with_line(sig, 0, "comment: x"), "the first line is not an untrusted comment"},
        {with_line(sig, 2, "trusted comment:x"), "the third line is not a trusted comment"},
        {with_line(sig, 1, main + "="), "the signature line is not the base64 of 74 bytes"},
        {with_line(sig, 1, main.substr(0, 40)), "the signature line is not the base64 of 74 bytes"},
        {with_line(sig, 1, " " + main), "the signature line is not the base64 of 74 bytes"},
        {with_line(sig, 1, fakes::base64(other_algorithm)), "its algorithm is neither ED nor Ed"},
        {with_line(sig, 3, fakes::base64(std::string(63, 'a'))), "the global signature is not the base64 of 64 bytes"},
    };
    for (const auto& [file, why] : cases) {
        auto got = minisign::parse_signature(file);
        ASSERT_FALSE(got) << why;
        EXPECT_EQ(got.error(), std::string("The update's signature file is malformed: ") + why);
    }
    // Fails at the outer layer, before there is a signature file to parse, and so has a text of
    // its own without the "malformed" prefix.
    auto not_base64 = minisign::verify_base64(public_key(), "x", "not base64!");
    ASSERT_FALSE(not_base64);
    EXPECT_EQ(not_base64.error(), "The update's signature is not base64");
}

TEST_F(Minisign, AKeyThatDoesNotDecodeIsRefusedWithItsReason) {
    const std::string file = key_->pubkey_file();
    const std::string key_line = line_of(file, 1);
    std::string secret_like = *minisign::base64_decode(key_line);
    // Turns the algorithm into "ED", which is valid in a signature but not in a public key.
    secret_like[1] = 'D';
    // Apart from the first two, the texts are encoded again after the damage, so the outer base64
    // decodes and the check inside is reached. Cutting 4 characters off the key line removes one
    // whole group, which leaves valid base64 of 39 bytes.
    const std::pair<std::string, const char*> cases[] = {
        {"", "The updater public key is invalid: expected an untrusted comment and one key line"},
        {"not base64", "The updater public key is invalid: it is not base64"},
        {fakes::base64(key_line), "The updater public key is invalid: expected an untrusted comment and one key line"},
        {fakes::base64(with_line(file, 1, key_line.substr(4))),
         "The updater public key is invalid: its key line is not the base64 of 42 bytes"},
        {fakes::base64(with_line(file, 1, fakes::base64(secret_like))),
         "The updater public key is invalid: its algorithm is not Ed25519"},
        {fakes::base64(with_line(file, 0, "comment: x")),
         "The updater public key is invalid: expected an untrusted comment and one key line"},
    };
    for (const auto& [text, error] : cases) {
        auto got = minisign::decode_public_key(text);
        ASSERT_FALSE(got) << error;
        EXPECT_EQ(got.error(), error);
    }
}

TEST(Version, PrecedenceFollowsSemanticVersioning) {
    // Each is lower than the next.
    const char* ordered[] = {"0.2.6",         "0.2.7-rc.1",     "0.2.7",          "0.2.9",
                             "0.2.10",        "0.3.0-alpha",    "0.3.0-alpha.1",  "0.3.0-alpha.beta",
                             "0.3.0-beta",    "0.3.0-beta.1",   "0.3.0-beta.2",   "0.3.0-beta.11",
                             "0.3.0-rc.1",    "0.3.0",          "1.0.0",          "10.0.0"};
    // Compares neighbours in both directions. The list holds pairs that plain text order gets
    // wrong, such as 0.2.9 before 0.2.10 and beta.2 before beta.11. A pre-release comes before its
    // release, and a numeric part before a word, as in alpha.1 and alpha.beta.
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        auto a = Version::parse(ordered[i]);
        auto b = Version::parse(ordered[i + 1]);
        ASSERT_TRUE(a && b) << ordered[i] << " " << ordered[i + 1];
        EXPECT_LT(compare(*a, *b), 0) << ordered[i] << " < " << ordered[i + 1];
        EXPECT_GT(compare(*b, *a), 0) << ordered[i + 1] << " > " << ordered[i];
    }
    // The build part does not count.
    EXPECT_EQ(compare(*Version::parse("1.2.3+a.1"), *Version::parse("1.2.3+b-2")), 0);
    EXPECT_EQ(compare(*Version::parse("1.2.3-x"), *Version::parse("1.2.3-x")), 0);
}

TEST(Version, OnlySemanticVersionsParse) {
    // 18446744073709551616 is 2^64, one more than a 64-bit number holds, and must be refused, not
    // wrapped to 0. The names with slashes matter because a version becomes a folder name on
    // install.
    for (const char* bad : {"", "../../x", "0.2", "0.2.8.1", "v0.2.8", "01.2.3", "1.02.3", "1.2.03", "1.2.3-",
                            "1.2.3-01", "1.2.3-a..b", "1.2.3-a/b", "1.2.3+", "1.2.3+a..b", "1.2.3/..", "1.2.x",
                            "-1.2.3", "1.2.3 ", "18446744073709551616.0.0", "1.2.3-é"})
        EXPECT_FALSE(Version::parse(bad)) << bad;
    // The limits from the accepted side: 2^64 − 1 still fits. The rule against leading zeros
    // covers numeric pre-release parts, so "01" fails above, while "0a" is a word and "007"
    // belongs to the build part.
    for (const char* good : {"0.0.0", "18446744073709551615.0.0", "1.2.3-0", "1.2.3-0a", "1.2.3-x-y.7+build.007"})
        EXPECT_TRUE(Version::parse(good)) << good;
}

}  // namespace
