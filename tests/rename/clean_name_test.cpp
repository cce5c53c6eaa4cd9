#include <gtest/gtest.h>

#include "rename/clean_name.hpp"

namespace vedeve::rename {
namespace {

TEST(CleanName, Table) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  ..My: Shoot?.. ", "My- Shoot-"},
        {"...", ""},
        {". x .", "x"},
        {"a/b\\c", "a-b-c"},
        {"a\tb", "a-b"},
        {"<>:\"/\\|?*", "---------"},
        {"\x7f\xc2\x80\xc2\x9f", "---"},          // DEL, U+0080 and U+009F are control characters
        {"\xc2\xa0" "Caf\xc3\xa9" "\xe3\x80\x80", "Café"},  // no-break space and U+3000 are White_Space
        {"\xe2\x80\x82.x.\xe2\x80\x8a", "x"},      // U+2002 and U+200A
        {"日本語", "日本語"},
        {"", ""},
        {"a\xff" "z", "a\xff" "z"},  // an invalid byte is kept as it is
    };
    for (const auto& c : cases) EXPECT_EQ(clean_name(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vedeve::rename
