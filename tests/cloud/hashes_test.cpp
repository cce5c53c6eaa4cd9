// Upload hashes against the standard tools (xxhsum, sha1sum, md5sum, and Dropbox's content hash
// rebuilt from split and sha256sum), fed whole or in pieces; moving the hashes through a file;
// positioned reads; and the comparison of a stored file with the local values.
#include <gtest/gtest.h>

#include <random>

#include "cloud/hashes.hpp"
#include "support/testkit.hpp"

namespace vedeve::cloud {
namespace {

// The same size and seed give the same bytes on each run, because the standard fixes the output of
// mt19937. The cast keeps the low eight bits of each number.
std::string seeded_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(rng());
    return out;
}

// The tools print the digest, a space and then the file name, so the text is cut at the first
// space or line end. A command without output gives an empty string.
std::string first_word(const std::string& command) {
    auto out = testkit::run_capture(command);
    return out.substr(0, out.find_first_of(" \n"));
}

// The oracle texts of `file`: XXH3-128 and each provider hash by the standard tools.
struct Oracle {
    std::string xxh3, box, gdrive, dropbox;
};
Oracle oracle(const testkit::TempDir& dir, const std::filesystem::path& file) {
    // The path goes into the shell between single quotes, so it must not contain one itself.
    const std::string f = "'" + file.string() + "'";
    // The Dropbox command empties this folder on each call, or blocks of an earlier file would be
    // hashed too. It also changes into it, so the file's path must be absolute. The names split
    // gives sort in block order, and xxd turns the hex back into bytes because the outer hash
    // covers the raw digests.
    const std::string blocks = (dir / "blocks").string();
    Oracle o;
    o.xxh3 = first_word("xxhsum -H2 " + f);
    o.box = first_word("sha1sum " + f);
    o.gdrive = first_word("md5sum " + f);
    // Dropbox: the SHA-256 of each 4 MiB block, the digests laid end to end, the SHA-256 of that.
    o.dropbox = first_word("set -e; rm -rf '" + blocks + "'; mkdir '" + blocks + "'; cd '" + blocks +
                           "'; split -b 4194304 " + f + " b.; for b in $(ls | sort); do sha256sum \"$b\" | cut -c1-64; done"
                           " | tr -d '\\n' | xxd -r -p | sha256sum");
    return o;
}

// The piece size must be above zero, or the loop would never move on. The last piece is cut to
// what is left, and empty input makes no update at all. finish() is called on an rvalue, so the
// object is used up by it.
Hashes::Sums feed(Provider provider, const std::string& bytes, std::size_t piece) {
    Hashes h(provider);
    for (std::size_t at = 0; at < bytes.size(); at += piece) h.update(std::string_view(bytes).substr(at, piece));
    EXPECT_EQ(h.position(), bytes.size());
    return std::move(h).finish();
}

TEST(Hashes, MatchTheStandardToolsWholeAndInPieces) {
    testkit::TempDir dir;
    // No bytes, exactly one Dropbox block, and one byte more, which starts a second block.
    for (std::size_t size : {std::size_t{0}, std::size_t{4194304}, std::size_t{4194305}}) {
        const std::string bytes = seeded_bytes(size, static_cast<unsigned>(size) + 1);
        const auto file = dir / ("f" + std::to_string(size));
        testkit::write_file(file, bytes);
        const Oracle o = oracle(dir, file);
        // The lengths are checked first so that a missing tool shows up here and not as a mismatch
        // of the hashes.
        ASSERT_EQ(o.xxh3.size(), 32u);
        ASSERT_EQ(o.dropbox.size(), 64u);
        const struct {
            Provider provider;
            std::string expected;
        } cases[] = {{Provider::Dropbox, o.dropbox}, {Provider::Box, o.box}, {Provider::GoogleDrive, o.gdrive}};
        for (const auto& c : cases) {
            // The larger pieces don't line up with the 4 MiB blocks. For 4194305 bytes, 3 MiB
            // pieces leave the block open after the first update and the second one fills it and
            // begins the next, while a 5 MiB piece crosses the boundary in a single update.
            for (std::size_t piece : {std::size_t{1}, std::size_t{3} << 20, std::size_t{5} << 20}) {
                // One byte at a time through 4 MiB is slow in a debug build: one provider shows it.
                if (piece == 1 && size > 0 && c.provider != Provider::Dropbox) continue;
                const auto sums = feed(c.provider, bytes, piece);
                EXPECT_EQ(sums.xxh3, o.xxh3) << size << " " << piece;
                EXPECT_EQ(sums.provider, c.expected) << c.provider.display_name() << " " << size << " " << piece;
            }
            // Reading from the file has to give the same digests as feeding the bytes by hand.
            Hashes whole(c.provider);
            ASSERT_TRUE(whole.advance_to(file, size));
            const auto sums = std::move(whole).finish();
            EXPECT_EQ(sums.xxh3, o.xxh3);
            EXPECT_EQ(sums.provider, c.expected);
        }
    }
}

TEST(Hashes, EmptyInputGivesEachDigestOfNoBytes) {
    // With no blocks there are no digests to join, so Dropbox's value is the SHA-256 of nothing
    // and not the hash of an empty block's digest.
    EXPECT_EQ(Hashes(Provider::Dropbox).finish().provider, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Hashes(Provider::Box).finish().provider, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(Hashes(Provider::GoogleDrive).finish().provider, "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Hashes(Provider::Box).finish().xxh3, "99aa06d3014798d86001c324468d497f");
}

TEST(Hashes, AdvanceReadsForwardInEightMebibytesAndStartsOverWhenMovedBack) {
    testkit::TempDir dir;
    const std::string bytes = seeded_bytes(20 * 1024 * 1024 + 5, 9);
    const auto file = dir / "big.bin";
    testkit::write_file(file, bytes);

    Hashes h(Provider::Box);
    // The counter runs on through the whole program, so only the difference around a call means
    // something.
    auto before = chunk_reads();
    ASSERT_TRUE(h.advance_to(file, 3 * 1024 * 1024));
    EXPECT_EQ(chunk_reads() - before, 1u);
    // To the position: nothing read.
    before = chunk_reads();
    ASSERT_TRUE(h.advance_to(file, 3 * 1024 * 1024));
    EXPECT_EQ(chunk_reads() - before, 0u);
    // Forward to the end: 3 MiB → 11 → 19 → end.
    before = chunk_reads();
    // 17 MiB and 5 bytes remain, which takes two reads of 8 MiB and one of 1 MiB and 5 bytes.
    ASSERT_TRUE(h.advance_to(file, bytes.size()));
    EXPECT_EQ(chunk_reads() - before, 3u);
    EXPECT_EQ(h.position(), bytes.size());
    // Back to 1 MiB: from byte 0 again, one read, and the hashes describe exactly that prefix.
    before = chunk_reads();
    ASSERT_TRUE(h.advance_to(file, 1024 * 1024));
    EXPECT_EQ(chunk_reads() - before, 1u);
    EXPECT_EQ(h.position(), 1024u * 1024);
    // Feeding the rest must end at the digests of the whole file. Bytes left in the state from
    // before the move back would change both.
    h.update(std::string_view(bytes).substr(1024 * 1024));
    const auto sums = std::move(h).finish();
    EXPECT_EQ(sums.provider, first_word("sha1sum '" + file.string() + "'"));
    EXPECT_EQ(sums.xxh3, first_word("xxhsum -H2 '" + file.string() + "'"));
}

TEST(Hashes, AdvancePastTheEndStopsAtTheLastPieceWithTheReadError) {
    testkit::TempDir dir;
    const auto file = dir / "short.bin";
    testkit::write_file(file, seeded_bytes(9 * 1024 * 1024, 4));
    Hashes h(Provider::GoogleDrive);
    // The file has 9 MiB. The first 8 MiB are read and hashed, the next piece comes up short and
    // fails as a whole, so the position stays at 8 MiB and not at 9.
    auto moved = h.advance_to(file, 20 * 1024 * 1024);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), "unexpected end of file");
    EXPECT_EQ(h.position(), 8u * 1024 * 1024);
}

TEST(Hashes, ReadsArePositionedExactAndFailPastTheEnd) {
    testkit::TempDir dir;
    const auto file = dir / "a.bin";
    testkit::write_file(file, "0123456789");
    EXPECT_EQ(read_chunk(file, 3, 4).value(), "3456");
    // Reading no bytes exactly at the end is allowed.
    EXPECT_EQ(read_chunk(file, 10, 0).value(), "");
    // Bytes 8 to 12 are asked for and the file ends after byte 9. The read fails instead of
    // returning the two bytes that exist.
    auto past = read_chunk(file, 8, 5);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error(), "unexpected end of file");

