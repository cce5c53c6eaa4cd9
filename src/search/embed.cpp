/*
 * Loads the model sessions and turns token ids, with or without image features, into unit-length
 * vectors. A query is templated, tokenised and cut, then run on a session that opens on first use;
 * photo features take the same text run on another session. Each run holds its session's lock, and
 * both kinds of result pass through the same shortening and scaling, which keeps their scores
 * comparable.
 */
#include "search/embed.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "util/text.hpp"

namespace vedeve::search::embed {

namespace {

constexpr const char* kQueryTemplate = "task: search result | query: ";
constexpr std::int64_t kFeatureWidth = static_cast<std::int64_t>(kVectorSize);

// Why `image` cannot be the image-features tensor, or none.
std::optional<std::string> misfit(const Features& image) {
    std::size_t count = 1;
    for (auto d : image.shape) {
        if (d < 1) return "image features need every dimension at least 1";
        if (__builtin_mul_overflow(count, static_cast<std::size_t>(d), &count)) return "image features are too large";
    }
    if (count > image.values.size()) {
        return "image features hold " + std::to_string(image.values.size()) + " values, fewer than their shape needs";
    }
    return std::nullopt;
}

}  // namespace

error::AppError ort_err(std::string_view text) { return error::msg("Embedding failed: " + std::string(text)); }

Result<std::unique_ptr<models::Session>> open_session(const std::filesystem::path& folder, const std::string& file,
                                                      int intra_op_threads) {
    try {
        models::SessionOptions options;
        options.intra_op_threads = intra_op_threads;
        options.inter_op_threads = 1;
        options.config = {{"session.intra_op.allow_spinning", "0"}, {"session.inter_op.allow_spinning", "0"}};
        auto session = models::Session::open(folder / file, options);
        if (!session) return fail("The search model couldn't load: " + session.error());
        return std::move(*session);
    } catch (...) {
        return fail("The search engine couldn't start.");
    }
}

std::vector<float> truncate(std::span<const float> values) {
    const auto kept = values.first(std::min(values.size(), kVectorSize));
    float sum = 0.0f;
    for (float v : kept) sum += v * v;
    // For {3, 4} the sum is 25, the norm 5 and the result {0.6, 0.8}. The floor prevents dividing
    // zero by zero. A NaN norm stays NaN here, because std::max keeps its first argument when the
    // comparison is false, so callers must test for it.
    const float norm = std::max(std::sqrt(sum), FLT_EPSILON);
    std::vector<float> out(kept.begin(), kept.end());
    for (float& v : out) v /= norm;
    return out;
}

Result<std::vector<float>> run_text(GuardedSession& session, std::span<const std::int64_t> ids,
                                    const std::optional<Features>& image) {
    // The image features first, so a bad tensor never holds the session.
    models::Input features = models::Input::floats("image_features", {0, kFeatureWidth}, {});
    if (image) {
        if (auto why = misfit(*image)) return Err(ort_err(*why));
        // This product can't overflow, since misfit has already checked the same shape. Values
        // beyond the count are left out of the tensor.
        std::size_t count = 1;
        for (auto d : image->shape) count *= static_cast<std::size_t>(d);
        features = models::Input::floats("image_features", image->shape, image->values.first(count));
    }
    const std::vector<std::int64_t> mask(ids.size(), 1);
    const auto n = static_cast<std::int64_t>(ids.size());
    // Held until the function returns, so the output is also read and shortened before another run
    // can start on this session.
    auto running = session.lock();
    auto outputs = (*running)->run({models::Input::int64s("input_ids", {1, n}, ids),
                                    models::Input::int64s("attention_mask", {1, n}, mask), features,
                                    models::Input::floats("video_features", {0, kFeatureWidth}, {}),
                                    models::Input::floats("audio_features", {0, kFeatureWidth}, {})},
                                   {"sentence_embedding"});
    if (!outputs) return Err(ort_err(outputs.error()));
    auto values = outputs->front().floats();
    if (!values) return Err(ort_err(values.error()));
    return truncate(*values);
}

Embedder::Embedder(Tokenizer tokenizer_, std::filesystem::path model_dir_, std::unique_ptr<models::Session> vision_,
                   std::unique_ptr<models::Session> text_)
    : tokenizer(std::move(tokenizer_)),
      model_dir(std::move(model_dir_)),
      vision("vision session", std::move(vision_)),
      text("text session", std::move(text_)) {}

Result<std::shared_ptr<Embedder>> Embedder::open(const std::filesystem::path& model_dir) {
    auto vision = TRY(open_session(model_dir, kVisionModel, 1));
    auto text = TRY(open_session(model_dir, kTextModel, 1));
    auto tokenizer = Tokenizer::load(model_dir / kTokenizer);
    if (!tokenizer) return fail("The tokenizer couldn't load: " + tokenizer.error());
    // The constructor is private, so std::make_shared can't reach it and the object is created
    // with new.
    return std::shared_ptr<Embedder>(
        new Embedder(std::move(*tokenizer), model_dir, std::move(vision), std::move(text)));
}

Result<std::vector<std::int64_t>> Embedder::query_ids(std::string_view query) const {
    auto encoded = tokenizer.encode(kQueryTemplate + util::trim_white_space(query), true);
    if (!encoded) return fail("Couldn't read the search: " + encoded.error());
    std::vector<std::int64_t> ids(encoded->begin(), encoded->end());
    // With 300 ids, the first 256 stay and the one at index 255 becomes the end-of-text id;
    // exactly 256 ids pass unchanged.
    if (ids.size() > kMaxQueryIds) {
        ids.resize(kMaxQueryIds);
        ids.back() = kEndOfTextId;
    }
    return ids;
}

Result<std::vector<float>> Embedder::embed_query(std::string_view query) {
    const auto ids = TRY(query_ids(query));
    std::shared_ptr<GuardedSession> session;
    {
        // The slot stays locked while the session opens, so two first queries at once can't open
        // it twice. A failed opening returns before the slot is filled.
        auto slot = this->query.lock();
        if (!*slot) {
            auto opened = TRY(open_session(model_dir, kTextModel, 2));
            *slot = std::make_shared<GuardedSession>("text session", std::move(opened));
        }
        // Copying the shared pointer lets the slot's lock go before the model runs; from there
        // only the session's own lock makes queries wait for each other.
        session = *slot;
    }
    auto vector = TRY(run_text(*session, ids, std::nullopt));
    // A NaN or an infinity would sort ahead of every real score and cut every hit.
    if (vector.empty() || !std::all_of(vector.begin(), vector.end(), [](float v) { return std::isfinite(v); })) {
        return Err(ort_err("the search model returned an unusable result"));
    }
    return vector;
}

}  // namespace vedeve::search::embed
