// Card offload end to end through the test host over HTTP, driven only by the commands the
// interface calls: a generated card to two destinations, verified against xxhsum; a job straight
// into roots that already hold files of the same names; a long CJK job name; jobs queued behind a
// running one; jobs cut short by a quit, resumed after a restart; a drive unplugged mid-job.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/store.hpp"
#include "support/testhost.hpp"
#include "support/testkit.hpp"

namespace vedeve {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testkit::HostEvent;

// The request fields that don't vary between tests. Each test copies this and adds its source and
// destinations; leaving out "jobName" sends the files straight into the destination roots.
const Json kBase = {{"sourceLabel", "CARD"}, {"previewLongEdge", 2048}, {"previewQuality", 85}, {"pairMode", "jpeg"}};

// A camera card of `total` tiny files, each with its own bytes: RAW+JPEG pairs and videos in
// DCIM/100CANON, JPEGs in DCIM/101CANON, and hidden system files that a job never takes.
std::set<std::string> make_card(const fs::path& card, int total) {
    // Only the names a job is expected to take are collected and returned; the hidden ones are
    // written but left out, so the set's size is the number of files to expect on each drive.
    std::set<std::string> visible;
    const char* hidden[] = {".Trashes/501/x", ".fseventsd/0001", ".Spotlight-V100/store", "DCIM/._IMG_0001.JPG",
                            "DCIM/100CANON/.thumb"};
    for (const char* rel : hidden) testkit::write_file(card / rel, rel);
    // The hidden files count towards `total`. With a total of 2000, five are hidden and 1995 are
    // visible.
    int made = static_cast<int>(std::size(hidden));
    char rel[64];
    for (int n = 1; made < total; ++n) {
        // The total is checked for each file and not for each number, so the card may end in the
        // middle of a pair. Ten numbers give 18 files (eight pairs, one JPEG, one video): for 1995
        // files, numbers 1 to 1100 give 1980, 1101 to 1107 give 14 more, and 1108 gets its CR3 but
        // no JPG.
        auto add = [&](const char* pattern, int number) {
            if (made >= total) return;
            std::snprintf(rel, sizeof rel, pattern, number);
            // The path and the number are part of the content, so no two files have equal bytes
            // and a copy put under the wrong name shows up as a wrong checksum.
            testkit::write_file(card / rel, std::string(rel) + " #" + std::to_string(n * 7919));
            visible.insert(rel);
            ++made;
        };
        if (n % 10 == 0) {
            add("DCIM/100CANON/MVI_%04d.MP4", n);
        } else if (n % 10 == 9) {
            add("DCIM/101CANON/IMG_%04d.JPG", n);
        } else {
            add("DCIM/100CANON/IMG_%04d.CR3", n);
            add("DCIM/100CANON/IMG_%04d.JPG", n);
        }
    }
    return visible;
}

// "xxhsum -H2" (a child process) of every file below `root` by its relative path: the visible
// ones, or with `hidden` also those in or below a folder or file whose name starts with a dot.
std::map<std::string, std::string> xxh128_by_path(const fs::path& root, bool hidden = false) {
    // The cd and %P make the printed paths relative to `root`, so the maps of a card and of its
    // copy can be compared directly. Names are passed with a NUL after each, which keeps "IMG_0001
    // (2).JPG" in one piece, and -r starts no xxhsum when there is no file. The root is put
    // between single quotes, so its own path must not contain one.
    const std::string listing = testkit::run_capture(
        "cd '" + root.string() + "' && find . -type f " + (hidden ? "" : "-not -path '*/.*' ") +
        "-printf '%P\\0' | xargs -0 -r xxhsum -H2 2>/dev/null");
    std::map<std::string, std::string> sums;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        // Each line is the digest, two blanks and the path. The digest has no blanks, so the first
        // pair of them is the separator even when the name holds more; lines without one are
        // skipped.
        auto gap = line.find("  ");
        if (gap != std::string::npos) sums[line.substr(gap + 2)] = line.substr(0, gap);
    }
    return sums;
}

// Each planned file of the job: its path on the source and its target below the job folder (the
// same path unless a clash gave it another name).
std::vector<std::pair<std::string, std::string>> planned_paths(const fs::path& store_file, const std::string& id) {
    // Opens the host's database file beside the running host. When that or the query fails the
    // list is empty, which the callers notice by comparing sizes.
    auto store = db::Store::open(store_file.string());
    if (!store) return {};
    // Joins both paths with a tab so that one text column can carry them, to be split at the first
    // tab below. dest_rel is null for a file that keeps its name, so the source path stands in for
    // it.
    auto rows = (*store)->lock()->query_column<std::string>(
        "SELECT rel_path || char(9) || COALESCE(dest_rel, rel_path) FROM files WHERE job_id = ?1 ORDER BY id", id);
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& row : rows ? *rows : std::vector<std::string>{}) {
        auto tab = row.find('\t');
        out.emplace_back(row.substr(0, tab), row.substr(tab + 1));
    }
    return out;
}

