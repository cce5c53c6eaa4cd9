// A signed-in gallery job through the test host, over HTTP, with the gallery fake in this
// process: every photo's preview reaches the gallery and the service hears the job finish.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "db/store.hpp"
#include "fakes/folio_fake.hpp"
#include "jobs/gallery_account.hpp"
#include "pipeline/not_built.hpp"
#include "support/testhost.hpp"
#include "support/testkit.hpp"
#include "util/json.hpp"

namespace vedeve::jobs {
namespace {

namespace fs = std::filesystem;
using fakes::FolioFake;
using fakes::Reply;
using json::Json;

constexpr int kPhotos = 300;

// A card of `count` small real JPEGs, each with its own bytes.
void make_card(const fs::path& card, int count) {
    fs::create_directories(card / "DCIM/100CANON");
    const fs::path base = card.parent_path() / "base.jpg";
    testkit::run_capture("convert -size 96x64 xc:gray +noise Random -quality 85 '" + base.string() + "'");
    const std::string bytes = [&] {
        std::ifstream in(base, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    ASSERT_GT(bytes.size(), 100u);
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04d.JPG", i + 1);
        testkit::write_file(card / "DCIM/100CANON" / name, bytes + "card photo " + std::to_string(i));
    }
    fs::remove(base);
}

std::optional<Json> last_progress(const std::vector<testkit::HostEvent>& events, const std::string& id) {
    std::optional<Json> last;
    for (const auto& e : events)
        if (e.name == "job-progress" && e.payload.value("jobId", "") == id) last = e.payload;
    return last;
}

bool ended(const std::vector<testkit::HostEvent>& events, const std::string& id) {
    for (const auto& e : events) {
        if (e.name == "job-error" && e.payload.value("jobId", "") == id) return true;
        if (e.name == "job-progress" && e.payload.value("jobId", "") == id && !e.payload.value("running", true) &&
            e.payload.value("status", "") != "running")
            return true;
    }
    return false;
}

// One number read from the host's job store, -1 when it can't be read.
template <class... Binds>
std::int64_t number(const fs::path& store_file, const std::string& sql, const Binds&... binds) {
    auto store = db::Store::open(store_file.string());
    if (!store) return -1;
    auto v = (*store)->lock()->query_value<std::int64_t>(sql, binds...);
    return v ? *v : -1;
}

TEST(GalleryOverHttp, SignedInGalleryJobPublishesEveryPreviewAndReportsItFinished) {
    FolioFake fake;
    testing::script_account(fake, R"({"user":{"name":"Ana","email":"ana@example.com","hasAvatar":false},)"
                                  R"("capabilities":[],"plan":{"id":"pro","name":"Pro","raw":false,"video":false}})");

    testkit::TestHost host(testkit::TestHost::Env{{"VUSK_VEDEVE_SERVER", fake.base().c_str()},
                                                  {"VUSK_VEDEVE_TEST_TIME_SCALE", "100"}});
    ASSERT_TRUE(host.ready());
    auto signed_in = host.call("sign_in", Json{{"email", "ana@example.com"}, {"password", "pw"}});
    ASSERT_TRUE(signed_in.ok) << signed_in.error;

    const fs::path card = host.dir() / "volumes/EOS_DIGITAL";
    make_card(card, kPhotos);
    const fs::path backup = host.dir() / "Backup";
    fs::create_directories(backup);
    Json request = {{"sourceLabel", "CARD"}, {"previewLongEdge", 2048}, {"previewQuality", 85}, {"pairMode", "jpeg"}};
    request["source"] = card.string();
    request["destinations"] = {backup.string()};
    request["jobName"] = "Wedding";
    request["gallery"] = {{"id", "g1"}, {"title", "Wedding"}};
    auto started = host.call("start_job", Json{{"request", request}});
    ASSERT_TRUE(started.ok) << started.error;
    const std::string id = started.value.get<std::string>();
    ASSERT_TRUE(host.wait_for([&](const auto& events) { return ended(events, id); }, std::chrono::seconds(120)));

    // Every photo's preview is rendered; none answers that previews are not built.
    EXPECT_EQ(number(host.store_file(), "SELECT COUNT(*) FROM files WHERE job_id = ?1 AND preview_error = ?2", id,
                     std::string(pipeline::kNotBuilt)),
              0);
    EXPECT_EQ(number(host.store_file(), "SELECT COUNT(*) FROM files WHERE job_id = ?1 AND preview_status = 'done'", id),
              kPhotos);

    const auto last = last_progress(host.events(), id);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->value("status", ""), "complete") << last->dump();
    EXPECT_EQ(last->at("counts").value("uploadsDone", -1), kPhotos) << last->dump();
    EXPECT_EQ(number(host.store_file(), "SELECT COUNT(*) FROM files WHERE job_id = ?1 AND upload_status = 'done'", id),
              kPhotos);
    EXPECT_EQ(fake.publishes().size(), static_cast<std::size_t>(kPhotos));
    for (const auto& e : host.events()) {
        EXPECT_FALSE(e.name == "job-error") << e.payload.dump();
        EXPECT_EQ(e.payload.dump().find(pipeline::kNotBuilt), std::string::npos) << e.name;
    }
    auto problems = host.call("get_snapshot", Json{{"jobId", id}});
    ASSERT_TRUE(problems.ok) << problems.error;
    EXPECT_EQ(problems.value.dump().find(pipeline::kNotBuilt), std::string::npos);

    auto reports = fake.wait_reports(1);
    ASSERT_FALSE(reports.empty());
    auto final_report = json::parse_strict(reports.back().body);
    EXPECT_EQ(final_report->at("state"), "finished");
    EXPECT_EQ(final_report->at("total"), kPhotos);
    EXPECT_EQ(final_report->at("uploaded"), kPhotos);
    EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                            [](const auto& r) { return r.body.find("\"state\":\"uploading\"") == std::string::npos; }),
              1);
}

}  // namespace
}  // namespace vedeve::jobs
