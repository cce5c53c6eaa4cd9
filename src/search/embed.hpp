// search::embed: the search model's sessions and the vectors photo search ranks by. A text query
// and a photo's image features both go through the text model and come out as at most 512 f32
// values of unit length (an all-zero result stays zero), so their dot product scores a photo.
// The service (Search::embedder) opens one Embedder per process and shares it by reference count
// between the indexer thread and the search commands.
// Thread-safe: each session sits behind its own labelled lock, held for one run; queries run on
// their own session ("query session" guards its slot), so a query never waits for a photo being
// embedded on the text session. The tokenizer takes no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "models/onnx.hpp"
#include "search/tokenizer.hpp"
#include "util/result.hpp"
#include "util/sync.hpp"

namespace vedeve::search::embed {

// The length of a search vector.
inline constexpr std::size_t kVectorSize = 512;
// The most token ids a query runs with; a longer query is cut and ends in the end-of-text id.
inline constexpr std::size_t kMaxQueryIds = 256;
inline constexpr std::int64_t kEndOfTextId = 1;

inline constexpr const char* kTextModel = "onnx/model_q4.onnx";
inline constexpr const char* kVisionModel = "onnx/vision_encoder_q4.onnx";
inline constexpr const char* kTokenizer = "tokenizer.json";

// A session held by one run at a time.
using GuardedSession = util::Guarded<std::unique_ptr<models::Session>>;

// Image features for the text model: a tensor's shape and its values.
struct Features {
    std::vector<std::int64_t> shape;
    std::span<const float> values;
};

// The session over `folder`/`file` with `intra_op_threads`, one inter-op thread and no spinning.
// "The search model couldn't load: …" with the runtime's text, or "The search engine couldn't
// start." for an exception outside the runtime's error reporting. Needs a started runtime.
Result<std::unique_ptr<models::Session>> open_session(const std::filesystem::path& folder, const std::string& file,
                                                      int intra_op_threads);

// Runs the text model on `ids` (with a mask of ones) and `image` features (none: an empty
// [0, 512] tensor, as are the video and audio features), and returns `truncate` of its
// "sentence_embedding". The features are checked and built before the session's lock is taken.
// Every failure is "Embedding failed: …".
Result<std::vector<float>> run_text(GuardedSession& session, std::span<const std::int64_t> ids,
                                    const std::optional<Features>& image);

// The first 512 values at most, divided by their norm (summed in f32 in index order, at least
// the f32 epsilon, so zeros stay zeros).
std::vector<float> truncate(std::span<const float> values);

// "Embedding failed: {}" with the runtime's text.
error::AppError ort_err(std::string_view text);

class Embedder {
public:
    // The vision session, then the text session (one intra-op thread each), then the tokenizer
    // from "tokenizer.json" ("The tokenizer couldn't load: …"). The first failure is returned.
    // Needs a started runtime.
    static Result<std::shared_ptr<Embedder>> open(const std::filesystem::path& model_dir);
    Embedder(const Embedder&) = delete;
    Embedder& operator=(const Embedder&) = delete;

    // The ids the text model gets for a query: the trimmed query in the search task's template,
    // encoded with the tokenizer's special tokens, cut to 256 ids. "Couldn't read the search: …".
    Result<std::vector<std::int64_t>> query_ids(std::string_view query) const;
    // The query's vector. The query session opens on the first query (two intra-op threads);
    // an opening error is returned and the next query tries again. A result that is empty or
    // not finite fails, so it can never rank photos as if nothing matched.
    Result<std::vector<float>> embed_query(std::string_view query);

    const Tokenizer tokenizer;
    const std::filesystem::path model_dir;
    GuardedSession vision;
    GuardedSession text;
    util::Guarded<std::shared_ptr<GuardedSession>> query{"query session"};

private:
    Embedder(Tokenizer tokenizer, std::filesystem::path model_dir, std::unique_ptr<models::Session> vision,
             std::unique_ptr<models::Session> text);
};

}  // namespace vedeve::search::embed
