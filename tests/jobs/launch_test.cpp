// Launching stored jobs over real folders: the runner and ticker they get, the refusals made
// under the table's lock, pruning, the gallery job's sign-in and plan flags, and the job context.
#include <gtest/gtest.h>

#include <cstdlib>

#include "account/account.hpp"
#include "cloud/connections.hpp"
#include "cull/engine.hpp"
#include "jobs/active.hpp"
#include "jobs/job_world.hpp"
#include "jobs/launch.hpp"
#include "pipeline/control.hpp"
#include "pipeline/env.hpp"
#include "platform/remotes.hpp"
#include "util/http.hpp"

namespace vedeve::jobs {
namespace {

using testing::eventually;
using testing::HeldFile;
using testing::JobSpec;
using testing::World;
namespace fs = std::filesystem;

// Folds the launch result into one string, so a test compares success ("ok") and the exact refusal
// text with the same EXPECT_EQ. The plan is left out by most callers and goes to launch() as
// nullopt.
std::string launched(World& w, const std::string& id, const std::optional<folio::Plan>& plan = std::nullopt) {
    auto r = launch(w.t.app, *w.state, id, plan);
    return r ? "ok" : r.error().display();
}

// A "job-progress" of the job after the first `seen` events says that its runner has ended.
bool ends_after(World& w, const std::string& id, std::size_t seen) {
    // The loop starts at `seen`, so a second launch of the same job isn't taken as ended because
    // of the first run's final report. When no new report has come yet, the loop body doesn't run
    // and the answer is false.
    auto progress = w.events("job-progress", id);
    for (std::size_t i = seen; i < progress.size(); ++i)
        if (!progress[i].payload.value("running", true)) return true;
    return false;
}

// Puts both halves of a sign-in in place: the account goes into the store and the token into the
// vault under the same server address. An ASSERT that fails here returns from this helper only;
// the calling test is marked failed but runs on.
void sign_in(World& w, const std::vector<std::string>& capabilities) {
    account::Account a;
    a.server = "http://127.0.0.1:9";
    a.workspace = folio::Workspace{"w1", "Studio"};
    folio::Profile p;
    p.email = "me@example.invalid";
    p.capabilities = capabilities;
    a.profile = p;
    ASSERT_TRUE(account::save_account(w.store(), a));
    ASSERT_TRUE(account::store_token(*w.state->vault, a.server, "publish-token"));
}

std::string file_column(World& w, const std::string& id, const std::string& column, const std::string& rel) {
    // A column name can't be a bound parameter, so it is spliced into the text, while the id and
    // the path are bound. The lock lives until the end of this statement. A failed query gives
    // back the error text in place of the value, which then shows up in the test's message.
    auto v = w.store().lock()->query_value<std::string>(
        "SELECT " + column + " FROM files WHERE job_id = ?1 AND rel_path = ?2", id, rel);
    return v ? *v : v.error().display();
}

TEST(Launch, CopiesAStoredJobToEveryDestinationAndReportsUntilTheRunnerEnds) {
    World w;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"DCIM/100CANON/IMG_0001.JPG", "jpeg one"},
        {"DCIM/100CANON/IMG_0001.CR3", std::string(300000, 'r')},
        {"DCIM/100CANON/MVI_0002.MP4", std::string(70000, 'v')},
    };
    const auto id = w.add_job(w.dir / "CARD", files, JobSpec().dests(2));
    ASSERT_EQ(launched(w, id), "ok");
    ASSERT_TRUE(eventually([&] { return ends_after(w, id, 0); }));

    EXPECT_EQ(w.status(id), "complete");
    const auto job = *w.store().job(id);
    const auto destinations = *w.store().destinations(id);
    for (const auto& dest : destinations)
        for (const auto& [rel, bytes] : files) EXPECT_EQ(testkit::read_file(fs::path(dest) / job.folder_name / rel), bytes);

