/*
 * Runs scan::plan over one fixed listing of five files and compares the result, in order, with
 * hand-written expectations. The cases vary one input at a time: the pair mode, the filters, then
 * the face counts in the facts. Each goes through a helper that reduces the planned files to the
 * fields under test.
 */
#include <gtest/gtest.h>

#include "filter/filters.hpp"
#include "scan/plan.hpp"

using namespace vedeve;
using media::Kind;
using media::PairMode;

namespace {

// IMG_1 has both a RAW and a JPEG and forms the one pair; IMG_2, the clip and the text file stand
// alone.
std::vector<scan::ScannedFile> listing() {
    return {{"DCIM/IMG_1.CR2", 30, scan::FileTime{1, 0}},
            {"DCIM/IMG_1.JPG", 10, std::nullopt},
            {"DCIM/IMG_2.JPG", 11, std::nullopt},
            {"DCIM/CLIP.MP4", 99, std::nullopt},
            {"notes.txt", 3, std::nullopt}};
}

// Holds the compared fields, so the defaulted == can check whole vectors at once.
struct Planned {
    std::string rel_path;
    std::uint64_t size;
    std::optional<Kind> kind;
    std::optional<std::uint32_t> faces;
    bool paired;
    bool operator==(const Planned&) const = default;
};

std::vector<Planned> planned(PairMode mode, const filter::Filters& f, const filter::Facts& facts = {}) {
    std::vector<Planned> out;
    for (const auto& nf : scan::plan(listing(), mode, f, facts)) {
        // Checked here because Planned has no field for it.
        EXPECT_FALSE(nf.dest_rel);
        out.push_back(Planned{nf.rel_path, nf.size, nf.kind, nf.face_count, nf.paired});
    }
    return out;
}

}  // namespace

TEST(Plan, PairModesKindsAndSizes) {
    const std::vector<Planned> both = {{"DCIM/IMG_1.CR2", 30, Kind::Raw, {}, false},
                                       {"DCIM/IMG_1.JPG", 10, Kind::Jpeg, {}, false},
                                       {"DCIM/IMG_2.JPG", 11, Kind::Jpeg, {}, false},
                                       {"DCIM/CLIP.MP4", 99, Kind::Video, {}, false},
                                       {"notes.txt", 3, std::nullopt, {}, false}};
    EXPECT_EQ(planned(PairMode::Both, {}), both);

    auto jpeg = both;
    jpeg[0].paired = true;  // the RAW half of the pair gets no preview or upload
    EXPECT_EQ(planned(PairMode::Jpeg, {}), jpeg);

    auto raw = both;
    // In Raw mode the mark moves to the JPEG half, index 1. IMG_2.JPG has no RAW twin and stays
    // unmarked.
    raw[1].paired = true;
    EXPECT_EQ(planned(PairMode::Raw, {}), raw);
}

TEST(Plan, FiltersDropFilesAndPairsFollowWhatIsKept) {
    filter::Filters jpeg_only;
    jpeg_only.file_types = filter::FileTypes::Jpeg;
    // The RAW twin is filtered out, so the JPEG is no longer covered by a pair.
    const std::vector<Planned> want = {{"DCIM/IMG_1.JPG", 10, Kind::Jpeg, {}, false},
                                       {"DCIM/IMG_2.JPG", 11, Kind::Jpeg, {}, false}};
    EXPECT_EQ(planned(PairMode::Raw, jpeg_only), want);
}

TEST(Plan, FaceCountsComeFromTheShot) {
    filter::Facts facts;
    // Keys are lower case without extension, so one entry serves IMG_1.CR2 and IMG_1.JPG alike. An
    // entry without a count (img_2) and no entry at all (the clip) both give nullopt.
    facts.faces = {{"dcim/img_1", 2u}, {"dcim/img_2", std::nullopt}};
    auto got = planned(PairMode::Both, {}, facts);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].faces, 2u);
    EXPECT_EQ(got[1].faces, 2u);
    EXPECT_EQ(got[2].faces, std::nullopt);
    EXPECT_EQ(got[3].faces, std::nullopt);
}
