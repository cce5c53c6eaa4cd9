// "cloud_folders" and "cloud_create_folder" through the test host over HTTP, with each drive
// connected to its fake (a connection record, the refresh token in the system credential store and
// the token endpoint holding it): what each provider is asked, the folder order, the names checked
// before anything is sent, and every refusal worded for the user.
// test.sh runs the C++ tests in a private D-Bus session with an unlocked gnome-keyring.
#include <gtest/gtest.h>

#include "account/account.hpp"
#include "cloud/connected_host.hpp"
#include "cloud/connections.hpp"
#include "db/store.hpp"
#include "fakes/drive_fakes.hpp"
#include "platform/credentials.hpp"
#include "support/testhost.hpp"
#include "util/ids.hpp"

namespace vedeve {
namespace {

using cloud::Provider;
using testing::json_name;
using testing::kProviders;
using fakes::Reply;
using json::Json;

// The three drives, connected for a signed-in account, and the test host that reaches them.
struct Connected : testing::ConnectedDrives {
    using ConnectedDrives::ConnectedDrives;

    testkit::TestHost::Answer folders(Provider p, Json parent = nullptr) {
        Json args = {{"provider", json_name(p)}};
        if (!parent.is_null()) args["parentId"] = parent;
        return host->call("cloud_folders", args);
    }
    testkit::TestHost::Answer create(Provider p, const std::string& name, Json parent = nullptr) {
        return host->call("cloud_create_folder", {{"provider", json_name(p)}, {"parentId", parent}, {"name", name}});
    }
};

TEST(FolderCommandsOverHttp, ListEachDrivesTopFolderInFolderOrder) {
    Connected c;
    for (Provider p : kProviders) {
        auto& drive = c.fake(p).state();
        const std::string root = cloud::root_folder(p);
        for (const char* name : {"b", "A", "a"}) drive.add_folder(root, name);
        drive.add_file(root, "IMG_0001.JPG", "jpeg");
        drive.page_size = 2;
        auto answer = c.folders(p);
        ASSERT_TRUE(answer.ok) << answer.error;
        std::string names;
        for (const auto& f : answer.value) {
            ASSERT_EQ(f.size(), 2u);
            EXPECT_EQ(drive.by_id(f["id"].get<std::string>())->name, f["name"]);
            names += f["name"].get<std::string>();
        }
        EXPECT_EQ(names, "Aab") << p.display_name();
    }
    auto dropbox = c.fake(Provider::Dropbox).drive_requests();
    ASSERT_EQ(dropbox.size(), 2u);
    EXPECT_EQ(dropbox[0].body, R"({"path":"","limit":2000})");
    EXPECT_EQ(dropbox[1].path, "/2/files/list_folder/continue");
    auto box = c.fake(Provider::Box).drive_requests();
    ASSERT_EQ(box.size(), 2u);  // two pages of two reach the total of four items
    EXPECT_EQ(box[0].target, "/2.0/folders/0/items?fields=id,name,type&limit=1000&offset=0");
    EXPECT_EQ(box[1].target, "/2.0/folders/0/items?fields=id,name,type&limit=1000&offset=2");
    auto gdrive = c.fake(Provider::GoogleDrive).drive_requests();
    ASSERT_FALSE(gdrive.empty());
    EXPECT_TRUE(gdrive[0].target.starts_with(
        "/drive/v3/files?q=%27root%27+in+parents+and+mimeType+%3D+%27application%2Fvnd.google-apps.folder%27+and+"
        "trashed+%3D+false&"))
        << gdrive[0].target;

    // Listed a, A, b they stay so.
    auto& drive = c.fake(Provider::GoogleDrive).state();
    const std::string parent = drive.add_folder("root", "Parent");
    for (const char* name : {"a", "A", "b"}) drive.add_folder(parent, name);
    auto inner = c.folders(Provider::GoogleDrive, parent);
    ASSERT_TRUE(inner.ok) << inner.error;
    EXPECT_EQ(inner.value[0]["name"], "a");
    EXPECT_EQ(inner.value[1]["name"], "A");

    // Dropbox announcing more without a cursor: the folders read so far.
    c.fake(Provider::Dropbox).service().push(
        "POST", "/2/files/list_folder",
        Reply::json(200, R"({"entries":[{".tag":"folder","name":"only","path_display":"/only"}],"has_more":true})"));
    auto cut = c.folders(Provider::Dropbox);
    ASSERT_TRUE(cut.ok) << cut.error;
    EXPECT_EQ(cut.value, Json::parse(R"([{"id":"/only","name":"only"}])"));

    // A parent id that would leave its path segment reaches Box as one segment, which Box refuses.
    c.fake(Provider::Box).service().clear_log();
    auto odd = c.folders(Provider::Box, "0/../users/me?x=1");
    EXPECT_FALSE(odd.ok);
    EXPECT_EQ(odd.error, "Box refused the request (404): fake: not_found");
    auto sent = c.fake(Provider::Box).drive_requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/2.0/folders/0%2F%2E%2E%2Fusers%2Fme%3Fx%3D1/items?fields=id,name,type&limit=1000&offset=0");
}

TEST(FolderCommandsOverHttp, CreateFindsOrMakesTheTrimmedName) {
    Connected c;
    for (Provider p : kProviders) {
        auto made = c.create(p, "  Shoot  ");
        ASSERT_TRUE(made.ok) << made.error;
        EXPECT_EQ(made.value["name"], "Shoot");
        auto held = c.fake(p).state().find(cloud::root_folder(p), "Shoot");
        ASSERT_TRUE(held) << p.display_name();
        EXPECT_EQ(made.value["id"], held->id);
        EXPECT_EQ(json::write(made.value), R"({"id":")" + held->id + R"(","name":"Shoot"})");
    }
    // Dropbox: there already, the path asked for in the caller's letter case.
    auto again = c.create(Provider::Dropbox, "SHOOT");
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.value, Json::parse(R"({"id":"/SHOOT","name":"SHOOT"})"));
    c.fake(Provider::Dropbox).state().add_file("", "Notes", "x");
    EXPECT_EQ(c.create(Provider::Dropbox, "Notes").error, "Couldn't create the folder Notes in Dropbox");
    // Box: a 409 naming one item is that item; an empty list is a refusal.
    c.fake(Provider::Box).service().push("POST", "/2.0/folders",
                                         Reply::json(409, R"({"context_info":{"conflicts":{"type":"folder","id":"4242"}}})"));
    EXPECT_EQ(c.create(Provider::Box, "Shoot").value, Json::parse(R"({"id":"4242","name":"Shoot"})"));
    c.fake(Provider::Box).service().push("POST", "/2.0/folders", Reply::json(409, R"({"context_info":{"conflicts":[]}})"));
    EXPECT_EQ(c.create(Provider::Box, "Shoot").error, "Couldn't create the folder Shoot in Box (409)");
    // Google Drive: a quote stays inside the query's literal (a backslash never passes the name check;
    // the client's own tests send one).
    const std::string odd = "Ana's day";
    auto& drive = c.fake(Provider::GoogleDrive).state();
    const std::string there = drive.add_folder("root", odd);
    auto found = c.create(Provider::GoogleDrive, odd);
    ASSERT_TRUE(found.ok) << found.error;
    EXPECT_EQ(found.value["id"], there);

