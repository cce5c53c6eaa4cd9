// The model hub's Git LFS pointer over any bytes: it never crashes, and a pointer it reads is
// exactly the text it would write for that digest and size, so nothing but the one form passes.
#include "common.hpp"
#include "models/digests.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vedeve;
    const auto bytes = fuzz::text_of(data, size);
    auto pointer = models::read_lfs_pointer(bytes);
    if (!pointer) {
        if (pointer.error().empty()) fuzz::broken("a refusal without a reason");
        return 0;
    }
    if (size > models::kMaxPointerBytes) fuzz::broken("a pointer longer than the limit");
    if (!models::is_sha256_hex(pointer->sha256)) fuzz::broken("an oid that is not 64 lower-case hex digits");
    if (models::lfs_pointer_text(*pointer) != bytes) fuzz::broken("a pointer read from another text than its own");
    return 0;
}
