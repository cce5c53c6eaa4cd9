// The path and secret scrub of diagnostics and the field encoding of e-mail drafts, as tables of texts.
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
        {"/x/src", {}, {}, "cfg=/Users/me/x", "cfg=[path]"},
        {"/x/src", {}, {}, "C:\\shots\\a.jpg", "[path]"},
        {"/x/src", {}, {}, "(C:/shots)", "([path])"},
        {"/Volumes/A", {"/Volumes/AB"}, {}, "/Volumes/AB/c.jpg", "[source]"},
        {"/Volumes/Card (2)", {}, {}, "x /Volumes/Card (2)/a.jpg", "x [source])[path]"},
        {"/x/src", {}, "/abc", "in /abc/d", "in ~"},
        {"/x/src", {}, "/ab", "in x/ab/d", "in x/ab/d"},
        {"/x/src", {}, {}, "IMG_0001.JPG", "IMG_0001.JPG"},
        // Destinations are labelled by position; a cloud destination text is a needle too.
        {"/s/card", {"/srv/one", "cloud:dropbox:/Shoots"}, {}, "to /srv/one/x and cloud:dropbox:/Shoots/y: z",
         "to [backup 1]: z"},
        {"/s/card", {"/srv/one", "cloud:dropbox:/Shoots"}, {}, "'cloud:dropbox:/Shoots/y' and \"/srv/one\"",
         "'[backup 2]' and \"[backup 1]\""},
        // A network path, and the prefixes' rules before a later offset.
        {"/x/src", {}, {}, "share \\\\nas\\photos] done", "share [path]] done"},
        {"/x/src", {}, {}, "a\"/home/b/c\" and x/home/y", "a\"[path]\" and x/home/y"},
        {"/x/src", {}, {}, "1C:\\x éD:/y", "1C:\\x é[path]"},
        // Where Linux mounts cards and drives.
        {"/media/ann/CARD", {}, {}, "x /media/ann/CARD/DCIM/A.JPG: y", "x [source]: y"},
        {"/x/src", {}, {}, "open /run/media/ann/B/c.jpg (denied)", "open [path])"},
        {"/x/src", {}, {}, "cfg=/mnt/x", "cfg=[path]"},
        {"/x/src", {}, {}, "/mnt/x: gone", "[path]: gone"},
        {"/x/src", {}, "/home/ann", "at /home/ann/Pictures/c.jpg", "at ~"},
        // A home folder that is not valid UTF-8, or empty, is left out of the list.
        {"/x/src", {}, "/opt/\xff\xfe", "in x/opt/\xff\xfe/x", "in x/opt/\xff\xfe/x"},
        {"/x/src", {}, "", "plain", "plain"},
        // Each span ends at its own nearest terminator, and a needle inside a replaced span is
        // still found where it comes again.
        {"/x/src", {}, {}, "/mnt/a) x /mnt/b] y /mnt/c) \"/mnt/d\"", "[path]) x [path]] y [path]) \"[path]\""},
        {"/media/ann/CARD", {}, {}, "x /home/b/media/ann/CARD' y /media/ann/CARD/z", "x [path]' y [source]"},
        // Any absolute path, after any punctuation, up to its terminator or its line's end.
        {"/x/src", {}, {}, "open failed (/home/alice/a.jpg)", "open failed ([path])"},
        {"/x/src", {}, {}, "path=/home/alice/a.jpg", "path=[path]"},
        {"/x/src", {}, {}, "read /srv/data/a.jpg: denied", "read [path]: denied"},
        {"/x/src", {}, {}, "{\"path\":\"/Shoots/a.jpg\"}", "{\"path\":\"[path]\"}"},
        {"/x/src", {}, {}, "in:/opt/x, ~/Pictures/y", "in:[path]"},
        {"/x/src", {}, {}, "a /srv/x\nnext line\r\nb /srv/y", "a [path]\nnext line\r\nb [path]"},
        {"/x/src", {}, {}, "from file:///home/alice/a.jpg", "from file://[path]"},
        // Relative paths, words with slashes, a tag and a host's own path stay.
        {"/x/src", {}, {}, "DCIM/100/a.jpg and/or 1/2 ./x ../y </b> <br /> a / b",
         "DCIM/100/a.jpg and/or 1/2 ./x ../y </b> <br /> a / b"},
        {"/x/src", {}, {}, "see https://example.com/a/b?page=2#top now", "see https://example.com/a/b?page=2#top now"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(support::scrub(c.text, support::replacements(c.source, c.destinations, c.home)), c.want) << c.text;
}

