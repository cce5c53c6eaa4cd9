/*
 * Filters a job's stored rows down to the analysed photos and reshapes each for the pick,
 * attaching a judge verdict only when it is a finished one of the current model.
 */
#include "cull/pick_input.hpp"

#include "models/catalogue.hpp"
#include "util/text.hpp"

namespace vedeve::cull {
namespace {

// Both verdict checks ask this first, so after a change of the catalogue's model an old verdict is
// neither current nor failed.
bool current_model(const db::JudgeRow& judge) { return judge.model == models::GEMMA.id; }

}  // namespace

std::optional<cull_pick::Judge> current_judge(const db::CullFileRow& row) {
    if (!row.judge || !current_model(*row.judge) || row.judge->status != "done") return std::nullopt;
    return cull_pick::Judge{row.judge->moment, row.judge->issues, row.judge->keep};
}

bool judge_failed(const db::CullFileRow& row) {
    return row.judge && current_model(*row.judge) && row.judge->status == "failed";
}

std::string photo_name(const std::filesystem::path& path) {
    const std::string& text = path.native();
    std::string_view trimmed = text;
    while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    const auto slash = trimmed.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    // "a/b.jpg/" gives "b.jpg", while "/" trims to nothing and falls back to the whole text.
    if (last.empty() || last == "." || last == "..") return util::lossy_utf8(text);
    return util::lossy_utf8(last);
}

std::string photo_name(const db::CullFileRow& row) {
    return photo_name(std::filesystem::path(row.dest_rel ? *row.dest_rel : row.rel_path));
}

std::vector<cull_pick::PickPhoto> pick_photos(const std::vector<db::CullFileRow>& rows) {
    std::vector<cull_pick::PickPhoto> out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
        if (row.cull_status != "done" || !row.signals) continue;
        const auto& s = *row.signals;
        cull_pick::PickPhoto p;
        p.id = row.id;
        p.name = photo_name(row);
        // A time of 0 or below means unknown and leaves the field empty; a missing width or height
        // becomes 0 instead.
        if (s.captured_at > 0) p.captured = s.captured_at;
        p.peak = s.peak;
        p.width = s.width.value_or(0);
        p.height = s.height.value_or(0);
        if (s.faces) p.faces = *s.faces;
        p.embedding = s.embedding;
        p.judge = current_judge(row);
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace vedeve::cull
