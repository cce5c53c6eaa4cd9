// One-request uploads to each drive fake: what the fake stores matches the file by the standard
// tools, the multipart bodies and names, the Drive checksum fetch, the answers each provider
// refuses with, ids from answers kept inside their URL segment, and the stall limit that lets a
// slow uplink finish a large upload while a dead one ends.
#include <gtest/gtest.h>

#include <random>

#include "cloud/boxcom.hpp"
#include "cloud/dropbox.hpp"
#include "cloud/gdrive.hpp"
#include "drive_world.hpp"
#include "support/testkit.hpp"
#include "support/waits.hpp"
#include "util/sha256.hpp"

namespace vedeve::cloud {
namespace {

using fakes::Reply;
using testing::DriveWorld;

std::string seeded_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(rng());
    return out;
}

// The first word of a checksum tool's output for `file`.
std::string tool_sum(const char* tool, const std::filesystem::path& file) {
    auto out = testkit::run_capture(std::string(tool) + " '" + file.string() + "'");
    return out.substr(0, out.find(' '));
}

std::shared_ptr<const std::string> shared(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

TEST(SmallUpload, EachDriveHoldsTheFileByteForByte) {
    testkit::TempDir dir;
    const std::string bytes = seeded_bytes(5 * 1024 * 1024 + 17, 7);  // beyond one 4 MiB Dropbox block
    const auto file = dir / "IMG_0001.CR3";
    testkit::write_file(file, bytes);
    const std::string sha256 = tool_sum("sha256sum", file), sha1 = tool_sum("sha1sum", file), md5 = tool_sum("md5sum", file);
    ASSERT_EQ(sha1.size(), 40u);

    const struct {
        Provider provider;
        std::string folder;
        std::string hash_arg;
        std::string stored_hash;
    } cases[] = {
        {Provider::Dropbox, "/Shoots/", "", fakes::provider_hash(Provider::Dropbox, bytes)},
        {Provider::Box, "0", sha1, sha1},
        {Provider::GoogleDrive, "root", "", md5},
    };
    for (const auto& c : cases) {
        DriveWorld w(c.provider);
        if (c.provider == Provider::Dropbox) w.fake.state().add_folder("", "Shoots");
        auto got = w.remote->upload_small(c.folder, "IMG_0001.CR3", shared(bytes), c.hash_arg);
        ASSERT_TRUE(got) << got.error().text;
        auto held = w.fake.state().find(c.provider == Provider::Dropbox ? "/Shoots" : c.folder, "IMG_0001.CR3");
        ASSERT_TRUE(held && held->bytes);
        EXPECT_EQ(util::sha256_hex(*held->bytes), sha256) << c.provider.display_name();
        EXPECT_EQ(held->hash, c.stored_hash);
        EXPECT_EQ(*got, (RemoteFile{c.provider == Provider::Dropbox ? "id:/shoots/img_0001.cr3" : held->id,
                                    c.stored_hash, bytes.size()}));
        EXPECT_EQ(w.requests("POST").size(), 1u);
        EXPECT_TRUE(w.requests("GET").empty());  // the answer had the checksum
    }
}

TEST(SmallUpload, DropboxCommitsTheFolderPathAndTheName) {
    DriveWorld w(Provider::Dropbox);
    w.fake.state().add_folder("", "Shoots");
    ASSERT_TRUE(w.remote->upload_small("/Shoots/", "a.jpg", shared("1"), ""));
    ASSERT_TRUE(w.remote->upload_small("", "a.jpg", shared("2"), ""));
    auto sent = w.requests("POST");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].header("Dropbox-API-Arg"), R"({"autorename":false,"mode":"add","mute":true,"path":"/Shoots/a.jpg"})");
    EXPECT_EQ(sent[1].header("Dropbox-API-Arg"), R"({"autorename":false,"mode":"add","mute":true,"path":"/a.jpg"})");

