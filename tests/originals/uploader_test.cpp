// The RAW-originals uploader on a real job database with working copies on disk, against the
// gallery and storage fakes over loopback: which files each mode archives and where, the plan
// check, the hand-off state (injected), the claim set and the waits between passes (recorded).
#include <gtest/gtest.h>

#include <filesystem>

#include "db/db_test_support.hpp"
#include "fakes/folio_fake.hpp"
#include "originals/uploader.hpp"
#include "pipeline/paths.hpp"
#include "util/json.hpp"

namespace vedeve::originals {
namespace {

namespace fs = std::filesystem;
using fakes::Reply;
using handoff::HandoffState;
using json::Json;
using std::chrono::seconds;

// Only Split and Selects put a folder in front of the relative path. Split sends every place but
// "selects" to Others, a file with no place included; Selects sends the rest to Unselected. Full
// and Off leave the path alone, whatever the place is.
TEST(ArchivePaths, ByModeAndPlace) {
    using M = db::OriginalsMode;
    const std::optional<std::string> sel = "selects", oth = "others", none;
    struct Case {
        M mode;
        std::optional<std::string> place;
        const char* wanted;
    };
    for (const auto& c : std::vector<Case>{
             {M::Split, sel, "Selects/A/IMG_1.CR3"},
             {M::Split, oth, "Others/A/IMG_1.CR3"},
             {M::Split, none, "Others/A/IMG_1.CR3"},
             {M::Selects, sel, "Selects/A/IMG_1.CR3"},
             {M::Selects, oth, "Unselected/A/IMG_1.CR3"},
             {M::Selects, std::string("Selects"), "Unselected/A/IMG_1.CR3"},  // exactly "selects"
             {M::Full, sel, "A/IMG_1.CR3"},
             {M::Off, oth, "A/IMG_1.CR3"},
         })
        EXPECT_EQ(wanted_path(c.mode, "A/IMG_1.CR3", c.place), c.wanted);
}

// Backslashes turn into slashes and only the last extension gives way to .xmp, so a.b.NEF becomes
// a.b.xmp. A dot in a folder name isn't an extension: dir.d/NOEXT gains .xmp at its end. In the
// last case each byte that isn't UTF-8 becomes U+FFFD, two bytes giving two of them.
TEST(ArchivePaths, SidecarOfARelativePath) {
    for (const auto& [rel, sidecar] : std::vector<std::pair<std::string, std::string>>{
             {"IMG_1.CR3", "IMG_1.xmp"},
             {"DCIM/100/IMG_1.CR3", "DCIM/100/IMG_1.xmp"},
             {"DCIM\\100\\IMG_1.CR3", "DCIM/100/IMG_1.xmp"},
             {"a.b.NEF", "a.b.xmp"},
             {"NOEXT", "NOEXT.xmp"},
             {"dir.d/NOEXT", "dir.d/NOEXT.xmp"},
             {"\xff\xfe.CR3", "\xEF\xBF\xBD\xEF\xBF\xBD.xmp"},
         })
        EXPECT_EQ(sidecar_rel(rel), sidecar) << rel;
}

// claim() is true only for the caller that must run the job. While the job is claimed it answers
// false and notes one repeat, so two refused claims still buy a single pass. repeat_or_release()
// uses up that note and, with none left, frees the job.
TEST(Claims, ASecondRequestBuysExactlyOneMorePass) {
    Uploader claims;
    EXPECT_FALSE(claims.following("j"));
    EXPECT_TRUE(claims.claim("j"));
    EXPECT_TRUE(claims.following("j"));
    EXPECT_FALSE(claims.claim("j"));
    EXPECT_FALSE(claims.claim("j"));
    // Claims are kept by job id, so the busy "j" doesn't block "k".
    EXPECT_TRUE(claims.claim("k"));
    EXPECT_TRUE(claims.repeat_or_release("j"));   // one more pass, still claimed
    EXPECT_TRUE(claims.following("j"));
    EXPECT_FALSE(claims.repeat_or_release("j"));  // released
    EXPECT_FALSE(claims.following("j"));
    EXPECT_TRUE(claims.claim("j"));
}

// Everything a pass touches: a job database, a folder that stands in for the backup drive, and the
// fakes for the gallery and its storage. Hand-off and sleep are injected, so a test sets the one
// and reads the other without waiting.
struct Pass : testing::Test {
    testdb::Fixture db;
    fakes::StorageFake storage;
    fakes::FolioFake fake;
    // Shared, because the pass's environment and the test must see the same claim set: the test
    // claims the job and checks afterwards that it was freed.
    std::shared_ptr<Uploader> claims = std::make_shared<Uploader>();
    fs::path drive = db.dir / "Backup";
    std::string prefix = "/api/publish/galleries/g1/originals";
    HandoffState handoff_state = HandoffState::Sorted;
    int handoff_calls = 0;
    std::vector<util::Clock::duration> sleeps;

