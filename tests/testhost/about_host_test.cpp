// About, settings, diagnostics and e-mail drafts through the test host, and the opener double's
// failure switch that tests of drafts and other openings use.
#include <gtest/gtest.h>

#include <regex>

#include "app/command.hpp"
#include "build_settings.hpp"
#include "support/testhost.hpp"
#include "util/json.hpp"

using namespace vedeve;
using json::Json;
using Env = testkit::TestHost::Env;

namespace {

// The key is passed as null here and as text in the next test, and that difference alone must turn
// "updatesConfigured" from false to true.
TEST(AboutHost, AppInfoOnAFreshDatabase) {
    testkit::TestHost h(Env{{"VUSK_VEDEVE_TEST_UPDATE_PUBKEY", nullptr}});
    ASSERT_TRUE(h.ready());
    auto info = h.call("app_info");
    ASSERT_TRUE(info.ok) << info.error;
    std::vector<std::string> keys;
    for (const auto& [k, _] : info.value.items()) keys.push_back(k);
    // The keys are compared as a list, so a changed order fails as well as a missing or an extra
    // key.
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "build", "os", "updatesConfigured", "autoUpdate"}));
    EXPECT_EQ(info.value["version"], "0.2.7");
    // regex_match has to cover the whole text: "12 · 0a1b2c3d" passes, while a hash of seven
    // digits or anything after it fails.
    EXPECT_TRUE(std::regex_match(info.value["build"].get<std::string>(), std::regex("[0-9]+ · ([0-9a-f]{8}|unknown)")))
        << info.value["build"];
#if defined(__x86_64__)
    EXPECT_EQ(info.value["os"], "Linux · x86_64");
#endif
    // This build has no updater key: there is nothing to update from automatically.
    EXPECT_EQ(info.value["updatesConfigured"], false);
    // The user's setting is on by default even though no update can be fetched: the two values are
    // independent.
    EXPECT_EQ(info.value["autoUpdate"], true);
    auto people = h.call("people_settings");
    ASSERT_TRUE(people.ok);
    // Comparing the written text pins the order of the keys along with both defaults.
    EXPECT_EQ(json::write(people.value), R"({"detection":false,"autoScan":true})");
}

TEST(AboutHost, AnUpdaterKeyMakesUpdatesConfigured) {
    testkit::TestHost h(Env{{"VUSK_VEDEVE_TEST_UPDATE_PUBKEY", "any key text"}});
    ASSERT_TRUE(h.ready());
    EXPECT_EQ(h.call("app_info").value["updatesConfigured"], true);
}

TEST(AboutHost, EveryCommandIsBuilt) {
    testkit::TestHost h;
    ASSERT_TRUE(h.ready());
    // The calls run from top to bottom on one host, so each one meets the settings that the
    // earlier ones left.
    const std::vector<std::pair<std::string, Json>> calls = {
        {"app_info", Json::object()},
        {"set_auto_update", {{"enabled", false}}},
        {"people_settings", Json::object()},
        {"set_people_settings", {{"settings", {{"detection", true}, {"autoScan", true}}}}},
        {"report_diagnostics", {{"includeSystem", true}, {"includeErrors", true}}},
        {"send_report", {{"kind", "feedback"}, {"subject", "Hi"}, {"body", "Thanks"}}},
    };
    for (const auto& [name, args] : calls) {
        auto a = h.call(name, args);
        EXPECT_TRUE(a.ok) << name << ": " << a.error;
        // Checked apart from `ok`, so that a failure tells a command that isn't built from one
        // that ran and failed.
        EXPECT_NE(a.error, app::kNotBuilt) << name;
    }
    // With the system part left out, the whole report is the problems line, which allows an exact
    // comparison on this host without jobs.
    auto report = h.call("report_diagnostics", {{"includeSystem", false}, {"includeErrors", true}});
    EXPECT_EQ(report.value, "Recent problems: no jobs yet");
}

TEST(AboutHost, TheOpenerDoubleFailsOnRequestUntilToldOtherwise) {
    testkit::TestHost h;
    ASSERT_TRUE(h.ready());
    auto c = h.client();
    const Json draft = {{"kind", "bug"}, {"subject", "Crash"}, {"body", "It crashed."}};

    // The text given here must come back at the end of the command's own error, after "Couldn't
    // open your email app: ".
    auto set = c.Post("/__test/opener", R"({"fail":"No mail application is set up"})", "application/json");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->status, 204);
    auto failed = h.call("send_report", draft);
    EXPECT_EQ(failed.error, "Couldn't open your email app: No mail application is set up");

    // Null ends the failure; the same draft then goes through on the same host.
    set = c.Post("/__test/opener", R"({"fail":null})", "application/json");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->status, 204);
    EXPECT_TRUE(h.call("send_report", draft).ok);

    // A wrong type, a missing key, text that isn't JSON and a repeated key must each be refused.
    // Many JSON parsers quietly take the last of two equal keys, so the repeated one needs its own
    // case.
    for (const char* bad : {R"({"fail":3})", R"({})", "not json", R"({"fail":"a","fail":"b"})"}) {
        auto r = c.Post("/__test/opener", bad, "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << bad;
    }

    auto opened = c.Get("/__test/opened");
    ASSERT_TRUE(opened);
    // The kind "bug" becomes the words "Bug report" before the subject, and the query is
    // percent-encoded: a space is %20 and the colon is %3A.
    const std::string url = std::string("mailto:") + VEDEVE_SUPPORT_EMAIL +
                            "?subject=VuskVedeve%20Bug%20report%3A%20Crash&body=It%20crashed.";
    // The failed request is logged too: the double saw it before it failed.
    EXPECT_EQ(json::parse_strict(opened->body).value(),
              Json::array({{{"action", "url"}, {"target", url}}, {{"action", "url"}, {"target", url}}}));
}

}  // namespace
