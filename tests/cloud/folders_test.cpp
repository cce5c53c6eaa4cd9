// Folders on each drive fake: found or created, names looked up before an upload, listings page by
// page in the folder order, the Drive search's paging rules and ids from Box answers kept inside
// their URL segment.
#include <gtest/gtest.h>

#include "cloud/boxcom.hpp"
#include "cloud/gdrive.hpp"
#include "drive_world.hpp"

namespace vedeve::cloud {
namespace {

using fakes::Reply;
using testing::DriveWorld;

// Flattens a listing to "name=id " for each folder, trailing space included, so that one string
// comparison checks names, ids and order together. An empty listing gives an empty string.
std::string ids(const std::vector<Folder>& folders) {
    std::string out;
    for (const auto& f : folders) out += f.name + "=" + f.id + " ";
    return out;
}

// A reply pushed for a method and path answers the next such request in place of the fake drive,
// and the one after it reaches the fake again. Each push below must therefore come right before
// the call it is meant for.
TEST(DropboxFolders, CreateFindAndLookUp) {
    DriveWorld w(Provider::Dropbox);
    auto& drive = w.fake.state();
    // Folder ids in Dropbox are paths, and the root is the empty string, so the id is the parent,
    // a slash and the name.
    EXPECT_EQ(*w.remote->ensure_folder("", "Shoot"), "/Shoot");
    // Already there: the path asked for, in the caller's letter case.
    EXPECT_EQ(*w.remote->ensure_folder("", "SHOOT"), "/SHOOT");
    // Slashes at the end of the parent are dropped before joining. Otherwise this would give
    // "/Shoot///Day 1", and the same folder would have two ids.
    EXPECT_EQ(*w.remote->ensure_folder("/Shoot//", "Day 1"), "/Shoot/Day 1");
    // A file already holds the name here. That conflict must be an error, because returning the
    // path would hand a file to the caller as a parent folder.
    drive.add_file("/Shoot", "Day 2", "x");
    EXPECT_EQ(w.remote->ensure_folder("/Shoot", "Day 2").error(),
              CloudError::refused("Couldn't create the folder Day 2 in Dropbox"));
    w.fake.service().push("POST", "/2/files/create_folder_v2", Reply::json(200, R"({"metadata":{"name":"x"}})"));
    EXPECT_EQ(*w.remote->ensure_folder("", "x"), "/x");
    // The success status alone decides. This body isn't even JSON, yet the id comes out as "/y"
    // from the parent and name that were passed in.
    w.fake.service().push("POST", "/2/files/create_folder_v2", Reply::text(200, "ok"));
    EXPECT_EQ(*w.remote->ensure_folder("", "y"), "/y");
    // A 409 whose body doesn't say that a folder is in the way counts as a failure, not as a
    // folder found.
    w.fake.service().push("POST", "/2/files/create_folder_v2", Reply::text(409, "conflict"));
    EXPECT_EQ(w.remote->ensure_folder("", "z").error(), CloudError::refused("Couldn't create the folder z in Dropbox"));
    w.fake.service().push("POST", "/2/files/create_folder_v2", Reply::json(403, R"({"error_summary":"no_write_permission/"})"));
    EXPECT_EQ(w.remote->ensure_folder("", "z").error(),
              CloudError::refused("Dropbox refused the request (403): no_write_permission/"));
    // Entry 1 is the "SHOOT" call, so entry 2 is the one with the cleaned parent. With autorename
    // false, Dropbox reports a conflict instead of making a second folder under a changed name,
    // and that conflict is how an existing folder is noticed.
    auto sent = w.requests("POST");
    EXPECT_EQ(sent[0].body, R"({"path":"/Shoot","autorename":false})");
    EXPECT_EQ(sent[2].body, R"({"path":"/Shoot/Day 1","autorename":false})");

    // A lookup that succeeds has three outcomes: nullopt for a free name, taken_name() when
    // something other than a usable file holds it, and a RemoteFile to compare with the local one.
    // A failed lookup is the error side of the Result.
    EXPECT_EQ(*w.remote->existing("/Shoot", "nothing.jpg", 1), std::nullopt);
    EXPECT_EQ(*w.remote->existing("/Shoot", "Day 1", 1), taken_name());
    // The lookup ignores letter case as Dropbox does: "/shoot" and "day 2" find the file that was
    // added as "/Shoot" and "Day 2".
    auto file = w.remote->existing("/shoot", "day 2", 1);
    ASSERT_TRUE(file && *file);
    EXPECT_EQ(**file, (RemoteFile{"id:/shoot/day 2", fakes::provider_hash(Provider::Dropbox, "x"), 1}));
    // A 409 from the metadata call reads as a free name even when its summary is "other/" and not
    // a plain "not found".
    w.fake.service().push("POST", "/2/files/get_metadata", Reply::json(409, R"({"error_summary":"other/"})"));
    EXPECT_EQ(*w.remote->existing("/Shoot", "Day 2", 1), std::nullopt);
    // An answer that can't be parsed is a transient error. It must not pass for a free name, since
    // nothing was learned about the folder.
    w.fake.service().push("POST", "/2/files/get_metadata", Reply::text(200, "<html>"));
    EXPECT_EQ(w.remote->existing("/Shoot", "Day 2", 1).error(), CloudError::transient());
    // Without a ".tag" of "file" the entry isn't known to be a file, so the name counts as taken.
    w.fake.service().push("POST", "/2/files/get_metadata", Reply::json(200, R"({"name":"x"})"));
    EXPECT_EQ(*w.remote->existing("/Shoot", "Day 2", 1), taken_name());
    // The id has to be a string. A number in its place is refused and not converted.
    w.fake.service().push("POST", "/2/files/get_metadata", Reply::json(200, R"({".tag":"file","id":1})"));
    EXPECT_EQ(w.remote->existing("/Shoot", "Day 2", 1).error(), CloudError::refused("Dropbox returned no file id"));
}

TEST(DropboxFolders, ListsPageByPageInFolderOrder) {
    DriveWorld w(Provider::Dropbox);
    auto& drive = w.fake.state();
    // Added as b, A, a, and expected back as A, a, b, so the order can't come from the sequence of
    // creation.
    for (const char* name : {"b", "A", "a"}) drive.add_folder("", name);
    drive.add_file("", "file.jpg", "x");
    drive.add_folder("/b", "inner");
    // The root holds three folders and one file, so two entries a page make exactly two requests.
    // The file and the nested folder "inner" must both be missing from the result.
    drive.page_size = 2;
    auto listed = w.remote->list_folders("");
    ASSERT_TRUE(listed) << listed.error().text;
    EXPECT_EQ(ids(*listed), "A=/A a=/a b=/b ");
    auto sent = w.requests("POST");
    ASSERT_EQ(sent.size(), 2u);
    // The client asks for up to 2000 entries at once. The short pages come from the fake, so
    // paging has to follow the answer and not the limit that was asked for.
    EXPECT_EQ(sent[0].body, R"({"path":"","limit":2000})");
    EXPECT_EQ(sent[1].path, "/2/files/list_folder/continue");

    // More announced without a cursor: what was read.
    w.fake.service().push("POST", "/2/files/list_folder",
                          Reply::json(200, R"({"entries":[{".tag":"folder","name":"z","path_display":"/z"}],"has_more":true})"));
    EXPECT_EQ(ids(*w.remote->list_folders("")), "z=/z ");
    // A later page that fails drops the earlier ones.
    drive.page_size = 1;
    // The first page still comes from the fake, and with one entry a page it announces more. The
    // pushed reply therefore meets the second request, and its error replaces the whole listing.
    w.fake.service().push("POST", "/2/files/list_folder/continue", Reply::json(409, R"({"error_summary":"reset/"})"));
    EXPECT_EQ(w.remote->list_folders("").error(), CloudError::refused("Dropbox refused the request (409): reset/"));
    w.fake.service().push("POST", "/2/files/list_folder/continue", Reply::text(200, "x"));
    EXPECT_EQ(w.remote->list_folders("").error(), CloudError::transient());
    // At most 50 answers, however many more Dropbox announces.
    w.fake.service().clear_log();
    // These pages are empty and repeat one cursor, so neither of those ends the loop and the cap
    // has to.
    const std::string endless = R"({"entries":[],"has_more":true,"cursor":"again"})";
    for (int i = 0; i < 60; ++i) w.fake.service().push("POST", "/2/files/list_folder/continue", Reply::json(200, endless));
    auto capped = w.remote->list_folders("");
    ASSERT_TRUE(capped) << capped.error().text;
    // One first request and 49 continuations make 50. Of the 60 queued replies, 11 are left
    // unused.
    EXPECT_EQ(w.requests("POST").size(), 50u);
}

TEST(BoxFolders, CreateFindAndLookUp) {
    DriveWorld w(Provider::Box);
    auto& drive = w.fake.state();
    // Box folder ids are opaque, and its root is "0". The id has to be taken from the answer and
    // can't be built from the name as in Dropbox.
    auto shoot = w.remote->ensure_folder("0", "Shoot");
    ASSERT_TRUE(shoot) << shoot.error().text;
    EXPECT_EQ(drive.find("0", "Shoot")->id, *shoot);
    EXPECT_EQ(*w.remote->ensure_folder("0", "Shoot"), *shoot);  // the 409 names it
    EXPECT_EQ(w.requests("POST")[0].body, R"({"name":"Shoot","parent":{"id":"0"}})");
    EXPECT_EQ(w.requests("POST")[0].target, "/2.0/folders?fields=id");

    // A 409 yields the existing folder when "conflicts" is an object with an id, as in the first
    // row. An empty array or a body that isn't JSON leaves nothing to return, so the error gives
    // the status. A 201 without an id fails too, with its own message, because the caller would
    // have no parent to upload into.
    const struct {
        Reply reply;
        Result<std::string, CloudError> result;
    } cases[] = {
        {Reply::json(409, R"({"context_info":{"conflicts":{"type":"folder","id":"77"}}})"), std::string("77")},
        {Reply::json(409, R"({"context_info":{"conflicts":[]}})"),
         Err(CloudError::refused("Couldn't create the folder Shoot in Box (409)"))},
        {Reply::text(409, "busy"), Err(CloudError::refused("Couldn't create the folder Shoot in Box (409)"))},
        {Reply::json(201, R"({"type":"folder"})"), Err(CloudError::refused("Box returned no folder id"))},
        {Reply::text(201, "made"), Err(CloudError::refused("Box returned no folder id"))},
        {Reply::json(404, R"({"message":"gone"})"), Err(CloudError::refused("Couldn't create the folder Shoot in Box (404)"))},
    };
    for (const auto& c : cases) {
        w.fake.service().push("POST", "/2.0/folders", c.reply);
        auto got = w.remote->ensure_folder("0", "Shoot");
        // Both sides must agree on success before either is read, since the branches below take
        // the value or the error of both.
        ASSERT_EQ(got.has_value(), c.result.has_value()) << c.reply.body;
        if (got) EXPECT_EQ(*got, *c.result);
        else EXPECT_EQ(got.error(), c.result.error()) << c.reply.body;
    }

    // The lookup takes two steps: an OPTIONS request asks whether an upload of this name and size
    // would be accepted, and on a conflict a GET fetches the item that the answer names.
    const std::string file = drive.add_file(*shoot, "a.jpg", "abc");
    EXPECT_EQ(*w.remote->existing(*shoot, "b.jpg", 3), std::nullopt);
    auto found = w.remote->existing(*shoot, "a.jpg", 3);
    ASSERT_TRUE(found && *found) << (found ? "" : found.error().text);
    EXPECT_EQ(**found, (RemoteFile{file, fakes::provider_hash(Provider::Box, "abc"), 3}));
    auto options = w.requests("OPTIONS");
    // The free name b.jpg also cost one OPTIONS request, so the body for a.jpg is the second.
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[1].body, R"({"name":"a.jpg","parent":{"id":")" + *shoot + R"("},"size":3})");
    EXPECT_EQ(w.requests("GET").back().target, "/2.0/files/" + file + "?fields=id,size,sha1");

