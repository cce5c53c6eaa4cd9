// Commands of review, cull and hand-off, and "model_status".
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "account/account.hpp"
#include "app/commands/commands.hpp"
#include "app/commands/cull.hpp"
#include "app/commands/handoff.hpp"
#include "app/state.hpp"
#include "copy/copy.hpp"
#include "cull_pick/pick.hpp"
#include "db/records_json.hpp"
#include "db/store.hpp"
#include "jobs/active.hpp"
#include "level/level.hpp"
#include "media/image.hpp"
#include "models/manager.hpp"
#include "pipeline/control.hpp"
#include "pipeline/env.hpp"
#include "pipeline/paths.hpp"
#include "pipeline/render_file.hpp"
#include "platform/cache_write.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace vedeve::app::commands {

namespace {

// The states of the similarity and judge models, read under the manager's lock on a blocking
// thread; a crash there answers "Model status crashed: …".
Result<json::Json> model_status(Ctx ctx) {
    auto rows = util::spawn_blocking("Model status", [models = ctx.state.models] { return models->status_rows(); })
                    .get();
    if (!rows) return Err(std::move(rows).error());
    return std::move(rows).value();
}

namespace fs = std::filesystem;

constexpr float kMaxStraighten = 45.0f;
constexpr std::uint8_t kMaxQuarterTurns = 3;

// True when the file's metadata can be read (a dangling link or a denied folder counts as absent).
bool readable(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A job id that names one folder below "previews" and nothing else: a crafted id such as "../x"
// must not make the levelling open a picture elsewhere on the disk.
bool plain_job_id(std::string_view job_id) {
    if (job_id.empty() || job_id == "." || job_id == "..") return false;
    return std::none_of(job_id.begin(), job_id.end(), [](char c) { return c == '/' || c == '\0'; });
}

// The item with the picture the review screen shows: the base preview once the photo has been
// edited, else the web preview itself.
db::ReviewItem with_base(const fs::path& previews, const std::string& job_id, db::ReviewItem item) {
    const fs::path base = pipeline::base_preview_file(previews, job_id, item.file_id);
    item.base_path = readable(base) ? std::optional(util::lossy_utf8(base.string())) : item.preview_path;
    return item;
}

Result<std::optional<db::ReviewItem>> review_item(db::Store& store, const std::string& job_id, std::int64_t file_id) {
    for (auto& item : TRY(store.review_items(job_id)))
        if (item.file_id == file_id) return std::optional(std::move(item));
    return std::optional<db::ReviewItem>();
}

// Keeps the unedited web preview as the photo's base preview, once. The copy is written whole
// under a temporary name and moved into place by a rename that never replaces: a full disk or a
// crash leaves no truncated base, and of two first edits at once only the first copy (made
// before either rendering) becomes the base, never an already edited preview.
Result<void> keep_base_preview(const fs::path& preview, const fs::path& base) {
    if (readable(base)) return {};
    platform::Fs& fs = platform::real_fs();
    const auto bytes = TRY(media::read_whole_file(preview.string()));
    const fs::path temp = TRY(platform::write_temporary_beside(fs, base, bytes));
    auto placed = copy::rename_no_replace(temp, base, fs);
    if (!placed || !*placed) (void)fs.unlink(temp);
    if (!placed) return Err(std::move(placed).error());
    return {};
}

// The job's reviewable photos, each with the picture the screen shows.
Result<json::Json> review_items(Ctx ctx, std::string job_id) {
    auto items = util::spawn_blocking("Review list", [store = ctx.state.store, previews = ctx.state.previews,
                                                      job_id]() -> Result<std::vector<db::ReviewItem>> {
                     auto items = TRY(store->review_items(job_id));
                     for (auto& item : items) item = with_base(previews, job_id, std::move(item));
                     return items;
                 }).get();
    if (!items) return Err(std::move(items).error());
    return db::to_json_array(*items);
}

// Stores a photo's quarter turns and levelling angle and renders its web preview again with them.
// Only a photo still waiting for approval can be edited; its upload state never changes here.
Result<json::Json> edit_photo(Ctx ctx, std::string job_id, std::int64_t file_id, std::uint8_t rotate, float straighten) {
    if (rotate > kMaxQuarterTurns || !(std::fabs(straighten) <= kMaxStraighten)) return fail("Rotation out of range");
    db::Store& store = *ctx.state.store;
    const auto item = TRY(review_item(store, job_id, file_id));
    if (!item) return fail("This photo has no preview yet");
    if (item->approved) return fail("This photo is already on its way to the gallery");

    const fs::path& previews = ctx.state.previews;
    TRY(keep_base_preview(pipeline::preview_file(previews, job_id, file_id),
                          pipeline::base_preview_file(previews, job_id, file_id)));
    TRY(store.set_edit(job_id, file_id, rotate, straighten));

    const db::JobRow job = TRY(store.job(job_id));
    const std::vector<std::string> destinations = TRY(store.destinations(job_id));
    const std::vector<db::FileRow> files = TRY(store.files(job_id));
    const auto file = std::find_if(files.begin(), files.end(), [&](const db::FileRow& f) { return f.id == file_id; });
    if (file == files.end()) return fail("Unknown photo");

    auto env = std::make_shared<pipeline::Env>();
    env->store = ctx.state.store;
    env->previews = previews;
    env->face_count = account::supports(store, "face_count");
    env->eyes_state = account::supports(store, "eyes_state");
    auto rendered = util::spawn_blocking("Preview task", [env, job, destinations, row = *file] {
                        return pipeline::render_file(*env, job, destinations, row);
                    }).get();
    if (!rendered) return Err(std::move(rendered).error());
    TRY(store.set_preview(job_id, file_id, "done", util::lossy_utf8(rendered->string()), std::nullopt));

    auto edited = TRY(review_item(store, job_id, file_id));
    if (!edited) return fail("Unknown photo");
    return db::to_json(with_base(previews, job_id, std::move(*edited)));
}

// Releases photos for upload: in the store at once, and straight into the upload queue of the
// job's running pass, whose review wait is woken to count again.
Result<json::Json> approve_photos(Ctx ctx, std::string job_id, std::vector<std::int64_t> file_ids) {
    const std::shared_ptr<pipeline::Control> control = jobs::active_control(ctx.state, job_id);
    auto kept = util::spawn_blocking("Approval", [store = ctx.state.store, job_id,
                                                  file_ids]() -> Result<std::vector<std::int64_t>> {
                    std::vector<std::int64_t> kept;
                    auto conn = store->lock();
                    for (std::int64_t id : file_ids) {
                        const auto changed = TRY(conn->execute(
                            "UPDATE files SET upload_status = 'pending' WHERE job_id = ? AND id = ? AND "
                            "upload_status = 'review'",
                            job_id, id));
                        if (changed > 0) kept.push_back(id);
                    }
                    return kept;
                }).get();
    if (!kept) return Err(std::move(kept).error());
    if (control) {
        {
            auto slot = control->review.lock();
            // A second approval changes no row, so each photo reaches the pass once.
            if (*slot)
                for (std::int64_t id : *kept) (void)(*slot)->send(id);
        }
        control->approve();
    }
    return json::Json(nullptr);
}

// Levelling suggestions for photos of the review, measured on the picture without the user's
// edits: the base preview once there is one, else the web preview.
Result<json::Json> suggest_level(Ctx ctx, std::string job_id, std::vector<std::int64_t> file_ids) {
    std::map<std::int64_t, std::optional<std::string>> preview_paths;
    for (auto& item : TRY(ctx.state.store->review_items(job_id))) preview_paths[item.file_id] = item.preview_path;
    std::vector<level::Photo> photos;
    photos.reserve(file_ids.size());
    for (std::int64_t id : file_ids) {
        const fs::path base = pipeline::base_preview_file(ctx.state.previews, job_id, id);
        std::optional<fs::path> picture;
        if (plain_job_id(job_id) && readable(base)) {
            picture = base;
        } else if (auto it = preview_paths.find(id); it != preview_paths.end() && it->second) {
            picture = fs::path(*it->second);
        }
        photos.emplace_back(id, std::move(picture));
    }
    auto suggestions =
        util::spawn_blocking("Auto straighten", [photos = std::move(photos)] { return level::suggest(photos); }).get();
    if (!suggestions) return Err(std::move(suggestions).error());
    return level::to_json(*suggestions);
}

}  // namespace

void add_review_commands(CommandTable& t) {
    using S = std::string;
    using Id = std::int64_t;
    using Ids = std::vector<std::int64_t>;
    t.add(command<S>("review_items", Mode::Async, {"jobId"}, review_items));
    t.add(command<S, Id, std::uint8_t, float>("edit_photo", Mode::Async, {"jobId", "fileId", "rotate", "straighten"},
                                              edit_photo));
    t.add(command<S, Ids>("approve_photos", Mode::Async, {"jobId", "fileIds"}, approve_photos));
    t.add(command<S, Ids>("suggest_level", Mode::Async, {"jobId", "fileIds"}, suggest_level));
    t.add(command<>("cull_default", Mode::Sync, {}, cull_default));
    t.add(command<bool>("set_cull_default", Mode::Sync, {"enabled"}, set_cull_default));
    t.add(command<S>("cull_view", Mode::Async, {"jobId"}, cull_view));
    t.add(command<S, Id, std::optional<cull_pick::CullState>>("set_cull_state", Mode::Async,
                                                              {"jobId", "fileId", "state"}, set_cull_state));
    t.add(command<S, Id, std::uint32_t>("cull_large_preview", Mode::Async, {"jobId", "fileId", "edge"},
                                        cull_large_preview));
    t.add(command<S, Id, std::uint8_t>("set_cull_rotate", Mode::Async, {"jobId", "fileId", "rotate"}, set_cull_rotate));
    t.add(command<S>("cull_handoff", Mode::Async, {"jobId"}, cull_handoff));
    t.add(command<S>("sort_cull", Mode::Async, {"jobId"}, sort_cull));
    t.add(command<S>("send_to_lightroom", Mode::Async, {"jobId"}, send_to_lightroom));
    t.add(command<S>("copy_selects", Mode::Async, {"jobId"}, copy_selects));
    t.add(command<>("model_status", Mode::Async, {}, model_status));
}

}  // namespace vedeve::app::commands
