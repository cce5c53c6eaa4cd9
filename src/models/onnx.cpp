/*
 * Loads ONNX Runtime from a shared library at run time, opens inference sessions on it and runs
 * them on named tensors. The start-up fills the C++ wrapper's API table first and g_env last, and
 * open_with tests g_env before any other runtime call, so a session needs a start-up that
 * succeeded. Opening stores the model's declared inputs and outputs in the Session; run checks the
 * caller's inputs and output names against them, wraps the caller's buffers in tensors and copies
 * the results out. Exceptions raised by the runtime are turned into error text in the start-up, in
 * open_with and in run.
 */
#include "models/onnx.hpp"

#include <dlfcn.h>

#include <atomic>
#include <exception>
#include <optional>

#define ORT_API_MANUAL_INIT
#include <onnxruntime_cxx_api.h>
#undef ORT_API_MANUAL_INIT

namespace vedeve::models {

namespace {

// The runtime shipped with the program is 1.23.2; the headers are newer, so the API version is
// asked for explicitly and only functions of that version are called.
constexpr std::uint32_t kApiVersion = 23;

// The answer when there is no finer reason to give: the library does not load, lacks its entry
// point or refuses the API version, or something unexpected was thrown.
const char* const kBroken = "The photo analysis engine couldn't start. Reinstall VuskVedeve, then restart it.";

// Counts attempts, not successes: it goes up before the start-up does any work.
std::atomic<int> g_starts{0};
// Goes up once a session is completely built and never down, so closed sessions still count.
std::atomic<int> g_sessions{0};
// Created once by the start-up and never destroyed: the process ends without static destructors.
Ort::Env* g_env = nullptr;

// Returns none on success, otherwise the sentence for the user. Each step needs the one before it,
// and g_env is set last, so it stays null after any failure.
std::optional<std::string> try_start(const std::filesystem::path& library) {
    std::error_code ec;
    auto status = std::filesystem::status(library, ec);
    // Symbolic links are followed, so a link to a regular file passes; a missing file or a
    // directory gets the message that names the path.
    if (ec || !std::filesystem::is_regular_file(status)) {
        return "The photo analysis engine is missing from this install (" + library.string() +
               "). Reinstall VuskVedeve.";
    }
    // Linux paths are bytes: the library is opened from exactly the path given. It stays loaded
    // for the life of the process, also after a failure below (the outcome is final anyway).
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return kBroken;
    using GetApiBase = const OrtApiBase* (*)();
    auto get_base = reinterpret_cast<GetApiBase>(::dlsym(handle, "OrtGetApiBase"));
    if (get_base == nullptr) return kBroken;
    const OrtApiBase* base = get_base();
    const OrtApi* api = base == nullptr ? nullptr : base->GetApi(kApiVersion);
    // A library too old for the requested API version answers null here instead of failing later
    // in a call.
    if (api == nullptr) return kBroken;
    // ORT_API_MANUAL_INIT keeps the wrapper from fetching its API table by itself, so this must
    // come before the first Ort object; the Env below already calls through the table.
    Ort::InitApi(api);
    try {
        g_env = new Ort::Env(ORT_LOGGING_LEVEL_WARNING, "vusk-vedeve");
    } catch (const std::exception& e) {
        return std::string("The photo analysis engine couldn't start: ") + e.what();
    }
    return std::nullopt;
}

// The start-up, whose outcome is final: nothing it meets may escape and leave it to be retried.
std::optional<std::string> start(const std::filesystem::path& library) {
    g_starts.fetch_add(1);
    try {
        return try_start(library);
    } catch (...) {
        return kBroken;
    }
}

// Every other element type, such as double or int32, becomes Other, whose values run does not copy
// out.
ElementType element_of(ONNXTensorElementDataType type) {
    switch (type) {
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT:
        return ElementType::Float;
    case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64:
        return ElementType::Int64;
    default:
        return ElementType::Other;
    }
}

// Needs Float or Int64, since Other would come out as int64. In run, misfit has already turned
// Other away.
ONNXTensorElementDataType onnx_of(ElementType type) {
    return type == ElementType::Float ? ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT : ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
}

// Anything that is not a tensor, such as a sequence or a map, keeps type Other and an empty shape.
TensorInfo info_of(std::string name, const Ort::TypeInfo& type) {
    TensorInfo info{std::move(name), ElementType::Other, {}, {}};
    if (type.GetONNXType() == ONNX_TYPE_TENSOR) {
        auto tensor = type.GetTensorTypeAndShapeInfo();
        info.type = element_of(tensor.GetElementType());
        info.shape = tensor.GetShape();
        info.dimension_names.assign(info.shape.size(), std::string());
        std::vector<const char*> names(info.shape.size(), nullptr);
        // A scalar has no dimensions, so there is nothing to ask for. The pointers written here
        // belong to the runtime's type information, hence the copies into strings below.
        if (!names.empty()) tensor.GetSymbolicDimensions(names.data(), names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] != nullptr) info.dimension_names[i] = names[i];
        }
    }
    return info;
}

