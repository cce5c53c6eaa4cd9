// Job creation in process over a real store and folders: the RAW originals checks against the
// cached account, the dated folder of a gallery-only job, a queued request on a free card, and a
// failed launch that takes its recorded job away again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>

#include "account/account.hpp"
#include "jobs/active.hpp"
#include "jobs/create.hpp"
#include "jobs/job_world.hpp"
#include "pipeline/control.hpp"

namespace vedeve::jobs {
namespace {

using testing::eventually;
using testing::World;
namespace fs = std::filesystem;

// Each TEST_F gets a fresh fixture, so no account, job or file carries over. Member order matters:
// the world is declared first because the card and destination paths are built from its folder,
// and it is destroyed after them.
struct Create : ::testing::Test {
    World w;
    fs::path card = w.dir / "CARD";
    std::string a = (w.dir / "A").string();

    void SetUp() override {
        // The two files share a stem, so the card holds one RAW and JPEG pair. Their contents
        // differ so that a test can tell which of them landed at a path.
        testkit::write_file(card / "DCIM/100CANON/IMG_0001.JPG", "jpeg");
        testkit::write_file(card / "DCIM/100CANON/IMG_0001.CR3", "raw");
        // Created up front and left empty, because the failed launch test calls fs::is_empty on
        // it, which throws for a missing folder.
        fs::create_directories(a);
    }

    // The baseline that the tests vary: one destination, with no gallery, job name or queue flag
    // set here. It returns a new value on every call, so one table row cannot leak settings into
    // the next.
    StartJob request() const {
        StartJob r;
        r.source = card.string();
        r.source_label = "CARD";
        r.destinations = {a};
        r.preview_long_edge = 2048;
        r.preview_quality = 85;
        r.pair_mode = "jpeg";
        return r;
    }

    // A signed-in account whose service cannot be reached, so its cached plan counts.
    void sign_in(bool raw_plan, std::vector<std::string> capabilities) {
        account::Account acct;
        acct.server = "http://127.0.0.1:9";
        acct.workspace = folio::Workspace{"w1", "Studio"};
        folio::Profile profile;
        profile.email = "me@example.invalid";
        profile.capabilities = std::move(capabilities);
        acct.profile = profile;
        acct.plan = folio::Plan{"p", "Pro", raw_plan, false};
        // An ASSERT in a helper ends only the helper, not the test that called it. After a failure
        // here the test goes on without a complete sign-in.
        ASSERT_TRUE(account::save_account(w.store(), acct));
        // The token is stored under the same server string that the account carries, so the two
        // must stay equal.
        ASSERT_TRUE(account::store_token(*w.state->vault, acct.server, "publish-token"));
    }

    // Folds both outcomes into one string, the new job's id or the error text. Tests recognise
    // success by the id's 32 characters, and on failure the streamed string shows the refusal.
    std::string started(StartJob r) {
        auto id = start_job(w.t.app, *w.state, std::move(r));
        return id ? *id : id.error().display();
    }

