/*
 * Brings the search index in step with the disk on a background thread. A run walks the folders
 * that are present, updates their rows, then embeds pending photos and after them pending selects,
 * passing each item through one shared step that waits for copy jobs and checks for cancellation.
 * The three flags in Search decide which thread owns the loop and whether another run follows.
 * When the loop ends without an error, leftover thumbnails are swept before the idle state is
 * published. Vectors cached for searches are dropped along the way so that later searches reload
 * them.
 */
#include "search/indexer.hpp"

#include <dirent.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <mutex>
#include <set>
#include <thread>

#include "jobs/active.hpp"
#include "search/embed.hpp"
#include "search/scan.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace vedeve::search {

namespace {

using Clock = std::chrono::steady_clock;

// Cached vectors are dropped after this many photos, so searches during a long run see the new
// vectors without reloading after each one.
constexpr std::uint64_t kVectorRefreshEvery = 50;
// Also the longest sleep between two looks at the cancel flag while a copy job runs, so a cancel
// during that wait can take about this long to be noticed.
constexpr auto kCopyJobPoll = std::chrono::milliseconds(500);

std::mutex g_seams_mutex;
IndexerSeams g_seams;

// Returns a copy, so the caller runs the hook after the mutex is released. A hook may therefore
// call set_indexer_seams itself without deadlocking, and a replacement cannot destroy a function
// while it runs.
IndexerSeams seams() {
    std::lock_guard lk(g_seams_mutex);
    return g_seams;
}

bool copy_job_running(app::App& app) {
    if (auto test = seams().job_running) return test(app);
    auto state = app.state();
    // An app whose state is empty counts as having no copy job, so the indexer goes on.
    return state && jobs::job_running(*state);
}

void pause_between_polls() {
    if (auto pause = seams().poll_pause) return pause();
    std::this_thread::sleep_for(kCopyJobPoll);
}

// SCHED_IDLE for this thread and the idle I/O class; the indexer must never slow an offload or
// the interface. Failures leave the thread at normal priority.
std::atomic<bool> g_background_priority{true};

void lower_priority() {
    if (!g_background_priority.load()) return;
    sched_param param{};
    (void)::sched_setscheduler(0, SCHED_IDLE, &param);
    // The I/O class sits above 13 bits of priority data, so idle is 3 << 13 = 24576. A target of 0
    // means the calling thread, here as in the scheduler call, so the rest of the process keeps
    // its priority.
    constexpr int kWhoProcess = 1, kClassIdle = 3, kClassShift = 13;
    (void)::syscall(SYS_ioprio_set, kWhoProcess, 0, kClassIdle << kClassShift);
}

// Stores the state before reading the status back, so the emitted status is built after the
// change. Without a status nothing is emitted, but the state is still stored.
void publish(const app::App& app, Search& s, IndexState state) {
    s.set_index(std::move(state));
    if (auto status = s.status()) emit_search(app, *status);
}

// Empties the cache, not the list itself: a search that already holds the shared pointer finishes
// on the old vectors, and the next one reloads them from the index.
void drop_vectors(Search& s) {
    auto v = s.vectors.lock();
    v->reset();
}

// Counts for one run. The elapsed time covers embedding and recording but not the waits for copy
// jobs, so a pause does not inflate the average per item.
struct Progress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    Clock::duration elapsed{};
};

// Waits while a copy job runs, publishing "paused" once.
void wait_for_copy_jobs(app::App& app, Search& s, const Progress& p) {
    if (!copy_job_running(app)) return;
    publish(app, s, IndexPaused{p.done, p.total});
    while (!s.cancel.load()) {
        pause_between_polls();
        if (!copy_job_running(app)) return;
    }
}

Result<std::uint64_t> pending_total(Search& s) {
    std::int64_t photos = 0;
    {
        // The index lock ends with this block, before the selects are counted. IS NOT also matches
        // a NULL model, which a plain != would miss.
        auto c = s.index.lock();
        photos = TRY(c->query_value<std::int64_t>(
            "SELECT COUNT(*) FROM photos WHERE error IS NULL AND (embedding IS NULL OR model IS NOT ?)", kModelId));
    }
    const std::int64_t selects = TRY(s.index.pending_selects_count());
    return static_cast<std::uint64_t>(photos + selects);
}