    // A conflict that names no item still proves the name is in use, so the result is taken_name()
    // although there is no id to fetch.
    w.fake.service().push("OPTIONS", "/2.0/files/content", Reply::json(409, R"({"code":"item_name_in_use"})"));
    EXPECT_EQ(*w.remote->existing(*shoot, "a.jpg", 3), taken_name());
    // The item named can't be fetched any more.
    w.fake.service().push("OPTIONS", "/2.0/files/content",
                          Reply::json(409, R"({"context_info":{"conflicts":{"id":"999"}}})"));
    EXPECT_EQ(w.remote->existing(*shoot, "a.jpg", 3).error(),
              CloudError::refused("Box refused the request (404): fake: not_found"));
    // An id from the answer stays one path segment.
    w.fake.service().push("OPTIONS", "/2.0/files/content",
                          Reply::json(409, R"({"context_info":{"conflicts":{"id":"1/../2"}}})"));
    EXPECT_FALSE(w.remote->existing(*shoot, "a.jpg", 3));
    // The dots are escaped along with the slashes. A bare ".." segment could be resolved away on
    // the route and turn the request into one for another item.
    EXPECT_EQ(w.requests("GET").back().target, "/2.0/files/1%2F%2E%2E%2F2?fields=id,size,sha1");
    // A status other than a conflict is passed on with the message from Box and says nothing about
    // the name.
    w.fake.service().push("OPTIONS", "/2.0/files/content", Reply::json(403, R"({"message":"denied"})"));
    EXPECT_EQ(w.remote->existing(*shoot, "a.jpg", 3).error(), CloudError::refused("Box refused the request (403): denied"));
}

TEST(BoxFolders, ListsPageByPageUntilTheTotalOrAnEmptyPage) {
    DriveWorld w(Provider::Box);
    auto& drive = w.fake.state();
    const std::string b = drive.add_folder("0", "b");
    drive.add_file("0", "f.jpg", "x");
    const std::string A = drive.add_folder("0", "A");
    const std::string a = drive.add_folder("0", "a");
    // Four entries at two a page. The second offset is 2, the number of entries received, and not
    // 1000, the limit asked for, which would skip the rest. The total of 4 is then reached, so no
    // third request follows.
    drive.page_size = 2;
    auto listed = w.remote->list_folders("0");
    ASSERT_TRUE(listed) << listed.error().text;
    EXPECT_EQ(ids(*listed), "A=" + A + " a=" + a + " b=" + b + " ");
    auto gets = w.requests("GET");
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(gets[0].target, "/2.0/folders/0/items?fields=id,name,type&limit=1000&offset=0");
    EXPECT_EQ(gets[1].target, "/2.0/folders/0/items?fields=id,name,type&limit=1000&offset=2");

    w.fake.service().clear_log();
    // The total promises 50 entries, but the second page is empty. Stopping only at the total
    // would repeat the request at offset 1 without end.
    w.fake.service().push("GET", "/2.0/folders/0/items",
                          Reply::json(200, R"({"total_count":50,"entries":[{"type":"folder","id":"9","name":"n"}]})"));
    w.fake.service().push("GET", "/2.0/folders/0/items", Reply::json(200, R"({"total_count":50,"entries":[]})"));
    EXPECT_EQ(ids(*w.remote->list_folders("0")), "n=9 ");
    EXPECT_EQ(w.requests("GET").size(), 2u);

    // A parent id from the interface stays one path segment.
    w.fake.service().clear_log();
    auto odd = w.remote->list_folders("0/../users/me?x=1");
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error(), CloudError::refused("Box refused the request (404): fake: not_found"));
    // The question mark and equals sign are escaped as well, so "?x=1" stays part of the id and
    // can't start the query early.
    EXPECT_EQ(w.requests("GET")[0].target,
              "/2.0/folders/0%2F%2E%2E%2Fusers%2Fme%3Fx%3D1/items?fields=id,name,type&limit=1000&offset=0");
}

