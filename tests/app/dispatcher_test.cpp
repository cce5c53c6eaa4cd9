#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "fakes/app_fakes.hpp"
#include "pipeline/control.hpp"
#include "support/testkit.hpp"

using namespace vedeve;
using app::Mode;
using json::Json;

namespace {

const std::map<std::string, Mode>& expected_modes() {
    static const std::map<std::string, Mode> modes = [] {
        const char* sync[] = {"is_folder",       "open_account_page", "reopen_browser_sign_in", "disconnect",
                              "cloud_connections", "cloud_cancel_connect", "unfinished_jobs", "job_history",
                              "hide_job",        "running_job_ids",   "busy_source",          "discard_job",
                              "pause_job",       "stop_job",          "open_gallery",         "open_studio_page",
                              "open_plan_page",  "app_info",          "set_auto_update",      "people_settings",
                              "set_people_settings", "cull_default",  "set_cull_default",     "update_status"};
        const char* async[] = {
            "get_account",      "refresh_galleries", "speed_test",        "upload_probe",
            "drive_speed",      "source_speed",      "review_items",      "edit_photo",
            "approve_photos",   "suggest_level",     "sign_in",           "start_browser_sign_in",
            "poll_browser_sign_in", "create_gallery", "list_collections", "create_collection",
            "gallery_share",    "cloud_connect",     "cloud_disconnect",  "cloud_folders",
            "cloud_create_folder", "list_cards",     "scan_source",       "source_events",
            "source_thumb",     "drive_info",        "warm_source",       "eject_volume",
            "start_job",        "plan_job_folder",   "get_snapshot",      "resume_job",
            "retry_failed",     "cull_view",         "set_cull_state",    "cull_large_preview",
            "set_cull_rotate",  "cull_handoff",      "sort_cull",         "send_to_lightroom",
            "copy_selects",     "check_for_updates", "download_update",   "install_update",
            "report_diagnostics", "send_report",     "search_status",     "search_download_model",
            "search_add_folder", "search_remove_folder", "search_reindex", "search_cancel",
            "search_photos",    "search_job_selects", "search_selects",   "search_open",
            "search_reveal",    "model_status"};
        std::map<std::string, Mode> m;
        for (auto* n : sync) m[n] = Mode::Sync;
        for (auto* n : async) m[n] = Mode::Async;
        return m;
    }();
    return modes;
}

struct Fixture {
    testkit::TestApp t;
    std::shared_ptr<app::AppState> state = t.manage();
    app::Dispatcher d{t.app, app::command_table(), app::plugin_table()};
};

}  // namespace

TEST(CommandTable, HasTheEightyTwoCommandsWithTheirModes) {
    auto table = app::command_table();
    ASSERT_EQ(table.list().size(), 82u);
    ASSERT_EQ(expected_modes().size(), 82u);
    for (const auto& c : table.list()) {
        auto it = expected_modes().find(c.name);
        ASSERT_NE(it, expected_modes().end()) << c.name;
        EXPECT_EQ(c.mode, it->second) << c.name;
    }
}

TEST(Dispatcher, MatchesNamesExactly) {
    Fixture f;
    for (const char* name : {"Get_account", "get_account ", " get_account", "get_accoun", "", "plugin:dialog|save",
                             "plugin:opener|open_url"}) {
        auto a = f.d.call(name);
        ASSERT_FALSE(a) << name;
        EXPECT_EQ(a.error(), "command " + std::string(name) + " not found");
    }
}

