// Search::embed_photo_at and embed_photo: a photo file to its search vector, through its thumbnail,
// the vision encoder and the text model.
#include <unistd.h>

#include "media/decode.hpp"
#include "models/onnx.hpp"
#include "search/embed.hpp"
#include "search/photo.hpp"
#include "search/search.hpp"

namespace vedeve::search {

namespace {

error::AppError analysis_failed(const std::string& text) { return error::msg("Photo analysis failed: " + text); }

// The vision encoder's "image_features" for the photo's patches. The tensors are built and the
// output copied out inside the "vision session" lock, and nothing else.
Result<models::Output> run_vision(embed::Embedder& embedder, const photo::Tensors& t) {
    auto session = embedder.vision.lock();
    auto outputs = (*session)->run(
        {models::Input::floats("pixel_values", {1, photo::kMaxPatches, photo::kPatchValues}, t.pixel_values),
         models::Input::int64s("pixel_position_ids", {1, photo::kMaxPatches, 2}, t.positions)},
        {"image_features"});
    if (!outputs) return Err(analysis_failed(outputs.error()));
    // One output name was requested, so the front element is the image features.
    return std::move(outputs->front());
}

}  // namespace

// Decodes the photo once and uses that image for both the thumbnail and the model input. The
// thumbnail is written before either model runs, so it stays on disk when the analysis then fails.
// The vision lock ends with run_vision, before the text session is locked, so this path never
// holds both.
Result<std::vector<float>> Search::embed_photo_at(embed::Embedder& embedder, const std::string& path,
                                                  const std::filesystem::path& thumb) {
    const auto kind = media::classify(path);
    if (!kind || (*kind != media::Kind::Jpeg && *kind != media::Kind::Raw)) return fail("Not a supported photo");
    const media::Image decoded = TRY(media::decode_reduced(path, *kind, photo::kDecodeSide));
    TRY(photo::write_thumb(decoded, thumb));
    const photo::Tensors tensors = TRY(photo::tensors(decoded));

    const models::Output output = TRY(run_vision(embedder, tensors));
    auto features = output.floats();
    if (!features) return Err(analysis_failed(features.error()));
    const std::int64_t cells = tensors.patches / photo::kPatchesPerCell;
    const auto& shape = output.shape();
    // The encoder must return one row of 512 values per cell, because the text ids below are built
    // for that same number of cells. The length test comes first, so the two indexed reads stay in
    // range.
    if (shape.size() < 2 || shape[0] != cells || shape[1] != static_cast<std::int64_t>(embed::kVectorSize))
        return fail("Photo analysis returned no features");

    const auto ids = photo::text_ids(cells);
    // Features holds only a view of the values, so `output` has to stay alive until this call
    // returns.
    return embed::run_text(embedder.text, ids, embed::Features{shape, *features});
}

Result<std::vector<float>> Search::embed_photo(const std::filesystem::path& thumbs, embed::Embedder& embedder,
                                               std::int64_t id, const std::string& path) {
    return embed_photo_at(embedder, path, thumbs / (std::to_string(id) + ".jpg"));
}

// Photos and selects are numbered by separate tables, so both can have an id 7. The prefix keeps
// "select-7.jpg" apart from the photo's "7.jpg".
std::filesystem::path Search::select_thumb_path(const std::filesystem::path& thumbs, std::int64_t id) {
    return thumbs / ("select-" + std::to_string(id) + ".jpg");
}

void Search::remove_thumbs(const std::vector<std::int64_t>& ids) const {
    // The result is ignored, so an id whose thumbnail was never written doesn't stop the rest.
    // Only photo names are built here; thumbnails of selects stay.
    for (std::int64_t id : ids) (void)::unlink((thumbs / (std::to_string(id) + ".jpg")).c_str());
}

}  // namespace vedeve::search