// Both the status and the end of the runner are required. A report without a "running" field
// counts as still running, so an incomplete payload can't end a wait early.
bool finished(const std::vector<HostEvent>& events, const std::string& id, const std::string& status) {
    for (const auto& e : events)
        if (e.name == "job-progress" && e.payload.value("jobId", "") == id && e.payload.value("status", "") == status &&
            !e.payload.value("running", true))
            return true;
    return false;
}

// The statement must take the job id as its one parameter. A failure gives -1, which no COUNT can
// return, so it can't pass for a real result of 0.
std::int64_t count(const fs::path& store_file, const std::string& sql, const std::string& id) {
    auto store = db::Store::open(store_file.string());
    if (!store) return -1;
    auto v = (*store)->lock()->query_value<std::int64_t>(sql, id);
    return v ? *v : -1;
}

// Job ids are 32 lower-case hexadecimal digits; the type is checked first because
// get<std::string>() throws on any other kind of value.
bool is_job_id(const Json& v) {
    if (!v.is_string()) return false;
    auto s = v.get<std::string>();
    return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(OffloadOverHttp, GeneratedCardReachesTwoDestinationsVerified) {
    testkit::TestHost host;
    const fs::path card = host.dir() / "volumes/EOS_DIGITAL";
    const auto visible = make_card(card, 2000);
    const fs::path a = host.dir() / "Backup A", b = host.dir() / "Backup B";
    fs::create_directories(a);
    fs::create_directories(b);

    Json request = kBase;
    request["source"] = card.string();
    request["destinations"] = {a.string(), b.string()};
    request["jobName"] = "Wedding";
    auto started = host.call("start_job", Json{{"request", request}});
    ASSERT_TRUE(started.ok) << started.error;
    ASSERT_TRUE(is_job_id(started.value)) << started.value.dump();
    const std::string id = started.value.get<std::string>();

    ASSERT_TRUE(host.wait_for([&](const auto& events) { return finished(events, id, "complete"); }))
        << "no final job-progress";
    // Honest progress: no destination's verified count ever goes back, and the last report says
    // every file is verified on both drives.
    Json last;
    // One running maximum per destination. Each report must reach at least the previous count, and
    // `last` ends up as the job's final report because the events are walked in order.
    std::vector<std::int64_t> verified_so_far(2, 0);
    for (const auto& e : host.events()) {
        if (e.name != "job-progress" || e.payload["jobId"] != id) continue;
        last = e.payload;
        // An ASSERT, since the loop below indexes both destinations.
        ASSERT_EQ(e.payload["destinations"].size(), 2u) << e.payload.dump();
        for (std::size_t d = 0; d < 2; ++d) {
            const auto verified = e.payload["destinations"][d]["verified"].get<std::int64_t>();
            EXPECT_GE(verified, verified_so_far[d]) << "destination " << d;
            verified_so_far[d] = verified;
        }
    }
    EXPECT_EQ(last["folderName"], "Wedding");
    EXPECT_EQ(last["backupComplete"], true);
    for (const auto& d : last["destinations"]) {
        EXPECT_EQ(d["verified"], visible.size()) << d.dump();
        EXPECT_EQ(d["total"], visible.size()) << d.dump();
        EXPECT_EQ(d["failed"], 0) << d.dump();
    }

    // Every planned file, read back from the store, is at its planned place on both drives with
    // the source's XXH3-128 as xxhsum computes it, and nothing else is there (no hidden file).
    const auto source_sums = xxh128_by_path(card);
    const auto planned = planned_paths(host.store_file(), id);
    ASSERT_EQ(planned.size(), visible.size());
    for (const auto& dest : {a, b}) {
        // Hidden files are included on the drives, though not on the card, so a leftover temporary
        // or a copied system file would raise the count.
        const auto copied = xxh128_by_path(dest, true);
        // Equal sizes here, together with every planned target being found below, mean that the
        // drive holds the planned files and nothing more.
        EXPECT_EQ(copied.size(), planned.size()) << dest;
        for (const auto& [rel, target] : planned) {
            ASSERT_TRUE(visible.contains(rel)) << rel;
            auto at = copied.find("Wedding/" + target);
            ASSERT_NE(at, copied.end()) << dest / "Wedding" / target;
            EXPECT_EQ(at->second, source_sums.at(rel)) << dest / "Wedding" / target;
        }
    }
    // One copy row per file and drive, 2 × 1995 = 3990. The same count without the status
    // condition follows, so there is no row left in another state.
    EXPECT_EQ(count(host.store_file(), "SELECT COUNT(*) FROM copies WHERE job_id = ?1 AND status = 'verified'", id),
              static_cast<std::int64_t>(2 * planned.size()));
    EXPECT_EQ(count(host.store_file(), "SELECT COUNT(*) FROM copies WHERE job_id = ?1", id),
              static_cast<std::int64_t>(2 * planned.size()));
    EXPECT_EQ(count(host.store_file(), "SELECT COUNT(*) FROM jobs WHERE id = ?1 AND status = 'complete'", id), 1);

    auto history = host.call("job_history");
    ASSERT_TRUE(history.ok) << history.error;
    ASSERT_EQ(history.value.size(), 1u) << history.value.dump();
    const auto& entry = history.value[0];
    EXPECT_EQ(entry["id"], id);
    EXPECT_EQ(entry["status"], "complete");
    EXPECT_EQ(entry["jobName"], "Wedding");
    EXPECT_EQ(entry["files"], planned.size());
    EXPECT_EQ(entry["destinations"], 2);
    // The history counts files and not copies: 1995 here, although 3990 copies were verified.
    EXPECT_EQ(entry["verified"], planned.size());
    EXPECT_EQ(entry["failed"], 0);
}

TEST(OffloadOverHttp, StraightIntoRootsNumbersClashingShotsAndKeepsExistingFiles) {
    // Each drive holds a different half of the pair IMG_0001: A the JPEG, B the RAW. One clash on
    // one drive is enough to rename both halves on both drives, so the pair stays together and
    // every drive gets the same names. IMG_0002 clashes with nothing and keeps its name.
    testkit::TestHost host;
    const fs::path shoot = host.dir() / "shoot";
    testkit::write_file(shoot / "IMG_0001.JPG", "new jpeg");
    testkit::write_file(shoot / "IMG_0001.CR3", "new raw");
    testkit::write_file(shoot / "IMG_0002.JPG", "second jpeg");
    const fs::path a = host.dir() / "A", b = host.dir() / "B";
    testkit::write_file(a / "IMG_0001.JPG", "old jpeg on A");
    testkit::write_file(b / "IMG_0001.CR3", "old raw on B");

    Json request = kBase;
    request["source"] = shoot.string();
    request["destinations"] = {a.string(), b.string()};
    auto started = host.call("start_job", Json{{"request", request}});
    ASSERT_TRUE(started.ok) << started.error;
    const std::string id = started.value.get<std::string>();
    ASSERT_TRUE(host.wait_for([&](const auto& events) { return finished(events, id, "complete"); }));

    for (const auto& dest : {a, b}) {
        EXPECT_EQ(testkit::read_file(dest / "IMG_0001 (2).JPG"), "new jpeg") << dest;
        EXPECT_EQ(testkit::read_file(dest / "IMG_0001 (2).CR3"), "new raw") << dest;
        EXPECT_EQ(testkit::read_file(dest / "IMG_0002.JPG"), "second jpeg") << dest;
    }
    EXPECT_EQ(testkit::read_file(a / "IMG_0001.JPG"), "old jpeg on A");
    EXPECT_EQ(testkit::read_file(b / "IMG_0001.CR3"), "old raw on B");
    // The other half of the pair wasn't written under its plain name either, even though that name
    // was free on this drive.
    EXPECT_FALSE(fs::exists(a / "IMG_0001.CR3"));
    EXPECT_FALSE(fs::exists(b / "IMG_0001.JPG"));
    // An empty folder name is how a job straight into the roots is stored.
    EXPECT_EQ(count(host.store_file(), "SELECT COUNT(*) FROM jobs WHERE id = ?1 AND folder_name = ''", id), 1);
}

TEST(OffloadOverHttp, ALongCjkJobNameStillGivesFoldersThatTakeTheCopies) {
    testkit::TestHost host;
    const fs::path card = host.dir() / "volumes/EOS_DIGITAL";
    testkit::write_file(card / "DCIM/100CANON/IMG_0001.JPG", "jpeg");
    testkit::write_file(card / "DCIM/100CANON/IMG_0001.CR3", "raw");
    const fs::path drive = host.dir() / "Drive";
    fs::create_directories(drive);
    std::string name;
    for (int i = 0; i < 120; ++i) name += "\u5a5a\u793c";  // 720 bytes of "wedding"

    // The same card twice: the second job's folder takes " (2)" and still fits in 255 bytes.
    std::vector<std::string> folders;
    // The second run starts only after the first has completed, so the first job's folder is
    // already on the drive when the second picks its name.
    for (int run = 0; run < 2; ++run) {
        Json request = kBase;
        request["source"] = card.string();
        request["destinations"] = {drive.string()};
        request["jobName"] = name;
        auto started = host.call("start_job", Json{{"request", request}});
        ASSERT_TRUE(started.ok) << started.error;
        const std::string id = started.value.get<std::string>();
        ASSERT_TRUE(host.wait_for([&](const auto& events) { return finished(events, id, "complete"); })) << run;
        // The folder name is read back from the host rather than rebuilt here, so the checks below
        // use the one the job really took.
        auto snapshot = host.call("get_snapshot", Json{{"jobId", id}});
        ASSERT_TRUE(snapshot.ok) << snapshot.error;
        folders.push_back(snapshot.value["folderName"].get<std::string>());
    }
    EXPECT_EQ(folders[0], name.substr(0, 255));  // 85 whole characters of 3 bytes
    // " (2)" takes 4 bytes and leaves 251; 83 characters of 3 bytes make 249, and one more would
    // be too long.
    EXPECT_EQ(folders[1], name.substr(0, 249) + " (2)");
    for (const auto& folder : folders) {
        // The path uses the name exactly as reported, so this fails if the file system was given
        // another one. The message shows the length in bytes, the figure that matters here.
        EXPECT_EQ(testkit::read_file(drive / folder / "DCIM/100CANON/IMG_0001.JPG"), "jpeg") << folder.size();
        EXPECT_EQ(testkit::read_file(drive / folder / "DCIM/100CANON/IMG_0001.CR3"), "raw") << folder.size();
    }
}

// Three RAW+JPEG pairs of 16 KiB: at the copy rate below a job runs for about 1.5 s per drive.
void make_small_card(const fs::path& card) {
    // The letter changes with the number and the extension is added at the end, so all six files
    // differ and a swapped copy can't have the right checksum.
    for (int n = 1; n <= 3; ++n)
        for (const char* ext : {"CR3", "JPG"})
            testkit::write_file(card / "DCIM/100CANON" / ("IMG_000" + std::to_string(n) + "." + ext),
                                std::string(16384, static_cast<char>('a' + n)) + ext);
}
// Text, because it is handed over as an environment variable. At this rate one file of the small
// card (16387 bytes) takes about a quarter of a second, long enough for a test to act while the
// job is still running.
const char* const kSlowRate = "65536";

// The index of the first event that `match` accepts, or the number of events when none does.
std::size_t first_event(const std::vector<HostEvent>& events, const std::function<bool(const HostEvent&)>& match) {
    // Returning the size for "not found" lets callers test for presence with ASSERT_LT(index,
    // events.size()) before they use the index.
    for (std::size_t i = 0; i < events.size(); ++i)
        if (match(events[i])) return i;
    return events.size();
}

TEST(OffloadOverHttp, QueuedJobOnABusyCardStartsByItselfWhenTheFirstEnds) {
    testkit::TestHost host(testkit::TestHost::Env{{"VUSK_VEDEVE_TEST_COPY_RATE", kSlowRate}});
    const fs::path card = host.dir() / "volumes/EOS_DIGITAL";
    make_small_card(card);
    const fs::path a = host.dir() / "A", b = host.dir() / "B";
    fs::create_directories(a);
    fs::create_directories(b);

    Json first_request = kBase;
    first_request["source"] = card.string();
    first_request["destinations"] = {a.string()};
    first_request["jobName"] = "First";
    auto first = host.call("start_job", Json{{"request", first_request}});
    ASSERT_TRUE(first.ok) << first.error;
    const std::string first_id = first.value.get<std::string>();

    // Copied from the first request, so the source is the same card, which is what makes the
    // second job wait. The destination, the name and the queue flag are then replaced or added.
    Json second_request = first_request;
    second_request["destinations"] = {b.string()};
    second_request["jobName"] = "Second";
    second_request["queue"] = true;
    auto second = host.call("start_job", Json{{"request", second_request}});
    ASSERT_TRUE(second.ok) << second.error;
    ASSERT_TRUE(is_job_id(second.value)) << second.value.dump();
    const std::string second_id = second.value.get<std::string>();
    // The queued state is checked both in the stored row and in the snapshot. These checks need
    // the first job to be still running, which the slow rate provides.
    EXPECT_EQ(count(host.store_file(), "SELECT COUNT(*) FROM jobs WHERE id = ?1 AND status = 'queued'", second_id), 1);
    auto waiting = host.call("get_snapshot", Json{{"jobId", second_id}});
    ASSERT_TRUE(waiting.ok) << waiting.error;
    EXPECT_EQ(waiting.value["status"], "queued");
    EXPECT_EQ(waiting.value["running"], false);
    // Guards the test itself: had the first job already completed, the second would have had
    // nothing to wait for and the order check below would prove nothing.
    EXPECT_FALSE(finished(host.events(), first_id, "complete")) << "the first job ended too soon to test the queue";

    ASSERT_TRUE(host.wait_for([&](const auto& events) { return finished(events, second_id, "complete"); }))
        << "the queued job never completed";
    // Taken once the second job has completed, so one list holds the reports of both jobs, and
    // positions in it can be compared as points in time.
    const auto events = host.events();
    const auto first_end = first_event(events, [&](const HostEvent& e) {
        return e.name == "job-progress" && e.payload["jobId"] == first_id && e.payload["running"] == false;
    });
    const auto second_start = first_event(events, [&](const HostEvent& e) {
        return e.name == "job-progress" && e.payload["jobId"] == second_id && e.payload["running"] == true;
    });
    ASSERT_LT(first_end, events.size());
    EXPECT_EQ(events[first_end].payload["status"], "complete");
    EXPECT_LT(first_end, second_start) << "the queued job ran beside the first one on the same card";

    const auto source_sums = xxh128_by_path(card);
    // Both maps are keyed by relative path, so this one comparison covers missing files, extra
    // files and wrong bytes. Hidden files are included on the drive, so a temporary left behind
    // would fail it too.
    EXPECT_EQ(xxh128_by_path(a / "First", true), source_sums);
    EXPECT_EQ(xxh128_by_path(b / "Second", true), source_sums);
    EXPECT_FALSE(fs::exists(a / "Second"));
    EXPECT_FALSE(fs::exists(b / "First"));
    for (const auto& id : {first_id, second_id})
        EXPECT_EQ(count(host.store_file(), "SELECT COUNT(*) FROM copies WHERE job_id = ?1 AND status = 'verified'", id),
                  6)
            << id;
}

TEST(OffloadOverHttp, JobsQueuedOnOneCardRunOneAfterAnotherWhenTheRunningOneIsStopped) {
    testkit::TestHost host(testkit::TestHost::Env{{"VUSK_VEDEVE_TEST_COPY_RATE", kSlowRate}});
    const fs::path card = host.dir() / "volumes/EOS_DIGITAL";
    make_small_card(card);
    const fs::path drive = host.dir() / "Drive";
    fs::create_directories(drive);

    std::vector<std::string> ids;
    // All three ask to be queued. The card is free for the first, so it starts at once, and the
    // other two wait behind it.
    for (const char* name : {"One", "Two", "Three"}) {
        Json request = kBase;
        request["source"] = card.string();
        request["destinations"] = {drive.string()};
        request["jobName"] = name;
        request["queue"] = true;
        auto started = host.call("start_job", Json{{"request", request}});
        ASSERT_TRUE(started.ok) << name << ": " << started.error;
        ids.push_back(started.value.get<std::string>());
    }
    // Waits for a report of the running first job, so the stop below hits a job in progress and
    // not one that hasn't begun.
    ASSERT_TRUE(host.wait_for([&](const auto& events) {
        for (const auto& e : events)
            if (e.name == "job-progress" && e.payload["jobId"] == ids[0] && e.payload["running"] == true) return true;
        return false;
    }));
    auto stopped = host.call("stop_job", Json{{"jobId", ids[0]}});
    ASSERT_TRUE(stopped.ok) << stopped.error;

    // Nothing is called for the waiting jobs after the stop: they have to start by themselves,
    // although the job in front of them was stopped and didn't complete.
    ASSERT_TRUE(host.wait_for([&](const auto& events) {
        return finished(events, ids[1], "complete") && finished(events, ids[2], "complete");
    })) << "the waiting jobs did not both complete";
    ASSERT_TRUE(finished(host.events(), ids[0], "stopped"));

    // Each job's reports from its first running one to its end: no two of these spans overlap.
    const auto events = host.events();
    // Positions in the event list: the first report with running true and the first with running
    // false, for each job.
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (const auto& id : ids) {
        const auto begin = first_event(events, [&](const HostEvent& e) {
            return e.name == "job-progress" && e.payload["jobId"] == id && e.payload["running"] == true;
        });
        const auto end = first_event(events, [&](const HostEvent& e) {
            return e.name == "job-progress" && e.payload["jobId"] == id && e.payload["running"] == false;
        });
        // This also fails when a job never reported running, as `begin` is then the size of the
        // list, and when a report with running false came before the first running one.
        ASSERT_LT(begin, end) << id;
        spans.emplace_back(begin, end);
    }
    EXPECT_LT(spans[0].second, spans[1].first);
    EXPECT_LT(spans[0].second, spans[2].first);
    // The order of the two waiting jobs isn't fixed here; either may go first so long as one ends
    // before the other begins.
    EXPECT_TRUE(spans[1].second < spans[2].first || spans[2].second < spans[1].first)
        << "two waiting jobs ran at once on the same card";

    const auto source_sums = xxh128_by_path(card);
    // Only these two are compared with the card. "One" was stopped partway, so its folder may lack
    // files.
    EXPECT_EQ(xxh128_by_path(drive / "Two", true), source_sums);
    EXPECT_EQ(xxh128_by_path(drive / "Three", true), source_sums);
}

TEST(OffloadOverHttp, JobsCutShortByAQuitAreStoppedAfterARestartAndResumeToCompleteCopies) {
    // Owned by the test and declared before both hosts, so it outlives them. Both get the same
    // base path, which is how the second host finds the first one's database and drive.
    testkit::TempDir base;
    const fs::path card = base / "volumes/EOS_DIGITAL";
    make_small_card(card);
    const fs::path drive = base / "Drive";
    fs::create_directories(drive);

    std::vector<std::string> ids;
    {
        testkit::TestHost host(testkit::TestHost::Env{{"VUSK_VEDEVE_TEST_COPY_RATE", kSlowRate}}, base.path());
        for (const char* name : {"Running", "Waiting"}) {
            Json request = kBase;
            request["source"] = card.string();
            request["destinations"] = {drive.string()};
            request["jobName"] = name;
            request["queue"] = true;
            auto started = host.call("start_job", Json{{"request", request}});
            ASSERT_TRUE(started.ok) << name << ": " << started.error;
            ids.push_back(started.value.get<std::string>());
        }
        // At least one verified copy is required before the quit, so the resume has both finished
        // and unfinished work to deal with. In this generic lambda the type of `e` depends on the
        // argument, so the call needs "template" before get<int>.
        ASSERT_TRUE(host.wait_for([&](const auto& events) {
            for (const auto& e : events)
                if (e.name == "job-progress" && e.payload["jobId"] == ids[0] && e.payload["running"] == true &&
                    e.payload["destinations"][0]["verified"].template get<int>() >= 1)
                    return true;
            return false;
        }));
        // SIGTERM asks for an orderly quit, and the exit code 0 confirms it. Waiting for the end
        // matters as well: the next host opens the same database.
        host.signal(SIGTERM);
        EXPECT_EQ(host.wait_end().code, 0);
    }

    testkit::TestHost again({}, base.path());
    auto unfinished = again.call("unfinished_jobs");
    ASSERT_TRUE(unfinished.ok) << unfinished.error;
    // Both jobs are listed: the one cut off while copying and the one that was still queued. Both
    // come back as "stopped", and neither has started by itself.
    ASSERT_EQ(unfinished.value.size(), 2u) << unfinished.value.dump();
    for (const auto& entry : unfinished.value) EXPECT_EQ(entry["status"], "stopped") << entry.dump();

    // Each job is waited for before the next is resumed. They share one card, so the second would
    // otherwise meet a busy source.
    for (std::size_t j = 0; j < ids.size(); ++j) {
        auto resumed = again.call("resume_job", Json{{"jobId", ids[j]}});
        ASSERT_TRUE(resumed.ok) << resumed.error;
        ASSERT_TRUE(again.wait_for([&](const auto& events) { return finished(events, ids[j], "complete"); }))
            << ids[j];
    }
    const auto source_sums = xxh128_by_path(card);
    // (A copy in flight at the quit may leave its hidden temporary file behind.)
    for (const char* folder : {"Running", "Waiting"}) EXPECT_EQ(xxh128_by_path(drive / folder), source_sums) << folder;
    EXPECT_EQ(again.call("unfinished_jobs").value, Json::array());
}

TEST(OffloadOverHttp, TwoJobsStartedAtOnceIntoOneRootWithClashingNamesBothComplete) {
    // The slow rate keeps the first job copying while the second is planned, so the names the
    // second has to avoid may not be on the drive yet.
    testkit::TestHost host(testkit::TestHost::Env{{"VUSK_VEDEVE_TEST_COPY_RATE", kSlowRate}});
    const fs::path root = host.dir() / "Drive";
    fs::create_directories(root);
    const fs::path bodies[] = {host.dir() / "body-a", host.dir() / "body-b"};
    for (int b = 0; b < 2; ++b)
        for (const char* name : {"IMG_0001.JPG", "IMG_0001.CR3", "IMG_0002.JPG"})
            testkit::write_file(bodies[b] / name, std::string(20000, static_cast<char>('a' + b)) + name);

    // Straight into the root, no job folder and no card number, one right after the other.
    std::vector<std::string> ids;
    // No "queue" flag is needed: the two source folders don't overlap, so the jobs may run side by
    // side into the same root.
    for (const auto& body : bodies) {
        Json request = kBase;
        request["source"] = body.string();
        request["destinations"] = {root.string()};
        auto started = host.call("start_job", Json{{"request", request}});
        ASSERT_TRUE(started.ok) << started.error;
        ids.push_back(started.value.get<std::string>());
    }
    for (const auto& id : ids)
        ASSERT_TRUE(host.wait_for([&](const auto& events) { return finished(events, id, "complete"); })) << id;

    // Every planned file of both jobs is at its own target with its source's bytes.
    std::set<std::string> targets;
    for (int b = 0; b < 2; ++b) {
        const auto source_sums = xxh128_by_path(bodies[b]);
        for (const auto& [rel, target] : planned_paths(host.store_file(), ids[b])) {
            // The set is shared by both jobs, so insert() fails as soon as two files, of one job
            // or of both, were given the same target.
            EXPECT_TRUE(targets.insert(target).second) << target << " planned twice";
            // Indexing a missing target gives an empty string, so an absent file fails as a
            // mismatch here; at() throws only if the source itself has no such path.
            EXPECT_EQ(xxh128_by_path(root)[target], source_sums.at(rel)) << target;
        }
    }
    // Three files from each source. Together with the count on the drive this shows that nothing
    // was overwritten and nothing extra is visible.
    EXPECT_EQ(targets.size(), 6u);
    EXPECT_EQ(xxh128_by_path(root).size(), 6u);
    // The clashing pair is numbered as a whole. Which of the two jobs gets the " (2)" names isn't
    // checked.
    EXPECT_TRUE(targets.count("IMG_0001 (2).JPG") && targets.count("IMG_0001 (2).CR3"));
}

// The hidden temporary files below `root` by name.
std::set<std::string> temporaries(const fs::path& root) {
    // The iterator doesn't skip names that begin with a dot, which these have. Paths are returned
    // relative to `root`, so one expected set serves both drives.
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().filename().string().ends_with(".vuskpart")) out.insert(e.path().lexically_relative(root).string());
    return out;
}

