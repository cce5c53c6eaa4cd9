// The hand-off commands through the dispatcher, in process, on culled jobs built from store rows
// with their photos on a temporary working drive: the cull default, "send_to_lightroom" with its
// originals step, and "copy_selects" with its mirror (and no originals step).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/dispatcher.hpp"
#include "app/state.hpp"
#include "copy/copy.hpp"
#include "fakes/app_fakes.hpp"
#include "handoff/copy_selects.hpp"
#include "handoff/lightroom.hpp"
#include "handoff/tables.hpp"
#include "handoff_commands_support.hpp"
#include "handoff_test_support.hpp"
#include "platform/credentials.hpp"

namespace vedeve::handofftest {
namespace {

using json::Json;
using media::Kind;
using ::testing::ElementsAre;

// HOME pointed at a folder of the test while it lives.
class HomeAt {
public:
    explicit HomeAt(const fs::path& home) {
        // The value is copied into a string before the change, because the pointer from getenv may
        // no longer be valid after setenv. An unset HOME leaves was_ empty, which is kept apart
        // from a HOME set to an empty text.
        if (const char* was = std::getenv("HOME")) was_ = was;
        setenv("HOME", home.c_str(), 1);
    }
    // Runs on each way out of a test, also after a failed ASSERT, so a test that unsets HOME
    // itself still leaves the variable as it was before.
    ~HomeAt() {
        if (was_) setenv("HOME", was_->c_str(), 1);
        else unsetenv("HOME");
    }
    // A copy would put HOME back twice, the second time perhaps over a value set in between.
    HomeAt(const HomeAt&) = delete;
    HomeAt& operator=(const HomeAt&) = delete;

private:
    std::optional<std::string> was_;
};

// A culled job in the store of a managed AppState with the shared cull engine and mirror table,
// and the dispatcher over the real command table. The originals spawner records its calls.
struct CommandWorld : HandoffJob {
    SpawnRecorder spawned;
    testkit::TestApp t;
    // The order of the members matters: make_state() calls into t, so t must be built first, and d
    // needs t.app. The store, env and engine come from the HandoffJob base, which is complete
    // before any member here. On the way out home_env goes first, so HOME is restored before the
    // app is taken down.
    std::shared_ptr<app::AppState> state = make_state();
    app::Dispatcher d{t.app, app::command_table()};
    fs::path home = dir / "home";
    HomeAt home_env{home};

    // The state shares the fixture's own store and engine, so rows changed with exec() are the
    // rows the commands read, and the tests see what the commands write.
    std::shared_ptr<app::AppState> make_state() {
        auto s = std::make_shared<app::AppState>();
        s->store = store;
        s->previews = env.previews;
        s->cull = engine;
        s->mirror = std::make_shared<handoff::Mirror>();
        s->sorter = std::make_shared<handoff::Sorter>();
        s->vault = std::make_shared<platform::MemoryVault>();
        return t.manage(s);
    }

