// The readers of what the cloud drives answer and the texts the clients build, as tables: the
// requested wait, the refusal sentence, the Dropbox and Google error maps, the file readers, the
// Dropbox argument header and commit, Drive query literals, Box's header-safe name and conflict
// id, path segments and the folder order.
#include "cloud/answers.hpp"

#include <gtest/gtest.h>

#include "cloud/http.hpp"
#include "util/text.hpp"

namespace vedeve::cloud {
namespace {

using json::Json;
using Kind = CloudError::Kind;

// Spaces and tabs around the value are dropped, one leading plus is allowed, and the rest must be
// digits that fit 64 bits. The largest such number, 18446744073709551615, is read; one more gives
// no value and is not clamped.
TEST(RetryAfter, OnlyWholeSecondsCount) {
    const struct {
        std::string value;
        // Empty means the header asks for no usable wait, which differs from a wait of 0.
        std::optional<std::uint64_t> wait;
    } cases[] = {
        {" 120 ", 120},
        {"\t7\t", 7},
        {"+5", 5},
        {"0", 0},
        {"18446744073709551615", 18446744073709551615ull},
        {"-5", std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"++5", std::nullopt},
        {"1.5", std::nullopt},
        {"5s", std::nullopt},
        {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt},
        {"12\x7f", std::nullopt},
        {"12\xc3\xa9", std::nullopt},
        {"1\n2", std::nullopt},
        {"123456789012345678901", std::nullopt},  // 21 digits
        {"18446744073709551616", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(retry_after_value(c.value), c.wait) << c.value;

    // Header names match whatever their case, so the two spellings below are one header given
    // twice, and 30 wins over 60.
    http::Headers headers;
    EXPECT_EQ(http::retry_after(headers), std::nullopt);
    headers.add("RETRY-AFTER", "30");
    headers.add("Retry-After", "60");
    EXPECT_EQ(http::retry_after(headers), 30u);  // the first one counts
}

// A key that is present but holds no string ends the search: with error_summary 5 the message
// "later" is not used. A body that is no JSON object, or that repeats a key, leaves the sentence
// without a message, while an empty message still brings the colon. Control characters vanish,
// U+0085 among them.
TEST(Describe, TheFirstMessageKeyPresentDecides) {
    const struct {
        Provider provider;
        long status;
        std::string body;
        std::string sentence;
    } cases[] = {
        {Provider::Box, 404, R"({"message":"Not Found"})", "Box refused the request (404): Not Found"},
        {Provider::Box, 502, "<html><body>Bad gateway</body></html>", "Box refused the request (502)"},
        {Provider::Dropbox, 400, R"({"error_summary":5,"message":"later"})", "Dropbox refused the request (400)"},
        {Provider::Box, 400, R"({"message":""})", "Box refused the request (400): "},
        {Provider::Dropbox, 409, R"({"error_summary":"path/not_found/.."})",
         "Dropbox refused the request (409): path/not_found/.."},
        {Provider::GoogleDrive, 403, R"({"error":{"message":"No access"}})",
         "Google Drive refused the request (403): No access"},
        {Provider::GoogleDrive, 403, R"({"error":{"message":7},"error_description":"x"})",
         "Google Drive refused the request (403)"},
        {Provider::Box, 400, R"({"error":"invalid_grant","error_description":"Bad\u0007 token\u0085"})",
         "Box refused the request (400): Bad token"},
        {Provider::Box, 400, R"(["message"])", "Box refused the request (400)"},
        {Provider::Box, 400, R"({"message":"a","message":"b"})", "Box refused the request (400)"},
        {Provider::Box, 400, "", "Box refused the request (400)"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe_text(c.provider, c.status, c.body), c.sentence) << c.body;

    // At most 160 characters of the message, counted after control characters are removed.
    const std::string long_message = std::string(100, '\n') + std::string(170, 'x');
    // The order of the two steps shows here: cutting first would keep 100 line breaks and 60
    // letters, so only 60 would remain after the removal instead of 160.
    EXPECT_EQ(describe_text(Provider::Box, 400, json::write(Json{{"message", long_message}})),
              "Box refused the request (400): " + std::string(160, 'x'));
    // Each of these letters takes two bytes in UTF-8, so a limit counted in bytes would keep 80 of
    // them, not 160.
    std::string e_acute;
    for (int i = 0; i < 170; ++i) e_acute += "\u00e9";
    EXPECT_EQ(describe_text(Provider::Box, 400, json::write(Json{{"message", e_acute}})),
              "Box refused the request (400): " + util::first_chars(e_acute, 160));
    // The expectation above uses this helper for its own expected text, so the helper's result is
    // pinned separately: 160 letters of two bytes make 320.
    EXPECT_EQ(util::first_chars(e_acute, 160).size(), 320u);
}

// The tag inside the error decides first. An incorrect offset is recognised directly or nested
// under lookup_failed, and a correct offset that is absent or negative still gives a mismatch,
// only without a number. The tags closed and not_found both mean that the session is gone. Other
// 409 answers are read from the summary, and the 400 row falls back to the general refusal
// sentence. Unlike that sentence, the upload text keeps control characters, as the \x01 row shows.
TEST(DropboxErrors, MapUploadAnswers) {
    const struct {
        long status;
        std::string body;
        CloudError error;
    } cases[] = {
        {409,
         R"({"error_summary":"lookup_failed/incorrect_offset/.","error":{".tag":"lookup_failed","lookup_failed":{".tag":"incorrect_offset","correct_offset":8388608}}})",
         CloudError::offset_mismatch(8388608)},
        {409, R"({"error":{".tag":"lookup_failed","lookup_failed":{".tag":"incorrect_offset"}}})",
         CloudError::offset_mismatch()},
        {409, R"({"error":{".tag":"incorrect_offset","correct_offset":-1}})", CloudError::offset_mismatch()},
        {409, R"({"error":{".tag":"lookup_failed","lookup_failed":{".tag":"closed"}}})", CloudError::session_gone()},
        {409, R"({"error":{".tag":"not_found"}})", CloudError::session_gone()},
        {409, R"({"error_summary":"path/conflict/file/..","error":{".tag":"path"}})",
         CloudError::refused("A file with this name is already in that Dropbox folder")},
        {409, R"({"error_summary":"path/insufficient_space/.."})", CloudError::refused("Your Dropbox is full")},
        {409, "not json", CloudError::refused("Dropbox refused the upload: ")},
        {409, R"({"error_summary":"path/disallowed_name/\u0001"})",
         CloudError::refused("Dropbox refused the upload: path/disallowed_name/\x01")},
        {400, R"({"error_summary":"bad/"})", CloudError::refused("Dropbox refused the request (400): bad/")},
    };
    for (const auto& c : cases) EXPECT_EQ(dropbox::error_of(c.status, c.body), c.error) << c.body;
    // The upload text has its own limit: 130 letters are cut to 120, where the general sentence
    // allows 160.
    EXPECT_EQ(dropbox::error_of(409, json::write(Json{{"error_summary", std::string(130, 's')}})).text,
              "Dropbox refused the upload: " + std::string(120, 's'));
}

// The reason comes from the first entry of errors, which may be a list or an object with the key
// "0". A rate limit is transient only with status 403; the same reason with 400 is a refusal. A
// full drive is recognised by its reason under 403, 404 and 413 alike. Without a known reason the
// general sentence is used.
TEST(GoogleErrors, MapEveryFailedAnswer) {
    const struct {
        long status;
        std::string body;
        CloudError error;
    } cases[] = {
        {403, R"({"error":{"errors":[{"reason":"userRateLimitExceeded"}],"message":"slow"}})", CloudError::transient()},
        {403, R"({"error":{"errors":[{"reason":"rateLimitExceeded"}]}})", CloudError::transient()},
        {400, R"({"error":{"errors":[{"reason":"userRateLimitExceeded"}]}})",
         CloudError::refused("Google Drive refused the request (400)")},
        {403, R"({"error":{"errors":[{"reason":"storageQuotaExceeded"}],"message":"full"}})",
         CloudError::refused("Your Google Drive is full")},
        {413, R"({"error":{"errors":[{"reason":"storageQuotaExceeded"}]}})", CloudError::refused("Your Google Drive is full")},
        {400, "Bad Request", CloudError::refused("Google Drive refused the request (400)")},
        {404, R"({"error":{"message":"File not found: x"}})",
         CloudError::refused("Google Drive refused the request (404): File not found: x")},
        {404, R"({"error":{"errors":{"0":{"reason":"storageQuotaExceeded"}}}})", CloudError::refused("Your Google Drive is full")},
        {404, R"({"error":[1]})", CloudError::refused("Google Drive refused the request (404)")},
    };
    for (const auto& c : cases) EXPECT_EQ(gdrive::error_of(c.status, c.body), c.error) << c.body;
}

// Only the id is required. A size or hash of the wrong type does not fail the reading: the size
// becomes 0 and the hash is left empty.
TEST(FileReaders, NeedAStringIdAndReadSizeAndHash) {
    using R = Result<RemoteFile, CloudError>;
    // The first check ensures that both sides hold a value or both hold an error, so the last line
    // compares what is really there.
    auto same = [](const R& got, const R& want) {
        if (got.has_value() != want.has_value()) return false;
        return got ? *got == *want : got.error() == want.error();
    };
    auto file = [](std::string id, std::optional<std::string> hash, std::uint64_t size) {
        return R(RemoteFile{std::move(id), std::move(hash), size});
    };
    // Hashes are turned to lower case, so ABC is expected as abc.
    EXPECT_TRUE(same(dropbox::file(Json::parse(R"({"id":"id:a","size":5,"content_hash":"ABC"})")), file("id:a", "abc", 5)));
    // A size given as a string counts as 0 here, whereas the Google Drive reader further down
    // accepts digits in a string.
    EXPECT_TRUE(same(dropbox::file(Json::parse(R"({"id":"id:a","size":"5"})")), file("id:a", std::nullopt, 0)));
    EXPECT_TRUE(same(dropbox::file(Json::parse(R"({"id":7})")), R(Err(CloudError::refused("Dropbox returned no file id")))));
    EXPECT_TRUE(same(boxcom::file(Json::parse(R"({"id":"12","size":3,"sha1":"DEAD"})")), file("12", "dead", 3)));
    EXPECT_TRUE(same(boxcom::file(Json::parse(R"({"id":"12","size":-3,"sha1":5})")), file("12", std::nullopt, 0)));
    EXPECT_TRUE(same(boxcom::file(Json::parse(R"(["id"])")), R(Err(CloudError::refused("Box returned no file id")))));
    // Google Drive sizes may be strings or plain whole numbers. One leading plus is allowed, but
    // spaces are not trimmed as they are for the requested wait, and a number past 64 bits becomes
    // 0 instead of the largest value.
    const struct {
        const char* size;
        std::uint64_t value;
    } sizes[] = {{R"("12345")", 12345}, {R"("+7")", 7}, {"12", 12},       {R"("12a")", 0}, {R"("")", 0},
                 {R"("-1")", 0},        {R"("++7")", 0}, {R"(" 7")", 0}, {R"("18446744073709551616")", 0}, {"1.5", 0}};
    // The size is pasted in as raw JSON, so each case brings its own quotes or none: "12345" stays
    // a string and 12 a number.
    for (const auto& c : sizes)
        EXPECT_TRUE(same(gdrive::file(Json::parse(std::string(R"({"id":"f","size":)") + c.size + "}")),
                         file("f", std::nullopt, c.value)))
            << c.size;
    EXPECT_TRUE(same(gdrive::file(Json::parse(R"({"id":"f","md5Checksum":"0A"})")), file("f", "0a", 0)));
    EXPECT_TRUE(same(gdrive::file(Json::parse(R"({"id":null})")),
                     R(Err(CloudError::refused("Google Drive returned no file id")))));
}

// Text beyond ASCII is written as JSON escapes, and the keys come out alphabetically, which fixes
// the exact text compared here.
TEST(DropboxArgument, IsPureAsciiJsonWithTheCommitKeysInOrder) {
    EXPECT_EQ(dropbox::ascii_arg(dropbox::commit("/Shoots/", "a.jpg")),
              R"({"autorename":false,"mode":"add","mute":true,"path":"/Shoots/a.jpg"})");
    // An empty folder and a single slash both mean the top level. All trailing slashes are dropped
    // before one is added, so "/A//" and "b" give "/A/b".
    EXPECT_EQ(dropbox::commit("", "a.jpg")["path"], "/a.jpg");
    EXPECT_EQ(dropbox::commit("/", "a.jpg")["path"], "/a.jpg");
    EXPECT_EQ(dropbox::commit("/A//", "b")["path"], "/A/b");
    // The camera sign U+1F4F7 does not fit one four-digit escape and becomes the surrogate pair
    // d83d and dcf7. The byte 0x7f is ASCII already and passes unescaped.
    EXPECT_EQ(dropbox::ascii_arg(Json{{"path", "/caf\u00e9/\U0001F4F7\"\\\t\x7f"}}),
              "{\"path\":\"/caf\\u00e9/\\ud83d\\udcf7\\\"\\\\\\t\x7f\"}");
    EXPECT_EQ(dropbox::child_path("", "Shoot"), "/Shoot");
    EXPECT_EQ(dropbox::child_path("/a///", "Shoot"), "/a/Shoot");
}

// Backslashes have to be doubled before quotes are escaped. In the other order "it's" would first
// gain a backslash and then have it doubled, leaving the quote bare to end the literal early.
TEST(DriveQuote, KeepsTheTextOneLiteral) {
    EXPECT_EQ(gdrive::quote("Shoot"), "'Shoot'");
    EXPECT_EQ(gdrive::quote("it's"), R"('it\'s')");
    EXPECT_EQ(gdrive::quote(R"(a\'b)"), R"('a\\\'b')");
    // Left single, this backslash would escape the closing quote.
    EXPECT_EQ(gdrive::quote(R"(\)"), R"('\\')");
    EXPECT_EQ(gdrive::quote(""), "''");
}

// In a list only the first entry is looked at: with [7,{"id":"2"}] the answer is empty, not 2. The
// id must be a string, so 55 without quotes does not count.
TEST(BoxConflict, NamesTheItemOfAnObjectOrTheFirstOfAList) {
    const struct {
        const char* body;
        std::optional<std::string> id;
    } cases[] = {
        {R"({"context_info":{"conflicts":{"type":"file","id":"55"}}})", "55"},
        {R"({"context_info":{"conflicts":[{"id":"1"},{"id":"2"}]}})", "1"},
        {R"({"context_info":{"conflicts":[]}})", std::nullopt},
        {R"({"context_info":{"conflicts":[7,{"id":"2"}]}})", std::nullopt},
        {R"({"context_info":{"conflicts":{"id":55}}})", std::nullopt},
        {R"({"context_info":{}})", std::nullopt},
        {R"({"context_info":[1]})", std::nullopt},
        {R"([1,2])", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(boxcom::conflict_id(Json::parse(c.body)), c.id) << c.body;
    // Only a file can be the upload already there; a folder of that name never is.
    const struct {
        const char* body;
        std::optional<std::string> id;
    } files[] = {
        {R"({"context_info":{"conflicts":{"type":"file","id":"55"}}})", "55"},
        {R"({"context_info":{"conflicts":[{"type":"folder","id":"9"}]}})", std::nullopt},
        {R"({"context_info":{"conflicts":[{"type":"web_link","id":"9"}]}})", std::nullopt},
        {R"({"context_info":{"conflicts":[{"id":"1"}]}})", "1"},
    };
    // A missing type does not rule an item out, as the last row shows; a stated type other than
    // file does.
    for (const auto& c : files) EXPECT_EQ(boxcom::conflict_file_id(Json::parse(c.body)), c.id) << c.body;
    // The quote, the line break and U+0085 each become one underscore, though U+0085 takes two
    // bytes in UTF-8. The accented letter is no control character and stays.
    EXPECT_EQ(boxcom::header_safe_name("a\"b\nc\u0085d\u00e9.jpg"), "a_b_c_d\u00e9.jpg");
}

// Dots are encoded as well, so an id of ".." cannot act as a step up in the path, and one with
// slashes or a question mark remains a single segment.
TEST(PathSegment, EncodesEverythingButLettersDigitsDashAndUnderscore) {
    EXPECT_EQ(path_segment("12345"), "12345");
    EXPECT_EQ(path_segment("1AbC-_z9"), "1AbC-_z9");
    EXPECT_EQ(path_segment("0/../users/me?x=1"), "0%2F%2E%2E%2Fusers%2Fme%3Fx%3D1");
    EXPECT_EQ(path_segment(".."), "%2E%2E");
    // Encoding works byte by byte, so the two bytes of the accented letter give two escapes. A
    // space becomes %20 here but a plus in the query below.
    EXPECT_EQ(path_segment("a#b c\xc3\xa9"), "a%23b%20c%C3%A9");
    EXPECT_EQ(with_query("http://h/files", {{"q", "'a' in parents"}, {"fields", "id,name"}}),
              "http://h/files?q=%27a%27+in+parents&fields=id%2Cname");
    // An address that already has a query is continued with an ampersand instead of a second
    // question mark.
    EXPECT_EQ(with_query("http://h/f?fields=id", {{"a", "b"}}), "http://h/f?fields=id&a=b");
}

// An entry of another kind, with a field missing or of the wrong type, is skipped and does not
// fail the page. Here B lacks its path and 7 is no object, so only A remains.
TEST(FolderPages, KeepOnlyWholeFolderEntries) {
    auto page = dropbox::folder_page(
        R"({"entries":[{".tag":"folder","name":"A","path_display":"/A"},{".tag":"file","name":"f","path_display":"/f"},)"
        R"({".tag":"folder","name":"B"},7],"has_more":true,"cursor":"c1"})");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->folders, (std::vector<Folder>{{"/A", "A"}}));
    EXPECT_EQ(page->cursor, "c1");
    // A cursor is passed on only if has_more is true and the cursor is there; either one alone
    // gives none.
    EXPECT_EQ(dropbox::folder_page(R"({"entries":[],"has_more":true})")->cursor, std::nullopt);
    EXPECT_EQ(dropbox::folder_page(R"({"has_more":false,"cursor":"c"})")->cursor, std::nullopt);
    EXPECT_FALSE(dropbox::folder_page("<html>"));

    auto items = boxcom::items_page(
        R"({"total_count":9,"entries":[{"type":"folder","id":"1","name":"a"},{"type":"file","id":"2","name":"f"},{"type":"folder","id":3,"name":"x"}]})");
    ASSERT_TRUE(items);
    EXPECT_EQ(items->folders, (std::vector<Folder>{{"1", "a"}}));
    // This counts the entries as received, not the folders kept: three came in and one stayed,
    // since the second is a file and the third has a numeric id.
    EXPECT_EQ(items->entries, 3u);
    EXPECT_EQ(items->total, 9u);
    // Text after a complete JSON value makes the whole page unreadable.
    EXPECT_FALSE(boxcom::items_page(R"({"entries":[]} x)"));

    auto search = gdrive::search_page(R"({"nextPageToken":"p2"})");
    ASSERT_TRUE(search);
    // A page without a files key is an empty page, not a failure.
    EXPECT_TRUE(search->files.empty());
    EXPECT_EQ(search->next, "p2");
    // A list at the top level is still read as a page, but its token is not searched for inside
    // the list.
    EXPECT_EQ(gdrive::search_page(R"([{"nextPageToken":"p2"}])")->next, std::nullopt);
    EXPECT_EQ(gdrive::folders_of({Json::parse(R"({"id":"1","name":"a"})"), Json::parse(R"({"id":"2"})"), Json(3)}),
              (std::vector<Folder>{{"1", "a"}}));
}

// Names that differ only in case are equal to the sort, so their input order decides. The first
// two cases show it: A comes before a in one and after it in the other, which a tie-break by bytes
// would not allow.
TEST(FolderOrder, LowerCaseThenBytesAndStable) {
    auto names = [](std::vector<Folder> folders) {
        sort_folders(folders);
        std::string out;
        for (const auto& f : folders) out += f.name + "(" + f.id + ") ";
        return out;
    };
    EXPECT_EQ(names({{"1", "b"}, {"2", "A"}, {"3", "a"}}), "A(2) a(3) b(1) ");
    EXPECT_EQ(names({{"1", "a"}, {"2", "A"}, {"3", "b"}}), "a(1) A(2) b(3) ");
    // "É" lower-cases to "é", which sorts after every ASCII letter; "Z" before it.
    EXPECT_EQ(names({{"1", "\u00c9t\u00e9"}, {"2", "z"}, {"3", "Eb"}}), "Eb(3) z(2) \u00c9t\u00e9(1) ");
    EXPECT_EQ(names({{"1", "one"}}), "one(1) ");
}

}  // namespace
}  // namespace vedeve::cloud
