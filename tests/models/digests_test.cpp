// The two digest texts read from bytes alone: the model hub's Git LFS pointer and the digests kept
// beside a model.
#include <gtest/gtest.h>

#include "models/digests.hpp"

using namespace vedeve;
using models::KeptDigest;
using models::LfsPointer;

namespace {

// The one valid digest the cases start from. They bend it to break the length rule: substr(1)
// leaves 63 digits, and appending "0" makes 65.
const std::string kDigest = "4d7a214614ab2935c943f9e0ff69d22eadbb8f32b1258daaa5e2ca24d17e2393";
// Ends with its line break so that further lines can be joined on directly. Used alone, it is also
// the case of a pointer that stops after its first line.
const std::string kVersion = "version https://git-lfs.github.com/spec/v1\n";

}  // namespace

// The text written back is compared byte for byte, so line order, spacing and the final line break
// must survive the trip, not just the two values.
TEST(LfsPointer, ReadsTheHubsPointerAndWritesItBack) {
    const std::string text = kVersion + "oid sha256:" + kDigest + "\nsize 88532934\n";
    auto read = models::read_lfs_pointer(text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, (LfsPointer{kDigest, 88532934}));
    EXPECT_EQ(models::lfs_pointer_text(*read), text);

    // The limits of a size: zero, and the largest 64-bit value.
    EXPECT_EQ(models::read_lfs_pointer(kVersion + "oid sha256:" + kDigest + "\nsize 0\n")->size, 0u);
    // This is 2^64 - 1. The refusal table below holds its neighbour 18446744073709551616, so the
    // two tests together pin the exact edge of the range.
    EXPECT_EQ(models::read_lfs_pointer(kVersion + "oid sha256:" + kDigest + "\nsize 18446744073709551615\n")->size,
              18446744073709551615ull);
}

// Compares the whole reason, so a refusal for the wrong cause fails too. Several inputs break more
// than one rule, and their expected text fixes which check must come first.
TEST(LfsPointer, RefusesEverythingElseWithItsReason) {
    const std::string oid = "oid sha256:" + kDigest + "\n";
    struct Case {
        std::string name;
        std::string text;
        std::string reason;
    };
    // Lines are expected in a fixed order: with the size first, the reader reports a missing oid
    // line, as it does when an extension line stands there. Length is judged before content: the 2
    // KiB answer begins with a valid pointer, yet it gets the 1 KiB reason and not the one about
    // more than three lines. 1025 bytes is one past that limit.
    const std::vector<Case> cases = {
        {"empty", "", "the answer isn't a Git LFS pointer"},
        {"an HTML page", "<!DOCTYPE html>\n<html><head><title>Hugging Face</title></head><body>model</body></html>\n",
         "the answer isn't a Git LFS pointer"},
        {"another version", "version https://git-lfs.github.com/spec/v2\n" + oid + "size 5\n",
         "the answer isn't a Git LFS pointer"},
        {"Windows line breaks", "version https://git-lfs.github.com/spec/v1\r\n" + oid + "size 5\r\n",
         "the answer isn't a Git LFS pointer"},
        {"only the version line", kVersion, "the pointer has no oid line"},
        {"no oid line", kVersion + "size 5\n", "the pointer has no oid line"},
        {"no size line", kVersion + oid, "the pointer has no size line"},
        {"size before oid", kVersion + "size 5\n" + oid, "the pointer has no oid line"},
        {"another hash", kVersion + "oid sha1:" + kDigest.substr(0, 40) + "\nsize 5\n",
         "the pointer's oid isn't a SHA-256"},
        {"upper-case hex", kVersion + "oid sha256:" + std::string(64, 'A') + "\nsize 5\n",
         "the pointer's oid isn't 64 lower-case hexadecimal digits"},
        {"63 digits", kVersion + "oid sha256:" + kDigest.substr(1) + "\nsize 5\n",
         "the pointer's oid isn't 64 lower-case hexadecimal digits"},
        {"65 digits", kVersion + "oid sha256:" + kDigest + "0\nsize 5\n",
         "the pointer's oid isn't 64 lower-case hexadecimal digits"},
        {"a space after the digest", kVersion + "oid sha256:" + kDigest + " \nsize 5\n",
         "the pointer's oid isn't 64 lower-case hexadecimal digits"},
        {"a negative size", kVersion + oid + "size -5\n", "the pointer's size isn't a whole number of bytes"},
        {"a signed size", kVersion + oid + "size +5\n", "the pointer's size isn't a whole number of bytes"},
        {"a leading zero", kVersion + oid + "size 05\n", "the pointer's size isn't a whole number of bytes"},
        {"an empty size", kVersion + oid + "size \n", "the pointer's size isn't a whole number of bytes"},
        {"past 64 bits", kVersion + oid + "size 18446744073709551616\n",
         "the pointer's size isn't a whole number of bytes"},
        {"a fractional size", kVersion + oid + "size 5.0\n", "the pointer's size isn't a whole number of bytes"},
        {"no final line break", kVersion + oid + "size 5", "the pointer's last line has no line break"},
        {"an extension line", kVersion + "ext-0-foo sha256:" + kDigest + "\n" + oid + "size 5\n",
         "the pointer has no oid line"},
        {"a fourth line", kVersion + oid + "size 5\nx\n", "the pointer has more than three lines"},
        {"an empty fourth line", kVersion + oid + "size 5\n\n", "the pointer has more than three lines"},
        {"a 2 KiB answer", kVersion + oid + "size 5\n" + std::string(2048, '\n'), "the answer is longer than 1 KiB"},
        {"1025 bytes", std::string(1025, 'v'), "the answer is longer than 1 KiB"},
    };
    for (const auto& c : cases) {
        auto read = models::read_lfs_pointer(c.text);
        // Stops the whole test when a text is wrongly accepted, because the next line reads an
        // error that would not exist. The case name tells which row it was.
        ASSERT_FALSE(read) << c.name;
        EXPECT_EQ(read.error(), c.reason) << c.name;
    }
}

