// The selects mirror over a real store, a real working drive and real selects-only drives: what
// one pass copies, moves and records, the faults it must not hide, and the one thread per job.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "copy/copy.hpp"
#include "fakes/faulty_fs.hpp"
#include "handoff/mirror.hpp"
#include "handoff/tables.hpp"
#include "handoff_test_support.hpp"
#include "support/child_test.hpp"
#include "pipeline/job_fixture.hpp"

namespace vedeve::handofftest {
namespace {

using media::Kind;
using ::testing::HasSubstr;

// A sorted culling job: the working drive and two selects-only drives, every full copy verified,
// the selects-only copies not made yet. The pass reads the file system through `fs`.
struct MirrorJob : HandoffJob {
    // These are the roots of the selects-only drives. Their place in the list given to
    // rows.destinations() sets their dest_idx: 0 is the working drive, 1 is sel1 and 2 is sel2.
    // Status checks in the tests rely on these numbers.
    fs::path sel1 = dir / "sel1";
    fs::path sel2 = dir / "sel2";
    // The constructor points env.fs at this member, so a hook that a test sets here acts on the
    // next pass with no further wiring. It also means that the job must outlive a mirror thread
    // started with its env.
    pipeline::testing::HookFs fs;

    explicit MirrorJob(bool select_first = false) {
        fs::create_directories(sel1);
        fs::create_directories(sel2);
        if (select_first) rows.select_first();
        rows.destinations({drive.string(), sel1.string(), sel2.string()},
                          {db::DestinationRole::Full, db::DestinationRole::Selects, db::DestinationRole::Selects});
        env.fs = &fs;
        env.mirror = std::make_shared<handoff::Mirror>();
    }

    // Lets the base write the rows, then puts the copies above dest_idx 0 back to pending. Index 0
    // keeps what the base gave it, because an owed full copy would stop the mirror from doing
    // anything.
    void write() {
        HandoffJob::write();
        exec("UPDATE copies SET status = 'pending' WHERE dest_idx > 0");
    }

    // Puts a photo on the working drive in the place the store records for it, with its digest
    // recorded as the copy from the card would have.
    fs::path sorted(std::int64_t id, const std::string& rel, Kind kind, const std::string& place,
                    const std::string& bytes, bool record_hash = true) {
        // Needs write() to have run, since the place and the digest go to the photo's row in the
        // store. `id` is the photo's position in the order of the photo() calls, starting at 0.
        const auto p = put(rel, kind, place, bytes);
        EXPECT_TRUE(store->set_cull_place("job", id, place));
        if (record_hash) {
            // The digest is taken from the bytes as they are now. A test that rewrites the file
            // afterwards therefore gets a working copy that no longer matches its record.
            EXPECT_TRUE(store->record_source_hash("job", id, *copy::hash_file(p)));
        }
        return p;
    }

    // Two JPEG keepers, sorted into "Selects" on the working drive.
    void two_selects() {
        photo("IMG_0001.JPG", Kind::Jpeg);
        photo("IMG_0002.JPG", Kind::Jpeg);
        write();
        sorted(0, "IMG_0001.JPG", Kind::Jpeg, "selects", "one");
        sorted(1, "IMG_0002.JPG", Kind::Jpeg, "selects", "two");
    }

    // Works out where a file belongs below `root`, without checking that it is there. Passing a
    // sidecar's name with the photo's kind gives the sidecar's path next to that photo.
    fs::path on(const fs::path& root, const std::string& rel, Kind kind, const std::string& place) {
        return *pipeline::placed_path(root.string(), job(), rel, kind, place);
    }

    std::string copy_status(std::int64_t id, std::int64_t dest) {
        return value<std::string>("SELECT status FROM copies WHERE job_id = 'job' AND file_id = " + std::to_string(id) +
                                  " AND dest_idx = " + std::to_string(dest));
    }
    // The column is null when no error is recorded. That reads as "-", which keeps it apart from
    // an empty message.
    std::string copy_error(std::int64_t id, std::int64_t dest) {
        return value<std::optional<std::string>>("SELECT error FROM copies WHERE job_id = 'job' AND file_id = " +
                                                 std::to_string(id) + " AND dest_idx = " + std::to_string(dest))
            .value_or("-");
    }