    const struct {
        Reply reply;
        CloudError error;
    } cases[] = {
        {Reply::json(409, R"({"error_summary":"path/conflict/file/.."})"),
         CloudError::refused("A file with this name is already in that Dropbox folder")},
        {Reply::json(409, R"({"error_summary":"path/insufficient_space/"})"), CloudError::refused("Your Dropbox is full")},
        {Reply::json(200, R"({"id":5})"), CloudError::refused("Dropbox returned no file id")},
        {Reply::html(200, "<html>"), CloudError::transient()},
        {Reply::json(400, R"({"error_summary":"bad"})"), CloudError::refused("Dropbox refused the request (400): bad")},
    };
    for (const auto& c : cases) {
        w.fake.service().push("POST", "/2/files/upload", c.reply);
        auto got = w.remote->upload_small("", "b.jpg", shared("x"), "");
        ASSERT_FALSE(got) << c.reply.body;
        EXPECT_EQ(got.error(), c.error);
    }
    // The fake's own refusal of a second file of that name.
    auto again = w.remote->upload_small("/shoots", "A.JPG", shared("3"), "");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text, "A file with this name is already in that Dropbox folder");
}

TEST(SmallUpload, BoxNamesTheFileSafelyInTheHeaderAndTrulyElsewhere) {
    DriveWorld w(Provider::Box);
    const std::string name = "Smith \"final\"\nversion.jpg";
    const std::string bytes = "jpeg bytes";
    const std::string sha1 = fakes::provider_hash(Provider::Box, bytes);
    w.fake.service().push("POST", "/api/2.0/files/content", Reply(401));
    auto got = w.remote->upload_small("0", name, shared(bytes), sha1);
    ASSERT_TRUE(got) << got.error().text;
    auto held = w.fake.state().find("0", name);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->sent_name, "Smith _final__version.jpg");
    auto sent = w.requests("POST");
    ASSERT_EQ(sent.size(), 2u);
    // Both attempts carry the same body, boundary included.
    EXPECT_EQ(sent[0].body_sha256, sent[1].body_sha256);
    EXPECT_EQ(sent[1].target, "/api/2.0/files/content?fields=id,size,sha1");
    EXPECT_EQ(sent[1].header("Content-MD5"), sha1);
    EXPECT_TRUE(sent[1].header("Content-Type")->starts_with("multipart/form-data; boundary=vusk"));

    auto twice = w.remote->upload_small("0", name, shared(bytes), sha1);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error(), CloudError::refused("A file named " + name + " is already in that Box folder"));
    // A checksum that doesn't match the bytes is refused by Box.
    auto wrong = w.remote->upload_small("0", "other.jpg", shared(bytes), std::string(40, '0'));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().text, "Box refused the request (400): fake: bad_digest");

    const struct {
        Reply reply;
        CloudError error;
    } cases[] = {
        {Reply(412), CloudError::transient()},
        {Reply::json(201, R"({"total_count":0,"entries":[]})"), CloudError::refused("Box returned no file")},
        {Reply::json(200, R"({"entries":{"id":"1"}})"), CloudError::refused("Box returned no file")},
        {Reply::json(202, R"({"message":"Accepted"})"), CloudError::refused("Box refused the request (202): Accepted")},
        {Reply::json(201, R"({"entries":[{"id":9}]})"), CloudError::refused("Box returned no file id")},
        {Reply::text(201, "created"), CloudError::transient()},
    };
    for (const auto& c : cases) {
        w.fake.service().push("POST", "/api/2.0/files/content", c.reply);
        auto r = w.remote->upload_small("0", "x.jpg", shared(bytes), sha1);
        ASSERT_FALSE(r) << c.reply.status;
        EXPECT_EQ(r.error(), c.error) << c.reply.body;
    }
}

