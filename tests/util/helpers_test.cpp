/*
 * Checks the hash, id, time and text helpers against fixed answers or an outside reference. The
 * hash test needs the xxhsum program on the path and compares its output for the same bytes,
 * written to a file.
 */
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "support/testkit.hpp"
#include "util/hash.hpp"
#include "util/ids.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

using namespace vedeve;

TEST(Hashes, MatchXxhsum) {
    testkit::TempDir dir;
    std::string bytes;
    // The bytes run through 0 to 250 in a scrambled order that repeats every 251.
    for (int i = 0; i < 100000; ++i) bytes += static_cast<char>(i * 31 % 251);
    for (const std::string& content : {std::string(), std::string("hello"), bytes}) {
        auto f = dir / "f.bin";
        testkit::write_file(f, content);
        std::string h2 = testkit::run_capture("xxhsum -H2 " + f.string());
        EXPECT_EQ(h2.substr(0, 32), util::xxh3_128_hex(content));
        std::string h3 = testkit::run_capture("xxhsum -H3 " + f.string());
        auto eq = h3.find("= ");
        // The digits may follow "= " or start the line, depending on how xxhsum prints them.
        std::string digits = eq == std::string::npos ? h3.substr(0, 16) : h3.substr(eq + 2, 16);
        EXPECT_EQ(digits, util::xxh3_64_hex(content));

        util::Xxh3Stream s;
        // Feeding two parts, 2 and 3 bytes for "hello", must equal hashing at once.
        s.update(content.data(), content.size() / 2);
        s.update(content.data() + content.size() / 2, content.size() - content.size() / 2);
        EXPECT_EQ(s.hex(), util::xxh3_128_hex(content));
    }
}

TEST(Ids, Version4Hex) {
    // 12 + 1 + 3 + 1 + 15 makes 32 digits.
    std::regex re("^[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto id = util::new_uuid_hex();
        EXPECT_TRUE(std::regex_match(id, re)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Time, Rfc3339WholeSecondsUtc) {
    EXPECT_EQ(util::rfc3339_utc(1714558830), "2024-05-01T10:20:30Z");
    EXPECT_TRUE(std::regex_match(util::now_rfc3339(), std::regex(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$)")));
}

TEST(Text, LowerTrimAndFormEncode) {
    // The last sigma of a word becomes "ς", the first "σ".
    EXPECT_EQ(util::lower("DCIM Ünïcode ΣΑΣ"), "dcim ünïcode σας");
    EXPECT_EQ(util::lower("I"), "i");  // root locale, never Turkish
    EXPECT_EQ(util::trim_white_space("\u00a0\u3000 name\t\n\u2003"), "name");
    EXPECT_EQ(util::trim_white_space(" \u200b x"), "\u200b x");  // ZWSP is not White_Space
    EXPECT_EQ(util::form_encode("a b*-._~/é"), "a+b*-._%7E%2F%C3%A9");
}