// First writes two records and reads them back, then feeds the reader texts it must refuse.
TEST(KeptDigests, RoundTripAndRefuseWhatIsNotTheirs) {
    // The pair covers a name with a folder in it, a size of zero and a digest of one repeated
    // digit. The comparison after reading also covers their order.
    const std::vector<KeptDigest> kept = {
        {"onnx/model_q4.onnx", "/onnx-community/embeddinggemma-2-ONNX/raw/daa72c51/onnx/model_q4.onnx", 490742, kDigest},
        {"tokenizer.json", "/onnx-community/embeddinggemma-2-ONNX/raw/daa72c51/tokenizer.json", 0, std::string(64, 'f')}};
    const std::string text = models::kept_digests_text(kept);
    // A search from the end limited to position 0 is a test for a prefix. It pins the compact form
    // and the order of the first fields, and leaves the rest to the round trip.
    EXPECT_EQ(text.rfind(R"({"files":[{"name":"onnx/model_q4.onnx","source":"/onnx-community/)", 0), 0u) << text;
    auto read = models::read_kept_digests(text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, kept);
    EXPECT_TRUE(models::read_kept_digests(R"({"files":[]})")->empty());

    // The fields of one record without braces or digest, so that each case can add its own digest.
    // Joined in twice with a valid digest, it makes the duplicate name that must be refused.
    const std::string good = R"("name":"a","source":"/r/raw/1/a","size":5)";
    struct Case {
        std::string text;
        std::string error;
    };
    // Each expected text is only a fragment that has to occur somewhere in the error, so the words
    // around it may change. Errors about a digest must name the record, here `a`, since a list can
    // hold many.
    for (const auto& c : std::vector<Case>{
             {"", "line 1"},
             {"[]", "invalid type: sequence, expected kept digests"},
             {R"({"files":{}})", "invalid type: map, expected a sequence"},
             {R"({"files":[{"name":"a","source":"/s","size":5}]})", "missing field `sha256`"},
             {R"({"files":[{)" + good + R"(,"sha256":")" + std::string(64, 'A') + R"("}]})",
              "the digest of `a` isn't 64 lower-case hexadecimal digits"},
             {R"({"files":[{)" + good + R"(,"sha256":")" + kDigest.substr(1) + R"("}]})",
              "the digest of `a` isn't 64 lower-case hexadecimal digits"},
             {R"({"files":[{"name":"a","source":"/s","size":-1,"sha256":")" + kDigest + R"("}]})",
              "invalid value: integer `-1`, expected u64"},
             {R"({"files":[{)" + good + R"(,"sha256":")" + kDigest + R"("},{)" + good + R"(,"sha256":")" + kDigest +
                  R"("}]})",
              "`a` is kept twice"},
             {R"({"files":[]} x)", "trailing characters"},
         }) {
        auto bad = models::read_kept_digests(c.text);
        ASSERT_FALSE(bad) << c.text;
        EXPECT_NE(bad.error().find(c.error), std::string::npos) << c.text << " -> " << bad.error();
    }
}
