/*
 * Checks how files with capture times are grouped into events, using lists built in memory and no
 * disk. Tests fill a Source with files and their optional capture records, and its group method
 * sorts the files by path before handing both to the grouping code. The results are then compared
 * by event bounds, counts, thumbnails, cameras and the JSON written from them.
 */
#include <gtest/gtest.h>

#include "facts/events.hpp"

using namespace vedeve;

namespace {

constexpr std::int64_t kDay = 1714521600;  // 2024-05-01 00:00:00 on the capture scale
// Gives a time on the test day in seconds. h(10) is 1714521600 + 36000 = 1714557600, the start
// value that appears in the JSON check further down.
constexpr std::int64_t h(int hours, int minutes = 0, int seconds = 0) {
    return kDay + hours * 3600 + minutes * 60 + seconds;
}

struct Source {
    std::vector<scan::ScannedFile> files;
    filter::Captures captures;
    // Without a time the file is listed but gets no capture record, which is how a test makes a
    // file that belongs to no event. Records are keyed by path, so paths should be distinct within
    // one Source.
    void add(const std::string& rel, std::optional<std::int64_t> at, capture::Source src = capture::Source::Exif,
             std::optional<std::string> camera = std::nullopt, std::uint64_t size = 10) {
        files.push_back({rel, size, std::nullopt});
        if (at) captures[rel] = capture::Capture{*at, src, camera};
    }
    filter::SourceEvents group(std::int64_t gap = 10800) {
        // Sorting by path makes the input independent of the order in which a test adds its files.
        std::sort(files.begin(), files.end(), [](auto& a, auto& b) { return a.rel_path < b.rel_path; });
        return filter::group_events(files, captures, gap);
    }
};

std::vector<std::pair<std::int64_t, std::int64_t>> bounds(const filter::SourceEvents& s) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const auto& e : s.events) out.push_back({e.start, e.end});
    return out;
}

}  // namespace

// The pause is measured from the shot before, not from the start of the event: 10:00, 12:00 and
// 15:00 stay together with a gap of 3 hours although they span 5.
TEST(GroupEvents, SplitsByThePauseToThePreviousShot) {
    using B = std::vector<std::pair<std::int64_t, std::int64_t>>;
    struct Case {
        const char* name;
        std::vector<std::int64_t> times;
        std::int64_t gap;
        B want;
    } cases[] = {
        {"pauses of at most 3 h form one event", {h(10), h(12), h(15)}, 10800, {{h(10), h(15)}}},
        {"3 h and one second splits", {h(10), h(13, 0, 1)}, 10800, {{h(10), h(10)}, {h(13, 0, 1), h(13, 0, 1)}}},
        {"a pause of exactly the gap stays", {h(10), h(13)}, 10800, {{h(10), h(13)}}},
        {"equal times share an event", {h(9), h(9)}, 60, {{h(9), h(9)}}},
        {"gap 60", {h(9), h(9, 1), h(9, 2, 1)}, 60, {{h(9), h(9, 1)}, {h(9, 2, 1), h(9, 2, 1)}}},
        {"unsorted input", {h(15), h(10), h(11)}, 3600, {{h(10), h(11)}, {h(15), h(15)}}},
    };
    for (const auto& c : cases) {
        Source s;
        // The index in the name makes path order follow the order of the list. In the unsorted
        // case path order is then not time order, so the grouping has to order by time itself.
        for (std::size_t i = 0; i < c.times.size(); ++i) s.add("IMG_" + std::to_string(i) + ".JPG", c.times[i]);
        auto got = s.group(c.gap);
        EXPECT_EQ(bounds(got), c.want) << c.name;
        EXPECT_EQ(got.gap_secs, c.gap);
        // Ids are positions in the list of events, counted from 0 in time order.
        for (std::size_t i = 0; i < got.events.size(); ++i) EXPECT_EQ(got.events[i].id, i);
    }
}

