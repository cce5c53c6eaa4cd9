/*
 * Checks how files become shots and which files a set of filters keeps. Paths are grouped by shot
 * key, the capture records of a shot's files are merged into one time and camera, and the result
 * is a flag per file that the helper turns back into paths. Facts come in two maps with different
 * keys: captures go by file path, face counts by shot key. The cases show that time, camera and
 * people are judged for the shot, while the file type is judged for the single file.
 */
#include <gtest/gtest.h>

#include "filter/filters.hpp"
#include "filter/keep.hpp"

using namespace vedeve;
using capture::Capture;
using capture::Source;
using filter::Filters;

namespace {

std::vector<scan::ScannedFile> files_of(std::initializer_list<const char*> paths) {
    std::vector<scan::ScannedFile> out;
    for (const char* p : paths) out.push_back(scan::ScannedFile{p, 1, std::nullopt});
    return out;
}

// The kept paths, in file order.
std::vector<std::string> kept(const std::vector<scan::ScannedFile>& files, const Filters& f,
                              const filter::Facts& facts = {}) {
    // The flags run parallel to the files, so one index serves both, and comparing the resulting
    // lists checks order as well as membership.
    auto flags = filter::keep(files, f, facts);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < files.size(); ++i)
        if (flags[i]) out.push_back(files[i].rel_path);
    return out;
}

// A text that doesn't parse marks the test as failed but lets it go on with default filters, so
// the remaining cases of a table still run.
Filters parse(std::string_view text) {
    auto f = filter::parse_filters(text);
    EXPECT_TRUE(f) << text << ": " << f.error();
    return f ? *f : Filters{};
}

}  // namespace

TEST(FilterShots, GroupByShotKeyInFirstFileOrder) {
    // The key is the lower-cased path without its extension. Files 0 and 2 therefore meet in
    // dcim/img_2, while other/IMG_1.JPG stays apart from the IMG_1 files in DCIM because the
    // folder is part of the key.
    auto files = files_of({"DCIM/IMG_2.JPG", "DCIM/IMG_1.CR2", "DCIM/img_2.cr2", "other/IMG_1.JPG",
                           "DCIM/IMG_1.JPG"});
    auto shots = filter::shots(files);
    ASSERT_EQ(shots.size(), 3u);
    EXPECT_EQ(shots[0], (filter::Shot{"dcim/img_2", {0, 2}}));
    EXPECT_EQ(shots[1], (filter::Shot{"dcim/img_1", {1, 4}}));
    EXPECT_EQ(shots[2], (filter::Shot{"other/img_1", {3}}));
}

TEST(FilterShots, CaptureOfAShot) {
    auto files = files_of({"a/IMG_1.CR2", "a/IMG_1.JPG", "a/IMG_1.XMP"});
    const std::vector<std::size_t> members = {0, 1, 2};
    using Map = std::unordered_map<std::string, Capture>;
    struct Case {
        const char* name;
        Map captures;
        std::optional<Capture> want;
    };
    // Time and camera are chosen separately. With Canon R5 at 500 and Other at 400, both EXIF, the
    // shot gets the time 400 from the second file but the camera of the first.
    const Case cases[] = {
        {"no records", {}, std::nullopt},
        {"EXIF beats an earlier modification time",
         {{"a/IMG_1.CR2", {500, Source::Exif, "Canon"}}, {"a/IMG_1.JPG", {100, Source::Modified, {}}}},
         Capture{500, Source::Exif, "Canon"}},
        {"video beats modification time",
         {{"a/IMG_1.CR2", {100, Source::Modified, {}}}, {"a/IMG_1.JPG", {300, Source::Video, {}}}},
         Capture{300, Source::Video, {}}},
        {"earlier of two EXIF times, camera of the first member with one",
         {{"a/IMG_1.CR2", {500, Source::Exif, "Canon R5"}}, {"a/IMG_1.JPG", {400, Source::Exif, "Other"}}},
         Capture{400, Source::Exif, "Canon R5"}},
        {"an empty camera counts as a camera",
         {{"a/IMG_1.CR2", {500, Source::Exif, ""}}, {"a/IMG_1.JPG", {400, Source::Exif, "Other"}}},
         Capture{400, Source::Exif, ""}},
        {"camera from a record that is not the best",
         {{"a/IMG_1.CR2", {100, Source::Modified, {}}}, {"a/IMG_1.XMP", {900, Source::Exif, "Sony"}},
          {"a/IMG_1.JPG", {200, Source::Modified, {}}}},
         Capture{900, Source::Exif, "Sony"}},
    };
    for (const auto& c : cases) EXPECT_EQ(filter::shot_capture(members, files, c.captures), c.want) << c.name;
}

