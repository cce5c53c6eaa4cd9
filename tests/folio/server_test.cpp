#include "folio/server.hpp"

#include <gtest/gtest.h>

namespace vedeve::folio {
namespace {

constexpr const char* kHttps = "VuskFolio address must be https:// (http:// is allowed only for localhost)";
constexpr const char* kInvalid = "Enter a valid VuskFolio address";

TEST(ServerAddress, Table) {
    struct Case {
        std::optional<std::string> raw;
        std::string expected;  // the address, or the error text
        bool ok;
    };
    const Case cases[] = {
        {std::nullopt, VEDEVE_FOLIO_SERVER, true},
        {"", kInvalid, false},
        {"   ", kInvalid, false},
        {"  https://vuskfolio.example:8443///  ", "https://vuskfolio.example:8443", true},
        {"http://localhost", "http://localhost", true},
        {"http://localhost:8080", "http://localhost:8080", true},
        {"http://127.0.0.1:9", "http://127.0.0.1:9", true},
        {"http://LOCALHOST:3000", "http://LOCALHOST:3000", true},
        {"HTTPS://VuskFolio.Example", "HTTPS://VuskFolio.Example", true},
        {"https://vuskfolio.example:443", "https://vuskfolio.example:443", true},
        {"http://[::1]:8080", kHttps, false},
        {"http://vuskfolio.example", kHttps, false},
        {"https://vuskfolio.example/studio", kHttps, false},
        {"https://vuskfolio.example?x=1", kHttps, false},
        {"https://vuskfolio.example?", kHttps, false},
        {"https://user@vuskfolio.example", kHttps, false},
        {"vuskfolio.example:8443", kHttps, false},
        {"vuskfolio.example", kInvalid, false},
        {"https://vuskfolio.example:99999", kInvalid, false},
        {"ftp://vuskfolio.example", kHttps, false},
        // Refused on purpose: a password would be kept and shown in the clear, and a fragment
        // would swallow every request path.
        {"https://user:secret@vuskfolio.example", kHttps, false},
        {"https://:secret@vuskfolio.example", kHttps, false},
        {"https://vuskfolio.example#top", kHttps, false},
        {"http://localhost:8080#", kHttps, false},
    };
    for (const auto& c : cases) {
        auto got = server_address_from(c.raw);
        SCOPED_TRACE(c.raw.value_or("<unset>"));
        ASSERT_EQ(got.has_value(), c.ok) << (got ? *got : got.error());
        EXPECT_EQ(got ? *got : got.error(), c.expected);
    }
}

TEST(ServerAddress, ReadsTheVariableAtEveryCall) {
    ::setenv("VUSK_VEDEVE_SERVER", "http://127.0.0.1:4000/", 1);
    EXPECT_EQ(*vuskfolio_server(), "http://127.0.0.1:4000");
    ::setenv("VUSK_VEDEVE_SERVER", "http://example.com", 1);
    EXPECT_EQ(vuskfolio_server().error(), kHttps);
    ::setenv("VUSK_VEDEVE_SERVER", "\xff", 1);  // not UTF-8: the default
    EXPECT_EQ(*vuskfolio_server(), VEDEVE_FOLIO_SERVER);
    ::unsetenv("VUSK_VEDEVE_SERVER");
    EXPECT_EQ(*vuskfolio_server(), VEDEVE_FOLIO_SERVER);
}

TEST(ErrorMessage, Table) {
    struct Case {
        long status;
        std::string body;
        std::string expected;
    };
    const Case cases[] = {
        {400, R"({"message":"Bad password","error":"invalid"})", "Bad password"},
        {400, R"({"message":null,"error":"invalid_credentials"})", "invalid_credentials"},
        {400, R"({"error":"only_error"})", "only_error"},
        {400, R"({"message":""})", ""},
        {401, R"({"message":42,"error":"x"})", "401 Unauthorized"},
        {401, R"({"message":"a","message":"b"})", "401 Unauthorized"},
        {500, R"({"message":"a"} trailing)", "500 Internal Server Error"},
        {500, R"(["message"])", "500 Internal Server Error"},
        {502, "<html><body>Bad gateway</body></html>", "502 Bad Gateway"},
        {599, "", "599 <unknown status code>"},
        {404, R"({"other":1})", "404 Not Found"},
    };
    for (const auto& c : cases) {
        http::Response r;
        r.status = c.status;
        r.body = c.body;
        EXPECT_EQ(error_message(r), c.expected) << c.body;
    }
}

TEST(StudioPage, Table) {
    constexpr const char* kOutside = "VuskFolio sent an address outside your studio";
    struct Case {
        std::string server;
        std::string page;
        std::string expected;
        bool ok;
    };
    const Case cases[] = {
        {"https://vuskfolio.example", "https://VUSKFOLIO.example:443/studio/settings/plan",
         "https://vuskfolio.example/studio/settings/plan", true},
        {"https://vuskfolio.example", "https://vuskfolio.example/studio/", "https://vuskfolio.example/studio/", true},
        {"https://vuskfolio.example", "https://vuskfolio.example/studio/g?x=1#y",
         "https://vuskfolio.example/studio/g?x=1#y", true},
        {"https://vuskfolio.example", "https://vuskfolio.example/studio", kOutside, false},
        {"https://vuskfolio.example", "https://vuskfolio.example/Studio/x", kOutside, false},
        {"https://vuskfolio.example", "https://vuskfolio.example:8443/studio/x", kOutside, false},
        {"https://vuskfolio.example", "http://vuskfolio.example/studio/x", kOutside, false},
        {"https://vuskfolio.example", "https://evil.example/studio/x", kOutside, false},
        {"https://vuskfolio.example", "https://me@vuskfolio.example/studio/x", kOutside, false},
        {"https://vuskfolio.example", "/studio/x", "VuskFolio sent an invalid address", false},
        {"not a url", "https://vuskfolio.example/studio/x", "Not connected to VuskFolio", false},
        {"http://127.0.0.1:9", "http://127.0.0.1:9/studio/a b", "http://127.0.0.1:9/studio/a%20b", true},
    };
    for (const auto& c : cases) {
        auto got = studio_page(c.server, c.page);
        SCOPED_TRACE(c.page);
        ASSERT_EQ(got.has_value(), c.ok);
        EXPECT_EQ(got ? *got : got.error(), c.expected);
    }
}

TEST(ApprovalPage, CarriesTheFormEncodedCode) {
    EXPECT_EQ(*approval_page("http://127.0.0.1:9", "AB-12"), "http://127.0.0.1:9/studio/lightroom/connect?code=AB-12");
    EXPECT_EQ(*approval_page("https://vuskfolio.example", "a b/é"),
              "https://vuskfolio.example/studio/lightroom/connect?code=a+b%2F%C3%A9");
    EXPECT_FALSE(approval_page("nonsense", "x"));
}

}  // namespace
}  // namespace vedeve::folio
