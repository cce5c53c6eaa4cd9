// Judge passes over a real job store whose working drive holds small JPEGs, against the fake model
// server: which photos are judged and on how many threads, what is stored for a verdict and for a
// failure, the re-pick within a pass, the hand-off after new verdicts, the cull-time marks and the
// cycle cap.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "handoff/handoff_test_support.hpp"
#include "cull_pick/pick.hpp"
#include "judge/judge_test_support.hpp"
#include "judge/run.hpp"
#include "judge/signals.hpp"
#include "models/catalogue.hpp"

using namespace vedeve;
using namespace vedeve::judgetest;

namespace {

std::string gemma() { return models::GEMMA.id; }

struct JudgePass : handofftest::HandoffJob {
    JudgeServer server;
    std::shared_ptr<llama::Llama> llama = server.llama();
    judge::Pass pass;
    std::mutex lines_lock;
    std::vector<std::string> lines;
    std::vector<std::uint32_t> widths;  // by file id: the width of the photo on the drive

    JudgePass() {
        // Verdicts are expected: the view leaves the cull unfinished while targets wait for them.
        manager->set(models::GEMMA.id, models::ModelState::ready());
        handofftest::hook_calls();
        pass.previews = env.previews;
        pass.store = store;
        pass.cull = engine;
        pass.llama = llama;
        pass.log = [this](std::string_view line) {
            std::lock_guard lk(lines_lock);
            lines.emplace_back(line);
        };
    }

    // A photo `degrees` away from the first one, taken at `at`; its JPEG is `width` pixels wide.
    testkit::CullPhotoRow& shot(const std::string& rel, std::int64_t at, double degrees, std::uint32_t width = 0) {
        widths.push_back(width ? width : static_cast<std::uint32_t>(40 + widths.size()));
        return rows.photo(rel).at(at).facing(degrees).kind(media::Kind::Jpeg);
    }

    // Stores the job (finished, copies verified) and puts each photo's JPEG on the drive.
    // With `from_source`, the job's only destination is a cloud drive, so the judge reads the
    // photos from the job's source folder and no hand-off follows.
    void write_all(bool from_source = false) {
        const fs::path source = dir / "card";
        if (from_source) rows.destinations({"cloud:box?folder=0&label=Box"});
        write();
        if (from_source) exec("UPDATE jobs SET source = '" + source.string() + "'");
        // A name the drive's guarded join refuses gets no file.
        const auto stored = store->cull_files("job").value();
        for (const auto& row : stored)
            if (row.rel_path.find("..") == std::string::npos)
                write_photo(from_source ? source / row.rel_path : path(row.rel_path, media::Kind::Jpeg),
                            widths[static_cast<std::size_t>(row.id)], 30, static_cast<std::uint8_t>(20 * row.id));
    }

    std::string column(const std::string& name, std::int64_t id) {
        return value<std::optional<std::string>>("SELECT CAST(" + name + " AS TEXT) FROM files WHERE job_id = 'job' "
                                                 "AND id = " + std::to_string(id))
            .value_or("NULL");
    }
    std::string job_column(const std::string& name) {
        return value<std::optional<std::string>>("SELECT " + name + " FROM jobs WHERE id = 'job'").value_or("NULL");
    }
    std::vector<std::string> log() {
        std::lock_guard lk(lines_lock);
        return lines;
    }
    // The width of the photo each request carried, in arrival order.
    std::vector<int> sent_widths() {
        std::vector<int> out;
        for (const auto& r : server.requests()) out.push_back(sent_size(r).first);
        return out;
    }
    std::uint64_t most_in_flight() {
        std::uint64_t most = 0;
        for (const auto& r : server.requests()) most = std::max(most, r["in_flight"].get<std::uint64_t>());
        return most;
    }
};

}  // namespace

TEST(JudgePass, AJobWithAPhotoStillWaitingForAnalysisIsNotJudged) {
    JudgePass t;
    t.shot("a.jpg", 100, 0);
    t.shot("b.jpg", 200, 90).pending();
    t.write_all();
    EXPECT_EQ(judge::run_pass(t.pass, false), 0u);
    EXPECT_TRUE(t.server.requests().empty());
    EXPECT_EQ(t.column("judge_status", 0), "NULL");
    EXPECT_EQ(t.job_column("cull_scored_at"), "NULL");
    EXPECT_EQ(t.job_column("cull_done_at"), "NULL");
}

