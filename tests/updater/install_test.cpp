// Installing a package into a self-updating copy's install root, on real files: the package
// reader refuses every entry that could reach outside the new version folder or be anything but a
// plain file or folder, the layout is recognised from the executable's path, and a failed
// install leaves "current" as it was with no partial folder behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "fakes/update_package.hpp"
#include "support/testkit.hpp"
#include "updater/install.hpp"
#include "updater/package.hpp"

using namespace vedeve;
using namespace vedeve::updater;
namespace fs = std::filesystem;
using Kind = fakes::PackageEntry::Kind;

namespace {

// The fixtures and the literal paths in this suite, such as "share/vusk-vedeve/version", both
// depend on this name, so a change here has to be made there too.
const std::string kName = "vusk-vedeve";

// Bytes that do not compress, so a cut package is really cut.
std::string noise(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t x = 12345;
    // A linear congruential step that relies on unsigned wrap-around. The top byte is taken
    // because the low bits of such a generator repeat after short periods, and the fixed seed
    // gives the same bytes on each run.
    for (auto& b : bytes) b = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    return bytes;
}

// A fresh install root on disk in which 0.2.7 is both the running version and the current one.
// "dir" has to stay declared before "program", whose initialiser uses it.
struct Root {
    testkit::TempDir dir;
    fs::path program = fakes::make_install_root(dir.path(), "0.2.7", kName);
    // Describes the copy that "program" belongs to. That stays 0.2.7 after an install has switched
    // "current", so a test can have a new current version while the old one still runs.
    InstallRoot at() const {
        auto r = install_root_of(fs::canonical(program));
        EXPECT_TRUE(r) << r.error();
        return *r;
    }
    // Gives the link's text as stored, unresolved, so comparing it with "versions/0.2.8" also
    // checks that the link is relative to the root.
    fs::path current() const { return fs::read_symlink(dir / "current"); }
    // Lists hidden partial folders and plain files too, so comparing the whole list also shows
    // that nothing was left behind.
    std::vector<std::string> versions() const { return fakes::version_folders(dir.path()); }
};

TEST(PackageNames, AreCleanedOrRefused) {
    // Dots are special only as a whole part of a name, so "..x" stays. "./" cleans to the empty
    // name, which stands for the version folder itself.
    const std::pair<const char*, const char*> clean[] = {
        {"bin/x", "bin/x"}, {"./bin/x", "bin/x"}, {"bin//x/", "bin/x"}, {"./", ""}, {".", ""}, {"a/./b", "a/b"},
        {"..x/y", "..x/y"}, {"x..", "x.."},
    };
    for (const auto& [name, want] : clean) {
        auto got = package::clean_name(name);
        ASSERT_TRUE(got) << name << ": " << got.error();
        EXPECT_EQ(*got, want) << name;
    }
    // A ".." part is refused and not resolved: "a/.." would end up inside the folder and is still
    // an error. So is a name that is empty from the start, unlike "./".
    for (const char* bad : {"../x", "bin/../../x", "a/..", "..", "/etc/passwd", "/", ""})
        EXPECT_FALSE(package::clean_name(bad)) << bad;
}

TEST(InstallRoot, IsRecognisedFromTheExecutablesPathAlone) {
    Root r;
    auto at = r.at();
    EXPECT_EQ(at.root, fs::canonical(r.dir.path()));
    EXPECT_EQ(at.running, fs::canonical(r.dir / "versions" / "0.2.7"));
    EXPECT_EQ(at.name, kName);

    // A build tree, a distribution package, a "current" that is a folder or points elsewhere.
    testkit::TempDir other;
    fs::create_directories(other / "build" / "bin");
    fs::create_directories(other / "pkg" / "versions" / "1.0.0" / "bin");
    // Has the right versions/1.0.0/bin shape, so the real folder in place of the "current" link is
    // what must get it refused.
    fs::create_directories(other / "pkg" / "current");
    fs::create_directories(other / "linked" / "versions" / "1.0.0" / "bin");
    // Here "current" is a link, but it leads to the temporary folder and not to a version of this
    // root.
    fs::create_directory_symlink(other.path(), other / "linked" / "current");
    for (const fs::path& exe : {fs::path("/usr/bin/vusk-vedeve"), other / "build" / "bin" / kName,
                                other / "pkg" / "versions" / "1.0.0" / "bin" / kName,
                                other / "linked" / "versions" / "1.0.0" / "bin" / kName}) {
        auto got = install_root_of(exe);
        ASSERT_FALSE(got) << exe;
        EXPECT_NE(got.error().find(exe.string()), std::string::npos) << got.error();
    }
}

TEST(Install, PlacesTheVersionAndSwitchesCurrent) {
    Root r;
    auto entries = fakes::version_entries(kName, "#!/bin/sh\necho 0.2.8\n");
    // The top folder's own entry, whose name cleans to nothing. The install has to accept it and
    // go on to the entries after it.
    entries.insert(entries.begin(), {"./", Kind::Folder, {}, 0755, {}});
    entries.push_back(fakes::file_entry("./share/vusk-vedeve/empty", ""));
    auto target = install_package(r.at(), "0.2.8", fakes::make_package(entries));
    ASSERT_TRUE(target) << target.error();
    // The returned path goes through "current" and not through versions/0.2.8. The root is made
    // canonical first because at() reports it that way.
    EXPECT_EQ(*target, fs::canonical(r.dir.path()) / "current" / "bin" / kName);
    EXPECT_EQ(r.current(), fs::path("versions/0.2.8"));
    const fs::path v = r.dir / "versions" / "0.2.8";
    EXPECT_EQ(testkit::read_file(v / "bin" / kName), "#!/bin/sh\necho 0.2.8\n");
    EXPECT_EQ(testkit::read_file(v / "lib/vusk-vedeve/libexample.so.1"), "library bytes");
    EXPECT_EQ(testkit::read_file(v / "share/vusk-vedeve/empty"), "");
    struct stat st {};
    ASSERT_EQ(::stat((v / "bin" / kName).c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    ASSERT_EQ(::stat((v / "share/vusk-vedeve/notes.txt").c_str(), &st), 0);
    EXPECT_FALSE(st.st_mode & S_IXUSR);
    // The running version is untouched, and nothing else is left behind.
    EXPECT_EQ(testkit::read_file(r.program), "#!/bin/sh\necho 0.2.7\n");
    EXPECT_EQ(r.versions(), (std::vector<std::string>{"0.2.7", "0.2.8"}));
    // symlink_status looks at the link itself. Following it would make a leftover link with a
    // missing target look absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(r.dir / ".current.new")));
}

TEST(Install, ReplacesWhatAnEarlierAttemptLeft) {
    Root r;
    // The extra folder tells a replaced version from a merged one: unpacking over the old folder
    // would leave it there.
    fs::create_directories(r.dir / "versions" / "0.2.8" / "stale");
    fs::create_directories(r.dir / "versions" / ".0.2.8.partial" / "bin");
    auto target = install_package(r.at(), "0.2.8", fakes::make_package(fakes::version_entries(kName, "new")));
    ASSERT_TRUE(target) << target.error();
    EXPECT_FALSE(fs::exists(r.dir / "versions" / "0.2.8" / "stale"));
    EXPECT_EQ(r.versions(), (std::vector<std::string>{"0.2.7", "0.2.8"}));

    // Installed again while "current" already names it (a restart that failed): replaced whole.
    target = install_package(r.at(), "0.2.8", fakes::make_package(fakes::version_entries(kName, "newer")));
    // Allowed although "current" names 0.2.8, because the running version is still 0.2.7. The
    // folder the program runs from is the one that is protected.
    ASSERT_TRUE(target) << target.error();
    EXPECT_EQ(r.current(), fs::path("versions/0.2.8"));
    EXPECT_EQ(testkit::read_file(r.dir / "current" / "bin" / kName), "newer");
    EXPECT_EQ(r.versions(), (std::vector<std::string>{"0.2.7", "0.2.8"}));
}

TEST(Install, RefusedPackagesLeaveCurrentAndNoPartialFolder) {
    // Goes into the hand-made packages below so that the program entry is the one thing wrong with
    // them.
    const auto version = fakes::file_entry("share/vusk-vedeve/version", "0.2.8\n");
    // Puts the bad entry second, behind a good one, so a refusal can come when part of the package
    // has already been read.
    auto with = [](fakes::PackageEntry extra) {
        auto entries = fakes::version_entries(kName, "new");
        entries.insert(entries.begin() + 1, std::move(extra));
        return fakes::make_package(entries);
    };
    // Each package is paired with a part of the error it must give. The last one holds 100000
    // bytes that don't compress, so cutting it at 4000 bytes ends it in the middle of its data.
    const std::pair<std::string, std::string> cases[] = {
        {with(fakes::file_entry("../x", "escape")), "The update package's entry \"../x\" leaves its folder"},
        {with(fakes::file_entry("bin/../../../x", "escape")), "leaves its folder"},
        {with(fakes::file_entry("/tmp/vedeve-absolute", "escape")), "has an absolute name"},
        {with({"bin/link", Kind::Symlink, {}, 0777, "/etc/passwd"}), "\"bin/link\" is a link"},
        {with({"bin/hard", Kind::Hardlink, {}, 0644, "bin/vusk-vedeve"}), "\"bin/hard\" is a link"},
        {with({"bin/null", Kind::CharDevice, {}, 0666, {}}), "is a device or special file"},
        {with({"bin/pipe", Kind::Fifo, {}, 0644, {}}), "is a device or special file"},
        {with(fakes::file_entry("bin/" + kName, "twice", 0755)), "Couldn't create"},
        {with(fakes::file_entry("lib", "a file where a folder goes")), "as both a file and a folder"},
        {fakes::make_package({fakes::file_entry("share/x", "no program"), version}), "has no program at bin/" + kName},
        {fakes::make_package({fakes::file_entry("bin/" + kName, "not executable", 0644), version}),
         "has no program at bin/"},
        {fakes::make_package({{"bin/" + kName, Kind::Folder, {}, 0755, {}}, version}), "has no program at bin/"},
        {fakes::make_package({fakes::file_entry("bin/" + kName, "#!/bin/sh\n", 0755)}),
         "The update package doesn't name its version in share/vusk-vedeve/version"},
        {fakes::make_package(fakes::version_entries(kName, "new", "0.2.9")),
         "The update package is version \"0.2.9\", not the version 0.2.8 it was signed for"},
        {fakes::make_package(fakes::version_entries(kName, "new", "0.2.8\n")),
         "The update package is version \"0.2.8\n\", not the version 0.2.8 it was signed for"},
        {"not a tar.gz at all", "The update package can't be read: "},
        {fakes::make_package(fakes::version_entries(kName, noise(100000))).substr(0, 4000),
         "The update package can't be read: "},
    };
    for (const auto& [bytes, why] : cases) {
        // A new root for each case, so that one refusal's leftovers can't affect the next.
        Root r;
        auto got = install_package(r.at(), "0.2.8", bytes);
        ASSERT_FALSE(got) << why;
        EXPECT_NE(got.error().find(why), std::string::npos) << got.error();
        EXPECT_EQ(r.current(), fs::path("versions/0.2.7")) << why;
        EXPECT_EQ(r.versions(), std::vector<std::string>{"0.2.7"}) << why;
    }
    // This path lies outside the temporary roots, where the checks on versions() would not see it.
    EXPECT_FALSE(fs::exists("/tmp/vedeve-absolute"));
}

TEST(Install, NeverReplacesTheRunningVersionOrNamesAFolderByAnythingButAVersion) {
    Root r;
    const auto package = fakes::make_package(fakes::version_entries(kName, "new"));
    // The package is good, so the version argument alone must cause the refusal. "0.2.7" is the
    // running version, "../0.2.8" would land beside the versions folder, and "0.2.8/.." and ""
    // would both mean that folder itself.
    for (const char* version : {"0.2.7", "../0.2.8", "0.2.8/..", ""}) {
        auto got = install_package(r.at(), version, package);
        EXPECT_FALSE(got) << version;
        EXPECT_EQ(r.current(), fs::path("versions/0.2.7"));
        EXPECT_EQ(r.versions(), std::vector<std::string>{"0.2.7"}) << version;
    }
    EXPECT_EQ(testkit::read_file(r.program), "#!/bin/sh\necho 0.2.7\n");
}

}  // namespace

namespace {

TEST(Install, OnceTheCurrentVersionRunsTheOthersAreRemovedAndNotBefore) {
    Root r;
    fs::create_directories(r.dir / "versions" / "0.2.6" / "bin");
    fs::create_directories(r.dir / "versions" / ".0.2.9.partial" / "bin");
    testkit::write_file(r.dir / "versions" / "notes.txt", "not ours");
    // The current version is 0.2.8 now, but 0.2.7 still runs: nothing goes.
    auto installed = install_package(r.at(), "0.2.8", fakes::make_package(fakes::version_entries(kName, "new")));
    ASSERT_TRUE(installed) << installed.error();
    // at() still reports 0.2.7 as running while "current" names 0.2.8. As long as the two differ,
    // even the unrelated 0.2.6 and the partial folder stay.
    EXPECT_TRUE(prune_versions(r.at()).empty());
    EXPECT_EQ(r.versions(), (std::vector<std::string>{".0.2.9.partial", "0.2.6", "0.2.7", "0.2.8", "notes.txt"}));
    // Started as the current version: the others go, files that are no version folder stay.
    auto running = install_root_of(fs::canonical(r.dir / "current" / "bin" / kName));
    ASSERT_TRUE(running) << running.error();
    // The path was resolved through "current", so the running version is now 0.2.8, as after a
    // restart, and pruning may go ahead.
    auto removed = prune_versions(*running);
    // Sorted because the test doesn't depend on the order in which folders are removed.
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<std::string>{".0.2.9.partial", "0.2.6", "0.2.7"}));
    EXPECT_EQ(r.versions(), (std::vector<std::string>{"0.2.8", "notes.txt"}));
    EXPECT_EQ(r.current(), fs::path("versions/0.2.8"));
}

}  // namespace
