// Shot keys and RAW+JPEG pairs: files that share a folder and a name up to the last extension
// are one shot; the pair mode decides which half of a RAW+JPEG pair gets no preview or upload.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media/kind.hpp"

namespace vedeve::media {

class PairMode {
public:
    enum Value : std::uint8_t { Jpeg, Raw, Both };

    constexpr PairMode(Value v) : v_(v) {}
    constexpr operator Value() const { return v_; }

    // "jpeg", "raw" or "both" exactly; none for any other text.
    static std::optional<PairMode> parse(std::string_view text);
    std::string_view text() const;

private:
    Value v_;
};

// The lower-cased parent folder, "/", and the lower-cased name without its last extension
// ("A/B/Photo.Final.NEF" → "a/b/photo.final"; "IMG_1.CR2" → "/img_1").
std::string shot_key(std::string_view path);

// One flag per file, in input order: set for the paired half of a RAW+JPEG pair under `mode`.
std::vector<bool> covered_by_pair(const std::vector<std::pair<std::string, std::optional<Kind>>>& files,
                                  PairMode mode);

}  // namespace vedeve::media