    // Checks only that the pass as a whole succeeded. A photo that fails to copy does not make the
    // pass fail, so tests must look at copy_status() and copy_error() as well. A failed assertion
    // here returns from this helper, not from the calling test.
    void pass() { ASSERT_TRUE(handoff::mirror_pass(env, destinations(), job())); }

    // Changes the user's decision and sorts the working drive again, as the commands do.
    void decide(std::int64_t id, const std::string& state) {
        // The override is written straight into the table, past the engine, so the engine has to
        // be invalidated before sync() sorts by the new decision. The last check matters to the
        // callers: while a sort is still due, the mirror pass does nothing and a following pass()
        // would prove nothing.
        exec("UPDATE files SET cull_override = '" + state + "' WHERE id = " + std::to_string(id));
        engine->invalidate_now("job");
        auto sorted = handoff::sync(env, destinations(), job());
        ASSERT_TRUE(sorted) << sorted.error().display();
        ASSERT_FALSE(sorted->needs_sort);
    }
};

// Every file below `root` whose name marks a temporary copy.
std::vector<std::string> temporaries_below(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().filename().string().starts_with(".vusk-")) out.push_back(e.path().string());
    return out;
}

// Tells a moved file from a copied one. A rename within a file system keeps the inode number,
// while a new copy written next to the old file has its own.
ino_t inode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_ino;
}

// Counts this process's threads by name. Linux lists one folder per thread here, and each `comm`
// ends in a newline that has to go before comparing. The kernel keeps at most 15 characters of a
// name, so a longer one would not be found in full.
int threads_named(const std::string& name) {
    int n = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        auto comm = testkit::read_file(task.path() / "comm");
        if (!comm.empty() && comm.back() == '\n') comm.pop_back();
        n += comm == name;
    }
    return n;
}

TEST(SelectsMirror, CopiesTheSelectsVerifiedWithTheirSidecarsToEverySelectsOnlyDrive) {
    MirrorJob j;
    j.photo("DCIM/IMG_0001.CR3", Kind::Raw);            // 0
    j.photo("DCIM/IMG_0002.JPG", Kind::Jpeg);           // 1
    j.photo("DCIM/IMG_0003.JPG", Kind::Jpeg, "reject");  // 2
    j.rows.photo("DCIM/CLIP.MP4").kind(Kind::Video).status("n/a").no_signals();  // 3
    j.write();
    const auto raw = j.sorted(0, "DCIM/IMG_0001.CR3", Kind::Raw, "selects", std::string(300000, 'r'));
    const auto jpeg = j.sorted(1, "DCIM/IMG_0002.JPG", Kind::Jpeg, "selects", "jpeg bytes");
    j.sorted(2, "DCIM/IMG_0003.JPG", Kind::Jpeg, "others", "reject bytes");
    // The sidecar is put next to the sorted raw file, because the pass takes it from the photo's
    // folder on the working drive and not from the store. The text is unlike a generated sidecar,
    // so the check below can tell which one arrived.
    testkit::write_file(raw.parent_path() / "IMG_0001.xmp", "<x:xmpmeta>working copy's</x:xmpmeta>");

    j.pass();
    // Each root is paired with its dest_idx, so files on a drive and rows in the store are checked
    // for the same destination.
    for (const auto& [root, idx] : {std::pair{j.sel1, 1}, std::pair{j.sel2, 2}}) {
        const auto there = j.on(root, "DCIM/IMG_0001.CR3", Kind::Raw, "selects");
        EXPECT_EQ(xxh128(there), xxh128(raw)) << root;
        EXPECT_EQ(xxh128(j.on(root, "DCIM/IMG_0002.JPG", Kind::Jpeg, "selects")), xxh128(jpeg)) << root;
        EXPECT_EQ(testkit::read_file(there.parent_path() / "IMG_0001.xmp"), "<x:xmpmeta>working copy's</x:xmpmeta>");
        // Comparing the whole folder also shows that no temporary file and no rejected photo ended
        // up among the selects.
        EXPECT_EQ(j.folder_names(there.parent_path()),
                  (std::vector<std::string>{"IMG_0001.CR3", "IMG_0001.xmp", "IMG_0002.JPG"}));
        EXPECT_EQ(j.copy_status(0, idx), "verified");
        EXPECT_EQ(j.copy_error(0, idx), "-");
        EXPECT_EQ(j.copy_status(1, idx), "verified");
        EXPECT_EQ(j.copy_status(2, idx), "pending");  // a non-select that was never copied is left alone
        EXPECT_EQ(j.copy_status(3, idx), "pending");  // videos are not the mirror's
        EXPECT_FALSE(fs::exists(j.on(root, "DCIM/IMG_0003.JPG", Kind::Jpeg, "unselected")));
    }

    // A verified select costs a status read and a sidecar refresh: the changed sidecar follows.
    testkit::write_file(raw.parent_path() / "IMG_0001.xmp", "<x:xmpmeta>edited</x:xmpmeta>");
    // Taken before the second pass. If the verified raw file were copied again through a temporary
    // file and a rename, the number would change.
    const auto copied = inode_of(j.on(j.sel1, "DCIM/IMG_0001.CR3", Kind::Raw, "selects"));
    j.pass();
    EXPECT_EQ(inode_of(j.on(j.sel1, "DCIM/IMG_0001.CR3", Kind::Raw, "selects")), copied);
    EXPECT_EQ(testkit::read_file(j.on(j.sel2, "DCIM/IMG_0001.xmp", Kind::Raw, "selects")),
              "<x:xmpmeta>edited</x:xmpmeta>");
    EXPECT_TRUE(temporaries_below(j.sel1).empty());
    EXPECT_TRUE(temporaries_below(j.sel2).empty());
}

