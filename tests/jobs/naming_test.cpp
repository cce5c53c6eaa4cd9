/*
 * Checks how free text typed for jobs, subfolders and cards becomes folder names, mostly as tables
 * of input and expected result. Job names are cleaned, cut to 120 characters and 255 bytes, and
 * guarded against device names; with_suffix then shortens such a name again to make room for a
 * number. Subfolder names and card numbers are refused rather than repaired when they don't fit.
 * The expected strings are built from repeated characters, so each length limit can be worked out
 * by hand.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "jobs/naming.hpp"

namespace vedeve::jobs {
namespace {

// Takes a string rather than a char so that one multi-byte character can be repeated; `n` counts
// copies, so three bytes times 85 gives 255.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(JobFolderName, Table) {
    // The number alone doesn't make a folder: a blank name gives none. The device-name rule
    // ignores case and looks at the part before the first dot, so "Nul.final" gets a "_" while
    // "COM10" and "CONS" don't. It is applied to the joined text, which is why "PRN x" passes.
    struct Case {
        std::string number, name;
        std::optional<std::string> folder;
    } cases[] = {
        {"", "   ", std::nullopt},
        {"2024-017", "", std::nullopt},
        {"2024-017", "Smith / Jones", "2024-017 Smith - Jones"},
        {"  ", "Smith", "Smith"},
        {"", "con", "con_"},
        {"", "Nul.final", "Nul.final_"},
        {"", "COM0", "COM0_"},
        {"", " LPT9 ", "LPT9_"},
        {"", "aux.backup", "aux.backup_"},
        {"", "COM10", "COM10"},
        {"", "Console", "Console"},
        {"", "CONS", "CONS"},
        {"PRN", "x", "PRN x"},
        // 118 letters, ". " and more: the cut leaves a dot and a blank at the end, which go.
        {"", repeat("a", 118) + ". tail", repeat("a", 118)},
        {"", repeat("b", 130), repeat("b", 120)},
        {"", "con." + repeat("c", 116), "con." + repeat("c", 116) + "_"},  // 120 characters, then "_"
    };
    for (const auto& c : cases) EXPECT_EQ(job_folder_name(c.number, c.name), c.folder) << c.number << "|" << c.name;
}

TEST(JobFolderName, LongMultiByteNamesStayWithin255BytesWithTheirSuffix) {
    const std::string cjk = repeat("\xe5\xa9\x9a", 130);  // 婚 ×130: 120 characters are 360 bytes
    auto folder = job_folder_name("", cjk);
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, repeat("\xe5\xa9\x9a", 85));  // 255 bytes, cut on a character boundary

    // The suffix takes 4 of the 255 bytes and leaves 251, which holds 83 whole characters of 3
    // bytes.
    EXPECT_EQ(with_suffix(*folder, " (2)"), repeat("\xe5\xa9\x9a", 83) + " (2)");  // 249 + 4 bytes
    EXPECT_EQ(with_suffix("Smith", " (12)"), "Smith (12)");

    // A device name keeps its "_" whole, before the suffix.
    auto reserved = job_folder_name("", "con." + repeat("\xf0\x9f\x93\xb7", 116));  // 📷, 4 bytes each
    ASSERT_TRUE(reserved);
    EXPECT_EQ(*reserved, "con." + repeat("\xf0\x9f\x93\xb7", 62) + "_");  // 4 + 248 + 1 bytes
    // The prefix, "_" and suffix take 4 + 1 + 4 bytes and leave 246, so 61 characters (244 bytes)
    // fit.
    EXPECT_EQ(with_suffix(*reserved, " (2)"), "con." + repeat("\xf0\x9f\x93\xb7", 61) + "_ (2)");
    EXPECT_EQ(with_suffix("con_", " (3)"), "con_ (3)");
    EXPECT_EQ(with_suffix("foo_", " (3)"), "foo_ (3)");
}

TEST(FolderName, DatedNames) {
    // The bracket holds the first six characters of the id.
    EXPECT_EQ(folder_name_on("2025-03-07", "Smith wedding", "3f9a0c0123456789abcdef0123456789"),
              "2025-03-07 Smith wedding (3f9a0c)");
    EXPECT_EQ(folder_name_on("2025-03-07", " ... ", "3f9a0c0123456789abcdef0123456789"), "2025-03-07 Vedeve (3f9a0c)");
    // Neither the 120-character cut nor the device-name rule applies; the label is cut to 255 bytes.
    EXPECT_EQ(folder_name_on("2025-03-07", repeat("d", 150), "abcdef00"), "2025-03-07 " + repeat("d", 150) + " (abcdef)");
    EXPECT_EQ(folder_name_on("2025-03-07", "con", "abcdef00"), "2025-03-07 con (abcdef)");
    // The date with its blank takes 11 bytes and the bracket with its blank 9, which leaves 235:
    // 78 characters of 3 bytes.
    const std::string long_cjk = folder_name_on("2025-03-07", repeat("\xe5\xa9\x9a", 100), "abcdef00");
    EXPECT_EQ(long_cjk, "2025-03-07 " + repeat("\xe5\xa9\x9a", 78) + " (abcdef)");  // 11 + 234 + 9 bytes
    EXPECT_LE(long_cjk.size(), 255u);

    // The date comes from the clock, so only its shape is matched.
    const std::string today = folder_name("", "0123456789abcdef0123456789abcdef");
    EXPECT_TRUE(std::regex_match(today, std::regex(R"(\d{4}-\d{2}-\d{2} Vedeve \(012345\))"))) << today;
}

TEST(ValidateSubfolder, Table) {
    // The limit of 64 counts bytes, so 22 characters of 3 bytes are refused. Wide and no-break
    // blanks are trimmed like plain ones. The last literal is split because "\x85b" would be read
    // as one escape.
    struct Case {
        std::string in;
        std::optional<std::string> accepted;  // none: refused, quoting the trimmed name
    } cases[] = {
        {"  RAW  ", "RAW"},
        {".raw", ".raw"},
        {"\xe3\x80\x80JPEG\xc2\xa0", "JPEG"},
        {repeat("a", 64), repeat("a", 64)},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"RAW.", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {repeat("a", 65), std::nullopt},
        {repeat("\xe5\xa9\x9a", 22), std::nullopt},  // 22 characters, 66 bytes
        {"a/b", std::nullopt},
        {"a:b", std::nullopt},
        {"a\tb", std::nullopt},
        {"a\xc2\x85" "b", std::nullopt},  // U+0085 is a control character
    };
    for (const auto& c : cases) {
        auto r = validate_subfolder(c.in);
        if (c.accepted) {
            ASSERT_TRUE(r) << c.in << ": " << r.error().display();
            EXPECT_EQ(*r, *c.accepted);
        } else {
            ASSERT_FALSE(r) << c.in;
            EXPECT_TRUE(r.error().is_msg());
        }
    }
    EXPECT_EQ(validate_subfolder("   ").error().display(), "\"\" can't be used as a folder name");
    EXPECT_EQ(validate_subfolder(" RAW. ").error().display(), "\"RAW.\" can't be used as a folder name");
}

TEST(ValidateCard, Table) {
    // Having no card, or a card with only a name, is fine; a number must lie in 1 to 9999 even
    // when a name comes with it.
    struct Case {
        std::optional<CardSubfolders> card;
        bool ok;
    } cases[] = {
        {std::nullopt, true},
        {CardSubfolders{std::nullopt, "Ceremony"}, true},
        {CardSubfolders{1u, std::nullopt}, true},
        {CardSubfolders{9999u, std::nullopt}, true},
        {CardSubfolders{0u, "x"}, false},
        {CardSubfolders{10000u, std::nullopt}, false},
    };
    for (const auto& c : cases) {
        auto r = validate_card(c.card);
        EXPECT_EQ(bool(r), c.ok);
        if (!r) {
            EXPECT_EQ(r.error().display(), "Card number must be 1\u20139999");
        }
    }
}

TEST(CardFolderName, Table) {
    // The name wins over the number unless nothing is left of it after trimming. Names are cut to
    // 60 characters and trimmed again: 58 letters and " .x" leave a blank and a dot at the cut,
    // and both go.
    EXPECT_EQ(card_folder_name("Ceremony", 3), "Ceremony");
    EXPECT_EQ(card_folder_name(std::nullopt, 3), "Card 3");
    EXPECT_EQ(card_folder_name(" . .. ", 12), "Card 12");
    EXPECT_EQ(card_folder_name(repeat("e", 70), 1), repeat("e", 60));
    EXPECT_EQ(card_folder_name(repeat("f", 58) + " .x", 1), repeat("f", 58));
    EXPECT_EQ(shaped_card_name(std::string("A/B")), "A-B");
    EXPECT_EQ(shaped_card_name(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace vedeve::jobs
