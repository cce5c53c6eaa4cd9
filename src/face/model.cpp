/*
 * Provides the three face models, built from bytes embedded in the program on first use and then
 * shared by their callers. A request goes through `answer`, which prefers an installed `StandIns`
 * entry and otherwise asks that model's `ModelCell`. The cell runs `load` and `build` once and
 * keeps the outcome, failure included, for the life of the process. Exceptions during a build
 * become error texts.
 */
#include "face/model.hpp"

#include "models/manager.hpp"
#include "platform/program_folders.hpp"

#ifndef VEDEVE_FACE_MODELS_REAL
#define VEDEVE_FACE_MODELS_REAL 0
#endif

// The model files, placed in the program by the build's assembly file (face_models.S).
extern "C" {
// Declared as arrays, so that each name is itself the address of a boundary; the length is the
// distance from begin to end.
extern const std::uint8_t vedeve_face_detector_begin[];
extern const std::uint8_t vedeve_face_detector_end[];
extern const std::uint8_t vedeve_face_landmarks_begin[];
extern const std::uint8_t vedeve_face_landmarks_end[];
extern const std::uint8_t vedeve_face_blendshapes_begin[];
extern const std::uint8_t vedeve_face_blendshapes_end[];
}

namespace vedeve::face {

namespace {

// A session of ONNX Runtime behind the Model seam; its input and output names are read once.
class OnnxModel final : public Model {
public:
    OnnxModel(std::unique_ptr<models::Session> session, std::vector<std::int64_t> shape)
        : session_(std::move(session)), shape_(std::move(shape)) {
        input_ = session_->inputs().front().name;
        // The order is kept, because results come back in the order of the requested names and
        // `candidates` finds its tensors by position.
        for (const auto& output : session_->outputs()) outputs_.push_back(output.name);
    }

    Result<std::vector<Tensor>, std::string> run(std::span<const float> input) const override {
        return session_->run({models::Input::floats(input_, shape_, input)}, outputs_);
    }

private:
    std::unique_ptr<models::Session> session_;
    std::vector<std::int64_t> shape_;
    std::string input_;
    std::vector<std::string> outputs_;
};

// Why input 0 as declared cannot take `shape`, or none; free dimensions fit any size.
std::optional<std::string> conflict(const models::Session& session, const std::vector<std::int64_t>& shape) {
    if (session.inputs().empty()) return "the model has no input";
    const auto& input = session.inputs().front();
    if (input.type != models::ElementType::Float) {
        return std::string("its input holds ") + models::element_name(input.type) + " values, not float";
    }
    bool fits = input.shape.size() == shape.size();
    // A negative declared size is a free dimension: [-1, 3, 640, 640] accepts [1, 3, 640, 640],
    // while a declared 320 in place of a 640 does not. The rank test before it keeps the indexing
    // in range.
    for (std::size_t i = 0; fits && i < shape.size(); ++i) fits = input.shape[i] < 0 || input.shape[i] == shape[i];
    if (!fits) return "its input has shape " + models::shape_text(input.shape) + ", not " + models::shape_text(shape);
    return std::nullopt;
}

Result<std::unique_ptr<models::Session>, std::string> build(std::span<const std::uint8_t> bytes,
                                                           const std::vector<std::int64_t>& shape) {
    // The runtime must be up before a session can be created.
    auto started = models::init_runtime(models::onnx_runtime(platform::program_folders().libraries));
    if (!started) return Err(started.error().display());

    // Many face runs go side by side: each runs on one thread, and idle threads never spin.
    models::SessionOptions options;
    options.intra_op_threads = 1;
    options.inter_op_threads = 1;
    options.config = {{"session.intra_op.allow_spinning", "0"}, {"session.inter_op.allow_spinning", "0"}};

    auto session = models::Session::from_bytes(bytes, options);
    if (!session) return Err(std::move(session).error());
    // Has to pass before the loop below, which relies on an input being there and on its rank
    // matching `shape`.
    if (auto why = conflict(**session, shape)) return Err(std::move(*why));
    // A free dimension is fixed by its symbolic name, which only the built model tells: such a
    // model is built a second time for the fixed shape (a fully declared one only once).
    const auto& input = (*session)->inputs().front();
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (input.shape[i] < 0 && !input.dimension_names[i].empty())
            options.fixed_dimensions.emplace_back(input.dimension_names[i], shape[i]);
    }
    if (options.fixed_dimensions.empty()) return session;
    // Replaces the first session, which `input` refers into, so `input` must not be read from here
    // on.
    session = models::Session::from_bytes(bytes, options);
    if (!session) return Err(std::move(session).error());
    // One symbolic name on two dimensions of different sizes leaves one of them wrong.
    if (auto why = conflict(**session, shape)) return Err(std::move(*why));
    return session;
}

// A failure text fixed in a build without the real model files.
Loaded absent(std::string_view name) {
    return Err(std::string(name) + " model failed to load: this build has no face models");
}

Loaded cell_build(std::string_view name, std::span<const std::uint8_t> bytes, const std::vector<std::int64_t>& shape) {
    // Checked before the embedded bytes are touched, so a build without real models reports a
    // clear text instead of a parse error from the runtime.
    if (!has_real_models()) return absent(name);
    return load(name, bytes, shape);
}

ModelCell& detector_cell() {
    // A function-local static is created on first call, under the language's own locking. Creating
    // the cell builds no model; that waits for `get`, which lets `yunet_if_built` look at it
    // cheaply.
    static ModelCell cell([] { return cell_build("Face", embedded_detector(), kDetectorShape); });
    return cell;
}
ModelCell& landmark_cell() {
    static ModelCell cell([] { return cell_build("Landmark", embedded_landmarks(), kLandmarkShape); });
    return cell;
}
ModelCell& blendshape_cell() {
    static ModelCell cell([] { return cell_build("Blendshape", embedded_blendshapes(), kBlendshapeShape); });
    return cell;
}

// Guards the pointer only. Readers copy the shared pointer under the lock and use the models after
// releasing it, so replacing the set does not disturb a run in progress.
std::mutex g_stand_ins_mutex;
std::shared_ptr<const StandIns> g_stand_ins;

std::shared_ptr<const StandIns> stand_ins() {
    std::lock_guard lock(g_stand_ins_mutex);
    return g_stand_ins;
}

Loaded answer(std::optional<Loaded> StandIns::*which, ModelCell& cell) {
    // Each entry is optional by itself: with only a detector installed, the landmark and
    // blendshape requests still go to their cells.
    if (auto models = stand_ins(); models && ((*models).*which)) return *((*models).*which);
    return cell.get();
}

}  // namespace

