/*
 * Composes the report as a list of lines and joins them at the end. The system part comes straight
 * from the request; the problems part looks up the newest job, reads its folders to build the
 * replacement list, and passes file names and reasons through scrub before they become lines. If
 * neither part is asked for, the report is an empty string.
 */
#include "support/diagnostics.hpp"

#include <vector>

#include "support/scrub.hpp"

namespace vedeve::support {
namespace {

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

// The newest job by creation time, whatever its status: hidden and discarded jobs count.
Result<std::optional<std::string>> newest_job(db::Store& store) {
    // The lock is held until this function returns, so it is released before add_problems makes
    // its next store call.
    auto c = store.lock();
    auto ids = TRY(c->query_column<std::string>("SELECT id FROM jobs ORDER BY created_at DESC LIMIT 1"));
    if (ids.empty()) return std::optional<std::string>{};
    return std::optional<std::string>(std::move(ids.front()));
}

Result<void> add_problems(db::Store& store, const ReportRequest& request, std::vector<std::string>& lines) {
    auto id = TRY(newest_job(store));
    if (!id) {
        // A store without jobs is a normal answer, not an error.
        lines.push_back("Recent problems: no jobs yet");
        return {};
    }
    auto job = TRY(store.job(*id));
    // Must come before the problem lines, since the labels for source, backups and home are made
    // from this job's own folders.
    auto list = replacements(job.source, TRY(store.destinations(*id)), request.home);
    auto problems = TRY(store.attention(*id, kReportProblems));
    // The number is that of the lines that follow, not a total for the job.
    lines.push_back("Last job: " + job.status + " · " + std::to_string(problems.size()) + " problem(s) listed");
    for (const auto& p : problems)
        lines.push_back("- " + p.stage + " · " + scrub(file_name_of(p.rel_path), list) + ": " + scrub(p.reason, list));
    return {};
}

}  // namespace

Result<std::string> compose(db::Store& store, const ReportRequest& request) {
    std::vector<std::string> lines;
    if (request.include_system) {
        lines.push_back("App: VuskVedeve " + request.version + " (build " + request.build + ")");
        lines.push_back("System: " + request.os);
        if (request.plan) lines.push_back("VuskFolio plan: " + *request.plan);
    }
    if (request.include_errors) TRY(add_problems(store, request, lines));
    return join_lines(lines);
}

}  // namespace vedeve::support