    auto progress = w.events("job-progress", id);
    // The first report has no previous sample: every rate is 0.
    ASSERT_EQ(progress.front().payload["destinations"].size(), 2u);
    for (const auto& d : progress.front().payload["destinations"]) EXPECT_EQ(d["bytesPerSec"], 0.0);
    EXPECT_EQ(progress.front().payload["uploadBytesPerSec"], 0.0);
    // Exactly one report after the runner has ended, the last one, with the final status.
    EXPECT_EQ(progress.back().payload["status"], "complete");
    // The bound is written as i + 1 < size because size() - 1 would wrap round to a huge number on
    // an empty list.
    for (std::size_t i = 0; i + 1 < progress.size(); ++i) EXPECT_TRUE(progress[i].payload["running"].get<bool>());
    EXPECT_TRUE(w.events("job-error", id).empty());

    // The ended job's control stays in the table until the next launch.
    auto old = active_control(*w.state, id);
    // Holding this pointer keeps the first control alive through the second launch, so its address
    // can't be reused and the comparison of `fresh` with `old` below really tells two objects
    // apart.
    ASSERT_NE(old, nullptr);
    EXPECT_FALSE(old->running);
    EXPECT_FALSE(job_running(*w.state));

    // Launching it again starts a fresh control with zeroed counters.
    const auto seen = progress.size();
    // `seen` was taken before this launch, so the wait below looks only at reports of the second
    // run.
    ASSERT_EQ(launched(w, id), "ok");
    auto fresh = active_control(*w.state, id);
    EXPECT_NE(fresh, old);
    ASSERT_TRUE(eventually([&] { return ends_after(w, id, seen); }));
    EXPECT_EQ(fresh->copied(0).load(), 0u);  // everything was verified already
    EXPECT_EQ(w.status(id), "complete");
}

TEST(Launch, RefusesALiveJobAndOverlappingSourcesUntilItsRunnerEnds) {
    World w;
    const auto card = w.dir / "Volumes" / "CARD";
    // Made before the job is stored, since add_job writes no file for a held path and only stores
    // a row for it, with size 4, the length of the default "held" bytes. Declared after the World,
    // it is destroyed first, so a test that returns early still lets the copy go before the
    // folders are removed.
    HeldFile held(card / "DCIM" / "IMG_0001.JPG");
    const auto live = w.add_job(card, {}, JobSpec().holding("DCIM/IMG_0001.JPG"));
    ASSERT_EQ(launched(w, live), "ok");
    auto control = active_control(*w.state, live);
    ASSERT_NE(control, nullptr);
    control->pause();  // a paused job is still running

    // Three sources around the live .../Volumes/CARD: one below it, one above it, and a sibling.
    // "CARD 2" begins with the same letters as "CARD", so a comparison of plain text prefixes
    // would refuse it wrongly; the overlap has to be judged by whole path components.
    const auto inside = w.add_job(card / "DCIM", {{"x.JPG", "x"}});
    const auto around = w.add_job(w.dir / "Volumes", {{"y.JPG", "y"}});
    const auto beside = w.add_job(w.dir / "Volumes" / "CARD 2", {{"z.JPG", "z"}});
    EXPECT_EQ(launched(w, live), kAlreadyRunning);
    EXPECT_EQ(launched(w, inside), kBusySource);
    EXPECT_EQ(launched(w, around), kBusySource);
    // A refused launch leaves the table as it was: no entry for the refused job, and the very same
    // control for the live one.
    EXPECT_EQ(active_control(*w.state, inside), nullptr);
    EXPECT_EQ(active_control(*w.state, live), control);

    ASSERT_EQ(launched(w, beside), "ok");
    ASSERT_TRUE(eventually([&] { return ends_after(w, beside, 0); }));
    EXPECT_EQ(w.status(beside), "complete");
    // The sibling's ended entry is still in the table here, so this also shows that running_jobs
    // goes by the running flag and not by the presence of an entry.
    EXPECT_EQ(running_jobs(*w.state), std::vector<std::string>{live});

    control->resume();
    held.release();
    ASSERT_TRUE(eventually([&] { return ends_after(w, live, 0); }));
    // Once the runner has ended, the overlapping job starts, and the launch prunes both ended entries.
    ASSERT_EQ(launched(w, inside), "ok");
    EXPECT_EQ(active_control(*w.state, live), nullptr);
    EXPECT_EQ(active_control(*w.state, beside), nullptr);
    ASSERT_TRUE(eventually([&] { return ends_after(w, inside, 0); }));
    EXPECT_EQ(w.status(inside), "complete");
}

