/*
 * Runs application start-up against throwaway data and cache folders and checks what it leaves
 * behind: job statuses, components, paths, files and error texts. Environment variables carry the
 * folder choice, so they must be set before start-up reads them; that is why the folder fixture,
 * where used, is built ahead of the test app. The app then hands out the state made by start-up,
 * or a false value when start-up failed. The last test goes one layer up and calls a command by
 * name through the dispatcher.
 */
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "app/state.hpp"
#include "db/store.hpp"
#include "models/manager.hpp"
#include "originals/uploader.hpp"
#include "pipeline/pass_workers.hpp"
#include "search/search.hpp"
#include "fakes/app_fakes.hpp"
#include "support/testkit.hpp"

using namespace vedeve;

namespace {

// Points the XDG folders of this test process at a fresh temporary folder.
struct XdgFolders {
    // Must stay the first member: data and cache are initialised from it, in declaration order.
    testkit::TempDir dir;
    std::filesystem::path data = dir / "data";
    std::filesystem::path cache = dir / "cache";
    XdgFolders() {
        // The final 1 replaces a value already in the environment. Nothing puts the old values
        // back, so a test that needs others sets or unsets them itself.
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    }
    // Has to name the same file that start-up opens, because the first test fills the database
    // here beforehand. It only builds the path and creates nothing.
    std::filesystem::path db() const { return data / app::kIdentifier / "vedeve.db"; }
};

// Only the id and the destination vary; the tests here look at no other field.
db::NewJob job(const std::string& id, const std::filesystem::path& dest) {
    db::NewJob j;
    j.id = id;
    j.source = "/media/card";
    j.source_label = "card";
    j.folder_name = "Shoot";
    j.destinations = {dest.string()};
    return j;
}

}  // namespace

TEST(Setup, StopsInterruptedJobsAndLeavesOthers) {
    XdgFolders xdg;
    // Start-up has not run yet, so the folder for the database is made by hand.
    std::filesystem::create_directories(xdg.db().parent_path());
    const std::pair<const char*, const char*> jobs[] = {
        {"j-running", "running"}, {"j-paused", "paused"},     {"j-queued", "queued"},
        {"j-stopped", "stopped"}, {"j-complete", "complete"}, {"j-attention", "attention"},
    };
    {
        // This store lives only inside the block, so it is gone before start-up opens the same
        // file, as after an earlier run.
        auto store = db::Store::open(xdg.db().string());
        ASSERT_TRUE(store) << store.error().display();
        for (const auto& [id, status] : jobs) {
            ASSERT_TRUE((*store)->create_job(job(id, xdg.dir / "dest"), {}));
            ASSERT_TRUE((*store)->set_job_status(id, status));
        }
        ASSERT_TRUE((*store)->hide_job("j-stopped"));
    }
    testkit::TestApp t;
    auto ok = app::setup(t.app);
    ASSERT_TRUE(ok) << ok.error().display();
    auto state = t.app->state();
    ASSERT_TRUE(state);
    const std::pair<const char*, const char*> expected[] = {
        {"j-running", "stopped"}, {"j-paused", "stopped"},    {"j-queued", "stopped"},
        {"j-stopped", "stopped"}, {"j-complete", "complete"}, {"j-attention", "attention"},
    };
    for (const auto& [id, status] : expected) {
        // The hidden j-stopped must be found here too: hiding a job keeps its row readable by id.
        auto row = state->store->job(id);
        ASSERT_TRUE(row) << id;
        EXPECT_EQ(row->status, status) << id;
    }
    // The job that was queued is stopped, not put back in the queue.
    EXPECT_TRUE(state->queued.lock()->empty());
    EXPECT_EQ(state->previews, xdg.cache / app::kIdentifier / "previews");
    EXPECT_FALSE(std::filesystem::exists(xdg.cache));  // the cache folder is not created at start-up
    // Photo search opened: its index is in the data folder and nothing of it in the cache folder.
    EXPECT_TRUE(std::holds_alternative<std::shared_ptr<search::Search>>(state->search));
    EXPECT_TRUE(std::filesystem::is_regular_file(xdg.db().parent_path() / "search.db"));
}