    app::Answer call(const std::string& name, const std::string& job_id = "job") {
        return d.call(name, Json{{"jobId", job_id}});
    }
    // Built from the same folder that home_env puts into HOME, so it names the place where the
    // command should write.
    fs::path pending() { return handoff::request_folder(home) / "pending"; }
    // The outer dereference takes the store's answer; the optional inside is the column, empty
    // while no copy was asked for.
    std::optional<std::string> selects_copy_at() { return *store->selects_copy_at("job"); }
};

TEST(CullDefault, OnlyTheExactWordOnIsOnAndEveryWriteStoresARow) {
    CommandWorld w;
    auto read = [&] { return w.d.call("cull_default"); };
    ASSERT_TRUE(read());
    EXPECT_EQ(*read(), Json(false));
    auto stored = [&] { return w.value<std::string>("SELECT value FROM settings WHERE key = 'cull_default'"); };
    // The first "off" is written before any "on", so a write that skipped the default value would
    // leave no row and fail at stored(). The last one goes over an existing "on".
    for (const auto& [enabled, word] : {std::pair{false, "off"}, std::pair{true, "on"}, std::pair{false, "off"}}) {
        auto set = w.d.call("set_cull_default", Json{{"enabled", enabled}});
        ASSERT_TRUE(set) << set.error();
        EXPECT_EQ(*set, Json(nullptr));
        EXPECT_EQ(stored(), word);
        EXPECT_EQ(*read(), Json(enabled));
    }
    // These words go in by SQL because the command takes a bool. The UPDATE has a row to change,
    // since the loop above stored one.
    for (const char* other : {"On", "on ", "ON", "yes", "1", ""}) {
        w.exec(std::string("UPDATE settings SET value = '") + other + "' WHERE key = 'cull_default'");
        EXPECT_EQ(*read(), Json(false)) << other;
    }
    // A refused argument stores nothing.
    w.exec("UPDATE settings SET value = 'on' WHERE key = 'cull_default'");
    // The row says "on" beforehand, so a missing, mistyped or null argument that was taken as
    // false would show up as "off".
    for (const Json& bad : {Json::object(), Json{{"enabled", "on"}}, Json{{"enabled", nullptr}}}) {
        auto refused = w.d.call("set_cull_default", bad);
        ASSERT_FALSE(refused);
        EXPECT_THAT(refused.error(), ::testing::StartsWith("invalid args `enabled` for command `set_cull_default`"));
        EXPECT_EQ(stored(), "on");
    }
}

TEST(CullDefault, AnUnreadableSettingIsOff) {
    CommandWorld w;
    ASSERT_TRUE(w.d.call("set_cull_default", Json{{"enabled", true}}));
    // Without the table the query itself fails, which is different from finding no row. The read
    // turns that failure into false, while the write has to report it.
    w.exec("DROP TABLE settings");
    auto read = w.d.call("cull_default");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, Json(false));
    auto set = w.d.call("set_cull_default", Json{{"enabled", true}});
    ASSERT_FALSE(set);
    EXPECT_THAT(set.error(), ::testing::HasSubstr("settings"));
}

TEST(HandoffCommands, AnUnknownJobIsTheStoresError) {
    CommandWorld w;
    for (const char* name : {"send_to_lightroom", "copy_selects"}) {
        auto a = w.call(name, "no-such-job");
        ASSERT_FALSE(a) << name;
        EXPECT_EQ(a.error(), "Query returned no rows") << name;
    }
    EXPECT_TRUE(w.spawned.calls().empty());
}

TEST(SendToLightroom, HandsTheJobReadAgainToTheOriginalsStepAfterEveryCallAlsoARefusal) {
    CommandWorld w;
    w.photo("IMG_1.JPG", Kind::Jpeg);
    w.write();
    // put() reads the job row to work out the path, so it has to come after write().
    w.put("IMG_1.JPG", Kind::Jpeg);

    auto sent = w.call("send_to_lightroom");
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ((*sent)["state"], "sent");
    EXPECT_EQ((*sent)["sentAt"], *w.store->handoff_at("job"));
    EXPECT_THAT(w.folder_names(w.pending()), ElementsAre("job.json"));

    auto again = w.call("send_to_lightroom");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), handoff::kAlreadySent);

    // The second call was refused and still counts, so the step doesn't depend on the hand-off's
    // answer. It is left out for a job that can't be read and after a crash, as the tests with
    // those cases check.
    const auto calls = w.spawned.calls();
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& job : calls) EXPECT_EQ(job.id, "job");
}

TEST(SendToLightroom, WithoutHomeNothingIsSortedOrWritten) {
    CommandWorld w;
    w.photo("IMG_1.JPG", Kind::Jpeg);
    w.write();
    const auto unsorted = w.put("IMG_1.JPG", Kind::Jpeg);
    // Undoes what home_env set when the world was built; its destructor still restores the value
    // from before the test.
    unsetenv("HOME");
    auto a = w.call("send_to_lightroom");
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), handoff::kNoHome);
    EXPECT_TRUE(fs::exists(unsorted));
    EXPECT_FALSE(fs::exists(w.drive / "Cull job/Selects"));
    EXPECT_EQ(w.spawned.calls().size(), 1u);
}

// A select-first job culled on the card: its selects-only drive gets nothing until asked.
struct SelectFirstWorld : CommandWorld {
    fs::path card = dir / "card";
    fs::path sel = dir / "sel";

    SelectFirstWorld() {
        fs::create_directories(sel);
        rows.select_first().destinations({sel.string()}, {db::DestinationRole::Selects});
    }

    void photos(const std::string& second = "reject") {
        photo("DCIM/IMG_0001.JPG", Kind::Jpeg);
        photo("DCIM/IMG_0002.JPG", Kind::Jpeg, second);
        write();
        // write() marks the copies as verified. Here nothing has reached the selects drive yet, so
        // they go back to pending to give the mirror work.
        exec("UPDATE copies SET status = 'pending'");
        exec("UPDATE jobs SET source = '" + card.string() + "'");
        for (const char* rel : {"DCIM/IMG_0001.JPG", "DCIM/IMG_0002.JPG"}) {
            testkit::write_file(card / rel, std::string(rel) + " on the card");
            // Index 12 is the last digit of the number in "DCIM/IMG_0001.JPG", so '1' gives file
            // id 0 and the other photo id 1, the order in which they were added. A failed ASSERT
            // leaves photos() but not the calling test.
            ASSERT_TRUE(store->record_source_hash("job", rel[12] == '1' ? 0 : 1, *copy::hash_file(card / rel)));
        }
    }
    // The place is fixed to "selects" for either photo, so the same call also tells where a reject
    // would have landed by mistake.
    fs::path on_sel(const std::string& rel) {
        return *pipeline::placed_path(sel.string(), job(), rel, Kind::Jpeg, std::string("selects"));
    }
};