TEST(SelectsMirror, ASelectStopsAndComesBackWithoutBeingCopiedAgain) {
    MirrorJob j;
    j.photo("IMG_0001.CR3", Kind::Raw);
    j.photo("IMG_0002.JPG", Kind::Jpeg);
    j.write();
    const auto raw = j.sorted(0, "IMG_0001.CR3", Kind::Raw, "selects", "raw bytes");
    j.sorted(1, "IMG_0002.JPG", Kind::Jpeg, "selects", "jpeg bytes");
    testkit::write_file(raw.parent_path() / "IMG_0001.xmp", "<x:xmpmeta/>");
    j.pass();
    const auto in_selects = j.on(j.sel1, "IMG_0001.CR3", Kind::Raw, "selects");
    const auto in_unselected = j.on(j.sel1, "IMG_0001.CR3", Kind::Raw, "unselected");
    // This number is followed through both moves below. The file in Unselected and the one later
    // back in Selects must both carry it, which shows that the bytes were renamed and not copied a
    // second time.
    const auto copied = inode_of(in_selects);

    j.decide(0, "reject");
    j.pass();
    EXPECT_FALSE(fs::exists(in_selects));
    EXPECT_EQ(inode_of(in_unselected), copied);
    EXPECT_TRUE(fs::exists(in_unselected.parent_path() / "IMG_0001.xmp"));  // the sidecar went along
    // The status follows the decision on each drive: verified becomes unselected here, and turns
    // back to verified below once the photo is a keeper again. Photo 1, whose decision did not
    // change, stays verified.
    EXPECT_EQ(j.copy_status(0, 1), "unselected");
    EXPECT_EQ(j.copy_status(0, 2), "unselected");
    EXPECT_EQ(j.copy_status(1, 1), "verified");

    j.decide(0, "keeper");
    j.pass();
    EXPECT_FALSE(fs::exists(in_unselected));
    EXPECT_EQ(inode_of(in_selects), copied);
    EXPECT_TRUE(fs::exists(in_selects.parent_path() / "IMG_0001.xmp"));
    EXPECT_EQ(j.copy_status(0, 1), "verified");
    EXPECT_EQ(j.copy_status(0, 2), "verified");
}

