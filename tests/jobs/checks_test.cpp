/*
 * Table-driven tests that pin which job requests check_fields accepts, the exact text of its
 * refusals and the order in which its checks fire. The fixture tests start from one valid request,
 * change a few fields and check it against a fresh store in a temporary directory. They compare
 * either the checked values or the error's display text, so rewording a message breaks them. The
 * remaining tests call request_roles, copy_destinations and check_rename directly and need no
 * store.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "jobs/checks.hpp"
#include "support/testkit.hpp"
#include "util/text.hpp"

namespace vedeve::jobs {
namespace {

class Checks : public ::testing::Test {
protected:
    // Declared before store because the store's path is built from it; members are destroyed in
    // reverse, so the fixture lets go of the store first.
    testkit::TempDir dir;
    // GoogleTest builds a new fixture for each test, so a setting written by one test is not seen
    // by the next.
    std::shared_ptr<db::Store> store = *db::Store::open((dir / "vedeve.db").string());

    // Accepted by check_fields as it stands, so a refusal comes from the fields a test changed.
    static StartJob base() {
        StartJob j;
        j.source = "/media/u/CARD";
        j.source_label = "CARD";
        j.destinations = {"/backup/a", "/backup/b"};
        j.preview_long_edge = 2048;
        j.preview_quality = 85;
        j.pair_mode = "jpeg";
        return j;
    }

    // An accepted request records a failure and returns "", so error() is read only when there is
    // an error.
    std::string refusal(const StartJob& j) {
        auto r = check_fields(j, *store);
        EXPECT_FALSE(r);
        return r ? "" : r.error().display();
    }

    // A refused check writes nothing: the store file's bytes are those of a fresh store.
    std::uintmax_t db_size() { return std::filesystem::file_size(dir / "vedeve.db"); }
};

// Both limits are inclusive: 512 with 50 and 4096 with 95 pass, while one step outside either
// range is refused. Pair modes match by exact case.
TEST_F(Checks, PreviewSizeBoundsAndPairModes) {
    struct Case {
        std::uint32_t edge;
        std::uint8_t quality;
        const char* pair;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {512, 50, "jpeg", nullptr},
        {4096, 95, "raw", nullptr},
        {2048, 80, "both", nullptr},
        {511, 80, "jpeg", "Preview size must be 512\u20134096 px and quality 50\u201395"},
        {4097, 80, "jpeg", "Preview size must be 512\u20134096 px and quality 50\u201395"},
        {2048, 49, "jpeg", "Preview size must be 512\u20134096 px and quality 50\u201395"},
        {2048, 96, "jpeg", "Preview size must be 512\u20134096 px and quality 50\u201395"},
        {511, 80, "JPEG", "Preview size must be 512\u20134096 px and quality 50\u201395"},  // first check wins
        {2048, 80, "Both", "Unknown RAW+JPEG option"},
        {2048, 80, "JPEG", "Unknown RAW+JPEG option"},
    };
    for (const auto& c : cases) {
        // A fresh request for each row keeps one row's values out of the next.
        StartJob j = base();
        j.preview_long_edge = c.edge;
        j.preview_quality = c.quality;
        j.pair_mode = c.pair;
        auto r = check_fields(j, *store);
        if (!c.error) {
            // The cast prints quality as a number; a std::uint8_t would stream as a character, 50
            // as "2".
            ASSERT_TRUE(r) << c.edge << " " << int(c.quality) << " " << c.pair << ": " << r.error().display();
            EXPECT_EQ(r->pair_mode.text(), c.pair);
        } else {
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().is_msg());
            EXPECT_EQ(r.error().display(), c.error);
        }
    }
}

// Names are trimmed before they are compared, and ASCII case is ignored: " Raw " and "rAW  "
// become "Raw" and "rAW" and clash.
TEST_F(Checks, SplitFolderNames) {
    struct Case {
        const char* raw;
        const char* jpeg;
        const char* error;  // nullptr: accepted as the trimmed names
    } cases[] = {
        {"  RAW ", " JPEG", nullptr},
        {"a", "\xc3\xa4", nullptr},  // a and ä differ
        {"RAW", "raw", "RAW and JPEG folders need different names"},
        {" Raw ", "rAW  ", "RAW and JPEG folders need different names"},
        {"RAW.", "JPEG", "\"RAW.\" can't be used as a folder name"},
        {"RAW", "", "\"\" can't be used as a folder name"},
    };
    for (const auto& c : cases) {
        StartJob j = base();
        j.split_folders = SplitFolders{c.raw, c.jpeg};
        auto r = check_fields(j, *store);
        if (!c.error) {
            ASSERT_TRUE(r) << c.raw << "|" << c.jpeg;
            EXPECT_EQ(r->split, (SplitFolders{util::trim_white_space(c.raw), util::trim_white_space(c.jpeg)}));
        } else {
            EXPECT_EQ(refusal(j), c.error);
        }
    }
}

TEST_F(Checks, SomethingToDoComesAfterTheSplitNames) {
    StartJob j = base();
    j.destinations.clear();
    EXPECT_EQ(refusal(j), "Choose at least one backup destination or a VuskFolio gallery");

    // The destinations are still empty, so this request has two faults and the name clash is the
    // one reported.
    j.split_folders = SplitFolders{"RAW", "raw"};
    EXPECT_EQ(refusal(j), "RAW and JPEG folders need different names");

    // Without this reset the clash would still refuse the request, hiding that a gallery alone is
    // enough to do.
    j.split_folders.reset();
    j.gallery = TargetGallery{"g1", "Smith", std::nullopt};
    auto r = check_fields(j, *store);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->folder, std::nullopt);  // a gallery-only job without a job name gets a dated folder later
}

// With detection unset, a People::With choice is not refused but falls back to All.
TEST_F(Checks, PeopleChoiceFollowsPeopleDetection) {
    StartJob j = base();
    j.filters.people = filter::People::With;
    auto off = check_fields(j, *store);
    ASSERT_TRUE(off);
    EXPECT_EQ(off->filters.people, filter::People::All);

    // The same request is checked again, so the changed result comes from the stored setting
    // alone.
    ASSERT_TRUE(store->set_setting("people_detection", std::string("on")));
    auto on = check_fields(j, *store);
    ASSERT_TRUE(on);
    EXPECT_EQ(on->filters.people, filter::People::With);
}

TEST_F(Checks, FiltersThenCardNumberInOrder) {
    StartJob j = base();
    j.filters.range = filter::TimeRange{200, 100};
    // Number 0 is a second fault, hidden until the reversed range (200 to 100) is removed.
    j.card_subfolders = CardSubfolders{0u, std::nullopt};
    EXPECT_EQ(refusal(j), "The start of a date range must come before its end");
    j.filters.range.reset();
    EXPECT_EQ(refusal(j), "Card number must be 1\u20139999");
    j.card_subfolders->number = 9999;
    EXPECT_TRUE(check_fields(j, *store));
}

// Number and name are joined by a space and "/" becomes "-". A number without a name makes no
// folder: the result is "" when there are destinations, which differs from nullopt for a
// gallery-only job.
TEST_F(Checks, JobFolderName) {
    struct Case {
        std::vector<std::string> destinations;
        const char* number;
        const char* name;
        std::optional<std::string> folder;
    } cases[] = {
        {{"/backup/a"}, "2024-017", "Smith / Jones", "2024-017 Smith - Jones"},
        {{"/backup/a"}, "2024-017", "", ""},  // straight into each destination root
        {{}, "", " ", std::nullopt},          // gallery only: no folder yet
        {{}, "", "Smith", "Smith"},
    };
    for (const auto& c : cases) {
        StartJob j = base();
        j.destinations = c.destinations;
        // Every row has a gallery, so the rows without destinations still have something to do.
        j.gallery = TargetGallery{"g", "T", std::nullopt};
        j.job_number = c.number;
        j.job_name = c.name;
        auto r = check_fields(j, *store);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->folder, c.folder) << c.name;
    }
}

TEST_F(Checks, RefusalsWriteNothing) {
    const auto before = db_size();
    StartJob j = base();
    j.pair_mode = "JPEG";
    EXPECT_EQ(refusal(j), "Unknown RAW+JPEG option");
    j = base();
    j.destinations.clear();
    EXPECT_EQ(refusal(j), "Choose at least one backup destination or a VuskFolio gallery");
    EXPECT_EQ(db_size(), before);
    // Two layers: the read itself succeeds, and the optional inside it is empty because nothing
    // was stored.
    auto setting = store->setting("people_detection");
    ASSERT_TRUE(setting);
    EXPECT_EQ(*setting, std::nullopt);
}

// Roles pair with destinations by index. A missing or empty role means Full, and entries past the
// last destination are ignored, so "junk" at index 2 passes with two destinations. Matching is
// case-sensitive.
TEST(RequestRoles, Table) {
    struct Case {
        std::size_t destinations;
        std::vector<std::string> roles;
        std::vector<db::DestinationRole> want;
        const char* error;
    } cases[] = {
        {2, {}, {db::DestinationRole::Full, db::DestinationRole::Full}, nullptr},
        {2, {"selects"}, {db::DestinationRole::Selects, db::DestinationRole::Full}, nullptr},
        {2, {"", "selects", "junk"}, {db::DestinationRole::Full, db::DestinationRole::Selects}, nullptr},
        {2, {"full", "Selects"}, {}, "Unknown destination role: Selects"},
        {1, {"both"}, {}, "Unknown destination role: both"},
    };
    for (const auto& c : cases) {
        StartJob j;
        for (std::size_t i = 0; i < c.destinations; ++i) j.destinations.push_back("/d" + std::to_string(i));
        j.destination_roles = c.roles;
        auto r = request_roles(j);
        if (!c.error) {
            ASSERT_TRUE(r) << r.error().display();
            EXPECT_EQ(*r, c.want);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().display(), c.error);
        }
    }
}

// With the flag false, "/b" drops out because its role is Selects; with it true, roles are ignored
// and the order is kept.
TEST(CopyDestinations, FullRolesOrEveryDestinationWhenSelectingFirst) {
    const std::vector<std::string> ordered{"/a", "/b", "/c"};
    const std::vector<db::DestinationRole> roles{db::DestinationRole::Full, db::DestinationRole::Selects,
                                                 db::DestinationRole::Full};
    EXPECT_EQ(copy_destinations(ordered, roles, false), (std::vector<std::string>{"/a", "/c"}));
    EXPECT_EQ(copy_destinations(ordered, roles, true), ordered);
}

TEST(CheckRename, OnlyAGivenTemplateIsChecked) {
    StartJob j;
    EXPECT_TRUE(check_rename(j));
    // A default Rename is present but has an empty template, which is refused, unlike no rename at
    // all.
    j.rename = rename::Rename{};
    auto r = check_rename(j);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "The file name template is empty");
}

}  // namespace
}  // namespace vedeve::jobs