TEST(SmallUpload, DriveFetchesAMissingChecksumOnce) {
    DriveWorld w(Provider::GoogleDrive);
    w.fake.state().omit_md5 = true;
    auto got = w.remote->upload_small("root", "a.jpg", shared("12345"), "");
    ASSERT_TRUE(got) << got.error().text;
    auto gets = w.requests("GET");
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0].target, "/drive/v3/files/" + got->id + "?fields=id%2Csize%2Cmd5Checksum");
    // The fetch lacked it too: the record goes on without one, its size from the fetch.
    EXPECT_EQ(*got, (RemoteFile{got->id, std::nullopt, 5}));
    auto posts = w.requests("POST");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].target, "/upload/drive/v3/files?uploadType=multipart&fields=id%2Csize%2Cmd5Checksum");

    // An id from the answer stays one path segment.
    w.fake.service().clear_log();
    w.fake.service().push("POST", "/upload/drive/v3/files", Reply::json(200, R"({"id":"a/b?c","size":"5"})"));
    auto odd = w.remote->upload_small("root", "b.jpg", shared("12345"), "");
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error().text, "Google Drive refused the request (404): File not found: a%2Fb%3Fc");
    gets = w.requests("GET");
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0].target, "/drive/v3/files/a%2Fb%3Fc?fields=id%2Csize%2Cmd5Checksum");

    const struct {
        Reply reply;
        CloudError error;
    } cases[] = {
        {Reply::json(200, R"({"id":12,"size":"5"})"), CloudError::refused("Google Drive returned no file id")},
        {Reply::json(403, R"({"error":{"errors":[{"reason":"storageQuotaExceeded"}]}})"),
         CloudError::refused("Your Google Drive is full")},
        {Reply::text(200, "ok"), CloudError::transient()},
    };
    for (const auto& c : cases) {
        w.fake.service().push("POST", "/upload/drive/v3/files", c.reply);
        auto r = w.remote->upload_small("root", "c.jpg", shared("x"), "");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error) << c.reply.body;
    }
}

TEST(SmallUpload, DriveKeepsARecordThatHasItsChecksum) {
    DriveWorld w(Provider::GoogleDrive);
    gdrive::GoogleDrive client(w.remote->conn());
    auto same = client.with_checksum(RemoteFile{"x", "ab", 3});
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, (RemoteFile{"x", "ab", 3}));
    EXPECT_TRUE(w.requests("GET").empty());
    const std::string id = w.fake.state().add_file("root", "a.jpg", "12345");
    auto fetched = client.with_checksum(RemoteFile{id, std::nullopt, 0});
    ASSERT_TRUE(fetched);
    EXPECT_EQ(*fetched, (RemoteFile{id, fakes::provider_hash(Provider::GoogleDrive, "12345"), 5}));
}

// A 32 MiB upload through a client whose whole-request limit is far shorter than the upload takes.
TEST(SmallUpload, ASlowUplinkFinishesAndADeadOneEndsAsTransient) {
    DriveWorld w(Provider::Dropbox, testing::registry_like_client(std::chrono::milliseconds(1000)));
    // Long enough for the fake to take the body in, store it and answer on a busy machine: no byte
    // moves while it does.
    w.remote->upload_stall = http::StallLimit{1024, std::chrono::milliseconds(10000)};
    const std::string bytes = seeded_bytes(8 * 1024 * 1024, 3);
    Reply slow;
    slow.use_hook = true;
    slow.faults.slow_read = 3 * 1024 * 1024;  // about 2.7 s for the whole body, past the client's 1 s
    w.fake.service().push("POST", "/2/files/upload", slow);
    const auto start = std::chrono::steady_clock::now();
    auto got = w.remote->upload_small("", "big.mov", shared(bytes), "");
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    auto held = w.fake.state().find("", "big.mov");
    ASSERT_TRUE(held && held->bytes);
    EXPECT_EQ(*held->bytes == bytes, true);
    EXPECT_EQ(got->size, bytes.size());

    // A host that stops reading: what the socket buffers took moves in the first window, the next
    // one moves nothing. A shorter window, since nothing has to be stored here.
    w.remote->upload_stall = http::StallLimit{1024, std::chrono::milliseconds(3000)};
    Reply dead;
    dead.use_hook = true;
    dead.faults.stall_forever = true;
    w.fake.service().push("POST", "/2/files/upload", dead);
    auto ended = testkit::finishes_within(
        std::chrono::seconds(20), [&] { return w.remote->upload_small("", "big2.mov", shared(bytes), ""); },
        [&] { w.fake.service().stop(); });
    ASSERT_TRUE(ended) << "an upload the drive stopped reading was still being sent after 20 s: the stall limit did not end it";
    auto& stalled = *ended;
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error(), CloudError::transient());
    EXPECT_FALSE(w.fake.state().find("", "big2.mov"));
}

}  // namespace
}  // namespace vedeve::cloud
