// The cull engine's similarity-model slot (Cull::dino) over a real models folder, the real ONNX
// Runtime and the tiny generated stand-ins of DINOv2. The catalogue's digest and the runtime's
// start-up are fixed once per process, so every case runs in a fresh process of its own, with
// the catalogue's DINOv2 entry naming the generated dino.onnx.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cull/dino.hpp"
#include "cull/engine.hpp"
#include "media/image.hpp"
#include "models/catalogue.hpp"
#include "models/manager.hpp"
#include "models/onnx.hpp"
#include "support/fresh_process.hpp"
#include "support/media.hpp"
#include "support/testkit.hpp"

namespace fs = std::filesystem;
using namespace vedeve;

namespace {

fs::path models_dir() { return testkit::generated_media("make_onnx_models.py"); }
fs::path real_library() { return fs::path(VEDEVE_BINARY_DIR) / "lib" / "vusk-vedeve" / "libonnxruntime.so.1"; }

// A cull engine whose models folder holds `model` (one of the generated files, or none) as the
// similarity model's file, with the catalogue's digest set to that of `catalogued`.
struct Slot {
    testkit::TempDir dir;
    std::shared_ptr<models::Manager> manager = models::Manager::create(dir / "models");
    std::shared_ptr<cull::Cull> cull;

    explicit Slot(const std::string& catalogued, fs::path library = real_library()) {
        const fs::path good = models_dir() / catalogued;
        auto digest = models::sha256_file(good);
        if (!digest) throw std::runtime_error(digest.error().display());
        auto set = models::use_test_entries(
            {{models::DINOV2.id, {{*digest, {}, static_cast<std::uint64_t>(fs::file_size(good))}}}});
        if (!set) throw std::runtime_error(set.error());
        fs::create_directories(folder());
        cull = cull::Cull::create(manager, std::move(library));
    }
    fs::path folder() const { return manager->model_folder(models::DINOV2); }
    fs::path file() const { return folder() / "model.onnx"; }
    void place(const std::string& generated) { fs::copy_file(models_dir() / generated, file(), fs::copy_options::overwrite_existing); }
    void ready() { manager->set(models::DINOV2.id, models::ModelState::ready()); }
    // The file in place and the model ready, as after a finished download.
    void install(const std::string& generated) {
        place(generated);
        ready();
    }

    // "none", "session" or the error text of one call.
    std::string call(std::shared_ptr<cull::Dino>* out = nullptr) {
        auto r = cull->dino();
        if (!r) return r.error().display();
        if (out) *out = *r;
        return *r ? "session" : "none";
    }
};

std::string state_word(const models::ModelState& s) { return models::to_json(s)["state"].get<std::string>(); }

}  // namespace

TEST(CullModelSlot, NoneWhileTheModelIsNotReady) {
    auto body = [] {
        Slot s("dino.onnx");
        s.place("dino.onnx");
        std::string got = s.call();
        // Nothing is hashed, started or opened for a model that is not ready.
        got += " " + std::to_string(models::runtime_start_count()) + " " + std::to_string(models::sessions_opened());
        got += " " + state_word(s.manager->state(models::DINOV2.id)) + (fs::exists(s.file()) ? " kept" : " deleted");
        testkit::expect_in_child(got, "none 0 0 notDownloaded kept");
    };
    IN_FRESH_PROCESS(body);
}

TEST(CullModelSlot, AFileFailingItsDigestIsDeletedAndTheModelFetchedAgain) {
    auto body = [] {
        Slot s("dino.onnx");
        s.install("dino_flat.onnx");
        std::string got = s.call();
        got += fs::exists(s.file()) ? " kept" : " deleted";
        got += " " + state_word(s.manager->state(models::DINOV2.id));
        got += s.manager->take_dirty(models::DINOV2.id) ? " dirty" : " clean";
        got += " " + std::to_string(models::sessions_opened());
        // The slot stayed empty: the next call looks again, and finds the model not ready.
        got += " " + s.call();
        // Once the model is back and ready, the same engine opens it.
        s.install("dino.onnx");
        got += " " + s.call();
        got += " " + std::to_string(models::sessions_opened());
        testkit::expect_in_child(got, "none deleted notDownloaded dirty 0 none session 1");
    };
    IN_FRESH_PROCESS(body);
}

TEST(CullModelSlot, OnceFilledItIsNeverEmptied) {
    auto body = [] {
        Slot s("dino.onnx");
        s.install("dino.onnx");
        std::shared_ptr<cull::Dino> first, later;
        std::string got = s.call(&first);
        // The file gone and the model no longer ready: the opened session stays and still runs.
        fs::remove(s.file());
        s.manager->invalidate(models::DINOV2.id);
        got += " " + s.call(&later);
        got += first == later ? " same" : " another";
        media::vips_init();
        media::RgbPicture p{300, 256, std::vector<std::uint8_t>(300 * 256 * 3, 90)};
        auto image = media::from_picture(p);
        auto embedded = image ? later->embed(*image) : Result<std::vector<float>>(fail("no image"));
        got += embedded ? " embedded" : " " + embedded.error().display();
        got += " " + std::to_string(models::sessions_opened());
        testkit::expect_in_child(got, "session session same embedded 1");
    };
    IN_FRESH_PROCESS(body);
}

TEST(CullModelSlot, EightAnalysesStartingTogetherOpenOneSession) {
    auto body = [] {
        Slot s("dino.onnx");
        s.install("dino.onnx");
        std::array<std::shared_ptr<cull::Dino>, 8> got;
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < got.size(); ++i) {
            threads.emplace_back([&, i] { (void)s.call(&got[i]); });
        }
        for (auto& t : threads) t.join();
        std::string all;
        for (const auto& d : got) all += d && d == got[0] ? "s" : "-";
        testkit::expect_in_child(all + " " + std::to_string(models::sessions_opened()), "ssssssss 1");
    };
    IN_FRESH_PROCESS(body);
}

TEST(CullModelSlot, AModelThatCannotLoadIsAnErrorAndTheSlotStaysEmpty) {
    // The file matches its catalogue digest, so it is kept: the fault is the model itself.
    auto body = [] {
        Slot s("dino_corrupt.onnx");
        s.install("dino_corrupt.onnx");
        const std::string load = "The cull model couldn't load: ";
        std::string first = s.call();
        std::string got = first.substr(0, load.size()) + (first.size() > load.size() ? "…" : "");
        got += fs::exists(s.file()) ? " kept" : " deleted";
        got += " " + state_word(s.manager->state(models::DINOV2.id));
        got += s.call() == first ? " again" : " other";
        testkit::expect_in_child(got, load + "… kept ready again");
    };
    IN_FRESH_PROCESS(body);
}

TEST(CullModelSlot, TheRuntimesStartUpFailureComesBackUnchanged) {
    auto body = [] {
        testkit::TempDir elsewhere;
        Slot s("dino.onnx", elsewhere.path());
        s.install("dino.onnx");
        std::string got = s.call() + " | " + s.call();
        const std::string missing =
            "The photo analysis engine is missing from this install (" + elsewhere.path().string() + "). Reinstall VuskVedeve.";
        testkit::expect_in_child(got, missing + " | " + missing);
    };
    IN_FRESH_PROCESS(body);
}
