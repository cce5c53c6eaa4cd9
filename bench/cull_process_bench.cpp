// Per-photo cull analysis benchmark driver: `cull::process` (decode at the reduced scale, the
// sharpness measures, the face run, the thumbnail, the exposure facts, both signals writes and the
// embedding) on each photo of a select-first job in a fresh store, with the tiny similarity model
// installed as the catalogue's DINOv2 and the build's stand-in face models loaded through the load
// seam. Photos are taken in turn, ROUNDS in all, one at a time. Prints "process S".
// Usage: cull_process_bench LIBRARY MODEL WORK ROUNDS PHOTO...   (WORK: an empty folder)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cull/engine.hpp"
#include "cull/process.hpp"
#include "db/store.hpp"
#include "face/model.hpp"
#include "media/image.hpp"
#include "models/catalogue.hpp"
#include "models/manager.hpp"

using namespace vedeve;
namespace fs = std::filesystem;

namespace {

[[noreturn]] void stop(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) stop("usage: cull_process_bench LIBRARY MODEL WORK ROUNDS PHOTO...");
    const fs::path library = argv[1], model = argv[2], work = argv[3];
    const int rounds = std::atoi(argv[4]);
    media::vips_init();

    auto digest = models::sha256_file(model);
    if (!digest) stop(digest.error().display());
    if (auto set = models::use_test_entries(
            {{models::DINOV2.id, {{*digest, {}, static_cast<std::uint64_t>(fs::file_size(model))}}}});
        !set)
        stop(set.error());
    auto manager = models::Manager::create(work / "models");
    fs::create_directories(manager->model_folder(models::DINOV2));
    fs::copy_file(model, manager->model_folder(models::DINOV2) / "model.onnx");
    manager->set(models::DINOV2.id, models::ModelState::ready());
    auto engine = cull::Cull::create(manager, library);

    face::set_stand_ins({.detector = face::load("Face", face::embedded_detector(), face::kDetectorShape),
                         .landmarks = face::load("Landmark", face::embedded_landmarks(), face::kLandmarkShape),
                         .blendshapes = face::load("Blendshape", face::embedded_blendshapes(), face::kBlendshapeShape)});

    auto store = db::Store::open((work / "vedeve.db").string());
    if (!store) stop(store.error().display());
    db::NewJob job;
    job.id = "bench";
    job.source = "/";
    job.folder_name = "Bench";
    job.cull = true;
    job.select_first = true;
    std::vector<db::NewFile> files;
    for (int i = 5; i < argc; ++i) files.push_back({fs::absolute(argv[i]).relative_path().string(), {}, 1, media::Kind::Jpeg, {}, false});
    if (auto made = (*store)->create_job(job, files); !made) stop(made.error().display());
    auto row = (*store)->job("bench");
    auto rows = (*store)->files("bench");
    if (!row || !rows) stop("couldn't read the job back");

    // The model session opens on the first photo; that one is not timed.
    if (auto first = cull::process(**store, *row, {}, rows->front(), *engine, work / "previews"); !first)
        stop(first.error().display());
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        const auto& file = (*rows)[static_cast<std::size_t>(i) % rows->size()];
        auto outcome = cull::process(**store, *row, {}, file, *engine, work / "previews");
        if (!outcome) stop(outcome.error().display());
        if (outcome->waiting_model) stop("the model was not ready");
    }
    std::printf("process %.3f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
}
