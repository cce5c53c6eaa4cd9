/*
 * Pins the exact path text that the path functions build from a job row, and the input for which
 * they give an error instead. Each test starts from one fixed job and changes a field or two, so a
 * wrong path points to the field that caused it. Results are compared as plain strings, errors
 * included. The last test alone creates files, in a temporary directory.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "pipeline/paths.hpp"
#include "support/testkit.hpp"

using namespace vedeve;
namespace fs = std::filesystem;
using media::Kind;

namespace {

// Compared word for word, and the same text is expected whichever part of the path was refused.
constexpr std::string_view kUnsafe = "This file's target path isn't safe on the backup destination";

// The fields left unset count too: with no card, split or place, a target lands directly below the
// job folder. `source` is where local_copy points when no drive copy is to be used.
db::JobRow job(std::string folder = "2024-05-01 Wedding") {
    db::JobRow j;
    j.id = "ab12";
    j.source = "/media/me/EOS_DIGITAL";
    j.folder_name = std::move(folder);
    return j;
}

// Folds both outcomes into one string, so that a table can compare them alike. The "error: "
// prefix keeps a refusal from passing for a path. `kind` has an effect once split folders are set.
std::string placed(std::string_view root, const db::JobRow& j, std::string_view target,
                   std::optional<Kind> kind = Kind::Jpeg, std::optional<std::string> place = {}) {
    auto p = pipeline::placed_path(root, j, target, kind, place);
    return p ? p->string() : "error: " + p.error().display();
}

}  // namespace

// The parts come in a fixed order: root, job folder, card folder, place, split folder, target. The
// "everything" case has them all.
TEST(PlacedPath, LayoutRules) {
    auto card = job();
    card.card_number = 3;
    card.card_name = "A7 IV";
    auto split = job();
    split.split_folders = SplitFolders{"RAW", "JPEG"};
    auto stored = job();
    stored.card_number = 3;
    stored.card_name = "A7 IV";
    // A stored folder name is used as it stands: the result is "Card 9 Old" although the number is
    // 3 and the name "A7 IV".
    stored.card_folder_name = "Card 9 Old";
    auto empty_name = job();
    empty_name.card_number = 3;
    // Empty, not absent: the folder must be "Card 3", with no space left at its end.
    empty_name.card_name = "";
    // Copied once the card's number and name are set, so that this job has card and split folders
    // together.
    auto all = card;
    all.split_folders = SplitFolders{"RAW", "JPEG"};

    struct Case {
        const char* name;
        std::string got;
        std::string want;
    };
    // The three known places are capitalised and other text is kept as given. A split folder is
    // added for Raw and Jpeg alone; a video or a file of no kind stays directly in the job folder.
    const Case cases[] = {
        {"plain", placed("/mnt/B", job(), "DCIM/a.jpg"), "/mnt/B/2024-05-01 Wedding/DCIM/a.jpg"},
        {"card name", placed("/mnt/B", card, "a.jpg"), "/mnt/B/2024-05-01 Wedding/Card 3 A7 IV/a.jpg"},
        {"stored card folder wins", placed("/mnt/B", stored, "a.jpg"),
         "/mnt/B/2024-05-01 Wedding/Card 9 Old/a.jpg"},
        {"empty card name", placed("/mnt/B", empty_name, "a.jpg"), "/mnt/B/2024-05-01 Wedding/Card 3/a.jpg"},
        {"raw split", placed("/mnt/B", split, "a.cr3", Kind::Raw), "/mnt/B/2024-05-01 Wedding/RAW/a.cr3"},
        {"jpeg split", placed("/mnt/B", split, "a.jpg", Kind::Jpeg), "/mnt/B/2024-05-01 Wedding/JPEG/a.jpg"},
        {"video never split", placed("/mnt/B", split, "a.mp4", Kind::Video), "/mnt/B/2024-05-01 Wedding/a.mp4"},
        {"no kind never split", placed("/mnt/B", split, "a.txt", std::nullopt),
         "/mnt/B/2024-05-01 Wedding/a.txt"},
        {"selects", placed("/mnt/B", job(), "a.jpg", Kind::Jpeg, "selects"),
         "/mnt/B/2024-05-01 Wedding/Selects/a.jpg"},
        {"others", placed("/mnt/B", job(), "a.jpg", Kind::Jpeg, "others"), "/mnt/B/2024-05-01 Wedding/Others/a.jpg"},
        {"unselected", placed("/mnt/B", job(), "a.jpg", Kind::Jpeg, "unselected"),
         "/mnt/B/2024-05-01 Wedding/Unselected/a.jpg"},
        {"capitalised place kept", placed("/mnt/B", job(), "a.jpg", Kind::Jpeg, "Selects"),
         "/mnt/B/2024-05-01 Wedding/Selects/a.jpg"},
        {"other place", placed("/mnt/B", job(), "a.jpg", Kind::Jpeg, "Favourites"),
         "/mnt/B/2024-05-01 Wedding/Favourites/a.jpg"},
        {"everything", placed("/mnt/B", all, "x/a.cr3", Kind::Raw, "selects"),
         "/mnt/B/2024-05-01 Wedding/Card 3 A7 IV/Selects/RAW/x/a.cr3"},
        {"empty job folder lands in the root", placed("/mnt/B", job(""), "a.jpg"), "/mnt/B/a.jpg"},
        {"empty root is relative", placed("", job(), "a.jpg"), "2024-05-01 Wedding/a.jpg"},
        {"root with trailing slash", placed("/mnt/B/", job(), "a.jpg"), "/mnt/B/2024-05-01 Wedding/a.jpg"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Stored names come from requests and file names on a card: none may lead outside the root.
TEST(PlacedPath, RefusesPartsThatLeaveTheRoot) {
    const std::string unsafe = "error: " + std::string(kUnsafe);
    // Parts are judged one by one, not by where the whole path ends up: "a/../b" would still be
    // inside the root and is refused. An empty part, as in "a//b.jpg", is refused like "." and
    // "..".
    for (const char* target : {"a/../b", "../a.jpg", "/etc/passwd", "a//b.jpg", "./a.jpg", "a/.", "",
                               "a/b/..", ".."})
        EXPECT_EQ(placed("/mnt/B", job(), target), unsafe) << target;
    // A job folder may be empty, as the layout table shows, but it may not climb or be absolute.
    EXPECT_EQ(placed("/mnt/B", job(".."), "a.jpg"), unsafe);
    EXPECT_EQ(placed("/mnt/B", job("/abs"), "a.jpg"), unsafe);
    EXPECT_EQ(placed("/mnt/B", job(), "a.jpg", Kind::Jpeg, "../x"), unsafe);
    auto card = job();
    card.card_number = 1;
    card.card_folder_name = "..";
    EXPECT_EQ(placed("/mnt/B", card, "a.jpg"), unsafe);
    auto split = job();
    // Kind::Raw picks the first of the two folders, the one that climbs out; the second is
    // harmless.
    split.split_folders = SplitFolders{"../../raw", "JPEG"};
    EXPECT_EQ(placed("/mnt/B", split, "a.cr3", Kind::Raw), unsafe);
    // Names that only look odd are fine.
    EXPECT_EQ(placed("/mnt/B", job(), "..a/b..jpg"), "/mnt/B/2024-05-01 Wedding/..a/b..jpg");
    EXPECT_EQ(placed("/mnt/B", job(), ".hidden/a.jpg"), "/mnt/B/2024-05-01 Wedding/.hidden/a.jpg");
}

// The working drive is the first destination that isn't a cloud one. The local copy is the file
// placed there, or the original on the source when there is no such drive or the job selects
// first.
TEST(LocalCopy, WorkingDriveRule) {
    auto j = job();
    j.card_number = 2;
    const std::vector<std::string> mixed = {"cloud:dropbox?folder=x", "/Volumes/B", "/Volumes/C"};
    const std::vector<std::string> clouds = {"cloud:dropbox?folder=x", "cloud:box?folder=y"};
    // "cloud" without a colon is an ordinary path, so index 0 is the working drive here.
    const std::vector<std::string> short_text = {"cloud", "/Volumes/C"};

    // On a drive the target name counts, with card folder and place in front: "DCIM/a.jpg" is
    // found as "Card 2/Selects/renamed.jpg".
    auto p = pipeline::local_copy(mixed, j, "DCIM/a.jpg", "renamed.jpg", Kind::Jpeg, "selects");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->string(), "/Volumes/B/2024-05-01 Wedding/Card 2/Selects/renamed.jpg");
    EXPECT_EQ(pipeline::working_destination(mixed, j), 1u);
    EXPECT_EQ(pipeline::working_destination(short_text, j), 0u);

    // On the source the file keeps its original path: neither the new name nor the card folder
    // appears in it.
    auto source = pipeline::local_copy(clouds, j, "DCIM/a.jpg", "renamed.jpg", Kind::Jpeg, {});
    ASSERT_TRUE(source);
    EXPECT_EQ(source->string(), "/media/me/EOS_DIGITAL/DCIM/a.jpg");

    // Now "/Volumes/B" is passed over although it is available, and the source is used.
    j.select_first = true;
    auto first = pipeline::local_copy(mixed, j, "DCIM/a.jpg", "renamed.jpg", Kind::Jpeg, {});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->string(), "/media/me/EOS_DIGITAL/DCIM/a.jpg");
    // The source path is checked as well: "../x.jpg" is refused though its target name is plain.
    EXPECT_FALSE(pipeline::local_copy(clouds, j, "../x.jpg", "x.jpg", Kind::Jpeg, {}));
}

TEST(HandoffAndPreviews, Paths) {
    auto j = job();
    j.card_number = 1;
    auto h = pipeline::handoff_folder("/Volumes/B", j, "Selects");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->string(), "/Volumes/B/2024-05-01 Wedding/Card 1/Selects");
    // The subfolder passed in is held to the same rule as the parts of a placed path.
    EXPECT_FALSE(pipeline::handoff_folder("/Volumes/B", j, "../Selects"));

    EXPECT_EQ(pipeline::preview_file("/cache/previews", "ab12", 42).string(), "/cache/previews/ab12/42.jpg");
    EXPECT_EQ(pipeline::base_preview_file("/cache/previews", "ab12", 42).string(),
              "/cache/previews/ab12/42.base.jpg");
}

TEST(CardsOnDisk, NamesDecide) {
    // "card" in any case, one space, then a number that ends the name or is followed by a space.
    // One plus sign and leading zeros are allowed. The number must fit 32 bits: 4294967295 is
    // taken, 4294967296 isn't.
    const std::pair<const char*, std::optional<std::uint32_t>> names[] = {
        {"Card 12", 12u}, {"card 12 Canon", 12u}, {"CARD +7", 7u}, {"Card 007", 7u},
        {"Card 4294967295", 4294967295u}, {"Card", std::nullopt}, {"Cards 3", std::nullopt},
        {"Card -1", std::nullopt}, {"Card 3x", std::nullopt}, {"Card 4294967296", std::nullopt},
        {"Card  3", std::nullopt}, {"Card +", std::nullopt}, {"Card ++3", std::nullopt},
        {"Card ", std::nullopt}, {" Card 3", std::nullopt},
    };
    for (const auto& [name, want] : names) EXPECT_EQ(pipeline::card_number_of_name(name), want) << name;

    testkit::TempDir dir;
    fs::create_directories(dir / "Job/Card 2 Nikon");
    testkit::write_file(dir / "Job/card 5", "a file counts too");
    fs::create_directories(dir / "Job/Cards 9");
    auto found = pipeline::cards_on_disk(dir.path().string(), "Job");
    // Sorted so that the comparison doesn't depend on the order in which the folder is listed.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::uint32_t>{2, 5}));
    // A folder that doesn't exist and one that leads outside the root both give an empty list, not
    // a failure.
    EXPECT_TRUE(pipeline::cards_on_disk(dir.path().string(), "Missing").empty());
    EXPECT_TRUE(pipeline::cards_on_disk(dir.path().string(), "../x").empty());
}