TEST(DriveFolders, FindOrCreateByAQuotedSearch) {
    DriveWorld w(Provider::GoogleDrive);
    auto& drive = w.fake.state();
    // The search puts the name between single quotes, so backslashes and apostrophes both need
    // escaping: it's a \' mess becomes it\'s a \\\' mess. With only the apostrophes escaped, \'
    // would turn into \\', whose quote ends the name too soon.
    const std::string odd_name = R"(it's a \' mess)";
    const std::string odd = drive.add_folder("root", odd_name);
    EXPECT_EQ(*w.remote->ensure_folder("root", odd_name), odd);
    auto gets = w.requests("GET");
    // One search is enough when the folder exists, and nothing is created.
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_TRUE(w.requests("POST").empty());

    // In the trash: not found, so made anew.
    const std::string trashed = drive.add_folder("root", "Shoot");
    drive.items.back().trashed = true;
    auto made = w.remote->ensure_folder("root", "Shoot");
    ASSERT_TRUE(made) << made.error().text;
    EXPECT_NE(*made, trashed);
    EXPECT_EQ(w.requests("POST").back().body,
              R"({"name":"Shoot","mimeType":"application/vnd.google-apps.folder","parents":["root"]})");
    EXPECT_EQ(w.requests("POST").back().target, "/drive/v3/files?fields=id");
    // Two of that name: the first listed.
    drive.add_folder("root", "Shoot");
    // Drive allows equal names side by side, so the search can match several folders. Taking the
    // first keeps repeated calls on the same one.
    EXPECT_EQ(*w.remote->ensure_folder("root", "Shoot"), *made);

    w.fake.service().push("POST", "/drive/v3/files", Reply::json(200, R"({"name":"x"})"));
    EXPECT_EQ(w.remote->ensure_folder("root", "new").error(), CloudError::refused("Google Drive returned no folder id"));
    w.fake.service().push("POST", "/drive/v3/files", Reply::text(200, "x"));
    EXPECT_EQ(w.remote->ensure_folder("root", "new").error(), CloudError::transient());
    // An unreadable search must stop the call. Read as "no match", it would go on to create a
    // second folder of that name.
    w.fake.service().push("GET", "/drive/v3/files", Reply::text(200, "x"));
    EXPECT_EQ(w.remote->ensure_folder("root", "new").error(), CloudError::transient());
}