TEST(Launch, UnknownJobsAndSignedOutGalleryJobsFailBeforeTheTableChanges) {
    World w;
    // The id has the right shape but no row, so the text expected here is the store's own error
    // passed through unchanged.
    EXPECT_EQ(launched(w, "0123456789abcdef0123456789abcdef"), "Query returned no rows");
    const auto gallery = w.add_job(w.dir / "CARD", {{"IMG_0001.JPG", "x"}}, JobSpec().with_gallery());
    EXPECT_EQ(launched(w, gallery), "Sign in to VuskFolio first");
    EXPECT_TRUE(w.state->active.lock()->empty());
    EXPECT_TRUE(w.t.emitter->events().empty());
}

TEST(Launch, AThreadThatCannotStartFailsTheLaunchAndLeavesNoLiveRunner) {
    World w;
    // Stored as "stopped" so that the check after the first refusal can tell an untouched status
    // from one the failed launch had already set to "running".
    const auto id = w.add_job(w.dir / "CARD", {{"IMG_0001.JPG", "x"}}, JobSpec().stored("stopped"));
    {
        // The runner cannot start: the launch fails and the job's source is free again.
        testkit::ThreadStarterSwap refusing(testkit::refuse_thread_start);
        EXPECT_EQ(launched(w, id), "Couldn't start Job runner: Resource temporarily unavailable");
    }
    EXPECT_EQ(active_control(*w.state, id), nullptr);
    EXPECT_FALSE(job_running(*w.state));
    EXPECT_EQ(w.status(id), "stopped");

    // Declared outside the block so that the control can be looked at after the thread starter is
    // swapped back.
    std::shared_ptr<pipeline::Control> control;
    {
        // The runner starts, its progress ticker cannot: the job is stopped, never left unseen.
        testkit::ThreadStarterSwap no_ticker([](const std::string& label, std::function<void()> run) {
            if (label == "Progress ticker") testkit::refuse_thread_start(label, std::move(run));
            util::start_detached_thread(label, std::move(run));
        });
        EXPECT_EQ(launched(w, id), "Couldn't start Progress ticker: Resource temporarily unavailable");
        control = active_control(*w.state, id);
    }
    // Unlike the first failure, this one leaves an entry, because the runner had already started
    // when the ticker was refused. The launch can only ask it to stop; the runner ends in its own
    // time, hence the wait on `running` below.
    ASSERT_NE(control, nullptr);
    EXPECT_TRUE(control->stopped);
    ASSERT_TRUE(eventually([&] { return !control->running; }));
    EXPECT_NE(w.status(id), "running");
}

