// Job previews: what `render_file` renders from (the working copy or the source), the first hash it
// records, the user's edits it applies, the face analysis it stores, writes that keep the earlier
// preview on a failure, and a gallery job's preview workers through the runner.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/faulty_fs.hpp"
#include "fakes/folio_fake.hpp"
#include "media/preview.hpp"
#include "pipeline/job_fixture.hpp"
#include "pipeline/not_built.hpp"
#include "pipeline/paths.hpp"
#include "pipeline/render_file.hpp"
#include "pipeline/runner.hpp"
#include "support/media.hpp"
#include "support/testkit.hpp"
#include "util/http.hpp"

namespace vedeve::pipeline {
namespace {

namespace fs = std::filesystem;
using testing::JobFixture;
using testkit::FaultyFs;
using namespace std::chrono_literals;

// The static is initialised on the first call, so generated_media runs once per test process and
// later calls reuse the same folder.
const fs::path& media() {
    static const fs::path dir = testkit::generated_media("make_decode_media.sh");
    return dir;
}

// Waits (up to 60 s) until `done` holds.
template <class F>
bool eventually(F done) {
    // 6000 sleeps of 10 ms make up the 60 s; time spent inside `done` comes on top.
    for (int i = 0; i < 6000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    // One more check after the last sleep, so a condition that came true during it still counts.
    return done();
}

std::string photo(const std::string& name) { return testkit::read_file(media() / name); }

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

// gtest prints values through this operator, so a failed comparison shows "64 x 48" instead of raw
// bytes.
std::ostream& operator<<(std::ostream& os, const Size& s) { return os << s.width << " x " << s.height; }

// The size vipsheader reads from a file.
Size size_of(const fs::path& file) {
    // The quotes let the shell take a path with spaces as one argument; the path itself must hold
    // no single quote.
    const std::string q = "'" + file.string() + "'";
    // std::stoi stops at the newline after the number and throws if the output doesn't start with
    // one, so an unreadable file can't pass as size 0.
    return {std::stoi(testkit::run_capture("vipsheader -f width " + q)),
            std::stoi(testkit::run_capture("vipsheader -f height " + q))};
}

// One pixel's bands as vips reads them.
std::vector<int> pixel(const fs::path& file, int x, int y) {
    std::istringstream in(
        testkit::run_capture("vips getpoint '" + file.string() + "' " + std::to_string(x) + " " + std::to_string(y)));
    std::vector<int> bands;
    // Reads numbers until extraction fails at the end of the output; a fraction is cut off, which
    // the tolerance in `near` absorbs.
    for (double v; in >> v;) bands.push_back(static_cast<int>(v));
    return bands;
}

// JPEG is lossy, so each band may be off by up to 12: a wanted 230 accepts 218 to 242. A different
// number of bands is a mismatch, so a grey picture never matches an RGB colour.
bool near(const std::vector<int>& got, const std::vector<int>& want) {
    if (got.size() != want.size()) return false;
    for (std::size_t i = 0; i < got.size(); ++i)
        if (std::abs(got[i] - want[i]) > 12) return false;
    return true;
}

// A JPEG of `w` x `h` in four flat quadrants: red, green / blue, yellow.
std::string quadrants_jpeg(const fs::path& dir, int w, int h) {
    std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    // The cast comes first so that the whole product is computed in size_t; 3000 x 2000 pixels
    // take 18,000,000 bytes after the header.
    ppm.reserve(ppm.size() + static_cast<std::size_t>(w) * h * 3);
    const char colours[4][3] = {{'\xe6', '\x14', '\x14'}, {'\x14', '\xc8', '\x14'}, {'\x14', '\x14', '\xe6'},
                                {'\xe6', '\xe6', '\x14'}};
    // The lower half adds 2 to the index and the right half adds 1, so the top right corner gets
    // entry 1, green. The length 3 is passed because the entries have no terminating zero.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ppm.append(colours[(y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1)], 3);
    testkit::write_file(dir / "quadrants.ppm", ppm);
    testkit::run_capture("vips copy '" + (dir / "quadrants.ppm").string() + "' '" + (dir / "quadrants.jpg").string() +
                         "[Q=92]'");
    return testkit::read_file(dir / "quadrants.jpg");
}

// Hashes with the command line tool rather than the project's own code, so the expected value is
// independent. The 128-bit hash is printed as 32 hex digits ahead of the file name, which substr
// cuts off.
std::string xxhsum128(const fs::path& file) {
    return testkit::run_capture("xxhsum -H2 '" + file.string() + "'").substr(0, 32);
}

// Directory iteration has no fixed order, so the names are sorted to be comparable. Temporary
// files would be listed too, which lets the tests detect leftovers.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A gallery job over `JobFixture` whose files are rendered one by one with `render_file`.
struct RenderWorld {
    JobFixture f{1};

    // `render_file` is given the row read back from the store, not `f.job`, so a test that changes
    // a job setting must do so before `f.create()`.
    RenderWorld() {
        f.job.gallery = std::make_pair(std::string("g1"), std::string("Gallery"));
        f.job.preview_long_edge = 1024;
        f.job.preview_quality = 80;
    }
    db::JobRow job() const {
        auto row = f.store->job(f.job.id);
        // gtest's ASSERT macros need a function returning void; throwing ends the test with the
        // store's message instead.
        if (!row) throw std::runtime_error(row.error().display());
        return *row;
    }
    db::FileRow file(std::int64_t id) const {
        auto rows = f.store->files(f.job.id);
        if (!rows) throw std::runtime_error(rows.error().display());
        // The id doubles as the position in the list, because files are numbered from 0 in the
        // order they were added. An id past the end throws.
        return rows->at(static_cast<std::size_t>(id));
    }
    Result<fs::path> render(std::int64_t id, const std::shared_ptr<Env>& env) {
        return render_file(*env, job(), f.destinations, file(id));
    }
    Result<fs::path> render(std::int64_t id) { return render(id, f.env()); }
    fs::path preview(std::int64_t id) const { return preview_file(f.dir / "previews", f.job.id, id); }
    // A failed query comes back as its error text, so it can't be mistaken for "no hash stored
    // yet", which is nullopt.
    std::optional<std::string> stored_hash(std::int64_t id) const {
        auto h = f.store->source_hash(f.job.id, id);
        return h ? *h : std::optional<std::string>(h.error().display());
    }
};

TEST(RenderFile, RendersTheWorkingCopyWhereThereIsOneElseTheSource) {
    struct Case {
        const char* name;
        std::vector<std::string> destinations;  // "local" is the fixture's drive
        bool select_first;
        Size expected;
    };
    // The source holds a 1200 x 800 gradient; the working copy on the drive a 64 x 48 picture.
    const Case cases[] = {
        {"a local drive", {"local"}, false, {64, 48}},
        {"a cloud drive before the local one", {"cloud:dropbox?folder=abc&label=B", "local"}, false, {64, 48}},
        {"cloud drives only", {"cloud:dropbox?folder=abc&label=B"}, false, {1024, 683}},
        {"select-first", {"local"}, true, {1024, 683}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RenderWorld w;
        // Saved before the list is cleared: the drive's folder is still needed below, even in the
        // case that leaves it out of the destinations.
        const std::string local = w.f.destinations[0];
        w.f.destinations.clear();
        for (const auto& d : c.destinations) w.f.destinations.push_back(d == "local" ? local : d);
        w.f.job.select_first = c.select_first;
        w.f.add("DCIM/IMG_0001.JPG", photo("smooth.jpg"));
        w.f.create();
        // Written in every case, from the saved folder because the drive's index differs between
        // cases. With cloud drives only or select-first, the file is there on disk and must still
        // be passed over for the source.
        testkit::write_file(fs::path(local) / "Shoot/DCIM/IMG_0001.JPG", photo("quad_1.jpg"));
        auto rendered = w.render(0);
        ASSERT_TRUE(rendered) << rendered.error().display();
        EXPECT_EQ(*rendered, w.preview(0));
        EXPECT_EQ(size_of(*rendered), c.expected);
    }
}

TEST(RenderFile, TheFirstHashIsRecordedFromTheWorkingCopyOnceAndNeverReplaced) {
    RenderWorld w;
    w.f.add("A.JPG", photo("smooth.jpg"));
    w.f.add("B.JPG", photo("smooth.jpg"));
    w.f.create();
    const fs::path working = w.f.target(0, "A.JPG");
    // Different bytes from the source, so the hash recorded below can only match if it was taken
    // from the working copy.
    testkit::write_file(working, photo("quad_1.jpg"));
    ASSERT_EQ(w.stored_hash(0), std::nullopt);
    ASSERT_TRUE(w.render(0));
    EXPECT_EQ(w.stored_hash(0), xxhsum128(working));

    // A stored hash is neither read again nor replaced, even when it no longer matches.
    const std::string earlier(32, 'a');
    ASSERT_TRUE(w.f.store->record_source_hash(w.f.job.id, 1, earlier));
    testkit::write_file(w.f.target(0, "B.JPG"), photo("quad_1.jpg"));
    int opened = 0;
    // Counts opens by file name, so the source's B.JPG would count as well as the working copy's.
    // Returning nullopt lets the open go ahead. The render still succeeds with a count of 0, so
    // decoding doesn't pass through this hook and the count speaks for the hash alone.
    w.f.fs.on_open = [&](const fs::path& p, int) -> std::optional<int> {
        if (p.filename() == "B.JPG") ++opened;
        return std::nullopt;
    };
    ASSERT_TRUE(w.render(1));
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(w.stored_hash(1), earlier);

    // A working copy that can't be read for its hash ends the call with the read's error.
    RenderWorld missing;
    missing.f.add("C.JPG", photo("quad_1.jpg"));
    missing.f.create();
    // The source does hold C.JPG; the local drive was chosen as the place to read from, and there
    // is no falling back when its copy is absent.
    auto failed = missing.render(0);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(missing.preview(0)));
}

TEST(RenderFile, TheUsersTurnAndLevellingAreApplied) {
    RenderWorld w;
    // With no local drive the source is rendered, so no working copy has to be written first.
    w.f.destinations = {"cloud:dropbox?folder=abc&label=B"};
    w.f.add("A.JPG", quadrants_jpeg(w.f.dir.path(), 3000, 2000));
    w.f.create();
    ASSERT_TRUE(w.f.store->set_edit(w.f.job.id, 0, 1, 2.0f));
    auto rendered = w.render(0);
    ASSERT_TRUE(rendered) << rendered.error().display();
    // Fit 1024 x 683, a quarter turn clockwise, then the level crop of 2 degrees.
    ASSERT_EQ(size_of(*rendered), (Size{649, 973}));
    const std::vector<int> red{230, 20, 20}, green{20, 200, 20}, blue{20, 20, 230}, yellow{230, 230, 20};
    // Samples the middle of each quadrant, far from the blurred borders. Clockwise, the top left
    // red moves to the top right, green to the bottom right, yellow to the bottom left and blue to
    // the top left; a turn the other way would put red at the bottom left.
    EXPECT_TRUE(near(pixel(*rendered, 649 * 3 / 4, 973 / 4), red));
    EXPECT_TRUE(near(pixel(*rendered, 649 * 3 / 4, 973 * 3 / 4), green));
    EXPECT_TRUE(near(pixel(*rendered, 649 / 4, 973 / 4), blue));
    EXPECT_TRUE(near(pixel(*rendered, 649 / 4, 973 * 3 / 4), yellow));

    // Rendering again after another edit replaces the file under the same name.
    ASSERT_TRUE(w.f.store->set_edit(w.f.job.id, 0, 0, 0.0f));
    auto again = w.render(0);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *rendered);
    EXPECT_EQ(size_of(*again), (Size{1024, 683}));
    EXPECT_TRUE(near(pixel(*again, 10, 10), red));
    // The name comes from the file id, not from the edit, so a second render adds no file to the
    // folder.
    EXPECT_EQ(names_in(again->parent_path()), std::vector<std::string>{"0.jpg"});

    // A row that is gone is the store's error.
    auto gone = render_file(*w.f.env(), w.job(), w.f.destinations, [&] {
        auto row = w.file(0);
        row.id = 42;
        return row;
    }());
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().display(), "Query returned no rows");
}

TEST(RenderFile, FacesAreAnalysedOnlyWhenTheAccountAsksAndNeverMadeUp) {
    RenderWorld w;
    w.f.add("A.JPG", photo("quad_1.jpg"));
    w.f.create();
    testkit::write_file(w.f.target(0, "A.JPG"), photo("quad_1.jpg"));
    face::Analysis three;
    three.face_count = 3;
    three.eyes = face::Eyes{1, true};
    ASSERT_TRUE(w.f.store->set_analysis(w.f.job.id, 0, three));

    // With the fixture's environment as it comes, the render must leave an earlier analysis
    // untouched.
    ASSERT_TRUE(w.render(0));
    EXPECT_EQ(*w.f.store->analysis(w.f.job.id, 0), three);

    // Either setting alone is enough to make the render store an analysis, so each is tried
    // without the other.
    for (auto [faces, eyes] : {std::pair{true, false}, std::pair{false, true}}) {
        // Stored again in each round, because the first one empties it; otherwise the second would
        // pass even if the render wrote nothing.
        ASSERT_TRUE(w.f.store->set_analysis(w.f.job.id, 0, three));
        auto env = w.f.env();
        env->face_count = faces;
        env->eyes_state = eyes;
        ASSERT_TRUE(w.render(0, env));
        // Face detection is not part of this build: no count and no eyes, as a failed detection.
        EXPECT_EQ(*w.f.store->analysis(w.f.job.id, 0), face::Analysis{});
    }
}

TEST(RenderFile, AFailedReRenderKeepsTheEarlierPreviewAndLeavesNoTemporaryFile) {
    RenderWorld w;
    w.f.add("A.JPG", photo("smooth.jpg"));
    w.f.create();
    testkit::write_file(w.f.target(0, "A.JPG"), photo("smooth.jpg"));
    ASSERT_TRUE(w.render(0));
    const std::string earlier = testkit::read_file(w.preview(0));
    // The new turn makes a finished re-render differ from the earlier bytes, so the comparison
    // below would notice a replaced file.
    ASSERT_TRUE(w.f.store->set_edit(w.f.job.id, 0, 1, 0.0f));

    // Fails each stage of the write in turn: the data, the flush to disk and the move to the final
    // name. The earlier preview must survive all three, and the temporary file must be gone.
    for (auto op : {FaultyFs::Op::write, FaultyFs::Op::fsync, FaultyFs::Op::rename}) {
        // Only the chosen operation fails; the others go through, so the write really reaches that
        // stage.
        FaultyFs full([op](const FaultyFs::Call& call) -> std::optional<int> {
            if (call.op == op) return ENOSPC;
            return std::nullopt;
        });
        auto env = w.f.env();
        env->fs = &full;
        auto failed = w.render(0, env);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().display(), "No space left on device (os error 28)");
        EXPECT_EQ(testkit::read_file(w.preview(0)), earlier);
        EXPECT_EQ(names_in(w.preview(0).parent_path()), std::vector<std::string>{"0.jpg"});
    }
    // The same render succeeds on the fixture's own file system and comes out turned, so the
    // failures above were due to the injected error alone.
    ASSERT_TRUE(w.render(0));
    EXPECT_EQ(size_of(w.preview(0)), (Size{683, 1024}));
}

