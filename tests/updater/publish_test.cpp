// The publishing tool against the updater: tools/make-update.sh packs a build folder, signs it
// with a real minisign key and writes the feed entry; served by the TLS update-feed fake, that
// feed and package are found, downloaded, verified and installed by the real updater. The package
// holds only the version folder's regular files and folders, and the signature names the file
// and the version.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "fakes/app_fakes.hpp"
#include "fakes/update_feed.hpp"
#include "fakes/update_package.hpp"
#include "feed_suite.hpp"
#include "updater/minisign.hpp"
#include "updater/updates.hpp"

using namespace vedeve;
using namespace vedeve::updater;
namespace fs = std::filesystem;

namespace {

// "bin/x" for each entry of the tar.gz at `path`, with "/" after folders and "@" before anything
// that is neither a file nor a folder.
std::vector<std::string> entries_of(const fs::path& path) {
    // The reader is freed on every way out of the function. Only gzip and tar are enabled, the two
    // layers a package is expected to have.
    std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    // A failed open doesn't stop the function: the loop below then reads no header, the list stays
    // empty, and the caller's comparison fails too.
    EXPECT_EQ(archive_read_open_filename(a.get(), path.c_str(), 1 << 16), ARCHIVE_OK);
    std::vector<std::string> names;
    archive_entry* entry = nullptr;
    // The loop ends on any result other than ARCHIVE_OK, so an archive that breaks off midway
    // gives a shorter list instead of an error. The caller has to compare the whole list to
    // notice.
    while (archive_read_next_header(a.get(), &entry) == ARCHIVE_OK) {
        const auto type = archive_entry_filetype(entry);
        std::string name = archive_entry_pathname(entry);
        if (type == AE_IFDIR) {
            // The slash is added only when the archive's own name lacks it, so "bin" and "bin/"
            // both come out as "bin/".
            if (name.back() != '/') name += '/';
        } else if (type != AE_IFREG) {
            // A link that got into the package would be listed as "@share/…" and could not match
            // the plain name the test expects.
            name = "@" + name;
        }
        names.push_back(name);
    }
    // Sorting makes the result independent of the order in which the tool packed the entries. A
    // folder comes directly before its contents, as "bin/" is a prefix of "bin/vusk-vedeve".
    std::sort(names.begin(), names.end());
    return names;
}

class Publish : public testkit::FeedSuite {};

TEST_F(Publish, TheToolsPackageIsTakenByTheUpdaterAndInstalled) {
    // A build folder of version 0.2.8 as the build lays it out, with the links it keeps at its top
    // and one inside the data folder.
    testkit::TempDir build;
    fs::create_directories(build / "bin");
    fs::create_directories(build / "lib/vusk-vedeve");
    fs::create_directories(build / "share/vusk-vedeve/llama");
    testkit::write_file(build / "bin/vusk-vedeve", "#!/bin/sh\necho 0.2.8\n");
    fs::permissions(build / "bin/vusk-vedeve", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    // This is a regular file inside bin/, yet the list expected below leaves it out, so the tool
    // can't simply take everything in that folder.
    testkit::write_file(build / "bin/vusk-vedeve-testhost", "not shipped");
    testkit::write_file(build / "lib/vusk-vedeve/libonnxruntime.so.1", "library");
    testkit::write_file(build / "share/vusk-vedeve/version", "0.2.8\n");
    testkit::write_file(build / "share/vusk-vedeve/llama/LICENSE", "licence");
    // The link inside the data folder must arrive as a regular file: it is expected below without
    // "@", and after the install it reads as "licence", the content of its target.
    fs::create_symlink("LICENSE", build / "share/vusk-vedeve/llama/COPYING");
    // This link and the two files after it lie at the top of the build folder, outside bin/, lib/
    // and share/, and none of them may appear in the package.
    fs::create_symlink("bin/vusk-vedeve", build / "vusk-vedeve");
    testkit::write_file(build / "build-settings.json", R"({"VEDEVE_UPDATE_HOST": "updates.example.invalid"})");
    testkit::write_file(build / "notes.txt", "Faster offload.\n");

    const std::string base = feed_->url("/vedeve");
    // The single quotes keep paths with spaces whole in the shell. The tool's output is thrown
    // away, so a failing run shows only as the exception from run_capture, which the next test
    // relies on as well.
    testkit::run_capture(std::string(VEDEVE_SOURCE_DIR) + "/tools/make-update.sh --build '" + build.path().string() +
                         "' --url '" + base + "' --notes '" + (build / "notes.txt").string() + "' '" +
                         key_->secret_path().string() + "' >/dev/null 2>&1");
    const std::string name = "vusk-vedeve-0.2.8-" + platform_key() + ".tar.gz";
    // The tool writes its results inside the build folder itself, so the exact list below also
    // shows that its output folder isn't packed.
    const fs::path out = build / "update";
    ASSERT_TRUE(fs::exists(out / name));

    EXPECT_EQ(entries_of(out / name),
              (std::vector<std::string>{"bin/", "bin/vusk-vedeve", "lib/", "lib/vusk-vedeve/",
                                        "lib/vusk-vedeve/libonnxruntime.so.1", "share/", "share/vusk-vedeve/",
                                        "share/vusk-vedeve/llama/", "share/vusk-vedeve/llama/COPYING",
                                        "share/vusk-vedeve/llama/LICENSE", "share/vusk-vedeve/version"}));
    auto signature = minisign::parse_signature(testkit::read_file(out / (name + ".minisig")));
    ASSERT_TRUE(signature) << signature.error();
    EXPECT_NE(signature->trusted_comment.find("file:" + name), std::string::npos) << signature->trusted_comment;
    // value_or turns a missing version into the text "none", so the failure message stays
    // readable.
    EXPECT_EQ(minisign::signed_version(signature->trusted_comment).value_or("none"), "0.2.8");
    auto feed = json::Json::parse(testkit::read_file(out / "latest.json"));
    EXPECT_EQ(feed.at("version"), "0.2.8");
    // The notes file ends with a newline and the feed entry must not.
    EXPECT_EQ(feed.at("notes"), "Faster offload.");
    const auto& entry = feed.at("platforms").at(platform_key());
    EXPECT_EQ(entry.at("url"), base + "/" + name);
    EXPECT_EQ(entry.at("size").get<std::uint64_t>(), fs::file_size(out / name));

    // Published, and taken by the updater of a copy of version 0.2.7.
    feed_->serve_package_file("/vedeve/" + name, out / name);
    // The feed is served exactly as the tool wrote it. The updater therefore follows the address
    // in it, base + "/" + name, which must be the path the package was just served under.
    feed_->serve_feed(testkit::read_file(out / "latest.json"));
    testkit::TempDir root;
    fakes::make_install_root(root.path(), "0.2.7", "vusk-vedeve");
    testkit::TestApp t;
    Updates u(Config{feed_->feed_url(), key_->pubkey_base64()});
    // This points the updater at the temporary root instead of the place the test program runs
    // from. canonical follows the "current" link, so the path handed on lies in the folder of
    // version 0.2.7.
    u.locate = [&]() -> Result<InstallRoot, std::string> {
        return install_root_of(fs::canonical(root / "current/bin/vusk-vedeve"));
    };
    // Check, download and install must run in this order on the same object, as neither later call
    // is told which version or package to use.
    EXPECT_EQ(json::write(to_json(u.check(t.app))), R"({"state":"available","version":"0.2.8","notes":"Faster offload."})");
    auto downloaded = u.download(t.app);
    ASSERT_TRUE(downloaded);
    ASSERT_EQ(json::write(to_json(*downloaded)), R"({"state":"ready","version":"0.2.8"})");
    auto installed = u.install(t.app);
    ASSERT_TRUE(installed) << installed.error().display();
    // The link is relative to the root, so it is compared as stored and not resolved.
    EXPECT_EQ(fs::read_symlink(root / "current"), fs::path("versions/0.2.8"));
    EXPECT_EQ(testkit::read_file(root / "current/bin/vusk-vedeve"), "#!/bin/sh\necho 0.2.8\n");
    EXPECT_EQ(testkit::read_file(root / "current/share/vusk-vedeve/llama/COPYING"), "licence");
    // The install leaves the old version's folder beside the new one.
    EXPECT_EQ(fakes::version_folders(root.path()), (std::vector<std::string>{"0.2.7", "0.2.8"}));
}

TEST_F(Publish, TheToolRefusesABuildWithoutAVersionOrAPlainAddress) {
    testkit::TempDir build;
    fs::create_directories(build / "bin");
    testkit::write_file(build / "bin/vusk-vedeve", "x");
    fs::permissions(build / "bin/vusk-vedeve", fs::perms::owner_all);
    // The runs below differ only in the address and in the version file, so each refusal has a
    // single cause.
    const std::string tool = std::string(VEDEVE_SOURCE_DIR) + "/tools/make-update.sh --build '" +
                             build.path().string() + "' ";
    const std::string key = " '" + key_->secret_path().string() + "' >/dev/null 2>&1";
    // The build has a program but no version file yet.
    EXPECT_THROW(testkit::run_capture(tool + "--url https://x.invalid/v" + key), std::exception);
    fs::create_directories(build / "share/vusk-vedeve");
    // Used as a folder name, this version would lead out of its own folder: "versions/0.2.8/../x"
    // is "versions/x".
    testkit::write_file(build / "share/vusk-vedeve/version", "0.2.8/../x\n");
    EXPECT_THROW(testkit::run_capture(tool + "--url https://x.invalid/v" + key), std::exception);
    testkit::write_file(build / "share/vusk-vedeve/version", "0.2.8\n");
    // The version is valid by now, which leaves the plain http address as the only reason to
    // refuse.
    EXPECT_THROW(testkit::run_capture(tool + "--url http://x.invalid/v" + key), std::exception);
    // One check covers all three runs, since none of them may leave an output folder behind.
    EXPECT_FALSE(fs::exists(build / "update"));
}

}  // namespace
