/*
 * Checks how a rename template turns planned files into target paths. `apply()` fills `dest_rel`
 * in place: files with the same folder and stem form one shot, shots are ordered by capture time
 * and then by path, and each gets one base name, to which its files add their own extensions. The
 * tests build files with `planned()`, add times with `capture_at()`, and compare the result
 * through `targets()`, which keeps the input order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rename/apply.hpp"

namespace vedeve::rename {
namespace {

// A template that doesn't decode fails the test but still returns an empty one, so the caller
// never reads a missing value.
Rename tmpl(const char* json) {
    auto r = json::decode_text<Rename>(json);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : Rename{};
}

std::vector<db::NewFile> planned(std::initializer_list<const char*> paths) {
    std::vector<db::NewFile> out;
    for (const char* p : paths) {
        db::NewFile f;
        f.rel_path = p;
        // The kind is judged from the path alone; no file exists on disk.
        f.kind = media::classify(p);
        out.push_back(f);
    }
    return out;
}

// A file without a target is shown as its old path in parentheses, which sets it apart from one
// renamed to the name it already had.
std::vector<std::string> targets(const std::vector<db::NewFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.dest_rel ? *f.dest_rel : "(" + f.rel_path + ")");
    return out;
}

void capture_at(filter::Captures& captures, const std::string& rel, std::int64_t at) {
    capture::Capture c;
    c.at = at;
    captures.insert_or_assign(rel, c);
}

using Names = std::vector<std::string>;

// Only the JPG of IMG_0042 has a time, and it counts for the CR3 of the same stem too. At 500 that
// shot comes before IMG_0050 at 1000, so both its files get 0001 although they are listed later.
// The spaces around the name are trimmed.
TEST(RenameApply, NameTextSequenceInCaptureOrder) {
    auto files = planned({"DCIM/100CANON/IMG_0050.CR3", "DCIM/100CANON/IMG_0042.CR3", "DCIM/100CANON/IMG_0042.JPG"});
    filter::Captures facts;
    capture_at(facts, "DCIM/100CANON/IMG_0050.CR3", 1000);
    capture_at(facts, "DCIM/100CANON/IMG_0042.JPG", 500);
    apply(tmpl(R"({"parts":[{"kind":"name"},{"kind":"text","value":"_"},{"kind":"sequence","digits":4}],
                   "name":"  Smith Wedding  ","start":1})"),
          files, facts);
    EXPECT_EQ(targets(files), (Names{"DCIM/100CANON/Smith Wedding_0002.CR3", "DCIM/100CANON/Smith Wedding_0001.CR3",
                                     "DCIM/100CANON/Smith Wedding_0001.JPG"}));
}

// `digits` is a minimum width: 1234 is not cut to three digits, and 0 adds no zeros. A width of 20
// is held to 8. At the largest 32-bit start the number does not wrap to 0; the second shot repeats
// it and becomes unique through the suffix `-2`.
TEST(RenameApply, SequenceDigitsAndStart) {
    struct Case {
        int digits;
        std::uint32_t start;
        Names names;
    } cases[] = {
        {0, 7, {"7.JPG", "8.JPG"}},
        {3, 7, {"007.JPG", "008.JPG"}},
        {3, 1234, {"1234.JPG", "1235.JPG"}},
        {20, 7, {"00000007.JPG", "00000008.JPG"}},
        {0, 4294967295u, {"4294967295.JPG", "4294967295-2.JPG"}},
    };
    for (const auto& c : cases) {
        auto files = planned({"a.JPG", "b.JPG"});
        apply(tmpl(("{\"parts\":[{\"kind\":\"sequence\",\"digits\":" + std::to_string(c.digits) +
                    "}],\"start\":" + std::to_string(c.start) + "}")
                       .c_str()),
              files, {});
        EXPECT_EQ(targets(files), c.names) << c.digits << " " << c.start;
    }
}

TEST(RenameApply, DatesAndUndatedOrder) {
    auto files = planned({"c.JPG", "a.JPG", "b.JPG"});
    filter::Captures facts;
    capture_at(facts, "c.JPG", 1714558830);  // 2024-05-01 10:20:30
    apply(tmpl(R"({"parts":[{"kind":"date","format":"dashed"},{"kind":"text","value":" "},{"kind":"sequence","digits":1}]})"),
          files, facts);
    // The dated shot first, then the undated ones by path.
    EXPECT_EQ(targets(files), (Names{"2024-05-01 1.JPG", "undated 2.JPG", "undated 3.JPG"}));

    files = planned({"x.JPG"});
    filter::Captures old;
    // Times before 1970 are negative seconds and still give a proper date.
    capture_at(old, "x.JPG", -86400);  // 1969-12-31
    apply(tmpl(R"({"parts":[{"kind":"date","format":"compact"}]})"), files, old);
    EXPECT_EQ(targets(files), (Names{"19691231.JPG"}));
}

TEST(RenameApply, NumberAndOriginalParts) {
    auto files = planned({"DSC01234.ARW", "IMG_1234a.JPG", "0001.JPG", "IMG_ABC.JPG"});
    apply(tmpl(R"({"parts":[{"kind":"number"}]})"), files, {});
    // The number is the run of digits at the end of the stem, with its leading zeros. `IMG_1234a`
    // and `IMG_ABC` end in a letter, so the whole stem is used.
    EXPECT_EQ(targets(files), (Names{"01234.ARW", "IMG_1234a.JPG", "0001.JPG", "IMG_ABC.JPG"}));
    files = planned({"IMG_7.CR3", "IMG_7.XMP", "notes.txt"});
    apply(tmpl(R"({"parts":[{"kind":"text","value":"K-"},{"kind":"original"}]})"), files, {});
    // The sidecar follows its photo, while the text file has no target at all.
    EXPECT_EQ(targets(files), (Names{"K-IMG_7.CR3", "K-IMG_7.XMP", "(notes.txt)"}));
}

TEST(RenameApply, UniqueWithinAFolderIgnoringCase) {
    auto files = planned({"A/IMG_1.JPG", "B/IMG_1.JPG", "B/IMG_2.JPG", "B/x.JPG"});
    apply(tmpl(R"({"parts":[{"kind":"text","value":"X"}]})"), files, {});
    // Names must be unique only within a folder, so `A/X.JPG` and `B/X.JPG` can both exist. In `B`
    // the three shots take `X`, `X-2` and `X-3` in path order.
    EXPECT_EQ(targets(files), (Names{"A/X.JPG", "B/X.JPG", "B/X-2.JPG", "B/X-3.JPG"}));
}

TEST(RenameApply, ExtensionsAndFilesWithoutOne) {
    auto files = planned({"README", "README.JPG", "IMG.", "IMG.JPG"});
    apply(tmpl(R"({"parts":[{"kind":"text","value":"N"}]})"), files, {});
    // `README` and `README.JPG` share a stem and so also the suffix. `IMG.` has an empty
    // extension, and its target carries no trailing dot.
    EXPECT_EQ(targets(files), (Names{"N-2", "N-2.JPG", "N", "N.JPG"}));  // "img." sorts before "readme"
}

TEST(RenameApply, LongNamesAreCut) {
    auto files = planned({"a.JPG"});
    // 200 characters in all. The cut at 150 leaves the 149 letters and one space, and that space
    // must go as well, so the name is trimmed again after the cut.
    std::string long_text = std::string(149, 'x') + "  " + std::string(49, 'y');
    apply(tmpl(("{\"parts\":[{\"kind\":\"text\",\"value\":\"" + long_text + "\"}]}").c_str()), files, {});
    EXPECT_EQ(targets(files), (Names{std::string(149, 'x') + ".JPG"}));
}

// 150 characters of three bytes each would make a 454-byte file name, which no file system takes.
TEST(RenameApply, ACjkNameWithSuffixAndExtensionStaysWithin255Bytes) {
    std::string cjk;
    for (int i = 0; i < 200; ++i) cjk += "写";
    auto files = planned({"a.JPEG", "a.CR3", "b.JPG"});
    apply(tmpl(("{\"parts\":[{\"kind\":\"text\",\"value\":\"" + cjk + "\"}]}").c_str()), files, {});
    // 255 bytes less 5 for `.JPEG` leaves 250, which holds 83 whole characters of three bytes. The
    // cut never splits a character, and the CR3 of the same shot gets the same base.
    const std::string base = cjk.substr(0, 83 * 3);  // 249 bytes + ".JPEG"
    EXPECT_EQ(*files[0].dest_rel, base + ".JPEG");
    EXPECT_EQ(*files[1].dest_rel, base + ".CR3");
    // The suffix counts towards the limit: 249 bytes plus 6 for `-2.JPG` is exactly 255.
    EXPECT_EQ(*files[2].dest_rel, cjk.substr(0, 83 * 3) + "-2.JPG");
    for (const auto& f : files) EXPECT_LE(f.dest_rel->size(), 255u) << *f.dest_rel;
}

TEST(RenameApply, AnEmptyResultFallsBackToTheStem) {
    auto files = planned({"IMG_9.JPG"});
    // Dots alone are cleaned away to nothing, which would leave a bare `.JPG`.
    apply(tmpl(R"({"parts":[{"kind":"text","value":"..."}]})"), files, {});
    EXPECT_EQ(targets(files), (Names{"IMG_9.JPG"}));
}

// A folder source imported before keeps sidecars whose photo is gone; they keep their names, and a
// renamed shot must not take one of them, in any letter case, or two files would share a target
// and one of them could never be copied. The whole shot moves on to the next free name.
TEST(RenameApply, ARenamedShotNeverTakesTheNameOfAFileThatKeepsItsOwn) {
    for (const char* orphan : {"DCIM/Smith_0002.XMP", "DCIM/smith_0002.xmp"}) {
        SCOPED_TRACE(orphan);
        auto files = planned({"DCIM/IMG_1.CR3", "DCIM/IMG_1.XMP", "DCIM/IMG_2.CR3", "DCIM/IMG_2.XMP", orphan});
        apply(tmpl(R"({"parts":[{"kind":"name"},{"kind":"text","value":"_"},{"kind":"sequence","digits":4}],
                       "name":"Smith"})"),
              files, {});
        // `Smith_0002.CR3` is free and only the sidecar's name is taken, yet both files move to
        // `-2`: a photo and its sidecar must keep the same stem.
        EXPECT_EQ(targets(files), (Names{"DCIM/Smith_0001.CR3", "DCIM/Smith_0001.XMP", "DCIM/Smith_0002-2.CR3",
                                         "DCIM/Smith_0002-2.XMP", "(" + std::string(orphan) + ")"}));
    }
}

}  // namespace
}  // namespace vedeve::rename
