/*
 * Checks how a job's files get free names on its destinations before anything is copied. The tests
 * lay out real files in a temporary source and destination folders, run `free_targets` over a list
 * of files, and read the result from `dest_rel`, which stays empty when the original name can be
 * kept. Files that share a folder and a stem form one shot and take the same number, starting at
 * (2). A number is usable when no member of the shot meets a different file, a planned name or
 * another file of the job.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pipeline/free_targets.hpp"
#include "support/testkit.hpp"

namespace vedeve::pipeline {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;
using testkit::write_file;

db::NewFile file(const std::string& rel, std::optional<media::Kind> kind) {
    db::NewFile f;
    f.rel_path = rel;
    f.kind = kind;
    return f;
}

// The name the file will get at the destination: the new one if one was chosen, otherwise its own.
std::string target(const db::NewFile& f) { return f.dest_rel ? *f.dest_rel : f.rel_path; }

// Gives `p` the modification time of `like`, to the nanosecond, as an earlier copy would have.
void copy_time(const fs::path& like, const fs::path& p) {
    struct stat st;
    ASSERT_EQ(::stat(like.c_str(), &st), 0);
    // UTIME_OMIT leaves the access time as it is; the second entry sets the modification time.
    timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

struct Fixture {
    TempDir dir;
    // Built from `dir`, so `dir` has to stay declared before them.
    fs::path src = dir / "card", a = dir / "A", b = dir / "B";
    std::vector<db::NewFile> files{file("IMG_0001.CR3", media::Kind::Raw), file("IMG_0001.JPG", media::Kind::Jpeg)};
    Fixture() {
        fs::create_directories(src);
        fs::create_directories(a);
        fs::create_directories(b);
        write_file(src / "IMG_0001.CR3", "raw bytes");
        write_file(src / "IMG_0001.JPG", "jpeg bytes");
    }
    // Results are written into `files`, so a second run on the same fixture starts from what the
    // first one left there.
    void run(const std::optional<SplitFolders>& split = std::nullopt) {
        free_targets(src.string(), {a.string(), b.string()}, split, files);
    }
};

TEST(FreeTargets, ADifferentFileRenamesTheWholeShotAndSkipsTakenNumbers) {
    Fixture f;
    write_file(f.b / "IMG_0001.JPG", "another camera's photo");
    f.run();
    EXPECT_EQ(target(f.files[0]), "IMG_0001 (2).CR3");
    EXPECT_EQ(target(f.files[1]), "IMG_0001 (2).JPG");

    Fixture g;
    write_file(g.b / "IMG_0001.JPG", "another camera's photo");
    // This number is taken on the other drive and by the raw file alone, yet it rules out (2) for
    // both files on both drives.
    write_file(g.a / "IMG_0001 (2).CR3", "earlier job");
    g.run();
    EXPECT_EQ(target(g.files[0]), "IMG_0001 (3).CR3");
    EXPECT_EQ(target(g.files[1]), "IMG_0001 (3).JPG");
}

TEST(FreeTargets, AnEarlierCopyOfTheSameFileIsNoConflict) {
    Fixture f;
    write_file(f.a / "IMG_0001.JPG", "jpeg bytes");
    // Equal size and equal modification time make the file on A count as an earlier copy.
    copy_time(f.src / "IMG_0001.JPG", f.a / "IMG_0001.JPG");
    f.run();
    EXPECT_FALSE(f.files[0].dest_rel);
    EXPECT_FALSE(f.files[1].dest_rel);

    // Same size, another time: a conflict.
    Fixture g;
    // Also ten bytes long, so the size cannot tell the two apart and the time set below has to.
    write_file(g.a / "IMG_0001.JPG", "JPEG BYTES");
    copy_time(g.src / "IMG_0001.JPG", g.a / "IMG_0001.JPG");
    timespec shifted[2] = {{0, UTIME_OMIT}, {1'000'000'000, 1}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (g.a / "IMG_0001.JPG").c_str(), shifted, 0), 0);
    g.run();
    EXPECT_EQ(target(g.files[1]), "IMG_0001 (2).JPG");
}

TEST(FreeTargets, NamesThatUnfinishedJobsWillWriteCountAsTaken) {
    // Another job plans IMG_0001 on B (written with another spelling of B, through a link) and
    // IMG_0001 (2) on A; neither file exists yet.
    Fixture f;
    fs::create_directory_symlink(f.b, f.dir / "b-link");
    // The keys must match in spite of the link, the trailing slash and the different letter case.
    // The first blocks the plain name and the second blocks (2), which leaves (3).
    const PlannedTargets planned = {planned_key((f.dir / "b-link").string(), "img_0001.jpg"),
                                    planned_key(f.a.string() + "/", "IMG_0001 (2).CR3")};
    free_targets(f.src.string(), {f.a.string(), f.b.string()}, std::nullopt, f.files, planned);
    EXPECT_EQ(target(f.files[0]), "IMG_0001 (3).CR3");
    EXPECT_EQ(target(f.files[1]), "IMG_0001 (3).JPG");

    // Planned names elsewhere change nothing.
    Fixture g;
    // The name is planned on B, but this job writes to A alone.
    free_targets(g.src.string(), {g.a.string()}, std::nullopt, g.files, {planned_key(g.b.string(), "IMG_0001.JPG")});
    EXPECT_FALSE(g.files[0].dest_rel);
    EXPECT_FALSE(g.files[1].dest_rel);
}

TEST(FreeTargets, CloudDestinationsAreNeverLookedAt) {
    Fixture f;
    write_file(f.dir / "cloud:dropbox?folder=x" / "IMG_0001.JPG", "x");
    free_targets(f.src.string(), {"cloud:dropbox?folder=x"}, std::nullopt, f.files);
    EXPECT_FALSE(f.files[1].dest_rel);
}

TEST(FreeTargets, SplitFoldersAreWhereFilesAreTested) {
    Fixture f;
    write_file(f.a / "IMG_0001.JPG", "different");  // not where a split JPEG lands
    f.run(SplitFolders{"RAW", "JPG"});
    EXPECT_FALSE(f.files[1].dest_rel);
    // With the split, the JPEG lands in A/JPG, so this file is in its way. The raw file goes to
    // another folder but is renamed too, as part of the shot.
    write_file(f.a / "JPG" / "IMG_0001.JPG", "different");
    f.run(SplitFolders{"RAW", "JPG"});
    EXPECT_EQ(target(f.files[0]), "IMG_0001 (2).CR3");
}

TEST(FreeTargets, CandidatesAvoidTheJobsOwnTargetsAndKeepFolders) {
    TempDir dir;
    fs::create_directories(dir / "card" / "DCIM");
    fs::create_directories(dir / "A" / "DCIM");
    write_file(dir / "card" / "DCIM" / "IMG_1.JPG", "1");
    write_file(dir / "card" / "README", "r");
    write_file(dir / "A" / "DCIM" / "IMG_1.JPG", "other");
    write_file(dir / "A" / "README", "other");
    // The third file differs from the candidate "DCIM/IMG_1 (2).JPG" in letter case alone, which
    // is enough to block it. It keeps its own name, since A has no such file.
    std::vector<db::NewFile> files{file("DCIM/IMG_1.JPG", media::Kind::Jpeg), file("README", std::nullopt),
                                   file("DCIM/img_1 (2).jpg", media::Kind::Jpeg)};
    free_targets((dir / "card").string(), {(dir / "A").string()}, std::nullopt, files);
    EXPECT_EQ(target(files[0]), "DCIM/IMG_1 (3).JPG");  // (2) is another file of this job
    // With no extension, the number goes at the very end.
    EXPECT_EQ(target(files[1]), "README (2)");
    EXPECT_FALSE(files[2].dest_rel);
}

TEST(FreeTargets, ANumberedNameStaysWithin255Bytes) {
    TempDir dir;
    fs::create_directories(dir / "card");
    fs::create_directories(dir / "A");
    std::string cjk;
    for (int i = 0; i < 83; ++i) cjk += "写";  // 249 bytes: with ".JPG" the name has 253
    write_file(dir / "card" / (cjk + ".JPG"), "1");
    write_file(dir / "A" / (cjk + ".JPG"), "another");
    std::vector<db::NewFile> files{file(cjk + ".JPG", media::Kind::Jpeg)};
    free_targets((dir / "card").string(), {(dir / "A").string()}, std::nullopt, files);
    ASSERT_TRUE(files[0].dest_rel);
    EXPECT_LE(files[0].dest_rel->size(), 255u);
    // Adding " (2)" to 253 bytes would give 257. One whole three-byte character is dropped from
    // the stem, which gives 246 + 4 + 4 = 254 and leaves no broken UTF-8 sequence.
    EXPECT_EQ(*files[0].dest_rel, cjk.substr(0, 82 * 3) + " (2).JPG");
}

}  // namespace
}  // namespace vedeve::pipeline