TEST(Dispatcher, RefusesMissingOrMistypedArgumentsBeforeTheBody) {
    Fixture f;
    struct Case {
        const char* name;
        Json args;
        std::string error;
    };
    const Case cases[] = {
        {"is_folder", Json::object(), "invalid args `path` for command `is_folder`: missing field `path`"},
        {"is_folder", Json{{"path", nullptr}}, "invalid args `path` for command `is_folder`: invalid type: null, expected a string"},
        {"is_folder", Json{{"path", 5}}, "invalid args `path` for command `is_folder`: invalid type: integer `5`, expected a string"},
        {"hide_job", Json{{"jobid", "x"}}, "invalid args `jobId` for command `hide_job`: missing field `jobId`"},
        {"edit_photo", Json{{"jobId", "j"}, {"fileId", 1}, {"rotate", 256}, {"straighten", 0}},
         "invalid args `rotate` for command `edit_photo`: invalid value: integer `256`, expected u8"},
        {"edit_photo", Json{{"jobId", "j"}, {"fileId", 1.5}, {"rotate", 1}, {"straighten", 0}},
         "invalid args `fileId` for command `edit_photo`: invalid type: floating point `1.5`, expected i64"},
        {"set_cull_default", Json{{"enabled", "on"}},
         "invalid args `enabled` for command `set_cull_default`: invalid type: string \"on\", expected a boolean"},
        {"cloud_connect", Json{{"provider", "onedrive"}},
         "invalid args `provider` for command `cloud_connect`: unknown variant `onedrive`, expected one of `dropbox`, `box`, `googleDrive`"},
        {"set_people_settings", Json{{"settings", {{"detection", true}}}},
         "invalid args `settings` for command `set_people_settings`: missing field `autoScan`"},
        {"start_job", Json{{"request", "x"}},
         "invalid args `request` for command `start_job`: invalid type: string \"x\", expected struct StartJob"},
        {"sign_in", Json{{"email", "a"}, {"workspaceId", nullptr}},
         "invalid args `password` for command `sign_in`: missing field `password`"},
    };
    for (const auto& c : cases) {
        auto a = f.d.call(c.name, c.args);
        ASSERT_FALSE(a) << c.name;
        EXPECT_EQ(a.error(), c.error);
    }
}

TEST(Dispatcher, OptionalKeysAcceptNullAndUnknownKeysAreIgnored) {
    Fixture f;
    // Each reaches its body, so decoding accepted the arguments: the account commands find the
    // bare state without its services, "edit_photo" checks its range first.
    const std::string bare_state =
        "internal error: the gallery account has no job store, service client or vault";
    struct Case {
        const char* name;
        Json args;
        std::string answer;
    };
    const Case cases[] = {
        {"sign_in", Json{{"email", "a"}, {"password", "b"}, {"workspaceId", nullptr}}, bare_state},
        {"sign_in", Json{{"email", "a"}, {"password", "b"}}, bare_state},
        // A quarter-turn count the body refuses: its own answer shows that decoding passed.
        {"edit_photo", Json{{"jobId", "j"}, {"fileId", 1}, {"rotate", 4}, {"straighten", 3}, {"extra", true}},
         "Rotation out of range"},
        {"get_account", Json{{"anything", 1}}, bare_state},
    };
    for (const auto& c : cases) {
        auto a = f.d.call(c.name, c.args);
        ASSERT_FALSE(a) << c.name;
        EXPECT_EQ(a.error(), c.answer) << c.name;
    }
    // "set_cull_state" with a null "state" and "cloud_folders" with a null "parentId" answer by the
    // state they find: only that decoding let them through.
    auto cleared = f.d.call("set_cull_state", Json{{"jobId", "j"}, {"fileId", 3}, {"state", nullptr}});
    EXPECT_FALSE(!cleared && cleared.error().starts_with("invalid args")) << cleared.error();
    auto folders = f.d.call("cloud_folders", Json{{"provider", "googleDrive"}, {"parentId", nullptr}});
    EXPECT_FALSE(!folders && folders.error().starts_with("invalid args")) << folders.error();
}

TEST(Dispatcher, WithoutItsExecutorEveryCallIsAnsweredWithTheReason) {
    testkit::TestApp t;
    t.manage();
    testkit::ThreadStarterSwap refusing(testkit::refuse_thread_start);
    app::Dispatcher d(t.app, app::command_table());
    for (const char* name : {"is_folder", "get_account", "no_such_command"}) {
        auto a = d.call(name, Json{{"path", "/"}});
        ASSERT_FALSE(a) << name;
        EXPECT_EQ(a.error(), "Couldn't start Command executor: Resource temporarily unavailable") << name;
    }
}

TEST(Dispatcher, AnswersStateNotManagedBeforeSetup) {
    testkit::TestApp t;
    app::Dispatcher d(t.app, app::command_table());
    auto a = d.call("is_folder", Json{{"path", "/"}});
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "state not managed");
}

