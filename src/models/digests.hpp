// The two small texts a model's published digests travel in, each read strictly from bytes alone:
// the Git LFS pointer the model hub answers for one file of a pinned revision, and the file of
// digests kept beside a downloaded model, so that later starts can check it without the network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace vedeve::models {

// The most a pointer may hold; a longer answer is no pointer.
inline constexpr std::size_t kMaxPointerBytes = 1024;

struct LfsPointer {
    std::string sha256;  // 64 lower-case hex digits
    std::uint64_t size = 0;
    bool operator==(const LfsPointer&) const = default;
};

// Exactly three lines, each ending in a line break:
//   "version https://git-lfs.github.com/spec/v1", "oid sha256:{64 lower-case hex}", "size {decimal}".
// Anything else (more than kMaxPointerBytes, other or further lines, a size with a sign, a leading
// zero or past 64 bits) is refused with a reason that reads after "…: ".
Result<LfsPointer, std::string> read_lfs_pointer(std::string_view bytes);

// The pointer text of a file with this digest and size, as the hub writes it.
std::string lfs_pointer_text(const LfsPointer& pointer);

// One digest kept beside a model: the file's catalogue name, where on the model hub its pointer
// was read (the path below the hub's address, so that a changed address keeps it), its size and
// its digest.
struct KeptDigest {
    std::string name;
    std::string source;
    std::uint64_t size = 0;
    std::string sha256;
    bool operator==(const KeptDigest&) const = default;
};

// The kept file's name in the model folder.
inline constexpr const char* kKeptDigestsFile = "published-sha256.json";

// {"files":[{"name","source","size","sha256"}…]}, compact, in that key order.
std::string kept_digests_text(const std::vector<KeptDigest>& kept);
// The strict reader of that text: every field required, a digest of 64 lower-case hex digits, no
// name twice. Refuses anything else with the reason.
Result<std::vector<KeptDigest>, std::string> read_kept_digests(std::string_view text);

// True for 64 lower-case hexadecimal digits.
bool is_sha256_hex(std::string_view text);

}  // namespace vedeve::models
