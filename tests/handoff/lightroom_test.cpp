// The Lightroom hand-off on a real store and real folders: the request file byte for byte, the
// refusals in their order, the rename rule, the flush of the "pending" folder before the job is
// marked, and two hand-offs of one job at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <future>
#include <thread>

#include "fakes/faulty_fs.hpp"
#include "handoff/lightroom.hpp"
#include "handoff_test_support.hpp"
#include "util/json.hpp"

namespace vedeve::handofftest {
namespace {

using media::Kind;
using Op = testkit::FaultyFs::Op;
using ::testing::ElementsAre;

// A finished culling job with its photos still unsorted on the working drive, a home folder for
// the requests, and the file-system calls of the hand-off recorded.
struct LightroomJob : HandoffJob {
    // Given to send() as an argument, so these tests work on a temporary home without setting the
    // HOME variable.
    fs::path requests = handoff::request_folder(dir / "home");
    fs::path pending = requests / "pending";
    testkit::FaultyFs faulty;

    // env holds a plain pointer to the member, so a LightroomJob must stay where it was built; a
    // copy would go on using the file system of the first one.
    LightroomJob() { env.fs = &faulty; }

    // Two keepers and, when asked, one reject, on the drive where the copy put them.
    void photos(bool with_reject = false) {
        photo("IMG_1.CR3", Kind::Raw);
        photo("IMG_2.JPG", Kind::Jpeg);
        if (with_reject) photo("IMG_3.JPG", Kind::Jpeg, "reject");
        // The rows go into the store before the files are placed, because put() takes the job row
        // from there to find the path.
        write();
        put("IMG_1.CR3", Kind::Raw);
        put("IMG_2.JPG", Kind::Jpeg);
        if (with_reject) put("IMG_3.JPG", Kind::Jpeg);
    }

    // Reads the destinations and the job anew on each call, so changes a test made with exec()
    // since the last one are part of what is sent.
    Result<handoff::HandoffStatus> send() { return handoff::send(env, destinations(), job(), requests); }

    std::optional<std::string> handoff_at() { return *store->handoff_at("job"); }
    fs::path request(const std::string& id = "job") { return pending / (id + ".json"); }
    // A refused hand-off may leave no folder at all, and listing a missing folder throws, so that
    // case counts as empty.
    std::vector<std::string> pending_names() { return fs::exists(pending) ? folder_names(pending) : std::vector<std::string>{}; }
};

std::vector<std::string> keys_of(const json::Json& o) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : o.items()) keys.push_back(k);
    return keys;
}

TEST(LightroomHandoff, SortsThenPlacesTheRequestAndMarksTheJob) {
    LightroomJob j;
    j.photos();
    auto sent = j.send();
    ASSERT_TRUE(sent) << sent.error().display();
    EXPECT_EQ(sent->state, handoff::HandoffState::Sent);
    ASSERT_TRUE(sent->sent_at);
    EXPECT_EQ(j.handoff_at(), sent->sent_at);
    const auto folder = j.drive / "Cull job";
    EXPECT_TRUE(fs::exists(folder / "Selects/IMG_1.CR3"));
    EXPECT_TRUE(fs::exists(folder / "Selects/IMG_2.JPG"));
    // The status of the sort still names the Others folder that the request leaves out.
    ASSERT_TRUE(sent->others);
    // Without a reject no Others folder is made. The status gives its path all the same, while the
    // request below says null.
    EXPECT_FALSE(fs::exists(sent->others->path));

    EXPECT_THAT(j.pending_names(), ElementsAre("job.json"));
    const auto text = testkit::read_file(j.request());
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '\n');
    auto parsed = json::parse_strict(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_THAT(keys_of(*parsed),
                ElementsAre("createdAt", "jobId", "jobName", "others", "selects", "smartPreviews", "version"));
    const auto created = (*parsed)["createdAt"].get<std::string>();
    EXPECT_LE(created, *sent->sent_at);
    // Compared as raw bytes: keys in alphabetical order, no spaces and nothing after the closing
    // brace. The time is the one part that can't be known beforehand, so it is taken from the
    // parsed text.
    EXPECT_EQ(text, R"({"createdAt":")" + created + R"(","jobId":"job","jobName":"Cull job","others":null,"selects":")" +
                        (folder / "Selects").string() + R"(","smartPreviews":true,"version":1})");
    // Created with 0666 before the process's mask, and renamed into place.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(j.request().c_str(), &st), 0);
    // The mask is read by setting it to 0 and putting it back, since umask has no plain read. With
    // a mask of 022 this expects 0666 & ~022 = 0644; the 0777 cuts the file type off st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    const auto calls = j.faulty.calls();
    // A rename is recorded under its target, so the final name is what to look for.
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [&](const auto& c) {
        return c.op == Op::rename && c.path == j.request().string() && c.ok;
    }));
}