// The result points into `all` and holds only while that vector is unchanged; null when no name
// matches.
const TensorInfo* find(const std::vector<TensorInfo>& all, const std::string& name) {
    for (const auto& info : all) {
        if (info.name == name) return &info;
    }
    return nullptr;
}

// Why `input` does not fit the model's declaration, or none.
std::optional<std::string> misfit(const Input& input, const std::vector<TensorInfo>& declared) {
    const TensorInfo* info = find(declared, input.name);
    if (info == nullptr) return "the model has no input named \"" + input.name + "\"";
    // Without this test an Other input would equal an Other declaration below and go on to onnx_of
    // as int64.
    if (input.type != ElementType::Float && input.type != ElementType::Int64) {
        return "input \"" + input.name + "\" must be float or int64";
    }
    if (info->type != input.type) {
        return "input \"" + input.name + "\" must be " + element_name(info->type) + ", not " +
               element_name(input.type);
    }
    // The ranks must match before the loop may index both shapes. A negative declared dimension
    // takes any size: [-1, 3, 640] accepts [2, 3, 640] but not [2, 4, 640]. A negative size from
    // the caller never fits, so the cast to size_t below sees no negative value.
    bool fits = info->shape.size() == input.shape.size();
    for (std::size_t i = 0; fits && i < input.shape.size(); ++i) {
        fits = input.shape[i] >= 0 && (info->shape[i] < 0 || info->shape[i] == input.shape[i]);
    }
    if (!fits) {
        return "input \"" + input.name + "\" has shape " + shape_text(input.shape) + ", the model takes " +
               shape_text(info->shape);
    }
    // The product starts at 1, so [2, 3] needs 6 values, a scalar's empty shape needs 1 and [0,
    // 512] needs none. A product that wrapped around could match a small count, so overflow is an
    // error of its own.
    std::size_t count = 1;
    for (auto d : input.shape) {
        if (__builtin_mul_overflow(count, static_cast<std::size_t>(d), &count)) {
            return "input \"" + input.name + "\" is too large";
        }
    }
    // run computes the buffer's length from this count, so it must agree with the shape. Null data
    // is accepted only for an empty tensor.
    if (count != input.count || (count > 0 && input.data == nullptr)) {
        return "input \"" + input.name + "\" holds " + std::to_string(input.count) + " values for shape " +
               shape_text(input.shape);
    }
    return std::nullopt;
}

}  // namespace

Result<void> init_runtime(const std::filesystem::path& library) {
    // The first caller's path decides; concurrent first callers wait here for its outcome.
    static const std::optional<std::string> outcome = start(library);
    // A stored text means failure; none means the runtime is up.
    if (outcome) return fail(*outcome);
    return {};
}

