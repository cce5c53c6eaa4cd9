#include "handoff/mirror.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "copy/copy.hpp"
#include "cull/engine.hpp"
#include "db/store.hpp"
#include "handoff/sidecars.hpp"
#include "handoff/status.hpp"
#include "handoff/sync.hpp"
#include "handoff/tables.hpp"
#include "pipeline/paths.hpp"
#include "pipeline/runner.hpp"
#include "platform/cache_write.hpp"
#include "util/runtime.hpp"

namespace vedeve::handoff {
namespace {

namespace fs = std::filesystem;

bool exists(platform::Fs& fs, const fs::path& path) { return fs.stat(path, false).has_value(); }

bool is_folder(platform::Fs& fs, const fs::path& path) {
    auto st = fs.stat(path, true);
    return st && S_ISDIR(st->st_mode);
}

bool mirrored_kind(const std::optional<media::Kind>& kind) {
    return kind == media::Kind::Jpeg || kind == media::Kind::Raw || kind == media::Kind::Image;
}

// The whole content of a small file (a sidecar).
Result<std::string> read_all(platform::Fs& fs, const fs::path& path) {
    const int fd = TRY(fs.open(path, O_RDONLY, 0));
    std::string out;
    char buf[65536];
    for (;;) {
        auto n = fs.read(fd, buf, sizeof buf);
        if (!n) {
            if (n.error().code == EINTR) continue;
            (void)fs.close(fd);
            return Err(error::AppError(std::move(n).error()));
        }
        if (*n == 0) break;
        out.append(buf, *n);
    }
    (void)fs.close(fd);
    return out;
}

// A copy staged onto a destination that stopped being its volume meanwhile: the temporary file
// goes, and so does every folder the staging made there, innermost first, when it is empty.
void discard(copy::Staged staged) {
    auto made = std::move(staged.created_folders);
    { copy::Staged dropped = std::move(staged); }
    std::error_code ec;
    for (auto folder = made.rbegin(); folder != made.rend(); ++folder)
        if (!fs::remove(*folder, ec)) return;  // only an empty folder goes
}

Result<void> available(const pipeline::DestinationCheck* destination) {
    return destination ? destination->check() : Result<void>{};
}

// The copy itself. The outer result is a store error, the inner one the copy's own outcome.
Result<Result<void>> copy_one(db::Store& store, const Source& source, std::string_view root, const db::FileRow& file,
                              std::string_view rel, const pipeline::DestinationCheck* destination, platform::Fs& fs) {
    using Outcome = Result<void>;
    const auto& job = source.job;
    fs::path from;
    if (source.drive) {
        auto placed = pipeline::placed_path(*source.drive, job, rel, file.kind, std::string("selects"));
        if (!placed) return Outcome(Err(std::move(placed).error()));
        from = std::move(*placed);
    } else {
        from = fs::path(job.source) / file.rel_path;
    }
    // Nothing to copy (yet): answered as not found, so the record stays as it is.
    if (auto st = fs.stat(from, true); !st || !S_ISREG(st->st_mode)) return Outcome(fail_io(ENOENT));
    auto target = pipeline::placed_path(root, job, rel, file.kind, std::string("selects"));
    if (!target) return Outcome(Err(std::move(target).error()));
    const auto recorded = TRY(store.source_hash(job.id, file.id));
    // The working copy is checked against what was read from the card; without that digest there
    // is nothing to prove the copy right.
    if (!recorded && source.drive) return Outcome(fail(kNoOriginalChecksum));

    if (auto ok = available(destination); !ok) return Outcome(std::move(ok));
    std::atomic<std::uint64_t> counter{0};
    auto staged = copy::stage(from, *target, root, counter, fs, copy::temp_owner(job.id));
    if (!staged) return Outcome(Err(std::move(staged).error()));
    // Checked again before the copy takes its name: a mount folder outlives its unplugged drive,
    // and the staging could then have written onto the system disk.
    if (auto ok = available(destination); !ok) {
        discard(std::move(*staged));
        return Outcome(std::move(ok));
    }
    if (recorded) {
        if (staged->hash != *recorded)
            return Outcome(Err(error::AppError(error::IoError::custom(std::string(kNotTheOriginal)))));
    } else if (auto earlier = TRY(store.record_source_hash(job.id, file.id, staged->hash))) {
        // Before the name is given: data that disagrees with an earlier read of the card never
        // holds the final name, or every later pass would meet it there as a different file.
        return Outcome(fail("Card returned different data than an earlier read (" + earlier->substr(0, 8) +
                            "\u2026) \u2014 the card may be failing"));
    }
    auto persisted = copy::persist_reporting(std::move(*staged));
    if (!persisted) return Outcome(Err(std::move(persisted).error()));
    auto matches = copy::read_back_matches(*target, *persisted, fs);
    if (!matches) return Outcome(Err(std::move(matches).error()));
    if (!*matches) return Outcome(fail(kSelectsReadBack));
    return Outcome(source.sidecar(store, root, file, rel, fs));
}

// Records a per-file outcome; only the store's own error comes back.
Result<void> record(db::Store& store, const std::string& job_id, const db::FileRow& file, std::int64_t idx,
                    const Result<void>& outcome, std::string_view success) {
    if (outcome) return store.set_copy(job_id, file.id, idx, success, std::nullopt);
    return store.set_copy(job_id, file.id, idx, "failed", outcome.error().display());
}

Result<void> moved(Result<Moved> move) {
    if (!move) return Err(std::move(move).error());
    return {};
}

// One file on one selects-only destination, as the cull decision and its copy record say.
Result<void> mirror_file(const pipeline::Env& env, const Source& source, const db::DestinationEntry& entry,
                         const db::FileRow& file, const pipeline::DestinationCheck& destination) {
    auto& store = *env.store;
    auto& fs = *env.fs;
    const auto& job = source.job;
    const std::string rel = file.dest_rel.value_or(file.rel_path);
    const auto status = TRY(store.copy_status(job.id, file.id, entry.idx));
    const bool select = file.cull_place == "selects";
    if (!select && status != "verified") return {};
    auto in_selects = pipeline::placed_path(entry.path, job, rel, file.kind, std::string("selects"));
    auto in_unselected = pipeline::placed_path(entry.path, job, rel, file.kind, std::string("unselected"));
    if (!in_selects || !in_unselected) {
        const auto& bad = !in_selects ? in_selects : in_unselected;
        return store.set_copy(job.id, file.id, entry.idx, "failed", bad.error().display());
    }
    const auto kind = *file.kind;

    if (select) {
        if (status == "verified") {
            (void)source.sidecar(store, entry.path, file, rel, fs);
            return {};
        }
        if (status == "unselected") {
            if (exists(fs, *in_selects)) return store.set_copy(job.id, file.id, entry.idx, "verified", std::nullopt);
            if (exists(fs, *in_unselected))
                return record(store, job.id, file, entry.idx, moved(move_file(entry.path, *in_unselected, *in_selects, kind, fs)),
                              "verified");
        }
        return copy_selected(store, source, entry.path, entry.idx, file, rel, &destination, fs);
    }

    if (exists(fs, *in_unselected)) {
        if (exists(fs, *in_selects))
            return store.set_copy(job.id, file.id, entry.idx, "failed", std::string(kAlreadyUnselected));
        return store.set_copy(job.id, file.id, entry.idx, "unselected", std::nullopt);
    }
    if (exists(fs, *in_selects))
        return record(store, job.id, file, entry.idx, moved(move_file(entry.path, *in_selects, *in_unselected, kind, fs)),
                      "unselected");
    return store.set_copy(job.id, file.id, entry.idx, "unselected", std::nullopt);
}

}  // namespace

Result<void> Source::sidecar(db::Store& store, std::string_view root, const db::FileRow& file, std::string_view rel,
                             platform::Fs& fs) const {
    if (drive) {
        if (file.kind != media::Kind::Raw) return {};
        const auto photo = TRY(pipeline::placed_path(*drive, job, rel, file.kind, std::string("selects")));
        const auto from = sidecar_path(photo, fs);
        if (auto st = fs.stat(from, false); !st || !S_ISREG(st->st_mode)) return {};
        const auto there = TRY(pipeline::placed_path(root, job, rel, file.kind, std::string("selects")));
        const auto to = sidecar_path(there, fs);
        const auto bytes = TRY(read_all(fs, from));
        // A sidecar already equal costs no write: the mirror refreshes every select's on every pass.
        if (auto current = read_all(fs, to); current && *current == bytes) return {};
        if (auto made = platform::create_folders(fs, to.parent_path()); !made) return Err(std::move(made).error());
        auto written = platform::write_file_durably(
            fs, to, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        if (!written) return Err(error::AppError(std::move(written).error()));
        return {};
    }
    if (!view) return {};
    std::vector<std::string> problems;
    write_sidecars(store, job, {file}, view->photos, root, problems, fs);
    if (!problems.empty()) return fail(problems.back());
    return {};
}

Result<void> copy_selected(db::Store& store, const Source& source, std::string_view root, std::int64_t idx,
                           const db::FileRow& file, std::string_view rel, const pipeline::DestinationCheck* destination,
                           platform::Fs& fs) {
    const auto outcome = TRY(copy_one(store, source, root, file, rel, destination, fs));
    // A source that vanished is no verdict on the copy: it is tried again on a later pass.
    if (!outcome && outcome.error().io() && outcome.error().io()->code == ENOENT) return {};
    return record(store, source.job.id, file, idx, outcome, "verified");
}

Result<void> mirror_pass(const pipeline::Env& env, const std::vector<std::string>& destinations,
                         const db::JobRow& job) {
    auto& store = *env.store;
    auto& fs = *env.fs;
    const auto drive = working_drive(destinations);
    if (!job.cull || !drive) return {};
    if (job.select_first) {
        auto requested = store.selects_copy_at(job.id);
        if (!requested || !*requested) return {};
    }
    const auto now = status(env, destinations, job);
    if (!now || (now->state != HandoffState::Sorted && now->state != HandoffState::Sent) || now->needs_sort) return {};
    const auto files = store.files(job.id);
    if (!files) return {};
    Source source{job, std::nullopt, std::nullopt};
    if (job.select_first) {
        auto view = cull::view(*env.cull, store, env.previews, job.id);
        if (!view) return {};
        source.view = std::move(*view);
    } else {
        source.drive = *drive;
    }
    const auto entries = store.destination_entries(job.id);
    if (!entries) return {};

    for (const auto& entry : *entries) {
        if (entry.role != db::DestinationRole::Selects || !is_folder(fs, entry.path)) continue;
        // The drive as it is now: if it goes, nothing more is written below its mount folder.
        const auto destination = pipeline::DestinationCheck::record(entry.path, env.volume_roots, fs);
        for (const auto& file : *files) {
            if (!mirrored_kind(file.kind)) continue;
            if (!destination.check()) break;
            TRY(mirror_file(env, source, entry, file, destination));
        }
    }
    if (job.select_first)
        if (auto finished = pipeline::finished_status(store, job.id))
            (void)store.set_finished_status(job.id, *finished);
    return {};
}

void spawn_mirror(const pipeline::Env& env, const std::vector<std::string>& destinations, const db::JobRow& job) {
    const auto table = env.mirror;
    if (!table || !table->request(job.id)) return;
    auto started = util::spawn_thread("cull-mirror", [env, destinations, job] {
        // Leaves the table whatever ends the thread, so a later request can start a new one.
        struct Leave {
            Mirror& table;
            const std::string& job_id;
            bool left = false;
            ~Leave() {
                if (!left) table.drop(job_id);
            }
        } leave{*env.mirror, job.id};
        do {
            (void)mirror_pass(env, destinations, job);
        } while (env.mirror->again(job.id));
        leave.left = true;
    });
    if (!started) table->drop(job.id);
}

}  // namespace vedeve::handoff
