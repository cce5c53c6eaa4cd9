// The tus client's readers of outside text, in-process: the endpoint and upload-address checks
// against the configured upload origin, the offset header, the status table and the credentials.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/remotes.hpp"
#include "tus/tus.hpp"

namespace vedeve::tus {
namespace {

// The wording says whose text was at fault: endpoint() blames VuskFolio, while upload_url() blames
// Bunny Stream once the endpoint has passed. Each source has one message for text that doesn't
// parse and one for an address that parses but lies outside the permitted origin.
constexpr const char* kNotBunny = "VuskFolio sent an upload address that isn't Bunny Stream";
constexpr const char* kInvalidEndpoint = "VuskFolio sent an invalid upload address";
constexpr const char* kOtherServer = "Bunny Stream sent an upload address on another server";
constexpr const char* kInvalidAddress = "Bunny Stream sent an invalid upload address";
constexpr const char* kNoOffset = "Bunny Stream didn't report the upload offset";

// Points the video upload origin somewhere for one test, and turns the loopback switch as asked.
class Origin {
public:
    // Environment variables belong to the whole process, so two of these must not overlap: the
    // later one would change the origin under the earlier one. It has to be constructed before the
    // first call to endpoint() or upload_url() in a test.
    Origin(const char* origin, bool loopback_http) {
        ::setenv(platform::info(platform::Remote::Video).variable, origin, 1);
        platform::allow_loopback_http(loopback_http);
    }
    // The destructor doesn't restore what was set before; it leaves the variable at kClosedPort
    // and the switch off, whatever the test chose. It also runs when an ASSERT returns early from
    // the test body. The temporary string lives until setenv has returned, and setenv keeps its
    // own copy.
    ~Origin() {
        ::setenv(platform::info(platform::Remote::Video).variable, std::string(platform::kClosedPort).c_str(), 1);
        platform::allow_loopback_http(false);
    }
};

// An empty `want` with a message expects that message.
struct AddressCase {
    const char* input;
    const char* want;  // the resolved address, or the message
    // Decides how `want` is read: true compares it with the resolved address, false with the error
    // message.
    bool ok;
};

// Needs a live Origin in the caller. ASSERT_* returns from this helper alone, so a failed
// assertion skips the remaining cases here while the calling test carries on.
void check_endpoints(const std::vector<AddressCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto got = endpoint(c.input);
        if (c.ok) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(got->href(), c.want);
        } else {
            // The streamed text is evaluated only when the assertion fails, so got->href() is read
            // only if there is a value after all.
            ASSERT_FALSE(got) << got->href();
            EXPECT_EQ(got.error(), c.want);
        }
    }
}

// Runs all the cases against one endpoint text. That text goes in unparsed, because upload_url()
// judges the endpoint itself before it looks at the input; its result is plain text, not a URL
// object as endpoint() gives.
void check_upload_urls(const char* endpoint_text, const std::vector<AddressCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " against " + endpoint_text);
        auto got = upload_url(endpoint_text, c.input);
        if (c.ok) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, c.want);
        } else {
            ASSERT_FALSE(got) << *got;
            EXPECT_EQ(got.error(), c.want);
        }
    }
}

TEST(TusAddresses, EndpointMustBeTheUploadHostOverHttpsWithoutPortOrUser) {
    Origin origin("https://video.bunnycdn.com", false);
    // Accepted addresses come back normalised: the default port 443 is dropped, scheme and host
    // are lower-cased and an empty path becomes "/". The host must match as a whole, so a longer
    // name that starts with it and its parent domain both fail. A user name or a password alone is
    // enough for refusal. Relative or empty text, a space in the host and port 99999 (above 65535)
    // don't parse, hence the other message.
    check_endpoints({
        {"https://video.bunnycdn.com/tusupload", "https://video.bunnycdn.com/tusupload", true},
        {"https://video.bunnycdn.com:443/tusupload?x=1", "https://video.bunnycdn.com/tusupload?x=1", true},
        {"HTTPS://VIDEO.bunnycdn.com", "https://video.bunnycdn.com/", true},
        {"http://video.bunnycdn.com/tusupload", kNotBunny, false},
        {"https://video.bunnycdn.com:8443/tusupload", kNotBunny, false},
        {"https://user@video.bunnycdn.com/tusupload", kNotBunny, false},
        {"https://:secret@video.bunnycdn.com/tusupload", kNotBunny, false},
        {"https://video.bunnycdn.com.evil.example/tusupload", kNotBunny, false},
        {"https://bunnycdn.com/tusupload", kNotBunny, false},
        {"wss://video.bunnycdn.com/tusupload", kNotBunny, false},
        {"http://127.0.0.1:9/tusupload", kNotBunny, false},
        {"/tusupload", kInvalidEndpoint, false},
        {"", kInvalidEndpoint, false},
        {"https://exa mple.com/", kInvalidEndpoint, false},
        {"https://video.bunnycdn.com:99999/", kInvalidEndpoint, false},
    });
}