    // Unreachable, and a connection that has ended.
    c.fake(Provider::Dropbox).service().push("POST", "/2/files/create_folder_v2", Reply(503, "", "", {{"Retry-After", "5"}}));
    EXPECT_EQ(c.create(Provider::Dropbox, "X").error, "Couldn't reach Dropbox. Check the connection and try again.");
    c.fake(Provider::Box).service().push("GET", "/2.0/folders/0/items", Reply(429));
    EXPECT_EQ(c.folders(Provider::Box).error, "Couldn't reach Box. Check the connection and try again.");
    c.fake(Provider::GoogleDrive).service().push("GET", "/drive/v3/files", Reply(401));
    c.fake(Provider::GoogleDrive).service().push("GET", "/drive/v3/files", Reply(401));
    EXPECT_EQ(c.create(Provider::GoogleDrive, "X").error,
              "Your Google Drive connection has ended. Reconnect Google Drive in Settings \u2192 Connections, then retry.");
}

TEST(FolderCommandsOverHttp, UnusableNamesAndMissingConnectionsAreRefusedBeforeAnythingIsSent) {
    const std::string too_long(65, 'x');
    const std::string exactly(64, 'x');
    for (bool connected : {true, false}) {
        Connected c(true, connected);
        for (const std::string& name : std::vector<std::string>{"a/b", "", "  ", "..", "x.", too_long, "a:b", "tab\there"}) {
            for (Provider p : kProviders) {
                auto answer = c.create(p, name);
                EXPECT_FALSE(answer.ok);
                std::string trimmed = name == "  " ? "" : name;
                EXPECT_EQ(answer.error, "\"" + trimmed + "\" can't be used as a folder name") << name;
            }
        }
        for (Provider p : kProviders) {
            EXPECT_TRUE(c.fake(p).drive_requests().empty());
            if (connected) continue;
            const std::string name(p.display_name());
            const std::string refusal = name + " isn't connected. Connect " + name + " in Settings \u2192 Connections.";
            EXPECT_EQ(c.folders(p).error, refusal);
            EXPECT_EQ(c.create(p, exactly).error, refusal);
        }
    }
    Connected signed_out(false, false);
    for (Provider p : kProviders) {
        const std::string first = "Sign in to VuskFolio first: connections belong to your VuskFolio account.";
        EXPECT_EQ(signed_out.folders(p).error, first);
        EXPECT_EQ(signed_out.create(p, "Shoot").error, first);
        EXPECT_TRUE(signed_out.fake(p).drive_requests().empty());
    }
}

}  // namespace
}  // namespace vedeve
