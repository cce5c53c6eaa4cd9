// RAW originals through the test host, over HTTP, with the gallery and storage fakes in this
// process: a job in mode "full" archives its RAW files while it runs, and a stopped job's
// originals (a sidecar added since included) are archived after a restart with no command, but
// not by a signed-out host.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "db/store.hpp"
#include "fakes/folio_fake.hpp"
#include "support/testhost.hpp"
#include "support/testkit.hpp"
#include "support/waits.hpp"
#include "util/json.hpp"
#include "util/runtime.hpp"

namespace vedeve::originals {
namespace {

namespace fs = std::filesystem;
using fakes::Reply;
using json::Json;
using namespace std::chrono_literals;

// Create requests go to this path, and the complete call of an original to its id below it. It
// also serves as a prefix to recognise any originals request in the log.
constexpr const char* kPrefix = "/api/publish/galleries/g1/originals";

// A signed-in account whose plan archives RAW files, with part URLs on `storage`.
void script_account(fakes::FolioFake& fake, const fakes::StorageFake& storage) {
    // Replies set with `always` stay in place, so they also serve the later hosts that talk to the
    // same fake after a restart.
    fake.always("POST", "/api/auth/login", Reply::json(200, R"({"user":{"name":"Ana","email":"ana@example.com"}})"));
    fake.always("GET", "/api/workspaces",
                Reply::json(200, R"({"workspaces":[{"id":"w1","name":"Studio","kind":"studio","role":"owner"}]})"));
    fake.always("POST", "/api/publish/tokens", Reply::json(200, R"({"token":"tok-raw"})"));
    fake.always("POST", "/api/auth/logout", Reply::empty(204));
    fake.always("GET", "/api/lightroom/connect",
                Reply::json(200, R"({"workspace":{"id":"w1","name":"Studio"},"galleries":[{"id":"g1","title":"Wedding"}]})"));
    fake.always("GET", "/api/publish/galleries", Reply::json(200, R"({"galleries":[{"id":"g1","title":"Wedding"}]})"));
    fake.use_storage(storage);
    // Small parts make each test file a multi-part upload: 41,111 bytes are two parts of 16,384
    // and a last one of 8,343.
    fake.set("part_size", 16 * 1024);
    fake.set("capabilities", Json::array({"originals_archive"}));
    fake.set("plan", Json{{"id", "pro"}, {"name", "Pro"}, {"raw", true}, {"video", false}});
}

// A card of RAW files made of seeded random bytes.
std::map<std::string, std::string> make_card(const fs::path& card, int count) {
    // The fixed seed gives the same card on each run. The files still differ from each other,
    // because the generator runs on from one to the next.
    std::mt19937 random(7);
    std::map<std::string, std::string> out;
    for (int i = 1; i <= count; ++i) {
        // Each file has its own size, 41,111 then 42,222 then 43,333 bytes, and none is a multiple
        // of the part size, so the last part is a short one.
        std::string bytes(40'000 + i * 1'111, '\0');
        for (auto& b : bytes) b = static_cast<char>(random());
        const std::string name = "IMG_" + std::to_string(i) + ".CR3";
        testkit::write_file(card / name, bytes);
        out[name] = bytes;
    }
    return out;
}

// An error also counts as the end, so a failed job doesn't hold the wait until its limit. Callers
// must check the outcome separately.
bool ended(const std::vector<testkit::HostEvent>& events, const std::string& id) {
    for (const auto& e : events) {
        if (e.name == "job-error" && e.payload.value("jobId", "") == id) return true;
        // A missing `running` counts as true, so an incomplete event can't end the wait. With
        // `running` false, the status must also have left "running".
        if (e.name == "job-progress" && e.payload.value("jobId", "") == id && !e.payload.value("running", true) &&
            e.payload.value("status", "") != "running")
            return true;
    }
    return false;
}

std::string start_job(const testkit::TestHost& host, const fs::path& card, const fs::path& backup) {
    Json request = {{"sourceLabel", "CARD"}, {"previewLongEdge", 2048}, {"previewQuality", 85}, {"pairMode", "both"}};
    request["source"] = card.string();
    request["destinations"] = {backup.string()};
    request["jobName"] = "Wedding";
    request["gallery"] = {{"id", "g1"}, {"title", "Wedding"}};
    request["originals"] = "full";
    auto started = host.call("start_job", Json{{"request", request}});
    EXPECT_TRUE(started.ok) << started.error;
    // A refused start is recorded above and gives an empty id.
    return started.ok ? started.value.get<std::string>() : "";
}

// key → status of the job's originals rows in the host's store.
std::map<std::string, std::string> originals(const fs::path& store_file) {
    std::map<std::string, std::string> out;
    // Opens the store by its file while the host may be using it. A store that can't be opened or
    // queried yet gives an empty map, which pollers take as "not there yet".
    auto store = db::Store::open(store_file.string());
    if (!store) return out;
    // The lock is held until the rows are read, since the statement belongs to the locked
    // connection.
    auto c = (*store)->lock();
    auto st = c->cached("SELECT key, status FROM originals ORDER BY key");
    if (!st) return out;
    while (*st->step()) out[*st->get<std::string>(0)] = *st->get<std::string>(1);
    return out;
}

bool all_complete(const fs::path& store_file, std::size_t count) {
    auto rows = originals(store_file);
    // The count guards against an early yes: `all_of` is true for no rows, and rows may still be
    // added while the host works.
    return rows.size() == count &&
           std::all_of(rows.begin(), rows.end(), [](const auto& r) { return r.second == "complete"; });
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    // One last check after the deadline, so a condition that came true during the final sleep
    // still counts, and a limit of zero still tests once.
    return done();
}

// The working copies below the backup, by file name.
std::map<std::string, fs::path> working_copies(const fs::path& backup) {
    // Only the bare name is the key, so two files of one name in different folders would overwrite
    // each other. The cards made here have unique names.
    std::map<std::string, fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(backup))
        if (e.is_regular_file()) out[e.path().filename().string()] = e.path();
    return out;
}

// Checks the archive against the working copies: the bytes the storage assembled for each
// original, the create bodies and the complete bodies.
void check_archive(const fakes::FolioFake& fake, const fakes::StorageFake& storage,
                   const std::map<std::string, fs::path>& copies, const std::vector<std::string>& keys) {
    // The fake lists originals by id. Completed ones are indexed by path here, so an upload that
    // was begun but not finished can't satisfy a key.
    std::map<std::string, fakes::FakeOriginal> by_path;
    for (const auto& [id, o] : fake.originals())
        if (o.status == "complete") by_path[o.path] = o;
    for (const auto& key : keys) {
        SCOPED_TRACE(key);
        // Without this, `by_path[key]` below would insert an empty entry. The assertion leaves
        // only this function, not the test that called it.
        ASSERT_TRUE(by_path.contains(key));
        const auto& o = by_path[key];
        std::string assembled;
        // Division rounded up: 41,111 / 16,384 is 2 with a remainder, so 3 parts. An exact
        // multiple adds no extra part.
        const std::uint64_t count = o.size / o.part_size + (o.size % o.part_size ? 1 : 0);
        // Parts are numbered from 1. A missing one adds nothing, so it shows as a difference from
        // the working copy below.
        for (std::uint64_t n = 1; n <= count; ++n) assembled += storage.part(o.upload_id, n).value_or("");
        const fs::path copy = copies.at(key);
        // The digest comes from the system's tool, independent of the project's own hashing. Its
        // output starts with 64 hex digits, followed by the file name.
        const auto sum = testkit::run_capture("sha256sum '" + copy.string() + "'");
        EXPECT_EQ(sum.substr(0, 64), o.sha256);
        EXPECT_EQ(assembled, testkit::read_file(copy));

        // The complete call listed every part in order with the storage's ETag as it was sent.
        auto complete = fake.requests("POST", std::string(kPrefix) + "/" + o.id + "/complete");
        // Asserted because `back()` needs an entry. The last call is the one checked, as a retry
        // could have sent more than one.
        ASSERT_FALSE(complete.empty());
        auto body = json::parse_strict(complete.back().body);
        ASSERT_EQ(body->at("parts").size(), count);
        for (std::uint64_t n = 1; n <= count; ++n) {
            EXPECT_EQ(body->at("parts")[n - 1].at("n"), n);
            EXPECT_EQ(body->at("parts")[n - 1].at("etag"),
                      fakes::storage_etag(fakes::stored_part(storage.dir(), o.upload_id, static_cast<std::int64_t>(n))));
        }
    }
    for (const auto& r : fake.requests("POST", kPrefix)) EXPECT_EQ(json::parse_strict(r.body)->at("layout"), "full");
}

// The environment holds bare pointers, so the address must outlive this function. Each call
// overwrites the string, so a result has to be used before the next call.
testkit::TestHost::Env host_env(const fakes::FolioFake& fake) {
    static std::string server;
    server = fake.base();
    return {{"VUSK_VEDEVE_SERVER", server.c_str()}, {"VUSK_VEDEVE_TEST_TIME_SCALE", "100"}};
}

bool sign_in(const testkit::TestHost& host) {
    auto signed_in = host.call("sign_in", Json{{"email", "ana@example.com"}, {"password", "pw"}});
    EXPECT_TRUE(signed_in.ok) << signed_in.error;
    return signed_in.ok;
}

TEST(OriginalsOverHttp, AFullJobArchivesEveryRawFileWhileItRuns) {
    // The fakes are declared before the host and so destroyed after it: the host never loses its
    // servers while it is still shutting down.
    fakes::StorageFake storage;
    fakes::FolioFake fake;
    script_account(fake, storage);
    testkit::TestHost host(host_env(fake));
    ASSERT_TRUE(host.ready());
    ASSERT_TRUE(sign_in(host));
    const fs::path card = host.dir() / "volumes/EOS_DIGITAL";
    const auto files = make_card(card, 3);
    const fs::path backup = host.dir() / "Backup";
    fs::create_directories(backup);
    const auto id = start_job(host, card, backup);
    // The end of the job and the end of its uploads are separate events, so the store is polled
    // afterwards until the three rows are complete.
    ASSERT_TRUE(host.wait_for([&](const auto& events) { return ended(events, id); }, 120s));
    ASSERT_TRUE(wait_until([&] { return all_complete(host.store_file(), 3); }, 60s)) << json::Json(originals(host.store_file())).dump();

    check_archive(fake, storage, working_copies(backup), {"IMG_1.CR3", "IMG_2.CR3", "IMG_3.CR3"});
    host.signal(SIGTERM);
    // The error output is collected once the process has ended, so messages written during
    // shutdown are checked as well.
    const auto end = host.wait_end();
    EXPECT_EQ(end.err.find("originals: job"), std::string::npos) << end.err;
}

TEST(OriginalsOverHttp, AStoppedJobIsArchivedAfterARestartButNotBySignedOutHost) {
    fakes::StorageFake storage;
    fakes::FolioFake fake;
    script_account(fake, storage);
    // While the storage can't be reached, every original stays to upload.
    fake.set("storage", Json{{"base", "http://127.0.0.1:9"}, {"key", storage.key()}, {"dir", storage.dir().string()}});
    // Shared by the three hosts below, so that the store, the session and the backup outlast each
    // process.
    testkit::TempDir base;
    std::string id;
    fs::path backup;
    {
        // The block ends this host before the store is changed below.
        testkit::TestHost host(host_env(fake), base.path());
        ASSERT_TRUE(host.ready());
        ASSERT_TRUE(sign_in(host));
        const fs::path card = host.dir() / "volumes/EOS_DIGITAL";
        make_card(card, 2);
        backup = host.dir() / "Backup";
        fs::create_directories(backup);
        id = start_job(host, card, backup);
        ASSERT_TRUE(host.wait_for([&](const auto& events) { return ended(events, id); }, 120s));
        // Only the number of rows matters here: the originals must be recorded even though no
        // upload can succeed.
        ASSERT_TRUE(wait_until([&] { return originals(host.store_file()).size() == 2; }, 30s));
        // The hand-off's sidecar of one photo, written after the copy.
        const auto copies = working_copies(backup);
        // Becomes IMG_1.xmp beside the working copy of IMG_1.CR3. The store has no row for it yet,
        // so only a new look at the folder can add it as the third original.
        testkit::write_file(fs::path(copies.at("IMG_1.CR3")).replace_extension("xmp"),
                            "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>\n");
        // Signs out before the stop, so the next host starts on the same folder without a session.
        ASSERT_TRUE(host.call("disconnect").ok);
        host.signal(SIGTERM);
        host.wait_end();
    }
    {
        auto store = db::Store::open((testkit::TestHost::data_dir(base.path()) / "vedeve.db").string());
        ASSERT_TRUE(store);
        // Sets the state directly in the store while no host is running, so the next start finds a
        // stopped job whatever state the first run left.
        ASSERT_TRUE((*store)->lock()->execute("UPDATE jobs SET status = 'stopped' WHERE id = ?1", id));
    }
    // From here uploads could succeed, so silence in the next block is due to the missing session.
    // The log is cleared before that host starts, so it holds only later requests.
    fake.use_storage(storage);
    fake.clear_log();
    {
        // Signed out: nothing is sent for the job.
        testkit::TestHost host(host_env(fake), base.path());
        ASSERT_TRUE(host.ready());
        // The resume starts its uploaders before it ends, and each carries its name from the start:
        // once neither runs, whatever the resume would send has been sent.
        for (const char* label : {"Originals resume", "Originals upload"})
            ASSERT_TRUE(wait_until([&] { return testkit::threads_named(host.pid(), util::thread_name(label)).empty(); }, 60s))
                << label;
        // Other requests are allowed; just the originals paths must be absent.
        for (const auto& r : fake.log()) EXPECT_EQ(r.path.rfind(kPrefix, 0), std::string::npos) << r.path;
        // This log was not cleared, so it also shows that the first host's uploads never reached
        // the storage.
        EXPECT_TRUE(storage.log().empty());
        // Leaves a session behind for the last host, which starts on the same folder.
        ASSERT_TRUE(sign_in(host));
        host.signal(SIGTERM);
        host.wait_end();
    }
    // Nothing is called on this host: starting it signed in must be enough to take up the stopped
    // job.
    testkit::TestHost host(host_env(fake), base.path());
    ASSERT_TRUE(host.ready());
    ASSERT_TRUE(wait_until([&] { return all_complete(host.store_file(), 3); }, 60s)) << json::Json(originals(host.store_file())).dump();
    EXPECT_EQ(originals(host.store_file()),
              (std::map<std::string, std::string>{{"IMG_1.CR3", "complete"}, {"IMG_1.xmp", "complete"}, {"IMG_2.CR3", "complete"}}));
    // The sidecar goes through the same checks as the RAW files. At 38 bytes it is a single short
    // part.
    check_archive(fake, storage, working_copies(backup), {"IMG_1.CR3", "IMG_1.xmp", "IMG_2.CR3"});
}

}  // namespace
}  // namespace vedeve::originals