    // The baseline allows archiving: the capability is there and the plan includes RAW.
    // ThePlanCheck calls this again for each case to undo what the last one changed. The part size
    // of 16 is below the 22 bytes written for IMG_1.CR3.
    void SetUp() override {
        fake.use_storage(storage);
        fake.set("part_size", 16);
        fake.set("capabilities", Json::array({"originals_archive"}));
        fake.set("plan", Json{{"id", "raw"}, {"name", "RAW"}, {"raw", true}, {"video", false}});
    }

    // The defaults describe a file that a Full job archives: a verified RAW on disk, with no place
    // and no sidecar. A test names only what differs, as in {"IMG_2.CR3"}.
    struct File {
        File(std::string rel, std::optional<media::Kind> kind = media::Kind::Raw,
             std::optional<std::string> place = std::nullopt, bool verified = true, bool sidecar = false,
             bool on_disk = true)
            : rel(std::move(rel)), kind(kind), place(std::move(place)), verified(verified), sidecar(sidecar),
              on_disk(on_disk) {}
        std::string rel;
        std::optional<media::Kind> kind;
        std::optional<std::string> place;
        bool verified;
        bool sidecar;
        bool on_disk;
    };

    // A job over `files` with destinations `destinations` (the drive when empty); the working
    // copies are written where the uploader looks for them.
    Inputs make_job(db::OriginalsMode mode, const std::vector<File>& files, bool select_first = false,
                    std::vector<std::string> destinations = {}) {
        if (destinations.empty()) destinations = {drive.string()};
        db::NewJob j;
        j.id = "j1";
        j.source = "/src";
        j.folder_name = "Trip";
        j.destinations = destinations;
        j.gallery = {{"g1", "Trip"}};
        j.originals = mode;
        j.select_first = select_first;
        // Full is the one mode set up without a cull; the tests of the other modes give their
        // files places.
        j.cull = mode != db::OriginalsMode::Full;
        std::vector<db::NewFile> rows;
        for (const auto& f : files) {
            db::NewFile n;
            n.rel_path = f.rel;
            n.kind = f.kind;
            n.size = 20;
            rows.push_back(n);
        }
        EXPECT_TRUE(db.store->create_job(j, rows));
        Inputs in;
        in.job = *db.store->job("j1");
        // The ids come from the store and are matched to `files` by index below, so this needs
        // files() to return the rows in the order they were created.
        auto stored = *db.store->files("j1");
        for (std::size_t i = 0; i < files.size(); ++i) {
            const auto& f = files[i];
            const auto id = stored[i].id;
            if (f.place) {
                EXPECT_TRUE(db.store->set_cull_place("j1", id, f.place));
            }
            if (f.verified) {
                // Index 0 is the first destination. A file that isn't verified keeps the copy
                // state create_job gave it, which is how the Full test gets a RAW that must be
                // left out.
                EXPECT_TRUE(db.store->set_copy("j1", id, 0, "verified", std::nullopt));
            }
            // Left out on disk for the job with only a cloud destination; the path below is on the
            // drive whatever `destinations` holds.
            if (!f.on_disk) continue;
            // The place is part of the working copy's path, so a file whose place changes later
            // has to be moved on disk too, as the Selects test does.
            auto path = *pipeline::placed_path(drive.string(), in.job, f.rel, f.kind, f.place);
            testkit::write_file(path, "raw bytes of " + f.rel);
            if (f.sidecar) testkit::write_file(fs::path(path).replace_extension("xmp"), "<x:xmpmeta/> " + f.rel);
        }
        auto env = std::make_shared<pipeline::Env>();
        env->store = db.store;
        env->folio = std::make_shared<folio::Doded>();
        env->server = fake.base();
        env->token = "tok";
        env->originals = claims;
        in.env = env;
        in.destinations = destinations;
        // Reads handoff_state at the time of the call, so a test can change the state between
        // passes over the same Inputs. The count tells how many times the hand-off was asked.
        in.handoff = [this](const pipeline::Env&, const std::vector<std::string>&, const db::JobRow&) {
            ++handoff_calls;
            return Result<HandoffState>(handoff_state);
        };
        // Records the wait and returns at once, so waits of minutes cost the tests no time.
        in.sleep = [this](util::Clock::duration d) { sleeps.push_back(d); };
        return in;
    }