TEST(TusAddresses, UploadAddressesResolveAgainstTheEndpointAndStayOnItsOrigin) {
    Origin origin("https://video.bunnycdn.com", false);
    // Relative forms follow the usual URL rules. The endpoint path has no trailing slash, so "abc"
    // replaces "tusupload" and gives "/abc", whereas "?id=5" keeps the path and adds a query. An
    // address starting with "//" takes the endpoint's scheme and brings its own host, which then
    // has to match.
    check_upload_urls("https://video.bunnycdn.com/tusupload",
                      {
                          {"/tusupload/abc", "https://video.bunnycdn.com/tusupload/abc", true},
                          {"abc", "https://video.bunnycdn.com/abc", true},
                          {"?id=5", "https://video.bunnycdn.com/tusupload?id=5", true},
                          {"https://video.bunnycdn.com:443/tusupload/abc", "https://video.bunnycdn.com/tusupload/abc", true},
                          {"//video.bunnycdn.com/x", "https://video.bunnycdn.com/x", true},
                          {"https://video.bunnycdn.com:8443/tusupload/abc", kOtherServer, false},
                          {"//other.example/tusupload/abc", kOtherServer, false},
                          {"http://video.bunnycdn.com/tusupload/abc", kOtherServer, false},
                          {"https://user@video.bunnycdn.com/tusupload/abc", kOtherServer, false},
                          {"https://:pw@video.bunnycdn.com/tusupload/abc", kOtherServer, false},
                          {"file:///etc/passwd", kOtherServer, false},
                          {"//[::1", kInvalidAddress, false},
                          {"https://exa mple.com/", kInvalidAddress, false},
                      });
    // The endpoint is checked first, with its own message.
    check_upload_urls("http://video.bunnycdn.com/tusupload", {{"/tusupload/abc", kNotBunny, false}});
    check_upload_urls("not a url", {{"/tusupload/abc", kInvalidEndpoint, false}});
}

// Beside the rule above, the test host (and only it) takes plain http on a loopback host, still
// only at the configured origin; vusk-vedeve never turns that switch on.
TEST(TusAddresses, LoopbackHttpOnlyWithTheTestHostSwitchAndOnlyAtTheConfiguredOrigin) {
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "switch on" : "switch off");
        // Scoped to the loop body, so its destructor resets both settings before the next pass
        // sets them again.
        Origin origin("http://127.0.0.1:8089", on);
        if (on) {
            check_endpoints({{"http://127.0.0.1:8089/tusupload", "http://127.0.0.1:8089/tusupload", true}});
            check_upload_urls("http://127.0.0.1:8089/tusupload",
                              {{"/tusupload/up1", "http://127.0.0.1:8089/tusupload/up1", true},
                               {"http://127.0.0.1:8090/tusupload/up1", kOtherServer, false},
                               {"http://localhost:8089/tusupload/up1", kOtherServer, false}});
        } else {
            // Matching the configured origin exactly isn't enough here; without the switch, http
            // is refused even then.
            check_endpoints({{"http://127.0.0.1:8089/tusupload", kNotBunny, false}});
        }
        // These fail in both passes, as each differs from the configured origin in one part: the
        // host name, the port or the scheme.
        check_endpoints({
            {"http://localhost:8089/tusupload", kNotBunny, false},
            {"http://127.0.0.1:8090/tusupload", kNotBunny, false},
            {"https://127.0.0.1:8089/tusupload", kNotBunny, false},
        });
    }
}

TEST(TusAddresses, OffsetHeaderIsAnUnsignedDecimal) {
    struct Case {
        std::optional<std::string> value;
        // nullopt expects an error. In `value` above, nullopt leaves the header out, which differs
        // from "", a header sent with an empty value.
        std::optional<std::uint64_t> want;
    };
    // Surrounding spaces and tabs, one plus sign and leading zeros are accepted.
    // 18446744073709551615 is the largest 64-bit value; one more must be refused, since wrapping
    // round would report offset 0 and restart the upload.
    const Case cases[] = {
        {"5", 5},
        {" 5 ", 5},
        {"+5", 5},
        {"\t+0\t", 0},
        {"0005", 5},
        {"18446744073709551615", UINT64_MAX},
        {"-5", std::nullopt},
        {"5 5", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"+", std::nullopt},
        {"++5", std::nullopt},
        {"+-5", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"5a", std::nullopt},
        {"0x10", std::nullopt},
        {"5\x01", std::nullopt},
        {"\xef\xbc\x95", std::nullopt},  // a full-width digit five
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(no header)"));
        http::Response answer;
        answer.status = 204;
        answer.headers.add("Tus-Resumable", "1.0.0");
        // The name is added in odd case on purpose: read_offset() must find the header whatever
        // its case.
        if (c.value) answer.headers.add("upload-OFFSET", *c.value);
        auto got = read_offset(answer);
        if (c.want) {
            ASSERT_TRUE(got) << got.error().message;
            EXPECT_EQ(*got, *c.want);
        } else {
            ASSERT_FALSE(got) << *got;
            EXPECT_EQ(got.error(), TusError::failed(kNoOffset));
        }
    }
}

