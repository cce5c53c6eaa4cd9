// The path scrub of diagnostics and the field encoding of e-mail drafts, as tables of texts.
#include <gtest/gtest.h>

#include "support/report_mail.hpp"
#include "support/scrub.hpp"

using namespace vedeve;
using support::Replacement;

namespace {

TEST(Scrub, ReplacesListedNeedlesAndOtherAbsolutePaths) {
    struct Case {
        std::string source;
        std::vector<std::string> destinations;
        std::optional<std::string> home;
        std::string text, want;
    };
    const std::vector<Case> cases = {
        {"/Volumes/CARD", {}, {}, "x /Volumes/CARD/DCIM/A.JPG: y", "x [source]: y"},
        {"/x/src", {}, {}, "open /Users/me/b.jpg (denied)", "open [path])"},
        {"/x/src", {}, "/Users/me", "at /Users/me/Pictures/c.jpg", "at ~"},
        {"/x/src", {}, {}, "cfg=/Users/me/x", "cfg=/Users/me/x"},
        {"/x/src", {}, {}, "C:\\shots\\a.jpg", "[path]"},
        {"/x/src", {}, {}, "(C:/shots)", "([path])"},
        {"/Volumes/A", {"/Volumes/AB"}, {}, "/Volumes/AB/c.jpg", "[source]"},
        {"/Volumes/Card (2)", {}, {}, "x /Volumes/Card (2)/a.jpg", "x [source])/a.jpg"},
        {"/x/src", {}, "/abc", "in /abc/d", "in ~"},
        {"/x/src", {}, "/ab", "in /ab/d", "in /ab/d"},
        {"/x/src", {}, {}, "IMG_0001.JPG", "IMG_0001.JPG"},
        // Destinations are labelled by position; a cloud destination text is a needle too.
        {"/s/card", {"/srv/one", "cloud:dropbox:/Shoots"}, {}, "to /srv/one/x and cloud:dropbox:/Shoots/y: z",
         "to [backup 1]: z"},
        {"/s/card", {"/srv/one", "cloud:dropbox:/Shoots"}, {}, "'cloud:dropbox:/Shoots/y' and \"/srv/one\"",
         "'[backup 2]' and \"[backup 1]\""},
        // A network path, and the prefixes' rules before a later offset.
        {"/x/src", {}, {}, "share \\\\nas\\photos] done", "share [path]] done"},
        {"/x/src", {}, {}, "a\"/home/b/c\" and x/home/y", "a\"[path]\" and x/home/y"},
        {"/x/src", {}, {}, "1C:/x éD:/y", "1C:/x é[path]"},
        // Where Linux mounts cards and drives.
        {"/media/ann/CARD", {}, {}, "x /media/ann/CARD/DCIM/A.JPG: y", "x [source]: y"},
        {"/x/src", {}, {}, "open /run/media/ann/B/c.jpg (denied)", "open [path])"},
        {"/x/src", {}, {}, "cfg=/mnt/x", "cfg=/mnt/x"},
        {"/x/src", {}, {}, "/mnt/x: gone", "[path]: gone"},
        {"/x/src", {}, "/home/ann", "at /home/ann/Pictures/c.jpg", "at ~"},
        // A home folder that is not valid UTF-8, or empty, is left out of the list.
        {"/x/src", {}, "/opt/\xff\xfe", "in /opt/\xff\xfe/x", "in /opt/\xff\xfe/x"},
        {"/x/src", {}, "", "plain", "plain"},
        // Each span ends at its own nearest terminator, and a needle inside a replaced span is
        // still found where it comes again.
        {"/x/src", {}, {}, "/mnt/a) x /mnt/b] y /mnt/c) \"/mnt/d\"", "[path]) x [path]] y [path]) \"[path]\""},
        {"/media/ann/CARD", {}, {}, "x /home/b/media/ann/CARD' y /media/ann/CARD/z", "x [path]' y [source]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(support::scrub(c.text, support::replacements(c.source, c.destinations, c.home)), c.want) << c.text;
}

TEST(Scrub, AlwaysAdvancesEvenPastANeedleThatStartsWithATerminator) {
    // A home folder is outside input: one that begins with a quote must not stall the loop.
    std::vector<Replacement> list = {{"'odd home", "~"}};
    EXPECT_EQ(support::scrub("x 'odd home/y' z", list), "x ~' z");
}

// A long report line full of paths, each closed by the same terminator while the other kinds never
// come: every path must not send the scrub over the whole rest of the text again (a 4 KB input of
// that shape took seconds under the fuzzer; this one would take minutes).
TEST(Scrub, ATextOfManyPathsIsReplacedPathByPath) {
    const auto list = support::replacements("/media/ann/CARD", {"/srv/backup", "cloud:dropbox:/Shoots"},
                                            std::string("/home/ann"));
    std::string text, want;
    for (int i = 0; i < 100000; ++i) {
        text += " /home/u/a" + std::to_string(i % 10) + ": ";
        want += " [path]: ";
    }
    EXPECT_EQ(support::scrub(text, list), want);
}

TEST(Scrub, FileNamesAreTheLastNormalComponent) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"DCIM/100/IMG_0001.JPG", "IMG_0001.JPG"}, {"a.jpg", "a.jpg"},   {"a/..", "file"}, {"..", "file"},
        {"", "file"},                              {"/", "file"},        {"x/y/", "y"},    {"x/.", "x"},
        {"bad\xff.jpg", "bad\xef\xbf\xbd.jpg"},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(support::file_name_of(path), want) << path;
}

TEST(MailDraft, FieldsAreFormEncodedWithBlanksAsPercentTwenty) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"VuskVedeve Bug report: Crash on eject", "VuskVedeve%20Bug%20report%3A%20Crash%20on%20eject"},
        {"a+b c\n", "a%2Bb%20c%0A"},
        {"é", "%C3%A9"},
        {"*-._~&=?#%", "*-._%7E%26%3D%3F%23%25"},
        {"", ""},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(support::encode_mail_field(text), want) << text;
    EXPECT_EQ(support::mailto("help@x.invalid", "S s", " b "), "mailto:help@x.invalid?subject=S%20s&body=%20b%20");
}

}  // namespace