    // key → "status path" of the job's originals rows.
    std::map<std::string, std::string> rows() {
        std::map<std::string, std::string> out;
        auto c = db.store->lock();
        auto st = c->cached("SELECT key, status || ' ' || path FROM originals WHERE job_id = 'j1'");
        while (*st->step()) out[*st->get<std::string>(0)] = *st->get<std::string>(1);
        return out;
    }
    // The parsed bodies of the requests that start an original. Their order is the order of
    // uploading, which the Full test compares.
    std::vector<Json> creates() const {
        std::vector<Json> out;
        for (const auto& r : fake.requests("POST", prefix)) out.push_back(*json::parse_strict(r.body));
        return out;
    }
};

// Of five files three are archived. The JPEG and the unverified RAW stay out together with their
// sidecars, though both sidecars are on disk. IMG_1 and IMG_5 bring a sidecar each and IMG_2 has
// none: 2 + 1 + 2 = 5 rows.
TEST_F(Pass, AFullJobArchivesItsVerifiedRawFilesEachWithItsSidecar) {
    auto in = make_job(db::OriginalsMode::Full,
                       {{"IMG_1.CR3", media::Kind::Raw, std::nullopt, true, true},
                        {"IMG_2.CR3"},
                        {"IMG_3.JPG", media::Kind::Jpeg, std::nullopt, true, true},
                        {"IMG_4.CR3", media::Kind::Raw, std::nullopt, false, true},
                        {"A\\IMG_5.CR3", media::Kind::Raw, std::nullopt, true, true}});
    auto pass = upload_pass(in);
    ASSERT_TRUE(pass) << pass.error().display();
    // The pass yields a bool inside a Result: the ASSERT above checks for an error, and false here
    // means that nothing is left for another pass.
    EXPECT_FALSE(*pass);
    // The RAW keeps its relative path as it stands, backslash included, while the sidecar's path
    // has been through sidecar_rel. That's why A\IMG_5.CR3 and A/IMG_5.xmp sit side by side.
    EXPECT_EQ(rows(), (std::map<std::string, std::string>{{"IMG_1.CR3", "complete IMG_1.CR3"},
                                                          {"IMG_1.xmp", "complete IMG_1.xmp"},
                                                          {"IMG_2.CR3", "complete IMG_2.CR3"},
                                                          {"A\\IMG_5.CR3", "complete A\\IMG_5.CR3"},
                                                          {"A/IMG_5.xmp", "complete A/IMG_5.xmp"}}));
    // Each sidecar right after its RAW file; every create says "full".
    std::vector<std::string> order;
    for (const auto& c : creates()) {
        order.push_back(c.at("path"));
        EXPECT_EQ(c.at("layout"), "full");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"IMG_1.CR3", "IMG_1.xmp", "IMG_2.CR3", "A\\IMG_5.CR3", "A/IMG_5.xmp"}));
    // The file row's id goes with the RAW, none with the sidecar.
    EXPECT_EQ(db.value<std::int64_t>("SELECT COUNT(*) FROM originals WHERE file_id IS NULL"), 2);
}

// Two reasons to archive nothing: a Full job with select_first set, and a job whose only
// destination is a cloud folder, so that no working copy is on a local drive.
TEST_F(Pass, JobsThatArchiveNothing) {
    {
        auto in = make_job(db::OriginalsMode::Full, {{"IMG_1.CR3"}}, true);
        ASSERT_TRUE(upload_pass(in));
        EXPECT_TRUE(rows().empty());
        EXPECT_TRUE(creates().empty());
    }
    // make_job uses the id "j1" each time, so the first job must go before the second is made. The
    // log is cleared so that the last check sees only the second pass.
    db.exec("DELETE FROM jobs");
    fake.clear_log();
    {
        auto in = make_job(db::OriginalsMode::Full, {{"IMG_1.CR3", media::Kind::Raw, std::nullopt, true, true, false}}, false,
                           {"cloud:dropbox:/Trip"});
        auto pass = upload_pass(in);
        ASSERT_TRUE(pass);
        EXPECT_FALSE(*pass);
        // Stronger than having no creates: the service isn't even asked about the plan.
        EXPECT_TRUE(fake.log().empty());
    }
}

