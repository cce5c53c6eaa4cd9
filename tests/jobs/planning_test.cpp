/*
 * Checks how a job's folder and card subfolder are chosen, and when a choice is refused. Tests
 * first set up what is already taken, as directories on disk or as jobs recorded in a real store,
 * and then ask for a plan and compare folder, card name and card number. Both sources count
 * together, so a name or number is free only if neither holds it. Other tests pass claims or
 * layouts straight to the lower functions, and the last one sends JSON through the command
 * dispatcher.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "db/store.hpp"
#include "fakes/app_fakes.hpp"
#include "jobs/planning.hpp"
#include "support/testkit.hpp"

namespace vedeve::jobs {
namespace {

namespace fs = std::filesystem;
using json::Json;

class Planning : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so this has to stay first: the store path and
    // both make() calls are built from it.
    testkit::TempDir dir;
    std::shared_ptr<db::Store> store = *db::Store::open((dir / "vedeve.db").string());
    std::string d1 = make("d1");
    std::string d2 = make("d2");
    int recorded = 0;

    std::string make(const std::string& name) {
        fs::create_directories(dir / name);
        return (dir / name).string();
    }

    // An earlier job recorded on `destination` with this job folder and card number.
    void record(const std::string& destination, const std::string& folder, std::optional<std::uint32_t> card,
                std::optional<std::string> card_name = std::nullopt) {
        db::NewJob job;
        // The counter gives each recorded job its own id, so one test can record several.
        job.id = "job" + std::to_string(++recorded);
        job.source = "/src";
        job.folder_name = folder;
        job.destinations = {destination};
        job.card_number = card;
        job.card_folder = std::move(card_name);
        auto r = store->create_job(job, {});
        ASSERT_TRUE(r) << r.error().display();
    }

    FolderPlan plan(std::vector<std::string> destinations, std::string name,
                    std::optional<CardSubfolders> card = std::nullopt) {
        auto r = plan_folder(*store, FolderQuery{std::move(destinations), "", std::move(name), std::move(card)});
        EXPECT_TRUE(r) << r.error().display();
        // ASSERT_TRUE can't be used in a function that returns a value. The failure is recorded
        // above and the test goes on with an empty plan.
        return r ? *r : FolderPlan{};
    }
};

TEST_F(Planning, JobFolderWithoutCards) {
    EXPECT_EQ(plan({}, ""), (FolderPlan{}));
    // The folder is optional. With neither destination nor name there is none at all; with a
    // destination it is an empty string, so the job goes straight into the root.
    EXPECT_EQ(plan({d1}, ""), (FolderPlan{"", std::nullopt, std::nullopt}));
    EXPECT_EQ(plan({}, "Smith"), (FolderPlan{"Smith", std::nullopt, std::nullopt}));

    // One name has to be free on both destinations, so a clash on d2 alone already gives the
    // suffix.
    fs::create_directories(fs::path(d2) / "Smith");
    EXPECT_EQ(plan({d1, d2}, "Smith").folder, "Smith (2)");
    // Nothing called "SMITH (2)" is on disk. The claim alone blocks the name, and it does so
    // despite the different case.
    record(d1, "SMITH (2)", std::nullopt);
    EXPECT_EQ(plan({d1, d2}, "Smith").folder, "Smith (3)");
    // Claims on a destination that is not planned on do not count; neither do cloud targets.
    EXPECT_EQ(plan({d2, "cloud:dropbox?folder=x"}, "Smith").folder, "Smith (2)");
}

TEST_F(Planning, PlainFileOrLinkTakesTheName) {
    testkit::write_file(fs::path(d1) / "Smith", "x");
    fs::create_directory_symlink(d2, fs::path(d1) / "Jones");
    fs::create_symlink(dir / "nowhere", fs::path(d1) / "Brown");  // a dangling link counts as absent
    EXPECT_EQ(plan({d1}, "Smith").folder, "Smith (2)");
    EXPECT_EQ(plan({d1}, "Jones").folder, "Jones (2)");
    EXPECT_EQ(plan({d1}, "Brown").folder, "Brown");
}

TEST_F(Planning, SuffixKeepsTheWholeNameWithin255Bytes) {
    std::string name;
    while (name.size() < 240) name += "\u6771\u4eac";  // 3 bytes each
    auto first = plan({d1}, name).folder;
    ASSERT_TRUE(first);
    // Created under the planned name rather than the raw one, so that the second plan is sure to
    // clash with it.
    fs::create_directories(fs::path(d1) / *first);
    auto second = plan({d1}, name).folder;
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->ends_with(" (2)"));
    EXPECT_LE(second->size(), 255u);
}

TEST_F(Planning, CardNumbersFromDisksAndClaims) {
    fs::create_directories(fs::path(d1) / "Smith" / "Card 1");
    // Counts as 4 despite the capitals and the trailing text. With 1 on disk and 2 claimed, the
    // next number is 5, one above the highest; the gap at 3 is not filled.
    fs::create_directories(fs::path(d1) / "Smith" / "CARD 4 Extra");
    record(d1, "smith", 2);
    auto p = plan({d1, d2}, "Smith", CardSubfolders{std::nullopt, "Ceremony"});
    EXPECT_EQ(p, (FolderPlan{"Smith", "Ceremony", 5}));

    // A requested number in use moves up; no name gives "Card {n}".
    fs::create_directories(fs::path(d2) / "Smith" / "Card 5");
    fs::create_directories(fs::path(d2) / "Smith" / "card 6");
    EXPECT_EQ(plan({d1, d2}, "Smith", CardSubfolders{5, std::nullopt}), (FolderPlan{"Smith", "Card 7", 7}));
    // A requested number moves to the first free one instead: 1 is on disk, 2 is claimed, so the
    // gap at 3 is taken.
    EXPECT_EQ(plan({d1, d2}, "Smith", CardSubfolders{0, std::nullopt}).card_number, 3u);  // 0 counts as 1

    // The job folder exists, yet cards share it: no suffix.
    EXPECT_EQ(plan({d1}, "Smith", CardSubfolders{}).folder, "Smith");
    EXPECT_EQ(plan({}, "Smith", CardSubfolders{}), (FolderPlan{"Smith", "Card 1", 1}));
}

TEST_F(Planning, CardsStraightInTheRootsCountOnlyRootEntries) {
    fs::create_directories(fs::path(d1) / "Card 3");
    fs::create_directories(fs::path(d1) / "Smith" / "Card 8");
    record(d1, "", 4);
    // The 8 on disk and this 9 belong to "Smith". The root itself has only 3 on disk and 4
    // claimed, which gives 5.
    record(d1, "Smith", 9);
    auto p = plan({d1}, "", CardSubfolders{});
    EXPECT_EQ(p, (FolderPlan{"", "Card 5", 5}));
}

TEST_F(Planning, CardFolderUsedBeforeIsRefused) {
    record(d1, "Smith", 2, "Ceremony");
    // Calls plan_folder directly because plan() treats a refusal as a test failure. The card
    // folder exists only as a claim, and the case differs.
    auto r = plan_folder(*store, FolderQuery{{d1}, "", "Smith", CardSubfolders{std::nullopt, "CEREMONY"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(),
              "This card folder is already used. Choose another card name, or resume the existing job.");
}

TEST(PlanLayout, CardSearchEndsAtTheTopOfTheRange) {
    constexpr auto top = std::numeric_limits<std::uint32_t>::max();
    // The highest number is the largest the type holds, so one above it would overflow. The search
    // has to go back to the low numbers, where 1 is taken and 2 is free.
    std::vector<db::ClaimedFolder> claimed = {{"S", top}, {"S", 1}, {"S", top - 1}};
    auto layout = plan_layout("S", CardSubfolders{}, {}, claimed);
    EXPECT_EQ(layout.card_number, 2u);
    // Here top - 1 and top are both in use, so the search passes the end of the range, skips 1 and
    // again ends at 2.
    layout = plan_layout("S", CardSubfolders{top - 1, std::nullopt}, {}, claimed);
    EXPECT_EQ(layout.card_number, 2u);
}

TEST_F(Planning, LayoutOnTheSourceCardIsRefused) {
    fs::path card = dir / "CARD";
    fs::create_directories(card / "DCIM");
    // This link leads to a folder below the card's root, the next one to the root itself. Both
    // must count as being on the card.
    fs::create_directory_symlink(card / "DCIM", fs::path(d1) / "Smith");
    fs::create_directory_symlink(card, fs::path(d2) / "Card 1");
    const auto source = fs::canonical(card);
    const std::string on_card = " is on the source card. Originals are never written back to the card.";

    // Gives the refusal text, or an empty string when the layout is accepted.
    auto check = [&](const std::vector<std::string>& destinations, const Layout& layout,
                     const std::optional<SplitFolders>& split = std::nullopt) {
        auto r = check_off_source(source, destinations, layout, split);
        return r ? std::string() : r.error().display();
    };
    // d2 has no "Smith" and passes, so the message names d1, written as the caller gave it and not
    // as the link resolves.
    EXPECT_EQ(check({d2, d1}, Layout{"Smith", std::nullopt, std::nullopt}), d1 + on_card);
    EXPECT_EQ(check({d1}, Layout{"Smith (2)", std::nullopt, std::nullopt}), "");
    // With a number but no card name, the folder checked is "Card 1", which is the link on d2.
    // Number 2 leads nowhere near the card.
    EXPECT_EQ(check({d2}, Layout{"", std::nullopt, 1}), d2 + on_card);
    EXPECT_EQ(check({d2}, Layout{"", std::nullopt, 2}), "");
    fs::create_directory_symlink(card, fs::path(d1) / "RAW");
    // The "RAW" link matters only when files are split into subfolders; the same layout without a
    // split is accepted below.
    EXPECT_EQ(check({d1}, Layout{"", std::nullopt, std::nullopt}, SplitFolders{"RAW", "JPEG"}), d1 + on_card);
    EXPECT_EQ(check({d1}, Layout{"", std::nullopt, std::nullopt}), "");
    EXPECT_EQ(check({"cloud:dropbox?folder=x"}, Layout{"Smith", std::nullopt, std::nullopt}), "");
}

TEST(PlanJobFolderCommand, DecodesChecksAndAnswersAllThreeKeys) {
    testkit::TempDir tmp;
    testkit::TestApp t;
    auto state = std::make_shared<app::AppState>();
    state->store = *db::Store::open((tmp / "vedeve.db").string());
    t.manage(state);
    app::Dispatcher d{t.app, app::command_table()};

    auto missing = d.call("plan_job_folder", Json{{"query", {{"destinations", Json::array()}, {"jobNumber", ""}}}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "invalid args `query` for command `plan_job_folder`: missing field `jobName`");
    // A null name is refused just like a missing one.
    auto null_name = d.call("plan_job_folder",
                            Json{{"query", {{"destinations", Json::array()}, {"jobNumber", ""}, {"jobName", nullptr}}}});
    ASSERT_FALSE(null_name);

    auto bad_card = d.call("plan_job_folder", Json{{"query",
                                                    {{"destinations", Json::array()},
                                                     {"jobNumber", ""},
                                                     {"jobName", "x"},
                                                     {"cardSubfolders", {{"number", 10000}}}}}});
    ASSERT_FALSE(bad_card);
    EXPECT_EQ(bad_card.error(), "Card number must be 1\u20139999");

    auto none = d.call("plan_job_folder", Json{{"query", {{"destinations", Json::array()}, {"jobNumber", ""}, {"jobName", ""}}}});
    ASSERT_TRUE(none) << none.error();
    // Absent values are written as null, so all three keys are present in the answer.
    EXPECT_EQ(none->dump(), R"({"folder":null,"cardFolder":null,"cardNumber":null})");

    fs::create_directories(tmp / "d");
    // A null card number means the next free one, here 1 as the destination is empty. The unknown
    // key "extra" is ignored, and job number and name are joined with a space.
    auto planned = d.call("plan_job_folder", Json{{"query",
                                                   {{"destinations", {(tmp / "d").string()}},
                                                    {"jobNumber", "0042"},
                                                    {"jobName", "Smith"},
                                                    {"cardSubfolders", {{"number", nullptr}, {"name", "A"}}},
                                                    {"extra", 1}}}});
    ASSERT_TRUE(planned) << planned.error();
    EXPECT_EQ(planned->dump(), R"({"folder":"0042 Smith","cardFolder":"A","cardNumber":1})");
}

}  // namespace
}  // namespace vedeve::jobs
