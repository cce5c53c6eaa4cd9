#include "pipeline/render_file.hpp"

#include "copy/copy.hpp"
#include "db/store.hpp"
#include "face/analyze.hpp"
#include "media/preview.hpp"
#include "pipeline/paths.hpp"
#include "platform/cache_write.hpp"

namespace vedeve::pipeline {

Result<std::filesystem::path> render_file(const Env& env, const db::JobRow& job,
                                          const std::vector<std::string>& destinations, const db::FileRow& file) {
    db::Store& store = *env.store;
    const std::string& target = file.dest_rel ? *file.dest_rel : file.rel_path;
    const fs::path working = TRY(local_copy(destinations, job, file.rel_path, target, file.kind, file.cull_place));

    // The first hash is the one later copies are checked against; once stored it is never read
    // again, so a file is hashed here at most once over all passes.
    if (!TRY(store.source_hash(job.id, file.id))) {
        const std::string hash = TRY(copy::hash_file(working, copy::ReadFrom::cache_allowed, *env.fs));
        TRY(store.record_source_hash(job.id, file.id, hash));
    }

    const db::FileEdits edits = TRY(store.edits(job.id, file.id));
    const media::Preview preview =
        TRY(media::render_preview(working.string(), file.kind, job.preview_long_edge, job.preview_quality,
                                  static_cast<float>(edits.straighten), edits.rotate));

    fs::path out = preview_file(env.previews, job.id, file.id);
    TRY(platform::create_folders(*env.fs, out.parent_path()));
    TRY(platform::write_file_safely(*env.fs, out, preview.jpeg));

    if (env.face_count || env.eyes_state)
        TRY(store.set_analysis(job.id, file.id, face::analyze_within(preview.picture, env.face_count, env.eyes_state)));
    return out;
}

}  // namespace vedeve::pipeline