// The hand-off state gates a Split job. IMG_3 is verified and on disk but has no place, so it is
// left out, although wanted_path alone would put it under Others.
TEST_F(Pass, SplitArchivesPlacedFilesOnceTheHandOffHasSorted) {
    auto in = make_job(db::OriginalsMode::Split,
                       {{"IMG_1.CR3", media::Kind::Raw, "selects", true, true},
                        {"IMG_2.CR3", media::Kind::Raw, "others"},
                        {"IMG_3.CR3", media::Kind::Raw, std::nullopt}});
    // In both states the pass succeeds without a single request, so the same Inputs can be used
    // again once the state is Sorted.
    for (auto state : {HandoffState::Waiting, HandoffState::Off}) {
        handoff_state = state;
        ASSERT_TRUE(upload_pass(in));
        EXPECT_TRUE(fake.log().empty());
    }
    handoff_state = HandoffState::Sorted;
    ASSERT_TRUE(upload_pass(in));
    EXPECT_EQ(rows(), (std::map<std::string, std::string>{{"IMG_1.CR3", "complete Selects/IMG_1.CR3"},
                                                          {"IMG_1.xmp", "complete Selects/IMG_1.xmp"},
                                                          {"IMG_2.CR3", "complete Others/IMG_2.CR3"}}));
    for (const auto& c : creates()) EXPECT_EQ(c.at("layout"), "split");
}

// For Selects the state Sent is enough to go ahead. IMG_2 is among the others from the start and
// never gets a row, whereas IMG_1, once archived, is moved rather than removed when it leaves the
// selects.
TEST_F(Pass, SelectsMovesAFileThatLeftTheSelectsAndStartsNoneThatIsOut) {
    handoff_state = HandoffState::Sent;
    auto in = make_job(db::OriginalsMode::Selects, {{"IMG_1.CR3", media::Kind::Raw, "selects"},
                                                    {"IMG_2.CR3", media::Kind::Raw, "others"}});
    ASSERT_TRUE(upload_pass(in));
    EXPECT_EQ(rows(), (std::map<std::string, std::string>{{"IMG_1.CR3", "complete Selects/IMG_1.CR3"}}));
    EXPECT_EQ(creates().at(0).at("layout"), "selects");
    // The service's own id for the original, needed for the PATCH path. Taking the first entry is
    // right because one original exists at this point.
    const std::string id = fake.originals().begin()->first;

    // IMG_1 leaves the selects: its archived original moves to Unselected (once the service
    // answers), and it is not sent again.
    ASSERT_TRUE(db.store->set_cull_place("j1", (*db.store->files("j1"))[0].id, std::string("others")));
    // Both paths come from placed_path, so the rename below puts the working copy where the next
    // pass expects a file placed in "others".
    const auto old_copy = *pipeline::placed_path(drive.string(), in.job, "IMG_1.CR3", media::Kind::Raw, "selects");
    const auto new_copy = *pipeline::placed_path(drive.string(), in.job, "IMG_1.CR3", media::Kind::Raw, "others");
    fs::create_directories(new_copy.parent_path());
    fs::rename(old_copy, new_copy);
    // The first attempt to move fails. The row must keep its old path then, because the difference
    // between that path and the wanted one is what makes the next pass try again.
    fake.reply("PATCH", prefix + "/" + id, Reply::json(503, "{}"));
    ASSERT_TRUE(upload_pass(in));
    EXPECT_EQ(rows().at("IMG_1.CR3"), "complete Selects/IMG_1.CR3");
    fake.reply("PATCH", prefix + "/" + id, Reply::json(200, "{}"));
    ASSERT_TRUE(upload_pass(in));
    EXPECT_EQ(rows().at("IMG_1.CR3"), "complete Unselected/IMG_1.CR3");
    auto moves = fake.requests("PATCH", prefix + "/" + id);
    // One refused and one accepted PATCH. With the count of creates still 1, this shows that the
    // bytes weren't uploaded a second time.
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[1].body, R"({"path":"Unselected/IMG_1.CR3"})");
    EXPECT_EQ(creates().size(), 1u);
    EXPECT_FALSE(rows().contains("IMG_2.CR3"));
}