int runtime_start_count() { return g_starts.load(); }

std::string shape_text(const std::vector<std::int64_t>& shape) {
    std::string out = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) out += ", ";
        out += shape[i] < 0 ? std::string("?") : std::to_string(shape[i]);
    }
    return out + "]";
}

const char* element_name(ElementType type) {
    switch (type) {
    case ElementType::Float:
        return "float";
    case ElementType::Int64:
        return "int64";
    case ElementType::Other:
        break;
    }
    return "other";
}

// The span points into this Output's own vector and must not outlive it; the same holds for
// int64s.
Result<std::span<const float>, std::string> Output::floats() const {
    if (type_ != ElementType::Float) {
        return Err("the output \"" + name_ + "\" holds " + element_name(type_) + " values, not float");
    }
    return std::span<const float>(floats_);
}

Result<std::span<const std::int64_t>, std::string> Output::int64s() const {
    if (type_ != ElementType::Int64) {
        return Err("the output \"" + name_ + "\" holds " + element_name(type_) + " values, not int64");
    }
    return std::span<const std::int64_t>(int64s_);
}

// Defined here so that the runtime's types stay out of the header.
struct Session::Impl {
    Ort::Session session;
};

Session::Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Has to be defined where Impl is complete, because destroying the unique_ptr deletes it.
Session::~Session() = default;

namespace {

// The shared part of open and from_bytes: it prepares the options, then `build` creates the
// session inside the try block, so its exceptions become text too.
template <class Build>
Result<std::unique_ptr<Session>, std::string> open_with(const SessionOptions& options, Build build) {
    // Comes first because even creating SessionOptions calls through the API table, which is empty
    // before the start-up.
    if (g_env == nullptr) return Err(std::string("ONNX Runtime has not been started"));
    try {
        Ort::SessionOptions so;
        if (options.intra_op_threads > 0) so.SetIntraOpNumThreads(options.intra_op_threads);
        if (options.inter_op_threads > 0) so.SetInterOpNumThreads(options.inter_op_threads);
        for (const auto& [key, value] : options.config) so.AddConfigEntry(key.c_str(), value.c_str());
        // The dimension is chosen by its symbolic name: "batch" with 1 fixes every free dimension
        // of that name to 1.
        for (const auto& [name, size] : options.fixed_dimensions) so.AddFreeDimensionOverrideByName(name.c_str(), size);
        so.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
        so.SetExecutionMode(ExecutionMode::ORT_SEQUENTIAL);
        return build(*g_env, so);
    } catch (const std::exception& e) {
        return Err(std::string(e.what()));
    }
}

}  // namespace

// Reads the model's declared inputs and outputs once, so every run can be checked against them.
struct SessionMaker {
    // Works on Session's private members through the friend declaration, which names a struct of
    // this namespace, so it cannot move into the unnamed one.
    static std::unique_ptr<Session> make(Ort::Session session) {
        auto impl = std::make_unique<Session::Impl>(Session::Impl{std::move(session)});
        std::unique_ptr<Session> out(new Session(std::move(impl)));
        Ort::AllocatorWithDefaultOptions allocator;
        auto& s = out->impl_->session;
        for (std::size_t i = 0; i < s.GetInputCount(); ++i) {
            // The runtime allocates the name and it is freed at the end of this statement; info_of
            // takes a std::string, so its copy is made before that.
            out->inputs_.push_back(info_of(s.GetInputNameAllocated(i, allocator).get(), s.GetInputTypeInfo(i)));
        }
        for (std::size_t i = 0; i < s.GetOutputCount(); ++i) {
            out->outputs_.push_back(info_of(s.GetOutputNameAllocated(i, allocator).get(), s.GetOutputTypeInfo(i)));
        }
        // Counted last, so a session whose declarations could not be read is not included.
        g_sessions.fetch_add(1);
        return out;
    }
};