TEST(SelectsMirror, AFormerSelectFoundInBothFoldersFails) {
    MirrorJob j;
    j.two_selects();
    j.pass();
    // Something already sits at the Unselected path of photo 0 on the first drive; on the second,
    // photo 0 is found only in Unselected (moved there by hand), which needs no move.
    const auto blocker = j.on(j.sel1, "IMG_0001.JPG", Kind::Jpeg, "unselected");
    fs::create_directories(blocker.parent_path());
    testkit::write_file(blocker, "someone else's");
    const auto moved = j.on(j.sel2, "IMG_0001.JPG", Kind::Jpeg, "unselected");
    fs::create_directories(moved.parent_path());
    fs::rename(j.on(j.sel2, "IMG_0001.JPG", Kind::Jpeg, "selects"), moved);

    j.decide(0, "reject");
    j.pass();
    // Photo 0 now has a file under both names on the first drive, and a move would overwrite one
    // of them. The pass records a failure and leaves both files as they were. The second drive is
    // judged on its own and ends as unselected.
    EXPECT_EQ(j.copy_status(0, 1), "failed");
    EXPECT_EQ(j.copy_error(0, 1), "A file is already at Unselected");
    EXPECT_EQ(testkit::read_file(blocker), "someone else's");
    EXPECT_TRUE(fs::exists(j.on(j.sel1, "IMG_0001.JPG", Kind::Jpeg, "selects")));
    EXPECT_EQ(j.copy_status(0, 2), "unselected");
    // A failed non-select is not touched again.
    j.pass();
    EXPECT_EQ(j.copy_status(0, 1), "failed");
}

TEST(SelectsMirror, NothingIsMirroredWhileTheHandOffIsNotReady) {
    struct Case {
        const char* name;
        std::function<void(MirrorJob&)> arrange;
    };
    // Each entry spoils one thing in a job that is otherwise ready. Readiness belongs to the job
    // and not to the photo: the second entry makes only photo 1's full copy pending, yet photo 0
    // must not be mirrored either.
    const std::vector<Case> cases = {
        {"the job still runs", [](MirrorJob& j) { j.exec("UPDATE jobs SET status = 'running'"); }},
        {"a full copy is still owed", [](MirrorJob& j) { j.exec("UPDATE copies SET status = 'pending' WHERE dest_idx = 0 AND file_id = 1"); }},
        {"a photo waits for analysis", [](MirrorJob& j) { j.exec("UPDATE files SET cull_status = 'pending' WHERE id = 1"); }},
        {"a sort is due", [](MirrorJob& j) { j.exec("UPDATE files SET cull_override = 'reject' WHERE id = 0"); }},
        {"the job has no cull", [](MirrorJob& j) { j.exec("UPDATE jobs SET cull = 0"); }},
    };
    for (const auto& c : cases) {
        MirrorJob j;
        j.two_selects();
        // Has to follow two_selects(), which writes the rows that these statements change.
        c.arrange(j);
        // A hand-off that is not ready is no error: pass() still expects success. The drive must
        // stay empty, so not even a folder may be created on it.
        j.pass();
        EXPECT_TRUE(fs::is_empty(j.sel1)) << c.name;
        EXPECT_EQ(j.copy_status(0, 1), "pending") << c.name;
    }
}

// Puts one photo in each situation and runs a single pass, so it also shows that a photo's failure
// does not keep the later ones from being copied. E, the last, still ends as verified.
TEST(SelectsMirror, ACopyThatCannotBeProvenRightIsRecordedAsFailed) {
    MirrorJob j;
    j.photo("A.JPG", Kind::Jpeg);  // 0: no digest was recorded for it
    j.photo("B.JPG", Kind::Jpeg);  // 1: its working copy changed since the card was read
    j.photo("C.JPG", Kind::Jpeg);  // 2: gone from the working drive
    j.photo("D.JPG", Kind::Jpeg);  // 3: cannot be read
    j.photo("E.JPG", Kind::Jpeg);  // 4: fine
    j.write();
    j.sorted(0, "A.JPG", Kind::Jpeg, "selects", "a", false);
    const auto b = j.sorted(1, "B.JPG", Kind::Jpeg, "selects", "b");
    // The digest of "b" is already recorded, so the changed bytes can be read and copied without
    // trouble but cannot match the record.
    testkit::write_file(b, "b, changed");
    fs::remove(j.sorted(2, "C.JPG", Kind::Jpeg, "selects", "c"));
    const auto d = j.sorted(3, "D.JPG", Kind::Jpeg, "selects", "d");
    j.sorted(4, "E.JPG", Kind::Jpeg, "selects", "e");
    // A hook that returns an errno makes the open fail with it, and std::nullopt lets the open go
    // ahead. Only D's file on the working drive is refused.
    j.fs.on_open = [&](const fs::path& p, int) -> std::optional<int> {
        if (p == d) return EIO;
        return std::nullopt;
    };

    j.pass();
    EXPECT_EQ(j.copy_status(0, 1), "failed");
    EXPECT_EQ(j.copy_error(0, 1), "No original checksum was recorded for this photo.");
    EXPECT_EQ(j.copy_status(1, 1), "failed");
    EXPECT_EQ(j.copy_error(1, 1), "The copy did not match the original checksum.");
    // A missing working copy is not counted as a failure: the row stays pending with no error,
    // unlike D, which is there but cannot be read.
    EXPECT_EQ(j.copy_status(2, 1), "pending");
    EXPECT_EQ(j.copy_error(2, 1), "-");
    EXPECT_EQ(j.copy_status(3, 1), "failed");
    EXPECT_EQ(j.copy_error(3, 1), error::IoError::from_errno(EIO).display());
    EXPECT_EQ(j.copy_status(4, 1), "verified");
    // E is alone in the folder, so the copies of A, B and D left neither a final file nor a
    // temporary one behind.
    EXPECT_EQ(j.folder_names(j.on(j.sel1, "E.JPG", Kind::Jpeg, "selects").parent_path()),
              (std::vector<std::string>{"E.JPG"}));
}

