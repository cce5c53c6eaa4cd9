#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <filesystem>
#include <string>
#include <vector>

#include "jobs/destinations.hpp"
#include "support/child_test.hpp"
#include "support/testkit.hpp"

namespace vedeve::jobs {
namespace {

namespace fs = std::filesystem;
using Role = db::DestinationRole;

const std::string kOnCard = " is on the source card. Originals are never written back to the card.";

class Destinations : public ::testing::Test {
protected:
    testkit::TempDir dir;
    fs::path card = dir / "CARD";
    fs::path backup = dir / "Backup";
    fs::path second = dir / "Second";

    void SetUp() override {
        fs::create_directories(card / "DCIM");
        fs::create_directories(dir / "CARD2");
        fs::create_directories(backup);
        fs::create_directories(second);
    }

    std::string refusal(const std::vector<std::string>& destinations) {
        auto r = validate_destinations(card.string(), destinations);
        EXPECT_FALSE(r) << "accepted";
        return r ? "" : r.error().display();
    }
};

TEST_F(Destinations, AcceptsDistinctLocalFoldersAndCloudTargets) {
    std::vector<std::string> ok = {
        backup.string(),
        second.string(),
        (dir / "CARD2").string(),  // shares a prefix of letters with the card, not a component
        dir.path().string(),       // contains the source: allowed
        "cloud:dropbox?folder=id1&label=Clients",
        "cloud:box?folder=id1&label=Clients",  // another provider with the same folder id
    };
    EXPECT_TRUE(validate_destinations(card.string(), ok));
    EXPECT_TRUE(validate_destinations(card.string(), {}));
}

TEST_F(Destinations, SourceThatCannotBeResolvedIsTheSystemError) {
    auto r = validate_destinations((dir / "gone").string(), {"cloud:nonsense", (dir / "missing").string()});
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().is_io());
    EXPECT_EQ(r.error().io()->code, ENOENT);
}

TEST_F(Destinations, RefusalsInRequestOrder) {
    fs::create_symlink(card / "DCIM", dir / "into-card");
    fs::create_symlink(backup, dir / "backup-link");
    const std::string b = backup.string();
    struct Case {
        std::vector<std::string> destinations;
        std::string error;
    } cases[] = {
        {{b, (dir / "missing").string()}, "Destination not found: " + (dir / "missing").string()},
        {{(card / "DCIM").string()}, (card / "DCIM").string() + kOnCard},
        {{card.string()}, card.string() + kOnCard},
        {{(dir / "into-card").string()}, (dir / "into-card").string() + kOnCard},
        {{b, b + "/"}, b + "/ is listed twice"},
        {{b, (dir / "backup-link").string()}, (dir / "backup-link").string() + " is listed twice"},
        {{b, second.string() + "/../Backup"}, second.string() + "/../Backup is listed twice"},
        {{"cloud:dropbox", b}, "Unknown cloud destination"},
        {{"cloud:dropbox?label=x"}, "Unknown cloud destination"},
        {{"cloud:onedrive?folder=1"}, "Unknown cloud destination"},
        {{"cloud:dropbox?folder=id1&label=Clients", "cloud:dropbox?folder=id1&label=Clients"},
         "Dropbox \u00b7 Clients is listed twice"},
        // One provider folder is one destination whatever its labels say; the later label is named.
        {{"cloud:gdrive?folder=abc&label=Old", "cloud:gdrive?folder=abc&label=New"},
         "Google Drive \u00b7 New is listed twice"},
        {{"cloud:box?folder=0", "cloud:box?folder=0"}, "Box \u00b7  is listed twice"},
        // The first fault wins even when a later one is of another kind.
        {{(dir / "missing").string(), card.string()}, "Destination not found: " + (dir / "missing").string()},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.destinations), c.error) << c.destinations.back();
}