Result<std::unique_ptr<Session>, std::string> Session::open(const std::filesystem::path& file,
                                                            const SessionOptions& options) {
    return open_with(options, [&](const Ort::Env& env, const Ort::SessionOptions& so) {
        return SessionMaker::make(Ort::Session(env, file.c_str(), so));
    });
}

Result<std::unique_ptr<Session>, std::string> Session::from_bytes(std::span<const std::uint8_t> model,
                                                                  const SessionOptions& options) {
    return open_with(options, [&](const Ort::Env& env, const Ort::SessionOptions& so) {
        return SessionMaker::make(Ort::Session(env, model.data(), model.size(), so));
    });
}

Result<std::vector<Output>, std::string> Session::run(const std::vector<Input>& inputs,
                                                      const std::vector<std::string>& outputs) const {
    // Looks only at the inputs given; a declared input that was left out is for the runtime to
    // report in Run.
    for (const auto& input : inputs) {
        if (auto why = misfit(input, inputs_)) return Err(std::move(*why));
    }
    for (const auto& name : outputs) {
        if (find(outputs_, name) == nullptr) return Err("the model has no output named \"" + name + "\"");
    }
    try {
        auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
        Ort::AllocatorWithDefaultOptions allocator;
        std::vector<Ort::Value> values;
        std::vector<const char*> in_names;
        for (const auto& input : inputs) {
            auto type = onnx_of(input.type);
            if (input.count == 0) {
                // An empty tensor has no values to point at: the runtime allocates its (empty) buffer.
                values.push_back(Ort::Value::CreateTensor(allocator, input.shape.data(), input.shape.size(), type));
            } else {
                // For example, [1, 3, 640, 640] floats are 1,228,800 values, or 4,915,200 bytes.
                // The tensor refers to the caller's buffer without copying it.
                std::size_t bytes = input.count * (input.type == ElementType::Float ? sizeof(float) : sizeof(std::int64_t));
                // The runtime reads inputs only; its API takes a mutable pointer all the same.
                values.push_back(Ort::Value::CreateTensor(memory, const_cast<void*>(input.data), bytes,
                                                          input.shape.data(), input.shape.size(), type));
            }
            in_names.push_back(input.name.c_str());
        }
        std::vector<const char*> out_names;
        for (const auto& name : outputs) out_names.push_back(name.c_str());
        // Results come back in the order of out_names, so results[i] belongs to outputs[i]. The
        // name pointers borrow from `inputs` and `outputs`, which outlive the call.
        auto results = impl_->session.Run(Ort::RunOptions{nullptr}, in_names.data(), values.data(), values.size(),
                                          out_names.data(), out_names.size());
        std::vector<Output> out;
        for (std::size_t i = 0; i < results.size(); ++i) {
            const auto& value = results[i];
            // Must precede the shape query, which only applies to tensors.
            if (!value.IsTensor()) return Err("the output \"" + outputs[i] + "\" is not a tensor");
            auto info = value.GetTensorTypeAndShapeInfo();
            auto type = element_of(info.GetElementType());
            std::size_t count = info.GetElementCount();
            // At most one of the two vectors is filled. For other element types both stay empty,
            // while the type and shape are still reported.
            std::vector<float> floats;
            std::vector<std::int64_t> int64s;
            if (type == ElementType::Float) {
                const float* p = value.GetTensorData<float>();
                // Copied because the runtime's buffer is released with `results` when run returns.
                floats.assign(p, p + count);
            } else if (type == ElementType::Int64) {
                const std::int64_t* p = value.GetTensorData<std::int64_t>();
                int64s.assign(p, p + count);
            }
            out.emplace_back(outputs[i], type, info.GetShape(), std::move(floats), std::move(int64s));
        }
        return out;
    } catch (const std::exception& e) {
        return Err(std::string(e.what()));
    }
}

int sessions_opened() { return g_sessions.load(); }

}  // namespace vedeve::models
