/*
 * Checks a URL parser against Node's: each table goes to one node process as JSON, and the answer
 * comes back as an array in the table's order, so element i belongs to row i. A null element means
 * Node rejected that input, and our parser must then fail too; otherwise the two results are
 * compared part by part. The first two tests need a node command that can be run by that name. The
 * origin test runs without Node and carries its expected answers in its own table.
 */
#include "util/url.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/testkit.hpp"

namespace vedeve::util {
namespace {

// Inputs that exercise every part of the parser; Node's URL class (the WHATWG parser of a
// browser engine) is the oracle for each of them.
const std::vector<std::string> kInputs = {
    "https://vuskfolio.example",
    "https://vuskfolio.example/",
    "  https://VuskFolio.Example:443///  ",
    "http://localhost:8080",
    "http://LOCALHOST",
    "http://127.0.0.1:9",
    "http://127.1",
    "http://0x7f.0.0.1/",
    "http://2130706433",
    "http://[::1]:8080/",
    "http://[0:0:0:0:0:0:0:1]",
    "http://[2001:db8::1:0:0:1]/",
    "http://[::ffff:192.168.0.1]/",
    "http://[1:2:3:4:5:6:7:8]",
    "http://[::1",
    "http://256.0.0.1/",
    "http://1.2.3.4.5/",
    "http://0x/",
    "https://example.com/studio/galleries/a%20b?x=1#frag",
    "https://example.com/studio/../studio/./x",
    "https://example.com/a/%2e%2E/b",
    "https://example.com\\studio\\x",
    "https://user:pa:ss@example.com/",
    "https://user@example.com/",
    "https://@example.com/",
    "https://:pw@example.com/",
    "https://a@b@example.com/",
    "https://example.com:65535/",
    "https://example.com:65536/",
    "https://example.com:0000443/",
    "https://example.com:/",
    "https://example.com:12a/",
    "https://exa mple.com/",
    "https://exa%41mple.com/",
    "https://exa%2Fmple.com/",
    "https://BÜCHER.example/",
    "https://xn--bcher-kva.example/",
    "https://example.com/ä?ä#ä",
    "https://example.com/a b?c d#e f",
    "https://example.com/?'\"<>`{}",
    "https://example.com/#'\"<>`{}",
    "https://example.com/'\"<>`{}^|",
    "https://example.com?",
    "https://example.com#",
    "https://example.com/?#",
    "https:example.com",
    "https:/example.com",
    "https:///example.com",
    "vuskfolio.example:8443",
    "vuskfolio.example",
    "localhost:8080",
    "",
    "   ",
    "//example.com",
    "/studio/x",
    "1http://example.com",
    "data:text/plain,hello",
    "mailto:someone@example.com",
    "foo://host/path",
    "foo://user:pw@host:99/path?q#f",
    "foo://",
    "foo:/a/../b",
    "foo://[::1]/",
    "foo://ho%20st/",
    "foo://ho st/",
    "ws://example.com:80/",
    "wss://example.com:443",
    "ftp://example.com:21/x",
    "file:///etc/hosts",
    "file://localhost/etc/hosts",
    "file://host.example/share",
    "https://example.com/\t\nx",
    "https://exam\tple.com/",
    "HTTPS://EXAMPLE.COM/A",
    "https://example.com./",
    "https://a..b/",
    "https://-lead.example/",
    "https://example.com/studio/lightroom/connect?code=AB-12",
};

// Runs `expression` (of `x`, or of `x` and `b` for pairs) in Node over every input and answers
// what its URL says of each: href, hostname, port, pathname and user information, or null.
nlohmann::json node_urls(const nlohmann::json& inputs, const std::string& parameters, const std::string& expression) {
    // Declared before the return statement's run of Node, which reads both files from here, so the
    // directory object outlives that run.
    testkit::TempDir dir;
    // Going through a file keeps quotes, backslashes, tabs and empty strings out of the command
    // line, where they would need quoting. dump() throws on text that isn't valid UTF-8, so the
    // tables have to hold valid UTF-8.
    testkit::write_file(dir / "in.json", inputs.dump());
    // Both arguments are pasted in as JavaScript source: "x" gives xs.map(x => ...), while "([x,
    // b])" unpacks a two-element array. The try stands inside the callback, so a rejected input
    // becomes null in its own place and the rows after it keep their index.
    const std::string script =
        "const xs = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));"
        "console.log(JSON.stringify(xs.map(" + parameters + " => { try { const u = " + expression + ";"
        " return {href: u.href, hostname: u.hostname, port: u.port, pathname: u.pathname,"
        " username: u.username, password: u.password}; } catch (e) { return null; } })));";
    testkit::write_file(dir / "oracle.js", script);
    // The newline that console.log adds is plain white space to the JSON parser. Output that isn't
    // JSON makes parse throw, which fails the calling test.
    return nlohmann::json::parse(
        testkit::run_capture("node " + (dir / "oracle.js").string() + " " + (dir / "in.json").string()));
}

// Judges one row. The ASSERT below leaves just this function, so the caller's loop goes on and one
// run can report several differing inputs.
void expect_like_node(const Result<Url, std::string>& ours, const nlohmann::json& want) {
    if (want.is_null()) {
        // The streamed text is evaluated when the expectation fails, which is when a value exists,
        // so href() isn't asked of an error result.
        EXPECT_FALSE(ours) << "parsed as " << ours->href();
        return;
    }
    ASSERT_TRUE(ours) << ours.error();
    // Covers the query and the fragment too, which have no comparison of their own below.
    EXPECT_EQ(ours->href(), want["href"].get<std::string>());
    // Node reports a missing host as an empty string, so an absent host and an empty one look
    // alike here; the href comparison has to tell them apart.
    EXPECT_EQ(ours->host.value_or(""), want["hostname"].get<std::string>());
    EXPECT_EQ(ours->port ? std::to_string(*ours->port) : "", want["port"].get<std::string>());
    EXPECT_EQ(ours->pathname(), want["pathname"].get<std::string>());
    EXPECT_EQ(ours->username, want["username"].get<std::string>());
    EXPECT_EQ(ours->password, want["password"].get<std::string>());
}

TEST(Url, ParsesLikeTheWhatwgParserOfNode) {
    auto expected = node_urls(kInputs, "x", "new URL(x)");
    // Guards the indexing below: on a non-const JSON array, an index past the end appends nulls,
    // which would read as "must be rejected".
    ASSERT_EQ(expected.size(), kInputs.size());
    for (size_t i = 0; i < kInputs.size(); ++i) {
        // Failures are reported from inside the shared helper, so this is what names the input.
        SCOPED_TRACE("input: \"" + kInputs[i] + "\"");
        expect_like_node(Url::parse(kInputs[i]), expected[i]);
    }
}

// References resolved against a base, as an upload host's "Location" answers are; Node's
// `new URL(input, base)` is the oracle for each pair.
const std::vector<std::pair<std::string, std::string>> kRelative = {
    {"/tusupload/abc", "https://video.example/tusupload"},
    {"/tusupload/abc?x=1#f", "https://video.example:8443/a/b"},
    {"//other.example/x", "https://video.example/tusupload"},
    {"//video.example:444/x", "https://video.example/tusupload"},
    {"\\\\other.example\\x", "https://video.example/tusupload"},
    {"?q=1", "https://video.example/a/b?old#frag"},
    {"#only", "https://video.example/a/b?old"},
    {"", "https://video.example/a/b?old#frag"},
    {"../x", "https://video.example/a/b/c"},
    {"../../../../x", "https://video.example/a/b"},
    {"x/./y/../z", "https://video.example/a/b"},
    {"c", "https://video.example/a/b"},
    {"c", "https://video.example/a/"},
    {"https://video.example/upload/1", "https://video.example/tusupload"},
    {"http://127.0.0.1:9/x", "https://video.example/tusupload"},
    {"https:x", "https://video.example/a/b"},
    {"https:/x", "https://video.example/a/b"},
    {"http:x", "https://video.example/a/b"},
    {"ftp:x", "https://video.example/a/b"},
    {"foo:bar", "https://video.example/a/b"},
    {"a:b/c", "https://video.example/a/b"},
    {"/x", "foo://host/a/b"},
    {"y", "foo://host/a/b"},
    {"#f", "mailto:someone@example.com"},
    {"x", "mailto:someone@example.com"},
    {"//user:pw@other.example/", "https://video.example/"},
    {"/x", "https://user:pw@video.example:8443/a"},
    {"https://exa mple.com/", "https://video.example/"},
    {"//[::1", "https://video.example/"},
    {"//", "https://video.example/a"},
    {"///x", "https://video.example/a"},
    {"/a b/\u00e4?c d", "https://video.example/"},
    {"x", "file:///etc/hosts"},
    {"/x", "file://host/etc/hosts"},
    {"?q", "file:///etc/hosts"},
    {"//h/x", "file:///etc/hosts"},
};

TEST(Url, ParsesAgainstABaseLikeTheWhatwgParserOfNode) {
    nlohmann::json pairs = nlohmann::json::array();
    // Two plain strings in braces become a JSON array, not an object, which is the shape the "([x,
    // b])" parameter unpacks.
    for (const auto& [input, base] : kRelative) pairs.push_back({input, base});
    auto expected = node_urls(pairs, "([x, b])", "new URL(x, b)");
    ASSERT_EQ(expected.size(), kRelative.size());
    for (size_t i = 0; i < kRelative.size(); ++i) {
        const auto& [input, base_text] = kRelative[i];
        SCOPED_TRACE("input: \"" + input + "\" against " + base_text);
        auto base = Url::parse(base_text);
        // Here the ASSERT ends the whole test, so each base in the table must parse by itself. It
        // also has to come before *base is used.
        ASSERT_TRUE(base) << base.error();
        expect_like_node(Url::parse(input, *base), expected[i]);
    }
}

TEST(Url, OriginsCompareSchemeHostAndEffectivePort) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"https://example.com", "https://EXAMPLE.com:443/studio/x", true},
        {"https://example.com", "https://example.com:8443/", false},
        {"https://example.com", "http://example.com/", false},
        {"http://127.0.0.1:9", "http://127.0.0.1:9/x", true},
        {"data:text/plain,a", "data:text/plain,a", false},
        {"foo://host/", "foo://host/", false},
    };
    for (const auto& c : cases) {
        auto a = Url::parse(c.a);
        auto b = Url::parse(c.b);
        // Both results are dereferenced next, so a row that doesn't parse stops the test here.
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->same_origin(*b), c.same) << c.a << " vs " << c.b;
    }
}

}  // namespace
}  // namespace vedeve::util
