// A card offload to a local drive and to a folder on each of Dropbox, Box and Google Drive, through
// the test host over HTTP with every drive connected to its fake: the job completes with every
// cloud copy verified, each drive holds each file at job folder / card folder / target path with
// the card's bytes, the source hashes are xxhsum's, each folder is created once per drive and no
// drive sees more than four uploads at once.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "cloud/connected_host.hpp"
#include "db/store.hpp"
#include "support/testkit.hpp"
#include "util/sha256.hpp"

namespace vedeve {
namespace {

namespace fs = std::filesystem;
using cloud::Provider;
using json::Json;
using testing::kProviders;

constexpr std::uint64_t kMiB = 1024 * 1024;

// 200 files: RAW+JPEG pairs (some names with a blank and "é"), JPEGs, and one 100 MiB video.
void make_card(const fs::path& card) {
    int made = 0;
    testkit::write_file(card / "DCIM/100CANON/MVI_0001.MP4", testkit::seeded_bytes(100 * kMiB, 1));
    ++made;
    for (int n = 1; made < 200; ++n) {
        char stem[64];
        std::snprintf(stem, sizeof stem, n % 7 == 0 ? "DCIM/100CANON/IMG %04d \u00e9" : "DCIM/100CANON/IMG_%04d", n);
        const std::uint64_t size = 1000 + static_cast<std::uint64_t>(n) * 997;
        if (n % 5 == 0 || made == 199) {
            testkit::write_file(card / (std::string(stem) + ".JPG"), testkit::seeded_bytes(size, n));
            made += 1;
        } else {
            testkit::write_file(card / (std::string(stem) + ".CR3"), testkit::seeded_bytes(size * 3, n + 1000));
            testkit::write_file(card / (std::string(stem) + ".JPG"), testkit::seeded_bytes(size, n));
            made += 2;
        }
    }
}

bool finished(const std::vector<testkit::HostEvent>& events, const std::string& id) {
    for (const auto& e : events)
        if (e.name == "job-progress" && e.payload.value("jobId", "") == id && !e.payload.value("running", true))
            return true;
    return false;
}

std::string text(const fs::path& store_file, const std::string& sql, const std::string& id) {
    auto store = db::Store::open(store_file.string());
    if (!store) return store.error().display();
    auto v = (*store)->lock()->query_value<std::string>(sql, id);
    return v ? *v : v.error().display();
}

std::vector<std::string> column(const fs::path& store_file, const std::string& sql, const std::string& id) {
    auto store = db::Store::open(store_file.string());
    if (!store) return {};
    auto v = (*store)->lock()->query_column<std::string>(sql, id);
    return v ? *v : std::vector<std::string>{};
}

// "xxhsum -H2" of every file below `root`, by relative path.
std::map<std::string, std::string> xxhsums(const fs::path& root) {
    const std::string listing = testkit::run_capture("cd '" + root.string() +
                                                     "' && find . -type f -printf '%P\\0' | xargs -0 -r xxhsum -H2");
    std::map<std::string, std::string> sums;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        auto gap = line.find("  ");
        if (gap != std::string::npos) sums[line.substr(gap + 2)] = line.substr(0, gap);
    }
    return sums;
}

std::string digest_hex(const EVP_MD* md, const std::string& bytes) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &n, md, nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) out += hex[d[i] >> 4], out += hex[d[i] & 15];
    return out;
}

