/*
 * Turns paths into case-insensitive keys and uses them to find files that belong to one shot. The
 * pair decision goes over the list twice: first to record which kinds each key has, then to set
 * the flags, since a file's partner may come later in the input. No state outlives a call.
 */
#include "media/shot.hpp"

#include <unordered_map>

#include "media/path_name.hpp"
#include "util/text.hpp"

namespace vedeve::media {

std::optional<PairMode> PairMode::parse(std::string_view text) {
    for (PairMode m : {Jpeg, Raw, Both})
        if (m.text() == text) return m;
    return std::nullopt;
}

std::string_view PairMode::text() const {
    switch (v_) {
        case Jpeg: return "jpeg";
        case Raw: return "raw";
        case Both: return "both";
    }
    return "both";
}

std::string shot_key(std::string_view path) {
    // util::lower replaces invalid UTF-8 with U+FFFD before lower-casing.
    std::string_view parent = detail::parent_of(path).value_or(std::string_view());
    // A path without a final name gets an empty stem, so its key is just the lower-cased parent
    // and "/".
    auto name = detail::final_name(path);
    std::string_view stem = name ? detail::stem_of(*name) : std::string_view();
    return util::lower(parent) + "/" + util::lower(stem);
}

std::vector<bool> covered_by_pair(const std::vector<std::pair<std::string, std::optional<Kind>>>& files,
                                  PairMode mode) {
    struct Halves {
        bool raw = false;
        bool jpeg = false;
    };
    std::unordered_map<std::string, Halves> shots;
    std::vector<std::string> keys;
    keys.reserve(files.size());
    for (const auto& [path, kind] : files) {
        keys.push_back(shot_key(path));
        Halves& h = shots[keys.back()];
        if (kind == Kind::Raw) h.raw = true;
        if (kind == Kind::Jpeg) h.jpeg = true;
    }
    std::vector<bool> flags(files.size(), false);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Halves& h = shots[keys[i]];
        // A shot with only one half is left unflagged, whatever the mode. For "A.nef" (Raw) and
        // "a.jpg" (Jpeg), mode Jpeg gives true, false; Raw gives false, true; Both leaves false,
        // false.
        if (!h.raw || !h.jpeg) continue;
        const auto& kind = files[i].second;
        if (mode == PairMode::Jpeg) flags[i] = kind == Kind::Raw;
        if (mode == PairMode::Raw) flags[i] = kind == Kind::Jpeg;
    }
    return flags;
}

}  // namespace vedeve::media