    // The asynchronous read runs the same checks, but its errors get a prefix saying that the
    // original couldn't be read.
    EXPECT_EQ(read_async(file, 0, 2).get().value(), "01");
    auto eof = read_async(file, 8, 5).get();
    ASSERT_FALSE(eof);
    EXPECT_EQ(eof.error(), "Couldn't read the original: unexpected end of file");
    auto missing = read_async(dir / "gone.bin", 0, 1).get();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Couldn't read the original: No such file or directory");
}

TEST(Hashes, VerifyComparesSizeThenChecksum) {
    const std::string sha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
    // The first row has equal hashes and a wrong size, so the size decides before the checksum is
    // looked at. A missing checksum is a failure, not a pass. Letter case in the hex text doesn't
    // matter, but the length does: a stored value that merely begins with the right hash is a
    // mismatch.
    const struct {
        Provider provider;
        RemoteFile stored;
        std::uint64_t size;
        std::string hash;
        // nullopt means the stored file matches; otherwise this is the message for the user.
        std::optional<std::string> expected;
    } cases[] = {
        {Provider::Dropbox, {"id", "ab", 0}, 10, "ab", "Dropbox stored 0 bytes, the original has 10"},
        {Provider::Box, {"id", std::nullopt, 10}, 10, sha1, "Box didn't report a checksum for the upload"},
        {Provider::Box, {"id", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709", 10}, 10, sha1, std::nullopt},
        {Provider::Box, {"id", sha1, 10}, 10, sha1, std::nullopt},
        {Provider::Box, {"id", "0" + sha1.substr(1), 10}, 10, sha1, "Checksum mismatch after upload to Box"},
        {Provider::GoogleDrive, {"id", sha1 + "00", 10}, 10, sha1, "Checksum mismatch after upload to Google Drive"},
    };
    for (const auto& c : cases) EXPECT_EQ(verify(c.provider, c.stored, c.size, c.hash), c.expected) << c.stored.size;
}

}  // namespace
}  // namespace vedeve::cloud