Loaded load(std::string_view name, std::span<const std::uint8_t> bytes, const std::vector<std::int64_t>& shape) {
    auto session = [&]() -> Result<std::unique_ptr<models::Session>, std::string> {
        try {
            return build(bytes, shape);
        } catch (const std::exception& e) {
            return Err(std::string(e.what()));
        }
    }();
    if (!session) return Err(std::string(name) + " model failed to load: " + session.error());
    return std::shared_ptr<const Model>(std::make_shared<OnnxModel>(std::move(*session), shape));
}

Result<std::span<const float>, std::string> floats(const Tensor& tensor) { return tensor.floats(); }

Loaded ModelCell::get() {
    // Concurrent first callers wait here for the one build. The exception is caught inside because
    // `call_once` does not count a call that throws as done, and the next caller would repeat the
    // costly build.
    std::call_once(once_, [&] {
        builds_.fetch_add(1);
        try {
            outcome_ = build_();
        } catch (const std::exception& e) {
            outcome_ = Loaded(Err(std::string(e.what())));
        }
        // Stored after `outcome_` is written; the release pairs with the acquire in `peek`, so a
        // reader that sees true also sees the finished outcome.
        filled_.store(true, std::memory_order_release);
    });
    return *outcome_;
}

std::optional<Loaded> ModelCell::peek() const {
    // Also none while a build is still running: this never waits and never starts one.
    if (!filled_.load(std::memory_order_acquire)) return std::nullopt;
    return outcome_;
}

Loaded yunet() { return answer(&StandIns::detector, detector_cell()); }
Loaded landmarks() { return answer(&StandIns::landmarks, landmark_cell()); }
Loaded blendshapes() { return answer(&StandIns::blendshapes, blendshape_cell()); }

// Two levels of answer: none means not built yet, so a caller should go ahead, while a contained
// error is final. An installed detector counts as built at once.
std::optional<Loaded> yunet_if_built() {
    if (auto models = stand_ins(); models && models->detector) return models->detector;
    return detector_cell().peek();
}

std::span<const std::uint8_t> embedded_detector() {
    return {vedeve_face_detector_begin, vedeve_face_detector_end};
}
std::span<const std::uint8_t> embedded_landmarks() {
    return {vedeve_face_landmarks_begin, vedeve_face_landmarks_end};
}
std::span<const std::uint8_t> embedded_blendshapes() {
    return {vedeve_face_blendshapes_begin, vedeve_face_blendshapes_end};
}
bool has_real_models() { return VEDEVE_FACE_MODELS_REAL != 0; }

void set_stand_ins(StandIns models) {
    // Allocated before the lock is taken, which keeps the locked section to a pointer move.
    auto shared = std::make_shared<const StandIns>(std::move(models));
    std::lock_guard lock(g_stand_ins_mutex);
    g_stand_ins = std::move(shared);
}

void clear_stand_ins() {
    std::lock_guard lock(g_stand_ins_mutex);
    // Later requests go back to the cells, which still hold whatever outcome they had.
    g_stand_ins.reset();
}

}  // namespace vedeve::face
