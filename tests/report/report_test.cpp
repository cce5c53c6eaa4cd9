// Upload-status reports against the gallery fake, with a real job store and the periods scaled
// down: what a report says and in which key order, when the periodic reports go out, and when
// the final report is sent.
#include "report/report.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "fakes/folio_fake.hpp"
#include "pipeline/job_fixture.hpp"
#include "support/testkit.hpp"
#include "support/waits.hpp"
#include "util/http.hpp"
#include "util/json.hpp"
#include "util/runtime.hpp"

namespace vedeve::report {
namespace {

using namespace std::chrono_literals;
using fakes::ArrivedReport;
using fakes::FolioFake;
using pipeline::testing::JobFixture;

// Periods of 15 s, 60 s and 2 s become 15 ms, 60 ms and 2 ms.
struct ScaledTime {
    // The scale is shared by the whole process, so the destructor puts it back to 1 for the tests
    // that follow.
    ScaledTime() { util::set_time_scale(1000); }
    ~ScaledTime() { util::set_time_scale(1); }
};

std::string state_of(const ArrivedReport& r) { return json::parse_strict(r.body)->at("state").get<std::string>(); }

// A gallery job in a real store and the fake it reports to.
struct ReportWorld {
    // The fake is declared first and so destroyed last. A test's reporter is a local created after
    // its world, so the reporter goes away before the store it reads and the server it reports to.
    FolioFake fake;
    JobFixture f{1};

    // A gallery job of `photos` photos and one sidecar, which is not uploaded.
    void create(int photos, std::string gallery = "g1", std::optional<std::string> collection = "c1") {
        // Files get their ids in the order they are added, so the photos are 0 to photos - 1 and
        // the sidecar comes last. With `photos` 0 the sidecar is the only file, which gives a job
        // with nothing to upload.
        for (int i = 0; i < photos; ++i) f.add("IMG_" + std::to_string(1000 + i) + ".JPG", "jpeg");
        f.add("IMG_1000.XMP", "xmp");
        f.job.gallery = std::make_pair(gallery, std::string("Wedding"));
        f.job.target_collection_id = collection;
        // The gallery and collection have to be set before this call, because `start` reads them
        // back from the stored job.
        f.create();
    }
    std::shared_ptr<pipeline::Env> env() {
        auto e = f.env();
        e->server = fake.base();
        e->token = "tok-1";
        e->http = std::make_shared<const http::Client>();
        return e;
    }
    void uploads(int done, int failed) {
        // The first `done` ids become "done", the next `failed` ids become "failed", and the rest
        // keep their status. With three photos, uploads(1, 1) marks 0 done and 1 failed and leaves
        // 2 alone. The sum must not exceed the number of photos, or the sidecar's row would be
        // marked too. A failed assertion leaves this helper only, not the test that called it.
        for (int i = 0; i < done + failed; ++i)
            ASSERT_TRUE(f.store->set_upload(f.job.id, i, i < done ? "done" : "failed", std::nullopt, std::nullopt));
    }
    Reporter start(const std::shared_ptr<pipeline::Env>& e) {
        auto job = f.store->job(f.job.id);
        auto r = Reporter::start(e, f.job.id, job->gallery_id, job->target_collection_id);
        EXPECT_TRUE(r);
        return std::move(*r);
    }
};

// Waits until no report thread runs in this process (each test has at most one reporter alive).
bool report_thread_ended() {
    // This limit is in real time and is not scaled, since it only bounds how long a failing test
    // can hang.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!testkit::threads_named(0, "Upload reports").empty()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// `scaled` is a member, so the short periods are in force before a test body starts its reporter.
// TearDown runs before the members are destroyed, so the old machine-info path is back before
// `etc` is removed.
struct ReportTest : testing::Test, ReportWorld {
    ScaledTime scaled;
    testkit::TempDir etc;
    std::filesystem::path previous_machine_info;

    void SetUp() override {
        testkit::write_file(etc / "machine-info", "ICON_NAME=computer\nPRETTY_HOSTNAME=\"Studio \\\"Mac\\\"\"\n");
        previous_machine_info = set_machine_info(etc / "machine-info");
    }
    void TearDown() override { set_machine_info(previous_machine_info); }
};

// The body is compared as text, so a different key order or an added space fails as well. The job
// has four files but the total is 3, because the sidecar does not count. The uploads are recorded
// before the start so that the very first report already carries 1 and 1.
TEST_F(ReportTest, BodyCarriesTheCountsInTheServicesKeyOrder) {
    create(3);
    uploads(1, 1);
    auto e = env();
    auto reporter = start(e);
    auto got = fake.wait_reports(1);
    ASSERT_GE(got.size(), 1u);
    EXPECT_EQ(got[0].gallery, "g1");
    EXPECT_EQ(got[0].body, R"({"jobKey":")" + f.job.id +
                               R"(","collectionId":"c1","total":3,"uploaded":1,"failed":1,"state":"uploading",)"
                               R"("device":"Studio \"Mac\""})");
    auto sent = fake.requests("POST", "/api/publish/galleries/g1/vedeve-uploads");
    ASSERT_GE(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("authorization"), "Bearer tok-1");
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    std::move(reporter).finish(*e, f.job.id);
}

