// The About and People commands, diagnostics and e-mail drafts through the dispatcher, over a real
// "vedeve.db" that the tests also read and write with a connection of their own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "account/account.hpp"
#include "app/dispatcher.hpp"
#include "build_settings.hpp"
#include "db/sqlite.hpp"
#include "db/store.hpp"
#include "fakes/app_fakes.hpp"
#include "support/testkit.hpp"
#include "updater/updates.hpp"

using namespace vedeve;
using json::Json;

namespace {

struct About {
    testkit::TempDir tmp;
    testkit::TestApp t;
    std::shared_ptr<app::AppState> state = [this] {
        auto s = std::make_shared<app::AppState>();
        auto store = db::Store::open(db_path());
        EXPECT_TRUE(store);
        s->store = *store;
        return t.manage(s);
    }();
    app::Dispatcher d{t.app, app::command_table()};

    std::string db_path() const { return (tmp / "vedeve.db").string(); }

    // A connection of the test's own, as the sqlite3 tool would open the file.
    db::Connection raw() const {
        auto c = db::Connection::open(db_path());
        EXPECT_TRUE(c);
        return std::move(*c);
    }
    std::optional<std::string> stored(const std::string& key) const {
        auto c = raw();
        auto values = c.query_column<std::string>("SELECT value FROM settings WHERE key = ?1", key);
        EXPECT_TRUE(values);
        if (values->empty()) return std::nullopt;
        return values->front();
    }
    void store(const std::string& key, const std::string& value) const {
        auto c = raw();
        ASSERT_TRUE(c.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", key, value));
    }
    Json ok(const std::string& name, Json args = Json::object()) {
        auto answer = d.call(name, std::move(args));
        EXPECT_TRUE(answer) << name << ": " << answer.error();
        return answer ? *answer : Json();
    }
    std::string error(const std::string& name, Json args) {
        auto answer = d.call(name, std::move(args));
        EXPECT_FALSE(answer) << name << " answered " << json::write(*answer);
        return answer ? std::string() : answer.error();
    }
    std::vector<std::string> opened() const {
        std::vector<std::string> urls;
        for (const auto& e : t.doubles.opener->log().entries()) urls.push_back(e.action + " " + e.target);
        return urls;
    }
};

TEST(AppInfo, AnswersItsFiveKeysInOrderOnAFreshDatabase) {
    About a;
    auto info = a.ok("app_info");
    std::vector<std::string> keys;
    for (const auto& [k, _] : info.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "build", "os", "updatesConfigured", "autoUpdate"}));
    EXPECT_EQ(info["version"], "0.2.7");
    EXPECT_TRUE(std::regex_match(info["build"].get<std::string>(), std::regex("[0-9]+ · ([0-9a-f]{8}|unknown)")))
        << info["build"];
#if defined(__x86_64__)
    EXPECT_EQ(info["os"], "Linux · x86_64");
#endif
    EXPECT_EQ(info["updatesConfigured"], false);
    EXPECT_EQ(info["autoUpdate"], true);
    EXPECT_EQ(json::write(a.ok("people_settings")), R"({"detection":false,"autoScan":true})");
}

TEST(AppInfo, UpdatesAreConfiguredOnlyWithAFeedAndAKey) {
    About a;
    a.state->updates = std::make_shared<updater::Updates>(std::nullopt);
    EXPECT_EQ(a.ok("app_info")["updatesConfigured"], false);
    a.state->updates = std::make_shared<updater::Updates>(updater::Config{"https://u.example/vedeve/latest.json", "KEY"});
    EXPECT_EQ(a.ok("app_info")["updatesConfigured"], true);
}

TEST(AppSettings, SwitchesAreWrittenAsOnOrOffAndReadTolerantly) {
    About a;
    a.ok("set_auto_update", {{"enabled", false}});
    EXPECT_EQ(a.stored("auto_update"), "off");
    EXPECT_EQ(a.ok("app_info")["autoUpdate"], false);
    a.ok("set_auto_update", {{"enabled", true}});
    EXPECT_EQ(a.stored("auto_update"), "on");
    EXPECT_EQ(a.ok("app_info")["autoUpdate"], true);

    struct Case {
        std::string key, value;
        std::string want;  // people_settings or autoUpdate as JSON
    };
    const std::vector<Case> cases = {
        {"auto_update", "OFF", "true"},
        {"auto_update", "no", "true"},
        {"auto_update", "", "true"},
        {"auto_update", "off", "false"},
        {"people_detection", "On", R"({"detection":false,"autoScan":true})"},
        {"people_detection", "yes", R"({"detection":false,"autoScan":true})"},
        {"people_detection", "on", R"({"detection":true,"autoScan":true})"},
        {"people_auto_scan", "OFF", R"({"detection":true,"autoScan":true})"},
        {"people_auto_scan", "off", R"({"detection":true,"autoScan":false})"},
    };
    for (const auto& c : cases) {
        a.store(c.key, c.value);
        auto got = c.key == "auto_update" ? json::write(a.ok("app_info")["autoUpdate"]) : json::write(a.ok("people_settings"));
        EXPECT_EQ(got, c.want) << c.key << " = \"" << c.value << "\"";
    }
}