// One item: the wait, the cancel check, the embedding and its record. False when cancelled.
template <class Embed, class Record>
Result<bool> process(app::App& app, Search& s, Progress& p, Embed embed, Record record) {
    wait_for_copy_jobs(app, s, p);
    if (s.cancel.load()) return false;
    const auto start = Clock::now();
    // A failed embedding is handed to the record step as an outcome and does not end the run; a
    // failure to record it does.
    TRY(record(embed()));
    p.elapsed += Clock::now() - start;
    ++p.done;
    return true;
}

void publish_indexing(app::App& app, Search& s, const Progress& p) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(p.elapsed).count();
    // Needs at least one finished item, or this divides by zero; both callers publish after
    // process has counted one. Three items in 900 ms give 300 ms per item.
    publish(app, s, IndexIndexing{p.done, p.total, static_cast<std::uint64_t>(ms) / p.done});
}

Result<void> run_once(app::App& app, Search& s) {
    publish(app, s, IndexScanning{});
    const auto folders = TRY(s.index.folders());
    for (const auto& folder : folders) {
        // A folder that is absent, such as one on an unplugged drive, is skipped before its rows
        // are touched, so it does not look like a folder whose photos were all deleted.
        if (!folder_present(folder.path)) continue;
        if (auto before = seams().before_walk) before(folder.path);
        const Walk walk = scan(folder.path, s.cancel);
        // Must come before the update: a cancelled walk has seen just part of the folder, and the
        // files it missed could pass for deleted ones.
        if (walk.cancelled || s.cancel.load()) return {};
        const auto deleted = TRY(s.index.update_folder(folder.id, walk.seen, walk.complete));
        s.remove_thumbs(deleted);
    }

    Progress p;
    p.total = TRY(pending_total(s));
    // With nothing pending the run ends here, before the embedder is requested.
    if (p.total == 0) return {};
    const auto embedder = TRY(s.embedder());
    std::error_code ec;
    std::filesystem::create_directories(s.thumbs, ec);
    if (ec) return Err(error::IoError::from_errno(ec.value()));

    // The counter lives outside the batches, so the cache is dropped at photos 50, 100 and so on,
    // however large a batch is. Batches are read again until one is empty, so the loop relies on
    // recording an outcome, good or bad, to take the item off the pending list.
    for (std::uint64_t since_refresh = 0;;) {
        const auto batch = TRY(s.index.pending());
        if (batch.empty()) break;
        for (const auto& item : batch) {
            const std::int64_t id = item.first;
            const std::string& path = item.second;
            const bool went_on = TRY(process(
                app, s, p, [&] { return Search::embed_photo(s.thumbs, *embedder, id, path); },
                [&](const Result<std::vector<float>>& outcome) { return s.record(id, outcome); }));
            if (!went_on) return {};
            if (++since_refresh % kVectorRefreshEvery == 0) drop_vectors(s);
            publish_indexing(app, s, p);
        }
    }
    // Selects never drop the cached vectors, because that cache is read from the photos table
    // alone.
    for (;;) {
        const auto batch = TRY(s.index.pending_selects());
        if (batch.empty()) break;
        for (const auto& item : batch) {
            const std::int64_t id = item.first;
            const std::string& path = item.second;
            const bool went_on = TRY(process(
                app, s, p,
                [&] { return Search::embed_photo_at(*embedder, path, Search::select_thumb_path(s.thumbs, id)); },
                [&](const Result<std::vector<float>>& outcome) { return s.record_select(id, outcome); }));
            if (!went_on) return {};
            publish_indexing(app, s, p);
        }
    }
    return {};
}

// An id as the thumbnail names write it, with an optional sign; nothing else.
std::optional<std::int64_t> parse_id(std::string_view text) {
    // std::from_chars accepts a minus sign but not a plus, so the plus is removed first.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || (text.size() == 1 && text[0] == '-')) return std::nullopt;
    std::int64_t id = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    // The whole text must be used up: "12" gives 12, while "12a" stops early and gives nothing.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return id;
}