TEST(Dispatcher, SyncCallAnswersBeforeALaterCallIsDispatched) {
    testkit::TestApp t;
    t.manage();
    std::mutex m;
    std::vector<std::string> order;
    auto log = [&](std::string s) {
        std::lock_guard lk(m);
        order.push_back(std::move(s));
    };
    std::promise<void> gate;
    auto gate_future = gate.get_future().share();
    app::CommandTable table;
    table.add(app::command<>("slow_sync", Mode::Sync, {}, [&](app::Ctx) -> Result<Json> {
        gate_future.wait();
        log("slow_sync body");
        return Json("s");
    }));
    table.add(app::command<>("quick_async", Mode::Async, {}, [&](app::Ctx) -> Result<Json> {
        log("quick_async body");
        return Json("a");
    }));
    table.add(app::command<>("quick_sync", Mode::Sync, {}, [&](app::Ctx) -> Result<Json> {
        log("quick_sync body");
        return Json("q");
    }));
    app::Dispatcher d(t.app, std::move(table));
    std::promise<void> done;
    std::atomic<int> answers{0};
    auto reply = [&](std::string label) {
        return [&, label](app::Answer) {
            log(label + " answer");
            if (++answers == 3) done.set_value();
        };
    };
    d.dispatch("slow_sync", Json::object(), reply("slow_sync"));
    d.dispatch("quick_async", Json::object(), reply("quick_async"));
    d.dispatch("quick_sync", Json::object(), reply("quick_sync"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        std::lock_guard lk(m);
        EXPECT_TRUE(order.empty());  // nothing later runs while the sync body holds the executor
    }
    gate.set_value();
    done.get_future().wait();
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[0], "slow_sync body");
    EXPECT_EQ(order[1], "slow_sync answer");
}

TEST(Dispatcher, BodyExceptionBecomesItsCrashText) {
    testkit::TestApp t;
    t.manage();
    app::CommandTable table;
    table.add(app::command<>("boom", Mode::Async, {}, [](app::Ctx) -> Result<Json> {
        throw std::runtime_error("bad");
    }));
    app::Dispatcher d(t.app, std::move(table));
    auto a = d.call("boom");
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "boom crashed: bad");
}

TEST(IsFolder, FollowsLinksAndAnswersFalseOtherwise) {
    Fixture f;
    testkit::TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    testkit::write_file(dir / "file.jpg", "x");
    std::filesystem::create_directory_symlink(dir / "folder", dir / "link");
    std::filesystem::create_symlink(dir / "missing", dir / "dangling");
    const std::pair<std::string, bool> cases[] = {
        {(dir / "folder").string(), true}, {(dir / "link").string(), true},  {(dir / "file.jpg").string(), false},
        {"", false},                       {(dir / "nothing").string(), false}, {(dir / "dangling").string(), false},
    };
    for (const auto& [path, expected] : cases) {
        auto a = f.d.call("is_folder", Json{{"path", path}});
        ASSERT_TRUE(a) << path;
        EXPECT_EQ(*a, Json(expected)) << path;
    }
}

TEST(HideJob, RefusesARunningOrQueuedJob) {
    Fixture f;
    f.state->active.lock()->emplace("run1", std::make_shared<pipeline::Control>(1));
    auto finished = std::make_shared<pipeline::Control>(1);
    finished->running = false;
    f.state->active.lock()->emplace("done1", finished);
    f.state->queued.lock()->push_back("queue1");
    for (const char* id : {"run1", "queue1"}) {
        auto a = f.d.call("hide_job", Json{{"jobId", id}});
        ASSERT_FALSE(a);
        EXPECT_EQ(a.error(), "Stop this job before removing it from history");
    }
}

TEST(PluginCommands, PickerAndRevealReachTheDoubles) {
    Fixture f;
    testkit::TempDir dir;
    f.t.doubles.picker->queue({dir.path()});
    Json options{{"options", {{"directory", true}, {"multiple", false}, {"title", "Choose the folder to vedeve"}}}};
    auto picked = f.d.call("plugin:dialog|open", options);
    ASSERT_TRUE(picked) << picked.error();
    EXPECT_EQ(*picked, Json(dir.path().string()));
    auto cancelled = f.d.call("plugin:dialog|open", options);
    ASSERT_TRUE(cancelled);
    EXPECT_TRUE(cancelled->is_null());

    auto missing = f.d.call("plugin:opener|reveal_item_in_dir", Json{{"path", (dir / "none").string()}});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos);
    ASSERT_TRUE(f.d.call("plugin:opener|reveal_item_in_dir", Json{{"path", dir.path().string()}}));
    auto log = f.t.doubles.opener->log().entries();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].action, "reveal");
    EXPECT_EQ(log[0].target, std::filesystem::canonical(dir.path()).string());
}