TEST(AppSettings, PeopleSettingsWriteBothKeysEveryTimeDetectionFirst) {
    About a;
    a.ok("set_people_settings", {{"settings", {{"detection", true}, {"autoScan", false}}}});
    EXPECT_EQ(a.stored("people_detection"), "on");
    EXPECT_EQ(a.stored("people_auto_scan"), "off");
    EXPECT_EQ(json::write(a.ok("people_settings")), R"({"detection":true,"autoScan":false})");

    // The second write fails: the first stays stored and its error is the answer.
    {
        auto c = a.raw();
        ASSERT_TRUE(c.execute_batch(
            "CREATE TRIGGER no_scan_insert BEFORE INSERT ON settings WHEN NEW.key = 'people_auto_scan' "
            "BEGIN SELECT RAISE(ABORT, 'auto scan is locked'); END;"
            "CREATE TRIGGER no_scan_update BEFORE UPDATE ON settings WHEN NEW.key = 'people_auto_scan' "
            "BEGIN SELECT RAISE(ABORT, 'auto scan is locked'); END;"));
    }
    auto err = a.error("set_people_settings", {{"settings", {{"detection", false}, {"autoScan", true}}}});
    EXPECT_NE(err.find("auto scan is locked"), std::string::npos) << err;
    EXPECT_EQ(a.stored("people_detection"), "off");
    EXPECT_EQ(a.stored("people_auto_scan"), "off");
}

TEST(AppSettings, UndecodableArgumentsWriteNothing) {
    About a;
    for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
             {"set_auto_update", Json::object()},
             {"set_auto_update", {{"enabled", "off"}}},
             {"set_people_settings", {{"settings", {{"detection", true}}}}},
             {"set_people_settings", {{"settings", {{"detection", true}, {"autoScan", nullptr}}}}},
         }) {
        auto err = a.error(name, args);
        EXPECT_TRUE(err.starts_with("invalid args `")) << err;
    }
    EXPECT_EQ(a.stored("auto_update"), std::nullopt);
    EXPECT_EQ(a.stored("people_detection"), std::nullopt);
}

// ---- diagnostics ----

struct Diagnostics : ::testing::Test, About {
    void job(const std::string& id, const std::string& created_at, const std::string& source,
             std::vector<std::string> destinations, std::vector<std::string> files, const std::string& status) {
        db::NewJob j;
        j.id = id;
        j.source = source;
        j.folder_name = "Trip " + id;
        j.destinations = std::move(destinations);
        std::vector<db::NewFile> list;
        for (const auto& f : files) list.push_back({f, {}, 10, media::Kind::Jpeg, {}, false});
        ASSERT_TRUE(state->store->create_job(j, list));
        auto c = raw();
        ASSERT_TRUE(c.execute("UPDATE jobs SET created_at = ?2, status = ?3 WHERE id = ?1", id, created_at, status));
    }
    // Fails the first destination's copy of every file with `reason`.
    void fail_copies(const std::string& id, const std::string& reason) {
        auto c = raw();
        ASSERT_TRUE(c.execute("UPDATE copies SET status = 'failed', error = ?2 WHERE job_id = ?1 AND dest_idx = 0",
                              id, reason));
    }
    std::string report(bool system, bool errors) {
        auto r = ok("report_diagnostics", {{"includeSystem", system}, {"includeErrors", errors}});
        return r.is_string() ? r.get<std::string>() : "<not a string>";
    }
};

TEST_F(Diagnostics, ReportsNothingOrNoJobsYet) {
    EXPECT_EQ(report(false, false), "");
    EXPECT_EQ(report(false, true), "Recent problems: no jobs yet");
    auto system = report(true, false);
    EXPECT_TRUE(std::regex_match(system, std::regex("App: VuskVedeve 0\\.2\\.7 \\(build [0-9]+ · ([0-9a-f]{8}|unknown)\\)\n"
                                                    "System: Linux · [a-z0-9_]+")))
        << system;
}

TEST_F(Diagnostics, ThePlanLineNeedsACachedPlan) {
    account::Account acc;
    acc.server = "http://127.0.0.1:9";
    ASSERT_TRUE(account::save_account(*state->store, acc));
    EXPECT_EQ(report(true, false).find("VuskFolio plan"), std::string::npos);
    acc.plan = folio::Plan{"pro", "Pro", true, true};
    ASSERT_TRUE(account::save_account(*state->store, acc));
    auto text = report(true, false);
    EXPECT_TRUE(text.ends_with("\nVuskFolio plan: Pro")) << text;
}

