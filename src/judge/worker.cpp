/*
 * Keeps the judge going on one background thread. judge_worker packs the shared objects into a
 * Pass and a set of callbacks and gives them to worker_loop, which repeats a pass, the idle stop
 * and a wait. The loop reaches the clock, the pass and the stop test only through those callbacks,
 * so other ones can drive it. It holds the model server and the manager by reference, and
 * judge_worker keeps both alive by owning their shared pointers for as long as the loop runs.
 */
#include "judge/worker.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/app.hpp"
#include "app/state.hpp"
#include "jobs/active.hpp"
#include "judge/run.hpp"
#include "judge/signals.hpp"
#include "llama/llama.hpp"
#include "models/catalogue.hpp"
#include "models/manager.hpp"
#include "util/runtime.hpp"

namespace vedeve::judge {

namespace {

using namespace std::chrono_literals;

// How often the wait on a photo's analysis looks at the model manager's signal as well.
constexpr auto kChangeSlice = 100ms;

void say(const WorkerLoop& loop, const std::string& line) {
    if (loop.log) loop.log(line);
    else std::fprintf(stderr, "%s\n", line.c_str());
}

// Waits for the first of a photo's analysis, a model change and the period.
void wait_turn(models::Manager& models, const WorkerLoop& loop) {
    const auto progress = loop.progress->prepare();
    auto change = models.changed();
    const auto until = util::Clock::now() + loop.period;
    for (;;) {
        const auto left = until - util::Clock::now();
        if (left <= util::Clock::duration::zero()) return;
        // This call waits on the photo signal alone, so it sleeps in slices of at most 100 ms and
        // the model signal is polled between them; a model change is noticed about 100 ms late at
        // worst.
        if (loop.progress->wait(progress, std::min<util::Clock::duration>(left, kChangeSlice))) return;
        if (change.wait(util::Clock::duration::zero())) return;
    }
}

}  // namespace

void worker_loop(llama::Llama& llama, models::Manager& models, const WorkerLoop& loop) {
    for (;;) {
        if (models.is_ready(models::GEMMA.id)) {
            auto verdicts = loop.pass();
            // A crashed pass is only logged; the loop carries on and tries again next turn.
            if (!verdicts) say(loop, "judge: worker crashed: " + verdicts.error());
            else if (*verdicts > 0) say(loop, "judge: " + std::to_string(*verdicts) + " verdicts");
        }
        // A last use later than now (a request that ended after the clock was read) stops nothing.
        if (loop.now() - llama.last_use() >= loop.idle_limit) llama.stop();
        wait_turn(models, loop);
        if (loop.stop && loop.stop()) return;
    }
}

void judge_worker(std::shared_ptr<app::App> app, std::shared_ptr<db::Store> store, std::shared_ptr<cull::Cull> cull,
                  std::shared_ptr<llama::Llama> llama, std::shared_ptr<models::Manager> models,
                  std::filesystem::path previews, std::shared_ptr<handoff::Mirror> mirror) {
    Pass pass;
    pass.previews = std::move(previews);
    pass.store = std::move(store);
    pass.cull = std::move(cull);
    // Copied rather than moved, since worker_loop below still needs the pointer.
    pass.llama = llama;
    pass.mirror = std::move(mirror);
    WorkerLoop loop;
    loop.period = util::scaled(std::chrono::seconds(15));
    loop.idle_limit = util::scaled(std::chrono::seconds(180));
    loop.now = [] { return util::Clock::now(); };
    loop.progress = &PROGRESS;
    loop.pass = [app, pass] {
        return run(pass, [&app] {
            auto state = app->state();
            return state && jobs::job_running(*state);
        });
    };
    worker_loop(*llama, *models, loop);
}

}  // namespace vedeve::judge
