/*
 * Sorts files by the extension of their final name, without opening them. `classify`, `is_video`
 * and `video_content_type` all go through `extension`, which cuts and lower-cases the ending, and
 * then compare it with lower-case words. The table gives the kind; the video test accepts two
 * further endings that the table leaves out, and the content type has its own list.
 */
#include "media/kind.hpp"

#include <array>
#include <string>

#include "media/path_name.hpp"

namespace vedeve::media {
namespace {

struct Row {
    std::string_view ext;
    Kind::Value kind;
};

// Entries must be lower case and three or four characters long, or `extension` never produces a
// match. The array size has to follow the number of rows: a larger one would add rows with an
// empty extension.
constexpr std::array<Row, 40> kinds{{
    {"jpg", Kind::Jpeg},         {"jpeg", Kind::Jpeg},        {"cr2", Kind::Raw},          {"cr3", Kind::Raw},
    {"crw", Kind::Raw},          {"nef", Kind::Raw},          {"nrw", Kind::Raw},          {"arw", Kind::Raw},
    {"srf", Kind::Raw},          {"sr2", Kind::Raw},          {"srw", Kind::Raw},          {"raf", Kind::Raw},
    {"orf", Kind::Raw},          {"rw2", Kind::Raw},          {"dng", Kind::Raw},          {"pef", Kind::Raw},
    {"3fr", Kind::Raw},          {"iiq", Kind::Raw},          {"erf", Kind::Raw},          {"mef", Kind::Raw},
    {"mos", Kind::Raw},          {"x3f", Kind::Raw},          {"png", Kind::Image},        {"tif", Kind::Image},
    {"tiff", Kind::Image},       {"webp", Kind::Image},       {"heic", Kind::Unsupported}, {"heif", Kind::Unsupported},
    {"hif", Kind::Unsupported},  {"avif", Kind::Unsupported}, {"psd", Kind::Unsupported},  {"mp4", Kind::Video},
    {"mov", Kind::Video},        {"m4v", Kind::Video},        {"avi", Kind::Video},        {"mts", Kind::Video},
    {"m2ts", Kind::Video},       {"mxf", Kind::Video},        {"mkv", Kind::Video},        {"3gp", Kind::Video},
}};

// The final name's extension lower-cased in ASCII. Only ASCII texts of three or four characters
// can match a table, so bytes that are not UTF-8 never match either.
std::optional<std::string> extension(std::string_view path) {
    auto name = detail::final_name(path);
    if (!name) return std::nullopt;
    auto ext = detail::extension_of(*name);
    if (!ext || ext->size() < 3 || ext->size() > 4) return std::nullopt;
    std::string out(*ext);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

// Compares with `text()`, so each word is written in one place only. A new kind must be added to
// this list as well, or its stored word will not be read back.
std::optional<Kind> Kind::parse(std::string_view text) {
    for (Kind k : {Jpeg, Raw, Image, Unsupported, Video})
        if (k.text() == text) return k;
    return std::nullopt;
}

std::string_view Kind::text() const {
    switch (v_) {
        case Jpeg: return "jpeg";
        case Raw: return "raw";
        case Image: return "image";
        case Unsupported: return "unsupported";
        case Video: return "video";
    }
    // Reached only by a value outside the enumeration, since each named kind returns above.
    return "video";
}

// For "DCIM/IMG_1.CR2" the extension is "cr2", whose row gives `Raw`. A path without a usable
// extension and one missing from the table both give none.
std::optional<Kind> classify(std::string_view path) {
    auto ext = extension(path);
    if (!ext) return std::nullopt;
    for (const auto& row : kinds)
        if (row.ext == *ext) return Kind(row.kind);
    return std::nullopt;
}

bool is_video(std::string_view path) {
    auto ext = extension(path);
    if (!ext) return false;
    // Tested before the table, where these two are absent, so `classify` gives none for files that
    // count as videos here.
    if (*ext == "lrv" || *ext == "insv") return true;
    auto k = classify(path);
    return k && *k == Kind::Video;
}

std::string_view video_content_type(std::string_view path) {
    // A missing extension becomes an empty text, which matches no case and ends at the default.
    // Nothing checks that the path is a video: "a.jpg" also gives "video/mp4".
    auto ext = extension(path).value_or("");
    if (ext == "mov") return "video/quicktime";
    if (ext == "m4v") return "video/x-m4v";
    if (ext == "avi") return "video/x-msvideo";
    if (ext == "mts" || ext == "m2ts") return "video/mp2t";
    if (ext == "mxf") return "video/mxf";
    if (ext == "mkv") return "video/x-matroska";
    if (ext == "3gp") return "video/3gpp";
    return "video/mp4";
}

}  // namespace vedeve::media