TEST_F(ReportTest, GalleryIdIsFormEncodedInThePathAndNoCollectionIsNull) {
    // The space becomes "+" and the slash becomes "%2F", which keeps the id inside one path
    // segment. With a bare slash the request would go to a different path.
    create(1, "g 1/x", std::nullopt);
    auto e = env();
    auto reporter = start(e);
    auto got = fake.wait_reports(1);
    ASSERT_GE(got.size(), 1u);
    EXPECT_EQ(got[0].gallery, "g+1%2Fx");
    EXPECT_EQ(json::parse_strict(got[0].body)->at("collectionId"), nullptr);
    std::move(reporter).finish(*e, f.job.id);
}

TEST_F(ReportTest, UnchangedCountsAreRepeatedOncePerIdlePeriodAndAChangeGoesOutAtTheNextTick) {
    // This replaces the fixture's scale of 1000, and the fixture still restores 1 at the end. The
    // longer periods leave room to change the counts well before the next idle report is due.
    util::set_time_scale(100);  // a tick of 150 ms, an idle period of 600 ms
    create(2);
    auto e = env();
    auto reporter = start(e);
    // Nothing changes during this wait, so the second and third reports can only come from the
    // idle period, and they arrive no sooner than about 600 ms and 1200 ms after the first.
    auto idle = fake.wait_reports(3, 5000ms);
    ASSERT_EQ(idle.size(), 3u);
    for (std::size_t i = 1; i < idle.size(); ++i)
        EXPECT_GE(idle[i].at - idle[i - 1].at, util::scaled(60s)) << "report " << i;
    // One photo done differs from the last report sent, so the fourth report is due at the next
    // tick, within about 150 ms rather than 600 ms.
    uploads(1, 0);
    auto after = fake.wait_reports(4, 5000ms);
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(json::parse_strict(after[3].body)->at("uploaded"), 1);
    // The change goes out at a tick, before the idle period since the last report is over.
    EXPECT_LT(after[3].at - after[2].at, util::scaled(60s));
    std::move(reporter).finish(*e, f.job.id);
}

TEST_F(ReportTest, FinalStateFollowsTheCounts) {
    struct Case {
        int done, failed;
        const char* state;
    };
    // Only a job with every photo uploaded is "finished". One failure in ten makes it "stopped",
    // and so does a run that ended before any photo was handled.
    for (const Case c : {Case{10, 0, "finished"}, Case{9, 1, "stopped"}, Case{0, 0, "stopped"}}) {
        SCOPED_TRACE(c.state + std::to_string(c.done));
        // Each case has its own fake and store, so the last report in the log belongs to this
        // case.
        ReportWorld own;
        own.create(10);
        auto e = own.env();
        auto reporter = own.start(e);
        // The first report must have been accepted before `finish`, because without an accepted
        // one no final report is sent.
        ASSERT_EQ(own.fake.wait_reports(1).size(), 1u);
        own.uploads(c.done, c.failed);
        std::move(reporter).finish(*e, own.f.job.id);
        auto got = own.fake.reports();
        // There can be more than two reports: with ticks of 15 ms, one may fall between the new
        // counts and `finish`. For that reason the checks look at the last report and require all
        // earlier ones to say "uploading".
        ASSERT_GE(got.size(), 2u);
        auto last = json::parse_strict(got.back().body);
        EXPECT_EQ(last->at("state"), c.state);
        EXPECT_EQ(last->at("total"), 10);
        EXPECT_EQ(last->at("uploaded"), c.done);
        EXPECT_EQ(last->at("failed"), c.failed);
        for (std::size_t i = 0; i + 1 < got.size(); ++i) EXPECT_EQ(state_of(got[i]), "uploading");
    }
}

