/*
 * Turns a job-start request into a stored job that either runs or waits in the queue. One value
 * passes from step to step: the accepted request, then the files and facts read from its source,
 * then the layout with the target names, and last the record built from them. A failing step ends
 * the start with its error. Planning and storing happen under one lock so that two starts cannot
 * plan the same names; the walk of the source and the question for the account's plan stay outside
 * it because they can take long.
 */
#include "jobs/create.hpp"

#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "account/account.hpp"
#include "account/refresh.hpp"
#include "app/state.hpp"
#include "db/store.hpp"
#include "facts/gather.hpp"
#include "jobs/active.hpp"
#include "jobs/launch.hpp"
#include "jobs/naming.hpp"
#include "jobs/planning.hpp"
#include "jobs/queue.hpp"
#include "jobs/validate.hpp"
#include "pipeline/free_targets.hpp"
#include "rename/apply.hpp"
#include "scan/plan.hpp"
#include "scan/walk.hpp"
#include "util/ids.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace vedeve::jobs {

namespace fs = std::filesystem;

namespace {

struct SourceRead {
    std::vector<scan::ScannedFile> files;
    filter::Facts facts;
    std::vector<std::string> outside_links;  // skipped, and listed with the job's problems
};

// The walk and exactly the facts the filters (and a rename by capture time) need. This read is
// part of starting the job: it reports no progress and is never superseded.
Result<SourceRead> read_source(const fs::path& source, const filter::Filters& filters, filter::Cache& cache,
                               bool needs_captures) {
    const filter::ProgressFn quiet = [](const filter::Progress&) {};
    const filter::CancelFn never = [] { return false; };
    auto listing = TRY(scan::walk(source));
    SourceRead out;
    out.facts = TRY(filter::gather(source, listing.files, filters, cache, quiet, never));
    // gather is given the filters and knows nothing of the rename, so capture times it had no
    // reason to read are fetched here. Captures it did bring back are kept and not read twice.
    if (needs_captures && out.facts.captures.empty())
        out.facts.captures = TRY(filter::read_captures(source, listing.files, cache, quiet, never));
    out.files = std::move(listing.files);
    out.outside_links = std::move(listing.outside_links);
    return out;
}

// The RAW originals options against the gallery account and the other choices.
Result<void> check_originals(const StartJob& request, db::Store& store, const std::optional<folio::Plan>& plan) {
    // The first fault wins, in the order gallery, server support, plan, cull. A plan that could
    // not be determined counts as one without RAW.
    const auto mode = request.originals_mode();
    if (mode != db::OriginalsMode::Off) {
        if (!request.gallery) return fail("Choose a VuskFolio gallery to archive RAW originals.");
        if (!account::supports(store, "originals_archive"))
            return fail("This VuskFolio doesn't accept RAW originals yet. Choose Off for now.");
        if (!plan || !plan->raw)
            return fail("RAW originals need a VuskFolio plan with RAW. Upgrade the plan, or choose Off.");
        if ((mode == db::OriginalsMode::Split || mode == db::OriginalsMode::Selects) && !request.cull)
            return fail("Turn on the AI cull to upload Selects and Others as RAW originals.");
    }
    // This stands outside the block above but cannot fire for Off. Selects passes together with
    // select_first, provided the cull is on; Full and Split would need the files that a
    // select-first job does not copy.
    if ((mode == db::OriginalsMode::Full || mode == db::OriginalsMode::Split) && request.select_first)
        return fail("Select first copies only your selects, so only the Selects can go to VuskFolio as RAW originals.");
    return {};
}

// Text of white space alone counts as not given: "  " gives nullopt, while " Anna " gives "Anna".
std::optional<std::string> trimmed_or_none(std::string_view text) {
    auto t = util::trim_white_space(text);
    if (t.empty()) return std::nullopt;
    return t;
}

std::mutex& planning_lock() {
    // Created on first use, which the language makes thread-safe, and never destroyed, so a
    // planning thread that still runs while the process exits does not meet a dead mutex.
    static auto* lock = new std::mutex();
    return *lock;
}

struct Planned {
    Layout layout;
    std::vector<db::NewFile> files;
    std::vector<std::string> skipped_links;
};

// The layout on the copy destinations and the file list with its target names (blocking).
Result<Planned> plan_job(db::Store& store, const AcceptedRequest& accepted, const std::string& job_id,
                         SourceRead read) {
    const auto& request = accepted.request;
    Planned out;
    // nullopt and "" mean different things here. nullopt builds a folder name from the gallery
    // title or source label and the id; "" goes through plan_layout and can leave the files
    // directly in the destination roots.
    if (!accepted.fields.folder) {
        // A gallery-only job without a job name: a dated folder labelled by the gallery.
        out.layout.job_folder = folder_name(request.gallery ? request.gallery->title : request.source_label, job_id);
    } else {
        std::optional<CardSubfolders> card;
        // With no destinations there is nowhere to put a card folder, so the option is dropped.
        if (request.card_subfolders && !request.destinations.empty()) card = request.card_subfolders;
        // Claims are looked up on the copy destinations alone; a Selects only destination takes no
        // part in choosing the folder.
        auto claimed = TRY(store.claimed_folders(accepted.copy_destinations));
        out.layout = plan_layout(*accepted.fields.folder, card, accepted.copy_destinations, claimed);
    }

    // Copies must never land on the card itself, through a link or a folder of the layout.
    std::error_code ec;
    // canonical fails when the source has gone since the scan, and the system's own error is
    // returned. With links resolved, the check below compares where the source really lies.
    auto source = fs::canonical(fs::path(request.source), ec);
    if (ec) return fail_io(ec.value());
    // Both checks take the full destination list, Selects only ones included, unlike the layout
    // and free_targets, which work on the copy destinations.
    TRY(check_off_source(source, accepted.destinations, out.layout, accepted.fields.split));
    TRY(check_no_links(accepted.destinations, out.layout, accepted.fields.split));

    // Only the files are moved out of read; its facts stay valid and serve the rename below.
    out.files = scan::plan(std::move(read.files), accepted.fields.pair_mode, accepted.fields.filters, read.facts);
    out.skipped_links = std::move(read.outside_links);
    // The rename must come before free_targets, which has to work on the names that will really be
    // written.
    if (request.rename) rename::apply(*request.rename, out.files, read.facts.captures);
    // Without a job folder or card number the files land beside whatever the roots already hold,
    // so their names must be free. A layout with either one skips this work.
    if (out.layout.job_folder.empty() && !out.layout.card_number) {
        // Jobs still to finish will write their names into these roots too, files not there yet.
        auto planned = TRY(pipeline::unfinished_targets(store));
        pipeline::free_targets(request.source, accepted.copy_destinations, accepted.fields.split, out.files, planned);
    }
    // start_job has already refused an empty source. This catches one whose files were all
    // filtered out, say 200 photos of which none passes. The job is not stored yet, so there is no
    // record to undo.
    if (out.files.empty()) return fail("Nothing on the source matches these choices");
    return out;
}

// Without a gallery the collection and the review choice keep their defaults, even when the
// request carries a review value. Destinations and roles are matched by position, so both must
// come from the same accepted request.
db::NewJob new_job(const AcceptedRequest& accepted, const std::string& job_id, const Planned& planned) {
    const Layout& layout = planned.layout;
    const auto& request = accepted.request;
    db::NewJob job;
    job.id = job_id;
    job.source = request.source;
    job.source_label = request.source_label;
    job.folder_name = layout.job_folder;
    job.destinations = accepted.destinations;
    job.roles = accepted.roles;
    if (request.gallery) {
        job.gallery = std::make_pair(request.gallery->id, request.gallery->title);
        job.target_collection_id = request.gallery->collection_id;
        job.review = request.review;
    }
    job.preview_long_edge = request.preview_long_edge;
    job.preview_quality = request.preview_quality;
    job.pair_mode = std::string(accepted.fields.pair_mode.text());
    job.split_folders = accepted.fields.split;
    job.cull = request.cull;
    job.select_first = request.select_first;
    job.originals = request.originals_mode();
    job.filters = accepted.fields.filters;
    job.job_number = trimmed_or_none(request.job_number);
    job.job_name = trimmed_or_none(request.job_name);
    job.card_number = layout.card_number;
    job.card_folder = layout.card_name;
    job.skipped_links = planned.skipped_links;
    return job;
}

}  // namespace

