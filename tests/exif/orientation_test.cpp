/*
 * Checks which orientation value is read from raw bytes: a plain TIFF block, a JPEG holding one,
 * or unknown bytes scanned for TIFF blocks. One table pairs inputs with expected results, and a
 * single loop feeds each row to the reader. Row 10 gets its final bytes and result only after the
 * table is built, so that patch must stay ahead of the loop.
 */
#include <gtest/gtest.h>

#include "media/orientation.hpp"
#include "support/tiff_builder.hpp"

using namespace vedeve;
using namespace vedeve::testkit;

namespace {

std::optional<std::uint8_t> orientation(const std::string& s) {
    return media::container_orientation_value({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

// Bytes of an unknown container with TIFF blocks placed at the given offsets.
std::string unknown_with(std::vector<std::pair<std::size_t, std::string>> blocks, std::size_t size) {
    std::string out(size, 'z');
    out.replace(0, 4, "ZZZZ");
    // Overwrites filler in place, so the length stays `size` as long as each block ends inside it.
    for (auto& [at, b] : blocks) out.replace(at, b.size(), b);
    return out;
}

}  // namespace

TEST(Orientation, CasesByContainerAndScan) {
    std::string o6 = TiffBuilder().build({t_short(274, 6)});
    std::string none = TiffBuilder().build({t_ascii(272, "Cam")});
    std::string long3 = TiffBuilder(true).build({t_long(274, 3)});
    std::string byte8 = TiffBuilder().build({t_byte(274, 8)});
    std::string short300 = TiffBuilder().build({t_short(274, 300)});
    std::string thumb_only = TiffBuilder().build({t_ascii(272, "Cam")}, {}, {t_short(274, 6)});

    std::vector<std::pair<std::size_t, std::string>> sixteen_empty;
    for (std::size_t i = 0; i < 16; ++i) sixteen_empty.push_back({100 + i * 200, none});
    // Copied before the seventeenth block is added, because a later row still needs the empty ones
    // alone. They start at 100, 300, up to 3100; the block with the value starts at 3300.
    auto seventeen = sixteen_empty;
    seventeen.push_back({100 + 16 * 200, o6});

    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::uint8_t> want;
    } cases[] = {
        {"TIFF with orientation 6", o6, 6},
        {"LONG 3", long3, 3},
        {"BYTE 8", byte8, 8},
        {"SHORT 300 is none", short300, std::nullopt},
        {"thumbnail IFD only", thumb_only, std::nullopt},
        {"JPEG container", jpeg_with_exif(o6), 6},
        // The container answers alone: a later TIFF block is never looked at.
        {"container without orientation", jpeg_with_exif(none) + o6, std::nullopt},
        {"unknown container, TIFF at 1000", unknown_with({{1000, o6}}, 4000), 6},
        {"unknown container, TIFF at 300000", unknown_with({{300000, o6}}, 301000), std::nullopt},
        {"16 empty blocks then one with a value", unknown_with(seventeen, 4000), std::nullopt},
        {"15 empty blocks then one with a value", unknown_with({sixteen_empty.begin() + 1, sixteen_empty.end()}, 4000), std::nullopt},
        {"short buffer", std::string("abcdefgh"), std::nullopt},
    };
    // The 15-then-value case: put the value after the 15 empty ones.
    cases[10].bytes = unknown_with({sixteen_empty.begin() + 1, sixteen_empty.end()}, 4000);
    // Without the block at 100, the one at 3300 is the sixteenth and still gets read; in the row
    // before, it is the seventeenth and does not. Index 10 depends on the table's order.
    cases[10].bytes.replace(100 + 16 * 200, o6.size(), o6);
    cases[10].want = 6;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(orientation(c.bytes), c.want);
    }
}