// The item at `path` ("/"-separated) below `folder` on a fake drive.
std::optional<fakes::DriveItem> at_path(fakes::DriveState& drive, std::string folder, const std::string& path) {
    std::optional<fakes::DriveItem> item;
    std::size_t from = 0;
    while (from <= path.size()) {
        const auto slash = path.find('/', from);
        const std::string part = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        item = drive.find(folder, part);
        if (!item) return std::nullopt;
        folder = item->id;
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    return item;
}

// The folders a fake drive holds, by parent id and name, each with how many times it was made.
std::map<std::pair<std::string, std::string>, int> folders_made(fakes::DriveState& drive) {
    std::lock_guard lk(drive.mutex);
    std::map<std::pair<std::string, std::string>, int> out;
    for (const auto& item : drive.items)
        if (item.folder) ++out[{item.parent, item.name}];
    return out;
}

TEST(CloudJobOverHttp, ACardReachesALocalDriveAndEachCloudDriveVerified) {
    testing::ConnectedDrives c(true, true, {{"VUSK_VEDEVE_TEST_TIME_SCALE", "100"}});
    ASSERT_TRUE(c.host->ready());
    auto& host = *c.host;
    const fs::path card = host.dir() / "volumes/EOS_DIGITAL";
    make_card(card);
    const fs::path local = host.dir() / "Backup";
    fs::create_directories(local);

    Json destinations = {local.string()};
    std::map<Provider::Value, std::string> tops;
    for (Provider p : kProviders) {
        const std::string top = c.fake(p).state().add_folder(cloud::root_folder(p), "Backups");
        tops[p] = top;
        destinations.push_back(cloud::CloudTarget{p, top, "Backups"}.text());
    }
    Json request = {{"sourceLabel", "CARD"}, {"previewLongEdge", 2048}, {"previewQuality", 85}, {"pairMode", "jpeg"}};
    request["source"] = card.string();
    request["destinations"] = destinations;
    request["jobName"] = "Wedding";
    request["cardSubfolders"] = {{"number", 1}};
    auto started = host.call("start_job", Json{{"request", request}});
    ASSERT_TRUE(started.ok) << started.error;
    const std::string id = started.value.get<std::string>();
    ASSERT_TRUE(host.wait_for([&](const auto& events) { return finished(events, id); }, std::chrono::seconds(400)))
        << "the job never finished";

    const auto store = host.store_file();
    EXPECT_EQ(text(store, "SELECT status FROM jobs WHERE id = ?1", id), "complete")
        << text(store, "SELECT group_concat(dest_idx || ':' || status || ':' || COALESCE(error, ''), char(10)) "
                       "FROM copies WHERE job_id = ?1 AND status <> 'verified'",
                id);
    EXPECT_EQ(text(store, "SELECT CAST(COUNT(*) AS TEXT) FROM copies WHERE job_id = ?1 AND status = 'verified'", id),
              std::to_string(4 * 200));

    // Where the local copy went tells the job and card folders; each drive mirrors it.
    const auto local_sums = xxhsums(local);
    ASSERT_EQ(local_sums.size(), 200u);
    const auto card_sums = xxhsums(card);
    std::set<std::string> folders;
    for (const auto& [rel, sum] : local_sums)
        for (auto f = fs::path(rel).parent_path(); !f.empty(); f = f.parent_path()) folders.insert(f.string());

    // Every source hash is xxhsum's of the card file.
    const auto hashes = column(store, "SELECT rel_path || char(9) || source_hash FROM files WHERE job_id = ?1", id);
    ASSERT_EQ(hashes.size(), 200u);
    for (const auto& row : hashes) {
        const auto tab = row.find('\t');
        EXPECT_EQ(row.substr(tab + 1), card_sums.at(row.substr(0, tab))) << row;
    }

    for (Provider p : kProviders) {
        auto& drive = c.fake(p).state();
        for (const auto& [rel, sum] : local_sums) {
            auto item = at_path(drive, tops[p], rel);
            ASSERT_TRUE(item && item->bytes) << p.display_name() << " " << rel;
            const std::string source = testkit::read_file(local / rel);
            ASSERT_EQ(item->size, source.size()) << rel;
            EXPECT_EQ(util::sha256_hex(*item->bytes), util::sha256_hex(source)) << rel;
            EXPECT_EQ(digest_hex(EVP_sha1(), *item->bytes), digest_hex(EVP_sha1(), source)) << rel;
            EXPECT_EQ(digest_hex(EVP_md5(), *item->bytes), digest_hex(EVP_md5(), source)) << rel;
            EXPECT_EQ(fakes::provider_hash(Provider::Dropbox, *item->bytes),
                      fakes::provider_hash(Provider::Dropbox, source))
                << rel;
        }
        const auto made = folders_made(drive);
        EXPECT_EQ(made.size(), folders.size() + 1) << p.display_name() << ": the job's folders and the top one";
        for (const auto& [where, times] : made) EXPECT_EQ(times, 1) << p.display_name() << " " << where.second;
        EXPECT_LE(drive.most_uploads.load(), 4) << p.display_name();
        EXPECT_GE(drive.most_uploads.load(), 2) << p.display_name() << ": uploads ran side by side";
    }
    EXPECT_EQ(text(store, "SELECT CAST(COUNT(*) AS TEXT) FROM copies WHERE job_id = ?1 AND error LIKE '%isn''t available%'", id),
              "0");
}

}  // namespace
}  // namespace vedeve