TEST(SelectsMirror, TheSidecarOnTheDriveIsReplacedWholeOrNotAtAll) {
    MirrorJob j;
    j.photo("IMG_0001.CR3", Kind::Raw);
    j.write();
    const auto raw = j.sorted(0, "IMG_0001.CR3", Kind::Raw, "selects", "raw");
    testkit::write_file(raw.parent_path() / "IMG_0001.xmp", "<x:xmpmeta>new</x:xmpmeta>");
    const auto there = j.on(j.sel1, "IMG_0001.xmp", Kind::Raw, "selects");
    fs::create_directories(there.parent_path());
    testkit::write_file(there, "<x:xmpmeta>old</x:xmpmeta>");
    // The sidecar step is called directly here, without a pass, so that each call can be given its
    // own file system. The three calls build on each other: the first must leave the old text, the
    // second then has something to replace, and the third finds both sides equal.
    const handoff::Source source{j.job(), j.drive.string(), std::nullopt};
    const auto file = j.files()[0];

    // The replacing rename fails: the old sidecar stays whole and no temporary file is left.
    testkit::FaultyFs failing([](const testkit::FaultyFs::Call& c) -> std::optional<int> {
        if (c.op == testkit::FaultyFs::Op::rename) return EIO;
        return std::nullopt;
    });
    auto refused = source.sidecar(*j.store, j.sel1.string(), file, file.rel_path, failing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), error::IoError::from_errno(EIO).display());
    EXPECT_EQ(testkit::read_file(there), "<x:xmpmeta>old</x:xmpmeta>");
    EXPECT_EQ(j.folder_names(there.parent_path()), (std::vector<std::string>{"IMG_0001.xmp"}));

    testkit::FaultyFs watching;
    ASSERT_TRUE(source.sidecar(*j.store, j.sel1.string(), file, file.rel_path, watching));
    EXPECT_EQ(testkit::read_file(there), "<x:xmpmeta>new</x:xmpmeta>");
    // One successful rename puts the new text in place, so a reader of the drive sees the old
    // sidecar or the new one and never a partly written file.
    EXPECT_EQ(watching.count(testkit::FaultyFs::Op::rename, true), 1);
    // Equal already: nothing is written again.
    testkit::FaultyFs again;
    ASSERT_TRUE(source.sidecar(*j.store, j.sel1.string(), file, file.rel_path, again));
    EXPECT_EQ(again.count(testkit::FaultyFs::Op::rename), 0);
}

TEST(SelectsMirror, ACopyThatReadsBackDifferentlyLosesItsNameAndTheNextPassCopiesAgain) {
    MirrorJob j;
    j.photo("A.JPG", Kind::Jpeg);
    j.write();
    const auto a = j.sorted(0, "A.JPG", Kind::Jpeg, "selects", "the photo");
    const auto target = j.on(j.sel1, "A.JPG", Kind::Jpeg, "selects");
    // Flips one bit of the first byte, but only when the copy is read under its final name on the
    // first drive. Reads of the working copy and of the second drive stay true, so what fails is
    // the read-back and not the source. A read of zero bytes has nothing to change.
    j.fs.on_read = [&](const fs::path& p, char* buf, std::size_t n) {
        if (p == target && n > 0) buf[0] ^= 1;
    };
    j.pass();
    EXPECT_EQ(j.copy_status(0, 1), "failed");
    EXPECT_EQ(j.copy_error(0, 1), "Checksum mismatch after writing the Selects copy.");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(j.copy_status(0, 2), "verified");

    // With the hook gone the same copy succeeds. Unlike a failed former select, a failed select is
    // tried again by the next pass, without anyone resetting its row.
    j.fs.on_read = nullptr;
    j.pass();
    EXPECT_EQ(j.copy_status(0, 1), "verified");
    EXPECT_EQ(xxh128(target), xxh128(a));
}

