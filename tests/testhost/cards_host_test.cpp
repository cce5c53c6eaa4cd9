// Cards and drives through the test host: the live card list under a time scale of 100, and drive
// info and eject over a fixture mount table and sysfs (the eject tool is the recording double).
#include <filesystem>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/volume_fixture.hpp"
#include "support/testhost.hpp"
#include "support/testkit.hpp"
#include "support/waits.hpp"
#include "testhost/knobs.hpp"
#include "util/json.hpp"

using namespace vedeve;
using json::Json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Env = std::map<std::string, const char*>;
using Host = testkit::TestHost;

// Keeps the payloads in the order they arrived. Each payload is the full list of cards at that
// time, not a difference, so a removal shows as a shorter list.
std::vector<Json> cards_events(const std::vector<testkit::HostEvent>& events) {
    std::vector<Json> out;
    for (const auto& e : events)
        if (e.name == "cards-changed") out.push_back(e.payload);
    return out;
}

// Long enough for a whole scan series at a time scale of 100 (about 0.4 s), with room to spare.
constexpr auto kSeries = 1500ms;

}  // namespace

TEST(CardsThroughTheHost, ACardMadeAndRemovedIsReportedOnceEach) {
    // Declared before the host and so destroyed after it: the folder outlives the process that
    // watches it.
    testkit::TempDir base;
    const auto root = base / "volumes";
    fs::create_directories(root);
    Host h(Env{{"VUSK_VEDEVE_TEST_TIME_SCALE", "100"}}, base.path());
    ASSERT_TRUE(h.ready());
    auto listed = h.call("list_cards");
    ASSERT_TRUE(listed.ok) << listed.error;
    EXPECT_EQ(listed.value, Json::array());

    // The watch threads start during setup, beside the ready line: the card arrives once the first
    // scan is over and the root is watched.
    ASSERT_TRUE(testkit::wait_until_blocked(h.pid(), "card-check", testkit::Wait::Lock));
    ASSERT_TRUE(testkit::wait_until_blocked(h.pid(), "card-events", testkit::Wait::Poll));
    // CARD is made first and DCIM inside it second, so a scan can fall between the two steps. The
    // test still expects a single event.
    fs::create_directories(root / "CARD" / "DCIM");
    const Json card = Json::array({Json{{"path", (root / "CARD").string()}, {"label", "CARD"}}});
    // The 10 s are an upper limit, not a delay: the wait is over once the first card event is in.
    ASSERT_TRUE(h.wait_for([](const auto& events) { return !cards_events(events).empty(); }, 10s));
    std::this_thread::sleep_for(kSeries);  // the rest of the series sends nothing more
    // The whole history is compared, so a second report of the same card during the pause would
    // fail here.
    EXPECT_EQ(cards_events(h.events()), std::vector<Json>{card});
    EXPECT_EQ(h.call("list_cards").value, card);

    fs::remove_all(root / "CARD");
    // Events pile up from the start of the host, so the removal is the second entry, after the
    // card's arrival, and its payload is an empty list.
    ASSERT_TRUE(h.wait_for([](const auto& events) { return cards_events(events).size() >= 2; }, 10s));
    std::this_thread::sleep_for(kSeries);
    EXPECT_EQ(cards_events(h.events()), (std::vector<Json>{card, Json::array()}));
}

TEST(CardsThroughTheHost, ACardPresentAtStartIsListedButNotReported) {
    testkit::TempDir base;
    fs::create_directories(base / "volumes" / "EOS_DIGITAL" / "DCIM");
    Host h(Env{{"VUSK_VEDEVE_TEST_TIME_SCALE", "100"}}, base.path());
    ASSERT_TRUE(h.ready());
    EXPECT_EQ(h.call("list_cards").value,
              Json::array({Json{{"path", (base / "volumes" / "EOS_DIGITAL").string()}, {"label", "EOS_DIGITAL"}}}));
    // An event that must not come can't be waited for, so the test lets a whole scan series pass
    // before it looks.
    std::this_thread::sleep_for(kSeries);
    EXPECT_TRUE(cards_events(h.events()).empty());
}