TEST(LightroomHandoff, NamesTheOthersFolderWhenItExistsAndTheJobNameWhenGiven) {
    LightroomJob j;
    j.photos(true);
    j.exec("UPDATE jobs SET job_name = 'Smith wedding'");
    auto sent = j.send();
    ASSERT_TRUE(sent) << sent.error().display();
    auto parsed = *json::parse_strict(testkit::read_file(j.request()));
    EXPECT_EQ(parsed["others"], (j.drive / "Cull job/Others").string());
    EXPECT_EQ(parsed["jobName"], "Smith wedding");
    EXPECT_TRUE(fs::exists(j.drive / "Cull job/Others/IMG_3.JPG"));

    // An empty job name counts as none.
    LightroomJob blank;
    blank.photos();
    blank.exec("UPDATE jobs SET job_name = ''");
    ASSERT_TRUE(blank.send());
    // The name falls back to "Cull job", which is also the name of the job's folder on the drive.
    EXPECT_EQ((*json::parse_strict(testkit::read_file(blank.request())))["jobName"], "Cull job");
}

TEST(LightroomHandoff, RefusesInOrderAfterTheSortAndWritesNothing) {
    struct Case {
        const char* what;
        std::function<void(LightroomJob&)> prepare;
        std::string_view answer;
        bool sorted;  // whether the sort moved the photos (a select-first sort only records places)
    };
    // Each case spoils one condition of a job that would otherwise be sent, so its answer can come
    // only from the check it is meant for. A folder name of ".." can't lead to a Selects folder
    // below the drive.
    const Case cases[] = {
        {"waiting", [](LightroomJob& j) { j.exec("UPDATE jobs SET status = 'running'"); }, handoff::kSendWaiting, false},
        {"sent",
         [](LightroomJob& j) { ASSERT_TRUE(j.store->set_handoff_at("job", std::string("2026-01-02T03:04:05Z"))); },
         handoff::kAlreadySent, false},
        {"off", [](LightroomJob& j) { j.exec("UPDATE jobs SET cull = 0"); }, handoff::kSendOff, false},
        {"no Selects folder", [](LightroomJob& j) { j.exec("UPDATE jobs SET folder_name = '..'"); },
         handoff::kNoSelectsFolder, false},
        {"select-first, copy not asked for",
         [](LightroomJob& j) { j.exec("UPDATE jobs SET select_first = 1"); }, handoff::kCopySelectsFirst, false},
    };
    for (const auto& c : cases) {
        LightroomJob j;
        j.photos();
        c.prepare(j);
        auto sent = j.send();
        ASSERT_FALSE(sent) << c.what;
        EXPECT_EQ(sent.error().display(), c.answer) << c.what;
        // Refusals are plain messages, unlike the failed file calls further down, which keep their
        // I/O error.
        EXPECT_TRUE(sent.error().is_msg()) << c.what;
        EXPECT_TRUE(j.pending_names().empty()) << c.what;
        EXPECT_EQ(fs::exists(j.drive / "Cull job/Selects/IMG_2.JPG"), c.sorted) << c.what;
    }
}