TEST(JudgePass, TargetsAreJudgedOnOneThreadWhileACopyJobRunsAndOnTwoOtherwise) {
    struct Case {
        std::size_t photos;
        bool copy_running;
        std::uint64_t most_in_flight;
    };
    for (const Case c : {Case{3, true, 1}, Case{3, false, 2}, Case{1, false, 1}}) {
        JudgePass t;
        t.server.script(Json::array(), says(R"({"moment":"ceremony","keep":7})", Json{{"delay_ms", 300}}));
        for (std::size_t i = 0; i < c.photos; ++i)
            t.shot("p" + std::to_string(i) + ".jpg", static_cast<std::int64_t>(100 * (i + 1)), 60.0 * i);
        t.write_all();
        bool asked = false;
        auto verdicts = judge::run(t.pass, [&] { return asked = true, c.copy_running; });
        ASSERT_TRUE(verdicts) << verdicts.error();
        EXPECT_TRUE(asked);
        EXPECT_EQ(*verdicts, c.photos) << c.photos << (c.copy_running ? " with a copy job" : "");
        EXPECT_EQ(t.most_in_flight(), c.most_in_flight) << c.photos << (c.copy_running ? " with a copy job" : "");
        auto widths = t.sent_widths();
        ASSERT_EQ(widths.size(), c.photos);
        if (c.copy_running) {
            EXPECT_EQ(widths, (std::vector<int>{40, 41, 42}));
        } else if (c.photos == 3) {
            // Two threads claim the rows in list order: the first two go out together.
            std::sort(widths.begin(), widths.begin() + 2);
            EXPECT_EQ(widths, (std::vector<int>{40, 41, 42}));
        }
        for (std::size_t id = 0; id < c.photos; ++id) {
            const auto i = static_cast<std::int64_t>(id);
            EXPECT_EQ(t.column("judge_moment", i), "ceremony");
            EXPECT_EQ(t.column("judge_keep", i), "7");
            EXPECT_EQ(t.column("judge_issues", i), "[]");
            EXPECT_EQ(t.column("judge_people", i), "NULL");
            EXPECT_EQ(t.column("judge_model", i), gemma());
            EXPECT_EQ(t.column("judge_status", i), "done");
        }
        EXPECT_NE(t.job_column("cull_scored_at"), "NULL");
        EXPECT_NE(t.job_column("cull_done_at"), "NULL");
    }
}

TEST(JudgePass, AVerdictIsStoredInTheSevenColumns) {
    JudgePass t;
    t.server.script(Json::array({says(
        R"({"moment":"Bridal Party","keep":9,"people":6,"issues":["motion blur","closed eyes"],"why":"Lovely."})")}));
    t.shot("a.jpg", 100, 0);
    t.write_all();
    EXPECT_EQ(judge::run_pass(t.pass, false), 1u);
    EXPECT_EQ(t.column("judge_moment", 0), "bridal party");
    EXPECT_EQ(t.column("judge_people", 0), "6");
    EXPECT_EQ(t.column("judge_keep", 0), "9");
    EXPECT_EQ(t.column("judge_issues", 0), R"(["motion blur","closed eyes"])");
    EXPECT_EQ(t.column("judge_why", 0), "Lovely.");
    EXPECT_EQ(t.column("judge_model", 0), gemma());
    EXPECT_EQ(t.column("judge_status", 0), "done");
    const auto rows = t.store->cull_files("job").value();
    const auto& row = rows[0].judge;
    ASSERT_TRUE(row);
    EXPECT_EQ(row->issues, (std::vector<std::string>{"motion blur", "closed eyes"}));
}

TEST(JudgePass, ARecordOfAnotherModelIsJudgedAgainWhileThisModelsRecordsStand) {
    JudgePass t;
    t.server.script(Json::array(), says(R"({"moment":"cake","keep":6})"));
    t.shot("old.jpg", 100, 0).judge(testkit::judged_by("gemma-3-old@1234"));
    t.shot("done.jpg", 200, 60).judge(testkit::judged_by(gemma(), "done"));
    t.shot("failed.jpg", 300, 120).judge(testkit::judged_by(gemma(), "failed"));
    t.write_all();
    EXPECT_EQ(judge::run_pass(t.pass, false), 1u);
    EXPECT_EQ(t.sent_widths(), (std::vector<int>{40}));
    EXPECT_EQ(t.column("judge_moment", 0), "cake");
    EXPECT_EQ(t.column("judge_model", 0), gemma());
    EXPECT_EQ(t.column("judge_moment", 1), "portrait");
    EXPECT_EQ(t.column("judge_status", 2), "failed");
}

