// The originals step of the hand-off commands, with the originals spawner replaced by a recorder:
// it runs once after a result or an error, never after a crash, and hands over the job as it is
// read after the work. "set_cull_state"'s state is decoded strictly before any body runs.
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/commands/originals_step.hpp"
#include "app/dispatcher.hpp"
#include "app/state.hpp"
#include "db/db_test_support.hpp"
#include "fakes/app_fakes.hpp"
#include "handoff_commands_support.hpp"
#include "support/cull_rows.hpp"

namespace vedeve::handofftest {
namespace {

using json::Json;

// A store with one job, "job", that has a single destination and a single photo, shared with the
// app state the step works on. `spawned` records each hand-over to the originals spawner, so
// nothing is really started.
struct StepWorld : testdb::Fixture {
    SpawnRecorder spawned;
    app::AppState state;

    StepWorld() {
        testkit::CullJob rows("job");
        rows.destinations({(dir / "drive").string()});
        rows.photo("IMG_1.JPG");
        rows.write(*store);
        state.store = store;
    }
};

TEST(OriginalsStep, RunsAfterAResultOrAnErrorAndNeverAfterACrash) {
    struct Case {
        const char* what;
        std::function<Result<Json>()> work;
        std::optional<std::string> error;  // none: the result 7 is answered
        std::size_t calls;
    };
    // The crash entry shows that an exception does not leave with_originals(): it comes back as an
    // error made of the label, "crashed:" and the exception's text. Only this case expects no
    // call, although the caller gets an error in both of the last two.
    const Case cases[] = {
        {"result", [] { return Result<Json>(Json(7)); }, std::nullopt, 1},
        {"error", []() -> Result<Json> { return fail("Not now."); }, "Not now.", 1},
        {"crash", []() -> Result<Json> { throw std::runtime_error("boom"); }, "Lightroom hand-off crashed: boom", 0},
    };
    for (const auto& c : cases) {
        // A new world for each case starts the recorder at zero calls, so the counts do not add
        // up.
        StepWorld w;
        auto answer = app::commands::with_originals(w.state, "job", "Lightroom hand-off", c.work);
        if (c.error) {
            ASSERT_FALSE(answer) << c.what;
            EXPECT_EQ(answer.error().display(), *c.error) << c.what;
        } else {
            ASSERT_TRUE(answer) << c.what;
            EXPECT_EQ(*answer, Json(7)) << c.what;
        }
        EXPECT_EQ(w.spawned.calls().size(), c.calls) << c.what;
    }
}

TEST(OriginalsStep, HandsOverTheJobAsReadAfterTheWork) {
    StepWorld w;
    auto answer = app::commands::with_originals(w.state, "job", "Sort", [&]() -> Result<Json> {
        // The change is made inside the work. If the job were read before the work ran, the
        // recorder would hold the old name.
        w.exec("UPDATE jobs SET job_name = 'Renamed during the work'");
        return Json(nullptr);
    });
    ASSERT_TRUE(answer);
    const auto calls = w.spawned.calls();
    // Stops the test if the count is wrong, because the lines below index into the list.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].id, "job");
    EXPECT_EQ(calls[0].job_name, std::optional<std::string>("Renamed during the work"));
}

TEST(OriginalsStep, AJobThatCannotBeReadIsLeftAloneAndTheAnswerStays) {
    StepWorld w;
    auto answer = app::commands::with_originals(w.state, "no-such-job", "Sort",
                                                []() -> Result<Json> { return fail("Query returned no rows"); });
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().display(), "Query returned no rows");
    // An error normally still leads to one call. Here there is no job to hand over, so none is
    // made, and the caller sees the work's own error.
    EXPECT_TRUE(w.spawned.calls().empty());
}

TEST(SetCullStateArguments, OnlyTheFourWordsOrNullReachTheBody) {
    testkit::TestApp t;
    t.manage();
    app::Dispatcher d(t.app, app::command_table());
    // Sends the same job and file each time and varies only the state, so a difference in the
    // answers comes from decoding that one argument.
    auto call = [&](Json state) {
        return d.call("set_cull_state", Json{{"jobId", "j"}, {"fileId", 3}, {"state", std::move(state)}});
    };
    // The bare state has no store: the body's own answer shows that decoding passed.
    for (const char* word : {"keeper", "look", "similar", "reject"}) {
        auto a = call(word);
        ASSERT_FALSE(a);
        EXPECT_FALSE(a.error().starts_with("invalid args")) << word << ": " << a.error();
    }
    // Null is accepted like the four words and gets past decoding.
    auto cleared = call(nullptr);
    ASSERT_FALSE(cleared);
    EXPECT_FALSE(cleared.error().starts_with("invalid args")) << cleared.error();
    struct Refused {
        Json state;
        std::string reason;
    };
    // The words are matched exactly, so a capital letter or an empty string is refused as an
    // unknown variant. A value that is not a string gets a different message, which names its
    // type.
    const Refused refused[] = {
        {"maybe", "unknown variant `maybe`, expected one of `keeper`, `look`, `similar`, `reject`"},
        {"Keeper", "unknown variant `Keeper`, expected one of `keeper`, `look`, `similar`, `reject`"},
        {"", "unknown variant ``, expected one of `keeper`, `look`, `similar`, `reject`"},
        {1, "invalid type: integer `1`, expected a cull state"},
    };
    for (const auto& r : refused) {
        auto a = call(r.state);
        ASSERT_FALSE(a);
        // The whole text is compared: the prefix names the argument and the command, and the
        // reason follows.
        EXPECT_EQ(a.error(), "invalid args `state` for command `set_cull_state`: " + r.reason) << r.state.dump();
    }
}

}  // namespace
}  // namespace vedeve::handofftest
