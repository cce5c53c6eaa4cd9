// Shared pieces of the tests that analyse real photos: the generated cull media, and a store
// with one culling job whose working drive holds copies of those photos, a cull engine over a
// models folder and the tiny generated similarity model (tests/media/make_onnx_models.py) that
// the catalogue's DINOv2 entry names in these test processes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "cull/engine.hpp"
#include "cull/process.hpp"
#include "cull/cull_test_support.hpp"
#include "models/catalogue.hpp"
#include "models/manager.hpp"
#include "support/cull_rows.hpp"
#include "support/media.hpp"
#include "support/testkit.hpp"

namespace vedeve::culltest {

namespace fs = std::filesystem;

inline fs::path cull_media() { return testkit::generated_media("make_cull_media.sh"); }
inline fs::path onnx_models() { return testkit::generated_media("make_onnx_models.py"); }
inline fs::path runtime_library() { return fs::path(VEDEVE_BINARY_DIR) / "lib" / "vusk-vedeve" / "libonnxruntime.so.1"; }

// Points the catalogue's DINOv2 entry at the generated dino.onnx, once per process.
inline void use_tiny_dino() {
    static const bool done = [] {
        const fs::path model = onnx_models() / "dino.onnx";
        auto digest = models::sha256_file(model);
        if (!digest) throw std::runtime_error(digest.error().display());
        auto set = models::use_test_entries(
            {{models::DINOV2.id, {{*digest, {}, static_cast<std::uint64_t>(fs::file_size(model))}}}});
        if (!set) throw std::runtime_error(set.error());
        return true;
    }();
    (void)done;
}

// One culling job "j1" with its working drive, previews folder and cull engine.
struct AnalysisJob : StoreDir {
    fs::path drive = dir / "drive";
    fs::path previews = dir / "previews";
    std::shared_ptr<models::Manager> manager = models::Manager::create(dir / "models");
    std::shared_ptr<cull::Cull> cull;
    testkit::CullJob job{"j1"};

    AnalysisJob() {
        use_tiny_dino();
        cull = cull::Cull::create(manager, runtime_library());
        job.destinations({drive.string()});
    }

    // The similarity model installed and ready, as after its download.
    void model_ready() {
        const fs::path folder = manager->model_folder(models::DINOV2);
        fs::create_directories(folder);
        fs::copy_file(onnx_models() / "dino.onnx", folder / "model.onnx", fs::copy_options::overwrite_existing);
        manager->set(models::DINOV2.id, models::ModelState::ready());
        manager->signal();
    }

    // The working copy of a photo of the job on the drive.
    fs::path on_drive(const std::string& rel) const { return drive / ("Cull " + job.id()) / rel; }

    // A photo waiting for its analysis, copied from `from` onto the drive.
    testkit::CullPhotoRow& add(const std::string& rel, const fs::path& from, media::Kind kind) {
        fs::create_directories(on_drive(rel).parent_path());
        fs::copy_file(from, on_drive(rel), fs::copy_options::overwrite_existing);
        return job.photo(rel).kind(kind).pending().no_signals();
    }

    db::FileRow file(std::int64_t id) {
        auto files = store->files(job.id());
        if (!files) throw std::runtime_error(files.error().display());
        return files->at(static_cast<std::size_t>(id));
    }

    Result<cull::Processed> analyse(std::int64_t id) {
        auto row = store->job(job.id());
        if (!row) throw std::runtime_error(row.error().display());
        auto roots = store->destinations(job.id());
        if (!roots) throw std::runtime_error(roots.error().display());
        return cull::process(*store, *row, *roots, file(id), *cull, previews);
    }

    // One column of the photo's signals row, as text ("NULL" when null).
    std::string column(std::int64_t id, const std::string& name) {
        return value<std::string>("SELECT COALESCE(CAST(" + name + " AS TEXT), 'NULL') FROM cull_signals WHERE file_id = " +
                                  std::to_string(id));
    }

    fs::path thumbnail(std::int64_t id) const {
        return previews / job.id() / "cull" / (std::to_string(id) + ".jpg");
    }
};

// "W×H" of an image file as vipsheader reads it.
inline std::string header_size(const fs::path& file) {
    const std::string out = testkit::run_capture("vipsheader '" + file.string() + "'");
    const auto colon = out.find(": ");
    const auto space = out.find(' ', colon + 2);
    if (colon == std::string::npos || space == std::string::npos) return out;
    return out.substr(colon + 2, space - colon - 2);
}

}  // namespace vedeve::culltest