TEST_F(ReportTest, AServiceWithoutTheEndpointGetsOneReportAndNoFinal) {
    for (int status : {404, 405}) {
        SCOPED_TRACE(status);
        ReportWorld own;
        own.fake.report_always(status);
        own.create(1);
        auto e = own.env();
        auto reporter = own.start(e);
        ASSERT_EQ(own.fake.wait_reports(1).size(), 1u);
        // The answer ends the report thread: nothing more can be sent once it has gone.
        ASSERT_TRUE(report_thread_ended()) << "the reports go on after a " << status;
        // The changed count would give a running thread something new to send, and `finish` a
        // final state to report. One request in the log shows that neither went out.
        own.uploads(1, 0);
        std::move(reporter).finish(*e, own.f.job.id);
        EXPECT_EQ(own.fake.log().size(), 1u);
    }
}

// Every report is answered with 500, so none is accepted. The thread keeps trying, unlike after a
// 404 or 405, but `finish` must not send a final state.
TEST_F(ReportTest, NoFinalReportWithoutAnAcceptedOne) {
    create(2);
    fake.report_always(500);
    auto e = env();
    auto reporter = start(e);
    ASSERT_GE(fake.wait_reports(3).size(), 3u);  // a failure is tried again at each tick
    std::move(reporter).finish(*e, f.job.id);
    for (const auto& r : fake.reports()) EXPECT_EQ(state_of(r), "uploading");
}

TEST_F(ReportTest, OneAcceptedReportEarnsExactlyOneFinal) {
    create(2);
    auto e = env();
    auto reporter = start(e);
    ASSERT_EQ(fake.wait_reports(1).size(), 1u);
    uploads(2, 0);
    std::move(reporter).finish(*e, f.job.id);
    auto got = fake.reports();
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(state_of(got.back()), "finished");
    // Counting every state other than "uploading" also catches a "stopped" sent in addition to the
    // "finished".
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const auto& r) { return state_of(r) != "uploading"; }), 1);
}

TEST_F(ReportTest, AFailedFinalReportIsSentOnceMoreAfterTwoSeconds) {
    create(2);
    auto e = env();
    auto reporter = start(e);
    ASSERT_EQ(fake.wait_reports(1).size(), 1u);
    // The switch to 503 comes after the first accepted report, which is what entitles the job to a
    // final one. Both attempts at the final report then fail, and no third one follows.
    fake.report_always(503);
    std::move(reporter).finish(*e, f.job.id);
    auto got = fake.reports();
    ASSERT_GE(got.size(), 3u);
    const auto& a = got[got.size() - 2];
    const auto& b = got.back();
    EXPECT_EQ(state_of(a), "stopped");
    EXPECT_EQ(state_of(b), "stopped");
    EXPECT_GE(b.at - a.at, util::scaled(2s));
    for (std::size_t i = 0; i + 2 < got.size(); ++i) EXPECT_EQ(state_of(got[i]), "uploading");
}

TEST_F(ReportTest, NothingToUploadSendsNothing) {
    // Only the sidecar is in the job, so the total is 0 and not even a first report goes out.
    create(0);
    auto e = env();
    auto reporter = start(e);
    // The report thread looks at the counts before its first wait, so `finish` comes after at least
    // one look that found nothing to report.
    std::move(reporter).finish(*e, f.job.id);
    EXPECT_TRUE(fake.log().empty());
}

TEST_F(ReportTest, DroppingTheReporterStopsItWithoutAFinalReport) {
    create(1);
    auto e = env();
    {
        auto reporter = start(e);
        ASSERT_EQ(fake.wait_reports(1).size(), 1u);
    }
    // A thread that was still running would report this change at its next tick, so the single
    // report counted below shows that it had stopped.
    ASSERT_TRUE(f.store->set_upload(f.job.id, 0, "done", std::nullopt, std::nullopt));
    // Dropped, the thread ends at its next wait: once it has gone nothing more can be sent.
    ASSERT_TRUE(report_thread_ended()) << "the reports go on after the reporter was dropped";
    ASSERT_EQ(fake.reports().size(), 1u);
    EXPECT_EQ(state_of(fake.reports()[0]), "uploading");
}

