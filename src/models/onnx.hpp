// The program's one layer over ONNX Runtime, for every model it runs (the similarity model of the
// cull, the face models, photo search's encoders): the process-wide start-up of the runtime from
// the shared library shipped with the program, and inference sessions that take and give named
// f32 and i64 tensors. The runtime's own headers stay inside onnx.cpp; every runtime error comes
// out as text, never as an exception.
// Thread-safe: `init_runtime` may be called from any thread at once; a `Session` runs from
// several threads at once (the runtime allows concurrent runs of one session).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "error/error.hpp"
#include "util/result.hpp"

namespace vedeve::models {

// Starts ONNX Runtime once per process from the library at `library` (see onnx_runtime in
// models/manager.hpp): the library is loaded, API version 23 requested and the environment
// "vusk-vedeve" created. The first call decides; every later call, with any path, returns a copy
// of that first outcome and tries nothing again (after a failure the user restarts the program).
// Concurrent first calls run the start-up once; the others wait for it. Failures are sentences
// for the user (Msg errors). Call it right before creating the first session.
Result<void> init_runtime(const std::filesystem::path& library);

// How many times the start-up has run in this process (0 or 1); for tests.
int runtime_start_count();

enum class ElementType { Float, Int64, Other };

// "float", "int64" or "other".
const char* element_name(ElementType type);

// A shape as "[1, 3, ?, 640]" (? for a free dimension).
std::string shape_text(const std::vector<std::int64_t>& shape);

// A model input's or output's declared name, element type and shape (-1 for a free dimension),
// with each dimension's symbolic name ("batch"; empty where the model gives none).
struct TensorInfo {
    std::string name;
    ElementType type = ElementType::Other;
    std::vector<std::int64_t> shape;
    std::vector<std::string> dimension_names = {};
};

// One named input tensor over the caller's values, which must outlive the run. A dimension of
// 0 is allowed (an empty tensor, such as a [0, 512] batch); the value count must be the product
// of the shape.
struct Input {
    std::string name;
    std::vector<std::int64_t> shape;
    ElementType type = ElementType::Float;
    const void* data = nullptr;
    std::size_t count = 0;

    static Input floats(std::string name, std::vector<std::int64_t> shape, std::span<const float> values) {
        return {std::move(name), std::move(shape), ElementType::Float, values.data(), values.size()};
    }
    static Input int64s(std::string name, std::vector<std::int64_t> shape, std::span<const std::int64_t> values) {
        return {std::move(name), std::move(shape), ElementType::Int64, values.data(), values.size()};
    }
};

// One output of a run, copied out of the runtime: its name, element type, shape and values.
class Output {
public:
    Output(std::string name, ElementType type, std::vector<std::int64_t> shape, std::vector<float> floats,
           std::vector<std::int64_t> int64s)
        : name_(std::move(name)), type_(type), shape_(std::move(shape)), floats_(std::move(floats)),
          int64s_(std::move(int64s)) {}

    const std::string& name() const { return name_; }
    ElementType type() const { return type_; }
    const std::vector<std::int64_t>& shape() const { return shape_; }
    // The values as f32, or the error text naming the output and its actual element type.
    Result<std::span<const float>, std::string> floats() const;
    Result<std::span<const std::int64_t>, std::string> int64s() const;

private:
    std::string name_;
    ElementType type_;
    std::vector<std::int64_t> shape_;
    std::vector<float> floats_;
    std::vector<std::int64_t> int64s_;
};

// How a session runs. Zero thread counts keep the runtime's defaults; the configuration entries
// ("session.intra_op.allow_spinning" = "0", …) are applied in order after the thread counts.
// Each free dimension named in `fixed_dimensions` takes the given size, so the session is built
// and optimised for that shape. Every session is fully optimised and runs its nodes in order.
struct SessionOptions {
    int intra_op_threads = 0;
    int inter_op_threads = 0;
    std::vector<std::pair<std::string, std::string>> config;
    std::vector<std::pair<std::string, std::int64_t>> fixed_dimensions = {};
};

// One inference session over a model. Needs a successful `init_runtime` first (without one,
// opening fails with a text saying so). Not copyable; share it through the owning pointer.
class Session {
public:
    // The model from a file, or from bytes held in memory (copied by the runtime while it
    // builds the session). The error is the runtime's text.
    static Result<std::unique_ptr<Session>, std::string> open(const std::filesystem::path& file,
                                                             const SessionOptions& options);
    static Result<std::unique_ptr<Session>, std::string> from_bytes(std::span<const std::uint8_t> model,
                                                                   const SessionOptions& options);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const std::vector<TensorInfo>& inputs() const { return inputs_; }
    const std::vector<TensorInfo>& outputs() const { return outputs_; }

    // Runs the model on `inputs` and returns the outputs named in `outputs`, in that order.
    // Before the run, each input is checked against the model: a known name, its declared
    // element type, its rank and every fixed dimension, and a value count that matches its
    // shape. Any failure, the runtime's own included, is its text.
    Result<std::vector<Output>, std::string> run(const std::vector<Input>& inputs,
                                                 const std::vector<std::string>& outputs) const;

private:
    friend struct SessionMaker;
    struct Impl;
    explicit Session(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    std::vector<TensorInfo> inputs_;
    std::vector<TensorInfo> outputs_;
};

// How many sessions this process has opened so far; for tests.
int sessions_opened();

}  // namespace vedeve::models
