// The whole check sequence of a job request over a real store and folders: the busy source with
// and without queueing, the warm-up generation, the cloud connection check, and the accepted
// request's destination order, roles and copy destinations.
#include <gtest/gtest.h>

#include "account/account.hpp"
#include "jobs/job_world.hpp"
#include "jobs/launch.hpp"
#include "jobs/validate.hpp"

namespace vedeve::jobs {
namespace {

using testing::eventually;
using testing::HeldFile;
using testing::World;
namespace fs = std::filesystem;

struct Validate : ::testing::Test {
    World w;
    fs::path card = w.dir / "CARD";
    std::string a = (w.dir / "A").string();
    std::string b = (w.dir / "B").string();

    void SetUp() override {
        testkit::write_file(card / "DCIM/IMG_0001.JPG", "j");
        fs::create_directories(a);
        fs::create_directories(b);
    }

    StartJob request() const {
        StartJob r;
        r.source = card.string();
        r.source_label = "CARD";
        r.destinations = {a, b};
        r.preview_long_edge = 2048;
        r.preview_quality = 85;
        r.pair_mode = "jpeg";
        return r;
    }

    std::string refusal(StartJob r) {
        auto out = validate_request(*w.state, std::move(r));
        return out ? "accepted" : out.error().display();
    }

    void sign_in() {
        account::Account acct;
        acct.server = "http://127.0.0.1:9";
        acct.workspace = folio::Workspace{"w1", "Studio"};
        ASSERT_TRUE(account::save_account(w.store(), acct));
    }
};

TEST_F(Validate, BusySourceUnlessQueuedAndTheWarmUpGeneration) {
    HeldFile held(card / "DCIM/HELD.JPG");
    const auto running = w.add_job(card, {}, testing::JobSpec().holding("DCIM/HELD.JPG"));
    ASSERT_TRUE(launch(w.t.app, *w.state, running, std::nullopt));

    const std::string busy =
        "Another job is already reading this card or folder. Wait for it to finish, or stop it first.";
    auto inside = request();
    inside.source = (card / "DCIM").string();
    EXPECT_EQ(refusal(inside), busy);
    EXPECT_EQ(w.state->warming->generation.load(), 0u);  // a busy source ends the call first

    auto queued = request();
    queued.queue = true;
    queued.preview_quality = 10;  // refused later: the generation stays raised
    EXPECT_EQ(refusal(queued), "Preview size must be 512\u20134096 px and quality 50\u201395");
    EXPECT_EQ(w.state->warming->generation.load(), 1u);
    queued.preview_quality = 85;
    EXPECT_EQ(refusal(queued), "accepted");

    held.release();
    ASSERT_TRUE(eventually([&] { return w.ended(running); }));
    EXPECT_EQ(refusal(inside), "accepted");
}

TEST_F(Validate, CloudDestinationsNeedAConnection) {
    const std::string dropbox = "cloud:dropbox?folder=id1&label=Clients";
    auto r = request();
    r.destinations = {a, dropbox, "cloud:gdrive?folder=root"};
    EXPECT_EQ(refusal(r), "Dropbox isn't connected. Connect Dropbox in Settings \u2192 Connections.");
    sign_in();
    r.destinations = {"cloud:gdrive?folder=root", a};
    EXPECT_EQ(refusal(r), "Google Drive isn't connected. Connect Google Drive in Settings \u2192 Connections.");

    // The connection check comes after the roles and before the rename template.
    r.rename = rename::Rename{};
    EXPECT_EQ(refusal(r), "Google Drive isn't connected. Connect Google Drive in Settings \u2192 Connections.");
    r.destinations = {a};
    EXPECT_EQ(refusal(r), "The file name template is empty");
    r.rename.reset();
    r.select_first = true;
    r.cull = true;
    r.destinations = {dropbox, a};
    EXPECT_EQ(refusal(r),
              "Cloud folders take a full backup. Select first copies your selects to a local drive or folder.");
}

TEST_F(Validate, AcceptedRequestCarriesTheOrderedDestinations) {
    auto r = request();
    r.destinations = {b, a};
    r.destination_roles = {"full", "selects"};
    r.cull = true;
    r.job_name = "  Smith ";
    auto out = validate_request(*w.state, r);
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(out->destinations, (std::vector<std::string>{b, a}));
    EXPECT_EQ(out->roles, (std::vector<db::DestinationRole>{db::DestinationRole::Full, db::DestinationRole::Selects}));
    EXPECT_EQ(out->copy_destinations, (std::vector<std::string>{b}));
    EXPECT_EQ(out->fields.folder, "Smith");

    r.select_first = true;
    out = validate_request(*w.state, r);
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(out->roles, (std::vector<db::DestinationRole>{db::DestinationRole::Selects, db::DestinationRole::Selects}));
    EXPECT_EQ(out->copy_destinations, (std::vector<std::string>{b, a}));

    r.destination_roles = {"full", "Selects"};
    EXPECT_EQ(refusal(r), "Unknown destination role: Selects");
}

}  // namespace
}  // namespace vedeve::jobs
