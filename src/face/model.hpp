// The three face models built into the program (a face detector, a face-landmark model and a
// blendshape model) and the one seam between face analysis and the inference engine: a `Model`
// takes one f32 input tensor and gives its outputs in the model's order.
//
// Each model lives in a process-wide cell (`yunet`, `landmarks`, `blendshapes`) that the first
// call fills, once, with the runnable model or the failure text; after that every call returns the
// same outcome at once and a failure is never retried. The models run on ONNX Runtime, started
// through models::init_runtime, so when the runtime cannot start the cells hold that text. A build
// made without the real model files (the default: they are outside parties' files) embeds
// generated stand-ins with the same interface, and its cells hold "… this build has no face
// models", so no photo ever gets a made-up face count; tests load the stand-ins with `load`.
//
// Thread-safe: any number of threads may ask the cells and run one model at the same time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "models/onnx.hpp"
#include "util/result.hpp"

namespace vedeve::face {

// One output of a model run: its element type, shape and values.
using Tensor = models::Output;

// A runnable model. Runs keep their own working state, so one model runs from many threads.
class Model {
public:
    virtual ~Model() = default;
    // The outputs for one input tensor of the shape fixed at load, in the model's output order,
    // or the engine's error text.
    virtual Result<std::vector<Tensor>, std::string> run(std::span<const float> input) const = 0;
};

// A cell's outcome: the shared model, or the failure text.
using Loaded = Result<std::shared_ptr<const Model>, std::string>;

// The input shapes fixed at load.
inline const std::vector<std::int64_t> kDetectorShape = {1, 3, 640, 640};
inline const std::vector<std::int64_t> kLandmarkShape = {1, 256, 256, 3};
inline const std::vector<std::int64_t> kBlendshapeShape = {1, 146, 2};

// Builds a runnable model from ONNX bytes held in memory, with input 0 fixed to `shape`: free
// dimensions take its sizes, and a declared shape that differs is a failure. The model is
// optimised fully for that shape, runs sequentially on one thread per run, without spinning
// (many runs go side by side). Failures read "{name} model failed to load: {why}".
Loaded load(std::string_view name, std::span<const std::uint8_t> bytes, const std::vector<std::int64_t>& shape);

// The values of an output as f32, viewed in place; any other element type is the mismatch text.
Result<std::span<const float>, std::string> floats(const Tensor& tensor);

// The process-wide cells: the detector ("Face"), the landmark model ("Landmark") and the blendshape
// model ("Blendshape"). The first call builds; concurrent first callers wait for that one build.
Loaded yunet();
Loaded landmarks();
Loaded blendshapes();
// The detector's outcome when its cell is already filled, without building it.
std::optional<Loaded> yunet_if_built();

// The model files built into this program, and whether they are the real ones.
std::span<const std::uint8_t> embedded_detector();
std::span<const std::uint8_t> embedded_landmarks();
std::span<const std::uint8_t> embedded_blendshapes();
bool has_real_models();

// A once-filled cell around a build step; the program's three cells are of this kind.
class ModelCell {
public:
    explicit ModelCell(std::function<Loaded()> build) : build_(std::move(build)) {}
    ModelCell(const ModelCell&) = delete;
    ModelCell& operator=(const ModelCell&) = delete;

    // The outcome, built by the first call.
    Loaded get();
    // The outcome if it is already there.
    std::optional<Loaded> peek() const;
    // How many times the build step ran (0 or 1).
    int builds() const { return builds_.load(); }

private:
    std::function<Loaded()> build_;
    std::once_flag once_;
    std::atomic<bool> filled_{false};
    std::optional<Loaded> outcome_;
    std::atomic<int> builds_{0};
};

// Test seam: models that answer in place of the cells (a cell left empty here answers itself).
struct StandIns {
    std::optional<Loaded> detector = std::nullopt;
    std::optional<Loaded> landmarks = std::nullopt;
    std::optional<Loaded> blendshapes = std::nullopt;
};
void set_stand_ins(StandIns models);
void clear_stand_ins();

}  // namespace vedeve::face