// A select-first job may be handed over once its selects are all on the drive: the copy was
// asked for and no file of it is left, where a failed file keeps done below total.
TEST(LightroomHandoff, ASelectFirstJobWaitsUntilEveryCopyOfItsSelectsIsDone) {
    // No photo is put on the drive here, so the decision rests on the rows alone. The state of the
    // second copy has to be set after write(), which marks all copies as verified.
    auto select_first = [](LightroomJob& j, bool requested, const std::string& second_copy) {
        j.rows.select_first().destinations({j.drive.string()}, {db::DestinationRole::Selects});
        j.photo("IMG_1.JPG", Kind::Jpeg);
        j.photo("IMG_2.JPG", Kind::Jpeg);
        j.write();
        j.exec("UPDATE copies SET status = 'verified' WHERE file_id = 0");
        j.exec("UPDATE copies SET status = '" + second_copy + "' WHERE file_id = 1");
        if (requested) j.exec("UPDATE jobs SET selects_copy_at = '2026-01-01T00:00:00Z'");
    };
    struct Case {
        bool requested;
        const char* second_copy;
        std::optional<std::string_view> refusal;
    };
    // Both conditions are needed. In the first case 2 of 2 copies are done but nobody asked for
    // them; with a failed or pending second copy only 1 of 2 is done; the last case has both and
    // is sent.
    const Case cases[] = {
        {false, "verified", handoff::kCopySelectsFirst},
        {true, "failed", handoff::kCopySelectsFirst},
        {true, "pending", handoff::kCopySelectsFirst},
        {true, "verified", std::nullopt},
    };
    for (const auto& c : cases) {
        LightroomJob j;
        select_first(j, c.requested, c.second_copy);
        auto sent = j.send();
        const std::string what = std::string(c.requested ? "asked, " : "not asked, ") + c.second_copy;
        if (c.refusal) {
            ASSERT_FALSE(sent) << what;
            EXPECT_EQ(sent.error().display(), *c.refusal) << what;
            EXPECT_TRUE(j.pending_names().empty()) << what;
        } else {
            ASSERT_TRUE(sent) << what << ": " << sent.error().display();
            EXPECT_THAT(j.pending_names(), ElementsAre("job.json")) << what;
        }
    }
}

// A job that copied the whole card is never held back by its selects-only copies.
TEST(LightroomHandoff, AJobThatIsNotSelectFirstIgnoresItsSelectsCopyProgress) {
    LightroomJob j;
    const auto sel = j.dir / "sel";
    fs::create_directories(sel);
    j.rows.destinations({j.drive.string(), sel.string()}, {db::DestinationRole::Full, db::DestinationRole::Selects});
    j.photos();
    // Destination 1 is the selects-only one; the full copy at index 0 stays verified.
    j.exec("UPDATE copies SET status = 'failed' WHERE dest_idx = 1");
    auto sent = j.send();
    ASSERT_TRUE(sent) << sent.error().display();
    ASSERT_TRUE(sent->copy);
    // The unfinished copy is still reported in the status. A select-first job with the same
    // progress would be refused.
    EXPECT_LT(sent->copy->done, sent->copy->total);
}

TEST(LightroomHandoff, AJobIdThatCannotNameAFileIsRefusedAfterTheSort) {
    for (const char* id : {"a b", "../up", "x.y"}) {
        LightroomJob j;
        // The fixture's own rows are fixed to the id "job", so the job with the odd id is built
        // and sent by hand here.
        testkit::CullJob rows(id);
        rows.destinations({j.drive.string()});
        rows.photo("IMG_1.JPG").kind(Kind::Jpeg).override_state("keeper");
        rows.write(*j.store);
        j.exec("UPDATE jobs SET status = 'complete'; UPDATE copies SET status = 'verified'");
        const auto job = *j.store->job(id);
        const auto photo = *pipeline::placed_path(j.drive.string(), job, "IMG_1.JPG", Kind::Jpeg, std::nullopt);
        fs::create_directories(photo.parent_path());
        testkit::write_file(photo, "photo");
        auto sent = handoff::send(j.env, *j.store->destinations(id), job, j.requests);
        ASSERT_FALSE(sent) << id;
        EXPECT_EQ(sent.error().display(), handoff::kBadJobId) << id;
        // The id is checked before the "pending" folder is made, so an id like "../up" never
        // becomes part of a path that is written to.
        EXPECT_FALSE(fs::exists(j.pending)) << id;
        EXPECT_EQ(*j.store->handoff_at(id), std::nullopt) << id;
        // The photo has moved to its Selects place, which shows that the sort ran before the
        // refusal.
        EXPECT_TRUE(fs::exists(*pipeline::placed_path(j.drive.string(), job, "IMG_1.JPG", Kind::Jpeg, "selects"))) << id;
    }
}

TEST(LightroomHandoff, JobIdsThatNameAFile) {
    // The accepted ids consist of ASCII letters, digits, "-" and "_". Any dot is refused, also in
    // "a.json", and so are separators, white space, letters outside ASCII and the empty id.
    for (const char* id : {"job", "c011ed00-0000_Z9", "A"}) EXPECT_TRUE(handoff::usable_file_name(id)) << id;
    for (const char* id : {"", ".", "..", "a/b", "a b", "a.json", "caf\xc3\xa9", "a\nb", "a\\b"})
        EXPECT_FALSE(handoff::usable_file_name(id)) << id;
}

