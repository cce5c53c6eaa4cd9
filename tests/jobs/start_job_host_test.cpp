// "start_job" through the test host over HTTP: every refusal of the request checks and of job
// creation answers exactly its sentence (the first in check order when several apply) and leaves
// no job in the store and nothing on any destination.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "account/account.hpp"
#include "cloud/connections.hpp"
#include "db/store.hpp"
#include "support/testhost.hpp"
#include "support/testkit.hpp"

namespace vedeve {
namespace {

namespace fs = std::filesystem;
using json::Json;

bool is_empty_folder(const fs::path& p) { return fs::is_directory(p) && fs::is_empty(p); }

TEST(StartJobOverHttp, EachRefusalAnswersItsSentenceAndWritesNothing) {
    testkit::TestHost host;
    const fs::path root = host.dir() / "work";
    const fs::path card = root / "CARD";
    testkit::write_file(card / "DCIM/100CANON/IMG_0001.JPG", "jpeg");
    testkit::write_file(card / "DCIM/100CANON/IMG_0001.CR3", "raw");
    testkit::write_file(root / "HIDDEN/.Trashes/x", "x");
    testkit::write_file(root / "HIDDEN/._IMG_0001.JPG", "x");
    testkit::write_file(root / "JPEGS/IMG_0002.JPG", "jpeg");
    const fs::path a = root / "A", b = root / "B", links = root / "Links";
    fs::create_directories(a);
    fs::create_directories(b);
    fs::create_directories(links);
    fs::create_directory_symlink(card / "DCIM", links / "Smith");

    const Json base = {{"source", card.string()},   {"sourceLabel", "CARD"},  {"destinations", {a.string(), b.string()}},
                       {"previewLongEdge", 2048},    {"previewQuality", 85},   {"pairMode", "jpeg"}};
    auto with = [&](Json changes) {
        Json r = base;
        for (auto& [k, v] : changes.items()) r[k] = v;
        return r;
    };
    const std::string cloud = "cloud:dropbox?folder=id1&label=Clients";
    const std::string preview = "Preview size must be 512\u20134096 px and quality 50\u201395";
    const std::string on_card = " is on the source card. Originals are never written back to the card.";

    struct Case {
        Json request;
        std::string error;
    } cases[] = {
        {with({{"previewLongEdge", 511}, {"pairMode", "JPEG"}}), preview},
        {with({{"previewQuality", 96}}), preview},
        {with({{"pairMode", "Both"}}), "Unknown RAW+JPEG option"},
        {with({{"splitFolders", {{"raw", "a/b"}, {"jpeg", "JPG"}}}, {"destinations", Json::array()}}),
         "\"a/b\" can't be used as a folder name"},
        {with({{"splitFolders", {{"raw", " RAW "}, {"jpeg", "raw"}}}}), "RAW and JPEG folders need different names"},
        {with({{"destinations", Json::array()}}), "Choose at least one backup destination or a VuskFolio gallery"},
        {with({{"filters", {{"range", {{"from", 10}, {"to", 5}}}}}}), "The start of a date range must come before its end"},
        {with({{"cardSubfolders", {{"number", 0}}}}), "Card number must be 1\u20139999"},
        {with({{"destinations", {a.string(), (root / "gone").string()}}}),
         "Destination not found: " + (root / "gone").string()},
        {with({{"destinations", {(card / "DCIM").string()}}}), (card / "DCIM").string() + on_card},
        {with({{"destinations", {a.string(), a.string() + "/"}}}), a.string() + "/ is listed twice"},
        {with({{"destinations", {"cloud:dropbox"}}}), "Unknown cloud destination"},
        {with({{"destinations", {cloud, "cloud:dropbox?folder=id1&label=Other"}}}), "Dropbox \u00b7 Other is listed twice"},
        {with({{"destinationRoles", {"full", "Selects"}}}), "Unknown destination role: Selects"},
        {with({{"destinationRoles", {"selects"}}, {"cull", true}}),
         "The first local destination holds the working copy. Choose another drive for Selects only."},
        {with({{"destinationRoles", {"full", "selects"}}}), "Turn on the AI cull to add a Selects only destination."},
        {with({{"selectFirst", true}, {"destinations", Json::array()}, {"gallery", {{"id", "g"}, {"title", "T"}}}}),
         "Select first needs the AI cull: it is how you pick."},
        {with({{"destinations", {a.string(), cloud}}, {"rename", {{"parts", Json::array()}, {"name", ""}, {"start", 1}}}}),
         "Dropbox isn't connected. Connect Dropbox in Settings \u2192 Connections."},
        {with({{"rename", {{"parts", Json::array()}, {"name", ""}, {"start", 1}}}}), "The file name template is empty"},
        // Job creation's own refusals.
        {with({{"source", (root / "HIDDEN").string()}}), "The source has no files to vedeve"},
        {with({{"source", (root / "nothing").string()}}), "No such file or directory (os error 2)"},
        {with({{"originals", "selects"}}), "Choose a VuskFolio gallery to archive RAW originals."},
        {with({{"originals", "full"}, {"selectFirst", true}, {"cull", true}}),
         "Choose a VuskFolio gallery to archive RAW originals."},
        {with({{"originals", "off"}, {"selectFirst", true}, {"cull", false}}),
         "Select first needs the AI cull: it is how you pick."},
        // The job folder (used as it is for card folders) is a link into the card.
        {with({{"destinations", {links.string()}}, {"jobName", "Smith"}, {"cardSubfolders", Json::object()}}),
         links.string() + on_card},
        {with({{"source", (root / "JPEGS").string()}, {"filters", {{"fileTypes", "raw"}}}}),
         "Nothing on the source matches these choices"},
    };
    for (const auto& c : cases) {
        auto answer = host.call("start_job", Json{{"request", c.request}});
        EXPECT_FALSE(answer.ok) << c.error;
        EXPECT_EQ(answer.error, c.error) << c.request.dump();
    }

    auto undecodable = host.call("start_job", Json{{"request", with({{"previewQuality", 300}})}});
    EXPECT_FALSE(undecodable.ok);
    EXPECT_TRUE(undecodable.error.starts_with("invalid args `request` for command `start_job`: ")) << undecodable.error;

    EXPECT_TRUE(is_empty_folder(a));
    EXPECT_TRUE(is_empty_folder(b));
    EXPECT_EQ(fs::read_symlink(links / "Smith"), card / "DCIM");
    EXPECT_EQ(std::distance(fs::directory_iterator(links), fs::directory_iterator()), 1);
    auto store = db::Store::open(host.store_file().string());
    ASSERT_TRUE(store);
    EXPECT_EQ(*(*store)->lock()->query_value<std::int64_t>("SELECT COUNT(*) FROM jobs"), 0);
}

TEST(StartJobOverHttp, ACloudDestinationNeedsAConnectionOfTheSignedInAccount) {
    testkit::TempDir base;
    const fs::path card = base / "work/CARD";
    const fs::path a = base / "work/A";
    testkit::write_file(card / "DCIM/100CANON/IMG_0001.JPG", "jpeg");
    fs::create_directories(a);
    {
        fs::create_directories(testkit::TestHost::data_dir(base.path()));
        auto store = db::Store::open((testkit::TestHost::data_dir(base.path()) / "vedeve.db").string());
        ASSERT_TRUE(store);
        account::Account acct;
        acct.server = "http://127.0.0.1:9";
        acct.workspace = folio::Workspace{"w1", "Studio"};
        acct.profile = folio::Profile{};
        acct.profile->email = "ana@example.com";
        ASSERT_TRUE(account::save_account(**store, acct));
        ASSERT_TRUE((*store)->set_setting(
            cloud::connections::record_key(cloud::Provider::Dropbox, "http://127.0.0.1:9|ana@example.com"),
            R"({"account":"ana@dropbox","connectedAt":"2026-12-01T10:00:00Z"})"));
    }
    testkit::TestHost host({}, base.path());
    ASSERT_TRUE(host.ready());
    auto request = [&](const std::string& cloud) {
        return Json{{"request",
                     {{"source", card.string()},
                      {"sourceLabel", "CARD"},
                      {"destinations", {a.string(), cloud}},
                      {"previewLongEdge", 2048},
                      {"previewQuality", 85},
                      {"pairMode", "jpeg"}}}};
    };
    auto gdrive = host.call("start_job", request("cloud:gdrive?folder=root&label=My+Drive"));
    EXPECT_FALSE(gdrive.ok);
    EXPECT_EQ(gdrive.error, "Google Drive isn't connected. Connect Google Drive in Settings \u2192 Connections.");
    auto dropbox = host.call("start_job", request("cloud:dropbox?folder=%2FClients&label=Clients"));
    EXPECT_TRUE(dropbox.ok) << dropbox.error;
    EXPECT_TRUE(dropbox.value.is_string()) << dropbox.value.dump();
}

}  // namespace
}  // namespace vedeve
