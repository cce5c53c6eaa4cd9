/*
 * Checks the rules that work on paths and names alone, without opening a file: the media kind by
 * extension, the content type for video, and the key that groups the files of one shot. Pair
 * handling builds on the last, hiding either the RAW or the JPEG when both exist for the same key.
 * The texts of kinds and pair modes are parsed strictly.
 */
#include <gtest/gtest.h>

#include "media/kind.hpp"
#include "media/shot.hpp"

using namespace vedeve;
using media::Kind;

// Only the last extension counts, in any letter case: photo.tar.nef is RAW and photo.jpg.bak is
// nothing. A leading dot starts a name and not an extension, so .jpg has no kind, while a trailing
// slash is ignored. An extension that is not valid UTF-8 matches nothing.
TEST(MediaKind, ClassifiesByExtension) {
    struct Case {
        const char* path;
        std::optional<Kind> kind;
    } cases[] = {
        {"DSC_0001.JPG", Kind::Jpeg},       {"DSC_0001.jpeg", Kind::Jpeg},   {"IMG.Cr3", Kind::Raw},
        {"scan.TIFF", Kind::Image},         {"IMG_1234.HEIC", Kind::Unsupported}, {"clip.M2TS", Kind::Video},
        {"photo.tar.nef", Kind::Raw},       {"DCIM/100/a.x3f", Kind::Raw},   {".jpg", std::nullopt},
        {"README", std::nullopt},           {"photo.jpg.bak", std::nullopt}, {"GX010001.LRV", std::nullopt},
        {"dir.jpg/..", std::nullopt},       {"/", std::nullopt},             {"", std::nullopt},
        {"a/b.jpg/", Kind::Jpeg},           {"photo.", std::nullopt},        {"x.j\xffg", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(media::classify(c.path), c.kind) << c.path;
}

// is_video accepts more than classify does: an LRV file has no kind above but counts as video
// here. The content type falls back to video/mp4, even for names that are not video, so it cannot
// serve as the test for one.
TEST(MediaKind, VideoTestAndContentTypes) {
    struct Case {
        const char* path;
        bool video;
        const char* type;
    } cases[] = {
        {"GX010001.LRV", true, "video/mp4"}, {"VID.insv", true, "video/mp4"},      {"a.MOV", true, "video/quicktime"},
        {"a.m4v", true, "video/x-m4v"},      {"a.avi", true, "video/x-msvideo"},   {"a.mts", true, "video/mp2t"},
        {"a.M2TS", true, "video/mp2t"},      {"a.mxf", true, "video/mxf"},         {"a.mkv", true, "video/x-matroska"},
        {"a.3gp", true, "video/3gpp"},       {"a.mp4", true, "video/mp4"},         {"a.jpg", false, "video/mp4"},
        {"noext", false, "video/mp4"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(media::is_video(c.path), c.video) << c.path;
        EXPECT_EQ(media::video_content_type(c.path), c.type) << c.path;
    }
}

// Case and blanks matter, so text from outside must match exactly. Each kind's own text has to
// parse back to the same kind.
TEST(MediaKind, ParseIsExactAndTextRoundTrips) {
    EXPECT_EQ(Kind::parse("JPEG"), std::nullopt);
    EXPECT_EQ(Kind::parse(" raw"), std::nullopt);
    EXPECT_EQ(Kind::parse("unsupported"), Kind::Unsupported);
    for (Kind k : {Kind::Jpeg, Kind::Raw, Kind::Image, Kind::Unsupported, Kind::Video})
        EXPECT_EQ(Kind::parse(k.text()), k);
}

// The key is the folder, a slash and the name without its last extension, all in lower case, so
// IMG_0001.CR2 and img_0001.jpg in one folder share a key. The slash stays when there is no folder
// ("/img_1") or no name ("a/"). Lower case covers letters beyond ASCII, and an invalid byte
// becomes the replacement character, so different invalid names can end up with the same key.
TEST(MediaShot, Keys) {
    struct Case {
        const char* path;
        const char* key;
    } cases[] = {
        {"/Volumes/CARD/DCIM/100CANON/IMG_0001.CR2", "/volumes/card/dcim/100canon/img_0001"},
        {"/Volumes/CARD/DCIM/100CANON/img_0001.jpg", "/volumes/card/dcim/100canon/img_0001"},
        {"A/B/Photo.Final.NEF", "a/b/photo.final"},
        {"IMG_1.CR2", "/img_1"},
        {"ÉTÉ/Σ.JPG", "été/σ"},
        {".profile", "/.profile"},
        {"a/..", "a/"},
        {"/", "/"},
        {"a/\xff.jpg", "a/\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(media::shot_key(c.path), c.key) << c.path;
}

TEST(MediaShot, CoveredByPair) {
    using Files = std::vector<std::pair<std::string, std::optional<Kind>>>;
    // Folder D has a RAW with two JPEGs, E a lone JPEG, F a RAW beside a PNG, and G a RAW beside a
    // file without a kind. Only D forms a pair, as neither a PNG nor a text file counts as the
    // JPEG half.
    Files files{{"D/1.CR2", Kind::Raw}, {"D/1.JPG", Kind::Jpeg}, {"D/1.jpeg", Kind::Jpeg},
                {"E/1.JPG", Kind::Jpeg}, {"F/2.CR2", Kind::Raw}, {"F/2.PNG", Kind::Image},
                {"G/3.CR2", Kind::Raw}, {"G/3.txt", std::nullopt}};
    // The mode names the half that stays: Jpeg marks the RAW as covered, Raw marks both JPEGs, and
    // Both marks nothing. Results stand in the order of the input, one for each file.
    EXPECT_EQ(media::covered_by_pair(files, media::PairMode::Jpeg),
              (std::vector<bool>{true, false, false, false, false, false, false, false}));
    EXPECT_EQ(media::covered_by_pair(files, media::PairMode::Raw),
              (std::vector<bool>{false, true, true, false, false, false, false, false}));
    EXPECT_EQ(media::covered_by_pair(files, media::PairMode::Both), std::vector<bool>(files.size(), false));
    EXPECT_TRUE(media::covered_by_pair({}, media::PairMode::Raw).empty());
    EXPECT_EQ(media::PairMode::parse("raw"), media::PairMode::Raw);
    EXPECT_EQ(media::PairMode::parse("RAW"), std::nullopt);
}