TEST(DriveFolders, ExistingLooksOnlyAtTheFirstMatch) {
    DriveWorld w(Provider::GoogleDrive);
    auto& drive = w.fake.state();
    drive.add_folder("root", "a.jpg");
    drive.add_file("root", "a.jpg", "abc");
    // The folder was added first and heads the matches, so the name counts as taken although a
    // fitting file follows it.
    EXPECT_EQ(*w.remote->existing("root", "a.jpg", 3), taken_name());
    const std::string b = drive.add_file("root", "b.jpg", "abc");
    EXPECT_EQ(**w.remote->existing("root", "b.jpg", 3), (RemoteFile{b, fakes::provider_hash(Provider::GoogleDrive, "abc"), 3}));
    EXPECT_EQ(*w.remote->existing("root", "c.jpg", 3), std::nullopt);
    auto q = w.requests("GET").back();
    // The field list has to include nextPageToken, because Drive returns just the fields named and
    // paging would otherwise end after one page. The mimeType tells a folder from a file.
    EXPECT_EQ(q.target, "/drive/v3/files?q=name+%3D+%27c.jpg%27+and+%27root%27+in+parents+and+trashed+%3D+false"
                        "&fields=nextPageToken%2Cfiles%28id%2Csize%2Cmd5Checksum%2CmimeType%29&pageSize=1000&spaces=drive");
}