TEST(TusAddresses, StatusesMapToTheirErrors) {
    const std::string redirected = "Bunny Stream redirected the upload to another address; VuskVedeve didn't follow it";
    // The rows sit on the edges of the ranges: 300 and 399 are redirects, 500 and 599 are
    // transient, and 600 is already a plain refusal. 408 and 429 are transient although they are
    // 4xx. Success codes are listed too, because a 200 or 204 where another answer was needed is
    // reported with its number.
    const std::pair<long, TusError> cases[] = {
        {300, TusError::failed(redirected)},
        {302, TusError::failed(redirected)},
        {308, TusError::failed(redirected)},
        {399, TusError::failed(redirected)},
        {401, {TusError::Expired, {}}},
        {403, {TusError::Expired, {}}},
        {404, {TusError::Gone, {}}},
        {410, {TusError::Gone, {}}},
        {408, {TusError::Transient, {}}},
        {429, {TusError::Transient, {}}},
        {500, {TusError::Transient, {}}},
        {503, {TusError::Transient, {}}},
        {599, {TusError::Transient, {}}},
        {409, {TusError::Conflict, {}}},
        {200, TusError::failed("Bunny Stream refused the upload (HTTP 200)")},
        {204, TusError::failed("Bunny Stream refused the upload (HTTP 204)")},
        {400, TusError::failed("Bunny Stream refused the upload (HTTP 400)")},
        {412, TusError::failed("Bunny Stream refused the upload (HTTP 412)")},
        {413, TusError::failed("Bunny Stream refused the upload (HTTP 413)")},
        {600, TusError::failed("Bunny Stream refused the upload (HTTP 600)")},
    };
    for (const auto& [status, want] : cases) EXPECT_EQ(failure(status), want) << status;
}

TEST(TusAddresses, CredentialsAreReadStrictly) {
    // An unknown field such as "extra" is ignored, and a negative expiry is valid because the
    // field is a signed 64-bit number.
    auto ok = json::decode_text<Credentials>(
        R"({"endpoint":"https://video.bunnycdn.com/tusupload","libraryId":"4711","videoId":"v-1",)"
        R"("signature":"abc","expire":-5,"extra":[1]})");
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->endpoint, "https://video.bunnycdn.com/tusupload");
    EXPECT_EQ(ok->libraryId, "4711");
    EXPECT_EQ(ok->videoId, "v-1");
    EXPECT_EQ(ok->signature, "abc");
    EXPECT_EQ(ok->expire, -5);

    // Each text breaks one rule and leaves the rest valid. Nothing is converted between strings
    // and numbers, 9223372036854775808 is one above the largest signed 64-bit value, and a
    // repeated field is an error instead of the last one winning.
    const std::pair<const char*, const char*> refused[] = {
        {R"({"endpoint":"e","libraryId":"l","videoId":"v","expire":1})", "missing field `signature`"},
        {R"({"endpoint":"e","libraryId":"l","videoId":"v","signature":5,"expire":1})",
         "invalid type: integer `5`, expected a string"},
        {R"({"endpoint":"e","libraryId":"l","videoId":"v","signature":"s","expire":1.5})",
         "invalid type: floating point `1.5`, expected i64"},
        {R"({"endpoint":"e","libraryId":"l","videoId":"v","signature":"s","expire":"1"})",
         "invalid type: string \"1\", expected i64"},
        {R"({"endpoint":"e","libraryId":null,"videoId":"v","signature":"s","expire":1})",
         "invalid type: null, expected a string"},
        {R"({"endpoint":"e","libraryId":"l","videoId":"v","signature":"s","expire":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"endpoint":"e","endpoint":"f","libraryId":"l","videoId":"v","signature":"s","expire":1})",
         "duplicate field `endpoint`"},
    };
    for (const auto& [text, want] : refused) {
        auto got = json::decode_text<Credentials>(text);
        ASSERT_FALSE(got) << text;
        // Looks for the text within the error, so the decoder may add details such as a position
        // around it.
        EXPECT_NE(got.error().find(want), std::string::npos) << got.error();
    }
}

}  // namespace
}  // namespace vedeve::tus