TEST(DrivesThroughTheHost, AFixtureUsbCardIsEjectableAndEjectsThroughTheDouble) {
    testkit::TempDir base;
    const auto root = base / "volumes";
    fs::create_directories(root / "CARD" / "DCIM");
    testkit::VolumeFixture f(base / "fixture");
    testkit::usb_card(f, root / "CARD");
    // Env holds bare pointers, so both strings get names that live as long as the host does.
    const auto mountinfo = f.mountinfo().string();
    const auto sysfs = f.sysfs().string();
    Host h(Env{{"VUSK_VEDEVE_TEST_MOUNTINFO", mountinfo.c_str()}, {"VUSK_VEDEVE_TEST_SYSFS", sysfs.c_str()}},
           base.path());
    ASSERT_TRUE(h.ready());

    // The path asked about is a folder inside the card, yet label and volume must be those of the
    // card itself: the host has to find the mount that the path lies on.
    auto info = h.call("drive_info", Json{{"path", (root / "CARD" / "DCIM").string()}});
    ASSERT_TRUE(info.ok) << info.error;
    EXPECT_EQ(info.value["ejectable"], true);
    EXPECT_EQ(info.value["label"], "CARD");
    EXPECT_EQ(info.value["kind"], "removable");
    EXPECT_EQ(info.value["volume"], (root / "CARD").string());

    auto ejected = h.call("eject_volume", Json{{"path", (root / "CARD").string()}});
    ASSERT_TRUE(ejected.ok) << ejected.error;
    EXPECT_EQ(ejected.value, nullptr);
    auto log = h.client().Get("/__test/ejected");
    ASSERT_TRUE(log);
    // The order matters: the partition sdz1 is unmounted before the whole drive sdz loses power,
    // as a drive switched off while mounted can lose data. Comparing arrays pins that order.
    EXPECT_EQ(Json::parse(log->body), Json::parse(R"([{"action":"unmount","target":"/dev/sdz1"},)"
                                                  R"({"action":"power_off","target":"/dev/sdz"}])"));
}

// The folder has the same name and the same DCIM as in the test before, so only the mount data can
// make the difference.
TEST(DrivesThroughTheHost, WithoutTheKnobsAPlainFolderIsNotEjectable) {
    testkit::TempDir base;
    fs::create_directories(base / "volumes" / "CARD" / "DCIM");
    Host h({}, base.path());
    ASSERT_TRUE(h.ready());
    auto info = h.call("drive_info", Json{{"path", (base / "volumes" / "CARD").string()}});
    ASSERT_TRUE(info.ok) << info.error;
    EXPECT_EQ(info.value["ejectable"], false);
    auto ejected = h.call("eject_volume", Json{{"path", (base / "volumes" / "CARD").string()}});
    EXPECT_EQ(ejected.error, "CARD can't be ejected from here.");
    // The refusal has to come before the eject tool is run, so its log stays empty.
    EXPECT_EQ(Json::parse(h.client().Get("/__test/ejected")->body), Json::array());
}

TEST(DrivesThroughTheHost, AMissingFixtureStopsTheHost) {
    // Each knob is set alone, so the name in the error output must be that of the knob at fault.
    for (const char* knob : {"VUSK_VEDEVE_TEST_MOUNTINFO", "VUSK_VEDEVE_TEST_SYSFS"}) {
        Host h(Env{{knob, "/nonexistent/fixture"}});
        EXPECT_FALSE(h.ready()) << knob;
        auto end = h.wait_end();
        EXPECT_NE(end.code, 0);
        EXPECT_NE(end.err.find(knob), std::string::npos) << end.err;
    }
    EXPECT_FALSE(testhost::read_volumes("", nullptr));
    // Null for both means that neither knob is set, which is accepted.
    EXPECT_TRUE(testhost::read_volumes(nullptr, nullptr));
}
