// Card offload end to end through the test host over HTTP, driven only by the commands the
// interface calls: a generated card to two destinations, verified against xxhsum; a job straight
// into roots that already hold files of the same names.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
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

const Json kBase = {{"sourceLabel", "CARD"}, {"previewLongEdge", 2048}, {"previewQuality", 85}, {"pairMode", "jpeg"}};

// A camera card of `total` tiny files, each with its own bytes: RAW+JPEG pairs and videos in
// DCIM/100CANON, JPEGs in DCIM/101CANON, and hidden system files that a job never takes.
std::set<std::string> make_card(const fs::path& card, int total) {
    std::set<std::string> visible;
    const char* hidden[] = {".Trashes/501/x", ".fseventsd/0001", ".Spotlight-V100/store", "DCIM/._IMG_0001.JPG",
                            "DCIM/100CANON/.thumb"};
    for (const char* rel : hidden) testkit::write_file(card / rel, rel);
    int made = static_cast<int>(std::size(hidden));
    char rel[64];
    for (int n = 1; made < total; ++n) {
        auto add = [&](const char* pattern, int number) {
            if (made >= total) return;
            std::snprintf(rel, sizeof rel, pattern, number);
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
    const std::string listing = testkit::run_capture(
        "cd '" + root.string() + "' && find . -type f " + (hidden ? "" : "-not -path '*/.*' ") +
        "-printf '%P\\0' | xargs -0 -r xxhsum -H2 2>/dev/null");
    std::map<std::string, std::string> sums;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        auto gap = line.find("  ");
        if (gap != std::string::npos) sums[line.substr(gap + 2)] = line.substr(0, gap);
    }
    return sums;
}

// Each planned file of the job: its path on the source and its target below the job folder (the
// same path unless a clash gave it another name).
std::vector<std::pair<std::string, std::string>> planned_paths(const fs::path& store_file, const std::string& id) {
    auto store = db::Store::open(store_file.string());
    if (!store) return {};
    auto rows = (*store)->lock()->query_column<std::string>(
        "SELECT rel_path || char(9) || COALESCE(dest_rel, rel_path) FROM files WHERE job_id = ?1 ORDER BY id", id);
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& row : rows ? *rows : std::vector<std::string>{}) {
        auto tab = row.find('\t');
        out.emplace_back(row.substr(0, tab), row.substr(tab + 1));
    }
    return out;
}

bool finished(const std::vector<HostEvent>& events, const std::string& id, const std::string& status) {
    for (const auto& e : events)
        if (e.name == "job-progress" && e.payload.value("jobId", "") == id && e.payload.value("status", "") == status &&
            !e.payload.value("running", true))
            return true;
    return false;
}

std::int64_t count(const fs::path& store_file, const std::string& sql, const std::string& id) {
    auto store = db::Store::open(store_file.string());
    if (!store) return -1;
    auto v = (*store)->lock()->query_value<std::int64_t>(sql, id);
    return v ? *v : -1;
}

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
    std::size_t reports = 0;
    for (const auto& e : host.events()) reports += e.name == "job-progress" && e.payload["jobId"] == id;
    EXPECT_GE(reports, 1u);

    // Every planned file, read back from the store, is at its planned place on both drives with
    // the source's XXH3-128 as xxhsum computes it, and nothing else is there (no hidden file).
    const auto source_sums = xxh128_by_path(card);
    const auto planned = planned_paths(host.store_file(), id);
    ASSERT_EQ(planned.size(), visible.size());
    for (const auto& dest : {a, b}) {
        const auto copied = xxh128_by_path(dest, true);
        EXPECT_EQ(copied.size(), planned.size()) << dest;
        for (const auto& [rel, target] : planned) {
            ASSERT_TRUE(visible.contains(rel)) << rel;
            auto at = copied.find("Wedding/" + target);
            ASSERT_NE(at, copied.end()) << dest / "Wedding" / target;
            EXPECT_EQ(at->second, source_sums.at(rel)) << dest / "Wedding" / target;
        }
    }
    EXPECT_EQ(count(host.store_file(), "SELECT COUNT(*) FROM copies WHERE job_id = ?1 AND status = 'verified'", id),
              static_cast<std::int64_t>(2 * planned.size()));
    EXPECT_EQ(count(host.store_file(), "SELECT COUNT(*) FROM copies WHERE job_id = ?1", id),
              static_cast<std::int64_t>(2 * planned.size()));
    EXPECT_EQ(count(host.store_file(), "SELECT COUNT(*) FROM jobs WHERE id = ?1 AND status = 'complete'", id), 1);
}

TEST(OffloadOverHttp, StraightIntoRootsNumbersClashingShotsAndKeepsExistingFiles) {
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
    EXPECT_FALSE(fs::exists(a / "IMG_0001.CR3"));
    EXPECT_FALSE(fs::exists(b / "IMG_0001.JPG"));
    EXPECT_EQ(count(host.store_file(), "SELECT COUNT(*) FROM jobs WHERE id = ?1 AND folder_name = ''", id), 1);
}

}  // namespace
}  // namespace vedeve
