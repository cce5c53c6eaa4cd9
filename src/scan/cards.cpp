/*
 * Looks one level below each root for camera cards, compares two card lists and writes a list as
 * JSON. Nothing is kept between calls, so a caller that wants to notice a change holds an earlier
 * list itself.
 */
#include "scan/cards.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "util/text.hpp"

namespace vedeve::scan {

std::vector<Card> camera_cards(const std::vector<std::filesystem::path>& roots) {
    std::vector<Card> cards;
    for (const auto& root : roots) {
        // The error_code forms report a missing or unreadable root here instead of throwing, so
        // later roots are still searched.
        std::error_code ec;
        std::filesystem::directory_iterator it(root, ec);
        if (ec) continue;
        for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const auto& volume = it->path();
            struct stat st{};
            if (::stat((volume / "DCIM").c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
            cards.push_back(Card{util::lossy_utf8(volume.native()), util::lossy_utf8(volume.filename().native())});
        }
    }
    return cards;
}

bool same_cards(const std::vector<Card>& known, const std::vector<Card>& fresh) {
    if (known.size() != fresh.size()) return false;
    // With equal sizes a one-way check is enough while no card is listed twice: {A, B} matches {B,
    // A}, but not {A, C}.
    return std::all_of(known.begin(), known.end(), [&](const Card& k) {
        return std::any_of(fresh.begin(), fresh.end(),
                           [&](const Card& f) { return f.path == k.path && f.label == k.label; });
    });
}

json::Json to_json(const std::vector<Card>& cards) {
    json::Json out = json::Json::array();
    for (const auto& c : cards) {
        json::Json card;
        card["path"] = c.path;
        card["label"] = c.label;
        out.push_back(std::move(card));
    }
    return out;
}

}  // namespace vedeve::scan
