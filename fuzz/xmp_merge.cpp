// The XMP sidecar merge, on a sidecar found on a card or drive: any text merges or fails with a
// message, and a merged text is well-formed again, so the next hand-off can read it.
#include "common.hpp"
#include "xmp/merge.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::text_of(data, size);
    vedeve::xmp::Sidecar sidecar;
    sidecar.state = vedeve::cull_pick::CullState::Reject;
    sidecar.score = 0.25f;
    sidecar.orientation = 6;
    sidecar.shoot = "R&D <\"x\">";
    sidecar.moment = "First look";
    (void)vedeve::xmp::bag_values(text);
    auto merged = vedeve::xmp::try_merge(text, sidecar);
    if (!merged) return 0;
    auto again = vedeve::xmp::try_merge(*merged, sidecar);
    if (!again && again.error().display().starts_with("This sidecar isn't valid XMP"))
        fuzz::broken("a merged sidecar is no longer well-formed");
    return 0;
}