TEST(OffloadOverHttp, AResumeAfterACrashRemovesTheJobsOwnLeftoverTemporariesOnly) {
    testkit::TempDir base;
    const fs::path card = base / "volumes/EOS_DIGITAL";
    make_small_card(card);
    for (int n = 4; n <= 7; ++n)  // about a second each at the slowed rate: copies are left when it dies
        testkit::write_file(card / "DCIM/100CANON" / ("IMG_000" + std::to_string(n) + ".JPG"),
                            std::string(65536, static_cast<char>('a' + n)));
    const fs::path drives[] = {base / "DriveA", base / "DriveB"};
    for (const auto& d : drives) fs::create_directories(d);

    std::string id;
    {
        testkit::TestHost host(testkit::TestHost::Env{{"VUSK_VEDEVE_TEST_COPY_RATE", kSlowRate}}, base.path());
        Json request = kBase;
        request["source"] = card.string();
        request["destinations"] = {drives[0].string(), drives[1].string()};
        request["jobName"] = "Crash";
        auto started = host.call("start_job", Json{{"request", request}});
        ASSERT_TRUE(started.ok) << started.error;
        id = started.value.get<std::string>();
        // Waits on the second drive's count, so when the crash comes some work there is already
        // verified while the larger files are still to be copied.
        ASSERT_TRUE(host.wait_for([&](const auto& events) {
            for (const auto& e : events)
                if (e.name == "job-progress" && e.payload["jobId"] == id && e.payload["running"] == true &&
                    e.payload["destinations"][1]["verified"].template get<int>() >= 1)
                    return true;
            return false;
        }));
        // SIGKILL can't be handled, so the host gets no chance to tidy up or to store a status.
        // The exit code isn't checked; the wait only makes sure the process is gone before another
        // one opens its database.
        host.signal(SIGKILL);
        host.wait_end();
    }
    // What the crash left in the middle of a copy on each drive, and a temporary of another job
    // that may still be writing beside it.
    const std::string own = ".vusk-" + id.substr(0, 8) + "-Qx7pZ2.vuskpart";
    const std::string other = ".vusk-ffffffff-Ab3dE9.vuskpart";
    for (const auto& d : drives) {
        testkit::write_file(d / "Crash/DCIM/100CANON" / own, "half a photo");
        testkit::write_file(d / "Crash/DCIM/100CANON" / other, "another job's copy");
    }

    // Started without the slow rate, so the rest of the job is copied at full speed.
    testkit::TestHost again({}, base.path());
    auto resumed = again.call("resume_job", Json{{"jobId", id}});
    ASSERT_TRUE(resumed.ok) << resumed.error;
    ASSERT_TRUE(again.wait_for([&](const auto& events) { return finished(events, id, "complete"); }));
    for (const auto& d : drives) {
        // Exactly one temporary may remain on each drive, the other job's. Anything the killed
        // host really left behind would be listed here as well and fail the test.
        EXPECT_EQ(temporaries(d), std::set<std::string>{"Crash/DCIM/100CANON/" + other}) << d;
        EXPECT_EQ(testkit::read_file(d / "Crash/DCIM/100CANON" / other), "another job's copy");
        // Hidden files are left out on both sides, since the other job's temporary is meant to
        // stay.
        EXPECT_EQ(xxh128_by_path(d / "Crash"), xxh128_by_path(card)) << d;
    }
}