TEST(Launch, GalleryJobsAreReMarkedForTheAccountsPlan) {
    // Without a plan, both kinds are held as if it allowed neither. The plan's first flag frees
    // the RAW, its second the video, but the account's capability comes before the second: in the
    // last case the flag is true and the video is still "off", because video_publish is missing.
    // In the fourth case the capability is there and the flag is not, which gives "plan".
    struct Case {
        bool video_publish;
        std::optional<folio::Plan> plan;
        bool raw_held;             // the lone RAW stays "plan" (not published)
        const char* video_status;  // nullptr: released for upload ("pending" and on)
    } cases[] = {
        {true, std::nullopt, true, "plan"},
        {false, std::nullopt, true, "off"},
        {true, folio::Plan{"p", "Pro", true, true}, false, nullptr},
        {true, folio::Plan{"p", "Pro", true, false}, false, "plan"},
        {false, folio::Plan{"p", "Basic", false, true}, true, "off"},
    };
    for (const auto& c : cases) {
        // Each case gets its own store, vault and table, so no account or job carries over into
        // the next one.
        World w;
        sign_in(w, c.video_publish ? std::vector<std::string>{"video_publish"} : std::vector<std::string>{});
        const auto id = w.add_job(w.dir / "CARD", {{"IMG_0001.CR3", "raw"}, {"MVI_0001.MP4", "video"}},
                                  JobSpec().with_gallery());
        // The control stays in the table after its runner ends, until another launch prunes it, so
        // the lookup for stop() below finds it however quickly the job finishes.
        ASSERT_EQ(launched(w, id, c.plan), "ok");
        // A released video waits for the unreachable service (retries in a running job never give
        // up by count): the job is stopped to end it.
        if (!c.video_status) active_control(*w.state, id)->stop();
        ASSERT_TRUE(eventually([&] { return ends_after(w, id, 0); }));
        const auto preview = file_column(w, id, "preview_status", "IMG_0001.CR3");
        const auto video = file_column(w, id, "video_status", "MVI_0001.MP4");
        EXPECT_EQ(preview == "plan", c.raw_held) << preview;
        if (c.video_status)
            EXPECT_EQ(video, c.video_status);
        else
            EXPECT_TRUE(video != "plan" && video != "off") << video;
    }
}

TEST(JobEnv, CarriesTheStoreFoldersAndTheAccountsCapabilitiesOnlyForGalleryJobs) {
    World w;
    w.state->cull = cull::Cull::create(models::Manager::create(w.dir / "models"), {});
    // The account has both capabilities before either environment is made, so the false flags on
    // `plain` come from the missing sign-in argument and not from an account that lacks them.
    sign_in(w, {"face_count", "eyes_state"});
    ::setenv(platform::kVolumesVariable, "/media/tester:/mnt/cards", 1);
    auto cloud = std::make_shared<cloud::connections::JobCloud>();
    // Both environments are built while the variable is set and checked after it is unset, so the
    // roots must have been read by then and kept. The value is split at the colon into two paths.
    auto plain = job_env(*w.state, std::nullopt, cloud);
    auto gallery = job_env(*w.state, account::SignedIn{"http://127.0.0.1:9", "tok-1"}, cloud);
    ::unsetenv(platform::kVolumesVariable);

    EXPECT_EQ(plain->store, w.state->store);
    EXPECT_EQ(plain->previews, w.state->previews);
    EXPECT_EQ(plain->cloud, cloud);
    EXPECT_EQ(plain->volume_roots, (std::vector<fs::path>{"/media/tester", "/mnt/cards"}));
    EXPECT_FALSE(plain->face_count);
    EXPECT_FALSE(plain->eyes_state);
    EXPECT_TRUE(plain->server.empty());
    EXPECT_TRUE(plain->token.empty());
    EXPECT_TRUE(gallery->face_count);
    EXPECT_TRUE(gallery->eyes_state);
    EXPECT_EQ(gallery->server, "http://127.0.0.1:9");
    // sign_in stored "publish-token" in the vault, yet "tok-1" is expected: the environment
    // carries the credentials it was handed and doesn't look them up again.
    EXPECT_EQ(gallery->token, "tok-1");
    EXPECT_EQ(gallery->folio, w.state->folio);
    for (const auto& env : {plain, gallery}) {
        EXPECT_EQ(env->cull, w.state->cull);
        // An ASSERT, because the lines after it dereference the client.
        ASSERT_TRUE(env->http);
        EXPECT_EQ(env->http->options().connect_timeout, std::chrono::seconds(15));
        EXPECT_EQ(env->http->options().request_timeout, std::chrono::seconds(90));
        EXPECT_FALSE(env->http->options().redirects.follow);
    }
    EXPECT_NE(plain->http, gallery->http);
}

}  // namespace
}  // namespace vedeve::jobs