TEST(LightroomRequest, OnlyTheStandardEscapesAndInvalidBytesInPathsBecomeTheReplacementCharacter) {
    handoff::LightroomRequest r;
    r.created_at = "2026-03-04T05:06:07Z";
    r.job_id = "j1";
    r.job_name = "Caf\xc3\xa9 \"A\\B\"\t/1\x01";
    r.selects = "/media/Ana/Sel\xff/Selects";
    // The byte C3 opens a two-byte sequence that the slash doesn't complete, and the FF in the
    // path above can't occur in UTF-8 at all. Each becomes one U+FFFD, the bytes EF BF BD, and the
    // slash after it is kept.
    r.others = "/media/Ana/\xc3/Others";
    EXPECT_EQ(handoff::request_text(r),
              "{\"createdAt\":\"2026-03-04T05:06:07Z\",\"jobId\":\"j1\",\"jobName\":\"Caf\xc3\xa9 \\\"A\\\\B\\\"\\t/1\\u0001\","
              "\"others\":\"/media/Ana/\xef\xbf\xbd/Others\",\"selects\":\"/media/Ana/Sel\xef\xbf\xbd/Selects\","
              "\"smartPreviews\":true,\"version\":1}");
}

TEST(LightroomRequest, AFailedRenameRemovesTheTemporaryFileAndSaysSo) {
    LightroomJob j;
    j.photos();
    // A rule answers the error number a call should fail with, or nothing to let it through. Only
    // the rename to the final name fails here, so the sort can still move its photos.
    j.faulty.set_rule([](const testkit::FaultyFs::Call& c) -> std::optional<int> {
        if (c.op == Op::rename && c.path.ends_with("/job.json")) return EXDEV;
        return std::nullopt;
    });
    auto sent = j.send();
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().display(),
              "Couldn't place the Lightroom request: " + error::IoError::from_errno(EXDEV).display());
    // An empty list also means that no "job.json.tmp" is left over.
    EXPECT_TRUE(j.pending_names().empty());
    EXPECT_EQ(j.handoff_at(), std::nullopt);
}

TEST(LightroomRequest, AFailedWriteOrFlushAnswersItsFileErrorAndLeavesTheJobUnmarked) {
    // The three steps that bring the temporary file onto the medium. A failure in any one must end
    // the hand-off before the rename, so the final name never appears.
    for (const Op failing : {Op::open, Op::write, Op::fsync}) {
        LightroomJob j;
        j.photos();
        j.faulty.set_rule([&](const testkit::FaultyFs::Call& c) -> std::optional<int> {
            if (c.op == failing && c.path.ends_with("job.json.tmp")) return ENOSPC;
            return std::nullopt;
        });
        auto sent = j.send();
        ASSERT_FALSE(sent);
        // Here the file error is passed on as it is, while a failed rename is wrapped in a
        // sentence of its own.
        EXPECT_TRUE(sent.error().is_io());
        EXPECT_EQ(sent.error().display(), error::IoError::from_errno(ENOSPC).display());
        EXPECT_FALSE(fs::exists(j.request()));
        EXPECT_EQ(j.handoff_at(), std::nullopt);
    }
}

// The new name in "pending" reaches the medium before the job is marked as sent: after a power
// cut a job never reads "sent" without its request.
TEST(LightroomRequest, ThePendingFolderIsFlushedAfterTheRenameAndBeforeTheJobIsMarked) {
    LightroomJob j;
    j.photos();
    // The outer optional tells whether the folder was flushed at all, the inner one what the job's
    // mark was at that moment. A single optional couldn't tell "never flushed" from "flushed while
    // unmarked".
    std::optional<std::optional<std::string>> mark_at_flush;
    j.faulty.set_rule([&](const testkit::FaultyFs::Call& c) -> std::optional<int> {
        // The rule serves as a probe: it looks into the store in the middle of the hand-off and
        // lets every call through.
        if (c.op == Op::fsync && c.path == j.pending.string()) mark_at_flush = *j.store->handoff_at("job");
        return std::nullopt;
    });
    ASSERT_TRUE(j.send());
    ASSERT_TRUE(mark_at_flush);
    EXPECT_EQ(*mark_at_flush, std::nullopt);
    EXPECT_TRUE(j.handoff_at());
    const auto calls = j.faulty.calls();
    auto at = [&](Op op, const fs::path& path) {
        return std::find_if(calls.begin(), calls.end(), [&](const auto& c) { return c.op == op && c.path == path.string(); });
    };
    const auto renamed = at(Op::rename, j.request());
    const auto flushed = at(Op::fsync, j.pending);
    ASSERT_NE(renamed, calls.end());
    ASSERT_NE(flushed, calls.end());
    // The order counts because flushing a folder covers only names already in it; a flush before
    // the rename wouldn't keep the new name.
    EXPECT_LT(renamed - calls.begin(), flushed - calls.begin());
}