TEST(FilterKeep, TimeAndCameraFilters) {
    auto files = files_of({"a/IMG_1.CR2", "a/IMG_1.JPG", "a/IMG_2.JPG", "a/IMG_3.JPG", "a/IMG_4.JPG"});
    filter::Facts facts;
    // IMG_1.JPG has only a modification time of 50, yet follows its CR2 to 1000. IMG_4.JPG has no
    // record at all, so any time or camera filter drops it.
    facts.captures = {{"a/IMG_1.CR2", {1000, Source::Exif, "Canon R5"}},
                      {"a/IMG_1.JPG", {50, Source::Modified, {}}},
                      {"a/IMG_2.JPG", {2000, Source::Exif, "canon r5"}},
                      {"a/IMG_3.JPG", {1000, Source::Exif, {}}}};
    const std::vector<std::string> all = {"a/IMG_1.CR2", "a/IMG_1.JPG", "a/IMG_2.JPG", "a/IMG_3.JPG",
                                          "a/IMG_4.JPG"};
    struct Case {
        const char* filters;
        std::vector<std::string> want;
    };
    // Both ends of a range are included, as 1000 to 1000 keeps the files at 1000. Null switches a
    // filter off, while an empty list keeps nothing. Camera names match by exact case, and ""
    // stands for a shot without a camera.
    const Case cases[] = {
        {"{}", all},  // no facts needed, a file without a record stays
        {R"({"range":{"from":1000,"to":1000}})", {"a/IMG_1.CR2", "a/IMG_1.JPG", "a/IMG_3.JPG"}},
        {R"({"range":{"from":1001,"to":2000}})", {"a/IMG_2.JPG"}},
        {R"({"events":[{"from":0,"to":10},{"from":1500,"to":2500}]})", {"a/IMG_2.JPG"}},
        {R"({"events":[]})", {}},
        {R"({"events":null,"cameras":null})", all},
        {R"({"cameras":[]})", {}},
        {R"({"cameras":["Canon R5"]})", {"a/IMG_1.CR2", "a/IMG_1.JPG"}},
        {R"({"cameras":[""]})", {"a/IMG_3.JPG"}},
        {R"({"cameras":["Canon R5"],"range":{"from":0,"to":999}})", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(kept(files, parse(c.filters), facts), c.want) << c.filters;
}

TEST(FilterKeep, PeopleAndFileTypes) {
    auto files = files_of({"a/IMG_1.CR2", "a/IMG_1.JPG", "a/IMG_2.JPG", "a/IMG_3.JPG", "a/CLIP.MP4",
                           "a/shot.png", "a/x.tif", "a/y.webp", "a/z.heic", "a/notes.txt"});
    filter::Facts facts;
    // A count of zero and an unknown count differ: IMG_2.JPG is dropped by "with", but IMG_3.JPG
    // stays under both settings. CLIP.MP4 and shot.png stay under "with" despite their zero.
    facts.faces = {{"a/img_1", 2u}, {"a/img_2", 0u}, {"a/img_3", std::nullopt}, {"a/clip", 0u}, {"a/shot", 0u}};
    struct Case {
        const char* filters;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {R"({"people":"with"})",
         {"a/IMG_1.CR2", "a/IMG_1.JPG", "a/IMG_3.JPG", "a/CLIP.MP4", "a/shot.png", "a/x.tif", "a/y.webp",
          "a/z.heic", "a/notes.txt"}},
        {R"({"people":"without"})",
         {"a/IMG_2.JPG", "a/IMG_3.JPG", "a/CLIP.MP4", "a/shot.png", "a/x.tif", "a/y.webp", "a/z.heic",
          "a/notes.txt"}},
        {R"({"fileTypes":"raw"})", {"a/IMG_1.CR2"}},
        {R"({"fileTypes":"jpeg"})", {"a/IMG_1.JPG", "a/IMG_2.JPG", "a/IMG_3.JPG", "a/shot.png", "a/x.tif", "a/y.webp"}},
        {R"({"fileTypes":"jpeg","people":"with"})", {"a/IMG_1.JPG", "a/IMG_3.JPG", "a/shot.png", "a/x.tif", "a/y.webp"}},
    };
    for (const auto& c : cases) EXPECT_EQ(kept(files, parse(c.filters), facts), c.want) << c.filters;

    // Without any face counts the people filter is not in use.
    EXPECT_EQ(kept(files, parse(R"({"people":"without"})")).size(), files.size());
}