// A select-first job: culled on the card, its selects copied from there once asked for.
struct SelectFirstJob : MirrorJob {
    fs::path card = dir / "card";

    // Replaces the destination list set up by the base constructor. There is no full copy here, so
    // sel1 becomes dest_idx 0 and sel2 becomes 1, one lower than in the other tests.
    SelectFirstJob() : MirrorJob(true) {
        photo("DCIM/IMG_0001.CR3", Kind::Raw);
        photo("DCIM/IMG_0002.JPG", Kind::Jpeg);
        photo("DCIM/IMG_0003.JPG", Kind::Jpeg, "reject");
        rows.destinations({sel1.string(), sel2.string()}, {db::DestinationRole::Selects, db::DestinationRole::Selects});
        // Calls the base's write() directly, because MirrorJob::write() resets only the copies
        // above dest_idx 0 and here index 0 is a selects-only drive too. The next statement makes
        // all copies pending.
        HandoffJob::write();
        exec("UPDATE copies SET status = 'pending'");
        exec("UPDATE jobs SET source = '" + card.string() + "'");
        for (auto [id, rel, place] : {std::tuple{0, "DCIM/IMG_0001.CR3", "selects"},
                                      std::tuple{1, "DCIM/IMG_0002.JPG", "selects"},
                                      std::tuple{2, "DCIM/IMG_0003.JPG", "others"}}) {
            // Only the place is recorded and no digest, because nothing has read the card in full
            // yet. The first copy has to record it.
            testkit::write_file(card / rel, std::string(rel) + " on the card");
            EXPECT_TRUE(store->set_cull_place("job", id, std::string(place)));
        }
    }
    // Sets the mark that the pass waits for in a select-first job. Without it the pass succeeds
    // but copies nothing.
    void request_copy() { exec("UPDATE jobs SET selects_copy_at = '2026-01-01T00:00:00Z'"); }
};

TEST(SelectsMirror, ASelectFirstJobCopiesFromTheCardOnlyOnceAskedAndSettlesItsStatus) {
    SelectFirstJob j;
    j.pass();
    EXPECT_TRUE(fs::is_empty(j.sel1));
    EXPECT_EQ(j.copy_status(0, 0), "pending");

    j.request_copy();
    // The second card read of the JPEG disagrees with the first, which recorded the digest.
    std::atomic<int> reads_of_jpeg{0};
    const auto jpeg = j.card / "DCIM/IMG_0002.JPG";
    j.fs.on_open = [&](const fs::path& p, int) -> std::optional<int> {
        // Counts opens, not single reads. The first open gives true bytes, so the first drive is
        // verified and the digest recorded. From the second open on, the count is above 1 and the
        // read hook changes the first byte, so the second drive's copy fails against that digest.
        if (p == jpeg) ++reads_of_jpeg;
        return std::nullopt;
    };
    j.fs.on_read = [&](const fs::path& p, char* buf, std::size_t n) {
        if (p == jpeg && reads_of_jpeg > 1 && n > 0) buf[0] ^= 1;
    };
    j.pass();
    const auto recorded = *j.store->source_hash("job", 1);
    ASSERT_TRUE(recorded);
    // The hook changes only what the pass reads, not the file on the card. The recorded digest
    // must therefore equal that of the real file.
    EXPECT_EQ(*recorded, xxh128(jpeg));
    EXPECT_EQ(j.copy_status(1, 0), "verified");
    EXPECT_EQ(j.copy_status(1, 1), "failed");
    EXPECT_EQ(j.copy_error(1, 1), "The copy did not match the original checksum.");
    EXPECT_FALSE(fs::exists(j.on(j.sel2, "DCIM/IMG_0002.JPG", Kind::Jpeg, "selects")));
    EXPECT_TRUE(temporaries_below(j.sel2).empty());
    EXPECT_EQ(j.copy_status(2, 0), "pending");  // the reject is never copied
    const auto raw = j.on(j.sel1, "DCIM/IMG_0001.CR3", Kind::Raw, "selects");
    EXPECT_EQ(xxh128(raw), xxh128(j.card / "DCIM/IMG_0001.CR3"));
    // Its sidecar is written from the cull view, straight onto the drive.
    EXPECT_THAT(testkit::read_file(raw.parent_path() / "IMG_0001.xmp"), HasSubstr("vusk:State=\"keeper\""));
    // One failed select is enough for "attention". After the next pass has made the missing copy,
    // the status settles to "complete", and the reject that was left pending does not hold it
    // back.
    EXPECT_EQ(j.job().status, "attention");

    j.fs.on_read = nullptr;
    j.pass();
    EXPECT_EQ(j.copy_status(1, 1), "verified");
    EXPECT_EQ(xxh128(j.on(j.sel2, "DCIM/IMG_0002.JPG", Kind::Jpeg, "selects")), xxh128(jpeg));
    EXPECT_EQ(j.job().status, "complete");
}