    // Counts rows whatever their status, so a refused request that left a job behind in any state
    // would show up.
    std::int64_t jobs_stored() { return *w.store().lock()->query_value<std::int64_t>("SELECT COUNT(*) FROM jobs"); }
};

TEST_F(Create, RawOriginalsChecksInOrder) {
    const TargetGallery gallery{"g123456789", "Smith Wedding", std::nullopt};
    // Each row meets the conditions of the rows above it and breaks the next one. The fourth, for
    // example, has the gallery, the capability and the RAW plan, and fails only because the cull
    // is off.
    struct Case {
        const char* originals;
        bool gallery, supports, raw_plan, cull, select_first;
        std::string error;
    } cases[] = {
        {"selects", false, true, true, false, false, "Choose a VuskFolio gallery to archive RAW originals."},
        {"full", true, false, true, true, false,
         "This VuskFolio doesn't accept RAW originals yet. Choose Off for now."},
        {"full", true, true, false, true, false,
         "RAW originals need a VuskFolio plan with RAW. Upgrade the plan, or choose Off."},
        {"split", true, true, true, false, false, "Turn on the AI cull to upload Selects and Others as RAW originals."},
        {"full", true, true, true, true, true,
         "Select first copies only your selects, so only the Selects can go to VuskFolio as RAW originals."},
    };
    for (const auto& c : cases) {
        // Signing in again each round replaces the cached plan and capabilities, since all rows
        // share one store.
        sign_in(c.raw_plan, c.supports ? std::vector<std::string>{"originals_archive"} : std::vector<std::string>{});
        auto r = request();
        r.originals = c.originals;
        if (c.gallery) r.gallery = gallery;
        r.cull = c.cull;
        r.select_first = c.select_first;
        EXPECT_EQ(started(r), c.error) << c.originals;
    }
    EXPECT_EQ(jobs_stored(), 0);
}

TEST_F(Create, GalleryOnlyJobGetsADatedFolder) {
    sign_in(true, {});
    auto r = request();
    // With no destination left, the gallery is the job's only target, and no job name is given
    // either, so the folder name must come from the date, the gallery title and the id.
    r.destinations.clear();
    r.gallery = TargetGallery{"g123456789", "Smith Wedding", std::nullopt};
    const auto id = started(r);
    ASSERT_EQ(id.size(), 32u) << id;
    const auto job = *w.store().job(id);
    // For an id starting with ab12cd this accepts a name such as "2021-03-04 Smith Wedding
    // (ab12cd)". The id goes into the pattern unescaped, so it must hold no regex characters.
    EXPECT_TRUE(std::regex_match(job.folder_name, std::regex(R"(\d{4}-\d\d-\d\d Smith Wedding \()" + id.substr(0, 6) + R"(\))")))
        << job.folder_name;
    EXPECT_EQ(job.gallery_id, "g123456789");
    auto server = w.store().lock()->query_value<std::string>("SELECT server FROM jobs WHERE id = ?1", id);
    ASSERT_TRUE(server);
    EXPECT_EQ(*server, "http://127.0.0.1:9");
    // The service is out of reach, so the test does not wait for completion. It stops the runner
    // and waits for its end before the fixture is torn down.
    active_control(*w.state, id)->stop();
    EXPECT_TRUE(eventually([&] { return w.ended(id); }));
}

TEST_F(Create, QueuedRequestOnAFreeCardRunsAtOnce) {
    auto r = request();
    r.queue = true;
    // The spaces are there to be trimmed, and the empty number below must be stored as no number
    // rather than as an empty string.
    r.job_name = " Smith ";
    r.job_number = "";
    const auto id = started(r);
    ASSERT_EQ(id.size(), 32u) << id;
    ASSERT_TRUE(eventually([&] { return w.ended(id); }));
    EXPECT_EQ(w.status(id), "complete");
    EXPECT_TRUE(w.state->queued.lock()->empty());
    const auto job = *w.store().job(id);
    EXPECT_EQ(job.job_name, "Smith");
    EXPECT_EQ(job.job_number, std::nullopt);
    EXPECT_EQ(testkit::read_file(fs::path(a) / "Smith/DCIM/100CANON/IMG_0001.CR3"), "raw");
}

// A destination root or job folder that is a symbolic link is refused before anything is written;
// with card sub-folders an existing job folder is used as it is, so its link would otherwise
// take every copy elsewhere.
TEST_F(Create, AFolderOfTheLayoutThatIsALinkIsRefused) {
    const fs::path outside = w.dir / "outside";
    fs::create_directories(outside);
    // A relative link resolves from the folder that holds it, so this one and the absolute link
    // below both lead to the same outside folder.
    fs::create_directory_symlink("../outside", fs::path(a) / "Wedding");
    fs::create_directory_symlink(outside, w.dir / "A-link");
    struct Case {
        const char* name;
        std::string destination;
        std::string link;
    } cases[] = {
        {"job folder", a, a + "/Wedding"},
        {"destination root", (w.dir / "A-link").string(), (w.dir / "A-link").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = request();
        r.destinations = {c.destination};
        r.job_name = "Wedding";
        r.card_subfolders = CardSubfolders{};
        EXPECT_EQ(started(r), c.link + " is a link; VuskVedeve won't copy through it");
        EXPECT_EQ(jobs_stored(), 0);
        EXPECT_TRUE(fs::is_empty(outside));
    }
}

// A folder source's links: one leading outside the folder is skipped and listed with the job's
// problems, one within it is not copied a second time.
TEST_F(Create, AFolderSourcesLinksAreNotCopiedAndThoseLeadingOutsideAreListed) {
    testkit::write_file(w.dir / "elsewhere/IMG_0009.JPG", "not chosen");
    fs::create_symlink(w.dir / "elsewhere/IMG_0009.JPG", card / "DCIM/100CANON/IMG_0009.JPG");
    // Resolved from DCIM, the two steps up lead out of the card to the elsewhere folder.
    fs::create_directory_symlink("../../elsewhere", card / "DCIM/more");
    // This target stays inside the card, so the link must appear neither among the copies nor
    // among the problems.
    fs::create_symlink("IMG_0001.JPG", card / "DCIM/100CANON/IMG_0002.JPG");
    auto r = request();
    r.job_name = "Smith";
    const auto id = started(r);
    ASSERT_EQ(id.size(), 32u) << id;
    ASSERT_TRUE(eventually([&] { return w.ended(id); }));
    std::vector<std::string> copied;
    for (const auto& e : fs::recursive_directory_iterator(fs::path(a) / "Smith"))
        copied.push_back(e.path().lexically_relative(fs::path(a) / "Smith").string());
    // Directory iteration has no fixed order, and it yields folders too, which is why the expected
    // list names DCIM and DCIM/100CANON.
    std::sort(copied.begin(), copied.end());
    EXPECT_EQ(copied, (std::vector<std::string>{"DCIM", "DCIM/100CANON", "DCIM/100CANON/IMG_0001.CR3",
                                                "DCIM/100CANON/IMG_0001.JPG"}));
    // The limit is well above the two rows expected, so an unwanted extra problem would be seen.
    auto problems = w.store().attention(id, 10);
    ASSERT_TRUE(problems);
    std::vector<std::string> rows;
    for (const auto& p : *problems) rows.push_back(p.stage + " " + p.rel_path + ": " + p.reason);
    const std::string reason = db::kSkippedLinkReason;
    EXPECT_EQ(rows, (std::vector<std::string>{"unsupported DCIM/100CANON/IMG_0009.JPG: " + reason,
                                              "unsupported DCIM/more: " + reason}));
}

TEST_F(Create, RenameByDateReadsCaptureTimesTheFiltersDidNotNeed) {
    // No EXIF in these files: the capture time is the modification time, read only for the name.
    const auto noon = std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1614859200)));
    // The timestamp is noon UTC on 4 March 2021, far enough from midnight that most time zones
    // give the same date.
    fs::last_write_time(card / "DCIM/100CANON/IMG_0001.JPG", noon);
    fs::last_write_time(card / "DCIM/100CANON/IMG_0001.CR3", noon);
    auto r = request();
    r.job_name = "Smith";
    rename::Rename template_;
    rename::Part date;
    date.kind = rename::Part::Kind::Date;
    date.format = rename::DateFormat::Dashed;
    rename::Part dash;
    // Only the text is set and the kind keeps its default; the expected names show it comes out as
    // a literal separator.
    dash.value = "_";
    rename::Part original;
    original.kind = rename::Part::Kind::Original;
    template_.parts = {date, dash, original};
    r.rename = template_;
    const auto id = started(r);
    ASSERT_EQ(id.size(), 32u) << id;
    ASSERT_TRUE(eventually([&] { return w.ended(id); }));
    // The parts give 2021-03-04, then _, then IMG_0001. The extension is kept although no part
    // names it.
    EXPECT_EQ(testkit::read_file(fs::path(a) / "Smith/DCIM/100CANON/2021-03-04_IMG_0001.JPG"), "jpeg");
    EXPECT_EQ(testkit::read_file(fs::path(a) / "Smith/DCIM/100CANON/2021-03-04_IMG_0001.CR3"), "raw");
}

TEST_F(Create, FailedLaunchLeavesNoJob) {
    // A gallery job while signed out passes every check but cannot launch.
    auto r = request();
    r.gallery = TargetGallery{"g1", "Wedding", std::nullopt};
    EXPECT_EQ(started(r), "Sign in to VuskFolio first");
    // The count and the empty destination together show that neither a job row nor a job folder
    // outlives the failed launch.
    EXPECT_EQ(jobs_stored(), 0);
    EXPECT_TRUE(fs::is_empty(a));
}

}  // namespace
}  // namespace vedeve::jobs