TEST(Setup, BuildsEveryComponentWithoutCreatingItsFolders) {
    XdgFolders xdg;
    testkit::TestApp t;
    ASSERT_TRUE(app::setup(t.app));
    auto state = t.app->state();
    ASSERT_TRUE(state);
    // One missing component fails the whole expectation, without telling which one.
    EXPECT_TRUE(state->store && state->folio && state->vault && state->video_followers && state->facts &&
                state->warming && state->models && state->cull && state->sorter && state->mirror && state->originals &&
                state->llama);
    // The model folders are the download tasks' to create, not setup's.
    EXPECT_EQ(state->models->folder(), xdg.data / app::kIdentifier / "models");
    EXPECT_FALSE(state->video_followers->following("any"));
    EXPECT_FALSE(state->originals->following("any"));
}

TEST(Setup, FailsWhenTheCacheFolderCannotBeDetermined) {
    XdgFolders xdg;
    // XDG_DATA_HOME stays set, so only the cache folder is left without a source.
    unsetenv("XDG_CACHE_HOME");
    unsetenv("HOME");
    testkit::TestApp t;
    auto ok = app::setup(t.app);
    ASSERT_FALSE(ok);
    EXPECT_EQ(ok.error().display(), "Couldn't determine the application cache folder: HOME is not set");
    EXPECT_FALSE(t.app->state());
}

TEST(Setup, AnUnusableFactsFileOnlyCostsTheFactsOfLaterRuns) {
    XdgFolders xdg;
    auto facts_file = xdg.cache / app::kIdentifier / "source-facts.db";
    // A folder in the place of the file keeps it from being opened as a database.
    std::filesystem::create_directories(facts_file);
    testkit::TestApp t;
    testing::internal::CaptureStderr();
    auto ok = app::setup(t.app);
    std::string at_start = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << ok.error().display();
    EXPECT_EQ(at_start, "");  // the file is looked at on first use only
    auto state = t.app->state();
    testing::internal::CaptureStderr();
    // Two different folders are loaded, yet the count below allows one line: the failure is
    // reported once, not per load.
    state->facts->load("/card");
    state->facts->load("/other-card");
    std::string err = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can only match at the start, so this is a prefix test
    // that leaves the reason in brackets open.
    EXPECT_EQ(err.rfind("source facts: not saved between runs (", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_TRUE(std::filesystem::is_empty(facts_file));
}

TEST(Setup, FailsWhenTheDataFolderCannotBeCreated) {
    XdgFolders xdg;
    testkit::write_file(xdg.data, "a file where the data folder should be");
    testkit::TestApp t;
    auto ok = app::setup(t.app);
    ASSERT_FALSE(ok);
    // Error 20 is ENOTDIR: a folder cannot be made below a regular file.
    EXPECT_EQ(ok.error().display(), "Not a directory (os error 20)");
    EXPECT_FALSE(t.app->state());
    EXPECT_FALSE(std::filesystem::exists(xdg.cache));
}

TEST(Setup, FollowsTheXdgRules) {
    testkit::TempDir dir;
    setenv("HOME", (dir / "home").c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    setenv("XDG_CACHE_HOME", "relative/cache", 1);  // relative values are ignored
    auto folders = app::resolve_folders();
    ASSERT_TRUE(folders);
    // The identifier is spelled out here, while the other tests use the constant, so a changed
    // constant fails this test.
    EXPECT_EQ(folders->data, dir / "home/.local/share/com.vuskfolio.vedeve");
    EXPECT_EQ(folders->cache, dir / "home/.cache/com.vuskfolio.vedeve");
}

TEST(HideJob, HidesOnceThenAnswersNoLongerInHistory) {
    XdgFolders xdg;
    testkit::TestApp t;
    ASSERT_TRUE(app::setup(t.app));
    auto state = t.app->state();
    ASSERT_TRUE(state->store->create_job(job("j1", xdg.dir / "dest"), {}));
    ASSERT_TRUE(state->store->set_job_status("j1", "stopped"));
    app::Dispatcher d(t.app, app::command_table());
    auto first = d.call("hide_job", json::Json{{"jobId", "j1"}});
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->is_null());
    // A job already hidden and one that never existed get the same answer.
    for (const char* id : {"j1", "no-such-job"}) {
        auto again = d.call("hide_job", json::Json{{"jobId", id}});
        ASSERT_FALSE(again) << id;
        EXPECT_EQ(again.error(), "This job is no longer in history");
    }
}