Result<std::string> start_job(const app::AppHandle& app, app::AppState& state, StartJob request) {
    auto accepted = TRY(validate_request(state, std::move(request)));
    // The request parameter has been moved from; from here on the accepted one is the one to read.
    const auto& req = accepted.request;
    auto store = state.store;

    const bool needs_captures = req.rename && req.rename->uses_capture_times();
    // The task owns copies of the path and the filters and shares the cache, so it borrows nothing
    // from this frame.
    auto read = TRY(util::run_blocking<SourceRead>(
        "Source scan", [source = fs::path(req.source), filters = accepted.fields.filters, cache = state.facts,
                        needs_captures] { return read_source(source, filters, *cache, needs_captures); }));
    if (read.files.empty()) return fail("The source has no files to vedeve");

    std::optional<folio::Plan> plan;
    if (req.gallery) {
        plan = TRY(util::run_blocking<std::optional<folio::Plan>>("Plan", [&state] {
            return account::current_plan(account::Services{*state.folio, *state.store, *state.vault});
        }));
    }
    // This runs for jobs without a gallery too: the plan is then nullopt, and an archive mode is
    // refused for the missing gallery before the plan is looked at.
    TRY(check_originals(req, *store, plan));

    // The id is made before planning because the dated folder name and the stored record both use
    // it.
    const std::string job_id = util::new_uuid_hex();
    TRY(util::run_blocking<Planned>("Job plan", [&, read = std::move(read)]() mutable -> Result<Planned> {
        // Planning reads what earlier jobs hold (folders, target names): a job started at the same
        // moment must see this one stored, not plan the same names before it is.
        std::lock_guard serial(planning_lock());
        auto out = TRY(plan_job(*store, accepted, job_id, std::move(read)));
        TRY(store->create_job(new_job(accepted, job_id, out), out.files));
        return out;
    }));

    if (req.gallery) {
        if (auto account = account::cached_account(*store))
            TRY(store->set_job_account(job_id, account->server, account->workspace.id));
    }

    // Without the queue option a busy source is left to launch, which refuses it with kBusySource.
    // With it, the status is stored before the id is appended, so a job in the queue is already
    // marked "queued". start_queued follows at once because the source may have come free after
    // source_free looked.
    if (req.queue && !source_free(state, req.source)) {
        TRY(store->set_job_status(job_id, "queued"));
        append(state, job_id);
        start_queued(app);
        return job_id;
    }
    auto launched = launch(app, state, job_id, plan);
    if (!launched) {
        // Without this, a job whose launch was refused would stay in the store. If the delete
        // itself fails, its error is returned in place of the launch's.
        TRY(store->delete_job(job_id));
        return Err(std::move(launched).error());
    }
    return job_id;
}

}  // namespace vedeve::jobs
