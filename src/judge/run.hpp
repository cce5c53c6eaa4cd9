// judge::run: one pass of the photo judge over every job with the AI cull on. For each job whose
// photos have all been analysed it judges the pick's proposed photos that have no verdict of the
// current judge model yet (one or two judge threads), stores each verdict in the file's judge
// columns, picks again and repeats (at most 64 cycles), keeps the sorted hand-off folders in step,
// then marks the cull as scored and done and signals judge::FINISHED for a job with new verdicts.
// Everything a pass leaves behind is in the store. Blocking; one pass at a time (the worker's).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/cull_records.hpp"
#include "db/records.hpp"
#include "judge/judge.hpp"
#include "pipeline/env.hpp"
#include "util/result.hpp"

namespace vedeve::cull {
class Cull;
}
namespace vedeve::db {
class Store;
}
namespace vedeve::handoff {
class Mirror;
}
namespace vedeve::llama {
class Llama;
}

namespace vedeve::judge {

// What a pass works with, shared with the rest of the application.
struct Pass {
    std::filesystem::path previews;
    std::shared_ptr<db::Store> store;
    std::shared_ptr<cull::Cull> cull;
    std::shared_ptr<llama::Llama> llama;
    std::shared_ptr<handoff::Mirror> mirror;
    // The most judge cycles one job gets in a pass; tests lower it.
    std::size_t max_cycles = 64;
    // Where the pass's diagnostic lines go (one call per line, without the line feed).
    std::function<void(std::string_view)> log;
};

// The pass on a blocking-pool thread, waited for. `copy_running` is asked once, at the start: a
// copy job then keeps the pass to one request at a time. The verdicts stored (status "done"), or
// the text of a crash (a judge thread or the pass that threw).
Result<std::uint64_t, std::string> run(const Pass& pass, const std::function<bool()>& copy_running);

// The pass itself, on the calling thread; throws what a judge thread threw.
std::uint64_t run_pass(const Pass& pass, bool single_thread);

// One job's cycles; its verdicts stored, or the store or pick error that ended it.
Result<std::uint64_t> judge_job(std::string_view job_id, const Pass& pass, const pipeline::Env& env,
                                bool single_thread);

// The body of one judge thread: takes the next unclaimed row from `next` until none is left,
// judges it, stores the record and counts stored verdicts in `stored`.
void judge_batch(std::atomic<std::size_t>& next, std::atomic<std::uint64_t>& stored,
                 const std::vector<db::CullFileRow>& rows, const db::JobRow& job,
                 const std::vector<std::string>& destinations, const Pass& pass);

// The record stored for a verdict ("done") or for an error ("failed": moment "other", keep 1).
db::JudgeRow judge_row(const Result<Verdict>& outcome);

// Stores `row` in the file's seven judge columns under the store's lock.
Result<void> store_judge_row(db::Store& store, std::string_view job_id, std::int64_t file_id,
                             const db::JudgeRow& row);

}  // namespace vedeve::judge