TEST_F(Diagnostics, TheNewestJobIsChosenByCreationTimeWhateverItsStatus) {
    job("old", "2024-05-01T09:00:00Z", "/media/ann/OLD", {"/srv/b"}, {"a.jpg"}, "attention");
    job("new", "2024-06-01T09:00:00Z", "/media/ann/NEW", {"/srv/b"}, {}, "complete");
    fail_copies("old", "disk full");
    EXPECT_EQ(report(false, true), "Last job: complete · 0 problem(s) listed");

    // Discarded and hidden jobs count too.
    auto c = raw();
    ASSERT_TRUE(c.execute("UPDATE jobs SET status = 'discarded', hidden_at = '2024-06-02T00:00:00Z' WHERE id = 'new'"));
    EXPECT_EQ(report(false, true), "Last job: discarded · 0 problem(s) listed");
    ASSERT_TRUE(c.execute("UPDATE jobs SET created_at = '2023-01-01T00:00:00Z' WHERE id = 'new'"));
    EXPECT_EQ(report(false, true), "Last job: attention · 1 problem(s) listed\n- backup · a.jpg: disk full");
}

TEST_F(Diagnostics, ListsAtMostTwentyProblemsWithEveryPathScrubbed) {
    std::vector<std::string> files;
    for (int i = 0; i < 35; ++i) files.push_back("DCIM/IMG_" + std::to_string(1000 + i) + ".JPG");
    job("j", "2024-05-01T09:00:00Z", "/media/ann/CARD", {"/srv/backup", "/srv/second"}, files, "attention");
    fail_copies("j", "Couldn't write /srv/backup/Trip/DCIM/IMG.JPG: disk full (from /media/ann/CARD/DCIM/x)");
    auto text = report(false, true);
    auto lines = std::vector<std::string>();
    for (std::size_t start = 0;;) {
        auto nl = text.find('\n', start);
        lines.push_back(text.substr(start, nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    ASSERT_EQ(lines.size(), 21u) << text;
    EXPECT_EQ(lines[0], "Last job: attention · 20 problem(s) listed");
    EXPECT_EQ(lines[1], "- backup · IMG_1000.JPG: Couldn't write [backup 1]: disk full (from [source])");
    EXPECT_EQ(text.find("/srv"), std::string::npos);
}

TEST_F(Diagnostics, FileNamesAreTheLastNormalComponent) {
    job("j", "2024-05-01T09:00:00Z", "/media/ann/CARD", {"/srv/b"}, {"a/..", "x/y/IMG_0001.JPG", "dir/./"}, "attention");
    fail_copies("j", "no");
    auto text = report(false, true);
    EXPECT_EQ(text,
              "Last job: attention · 3 problem(s) listed\n"
              "- backup · file: no\n"
              "- backup · IMG_0001.JPG: no\n"
              "- backup · dir: no");
}

TEST_F(Diagnostics, TheHomeFolderBecomesATilde) {
    job("j", "2024-05-01T09:00:00Z", "/media/ann/CARD", {"/srv/b"}, {"a.jpg"}, "attention");
    fail_copies("j", "at /home/ann/Pictures/c.jpg");
    ASSERT_EQ(setenv("HOME", "/home/ann", 1), 0);
    EXPECT_EQ(report(false, true), "Last job: attention · 1 problem(s) listed\n- backup · a.jpg: at ~");
}

// Provider and server messages are stored word for word, so a problem's text may carry any path,
// address or secret: none of them reaches the report, and the words around them do.
TEST_F(Diagnostics, NoPlantedPathAddressOrSecretReachesTheReport) {
    struct Planted {
        std::string file, reason, kept;
    };
    const std::vector<Planted> planted = {
        {"a.jpg", "open failed (/home/alice/Clients/a.jpg)", "open failed ([path])"},
        {"b.jpg", "bad setting path=/home/alice/Clients/b.jpg", "bad setting path=[path]"},
        {"c.jpg", "read /srv/clients/smith/c.jpg: denied", "read [path]: denied"},
        {"d.jpg", "quota of alice.smith@studio-mail.net is full", "quota of [e-mail] is full"},
        {"e.jpg", "GET https://api.example.com/v2/x?token=tok-SEKRIT1&size=3 failed",
         "GET https://api.example.com/v2/x?token=[redacted]&size=3 failed"},
        {"f.jpg", "redirect to https://x.example/cb?code=c0de-SEKRIT2&signature=SEKRIT3 refused",
         "redirect to https://x.example/cb?code=[redacted]&signature=[redacted] refused"},
        {"g.jpg", "no route to https://alice:pw-SEKRIT4@files.example.org/up",
         "no route to https://[redacted]@files.example.org/up"},
        {"h.jpg", "server said: Authorization: Bearer eyJ.SEKRIT5-x_y= is expired",
         "server said: Authorization: Bearer [redacted] is expired"},
        {"i.jpg", "token endpoint said {\"error\":\"invalid_grant\",\"refresh_token\":\"SEKRIT6\"}",
         "token endpoint said {\"error\":\"invalid_grant\",\"refresh_token\":\"[redacted]\"}"},
    };
    std::vector<std::string> files;
    for (const auto& p : planted) files.push_back("DCIM/" + p.file);
    job("j", "2024-05-01T09:00:00Z", "/media/alice/CARD", {"/srv/backup"}, files, "attention");
    {
        auto c = raw();
        for (const auto& p : planted)
            ASSERT_TRUE(c.execute("UPDATE copies SET status = 'failed', error = ?2 WHERE job_id = 'j' AND dest_idx = 0 "
                                  "AND file_id = (SELECT id FROM files WHERE job_id = 'j' AND rel_path = ?1)",
                                  "DCIM/" + p.file, p.reason));
    }
    ASSERT_EQ(setenv("HOME", "/home/ann", 1), 0);
    const std::string text = report(false, true);
    EXPECT_TRUE(text.starts_with("Last job: attention · 9 problem(s) listed\n")) << text;
    for (const char* secret : {"alice", "/home", "/srv", "Clients", "smith", "studio-mail", "SEKRIT", "tok-",
                               "c0de", "eyJ"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
    for (const auto& p : planted)
        EXPECT_NE((text + "\n").find("· " + p.file + ": " + p.kept + "\n"), std::string::npos)
            << p.kept << " in\n"
            << text;
}

// ---- e-mail drafts ----

TEST(ReportDraft, ChecksComeInOrderAndOpenNothingOnFailure) {
    About a;
    const std::string two_byte_3001 = [] {
        std::string s;
        for (int i = 0; i < 3001; ++i) s += "é";
        return s;
    }();
    struct Case {
        std::string kind, subject, body, want;
    };
    const std::vector<Case> cases = {
        {"Bug", "s", "b", "Unknown report type"},
        {"feedback ", "s", "b", "Unknown report type"},
        {"bug2", "", "", "Unknown report type"},
        {"bug", " \u00a0\t", "b", "Add a subject and a message"},
        {"feedback", "s", "  \n \n", "Add a subject and a message"},
        {"bug", "s", std::string(6001, 'x'),
         "The message is too long for an email draft (6001 of 6000 characters). Shorten it or leave out the "
         "diagnostics."},
        {"bug", "s", two_byte_3001,
         "The message is too long for an email draft (6002 of 6000 characters). Shorten it or leave out the "
         "diagnostics."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(a.error("send_report", {{"kind", c.kind}, {"subject", c.subject}, {"body", c.body}}), c.want)
            << c.kind << "|" << c.subject;
    EXPECT_TRUE(a.opened().empty());
}

TEST(ReportDraft, OpensOneMailtoDraftToTheSupportAddress) {
    About a;
    EXPECT_TRUE(a.ok("send_report", {{"kind", "bug"}, {"subject", "  Crash on eject "}, {"body", "a+b c\n"}}).is_null());
    EXPECT_EQ(a.opened(), (std::vector<std::string>{std::string("url mailto:") + VEDEVE_SUPPORT_EMAIL +
                                                    "?subject=VuskVedeve%20Bug%20report%3A%20Crash%20on%20eject"
                                                    "&body=a%2Bb%20c%0A"}));
    // Exactly 6000 bytes still open a draft.
    a.ok("send_report", {{"kind", "feedback"}, {"subject", "é"}, {"body", std::string(6000, 'x')}});
    ASSERT_EQ(a.opened().size(), 2u);
    EXPECT_NE(a.opened()[1].find("?subject=VuskVedeve%20Feedback%3A%20%C3%A9&body=xxx"), std::string::npos);
}

TEST(ReportDraft, AnOpenerFailureIsAnswered) {
    About a;
    a.t.doubles.opener->set_failure("No application handles mailto");
    EXPECT_EQ(a.error("send_report", {{"kind", "bug"}, {"subject", "s"}, {"body", "b"}}),
              "Couldn't open your email app: No application handles mailto");
    a.t.doubles.opener->set_failure(std::nullopt);
    EXPECT_TRUE(a.ok("send_report", {{"kind", "bug"}, {"subject", "s"}, {"body", "b"}}).is_null());
}

}  // namespace