TEST(JudgePass, FailuresAreStoredAsFailedRecordsAndTheNextPassMarksTheTimesOnce) {
    JudgePass t;
    t.server.script(Json::array(), Json{{"status", 500}, {"body", "out of memory"}});
    t.shot("a.jpg", 100, 0);
    t.shot("b.jpg", 200, 90);
    t.write_all();

    EXPECT_EQ(judge::run_pass(t.pass, false), 0u);
    EXPECT_EQ(t.server.requests().size(), 4u);  // two attempts each
    for (std::int64_t id : {0, 1}) {
        EXPECT_EQ(t.column("judge_moment", id), "other");
        EXPECT_EQ(t.column("judge_keep", id), "1");
        EXPECT_EQ(t.column("judge_issues", id), "[]");
        EXPECT_EQ(t.column("judge_people", id), "NULL");
        EXPECT_EQ(t.column("judge_why", id), "NULL");
        EXPECT_EQ(t.column("judge_model", id), gemma());
        EXPECT_EQ(t.column("judge_status", id), "failed");
    }
    auto lines = t.log();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"judge: a.jpg failed: The judge model returned HTTP 500: out of memory",
                                               "judge: b.jpg failed: The judge model returned HTTP 500: out of memory"}));
    // The pick did not change: no hand-off and no marks in this pass.
    EXPECT_EQ(t.job_column("cull_scored_at"), "NULL");
    EXPECT_EQ(t.job_column("cull_done_at"), "NULL");

    EXPECT_EQ(judge::run_pass(t.pass, false), 0u);
    EXPECT_EQ(t.server.requests().size(), 4u);
    const std::string scored = t.job_column("cull_scored_at"), done = t.job_column("cull_done_at");
    EXPECT_NE(scored, "NULL");
    EXPECT_NE(done, "NULL");
    t.exec("UPDATE jobs SET cull_scored_at = '2020-01-01T00:00:00Z'");
    EXPECT_EQ(judge::run_pass(t.pass, false), 0u);
    EXPECT_EQ(t.job_column("cull_scored_at"), "2020-01-01T00:00:00Z");
    EXPECT_EQ(t.job_column("cull_done_at"), done);
}

TEST(JudgePass, AVerdictThatChangesThePickGetsTheNewTargetJudgedInTheSamePass) {
    JudgePass t;
    // Two frames of one moment: the judge's low score for the chosen one hands the stack to the other.
    t.server.script(Json::array({says(R"({"moment":"kiss","keep":1})"), says(R"({"moment":"kiss","keep":8})")}));
    t.shot("x.jpg", 100, 90);
    t.shot("y.jpg", 101, 91);
    t.write_all();
    const auto first = cull_pick::judge_targets(t.engine->pick_rows_fresh("job", t.store->cull_files("job").value()));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(judge::run_pass(t.pass, false), 2u);
    EXPECT_EQ(t.server.requests().size(), 2u);
    EXPECT_EQ(t.column("judge_keep", first[0]), "1");
    EXPECT_EQ(t.column("judge_keep", 1 - first[0]), "8");
    EXPECT_NE(t.job_column("cull_done_at"), "NULL");
}

TEST(JudgePass, WithTheCycleCapReachedAJobStopsWithoutTimeMarks) {
    JudgePass t;
    t.server.script(Json::array({says(R"({"moment":"kiss","keep":1})"), says(R"({"moment":"kiss","keep":8})")}));
    t.pass.max_cycles = 1;
    t.shot("x.jpg", 100, 90);
    t.shot("y.jpg", 101, 91);
    // Without a working drive the cull view, which marks the times too, never runs in the pass.
    t.write_all(true);
    EXPECT_EQ(judge::run_pass(t.pass, false), 1u);
    EXPECT_EQ(t.server.requests().size(), 1u);
    EXPECT_EQ(t.job_column("cull_scored_at"), "NULL");
    // The next pass goes on with it.
    EXPECT_EQ(judge::run_pass(t.pass, false), 1u);
    EXPECT_EQ(t.job_column("cull_done_at"), "NULL");
    EXPECT_EQ(judge::run_pass(t.pass, false), 0u);
    EXPECT_EQ(t.server.requests().size(), 2u);
    EXPECT_NE(t.job_column("cull_done_at"), "NULL");
}