TEST(OffloadOverHttp, ADriveUnpluggedMidJobEndsInAttentionAndARetryAfterReplugCompletes) {
    testkit::TestHost host(testkit::TestHost::Env{{"VUSK_VEDEVE_TEST_COPY_RATE", kSlowRate}});
    const fs::path card = host.dir() / "volumes/EOS_DIGITAL";
    make_small_card(card);
    // A rename stands in for the unplugging: the path of B stops existing while its contents are
    // kept, and the rename back brings the same files to the same path.
    const fs::path a = host.dir() / "A", b = host.dir() / "B", unplugged = host.dir() / "B unplugged";
    fs::create_directories(a);
    fs::create_directories(b);
    Json request = kBase;
    request["source"] = card.string();
    request["destinations"] = {a.string(), b.string()};
    request["jobName"] = "Wedding";
    auto started = host.call("start_job", Json{{"request", request}});
    ASSERT_TRUE(started.ok) << started.error;
    const std::string id = started.value.get<std::string>();
    // Destination 1 is B. One verified copy there is needed before the drive goes, so the result
    // is a mixture of verified and failed copies.
    ASSERT_TRUE(host.wait_for([&](const auto& events) {
        for (const auto& e : events)
            if (e.name == "job-progress" && e.payload["jobId"] == id &&
                e.payload["destinations"][1]["verified"].template get<int>() >= 1)
                return true;
        return false;
    }));
    fs::rename(b, unplugged);
    // A job with a lost drive still ends by itself, as "attention" rather than "complete", once A
    // has been served.
    ASSERT_TRUE(host.wait_for([&](const auto& events) { return finished(events, id, "attention"); }));

    // What was verified on B before it went is there; every other copy to B failed, those never
    // written with the reason (a copy caught between its write and its read-back fails too, with
    // the read's own error); A has it all. (A copy in flight at the unplugging may leave its
    // hidden temporary file behind.)
    const auto written = static_cast<std::int64_t>(xxh128_by_path(unplugged).size());
    const auto on_b = [&](const std::string& condition) {
        return count(host.store_file(), "SELECT COUNT(*) FROM copies WHERE job_id = ?1 AND dest_idx = 1 AND " + condition,
                     id);
    };
    const auto verified = on_b("status = 'verified'");
    EXPECT_GE(verified, 1);
    // A file may have been written and not yet read back when the drive went, so the verified
    // count can be lower than the written one but not higher.
    EXPECT_LE(verified, written);
    EXPECT_LT(written, 6);
    // Every copy to B that isn't verified must be failed, with none left pending. If three were
    // written and two verified, four have failed, and at least 6 - 3 = 3 of them carry the "not
    // available" text checked next.
    EXPECT_EQ(on_b("status = 'failed'"), 6 - verified);
    EXPECT_GE(on_b("status = 'failed' AND error = 'The backup destination " + b.string() + " is not available'"),
              6 - written);
    const auto source_sums = xxh128_by_path(card);
    EXPECT_EQ(xxh128_by_path(a / "Wedding", true), source_sums);
    auto history = host.call("job_history");
    ASSERT_TRUE(history.ok) << history.error;
    EXPECT_EQ(history.value[0]["status"], "attention");
    EXPECT_EQ(history.value[0]["verified"], verified);  // files verified on both drives
    // A file that failed on B counts as failed even though its copy on A is verified.
    EXPECT_EQ(history.value[0]["failed"], 6 - verified);

    fs::rename(unplugged, b);
    // The same job is retried under the same id, so the wait below looks for "complete", a status
    // this job can't have reported before, as its first run ended in "attention".
    auto retried = host.call("retry_failed", Json{{"jobId", id}});
    ASSERT_TRUE(retried.ok) << retried.error;
    ASSERT_TRUE(host.wait_for([&](const auto& events) { return finished(events, id, "complete"); }));
    EXPECT_EQ(xxh128_by_path(b / "Wedding"), source_sums);
    // Six files on two drives make twelve verified copies: the failed rows were turned into
    // verified ones.
    EXPECT_EQ(count(host.store_file(), "SELECT COUNT(*) FROM copies WHERE job_id = ?1 AND status = 'verified'", id), 12);
}

}  // namespace
}  // namespace vedeve