// Each case scripts the service's answer and names the outcome. A definite no (missing capability,
// plan without RAW, 404, 400) holds the job with a message; a 503 sets no hold and asks for
// another pass; otherwise both files are archived.
TEST_F(Pass, ThePlanCheck) {
    const std::string plan_page = fake.base() + "/studio/settings/plan";
    struct Case {
        std::string name;
        std::function<void()> script;
        std::optional<std::string> hold;  // none: the files are archived
        std::optional<std::string> link;
        // True where the service can't be reached: `hold` is empty then as well, but nothing is
        // archived yet.
        bool retry = false;
    };
    const std::vector<Case> cases = {
        {"no capability", [&] { fake.set("capabilities", Json::array({"face_count"})); },
         "This VuskFolio doesn't accept RAW originals yet. Choose Off for now.", {}},
        {"no raw", [&] { fake.set("plan", Json{{"id", "b"}, {"name", "B"}, {"raw", false}, {"video", true}}); },
         "RAW originals need a VuskFolio plan with RAW. Upgrade the plan, or choose Off.", plan_page},
        {"no plan",
         [&] {
             // An answer with the capability but no plan at all counts as a plan without RAW.
             fake.reply("GET", "/api/publish/me",
                        Reply::json(200, R"({"user":{"name":"A","email":"a@b.c","hasAvatar":false},"capabilities":["originals_archive"]})"));
         },
         "RAW originals need a VuskFolio plan with RAW. Upgrade the plan, or choose Off.", plan_page},
        {"not found", [&] { fake.reply("GET", "/api/publish/me", Reply::json(404, "{}")); },
         "VuskFolio didn't confirm RAW archive access \xC2\xB7 waiting for a plan check", {}},
        {"refused", [&] { fake.reply("GET", "/api/publish/me", Reply::json(400, R"({"message":"Bad token"})")); },
         "", {}},
        {"unreachable", [&] { fake.reply("GET", "/api/publish/me", Reply::json(503, "{}")); }, {}, {}, true},
        {"allowed", [] {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one database and one fake. Without the two deletes "j1" would exist
        // already, and without SetUp() a changed plan or capability would leak into the next case.
        db.exec("DELETE FROM jobs; DELETE FROM originals;");
        SetUp();
        fake.clear_log();
        auto in = make_job(db::OriginalsMode::Full, {{"IMG_1.CR3"}, {"IMG_2.CR3"}});
        // A row still to upload, which a hold holds too.
        ASSERT_TRUE(db.store->ensure_original("j1", "IMG_2.CR3", std::nullopt, "IMG_2.CR3", "", 0));
        // Must come after SetUp(), which would overwrite the script's plan or capabilities.
        c.script();
        auto pass = upload_pass(in);
        ASSERT_TRUE(pass) << pass.error().display();
        EXPECT_EQ(*pass, c.retry);
        const auto hold = db.value<std::string>("SELECT COALESCE(originals_hold_error, '') FROM jobs WHERE id = 'j1'");
        const auto link = db.value<std::string>("SELECT COALESCE(originals_hold_upgrade_url, '') FROM jobs WHERE id = 'j1'");
        if (c.hold) {
            // The table's empty string only marks that a hold is expected here; the text is
            // checked in two parts instead.
            if (c.name == "refused") {
                // The prefix and the service's own words.
                EXPECT_EQ(hold.rfind("VuskFolio couldn't confirm RAW archive access \xC2\xB7 ", 0), 0u) << hold;
                // The prefix is 49 bytes long, the middle dot taking two, so a longer text proves
                // that words follow it.
                EXPECT_GT(hold.size(), 49u) << hold;
            } else {
                EXPECT_EQ(hold, *c.hold);
            }
            EXPECT_EQ(link, c.link.value_or(""));
            // The row was made with an empty path, hence nothing after the blank. A hold reaches
            // rows that already exist, and the link is stored on them as well as on the job.
            EXPECT_EQ(rows().at("IMG_2.CR3"), "held ");
            EXPECT_EQ(db.value<std::string>("SELECT COALESCE(upgrade_url, '') FROM originals WHERE key = 'IMG_2.CR3'"),
                      c.link.value_or(""));
            EXPECT_TRUE(creates().empty());
            // A held job's later passes end at once, without asking the service.
            fake.clear_log();
            ASSERT_TRUE(upload_pass(in));
            EXPECT_TRUE(fake.log().empty());
        } else {
            EXPECT_EQ(hold, "");
            // A retry has sent nothing yet. When allowed, IMG_2 is created on the service like
            // IMG_1, although its row was there before the pass.
            EXPECT_EQ(creates().size(), c.retry ? 0u : 2u);
        }
    }
}

// The test's own thread runs the task of a claimed job to its end.
void run_claimed(const std::shared_ptr<Uploader>& claims, const Inputs& in) {
    // The claim comes first, as for a real start request; run() gives it back at its end, which
    // the tests check with following().
    ASSERT_TRUE(claims->claim(in.job.id));
    run(claims, in);
}

TEST_F(Pass, WhileTheServiceIsUnreachableThePassesWaitLongerUpToFiveMinutes) {
    auto in = make_job(db::OriginalsMode::Full, {{"IMG_1.CR3"}});
    // Six failed plan checks make six waits; the seventh pass gets the normal answer and archives
    // the file.
    for (int i = 0; i < 6; ++i) fake.reply("GET", "/api/publish/me", Reply::json(503, "{}"));
    run_claimed(claims, in);
    // The wait doubles from 30 s and is capped at 300: after 240 the next would be 480, so it
    // stays at 300.
    EXPECT_EQ(sleeps, (std::vector<util::Clock::duration>{seconds(30), seconds(60), seconds(120), seconds(240),
                                                         seconds(300), seconds(300)}));
    EXPECT_EQ(rows().at("IMG_1.CR3"), "complete IMG_1.CR3");
    EXPECT_FALSE(claims->following("j1"));
}

// The claims are made from inside the hand-off call, so they fall in the middle of a pass. This
// job asks for the hand-off once in each pass, which lets handoff_calls count the passes.
TEST_F(Pass, TwoStartRequestsDuringAPassGiveExactlyOneMorePass) {
    auto in = make_job(db::OriginalsMode::Split, {{"IMG_1.CR3", media::Kind::Raw, "selects"}});
    handoff_state = HandoffState::Waiting;
    // A copy of the fixture's function, taken before in.handoff is replaced; calling in.handoff
    // from its own replacement would never end.
    auto seam = in.handoff;
    in.handoff = [&](const pipeline::Env& env, const std::vector<std::string>& d, const db::JobRow& j) {
        // The count goes up inside seam(), so it is 0 only during the first pass. Claiming in the
        // second as well would buy a third.
        if (handoff_calls == 0) {
            EXPECT_FALSE(claims->claim("j1"));
            EXPECT_FALSE(claims->claim("j1"));
        }
        return seam(env, d, j);
    };
    run_claimed(claims, in);
    EXPECT_EQ(handoff_calls, 2);
    // The requested pass follows at once, and a hand-off that is still waiting causes no timed
    // retry either.
    EXPECT_TRUE(sleeps.empty());
    EXPECT_FALSE(claims->following("j1"));
}

TEST_F(Pass, PendingOriginalsAreTriedAgainAfterTheWait) {
    auto in = make_job(db::OriginalsMode::Full, {{"IMG_1.CR3"}});
    // The first part finds no storage three times: the original stays "uploading".
    for (int i = 0; i < 3; ++i) storage.reply(Reply::empty(503));
    run_claimed(claims, in);
    EXPECT_EQ(rows().at("IMG_1.CR3"), "complete IMG_1.CR3");
    // The first two waits lie between the three tries of the part. After the third failure the
    // pass gives up and asks for another, which follows after the usual 30 s and completes the
    // file.
    ASSERT_GE(sleeps.size(), 3u);
    EXPECT_EQ(sleeps[0], std::chrono::milliseconds(200));
    EXPECT_EQ(sleeps[1], std::chrono::milliseconds(400));
    EXPECT_EQ(sleeps[2], seconds(30));
}

}  // namespace
}  // namespace vedeve::originals