TEST(CopySelects, StoresTheFirstRequestAndTheMirrorCopiesTheSelectsVerified) {
    SelectFirstWorld w;
    w.photos();
    auto first = w.call("copy_selects");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ((*first)["copyRequested"], true);
    const auto at = w.selects_copy_at();
    ASSERT_TRUE(at);

    const auto keeper = w.on_sel("DCIM/IMG_0001.JPG");
    // The copy goes on after the command has answered, so this polls for up to 1000 rounds of 10
    // ms, about ten seconds. The file must exist and the run must be over, because the row is
    // checked right after. Running out of rounds isn't a failure in itself; the checks below then
    // fail.
    for (int i = 0; i < 1000 && !(fs::exists(keeper) && !w.state->mirror->running("job")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(testkit::read_file(keeper), "DCIM/IMG_0001.JPG on the card");
    EXPECT_EQ(w.value<std::string>("SELECT status FROM copies WHERE file_id = 0"), "verified");
    EXPECT_FALSE(fs::exists(w.on_sel("DCIM/IMG_0002.JPG")));

    // A later request keeps the first time and still answers that the copy was asked for.
    w.exec("UPDATE jobs SET selects_copy_at = '2020-01-01T00:00:00Z'");
    // The clock can't give the 2020 time, so finding it afterwards proves that the second request
    // didn't write a new one.
    auto second = w.call("copy_selects");
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ((*second)["copyRequested"], true);
    EXPECT_EQ(w.selects_copy_at(), "2020-01-01T00:00:00Z");
    // No originals step for this command.
    EXPECT_TRUE(w.spawned.calls().empty());
}

TEST(CopySelects, ASentJobMayStillCopy) {
    SelectFirstWorld w;
    w.photos();
    // Sorted before it was sent: a sent job's places never change again.
    w.exec("UPDATE files SET cull_place = 'selects' WHERE id = 0");
    ASSERT_TRUE(w.store->set_handoff_at("job", std::string("2026-01-02T03:04:05Z")));
    auto a = w.call("copy_selects");
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ((*a)["state"], "sent");
    EXPECT_TRUE(w.selects_copy_at());
}

TEST(CopySelects, RefusalsStoreNothing) {
    {
        CommandWorld whole;  // copied the whole card: not even sorted
        whole.photo("IMG_1.JPG", Kind::Jpeg);
        whole.write();
        const auto unsorted = whole.put("IMG_1.JPG", Kind::Jpeg);
        auto a = whole.call("copy_selects");
        ASSERT_FALSE(a);
        EXPECT_EQ(a.error(), handoff::kWholeCardCopied);
        EXPECT_TRUE(fs::exists(unsorted));
        EXPECT_EQ(whole.place(0), std::nullopt);
    }
    struct Case {
        const char* what;
        std::string second;
        std::function<void(SelectFirstWorld&)> prepare;
        std::string_view answer;
    };
    // Each case spoils one condition of a job that could otherwise copy: all photos rejected, the
    // job still running, culling switched off. The last is answered as having no selects drive,
    // although the destination's row is still there.
    const Case cases[] = {
        {"no select", "reject", [](SelectFirstWorld& w) { w.exec("UPDATE files SET cull_override = 'reject'"); },
         handoff::kPickOne},
        {"waiting", "keeper", [](SelectFirstWorld& w) { w.exec("UPDATE jobs SET status = 'running'"); },
         handoff::kCopyWaiting},
        {"off", "keeper", [](SelectFirstWorld& w) { w.exec("UPDATE jobs SET cull = 0"); }, handoff::kNoSelectsDrive},
    };
    for (const auto& c : cases) {
        SelectFirstWorld w;
        w.photos(c.second);
        c.prepare(w);
        auto a = w.call("copy_selects");
        ASSERT_FALSE(a) << c.what;
        EXPECT_EQ(a.error(), c.answer) << c.what;
        // No time stored, no mirror run and an empty drive together show that the refusal came
        // before any effect.
        EXPECT_EQ(w.selects_copy_at(), std::nullopt) << c.what;
        EXPECT_FALSE(w.state->mirror->running("job")) << c.what;
        EXPECT_TRUE(fs::is_empty(w.sel)) << c.what;
    }
}

TEST(HandoffCommands, ACrashingBodyAnswersItsCrashTextWithoutTheOriginalsStep) {
    CommandWorld w;
    w.photo("IMG_1.JPG", Kind::Jpeg);
    w.write();
    // The sort's search hook throws inside the blocking work.
    auto& hook = hook_calls();
    {
        // The lock ends with this block, because the hook takes the same mutex during the sort and
        // would otherwise block the command for good.
        std::lock_guard lock(hook.m);
        hook.crash_job = "job";
    }
    // Without this, "copy_selects" would refuse the job as a whole-card copy before it sorts, and
    // the hook would never throw.
    w.exec("UPDATE jobs SET select_first = 1");
    auto sent = w.call("send_to_lightroom");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "Lightroom hand-off crashed: boom");
    EXPECT_TRUE(w.spawned.calls().empty());
    auto copied = w.call("copy_selects");
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), "Copying the selects crashed: boom");
    std::lock_guard lock(hook.m);
    // The hook is shared by the whole test program and most jobs here are called "job", so a name
    // left behind would crash the sorts of later tests.
    hook.crash_job.clear();
}

}  // namespace
}  // namespace vedeve::handofftest