TEST(SelectsMirror, CardDataThatDisagreesWithAnEarlierReadNeverTakesTheFinalName) {
    SelectFirstJob j;
    j.request_copy();
    // Another read of the card records its digest while this copy reads the card.
    const auto jpeg = j.card / "DCIM/IMG_0002.JPG";
    const std::string earlier = "0123456789abcdef0123456789abcdef";
    // No digest is known when the pass begins. The hook records a different one just as the card
    // file is opened, so the copy can notice the conflict only after it has started reading.
    j.fs.on_open = [&](const fs::path& p, int) -> std::optional<int> {
        if (p == jpeg) (void)j.store->record_source_hash("job", 1, earlier);
        return std::nullopt;
    };
    j.pass();
    EXPECT_EQ(j.copy_status(1, 0), "failed");
    // The message quotes the first eight characters of the digest recorded earlier, here 01234567.
    EXPECT_EQ(j.copy_error(1, 0), "Card returned different data than an earlier read (01234567\u2026) \u2014 the card "
                                  "may be failing");
    EXPECT_FALSE(fs::exists(j.on(j.sel1, "DCIM/IMG_0002.JPG", Kind::Jpeg, "selects")));
    EXPECT_TRUE(temporaries_below(j.sel1).empty());
    // The earlier record wins: data read later must not replace it, or the conflict would vanish
    // from the store.
    EXPECT_EQ(*j.store->source_hash("job", 1), earlier);
    EXPECT_EQ(j.copy_status(0, 0), "verified");
    EXPECT_EQ(j.job().status, "attention");
}