// A 2xx answer is accepted, 404 and 405 mean that the service has no such endpoint, and everything
// else is a failure whose text names the status. A redirect is not followed: 302 counts as a
// failure too.
TEST_F(ReportTest, SendTellsTheThreeOutcomesApart) {
    create(1);
    auto e = env();
    struct Case {
        int status;
        Delivery delivery;
        std::string text;
    };
    for (const auto& c : {Case{200, Delivery::accepted, ""}, Case{204, Delivery::accepted, ""},
                          Case{404, Delivery::unsupported, ""}, Case{405, Delivery::unsupported, ""},
                          Case{500, Delivery::failed, "VuskFolio answered 500"},
                          Case{401, Delivery::failed, "VuskFolio answered 401"},
                          Case{302, Delivery::failed, "VuskFolio answered 302"}}) {
        SCOPED_TRACE(c.status);
        fake.report_statuses({c.status});
        auto got = send(*e, f.job.id, "g1", "uploading", std::nullopt, std::nullopt, Counts{1, 0, 0});
        EXPECT_EQ(got.delivery, c.delivery);
        EXPECT_EQ(got.text, c.text);
    }
    // No server is expected on this port, so there is no status to name, yet the failure must
    // still come with a text.
    e->server = "http://127.0.0.1:9";
    auto unreachable = send(*e, f.job.id, "g1", "uploading", std::nullopt, std::nullopt, Counts{1, 0, 0});
    EXPECT_EQ(unreachable.delivery, Delivery::failed);
    EXPECT_FALSE(unreachable.text.empty());
}

// The limit of 80 counts characters, not bytes: a hundred two-byte letters are cut to eighty,
// which is 160 bytes, and no letter is split. White space is trimmed at both ends only, a blank
// name gives none, and an invalid byte becomes U+FFFD.
TEST(Device, NameRules) {
    const std::string e_acute = "\xC3\xA9";
    std::string hundred_e, eighty_e;
    for (int i = 0; i < 100; ++i) hundred_e += e_acute;
    for (int i = 0; i < 80; ++i) eighty_e += e_acute;
    struct Case {
        std::string raw;
        std::optional<std::string> name;
    };
    for (const auto& c : std::vector<Case>{
             {"Studio Mac", "Studio Mac"},
             {"  \t Studio Mac \n", "Studio Mac"},
             {"   \t\n", std::nullopt},
             {"", std::nullopt},
             {std::string(100, 'x'), std::string(80, 'x')},
             {hundred_e, eighty_e},
             {"Ana\xFF", "Ana\xEF\xBF\xBD"},
         }) {
        EXPECT_EQ(device_name(c.raw), c.name) << c.raw;
    }
}

TEST(Device, PrettyHostnameWithItsQuotingUndoneElseTheHostName) {
    testkit::TempDir etc;
    const auto file = etc / "machine-info";
    const auto previous = set_machine_info(file);
    struct Case {
        std::string content;
        std::optional<std::string> name;
    };
    // A pretty name that is set but blank gives no device name at all. The host name is used only
    // when the key is missing or empty or the file does not exist, as the checks after this loop
    // show.
    for (const auto& c : std::vector<Case>{
             {"PRETTY_HOSTNAME=\"Ana's \\\"Mac\\\"\"\n", "Ana's \"Mac\""},
             {"PRETTY_HOSTNAME='Studio  Two'\n", "Studio  Two"},
             {"PRETTY_HOSTNAME=Bare\\ Name\n", "Bare Name"},
             {"CHASSIS=laptop\nPRETTY_HOSTNAME=\"   \"\n", std::nullopt},
             {"PRETTY_HOSTNAME=\"" + std::string(100, 'n') + "\"\n", std::string(80, 'n')},
         }) {
        testkit::write_file(file, c.content);
        EXPECT_EQ(device(), c.name) << c.content;
    }
    // The buffer is zeroed and its last byte is never offered to gethostname, so the name is
    // terminated even if it is cut.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    for (const std::string content : {"CHASSIS=laptop\n", "PRETTY_HOSTNAME=\n"}) {
        testkit::write_file(file, content);
        EXPECT_EQ(device(), device_name(host)) << content;
    }
    std::filesystem::remove(file);
    EXPECT_EQ(device(), device_name(host));
    set_machine_info(previous);
}

TEST(Counters, CountTheFilesToUploadAndNoneForAnUnknownJob) {
    JobFixture f(1);
    f.add("A.JPG", "a");
    f.add("B.CR3", "b");
    f.add("C.XMP", "c");
    f.job.gallery = std::make_pair(std::string("g1"), std::string("Wedding"));
    f.create();
    ASSERT_TRUE(f.store->set_upload(f.job.id, 0, "done", std::string("asset-1"), std::nullopt));
    ASSERT_TRUE(f.store->set_upload(f.job.id, 1, "failed", std::nullopt, std::string("no")));
    // The counts are total, uploaded and failed. The JPEG and the raw file count, the sidecar does
    // not, which gives 2, 1 and 1. An unknown job gives zeros instead of an error.
    EXPECT_EQ(counters(*f.store, f.job.id), (Counts{2, 1, 1}));
    EXPECT_EQ(counters(*f.store, "ffffffffffffffffffffffffffffffff"), (Counts{0, 0, 0}));
}

}  // namespace
}  // namespace vedeve::report