// Provider and server messages are kept word for word, so they may carry addresses and secrets:
// each goes, and the rest of the line stays.
TEST(Scrub, ReplacesAddressesAndSecrets) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        // E-mail addresses; an "@" without a domain is not one.
        {"mail alice.b+x@example.co.uk now", "mail [e-mail] now"},
        {"<bob@mail.example.org>, @scope/pkg, a@b, x@localhost", "<[e-mail]>, @scope/pkg, a@b, x@localhost"},
        // The user part of an address, with a scheme or without.
        {"https://bob:hunter2@files.example.org/a?b=c", "https://[redacted]@files.example.org/a?b=c"},
        {"ftp://bob@h.example/x", "ftp://[redacted]@h.example/x"},
        {"to bob:pw@db.internal:5432", "to [redacted]@db.internal:5432"},
        // Query and form values of credential-like keys.
        {"GET https://api.example.com/v1?token=abc123&id=5 failed",
         "GET https://api.example.com/v1?token=[redacted]&id=5 failed"},
        {"https://x.example/cb?code=C0DE&state=s#access_token=T0K&expires_in=3600",
         "https://x.example/cb?code=[redacted]&state=s#access_token=[redacted]&expires_in=3600"},
        {"grant_type=refresh_token&refresh_token=RT&client_secret=CS&client_id=ID",
         "grant_type=refresh_token&refresh_token=[redacted]&client_secret=[redacted]&client_id=ID"},
        {"X-Amz-Signature=S1&X-Amz-Credential=C1&sig=s2&apiKey=k1&key=k2&password=p1&code_verifier=v1&session_id=i",
         "X-Amz-Signature=[redacted]&X-Amz-Credential=[redacted]&sig=[redacted]&apiKey=[redacted]&key=[redacted]"
         "&password=[redacted]&code_verifier=[redacted]&session_id=[redacted]"},
        {"password='a b' then", "password='[redacted]' then"},
        {"{\"access_token\": \"AT\\\"x\", \"error\": \"bad\", \"id_token\":\"IT\"}",
         "{\"access_token\": \"[redacted]\", \"error\": \"bad\", \"id_token\":\"[redacted]\"}"},
        {"page=2&monkey=x&keyword=y&tokens=&token_type=bearer", "page=2&monkey=x&keyword=y&tokens=&token_type=bearer"},
        // Credentials of an Authorization header.
        {"Authorization: Bearer eyJhbGciOi.J9-_x= rejected", "Authorization: Bearer [redacted] rejected"},
        {"authorization: basic  dXNlcjpwYXNz", "authorization: basic  [redacted]"},
        {"\"token_type\":\"bearer\", Bearerish x", "\"token_type\":\"bearer\", Bearerish x"},
    };
    const auto list = support::replacements("/media/ann/CARD", {"/srv/backup"}, std::string("/home/ann"));
    for (const auto& [text, want] : cases) EXPECT_EQ(support::scrub(text, list), want) << text;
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

// The same for the other kinds, each coming many times while the others wait further on.
TEST(Scrub, ATextOfManySecretsIsReplacedOneByOne) {
    const auto list = support::replacements("/media/ann/CARD", {"/srv/backup"}, std::string("/home/ann"));
    const std::vector<std::pair<std::string, std::string>> pieces = {
        {" a@b.example", " [e-mail]"},
        {" token=x&", " token=[redacted]&"},
        {" \"key\": \"k\",", " \"key\": \"[redacted]\","},
        {" Bearer y", " Bearer [redacted]"},
        {" https://u:p@h.example/", " https://[redacted]@h.example/"},
        {" (/srv/z)", " ([path])"},
    };
    for (const auto& [piece, replaced] : pieces) {
        std::string text, want;
        for (int i = 0; i < 50000; ++i) {
            text += piece;
            want += replaced;
        }
        EXPECT_EQ(support::scrub(text + " /tmp/last", list), want + " [path]") << piece;
    }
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