TEST(GroupEvents, CountsThumbnailsAndCameras) {
    Source s;
    // Event 0: three RAW+JPEG shots, a video and a PNG.
    for (int i = 0; i < 3; ++i) {
        // The RAW and JPEG files of a shot share path stem and time but have different sizes, 100
        // and 20, so the byte total shows that both were added.
        s.add("DCIM/IMG_" + std::to_string(i) + ".CR3", h(10, i), capture::Source::Exif, "Canon EOS R5", 100);
        s.add("DCIM/IMG_" + std::to_string(i) + ".JPG", h(10, i), capture::Source::Exif, "Canon EOS R5", 20);
    }
    s.add("DCIM/clip.MP4", h(10, 5), capture::Source::Video, std::nullopt, 500);
    // A time taken from the file's modification puts the PNG into the event, but also makes it
    // count as undated.
    s.add("DCIM/scan.png", h(10, 6), capture::Source::Modified, std::nullopt, 7);
    // Event 1: one RAW-only shot from a second camera, and videos only in event 2.
    s.add("B/DSC_1.NEF", h(18), capture::Source::Exif, "NIKON Z 6", 80);
    s.add("C/GX01.LRV", h(23), capture::Source::Video, std::nullopt, 5);
    s.add("C/GX01.MP4", h(23), capture::Source::Video, std::nullopt, 50);
    // No record at all: in no event and no count.
    s.add("notes.txt", std::nullopt);
    auto got = s.group();
    ASSERT_EQ(got.events.size(), 3u);

    const auto& e0 = got.events[0];
    EXPECT_EQ(e0.files, 8u);
    EXPECT_EQ(e0.bytes, 3u * 120 + 500 + 7);
    // Six RAW and JPEG files and the PNG. A pair counts as two photos here, and raw plus jpeg need
    // not add up to photos.
    EXPECT_EQ(e0.photos, 7u);
    EXPECT_EQ(e0.raw, 3u);
    EXPECT_EQ(e0.jpeg, 3u);
    EXPECT_EQ(e0.videos, 1u);
    EXPECT_EQ(e0.undated, 1u);
    // The first and the last shot are shown by their JPEG files. The PNG at 10:06 is later than
    // both and still is not picked.
    EXPECT_EQ(e0.thumbs, (std::vector<std::string>{"DCIM/IMG_0.JPG", "DCIM/IMG_2.JPG"}));
    EXPECT_EQ(e0.cameras, (std::vector<std::string>{"Canon EOS R5"}));

    // With no JPEG in the shot its RAW file stands in, and an event with one shot lists it once,
    // not as both first and last.
    EXPECT_EQ(got.events[1].thumbs, (std::vector<std::string>{"B/DSC_1.NEF"}));
    EXPECT_EQ(got.events[1].raw, 1u);
    const auto& e2 = got.events[2];
    EXPECT_EQ(e2.videos, 2u);
    EXPECT_EQ(e2.photos, 0u);
    EXPECT_TRUE(e2.thumbs.empty());
    EXPECT_TRUE(e2.cameras.empty());

    // Canon 6 files, empty name 4 (video, PNG, two videos), NIKON 1.
    ASSERT_EQ(got.cameras.size(), 3u);
    // Cameras come in falling order of file count. Files whose record names no camera are gathered
    // under the empty name.
    EXPECT_EQ(got.cameras[0].name, "Canon EOS R5");
    EXPECT_EQ(got.cameras[0].files, 6u);
    EXPECT_EQ(got.cameras[1].name, "");
    EXPECT_EQ(got.cameras[1].files, 4u);
    EXPECT_EQ(got.cameras[2].name, "NIKON Z 6");

    // Just the PNG: notes.txt has no record at all and is not counted as undated.
    EXPECT_EQ(got.undated, 1u);
    EXPECT_EQ(got.undated_files, std::vector<std::string>{"DCIM/scan.png"});
    // The first 120 characters are enough to pin the key order and the leading values; the end is
    // h(10) plus 6 minutes.
    EXPECT_EQ(json::write(filter::to_json(got)).substr(0, 120),
              "{\"events\":[{\"id\":0,\"start\":1714557600,\"end\":1714557960,\"files\":8,\"bytes\":867,\"photos\":7,"
              "\"raw\":3,\"jpeg\":3,\"videos\":1,\"und");
}

TEST(GroupEvents, CameraOrderUndatedListAndEmptySource) {
    Source s;
    // Numbering from 100 keeps every name at three digits, so path order equals number order.
    for (int i = 0; i < 40; ++i) s.add("b/" + std::to_string(100 + i) + ".JPG", h(9), capture::Source::Exif, "Zeta");
    for (int i = 0; i < 40; ++i) s.add("a/" + std::to_string(100 + i) + ".JPG", h(9), capture::Source::Exif, "Alpha");
    for (int i = 0; i < 100; ++i) s.add("c/" + std::to_string(100 + i) + ".JPG", h(9), capture::Source::Modified);
    for (int i = 0; i < 20; ++i) s.add("d/" + std::to_string(100 + i) + ".JPG", h(9), capture::Source::Exif, "");
    auto got = s.group();
    ASSERT_EQ(got.cameras.size(), 3u);
    // A missing camera and an empty camera name fall into one entry: 100 + 20 = 120 files. Alpha
    // and Zeta tie at 40.
    EXPECT_EQ(got.cameras[0].name, "");
    EXPECT_EQ(got.cameras[0].files, 120u);
    EXPECT_EQ(got.cameras[1].name, "Alpha");
    EXPECT_EQ(got.cameras[2].name, "Zeta");
    EXPECT_EQ(got.events[0].cameras, (std::vector<std::string>{"Alpha", "Zeta"}));  // shot-key order at equal times
    // The count covers all 100 files, while the list of paths stops at 50, from c/100.JPG to
    // c/149.JPG.
    EXPECT_EQ(got.undated, 100u);
    ASSERT_EQ(got.undated_files.size(), 50u);
    EXPECT_EQ(got.undated_files.front(), "c/100.JPG");
    EXPECT_EQ(got.undated_files.back(), "c/149.JPG");

    // No files give empty lists, not an error, and the gap is still reported.
    auto empty = filter::group_events({}, {}, 60);
    EXPECT_EQ(json::write(filter::to_json(empty)), "{\"events\":[],\"cameras\":[],\"undated\":0,\"undatedFiles\":[],\"gapSecs\":60}");
}

TEST(GroupEvents, LargeEventHasTheJpegsOfItsFirstAndLastShot) {
    Source s;
    for (int i = 0; i < 300; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04d", i);
        // Shots are 30 seconds apart, far below the default gap, so all 300 join one event
        // although it lasts 299 * 30 = 8970 seconds.
        s.add(std::string(name) + ".CR2", h(8) + i * 30);
        s.add(std::string(name) + ".JPG", h(8) + i * 30);
    }
    auto got = s.group();
    ASSERT_EQ(got.events.size(), 1u);
    EXPECT_EQ(got.events[0].thumbs, (std::vector<std::string>{"IMG_0000.JPG", "IMG_0299.JPG"}));
    EXPECT_EQ(got.events[0].files, 600u);
}
