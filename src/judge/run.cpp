/*
 * Brings the judge's verdicts for each cull job up to date with the photos its pick proposes. run
 * moves the pass to a blocking thread, run_pass walks the jobs, and judge_job alternates between
 * picking and judging until the pick asks for nothing new or a cycle brings no verdict. judge_rows
 * shares a cycle's photos between threads running judge_batch, through one atomic index. Verdicts
 * travel back through the store, so rows are read again after each cycle before the next pick.
 */
#include "judge/run.hpp"

#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "cull/engine.hpp"
#include "db/store.hpp"
#include "handoff/mirror.hpp"
#include "handoff/status.hpp"
#include "handoff/sync.hpp"
#include "judge/signals.hpp"
#include "models/catalogue.hpp"
#include "pipeline/paths.hpp"
#include "util/json.hpp"
#include "util/named_thread.hpp"
#include "util/runtime.hpp"

namespace vedeve::judge {

namespace {

// Called from both judge threads at once, so `pass.log` has to bear concurrent calls.
void say(const Pass& pass, const std::string& line) {
    if (pass.log) pass.log(line);
    else std::fprintf(stderr, "%s\n", line.c_str());
}

// A record of the current judge model that is final for this model: done, or failed for good.
bool judged(const db::CullFileRow& row) {
    // A record from another model doesn't count, so changing the model id makes the proposed
    // photos due again. Counting "failed" keeps a photo the model can't handle from being tried on
    // each pass.
    return row.judge && row.judge->model == models::GEMMA.id &&
           (row.judge->status == "done" || row.judge->status == "failed");
}

// Judges `rows` on one or two threads sharing the counters; the verdicts stored. The first
// exception of a thread is thrown again once both have ended.
std::uint64_t judge_rows(const std::vector<db::CullFileRow>& rows, const db::JobRow& job,
                         const std::vector<std::string>& destinations, const Pass& pass, bool single_thread) {
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> stored{0};
    // Two rows are the least that get a second thread; a single row would leave it idle.
    const std::size_t count = single_thread || rows.size() < 2 ? 1 : 2;
    std::mutex crash_lock;
    std::exception_ptr crash;
    std::vector<std::thread> threads;
    threads.reserve(count);
    try {
        for (std::size_t i = 0; i < count; ++i) {
            threads.emplace_back([&] {
                // An exception leaving a thread's function would terminate the process, so it is
                // kept here and thrown on after the join. The other thread meanwhile works through
                // the rest of the rows.
                try {
                    judge_batch(next, stored, rows, job, destinations, pass);
                } catch (...) {
                    std::lock_guard lk(crash_lock);
                    if (!crash) crash = std::current_exception();
                }
            });
            util::name_thread(threads.back(), "judge-batch");
        }
    } catch (...) {
        // A thread that could not start: the one already running finishes before the crash.
        std::lock_guard lk(crash_lock);
        if (!crash) crash = std::current_exception();
    }
    // Must come before `crash` and `stored` are read and before this function returns or throws:
    // the threads use its locals by reference, and destroying a joinable std::thread terminates
    // the process.
    for (auto& t : threads) t.join();
    if (crash) std::rethrow_exception(crash);
    return stored.load();
}

// After a cycle: the sorted folders of a sorted or sent job follow the new pick, and the mirror
// follows the sort.
void keep_handoff(const pipeline::Env& env, const std::vector<std::string>& destinations, const db::JobRow& job,
                  const Pass& pass) {
    env.cull->invalidate_now(job.id);
    // The lambda gathers the errors of status and sync in one place. They are logged and not
    // returned, so trouble with the folders doesn't stop the judging.
    auto outcome = [&]() -> Result<void> {
        const handoff::HandoffStatus status = TRY(handoff::status(env, destinations, job));
        // In any other state there are no folders to keep in step, and nothing is touched.
        if (status.state != handoff::HandoffState::Sorted && status.state != handoff::HandoffState::Sent) return {};
        const handoff::HandoffStatus sorted = TRY(handoff::sync(env, destinations, job));
        if (sorted.needs_mirror) handoff::spawn_mirror(env, destinations, job);
        return {};
    }();
    if (!outcome) say(pass, "judge: " + job.id + ": couldn't update the sorted folders: " + outcome.error().display());
}

}  // namespace

db::JudgeRow judge_row(const Result<Verdict>& outcome) {
    db::JudgeRow row;
    // Set for failures too, since judged compares it: without the model id a failed photo would be
    // due again.
    row.model = models::GEMMA.id;
    if (!outcome) {
        row.moment = "other";
        row.keep = 1;
        row.status = "failed";
        return row;
    }
    row.moment = outcome->moment;
    row.people = outcome->people;
    row.keep = outcome->keep;
    row.issues = outcome->issues;
    row.why = outcome->why;
    row.status = "done";
    return row;
}

Result<void> store_judge_row(db::Store& store, std::string_view job_id, std::int64_t file_id,
                             const db::JudgeRow& row) {
    // The list goes into its one column as JSON text, written before the lock is taken to keep the
    // locked part short.
    const std::string issues = json::write(json::Json(row.issues));
    auto conn = store.lock();
    TRY(conn->execute("UPDATE files SET judge_moment = ?1, judge_people = ?2, judge_keep = ?3, judge_issues = ?4, "
                      "judge_why = ?5, judge_model = ?6, judge_status = ?7 WHERE job_id = ?8 AND id = ?9",
                      row.moment, row.people, row.keep, issues, row.why, row.model, row.status, job_id, file_id));
    return {};
}

void judge_batch(std::atomic<std::size_t>& next, std::atomic<std::uint64_t>& stored,
                 const std::vector<db::CullFileRow>& rows, const db::JobRow& job,
                 const std::vector<std::string>& destinations, const Pass& pass) {
    // fetch_add hands each index to one thread only, so no row is judged twice. Each thread
    // overshoots once when it stops: five rows and two threads leave `next` at 7.
    for (std::size_t i = next.fetch_add(1); i < rows.size(); i = next.fetch_add(1)) {
        const db::CullFileRow& file = rows[i];
        const media::Kind kind = file.kind.value_or(media::Kind::Unsupported);
        // A stored name the guarded join refuses is this photo's error like any other.
        auto outcome = [&]() -> Result<Verdict> {
            // TRY returns from the lambda and not from the batch, so a photo without a usable copy
            // becomes a failed outcome and the loop goes on.
            const auto path = TRY(pipeline::local_copy(destinations, job, file.rel_path,
                                                       file.dest_rel.value_or(file.rel_path), kind,
                                                       file.cull_place));
            return judge_one(*pass.llama, path.string(), kind);
        }();
        // A failure is logged here and still stored below as "failed", but it doesn't raise
        // `stored`.
        if (!outcome) say(pass, "judge: " + file.rel_path + " failed: " + outcome.error().display());
        // A record that cannot be written leaves the old columns: the photo comes back later.
        if (store_judge_row(*pass.store, job.id, file.id, judge_row(outcome)) && outcome) ++stored;
        // Done after failures too, because they also write a record.
        pass.cull->invalidate(job.id);
    }
}

// Judges in cycles because new verdicts may change the pick. Say it proposes A and B: both are
// judged, and if the fresh pick proposes A and C, the second cycle judges C alone, as A already
// has its record. A third cycle that finds nothing new marks the times and ends. An error from the
// store ends the job at once, but the records written so far stay.
Result<std::uint64_t> judge_job(std::string_view job_id, const Pass& pass, const pipeline::Env& env,
                                bool single_thread) {
    db::Store& store = *pass.store;
    const db::JobRow job = TRY(store.job(job_id));
    if (!job.cull) return std::uint64_t{0};
    // No photo is judged while any photo of the job waits for analysis: the pick is not final.
    if (TRY(store.cull_pending(job_id)) > 0) return std::uint64_t{0};
    const std::vector<std::string> destinations = TRY(store.destinations(job_id));

    std::uint64_t count = 0;
    for (std::size_t cycles = 0;; ++cycles) {
        if (cycles >= pass.max_cycles) break;  // the next pass goes on with it
        std::vector<db::CullFileRow> rows = TRY(store.cull_files(job_id));
        const cull_pick::PickResult before = pass.cull->pick_rows_fresh(job_id, rows);
        std::vector<db::CullFileRow> to_judge;
        // Keeps the order of the pick's targets; a target with no matching row is passed over.
        for (const std::int64_t target : cull_pick::judge_targets(before)) {
            for (const auto& row : rows)
                if (row.id == target) {
                    if (!judged(row)) to_judge.push_back(row);
                    break;
                }
        }
        // The one place where the cull is marked as scored and done. Leaving through the cycle
        // limit or a cycle without verdicts skips it, and a later pass has to come here.
        if (to_judge.empty()) {
            TRY(store.mark_cull_time(job_id, "cull_scored_at"));
            TRY(store.mark_cull_time(job_id, "cull_done_at"));
            break;
        }

        const std::uint64_t n = judge_rows(to_judge, job, destinations, pass, single_thread);
        pass.cull->invalidate(job_id);
        // The rows in memory still hold the old judge columns; the threads wrote theirs to the
        // store alone.
        rows = TRY(store.cull_files(job_id));
        const cull_pick::PickResult after = pass.cull->pick_rows_fresh(job_id, rows);
        count += n;
        // With no verdict stored and the same pick there is nothing for the folders to follow. If
        // failures alone changed the pick, the folders are still updated once before the loop ends
        // below.
        if (n == 0 && after == before) break;
        keep_handoff(env, destinations, job, pass);
        if (n == 0) break;
    }
    // Sent once per job, after its cycles; `count` leaves out failures, so a job that had nothing
    // else sends no signal.
    if (count > 0) verdicts_stored();
    return count;
}

std::uint64_t run_pass(const Pass& pass, bool single_thread) {
    auto jobs = pass.store->jobs_with_cull();
    if (!jobs) {
        say(pass, "judge: couldn't list cull jobs: " + jobs.error().display());
        return 0;
    }
    pipeline::Env env;
    env.store = pass.store;
    env.previews = pass.previews;
    env.cull = pass.cull;
    env.mirror = pass.mirror;
    std::uint64_t total = 0;
    // One job's error is logged and the next job still gets its turn. An exception from a judge
    // thread isn't caught here and ends the whole pass.
    for (const auto& id : *jobs) {
        auto count = judge_job(id, pass, env, single_thread);
        if (count) total += *count;
        else say(pass, "judge: " + id + ": " + count.error().display());
    }
    return total;
}

Result<std::uint64_t, std::string> run(const Pass& pass, const std::function<bool()>& copy_running) {
    // An empty `copy_running` counts as no copy, which allows two threads. The answer holds for
    // the whole pass, even if a copy starts meanwhile.
    const bool single_thread = copy_running && copy_running();
    // `pass` is captured by reference, which holds because this call waits for the result.
    auto outcome = util::run_blocking<std::uint64_t>("Judge pass",
                                                     [pass, single_thread] { return run_pass(pass, single_thread); });
    if (!outcome) return Err(outcome.error().display());
    return *outcome;
}

}  // namespace vedeve::judge