TEST(JudgePass, NewVerdictsSortASortedOrSentJobAgainButNotAWaitingOne) {
    enum class State { Sorted, Sent, Waiting };
    for (const State state : {State::Sorted, State::Sent, State::Waiting}) {
        JudgePass t;
        t.server.script(Json::array(), says(R"({"moment":"cake","keep":8})"));
        t.shot("a.jpg", 100, 0);
        t.shot("b.jpg", 200, 90);
        t.write_all();
        if (state == State::Sent) {
            ASSERT_TRUE(t.store->set_handoff_at("job", "2024-06-15T12:00:00Z"));
        }
        if (state == State::Waiting) t.exec("UPDATE jobs SET status = 'running'");
        const int syncs = handofftest::hook_count();
        EXPECT_EQ(judge::run_pass(t.pass, false), 2u);
        // Every sort ends by telling photo search; a sent job's files stay where they are.
        EXPECT_EQ(handofftest::hook_count() > syncs, state != State::Waiting) << static_cast<int>(state);
        for (std::int64_t id : {0, 1}) {
            if (state == State::Sorted) {
                EXPECT_EQ(t.place(id), "selects") << id;
            } else {
                EXPECT_EQ(t.place(id), std::nullopt) << static_cast<int>(state) << " " << id;
            }
        }
        EXPECT_TRUE(t.log().empty()) << t.log()[0];
    }
}

TEST(JudgePass, AStoredNameOutsideTheDriveIsThatPhotosFailure) {
    JudgePass t;
    t.shot("../outside.jpg", 100, 0);
    t.write_all();
    EXPECT_EQ(judge::run_pass(t.pass, false), 0u);
    EXPECT_TRUE(t.server.requests().empty());
    EXPECT_EQ(t.column("judge_status", 0), "failed");
    ASSERT_EQ(t.log().size(), 1u);
    EXPECT_EQ(t.log()[0].rfind("judge: ../outside.jpg failed: ", 0), 0u) << t.log()[0];
}

TEST(JudgePass, NewVerdictsSignalFinishedOnce) {
    JudgePass t;
    t.server.script(Json::array(), says(R"({"moment":"cake","keep":8})"));
    t.shot("a.jpg", 100, 0);
    t.write_all();
    // Drain a wake-up another test may have left.
    judge::FINISHED.wait(judge::FINISHED.prepare(), std::chrono::milliseconds(0));
    EXPECT_EQ(judge::run_pass(t.pass, false), 1u);
    EXPECT_TRUE(judge::FINISHED.wait(judge::FINISHED.prepare(), std::chrono::milliseconds(0)));
    // A pass without new verdicts sends nothing.
    EXPECT_EQ(judge::run_pass(t.pass, false), 0u);
    EXPECT_FALSE(judge::FINISHED.wait(judge::FINISHED.prepare(), std::chrono::milliseconds(0)));
}

TEST(JudgePass, AJudgeThreadThatThrowsMakesThePassACrash) {
    JudgePass t;
    t.shot("a.jpg", 100, 0);
    t.write_all();
    testkit::write_file(t.path("a.jpg", media::Kind::Jpeg), "not a photo");
    t.pass.log = [](std::string_view) { throw std::runtime_error("the log is gone"); };
    auto verdicts = judge::run(t.pass, [] { return false; });
    ASSERT_FALSE(verdicts);
    EXPECT_EQ(verdicts.error(), "the log is gone");
}

TEST(JudgePass, AStoreThatCannotListJobsIsReportedAndThePassStoresNothing) {
    JudgePass t;
    t.shot("a.jpg", 100, 0);
    t.write_all();
    t.exec("DROP TABLE files");
    EXPECT_EQ(judge::run_pass(t.pass, false), 0u);
    ASSERT_FALSE(t.log().empty());
    EXPECT_EQ(t.log()[0].rfind("judge: ", 0), 0u) << t.log()[0];
}