TEST(LightroomRequest, AFailedFlushOfThePendingFolderLeavesTheJobUnmarkedAndALaterSendWritesAgain) {
    LightroomJob j;
    j.photos();
    j.faulty.set_rule([&](const testkit::FaultyFs::Call& c) -> std::optional<int> {
        if (c.op == Op::fsync && c.path == j.pending.string()) return EIO;
        return std::nullopt;
    });
    auto failed = j.send();
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is_io());
    EXPECT_EQ(failed.error().display(), error::IoError::from_errno(EIO).display());
    EXPECT_EQ(j.handoff_at(), std::nullopt);

    // Takes the rule away, so the second attempt meets a working file system.
    j.faulty.set_rule(nullptr);
    const auto before = j.faulty.count(Op::rename, true);
    auto sent = j.send();
    ASSERT_TRUE(sent) << sent.error().display();
    // The first attempt has already sorted the photos, so the one new rename is that of the
    // request. The failed attempt therefore doesn't count as sent, and the request is written
    // anew.
    EXPECT_EQ(j.faulty.count(Op::rename, true), before + 1);
    EXPECT_EQ(j.handoff_at(), sent->sent_at);
    EXPECT_THAT(j.pending_names(), ElementsAre("job.json"));
}

// A file system that counts how many requests are being written at once. The first writer
// waits up to a second for a second one to open the request too, so two hand-offs that are not
// kept apart are sure to overlap.
class OverlapFs : public platform::FsWrapper {
public:
    OverlapFs() : platform::FsWrapper(platform::real_fs()) {}
    platform::FsResult<int> open(const platform::FsPath& path, int flags, mode_t mode) override {
        // Only the temporary request files are counted; other files are opened without waiting.
        if (path.string().ends_with(".json.tmp")) {
            std::unique_lock lock(m_);
            most_ = std::max(most_, ++writing_);
            changed_.notify_all();
            // Waiting gives up the mutex, which lets a second writer in. If it comes, it counts 2,
            // wakes the first and most_ stays 2. If the hand-offs are kept apart, nobody comes,
            // the wait ends after a second and the count stays 1.
            changed_.wait_for(lock, std::chrono::seconds(1), [&] { return writing_ > 1; });
        }
        return target().open(path, flags, mode);
    }
    platform::FsResult<void> rename(const platform::FsPath& from, const platform::FsPath& to) override {
        // The writer is counted until its rename has returned, whether it worked or not, so a
        // request opened before that moment is an overlap.
        auto done = target().rename(from, to);
        if (from.string().ends_with(".json.tmp")) {
            std::lock_guard lock(m_);
            --writing_;
        }
        return done;
    }
    int most() {
        std::lock_guard lock(m_);
        return most_;
    }

private:
    std::mutex m_;
    std::condition_variable changed_;
    int writing_ = 0;
    int most_ = 0;
};

TEST(LightroomHandoff, TwoHandOffsOfOneJobAtOnceSendItOnce) {
    LightroomJob j;
    OverlapFs overlap;
    // Takes the place of the recording file system for this test.
    j.env.fs = &overlap;
    j.photos();
    const auto destinations = j.destinations();
    // Both threads get this one row, read while the job was still unsent. The loser can therefore
    // learn that the job was sent only from the store, inside the hand-off.
    const auto job = j.job();
    auto one = [&] { return handoff::send(j.env, destinations, job, j.requests); };
    auto a = std::async(std::launch::async, one);
    auto b = std::async(std::launch::async, one);
    const std::vector<Result<handoff::HandoffStatus>> answers{a.get(), b.get()};
    int sent = 0;
    int refused = 0;
    for (const auto& answer : answers) {
        if (answer) ++sent;
        else if (answer.error().display() == handoff::kAlreadySent) ++refused;
    }
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(refused, 1);
    // One sent and one refused could also come about by luck with overlapping writes; a peak of 1
    // shows that the writes really were kept apart.
    EXPECT_EQ(overlap.most(), 1);
    EXPECT_THAT(j.pending_names(), ElementsAre("job.json"));
    EXPECT_TRUE(json::parse_strict(testkit::read_file(j.request())));
}

}  // namespace
}  // namespace vedeve::handofftest
