// The uncached cull view of a 2,000-photo job, and the pick alone. Modes:
//   setup DB bursts|distinct  writes the job: bursts of 5 to 10 frames (or 2,000 unrelated photos)
//                             with 384-value embeddings, 0 to 3 faces and a verdict on every other
//                             photo, through the tests' cull row builder
//   view DB RUNS              runs the view RUNS times, dropping the cached pick before each, then
//                             the pick alone over the rows read once; prints the median
//                             milliseconds of both and the view's stacks
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "cull/engine.hpp"
#include "cull/pick_input.hpp"
#include "cull/view.hpp"
#include "db/store.hpp"
#include "support/cull_rows.hpp"

using namespace vedeve;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* job_id = "0123456789abcdef0123456789abcdef";
constexpr int photos = 2000;
constexpr std::size_t dims = 384;

std::vector<float> random_unit(std::mt19937& rng) {
    std::normal_distribution<float> normal;
    std::vector<float> v(dims);
    for (auto& x : v) x = normal(rng);
    return v;
}

// `base` moved a little: a frame of the same burst (cosine about 0.95 to it).
std::vector<float> near(const std::vector<float>& base, std::mt19937& rng) {
    std::normal_distribution<float> normal(0, 0.3f);
    std::vector<float> v = base;
    for (auto& x : v) x += normal(rng);
    return v;
}

int setup(const char* path, bool bursts) {
    auto store = db::Store::open(path);
    if (!store) return 1;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> burst_length(5, 10), faces(0, 3), keep(2, 10);
    std::uniform_real_distribution<double> peak(2, 20), sharp(1, 15), area(0.003, 0.2);
    std::uniform_real_distribution<float> score(0, 1);
    testkit::CullJob job(job_id);
    std::vector<float> base;
    int left = 0;
    for (int i = 0; i < photos; ++i) {
        if (!bursts || left == 0) {
            base = random_unit(rng);
            left = burst_length(rng);
        }
        --left;
        auto& p = job.photo("DCIM/100CANON/IMG_" + std::to_string(1000 + i) + ".CR3");
        p.at(1'700'000'000 + i).peak(peak(rng)).size(6000, 4000).embedding(bursts ? near(base, rng) : base);
        for (int f = faces(rng); f > 0; --f) p.face(area(rng), sharp(rng), score(rng), score(rng));
        if (i % 2 == 0) p.verdict(keep(rng), i % 10 == 0 ? "details" : "portrait", {i % 6 == 0 ? "closed eyes" : "tilt"});
        auto& s = *p.signals();
        s.camera = "Canon EOS R5";
        s.lens = "RF24-70mm F2.8 L IS USM";
        s.iso = 800;
    }
    try {
        job.write(**store);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int view(const char* path, int runs, const char* previews) {
    auto store = db::Store::open(path);
    if (!store) return 1;
    auto engine = cull::Cull::create(models::Manager::create("/nonexistent/models"), {});
    std::vector<double> view_ms, pick_ms;
    std::size_t stacks = 0;
    for (int i = 0; i < runs; ++i) {
        engine->invalidate_now(job_id);
        const auto start = Clock::now();
        auto v = cull::view(*engine, **store, previews, job_id);
        view_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!v) return 1;
        stacks = v->stacks.size();
    }
    auto rows = (*store)->cull_files(job_id);
    if (!rows) return 1;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        auto result = cull_pick::pick(cull::pick_photos(*rows));
        pick_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (result.stacks.size() != stacks) return 1;
    }
    std::printf("%.3f %.3f %zu\n", median(view_ms), median(pick_ms), stacks);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "setup" && argc == 4) return setup(argv[2], std::string(argv[3]) == "bursts");
    if (mode == "view" && argc == 5) return view(argv[2], std::atoi(argv[3]), argv[4]);
    std::fprintf(stderr, "usage: %s setup DB bursts|distinct | view DB RUNS PREVIEWS\n", argv[0]);
    return 2;
}