Result<std::set<std::int64_t>> all_ids(Search& s, const char* sql) {
    auto c = s.index.lock();
    auto ids = TRY(c->query_column<std::int64_t>(sql));
    return std::set<std::int64_t>(ids.begin(), ids.end());
}

// Removes every file of the thumbnails folder that belongs to no row. The folder is listed before
// the ids are read, so a thumbnail a newer loop writes meanwhile belongs to a row already read.
// When the ids cannot be read, nothing is removed.
void sweep(Search& s) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(s.thumbs.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") names.emplace_back(name);
        }
        ::closedir(dir);
    } else {
        return;
    }
    if (auto between = seams().between_sweep_reads) between();
    auto photos = all_ids(s, "SELECT id FROM photos");
    auto selects = all_ids(s, "SELECT id FROM selects");
    // Both sets are needed: with one missing, the thumbnails of its rows would look like
    // leftovers.
    if (!photos || !selects) return;
    for (const auto& raw : names) {
        const std::string name = util::lossy_utf8(raw);
        bool keep = false;
        // The prefix has 7 characters and the suffix 4, hence 11. "select-12.jpg" has 13, so the 2
        // characters from position 7 give id 12.
        if (name.starts_with("select-") && name.size() >= 11 && name.ends_with(".jpg")) {
            const auto id = parse_id(std::string_view(name).substr(7, name.size() - 11));
            keep = id && selects->contains(*id);
        } else if (name.ends_with(".jpg")) {
            const auto id = parse_id(std::string_view(name).substr(0, name.size() - 4));
            keep = id && photos->contains(*id);
        }
        // Files that do not end in .jpg are removed too, so nothing else may be kept in this
        // folder. The raw name is used because the converted one may differ from the name on disk.
        if (!keep) (void)::unlink((s.thumbs / raw).c_str());
    }
}

void indexer_body(const app::AppHandle& app, const std::shared_ptr<Search>& s, bool full) {
    lower_priority();
    if (full) {
        for (const char* sql : {"UPDATE photos SET error = NULL WHERE error IS NOT NULL",
                                "UPDATE selects SET error = NULL WHERE error IS NOT NULL"}) {
            auto c = s->index.lock();
            if (!c->execute(sql)) return;
        }
    }
    // The request is noted before the attempt to take ownership. If another thread owns the loop,
    // this one leaves and the owner finds the flag.
    s->again.exchange(true);
    if (s->running.exchange(true)) return;
    s->cancel.exchange(false);

    Result<void> result{};
    for (;;) {
        // The flag is cleared before the run, so a request that arrives during it sets the flag
        // again and leads to one more run. A cancelled run returns without an error and so ends as
        // idle, not failed.
        if (s->again.exchange(false) && !s->cancel.load()) {
            result = run_once(*app, *s);
            if (!result) {
                s->running.exchange(false);
                break;
            }
            continue;
        }
        // Ownership is given up first and the flag read again after. A request made just before
        // this line saw an owner and left, so without the second look it would be lost. If the
        // flag is set, whichever thread takes ownership back does the run.
        s->running.exchange(false);
        if (s->cancel.load() || !s->again.load()) break;
        if (s->running.exchange(true)) break;
    }

    drop_vectors(*s);
    if (!result) {
        publish(*app, *s, IndexFailed{result.error().display()});
        return;
    }
    // A sweep that cannot read the ids leaves the files, and the loop has still succeeded.
    sweep(*s);
    publish(*app, *s, IndexIdle{});
}

}  // namespace

IndexerSeams set_indexer_seams(IndexerSeams replacement) {
    std::lock_guard lk(g_seams_mutex);
    return std::exchange(g_seams, std::move(replacement));
}

bool set_background_priority(bool on) { return g_background_priority.exchange(on); }

void start_indexer(app::AppHandle app, std::shared_ptr<Search> search, bool full) {
    (void)util::spawn_thread("search-indexer", [app = std::move(app), search = std::move(search), full] {
        indexer_body(app, search, full);
    });
}

}  // namespace vedeve::search
