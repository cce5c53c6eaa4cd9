/*
 * Takes one photo from its file to a stored row of signals. The photo is decoded once, and that
 * image feeds everything measured from pixels: the RGB picture goes to the face finder, its grey
 * version to the sharpness measures, the image itself to the thumbnail and the embedding. Most
 * failures end the run at once, but a face search without a result and a model that isn't ready do
 * not. The signals are written twice, and the engine's cached pick for the job is invalidated
 * after each write, so the order of the last steps in process matters.
 */
#include "cull/process.hpp"

#include <vips/vips.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "capture/exposure.hpp"
#include "capture/read.hpp"
#include "cull/decode_photo.hpp"
#include "cull/dino.hpp"
#include "cull/engine.hpp"
#include "cull/measures.hpp"
#include "db/store.hpp"
#include "face/analyze.hpp"
#include "judge/signals.hpp"
#include "pipeline/paths.hpp"
#include "platform/cache_write.hpp"

namespace vedeve::cull {

namespace {

constexpr int kThumbnailSide = 480;
constexpr int kThumbnailQuality = 80;
constexpr std::string_view kCloudPrefix = "cloud:";

Result<std::vector<std::uint8_t>> encode_jpeg_once(const media::Image& image) {
    const media::Image rgb = TRY(media::to_srgb8(image));
    void* data = nullptr;
    std::size_t size = 0;
    // "strip" drops the metadata, an embedded colour profile included, so the conversion by
    // to_srgb8 has to come before it.
    if (vips_jpegsave_buffer(rgb.get(), &data, &size, "Q", kThumbnailQuality, "strip", TRUE, "interlace", FALSE,
                             nullptr) != 0)
        return Err(media::vips_failure("Couldn't encode the thumbnail"));
    auto* begin = static_cast<std::uint8_t*>(data);
    std::vector<std::uint8_t> bytes(begin, begin + size);
    g_free(data);
    return bytes;
}

Result<std::vector<std::uint8_t>> encode_jpeg(const media::Image& image) {
    return media::vips_work([&] { return encode_jpeg_once(image); });
}

Result<void> write_thumbnail(const media::Image& photo, const std::filesystem::path& thumbnails,
                             const db::JobRow& job, std::int64_t file_id) {
    const std::filesystem::path folder = thumbnails / job.id / "cull";
    auto& fs = platform::real_fs();
    if (auto made = platform::create_folders(fs, folder); !made) return Err(error::AppError(std::move(made).error()));
    const auto bytes = TRY(encode_jpeg(TRY(fit_within(photo, kThumbnailSide))));
    // The name depends on the job and file ids alone, so a repeated analysis targets the same
    // file, and the Cull view finds it by building the same path.
    const auto path = folder / (std::to_string(file_id) + ".jpg");
    if (auto written = platform::write_file_safely(fs, path, bytes); !written)
        return Err(error::AppError(std::move(written).error()));
    return {};
}

// The faces with their sharpness, and the summary the analysis found (unknown without one).
struct Faces {
    std::vector<cull_pick::FaceSignal> list;
    face::Analysis summary;
};

Result<Faces> faces_of(const media::RgbPicture& picture, const GreyPicture& grey) {
    Faces out;
    auto found = face::analyze_cull(picture);
    // No result is not an error: the photo goes on with an empty list and an unknown summary.
    if (!found) return out;
    out.summary = found->analysis;
    for (const auto& f : found->faces) {
        cull_pick::FaceSignal signal;
        signal.box = {f.box.x1, f.box.y1, f.box.x2, f.box.y2};
        signal.area = f.area;
        signal.blink = f.blink;
        signal.smile = f.smile;
        // The rectangle is in pixels of `picture`, so `grey` must be the version of the same
        // picture at the same size.
        signal.sharp = TRY(face_sharpness(grey, FaceRect{f.rect.x, f.rect.y, f.rect.w, f.rect.h}));
        out.list.push_back(signal);
    }
    return out;
}

// Whether the new summary replaces the stored one: only over an unknown face count, or to add a
// closed-eyes result where none is stored.
bool replaces(const face::Analysis& stored, const face::Analysis& found) {
    // A stored count of 2 without an eyes result gives way to a summary that has one; with an eyes
    // result already stored, it stays whatever was found.
    return !stored.face_count || (!stored.eyes && found.eyes);
}

}  // namespace

Result<std::filesystem::path> working_copy(const db::JobRow& job, const std::vector<std::string>& destinations,
                                           const db::FileRow& file) {
    if (!job.select_first) {
        for (const auto& root : destinations) {
            // Roots with the cloud prefix are passed over: with "cloud:x" and then "/mnt/a", the
            // photo is looked for under "/mnt/a". The first local root decides; later ones are not
            // tried, and whether the file exists is not checked here.
            if (std::string_view(root).starts_with(kCloudPrefix)) continue;
            return pipeline::placed_path(root, job, file.dest_rel.value_or(file.rel_path), file.kind,
                                         file.cull_place);
        }
    }
    return std::filesystem::path(job.source) / file.rel_path;
}

Result<Processed> process(db::Store& store, const db::JobRow& job, const std::vector<std::string>& destinations,
                          const db::FileRow& file, Cull& engine, const std::filesystem::path& thumbnails) {
    const std::filesystem::path path = TRY(working_copy(job, destinations, file));
    if (!file.kind) return fail(kCannotCull);
    const media::Kind kind = *file.kind;
    const media::Image photo = TRY(decode_photo(path.string(), kind));
    const capture::Capture captured = capture::read(path, kind);
    const capture::Exposure exposure = capture::exposure(path, kind);

    const media::RgbPicture picture = TRY(media::to_picture(photo));
    const GreyPicture grey = grey_of(picture);
    db::CullSignals signals;
    signals.captured_at = captured.at;
    signals.camera = captured.camera;
    signals.sharp = TRY(sharpness(grey));
    signals.peak = TRY(peak_sharpness(grey));
    Faces faces = TRY(faces_of(picture, grey));
    // Must run before the list is moved away on the next line. The first face in the finder's
    // order supplies the photo's own face sharpness.
    if (!faces.list.empty()) signals.face_sharp = faces.list.front().sharp;
    // Set even when no face was found: an empty list says the search is over, while a missing one
    // makes the scorer take up a "done" photo again.
    signals.faces = std::move(faces.list);
    signals.width = picture.width;
    signals.height = picture.height;
    signals.lens = exposure.lens;
    signals.focal_mm = exposure.focal_mm;
    signals.f_number = exposure.f_number;
    signals.exposure = exposure.exposure;
    signals.iso = exposure.iso;

    TRY(write_thumbnail(photo, thumbnails, job, file.id));

    const face::Analysis stored = TRY(store.analysis(job.id, file.id));
    if (replaces(stored, faces.summary)) TRY(store.set_analysis(job.id, file.id, faces.summary));

    // Stored before the model is asked for, so the measures survive a missing model or a failed
    // embedding. Invalidating after the write matters: done earlier, a pick built in between from
    // the old row could stay cached.
    TRY(store.set_cull_signals(job.id, file.id, signals));
    engine.invalidate(job.id);

    Processed outcome;
    // An error from the engine ends the run, while a null pointer only means the photo has to wait
    // for the model.
    if (const std::shared_ptr<Dino> dino = TRY(engine.dino())) {
        signals.embedding = TRY(dino->embed(photo));
        signals.model = kEmbeddingModel;
    } else {
        outcome.waiting_model = true;
    }
    TRY(store.set_cull_signals(job.id, file.id, signals));
    engine.invalidate(job.id);
    // Comes after the last write, so a judge woken by it can read the complete signals.
    judge::photo_analysed();
    return outcome;
}

}  // namespace vedeve::cull