// A gallery job through the runner: every photo to preview gets one of at most the job's edge,
// the paired half, the HEIC and the video none, and a broken photo fails alone.
TEST(RenderFile, AGalleryJobsPreviewWorkersRenderEveryPhotoThroughTheRunner) {
    for (bool review : {false, true}) {
        SCOPED_TRACE(review ? "review" : "straight to the gallery");
        fakes::FolioFake gallery;
        RenderWorld w;
        w.f.job.pair_mode = "jpeg";
        w.f.job.review = review;
        struct Entry {
            std::string rel;
            std::string bytes;
            bool paired = false;
        };
        std::string noise(5000, '\0');
        // Looks random but is the same on every run, so the decoder always meets the same
        // undecodable bytes.
        for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
        const std::vector<Entry> entries = {
            {"DCIM/IMG_0001.JPG", photo("smooth.jpg")},
            {"DCIM/IMG_0002.JPG", photo("preview1620.jpg")},
            {"DCIM/IMG_0003.CR2", photo("raw_largest.cr2")},
            {"DCIM/IMG_0004.CR2", photo("raw_largest.cr2"), true},
            {"DCIM/IMG_0004.JPG", photo("quad_1.jpg")},
            {"DCIM/IMG_0005.PNG", photo("plain.png")},
            {"DCIM/IMG_0006.HEIC", photo("photo.heic")},
            {"DCIM/MVI_0007.MP4", std::string(4096, 'v')},
            {"DCIM/BROKEN.jpg", noise},
            {"DCIM/IMG_0008.JPG", photo("first800.jpg")},
        };
        for (const auto& e : entries) {
            w.f.add(e.rel, e.bytes);
            // Must be set before `create()`, which stores the rows. The order of the entries also
            // fixes the ids used at the end: 0 is IMG_0001.JPG and 4 is IMG_0004.JPG.
            w.f.files.back().paired = e.paired;
        }
        w.f.create();
        auto env = w.f.env();
        env->server = gallery.base();
        env->token = "tok-1";
        env->http = std::make_shared<const http::Client>();
        auto control = w.f.control();
        // Runs on its own thread so that this one can watch the store and stop the job in review
        // mode.
        auto running = std::async(std::launch::async, [&] { return run_job(env, control, w.f.job.id); });
        // In review mode the pass waits for approvals once every preview is settled: stop it there.
        if (review) {
            ASSERT_TRUE(eventually([&] {
                auto left = w.f.store->lock()->query_value<std::int64_t>(
                    "SELECT COUNT(*) FROM files WHERE preview_status = 'pending'");
                // A failed query counts as not settled yet, and polling goes on.
                return left && *left == 0;
            }));
            control->stop();
        }
        ASSERT_EQ(running.wait_for(60s), std::future_status::ready);
        ASSERT_TRUE(running.get());

        // Rendering the broken photo directly, with the job's edge and quality and no edits, gives
        // the exact message the runner should have stored for it.
        const auto broken = media::render_preview((w.f.source / "DCIM/BROKEN.jpg").string(), media::Kind::Jpeg, 1024, 80, 0, 0);
        ASSERT_FALSE(broken);
        auto rows = w.f.store->files(w.f.job.id);
        ASSERT_TRUE(rows);
        int rendered = 0;
        for (const auto& row : *rows) {
            SCOPED_TRACE(row.rel_path);
            // Two layers: the outer result says whether the query worked, the inner optional is
            // empty when the column is NULL.
            const auto error = w.f.store->lock()->query_value<std::optional<std::string>>(
                "SELECT preview_error FROM files WHERE id = ?1", row.id);
            ASSERT_TRUE(error);
            if (row.rel_path == "DCIM/BROKEN.jpg") {
                EXPECT_EQ(row.preview_status, "failed");
                EXPECT_EQ(*error, broken.error().display());
                // The stored failure has to be the decoder's own, not the message used for parts
                // that aren't built.
                EXPECT_NE(*error, std::string(kNotBuilt));
                EXPECT_FALSE(fs::exists(w.preview(row.id)));
                continue;
            }
            const bool previewed = row.kind && *row.kind != media::Kind::Video && *row.kind != media::Kind::Unsupported &&
                                   row.rel_path != "DCIM/IMG_0004.CR2";
            if (!previewed) {
                EXPECT_NE(row.preview_status, "done");
                EXPECT_FALSE(fs::exists(w.preview(row.id)));
                continue;
            }
            ++rendered;
            EXPECT_EQ(row.preview_status, "done");
            EXPECT_EQ(row.preview_path, w.preview(row.id).string());
            EXPECT_EQ(*error, std::nullopt);
            const Size size = size_of(w.preview(row.id));
            EXPECT_LE(std::max(size.width, size.height), 1024);
            EXPECT_EQ(row.upload_status, review ? "review" : "done");
        }
        // Ten entries less the broken photo, the paired CR2, the HEIC and the video leave six. The
        // count also keeps the loop from passing without having checked a preview.
        EXPECT_EQ(rendered, 6);
        EXPECT_EQ(gallery.publishes().size(), review ? 0u : 6u);
        EXPECT_EQ(size_of(w.preview(0)), (Size{1024, 683}));
        EXPECT_EQ(size_of(w.preview(4)), (Size{64, 48}));
    }
}

}  // namespace
}  // namespace vedeve::pipeline