TEST(SelectsMirror, TwoRequestsInQuickSuccessionStartOneThreadThatMakesTwoPasses) {
    MirrorJob j;
    j.photo("A.JPG", Kind::Jpeg);
    j.write();
    const auto a = j.sorted(0, "A.JPG", Kind::Jpeg, "selects", "the photo");
    // The first pass waits at its first file-system call until the test has looked.
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, go = false;
    // The hook may be called from the test's own thread too, so it looks at the calling thread's
    // name and lets others through. `entered` makes only the first call wait, otherwise the second
    // pass would stop here as well.
    j.fs.on_stat = [&](const fs::path&) {
        if (!testkit::read_file("/proc/thread-self/comm").starts_with("cull-mirror")) return;
        std::unique_lock lock(m);
        if (entered) return;
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return go; });
    };
    const auto table = j.env.mirror;
    handoff::spawn_mirror(j.env, j.destinations(), j.job());
    {
        std::unique_lock lock(m);
        // Going on only after the thread is inside its first pass makes the next two requests
        // arrive while it is running. The time limit turns a thread that never gets there into a
        // failure instead of a hang.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return entered; }));
    }
    // Requests made during a pass are not queued one by one. Both of these ask for the same
    // further pass, so three requests give two passes, not three.
    handoff::spawn_mirror(j.env, j.destinations(), j.job());
    handoff::spawn_mirror(j.env, j.destinations(), j.job());
    EXPECT_EQ(threads_named("cull-mirror"), 1);
    EXPECT_TRUE(table->running("job"));
    {
        // Set under the mutex, so the waiting thread cannot check `go` and then miss the wake-up.
        std::lock_guard lock(m);
        go = true;
    }
    cv.notify_all();
    // Waits up to 3000 times 10 ms, about 30 seconds. The thread uses the hook, which refers to
    // this test's locals, so it has to finish before they go out of scope.
    for (int i = 0; i < 3000 && table->running("job"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(table->running("job"));
    EXPECT_EQ(table->passes(), 2u);
    EXPECT_EQ(j.copy_status(0, 1), "verified");
    EXPECT_EQ(xxh128(j.on(j.sel2, "A.JPG", Kind::Jpeg, "selects")), xxh128(a));
}

TEST(SelectsMirror, AThreadThatCannotStartLeavesNoEntry) {
    MirrorJob j;
    j.photo("A.JPG", Kind::Jpeg);
    j.write();
    {
        testkit::ThreadStarterSwap refusing(testkit::refuse_thread_start);
        handoff::spawn_mirror(j.env, j.destinations(), j.job());
    }
    // An entry left behind would make the job look as if it were running, and later requests would
    // rely on a thread that does not exist.
    EXPECT_FALSE(j.env.mirror->running("job"));
    EXPECT_EQ(j.env.mirror->passes(), 0u);
    // Without a table nothing starts at all.
    j.env.mirror = nullptr;
    handoff::spawn_mirror(j.env, j.destinations(), j.job());
}

// In a private mount namespace, on a tmpfs that the test unmounts mid-pass.
CHILD_TEST(SelectsMirror, AnUnpluggedDriveIsLeftAtTheNextFileAndTheOtherCompletes, MountNamespace) {
    MirrorJob j;
    // The first selects-only drive is a volume's own mount folder: unplugged, a bare folder stays.
    const auto volumes = j.dir / "vols";
    const auto drive = volumes / "SELECTS";
    // Created before the mount, so this folder belongs to the file system underneath and shows
    // again once the tmpfs is gone. A pass that went on writing to the same path would fill it,
    // which the emptiness check below would catch.
    fs::create_directories(drive);
    ASSERT_EQ(::mount("tmpfs", drive.c_str(), "tmpfs", 0, "size=8m"), 0) << std::strerror(errno);
    // Replaces the constructor's list before write() stores it. The mounted drive takes dest_idx 1
    // and sel2 keeps 2.
    j.rows.destinations({j.drive.string(), drive.string(), j.sel2.string()},
                        {db::DestinationRole::Full, db::DestinationRole::Selects, db::DestinationRole::Selects});
    j.env.volume_roots = {volumes};
    constexpr int kFiles = 6;
    for (int i = 0; i < kFiles; ++i) j.photo("IMG_" + std::to_string(i) + ".JPG", Kind::Jpeg);
    j.write();
    for (int i = 0; i < kFiles; ++i)
        j.sorted(i, "IMG_" + std::to_string(i) + ".JPG", Kind::Jpeg, "selects", "photo " + std::to_string(i));
    std::atomic<bool> unplugged{false};
    j.fs.on_open = [&](const fs::path&, int) -> std::optional<int> {
        // Fires at the first open after photo 1 was verified on this drive. exchange() lets just
        // one caller unmount, even if opens come from several threads, and the plain check in
        // front spares the query afterwards. MNT_DETACH takes the drive off its path at once, even
        // with files still open on it.
        if (!unplugged && j.copy_status(1, 1) == "verified" && !unplugged.exchange(true))
            ::umount2(drive.c_str(), MNT_DETACH);
        return std::nullopt;
    };
    j.pass();
    ASSERT_TRUE(unplugged);
    EXPECT_TRUE(fs::is_empty(drive)) << "written onto the system disk";
    EXPECT_EQ(j.copy_status(0, 1), "verified");
    EXPECT_EQ(j.copy_status(1, 1), "verified");
    int untouched = 0;
    for (int i = 2; i < kFiles; ++i) {
        const auto status = j.copy_status(i, 1);
        EXPECT_TRUE(status == "pending" || status == "failed") << i << ": " << status;
        untouched += status == "pending";
    }
    // At most the file in hand when the drive went fails; the rest are left for a later pass.
    EXPECT_GE(untouched, kFiles - 3);
    for (int i = 0; i < kFiles; ++i) EXPECT_EQ(j.copy_status(i, 2), "verified") << i;
}

}  // namespace
}  // namespace vedeve::handofftest
