// The originals step after the cull commands that can change which photos are selects: the job,
// read again, reaches the (recording) originals spawner after an answer or an error, never after
// a crash, and never after a rotation, a view or a large preview.
#include <gtest/gtest.h>

#include "cullcmd_test_support.hpp"
#include "handoff/handoff_commands_support.hpp"

namespace vedeve::cullcmdtest {
namespace {

std::vector<std::string> ids(const handofftest::SpawnRecorder& r) {
    std::vector<std::string> out;
    for (const auto& job : r.calls()) out.push_back(job.id);
    return out;
}

TEST(CullOriginalsStep, FollowsDecisionsAndSortsAlsoWhenTheyFail) {
    CullWorld w;
    w.photo("IMG_0001.CR3", Kind::Raw);
    w.write();
    w.put("IMG_0001.CR3", Kind::Raw);
    handofftest::SpawnRecorder spawned;

    {
        testkit::ThreadStarterSwap refuse(testkit::refuse_thread_start);
        auto refused = w.call("cull_handoff", Json{{"jobId", "job"}});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Couldn't start sorting the working copy");
    }
    EXPECT_EQ(ids(spawned), std::vector<std::string>{"job"});
    ASSERT_TRUE(w.call("set_cull_state", Json{{"jobId", "job"}, {"fileId", 0}, {"state", "look"}}));
    EXPECT_EQ(ids(spawned), (std::vector<std::string>{"job", "job"}));
    ASSERT_TRUE(w.call("sort_cull", Json{{"jobId", "job"}}));
    EXPECT_EQ(ids(spawned).size(), 3u);
    // The job is read after the work: the spawner sees it as the store holds it then.
    w.exec("UPDATE jobs SET status = 'stopped'");
    ASSERT_TRUE(w.call("sort_cull", Json{{"jobId", "job"}}));
    ASSERT_FALSE(spawned.calls().empty());
    EXPECT_EQ(spawned.calls().back().status, "stopped");

    for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
             {"set_cull_rotate", {{"jobId", "job"}, {"fileId", 0}, {"rotate", 1}}},
             {"cull_view", {{"jobId", "job"}}},
             {"cull_handoff", {{"jobId", "nope"}}},
             {"set_cull_state", {{"jobId", "nope"}, {"fileId", 0}}}}) {
        (void)w.call(name, args);
        EXPECT_EQ(ids(spawned).size(), 4u) << name;
    }
}

TEST(CullOriginalsStep, ACrashAnswersTheCrashTextAndSkipsTheStep) {
    CullWorld w;
    w.photo("IMG_0001.CR3", Kind::Raw);
    w.write();
    w.put("IMG_0001.CR3", Kind::Raw);
    ASSERT_TRUE(w.call("sort_cull", Json{{"jobId", "job"}}));  // sorted: decisions sort again
    handofftest::SpawnRecorder spawned;
    {
        auto& h = handofftest::hook_calls();
        std::lock_guard lock(h.m);
        h.crash_job = "job";
    }
    const struct {
        const char* name;
        Json args;
        const char* answer;
    } cases[] = {
        {"set_cull_state", {{"jobId", "job"}, {"fileId", 0}, {"state", "reject"}}, "Cull choice crashed: boom"},
        {"set_cull_rotate", {{"jobId", "job"}, {"fileId", 0}, {"rotate", 1}}, "Rotation crashed: boom"},
        {"sort_cull", {{"jobId", "job"}}, "Sort crashed: boom"},
    };
    for (const auto& c : cases) {
        auto a = w.call(c.name, c.args);
        ASSERT_FALSE(a) << c.name;
        EXPECT_EQ(a.error(), c.answer);
    }
    {
        auto& h = handofftest::hook_calls();
        std::lock_guard lock(h.m);
        h.crash_job.clear();
    }
    EXPECT_TRUE(spawned.calls().empty());
    // What the crashed calls stored before the sort stays stored.
    EXPECT_EQ(w.override_of(0), "reject");
}

}  // namespace
}  // namespace vedeve::cullcmdtest