TEST(DriveSearch, FollowsTokensUpToFiftyPages) {
    DriveWorld w(Provider::GoogleDrive);
    // A second client on the same connection, because the search itself is called directly further
    // down.
    gdrive::GoogleDrive client(w.remote->conn());
    auto& drive = w.fake.state();
    for (const char* name : {"b", "A", "a", "c", "d"}) drive.add_folder("root", name);
    drive.page_size = 2;
    auto listed = w.remote->list_folders("root");
    ASSERT_TRUE(listed);
    std::string names;
    for (const auto& f : *listed) names += f.name;
    EXPECT_EQ(names, "Aabcd");
    auto gets = w.requests("GET");
    ASSERT_EQ(gets.size(), 3u);
    // Five folders at two a page need three requests. The fake's token is the number of entries
    // already passed, hence 4 for the last page.
    EXPECT_TRUE(gets[2].target.ends_with("&pageToken=4")) << gets[2].target;

    const std::string q = "'root' in parents and trashed = false";
    w.fake.service().clear_log();
    // The second page has no "files" but does have a token, so the search adds nothing and goes
    // on. The third has no token and ends it. The stray 7 is kept, since the search hands entries
    // on without checking them.
    w.fake.service().push("GET", "/drive/v3/files", Reply::json(200, R"({"files":[{"id":"1"}],"nextPageToken":"p2"})"));
    w.fake.service().push("GET", "/drive/v3/files", Reply::json(200, R"({"nextPageToken":"p3"})"));
    w.fake.service().push("GET", "/drive/v3/files", Reply::json(200, R"({"files":[{"id":"3"},7]})"));
    auto found = client.search(q, "id");
    ASSERT_TRUE(found);
    EXPECT_EQ(json::write(json::Json(*found)), R"([{"id":"1"},{"id":"3"},7])");
    EXPECT_EQ(w.requests("GET").size(), 3u);

    w.fake.service().push("GET", "/drive/v3/files", Reply::json(200, R"({"files":[{"id":"1"}],"nextPageToken":"p2"})"));
    // A page that is valid JSON but not an object counts as empty and without a token, whatever it
    // holds inside. The search ends there with the one entry it has.
    w.fake.service().push("GET", "/drive/v3/files", Reply::json(200, R"([{"files":[{"id":"2"}],"nextPageToken":"p3"}])"));
    EXPECT_EQ(client.search(q, "id")->size(), 1u);

    w.fake.service().clear_log();
    for (int i = 0; i < 60; ++i)
        w.fake.service().push("GET", "/drive/v3/files", Reply::json(200, R"({"files":[{"id":"x"}],"nextPageToken":"more"})"));
    EXPECT_EQ(client.search(q, "id")->size(), 50u);
    EXPECT_EQ(w.requests("GET").size(), 50u);

    // Ten of the 60 replies are still queued, so this refusal is met on the eleventh request. The
    // ten entries read before it are dropped and the error is returned.
    w.fake.service().push("GET", "/drive/v3/files", Reply::json(400, R"({"error":{"message":"Invalid Value"}})"));
    EXPECT_EQ(client.search(q, "id").error(), CloudError::refused("Google Drive refused the request (400): Invalid Value"));
}

}  // namespace
}  // namespace vedeve::cloud
