// File kinds by name alone: which files are photos, RAW photos, recognised-but-undecoded photos or
// videos, the video test, and the upload content type of a video. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vedeve::media {

class Kind {
public:
    enum Value : std::uint8_t { Jpeg, Raw, Image, Unsupported, Video };

    constexpr Kind(Value v) : v_(v) {}
    constexpr operator Value() const { return v_; }

    // The kind whose stored word equals `text` exactly ("jpeg", "raw", "image", "unsupported",
    // "video"); none for any other text, letter case included.
    static std::optional<Kind> parse(std::string_view text);
    // The stored word.
    std::string_view text() const;

private:
    Value v_;
};

// The kind of a path by its extension; none when it is not a media file.
std::optional<Kind> classify(std::string_view path);
// True for every video extension, "lrv" and "insv" included (those have no kind).
bool is_video(std::string_view path);
// The MIME type a video is uploaded under; "video/mp4" for anything not in the table.
std::string_view video_content_type(std::string_view path);

}  // namespace vedeve::media