// A card is a file system of its own mounted below a volume root, so these cases run in a private
// mount namespace (a child process of this test binary) with a small tmpfs as the card.
CHILD_TEST(CardVolume, EveryFolderOfTheSourceCardIsRefusedAndOtherDisksAreNot, MountNamespace) {
    testkit::TempDir dir;
    const fs::path volumes = dir / "media", card = volumes / "EOS_DIGITAL", elsewhere = dir / "Backup";
    fs::create_directories(card);
    ASSERT_EQ(::mount("tmpfs", card.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
    fs::create_directories(card / "DCIM");
    fs::create_directories(card / "Backups/Shoot");
    fs::create_directories(elsewhere);
    fs::create_symlink(card / "Backups", dir / "link-to-card");
    const std::string source = (card / "DCIM").string();
    const std::vector<fs::path> roots = {dir / "other-root", volumes};

    for (const fs::path& onto : {card, card / "Backups/Shoot", dir / "link-to-card"}) {
        auto r = validate_destinations(source, {elsewhere.string(), onto.string()}, roots);
        ASSERT_FALSE(r) << onto;
        EXPECT_EQ(r.error().display(), onto.string() + kOnCard);
    }
    EXPECT_TRUE(validate_destinations(source, {elsewhere.string()}, roots));
    // Without the volume roots the card is not known as one: only the source folder counts.
    EXPECT_TRUE(validate_destinations(source, {card.string()}, {}));
}

TEST_F(Destinations, ASourceFolderOnTheSystemDiskMayBackUpToAnotherFolderOfThatDisk) {
    // A plain folder below a volume root, not a mounted volume: the disk the roots are on.
    const fs::path volumes = dir / "media";
    fs::create_directories(volumes / "NOT_A_CARD/DCIM");
    const std::string source = (volumes / "NOT_A_CARD/DCIM").string();
    EXPECT_TRUE(validate_destinations(source, {(volumes / "NOT_A_CARD").string(), backup.string()}, {volumes}));
    EXPECT_TRUE(validate_destinations(card.string(), {backup.string()}, {dir.path()}));
}

TEST(DestinationOrder, LocalFirstThenCloudWithRolesCarriedAlong) {
    std::vector<std::string> in = {"cloud:a", "/b", "cloud:c", "/d"};
    auto out = order_destinations_with_roles(in, {Role::Full, Role::Selects});
    EXPECT_EQ(out.destinations, (std::vector<std::string>{"/b", "/d", "cloud:a", "cloud:c"}));
    EXPECT_EQ(out.roles, (std::vector<Role>{Role::Selects, Role::Full, Role::Full, Role::Full}));
    auto empty = order_destinations_with_roles({}, {Role::Selects});
    EXPECT_TRUE(empty.destinations.empty());
    EXPECT_TRUE(empty.roles.empty());
}

TEST(DestinationRoles, SelectFirstAndRoleChecks) {
    const std::string cull_sentence = "Select first needs the AI cull: it is how you pick.";
    EXPECT_EQ(validate_select_first({}, false).error().display(), cull_sentence);
    EXPECT_EQ(validate_select_first({}, true).error().display(), "Add a drive for your selects.");
    EXPECT_EQ(validate_select_first({"/a", "cloud:x"}, true).error().display(),
              "Cloud folders take a full backup. Select first copies your selects to a local drive or folder.");
    EXPECT_TRUE(validate_select_first({"/a", "/b"}, true));

    const std::string cloud = "Cloud folders always take the full backup. Selects only is for a local drive or folder.";
    const std::string working = "The first local destination holds the working copy. Choose another drive for Selects only.";
    const std::string needs_cull = "Turn on the AI cull to add a Selects only destination.";
    struct Case {
        std::vector<std::string> in;
        std::vector<Role> roles;
        bool cull;
        std::string error;  // empty: accepted
    } cases[] = {
        {{"cloud:a", "/b", "/c"}, {Role::Full, Role::Selects, Role::Full}, true, working},
        {{"/b", "/c"}, {Role::Full, Role::Selects}, true, ""},
        {{"/b", "/c"}, {Role::Full, Role::Selects}, false, needs_cull},
        {{"/b", "cloud:a"}, {Role::Full, Role::Selects}, false, cloud},
        {{"/b", "cloud:a"}, {Role::Full, Role::Selects}, true, cloud},
        {{"cloud:a", "cloud:b"}, {Role::Selects}, true, cloud},
        {{"/b", "/c", "/d"}, {Role::Full}, false, ""},  // roles missing: full
        {{"/b", "/c", "/d"}, {Role::Full, Role::Selects, Role::Selects}, true, ""},
    };
    for (const auto& c : cases) {
        auto ordered = order_destinations_with_roles(c.in, c.roles);
        auto r = validate_destination_roles(ordered.destinations, ordered.roles, c.cull);
        EXPECT_EQ(r ? "" : r.error().display(), c.error) << c.in.front() << " cull " << c.cull;
    }
}

TEST(PathWithin, ComparesWholeComponents) {
    EXPECT_TRUE(path_within("/m/CARD", "/m/CARD"));
    EXPECT_TRUE(path_within("/m/CARD/a/b", "/m/CARD"));
    EXPECT_FALSE(path_within("/m/CARD2", "/m/CARD"));
    EXPECT_FALSE(path_within("/m", "/m/CARD"));
    EXPECT_TRUE(path_within("/m/CARD", "/"));
}

}  // namespace
}  // namespace vedeve::jobs
