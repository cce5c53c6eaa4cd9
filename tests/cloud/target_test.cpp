/*
 * Checks that the text form of a cloud target and its parsed form agree in both directions. One
 * table feeds accepted and refused texts to the parser, one test writes a target out and reads it
 * back, and the last table does both steps on each text. The tests share no state, so their order
 * doesn't matter.
 */
#include <gtest/gtest.h>

#include "cloud/target.hpp"

using namespace vedeve;
using cloud::CloudTarget;
using cloud::Provider;

TEST(CloudTarget, Parses) {
    struct Case {
        const char* text;
        // Empty marks a text that parse must refuse; the folder and label of such a row are never
        // compared.
        std::optional<Provider> provider;
        const char* folder;
        const char* label;
    } cases[] = {
        {"cloud:box?folder=0", Provider::Box, "0", ""},
        {"cloud:gdrive?label=Trip&folder=abc%20def", Provider::GoogleDrive, "abc def", "Trip"},
        {"cloud:dropbox?folder=%2FPhotos&folder=%2FOther", Provider::Dropbox, "/Other", ""},
        {"cloud:dropbox?folder=", Provider::Dropbox, "", ""},
        {"cloud:box?folder=1?2", Provider::Box, "1?2", ""},
        {"cloud:box?folder=a+b&&x=1", Provider::Box, "a b", ""},
        {"cloud:box?folder=%ff", Provider::Box, "\xEF\xBF\xBD", ""},
        {"cloud:dropbox?label=x", std::nullopt, "", ""},
        {"cloud:dropbox", std::nullopt, "", ""},
        {"cloud:Dropbox?folder=x", std::nullopt, "", ""},
        {"cloud:googleDrive?folder=x", std::nullopt, "", ""},
        {"Cloud:box?folder=x", std::nullopt, "", ""},
        {"cloud:", std::nullopt, "", ""},
        {"/Volumes/Backup", std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        auto t = CloudTarget::parse(c.text);
        // A missing folder key is refused, while "folder=" is accepted as an empty folder. When
        // the key repeats the last value wins, so %2FPhotos then %2FOther gives "/Other".
        ASSERT_EQ(t.has_value(), c.provider.has_value()) << c.text;
        if (!t) continue;
        EXPECT_EQ(t->provider, *c.provider) << c.text;
        EXPECT_EQ(t->folder, c.folder) << c.text;
        EXPECT_EQ(t->label, c.label) << c.text;
    }
}

TEST(CloudTarget, TextRoundTrips) {
    // The & in the label must be escaped: left raw, it would end the label at "Client X/2024 ".
    CloudTarget t{Provider::Box, "123", "Client X/2024 & more"};
    EXPECT_EQ((CloudTarget{Provider::Box, "123", "Client X"}.text()), "cloud:box?folder=123&label=Client+X");
    auto back = CloudTarget::parse(t.text());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->provider, Provider::Box);
    EXPECT_EQ(back->folder, "123");
    EXPECT_EQ(back->label, "Client X/2024 & more");
}

// The texts the new-job window writes for a cloud folder (URLSearchParams' form encoding) read
// back to the same provider, folder and label.
TEST(CloudTarget, ReadsTheTextsTheWindowWrites) {
    struct Case {
        const char* text;
        Provider provider;
        const char* folder;
        const char* label;
    } cases[] = {
        {"cloud:dropbox?folder=&label=", Provider::Dropbox, "", ""},
        {"cloud:box?folder=0&label=", Provider::Box, "0", ""},
        {"cloud:gdrive?folder=root&label=", Provider::GoogleDrive, "root", ""},
        {"cloud:box?folder=123&label=Shoots%2FAnn+%26+Bo+%3D+1%2B1+%C3%A9", Provider::Box, "123",
         "Shoots/Ann & Bo = 1+1 \xC3\xA9"},
        {"cloud:dropbox?folder=id%3Aa*b-c.d_e%7Ef&label=Jobs%2F2024", Provider::Dropbox, "id:a*b-c.d_e~f", "Jobs/2024"},
    };
    for (const auto& c : cases) {
        auto t = CloudTarget::parse(c.text);
        ASSERT_TRUE(t) << c.text;
        EXPECT_EQ(t->provider, c.provider) << c.text;
        EXPECT_EQ(t->folder, c.folder) << c.text;
        EXPECT_EQ(t->label, c.label) << c.text;
        // Exact equality needs rows in the form text() writes: folder before label, and "label="
        // kept even when the label is empty.
        EXPECT_EQ(t->text(), c.text);
    }
}
