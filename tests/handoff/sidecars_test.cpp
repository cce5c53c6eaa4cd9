/*
 * Tests handoff::write_sidecars, which writes or merges an XMP file beside each placed RAW photo,
 * against a real store and real files. A test adds its files, calls write_rows once, puts photos
 * and existing sidecars on the drive, and then calls run. Results are read back from the folder,
 * and failures from the problems list, one line per file. Where a file must stay untouched,
 * comparing its bytes isn't enough, so inode and modification time are compared as well. Failing
 * system calls are brought in through the file system object passed to run.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/db_test_support.hpp"
#include "fakes/faulty_fs.hpp"
#include "handoff/sidecars.hpp"
#include "pipeline/paths.hpp"
#include "support/cull_rows.hpp"
#include "support/tiff_builder.hpp"
#include "xmp/xmp_test_support.hpp"

namespace vedeve::handofftest {
namespace {

namespace fs = std::filesystem;
using cull_pick::CullState;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Tells whether a file was written between two looks at it. Replacing it by a rename gives another
// inode, and writing in place changes the time, so both have to be equal.
struct Identity {
    ino_t inode;
    timespec modified;
};

// Throws when the file is missing: returning zeros would make two missing files look like one that
// was left alone.
Identity identity(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) throw std::runtime_error("no file at " + p.string());
    return {st.st_ino, st.st_mtim};
}

// Nanoseconds count, because two runs in one test easily fall within the same second.
void expect_same(const Identity& a, const Identity& b) {
    EXPECT_EQ(a.inode, b.inode);
    EXPECT_EQ(a.modified.tv_sec, b.modified.tv_sec);
    EXPECT_EQ(a.modified.tv_nsec, b.modified.tv_nsec);
}

// A job on a real store whose files lie on a temporary working drive: every RAW file placed in
// "Selects" unless told otherwise, with a photo of the cull view each.
struct SidecarJob : testdb::Fixture {
    // Takes changes such as rotate or dest_rel until write_rows stores it; later ones don't reach
    // the store.
    testkit::CullJob rows{"job"};
    std::vector<cull::CullPhoto> photos;
    // Lies below the fixture's temporary folder, which leaves room beside the drive for files that
    // must not be touched. It comes into being with the first place_photo.
    fs::path root = dir / "drive";
    // Handed to each run and not cleared here, so after two runs an empty list speaks for both.
    std::vector<std::string> problems;

    // Adds a file; `place` is its recorded place, `state` its photo in the view (none: no photo).
    void add(const std::string& rel, media::Kind kind, std::optional<std::string> place = "selects",
             std::optional<CullState> state = CullState::Keeper) {
        // A file's id is its position in the order of add calls, and rows, places and photos all
        // rely on it.
        rows.photo(rel).kind(kind);
        // Pushed before the photo is made, so that size() - 1 below is this file's id: 0 for the
        // first file. A file without a place is pushed too, or the ids after it would shift.
        places.push_back(std::move(place));
        if (state) {
            // Only the state and the id differ from one photo to the next.
            auto p = xmptest::photo(*state, {}, 1, "first look", 1.5, 4);
            p.id = static_cast<std::int64_t>(places.size() - 1);
            photos.push_back(p);
        }
    }

    // Call it once, after the last add and before photo_path, place_photo or run, as these read
    // the job back from the store. Places are recorded in a second step, when the rows are there.
    void write_rows() {
        rows.write(*store);
        for (std::size_t i = 0; i < places.size(); ++i)
            if (places[i]) {
                // EXPECT and not ASSERT, so one failed update is reported and the others are still
                // made.
                EXPECT_TRUE(store->set_cull_place("job", static_cast<std::int64_t>(i), places[i]));
            }
        exec("UPDATE jobs SET job_name = 'Smith'");
    }

    // Reads the row afresh and dereferences it unchecked, so the job must have been written.
    db::JobRow job() { return *store->job("job"); }

    // Uses the RAW kind for whatever name it gets, so a test's JPEG and video land in the same
    // folder as its RAW files. The name needs no row: photo_path("x") is a way to get the folder.
    fs::path photo_path(const std::string& rel, const std::string& place = "selects") {
        return *pipeline::placed_path(root.string(), job(), rel, media::Kind::Raw, place);
    }

    // Puts the photo's file on the drive (its bytes: `head`).
    fs::path place_photo(const std::string& rel, const std::string& head = "raw bytes", const std::string& place = "selects") {
        // Here the place only selects the folder on disk; the recorded place is the one given to
        // add, and the two may differ.
        const auto p = photo_path(rel, place);
        fs::create_directories(p.parent_path());
        testkit::write_file(p, head);
        return p;
    }

    // Files and job are read anew for each run. The ASSERT leaves only this function, not the test
    // that called it.
    void run(platform::Fs& fs = platform::real_fs()) {
        auto files = store->files("job");
        ASSERT_TRUE(files);
        handoff::write_sidecars(*store, job(), *files, photos, root.string(), problems, fs);
    }

    // Directory order is unspecified, hence the sort. It goes by byte, so ".tmp" names come before
    // "IMG" and "IMG_0002.XMP" before "IMG_0002.xmp". Hidden files are listed too, which is how a
    // leftover temporary file shows up.
    std::vector<std::string> folder(const fs::path& p) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(p)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    // Indexed by file id; an entry without a value is a file that has no recorded place.
    std::vector<std::optional<std::string>> places;
};

// A TIFF whose one entry is the Orientation tag (274), enough for the writer to read a photo's own
// orientation.
std::string tiff_with_orientation(std::uint32_t value) {
    return testkit::TiffBuilder().build({testkit::t_short(274, value)});
}

// Compared byte for byte with the fixture, so any change in the written layout shows here. The
// folder listing also proves that no temporary file stays behind.
TEST(Sidecars, APlacedRawGetsTheGoldenSidecar) {
    SidecarJob j;
    j.add("IMG_0001.CR3", media::Kind::Raw);
    j.write_rows();
    const auto photo = j.place_photo("IMG_0001.CR3");
    j.run();
    EXPECT_THAT(j.problems, IsEmpty());
    EXPECT_EQ(testkit::read_file(photo.parent_path() / "IMG_0001.xmp"), xmptest::fixture("keeper.xmp"));
    struct stat st {};
    ASSERT_EQ(::stat((photo.parent_path() / "IMG_0001.xmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_THAT(j.folder(photo.parent_path()), ElementsAre("IMG_0001.CR3", "IMG_0001.xmp"));
}

// Each file lacks one condition: two are not RAW, one has no recorded place, one has no photo in
// the view. IMG_0002.CR3 does lie in the Selects folder, so it is the store's place that counts
// and not the position on disk.
TEST(Sidecars, OnlyPlacedRawPhotosGetOne) {
    SidecarJob j;
    j.add("IMG_0001.JPG", media::Kind::Jpeg);
    j.add("CLIP.MP4", media::Kind::Video);
    j.add("IMG_0002.CR3", media::Kind::Raw, std::nullopt);
    j.add("IMG_0003.CR3", media::Kind::Raw, "selects", std::nullopt);
    j.write_rows();
    for (const auto* name : {"IMG_0001.JPG", "CLIP.MP4", "IMG_0002.CR3", "IMG_0003.CR3"}) j.place_photo(name);
    j.run();
    EXPECT_THAT(j.problems, IsEmpty());
    EXPECT_THAT(j.folder(j.photo_path("x").parent_path()), ElementsAre("CLIP.MP4", "IMG_0001.JPG", "IMG_0002.CR3", "IMG_0003.CR3"));
}

TEST(Sidecars, OrientationTurnsTheFilesOwnByTheStoredRotation) {
    // Row is the file's orientation less one, column the number of quarter turns. Each turn is one
    // step in one of two cycles, 1, 6, 3, 8 for plain images and 2, 7, 4, 5 for mirrored ones, so
    // 6 turned once is 3 and 8 turned once is 1.
    const std::uint8_t table[8][4] = {{1, 6, 3, 8}, {2, 7, 4, 5}, {3, 8, 1, 6}, {4, 5, 2, 7},
                                      {5, 2, 7, 4}, {6, 3, 8, 1}, {7, 4, 5, 2}, {8, 1, 6, 3}};
    for (std::uint8_t o = 1; o <= 8; ++o)
        for (std::uint8_t t = 0; t < 4; ++t) EXPECT_EQ(handoff::turned_orientation(o, t), table[o - 1][t]);
    // Values outside 1 to 8 count as 1: 0 with one turn gives 6, and 9 with none gives 1.
    EXPECT_EQ(handoff::turned_orientation(0, 1), 6);
    EXPECT_EQ(handoff::turned_orientation(9, 0), 1);

    SidecarJob j;
    j.add("A.CR3", media::Kind::Raw);  // EXIF 6, one turn → 3
    j.add("B.CR3", media::Kind::Raw);  // EXIF 6, stored 5 = one turn → 3
    j.add("C.CR3", media::Kind::Raw);  // unreadable, two turns → 3
    j.add("D.CR3", media::Kind::Raw);  // EXIF 8, none → 8
    j.rows[0].rotate(1);
    j.rows[1].rotate(5);
    j.rows[2].rotate(2);
    j.write_rows();
    // C.CR3 is left out on purpose. Its orientation can't be read and counts as 1, yet its sidecar
    // is written, since the other photos have created the folder.
    j.place_photo("A.CR3", tiff_with_orientation(6));
    j.place_photo("B.CR3", tiff_with_orientation(6));
    j.place_photo("D.CR3", tiff_with_orientation(8));
    j.run();
    const auto folder = j.photo_path("x").parent_path();
    // The expected text runs on to the end of the tag, so the orientation also has to be its last
    // attribute.
    for (auto [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"A.xmp", "3"}, {"B.xmp", "3"}, {"C.xmp", "3"}, {"D.xmp", "8"}})
        EXPECT_THAT(testkit::read_file(folder / name), HasSubstr("tiff:Orientation=\"" + value + "\">")) << name;
}

// The second merge yields what is already on disk, and the writer then has to leave the file alone
// instead of replacing it with equal bytes.
TEST(Sidecars, ASecondRunWritesNothing) {
    SidecarJob j;
    j.add("IMG_0001.CR3", media::Kind::Raw);
    j.write_rows();
    const auto sidecar = j.place_photo("IMG_0001.CR3").parent_path() / "IMG_0001.xmp";
    j.run();
    const auto first = identity(sidecar);
    j.run();
    EXPECT_THAT(j.problems, IsEmpty());
    expect_same(first, identity(sidecar));
}

// A lone IMG_0001.XMP is updated under its own name and gets no lower-case twin. Where both
// spellings exist, the lower-case one is updated and the other keeps its bytes.
TEST(Sidecars, AnySpellingOfTheExtensionIsTheSidecarAndTheExactOneWins) {
    SidecarJob j;
    j.add("IMG_0001.CR3", media::Kind::Raw);
    j.add("IMG_0002.CR3", media::Kind::Raw);
    j.write_rows();
    const auto folder = j.place_photo("IMG_0001.CR3").parent_path();
    j.place_photo("IMG_0002.CR3");
    const auto lightroom = xmptest::fixture("lightroom.xmp");
    testkit::write_file(folder / "IMG_0001.XMP", lightroom);
    testkit::write_file(folder / "IMG_0002.xmp", lightroom);
    // Needs a case-sensitive file system; on another one this would overwrite the file from the
    // line before.
    testkit::write_file(folder / "IMG_0002.XMP", lightroom);
    j.run();
    EXPECT_THAT(j.problems, IsEmpty());
    EXPECT_THAT(j.folder(folder), ElementsAre("IMG_0001.CR3", "IMG_0001.XMP", "IMG_0002.CR3", "IMG_0002.XMP", "IMG_0002.xmp"));
    EXPECT_THAT(testkit::read_file(folder / "IMG_0001.XMP"), HasSubstr("vusk:State=\"keeper\""));
    EXPECT_THAT(testkit::read_file(folder / "IMG_0002.xmp"), HasSubstr("vusk:State=\"keeper\""));
    EXPECT_EQ(testkit::read_file(folder / "IMG_0002.XMP"), lightroom);
    // With no sidecar on disk the name is the photo's with the extension replaced by .xmp, or with
    // .xmp appended when there is none.
    EXPECT_EQ(handoff::sidecar_path(folder / "IMG_0009.CR3"), folder / "IMG_0009.xmp");
    EXPECT_EQ(handoff::sidecar_path(folder / "NOEXT"), folder / "NOEXT.xmp");
}

TEST(Sidecars, FailuresCostOneLineEachAndLeaveTheFileAsItWas) {
    SidecarJob j;
    j.add("A.CR3", media::Kind::Raw);             // not UTF-8
    j.add("B.CR3", media::Kind::Raw);             // written
    j.add("C.CR3", media::Kind::Raw, "others");   // its folder is missing
    j.add("D.CR3", media::Kind::Raw);             // a keyword bag written as an attribute
    j.add("E.CR3", media::Kind::Raw);             // broken XML
    j.write_rows();
    // C.CR3 is never placed, so the Others folder doesn't exist. The writer doesn't create it,
    // which gives the "No such file or directory" line below.
    const auto folder = j.place_photo("A.CR3").parent_path();
    j.place_photo("B.CR3");
    j.place_photo("D.CR3");
    j.place_photo("E.CR3");
    // Byte E9 is an accented e in Latin-1. In UTF-8 it opens a three-byte sequence, and the angle
    // bracket after it can't continue one, so the text is invalid.
    const std::string latin1 = "<x:xmpmeta>Caf\xe9</x:xmpmeta>";
    // The keyword sits in the second description, as an attribute instead of a bag. The merge
    // refuses this rather than leave the file with two sets of keywords.
    const std::string bag_attribute =
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description/>"
        "<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:subject=\"Wedding\"/></rdf:RDF>";
    testkit::write_file(folder / "A.xmp", latin1);
    testkit::write_file(folder / "D.xmp", bag_attribute);
    testkit::write_file(folder / "E.xmp", xmptest::fixture("mismatched.xmp"));
    const auto a = identity(folder / "A.xmp");
    const auto d = identity(folder / "D.xmp");
    j.run();
    // Lines come in file order, and B.CR3 has none: a failure before or after it doesn't stop its
    // sidecar.
    EXPECT_THAT(j.problems,
                ElementsAre("A.CR3: couldn't write its XMP sidecar (This sidecar isn't valid XMP: it isn't UTF-8)",
                            "C.CR3: couldn't write its XMP sidecar (No such file or directory (os error 2))",
                            "D.CR3: couldn't write its XMP sidecar (This sidecar holds dc:subject outside the part "
                            "VuskVedeve updates; it was left as it is)",
                            "E.CR3: couldn't write its XMP sidecar (This sidecar isn't valid XMP: mismatched tag at "
                            "line 4, column 20)"));
    EXPECT_EQ(testkit::read_file(folder / "A.xmp"), latin1);
    EXPECT_EQ(testkit::read_file(folder / "D.xmp"), bag_attribute);
    EXPECT_EQ(testkit::read_file(folder / "E.xmp"), xmptest::fixture("mismatched.xmp"));
    // Equal bytes could also come from a rewrite; the identity shows that there was none.
    expect_same(a, identity(folder / "A.xmp"));
    expect_same(d, identity(folder / "D.xmp"));
    EXPECT_THAT(testkit::read_file(folder / "B.xmp"), HasSubstr("vusk:State=\"keeper\""));
}

// Sidecars that other tools write with the program's properties in descriptions of their own are
// updated where those properties stand, and merge to the same bytes a second time.
TEST(Sidecars, PropertiesInOtherDescriptionsAreUpdatedWhereTheyStand) {
    SidecarJob j;
    const std::vector<std::string> names = {"exiftool.xmp", "xap.xmp", "later_subject.xmp", "dc2.xmp", "later_vusk.xmp"};
    for (std::size_t i = 0; i < names.size(); ++i) j.add("R" + std::to_string(i) + ".CR3", media::Kind::Raw);
    j.write_rows();
    fs::path folder;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // All photos share one folder, so the value left by the last pass serves for the checks
        // below.
        folder = j.place_photo("R" + std::to_string(i) + ".CR3").parent_path();
        testkit::write_file(folder / ("R" + std::to_string(i) + ".xmp"), xmptest::fixture(names[i]));
    }
    j.run();
    EXPECT_THAT(j.problems, IsEmpty());
    std::vector<Identity> after;
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const auto text = testkit::read_file(folder / ("R" + std::to_string(i) + ".xmp"));
        // Shows that the first run did change the file; otherwise the unchanged second run would
        // prove nothing.
        EXPECT_NE(text, xmptest::fixture(names[i]));
        EXPECT_THAT(text, HasSubstr("keeper"));
        after.push_back(identity(folder / ("R" + std::to_string(i) + ".xmp")));
    }
    j.run();
    EXPECT_THAT(j.problems, IsEmpty());
    for (std::size_t i = 0; i < names.size(); ++i) expect_same(after[i], identity(folder / ("R" + std::to_string(i) + ".xmp")));
}

// A sidecar name that is a link, a pipe, a folder or a file far too large is left as it is with
// the reason, at once, and nothing is written through a link.
TEST(Sidecars, LinksSpecialFilesAndHugeFilesAreRefusedWithTheirReason) {
    SidecarJob j;
    // In the order of the add calls, so that problems[i] belongs to cases[i].
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"LINK", "This sidecar is a symbolic link; it was left as it is"},
        {"ZERO", "This sidecar is a symbolic link; it was left as it is"},
        {"DANGLING", "This sidecar is a symbolic link; it was left as it is"},
        {"PIPE", "This sidecar isn't a regular file; it was left as it is"},
        {"FOLDER", "This sidecar isn't a regular file; it was left as it is"},
        {"HUGE", "This sidecar is larger than 4 MiB; it was left as it is"},
    };
    for (const auto& [name, message] : cases) j.add(name + ".CR3", media::Kind::Raw);
    j.add("FINE.CR3", media::Kind::Raw);
    j.write_rows();
    fs::path folder;
    for (const auto& [name, message] : cases) folder = j.place_photo(name + ".CR3").parent_path();
    j.place_photo("FINE.CR3");
    const auto outside = j.dir / "outside";
    fs::create_directories(outside);
    const auto lightroom = xmptest::fixture("lightroom.xmp");
    testkit::write_file(outside / "theirs.xmp", lightroom);
    fs::create_symlink(outside / "theirs.xmp", folder / "LINK.xmp");
    // Reading this to its end would never finish, so the test returns only if the link isn't
    // followed.
    fs::create_symlink("/dev/zero", folder / "ZERO.xmp");
    // Opening this link for writing could create missing.xmp; the listing of the outside folder
    // below would show it.
    fs::create_symlink(outside / "missing.xmp", folder / "DANGLING.xmp");
    // Opening a pipe for reading normally blocks until a writer appears, so its type has to be
    // known before it is read like a file.
    ASSERT_EQ(::mkfifo((folder / "PIPE.xmp").c_str(), 0644), 0);
    fs::create_directory(folder / "FOLDER.xmp");
    {
        std::string huge = lightroom;
        // Spaces before the closing tag keep the XML well formed, so size is the only ground for
        // refusal: 4194304 bytes on top of the fixture's own, just over the limit.
        huge.insert(huge.find("</rdf:Description>"), std::string(4 * 1024 * 1024, ' '));
        testkit::write_file(folder / "HUGE.xmp", huge);
    }
    j.run();
    // FINE.CR3 must add no line, and the loop below needs a full list to index.
    ASSERT_EQ(j.problems.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(j.problems[i], cases[i].first + ".CR3: couldn't write its XMP sidecar (" + cases[i].second + ")");
    EXPECT_EQ(testkit::read_file(outside / "theirs.xmp"), lightroom);
    EXPECT_THAT(j.folder(outside), ElementsAre("theirs.xmp"));
    EXPECT_TRUE(fs::is_symlink(folder / "LINK.xmp"));
    EXPECT_TRUE(fs::is_symlink(folder / "DANGLING.xmp"));
    // Uses symlink_status so that the entry itself is examined and not something it might point
    // to.
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(folder / "PIPE.xmp")));
    EXPECT_EQ(fs::file_size(folder / "HUGE.xmp"), lightroom.size() + 4 * 1024 * 1024);
    EXPECT_THAT(testkit::read_file(folder / "FINE.xmp"), HasSubstr("vusk:State=\"keeper\""));
}

// A merged sidecar keeps the permissions it had; a new one is private to its owner.
TEST(Sidecars, AMergedSidecarKeepsItsMode) {
    SidecarJob j;
    j.add("OPEN.CR3", media::Kind::Raw);
    j.add("GROUP.CR3", media::Kind::Raw);
    j.add("NEW.CR3", media::Kind::Raw);
    j.write_rows();
    const auto folder = j.place_photo("OPEN.CR3").parent_path();
    j.place_photo("GROUP.CR3");
    j.place_photo("NEW.CR3");
    for (auto [name, mode] : {std::pair{"OPEN.xmp", 0644}, std::pair{"GROUP.xmp", 0664}}) {
        testkit::write_file(folder / name, xmptest::fixture("lightroom.xmp"));
        // Set after the file is written, because the umask cuts the mode at creation: with 022, a
        // requested 0664 would end up as 0644. Changing permissions afterwards isn't masked.
        fs::permissions(folder / name, static_cast<fs::perms>(mode));
    }
    j.run();
    EXPECT_THAT(j.problems, IsEmpty());
    for (auto [name, mode] : {std::pair{"OPEN.xmp", 0644u}, std::pair{"GROUP.xmp", 0664u}, std::pair{"NEW.xmp", 0600u}}) {
        struct stat st {};
        ASSERT_EQ(::stat((folder / name).c_str(), &st), 0);
        // The mask drops the file type bits: a regular file's 0100644 becomes 0644.
        EXPECT_EQ(st.st_mode & 0777, mode) << name;
        EXPECT_THAT(testkit::read_file(folder / name), HasSubstr("vusk:State=\"keeper\"")) << name;
    }
}

// Temporary files that a sidecar write left an hour ago or more go at the next write in their
// folder; a fresh one (a write under way), other names and links stay.
TEST(Sidecars, StaleTemporaryFilesGoAtTheNextWriteInTheirFolder) {
    SidecarJob j;
    j.add("IMG_0001.CR3", media::Kind::Raw);
    j.write_rows();
    const auto folder = j.place_photo("IMG_0001.CR3").parent_path();
    // Moves the modification time two hours back, well past the one-hour limit, and leaves the
    // access time alone. The no-follow flag ages a link itself, which matters here as the link's
    // target doesn't exist.
    const auto old = [](const fs::path& p) {
        const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 2 * 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    // The first two are .tmp plus six letters or digits and will be old, so they go. .tmpFresh1
    // has the same form but stays young. The other three miss the form: eight characters, no
    // leading dot, a hyphen.
    for (const char* name : {".tmpAb12Cd", ".tmpzzzzzz", ".tmpFresh1", ".tmpToolong1", "tmpAb12Cd", ".tmpab-12c"})
        testkit::write_file(folder / name, "<x:xmpmeta");
    old(folder / ".tmpAb12Cd");
    old(folder / ".tmpzzzzzz");
    old(folder / ".tmpToolong1");
    old(folder / "tmpAb12Cd");
    old(folder / ".tmpab-12c");
    // Right form and old, but a link, so it has to stay.
    fs::create_symlink(j.dir / "elsewhere", folder / ".tmpLink01");
    old(folder / ".tmpLink01");
    // The photo has no sidecar yet, so this run does write in the folder, and the clean-up comes
    // with that write.
    j.run();
    EXPECT_THAT(j.problems, IsEmpty());
    EXPECT_THAT(j.folder(folder), ElementsAre(".tmpFresh1", ".tmpLink01", ".tmpToolong1", ".tmpab-12c", "IMG_0001.CR3",
                                              "IMG_0001.xmp", "tmpAb12Cd"));
}

TEST(Sidecars, AFailedWriteOrRenameLeavesTheOldSidecarAndNoTemporaryFile) {
    using Op = testkit::FaultyFs::Op;
    for (Op failing : {Op::write, Op::fsync, Op::rename}) {
        SCOPED_TRACE(static_cast<int>(failing));
        // A new job for each operation, so nothing left by one pass can hide or cause a failure in
        // the next.
        SidecarJob j;
        j.add("IMG_0001.CR3", media::Kind::Raw);
        j.add("IMG_0002.CR3", media::Kind::Raw);
        j.write_rows();
        const auto folder = j.place_photo("IMG_0001.CR3").parent_path();
        j.place_photo("IMG_0002.CR3");
        const auto old = xmptest::fixture("lightroom.xmp");
        testkit::write_file(folder / "IMG_0001.xmp", old);
        // Returns the error number a call should fail with, or nothing to let it through. Only the
        // first call of the chosen operation fails, so IMG_0001 is hit and IMG_0002 gets written.
        testkit::FaultyFs faulty([&](const testkit::FaultyFs::Call& c) -> std::optional<int> {
            if (c.op == failing && c.nth == 1) return ENOSPC;
            return std::nullopt;
        });
        j.run(faulty);
        EXPECT_THAT(j.problems,
                    ElementsAre("IMG_0001.CR3: couldn't write its XMP sidecar (No space left on device (os error 28))"));
        EXPECT_EQ(testkit::read_file(folder / "IMG_0001.xmp"), old);
        // IMG_0002.xmp shows that the run went on after the failure, and the lack of .tmp names
        // that the failed attempt cleaned up after itself.
        EXPECT_THAT(j.folder(folder), ElementsAre("IMG_0001.CR3", "IMG_0001.xmp", "IMG_0002.CR3", "IMG_0002.xmp"));
    }
}

TEST(Sidecars, AStoredNameThatLeavesTheDriveCostsALine) {
    SidecarJob j;
    j.add("IMG_0001.CR3", media::Kind::Raw);
    j.add("IMG_0002.CR3", media::Kind::Raw);
    // Must come before write_rows to reach the store. The problem line still names the file as it
    // was added, not by this path.
    j.rows[0].dest_rel("../../IMG_0001.CR3");
    j.write_rows();
    j.place_photo("IMG_0002.CR3");
    j.run();
    EXPECT_THAT(j.problems, ElementsAre("IMG_0001.CR3: couldn't write its XMP sidecar (This file's target path isn't "
                                        "safe on the backup destination)"));
    EXPECT_FALSE(fs::exists(j.dir / "IMG_0001.xmp"));
    // photo_path accepts any file name, so it gives the sidecar's path directly.
    EXPECT_TRUE(fs::exists(j.photo_path("IMG_0002.xmp")));
}

}  // namespace
}  // namespace vedeve::handofftest
