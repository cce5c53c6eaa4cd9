// A job's cloud remotes: one per connected provider among its destinations, for the signed-in
// account only, built at launch and carried by the launched job's context.
#include <gtest/gtest.h>

#include "account/account.hpp"
#include "cloud/connections.hpp"
#include "jobs/job_world.hpp"
#include "jobs/launch.hpp"
#include "pipeline/env.hpp"

namespace vedeve::jobs {
namespace {

using cloud::Provider;
using testing::eventually;
using testing::HeldFile;
using testing::JobSpec;
using testing::World;

struct JobCloudTest : ::testing::Test {
    World w;
    std::shared_ptr<cloud::connections::Connections> registry;
    const std::string owner = "http://127.0.0.1:9|ana@example.com";

    void SetUp() override {
        registry = std::make_shared<cloud::connections::Connections>(std::make_shared<cloud::auth::Keychain>(w.state->vault));
        w.state->cloud = registry;
    }
    void sign_in() {
        account::Account acct;
        acct.server = "http://127.0.0.1:9";
        acct.workspace = folio::Workspace{"w1", "Studio"};
        acct.profile = folio::Profile{};
        acct.profile->email = "ana@example.com";
        ASSERT_TRUE(account::save_account(w.store(), acct));
    }
    void connect(Provider p) {
        ASSERT_TRUE(w.store().set_setting(cloud::connections::record_key(p, owner),
                                          R"({"account":"ana","connectedAt":"2026-12-01T10:00:00Z"})"));
    }
    // A job with a local folder, two folders of Dropbox and one of Google Drive.
    std::string add_job(JobSpec spec = {}) {
        return w.add_job(w.dir / "CARD", {{"DCIM/IMG_0001.JPG", "jpeg"}},
                         spec.then("cloud:dropbox?folder=%2FClients&label=Clients")
                             .then("cloud:gdrive?folder=root&label=My+Drive")
                             .then("cloud:dropbox?folder=%2FArchive&label=Archive"));
    }
};

TEST_F(JobCloudTest, OneRemotePerConnectedProviderOfTheSignedInAccount) {
    connect(Provider::Dropbox);
    const auto job = add_job();
    // Without an owner key no remote is made.
    EXPECT_TRUE(job_cloud(*w.state, job)->remotes.empty());

    sign_in();
    auto cloud = job_cloud(*w.state, job);
    ASSERT_EQ(cloud->remotes.size(), 1u);
    auto dropbox = cloud->remote(Provider::Dropbox);
    ASSERT_TRUE(dropbox);
    EXPECT_FALSE(cloud->remote(Provider::GoogleDrive));
    EXPECT_EQ(dropbox->auth, registry->remote(w.store(), Provider::Dropbox, owner)->auth);
    EXPECT_TRUE(cloud->folders.lock()->empty());

    // An unknown job reads no destinations and still gives a (empty) state.
    EXPECT_TRUE(job_cloud(*w.state, "no-such-job")->remotes.empty());
}

TEST_F(JobCloudTest, TheLaunchedJobsContextCarriesIt) {
    sign_in();
    connect(Provider::Dropbox);
    HeldFile held(w.dir / "CARD/DCIM/HELD.JPG");
    const auto job = add_job(JobSpec().holding("DCIM/HELD.JPG"));
    ASSERT_TRUE(launch(w.t.app, *w.state, job, std::nullopt));

    // The registry's holder is shared by the running job's remote (and by an upload of that job
    // while one runs), and by nothing once the job has ended.
    std::weak_ptr<cloud::auth::Auth> holder;
    {
        auto auths = registry->auths().lock();
        ASSERT_EQ(auths->size(), 1u);
        holder = auths->begin()->second;
    }
    EXPECT_GE(holder.use_count(), 2);
    held.release();
    ASSERT_TRUE(eventually([&] { return w.ended(job); }));
    EXPECT_TRUE(eventually([&] { return holder.use_count() == 1; }));
}

}  // namespace
}  // namespace vedeve::jobs
