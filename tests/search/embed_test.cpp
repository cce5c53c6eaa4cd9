// The search embedder on the real ONNX Runtime with the generated stand-ins of the search model
// (tests/media/make_search_models.py), laid out at the catalogue's sizes with a catalogue entry
// that carries the generated files' digests. The runtime starts once for this whole program;
// the case whose start-up fails runs in a fresh process.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <future>
#include <thread>

#include "models/catalogue.hpp"
#include "models/onnx.hpp"
#include "search/embed.hpp"
#include "search/search.hpp"
#include "support/fresh_process.hpp"
#include "support/media.hpp"
#include "support/search_models.hpp"
#include "support/testkit.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;
using namespace vedeve;
using namespace std::chrono_literals;
using search::embed::Embedder;

namespace {

json::Json generated_json(const std::string& name) { return testkit::search_models_json(name); }

// Expected when the model's answer can't be used, such as one that holds NaN.
const std::string kUnusable = "Embedding failed: the search model returned an unusable result";
// The size the "notInstalled" state has to report. It is written out here and not summed from the
// catalogue, so a change to the catalogued sizes must be repeated in this constant.
constexpr std::uint64_t kCatalogueSize = 315807148;

using testkit::ModelFolder;

// Reads the state under its lock and returns it as JSON text. Tests compare that text whole, so
// the order of its keys matters as well.
std::string model_state(search::Search& s) { return search::to_json(*s.model.lock()).dump(); }

// Reports a failure and returns null, since an ASSERT can't be used in a function with a result;
// each caller therefore asserts the pointer first. The service handle is local and goes on return,
// while the shared pointer keeps the embedder alive.
std::shared_ptr<Embedder> open_embedder(ModelFolder& folder) {
    auto s = folder.open();
    auto e = s->embedder();
    EXPECT_TRUE(e) << (e ? "" : e.error().display());
    return e ? *e : nullptr;
}

// Sums in double, so that rounding over 512 values doesn't use up the tolerance of 1e-6 it is
// checked with.
float norm(const std::vector<float>& v) {
    double sum = 0;
    for (float x : v) sum += static_cast<double>(x) * x;
    return static_cast<float>(std::sqrt(sum));
}

// The unit vector along `axis` of `size` values.
std::vector<float> axis(std::size_t axis, std::size_t size = 512) {
    // `axis` must be below `size`; the index is not checked.
    std::vector<float> v(size, 0.0f);
    v[axis] = 1.0f;
    return v;
}

void expect_near(const std::vector<float>& got, const std::vector<float>& want, const std::string& what) {
    // This ASSERT leaves only the helper, not the test that called it. It keeps the loop from
    // reading past the end of a shorter `want`.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << what << " at " << i;
}

}  // namespace

TEST(EmbedQuery, EachColourWordIsItsOwnAxisOfUnitLength) {
    ModelFolder folder;
    auto e = open_embedder(folder);
    ASSERT_TRUE(e);
    // Holds the ids the generator used for each word. Comparing them first tells a tokenizer that
    // differs from a model that answers wrongly.
    const auto expected_ids = generated_json("queries.json");
    for (const auto& [word, want] : std::vector<std::pair<std::string, std::size_t>>{{"red", 0}, {"green", 1}, {"blue", 2}}) {
        // The generator solved its weights for these ids: the embedder must tokenize as it did.
        auto ids = e->query_ids(word);
        ASSERT_TRUE(ids);
        EXPECT_EQ(*ids, expected_ids.at(word).get<std::vector<std::int64_t>>()) << word;
        auto v = e->embed_query(word);
        ASSERT_TRUE(v) << v.error().display();
        // The model's 768 values hold a tail past 512 that is cut before the norm is taken.
        expect_near(*v, axis(want), word);
        // Stricter than the check of each value, which allows 1e-5.
        EXPECT_NEAR(norm(*v), 1.0f, 1e-6f);
    }
    // White space around the query is trimmed, Unicode's included.
    auto plain = e->embed_query("red");
    // U+3000 is the ideographic space, which a trim of ASCII white space would leave in place. The
    // vectors are compared exactly, because after trimming both queries are the same text.
    auto padded = e->embed_query(" \t red \u3000\n");
    ASSERT_TRUE(plain && padded);
    EXPECT_EQ(*plain, *padded);
}

TEST(EmbedQuery, AQueryOf300IdsRunsAs256EndingInTheEndOfTextId) {
    ModelFolder folder;
    // This text model answers what reached it: the count of ids, the last id and 1.
    folder.place("onnx/model_q4.onnx", "variants/model_q4_ids.onnx");
    // Lists the variant's digest as the catalogued one, so the swapped graph counts as the intact
    // file.
    folder.catalogued["onnx/model_q4.onnx"] = "variants/model_q4_ids.onnx";
    auto e = open_embedder(folder);
    ASSERT_TRUE(e);
    std::string query;
    std::size_t count = 0;
    // Searches for a query of exactly 300 ids instead of assuming how many ids a word takes. Each
    // number of words is tried with and without a short tail, which gives lengths in between. The
    // break leaves only the inner loops, so the condition on `count` ends the outer one.
    for (int words = 1; words < 400 && count != 300; ++words) {
        for (const char* tail : {"", " z"}) {
            std::string q;
            for (int i = 0; i < words; ++i) q += "photo ";
            q += tail;
            // The prefix and the trimming repeat what query_ids does, because the 300 ids must
            // include those of the prefix.
            auto ids = e->tokenizer.encode("task: search result | query: " + util::trim_white_space(q), true);
            ASSERT_TRUE(ids);
            if (ids->size() == 300) {
                query = q;
                count = 300;
                break;
            }
        }
    }
    ASSERT_EQ(count, 300u) << "no query of 300 ids found";
    auto full = e->tokenizer.encode("task: search result | query: " + util::trim_white_space(query), true);
    auto ids = e->query_ids(query);
    ASSERT_TRUE(ids && full);
    ASSERT_EQ(ids->size(), 256u);
    EXPECT_EQ(ids->back(), 1);
    // The first 255 ids are those of the uncut query; only the last place differs.
    EXPECT_TRUE(std::equal(ids->begin(), ids->end() - 1, full->begin()));
    EXPECT_NE((*full)[255], 1u) << "the cut must set the end-of-text id itself";

    auto v = e->embed_query(query);
    ASSERT_TRUE(v) << v.error().display();
    ASSERT_EQ(v->size(), 3u);
    // The vector is (256, 1, 1) divided by its norm, so dividing by the third value gives back
    // what the model received: 256 ids, the last of them 1.
    EXPECT_NEAR((*v)[0] / (*v)[2], 256.0f, 1e-3f);
    EXPECT_NEAR((*v)[1] / (*v)[2], 1.0f, 1e-5f);
}

TEST(EmbedQuery, WhatTheModelReturnsDecidesTheVector) {
    struct Case {
        const char* variant;
        std::size_t size;  // of the vector; 0 for the error
        std::string error;
    };
    // A short answer keeps its 100 values, and zeros are a valid result. NaN and a missing output
    // are errors, each with its own text.
    const std::vector<Case> cases = {
        {"variants/model_q4_short.onnx", 100, ""},
        {"variants/model_q4_zeros.onnx", 512, ""},
        {"variants/model_q4_nan.onnx", 0, kUnusable},
        {"variants/model_q4_wrong_output.onnx", 0, "Embedding failed: the model has no output named \"sentence_embedding\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        // Each case starts from its own folder and embedder, because the session for queries stays
        // open once it has loaded a graph.
        ModelFolder folder;
        folder.place("onnx/model_q4.onnx", c.variant);
        folder.catalogued["onnx/model_q4.onnx"] = c.variant;
        auto e = open_embedder(folder);
        ASSERT_TRUE(e);
        auto v = e->embed_query("red");
        if (!c.error.empty()) {
            ASSERT_FALSE(v);
            EXPECT_EQ(v.error().display(), c.error);
            continue;
        }
        ASSERT_TRUE(v) << v.error().display();
        ASSERT_EQ(v->size(), c.size);
        if (std::string(c.variant).find("zeros") != std::string::npos) {
            // The norm is 0 here, and dividing by it would give NaN. truncate divides by the float
            // epsilon instead, which leaves zeros.
            EXPECT_EQ(*v, std::vector<float>(512, 0.0f)) << "zeros stay zeros, without an error";
        } else {
            // The "red" axis lies within the first 100 values, so the shorter vector still has its
            // 1 at place 0.
            expect_near(*v, axis(0, 100), "the first 100 values, normalised");
        }
    }
}

TEST(EmbedTruncate, TheFirst512ValuesOverTheirOwnNorm) {
    EXPECT_TRUE(search::embed::truncate({}).empty());
    std::vector<float> long_one(768, 0.0f);
    long_one[0] = 3;
    long_one[511] = 4;
    // Lies past the cut, so it must not count in the norm. The values left are 3 and 4 with norm
    // 5, giving 0.6 and 0.8; with the 1000 included they would be near 0.003 and 0.004.
    long_one[700] = 1000;
    auto cut = search::embed::truncate(long_one);
    ASSERT_EQ(cut.size(), 512u);
    EXPECT_FLOAT_EQ(cut[0], 0.6f);
    EXPECT_FLOAT_EQ(cut[511], 0.8f);
    EXPECT_EQ(search::embed::truncate(std::vector<float>(600, 0.0f)), std::vector<float>(512, 0.0f));
    // Below the f32 epsilon the norm is the epsilon: a tiny vector is scaled, not blown up.
    auto tiny = search::embed::truncate(std::vector<float>{1e-8f, 0.0f});
    // About 0.084. Divided by its own norm of 1e-8 the value would become 1.
    EXPECT_FLOAT_EQ(tiny[0], 1e-8f / 1.1920929e-7f);
}

TEST(EmbedQuery, TextThatIsNotUtf8CannotBeRead) {
    ModelFolder folder;
    auto e = open_embedder(folder);
    ASSERT_TRUE(e);
    // The byte FF occurs nowhere in valid UTF-8.
    auto v = e->embed_query("red \xff");
    ASSERT_FALSE(v);
    const std::string prefix = "Couldn't read the search: ";
    EXPECT_EQ(v.error().display().substr(0, prefix.size()), prefix);
    // Some reason must follow the prefix, but its wording is left open.
    EXPECT_GT(v.error().display().size(), prefix.size());
}

TEST(EmbedQuery, TheQuerySessionOpensOnTheFirstQueryAndRetriesAfterAFailure) {
    ModelFolder folder;
    auto e = open_embedder(folder);
    ASSERT_TRUE(e);
    // The graph gone bad on disk after the embedder opened: the first query cannot open its session.
    folder.place("onnx/model_q4.onnx", "variants/model_q4_garbage.onnx");
    // Taken after the embedder opened its vision and text sessions, so the difference at the end
    // counts the query session alone. The counter covers the whole process, which is why tests
    // compare differences and not totals.
    const int before = models::sessions_opened();
    auto failed = e->embed_query("red");
    ASSERT_FALSE(failed);
    const std::string load = "The search model couldn't load: ";
    EXPECT_EQ(failed.error().display().substr(0, load.size()), load);
    // A failed opening must leave the slot empty; this is what lets the next query try again.
    EXPECT_FALSE(*e->query.lock());
    // Put back, the next query opens it, and later queries reuse it.
    folder.place("onnx/model_q4.onnx", "model/onnx/model_q4.onnx");
    EXPECT_TRUE(e->embed_query("red"));
    EXPECT_TRUE(e->embed_query("blue"));
    // Two queries, one session. The failed attempt is not counted.
    EXPECT_EQ(models::sessions_opened(), before + 1);
}

TEST(EmbedQuery, QueriesNeverWaitForThePhotoOnTheTextSession) {
    ModelFolder folder;
    auto e = open_embedder(folder);
    ASSERT_TRUE(e);
    // Declared outside the block on purpose. The destructor of a future from std::async waits for
    // its task, so futures declared after the lock inside the block would be destroyed while it is
    // still held, and a query waiting for that lock would hang the test.
    std::future<bool> first, second;
    {
        // Stands in for an indexing run that is busy with the text session. Both queries must
        // finish while this guard is held.
        auto indexing = e->text.lock();
        first = std::async(std::launch::async, [&] { return bool(e->embed_query("red")); });
        second = std::async(std::launch::async, [&] { return bool(e->embed_query("green")); });
        const bool done = first.wait_for(30s) == std::future_status::ready && second.wait_for(30s) == std::future_status::ready;
        EXPECT_TRUE(done) << "a query waited for the text session";
    }
    // Read after the lock is released, so get() can return even if a query did wait for it.
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
}

TEST(EmbedRunText, ImageFeaturesAreSummedIntoTheVector) {
    ModelFolder folder;
    auto e = open_embedder(folder);
    ASSERT_TRUE(e);
    // Two cells' features; the photo's own ids land on zero rows of the table.
    std::vector<float> features(2 * 512, 0.0f);
    // Row 0 starts at index 0 and row 1 at 512. Summed, the two cells give 1 at place 0 and 0.5 at
    // place 2.
    features[0] = 0.5f;
    features[2] = 0.25f;
    features[512] = 0.5f;
    features[512 + 2] = 0.25f;
    // The middle id appears twice, once for each row of features, in the layout text_ids(2)
    // follows.
    const std::vector<std::int64_t> ids = {2, 255999, 258880, 258880, 258882, 1};
    auto v = search::embed::run_text(e->text, ids, search::embed::Features{{2, 512}, features});
    ASSERT_TRUE(v) << v.error().display();
    std::vector<float> want(512, 0.0f);
    // The sum (1, 0.5) has the norm sqrt(1.25), so the values become 2 / sqrt(5) = 0.894 and 1 /
    // sqrt(5) = 0.447.
    want[0] = 2.0f / std::sqrt(5.0f);
    want[2] = 1.0f / std::sqrt(5.0f);
    expect_near(*v, want, "a photo's features");
}

TEST(EmbedRunText, BadImageFeaturesFailBeforeTheSessionIsTaken) {
    ModelFolder folder;
    auto e = open_embedder(folder);
    ASSERT_TRUE(e);
    // Enough for one cell. The shape {2, 512} needs 1024 values and must be refused before
    // anything reads past these.
    const std::vector<float> values(512, 0.1f);
    const std::vector<std::int64_t> ids = {2, 1};
    struct Case {
        std::vector<std::int64_t> shape;
        std::string want;
    };
    const std::vector<Case> cases = {
        {{0, 512}, "Embedding failed: image features need every dimension at least 1"},
        {{2, 512}, "Embedding failed: image features hold 512 values, fewer than their shape needs"},
        {{1, -512}, "Embedding failed: image features need every dimension at least 1"},
    };
    // Held as an indexing run would hold it: a check made under the lock would never answer.
    auto held = e->text.lock();
    for (const auto& c : cases) {
        // The call runs on its own thread because this one holds the text lock. An answer within
        // the wait proves that the shape was checked before the lock was asked for.
        auto answer = std::async(std::launch::async, [&] {
            auto r = search::embed::run_text(e->text, ids, search::embed::Features{c.shape, values});
            return r ? std::string("ok") : r.error().display();
        });
        ASSERT_EQ(answer.wait_for(30s), std::future_status::ready) << c.want;
        EXPECT_EQ(answer.get(), c.want);
    }
}

TEST(SearchEmbedder, AMissingFileOpensNothingAndChangesNothing) {
    ModelFolder folder;
    // Removed before the service opens, with the other files left whole, so only the absence of
    // this one can stop the embedder.
    fs::remove(folder.model() / "onnx/vision_encoder_q4.onnx_data");
    auto s = folder.open();
    *s->model.lock() = search::ModelFailed{"as it was"};
    const int before = models::sessions_opened();
    auto e = s->embedder();
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().display(), "Download the search model first");
    // The state was set to a message that nothing else produces, so even a rewrite to another
    // valid state would be noticed.
    EXPECT_EQ(model_state(*s), R"({"state":"failed","message":"as it was"})");
    EXPECT_EQ(models::sessions_opened(), before);
    for (const auto& f : models::SEARCH_MODEL.files) {
        if (f.name != "onnx/vision_encoder_q4.onnx_data") {
            EXPECT_TRUE(folder.intact(f.name)) << f.name;
        }
    }
}

TEST(SearchEmbedder, ADamagedFileIsRemovedAndTheModelIsNotInstalledAgain) {
    ModelFolder folder;
    // Only the file changes, not its catalogued digest, so it counts as damaged once it fails to
    // load.
    folder.place("onnx/model_q4.onnx", "variants/model_q4_garbage.onnx");
    auto s = folder.open();
    // Opening the service doesn't notice the bad content; it comes to light when the embedder
    // loads the graph.
    EXPECT_EQ(model_state(*s), R"({"state":"ready"})");
    auto e = s->embedder();
    ASSERT_FALSE(e);
    const std::string head = "The search model was damaged and has been removed. Download it again. (The search model couldn't load: ";
    const auto text = e.error().display();
    EXPECT_EQ(text.substr(0, head.size()), head) << text;
    // The original load error is kept in brackets at the end of the message.
    EXPECT_EQ(text.back(), ')');
    // Only the file that fails its digest is removed, so the intact ones needn't be fetched again.
    EXPECT_FALSE(folder.intact("onnx/model_q4.onnx"));
    EXPECT_TRUE(folder.intact("onnx/model_q4.onnx_data"));
    EXPECT_TRUE(folder.intact("tokenizer.json"));
    // Removing the file has to move the state on as well, so that it no longer says ready for a
    // model that is incomplete.
    EXPECT_EQ(model_state(*s), R"({"state":"notInstalled","size":)" + std::to_string(kCatalogueSize) + "}");
    EXPECT_FALSE(*s->cached_embedder.lock());
    // Nothing is cached: once the file is back, the next call opens the model.
    folder.place("onnx/model_q4.onnx", "model/onnx/model_q4.onnx");
    EXPECT_TRUE(s->embedder());
}

TEST(SearchEmbedder, IntactFilesThatCannotLoadGiveTheFirstErrorUnchanged) {
    struct Case {
        const char* file;
        const char* variant;
        std::string head;  // of the error
        std::string names;  // a word the error must hold
    };
    const std::vector<Case> cases = {
        {"onnx/model_q4.onnx", "variants/model_q4_garbage.onnx", "The search model couldn't load: ", ""},
        {"tokenizer.json", "variants/tokenizer_unsupported.json", "The tokenizer couldn't load: ", "ByteLevel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        ModelFolder folder;
        folder.place(c.file, c.variant);
        // The bad file is the catalogued one this time, so its digest matches. Fetching it again
        // would bring the same content, so nothing is removed, the state stays ready and the load
        // error comes back without the text about damage.
        folder.catalogued[c.file] = c.variant;
        auto s = folder.open();
        auto e = s->embedder();
        ASSERT_FALSE(e);
        const auto text = e.error().display();
        EXPECT_EQ(text.substr(0, c.head.size()), c.head) << text;
        EXPECT_NE(text.find(c.names), std::string::npos) << text;
        for (const auto& f : models::SEARCH_MODEL.files) EXPECT_TRUE(folder.intact(f.name)) << f.name;
        EXPECT_EQ(model_state(*s), R"({"state":"ready"})");
    }
}

TEST(SearchEmbedder, TwoCallersAtOnceOpenOneEmbedder) {
    ModelFolder folder;
    auto s = folder.open();
    const int before = models::sessions_opened();
    std::array<std::shared_ptr<Embedder>, 2> got;
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < got.size(); ++i) {
        // `i` is captured by value, as the loop changes it while threads start. Each thread writes
        // only its own element, so the array needs no lock, and it is read after both have been
        // joined.
        threads.emplace_back([&, i] {
            auto e = s->embedder();
            if (e) got[i] = *e;
        });
    }
    for (auto& t : threads) t.join();
    ASSERT_TRUE(got[0]);
    // If one caller failed, its element is null and the comparison catches it.
    EXPECT_EQ(got[0], got[1]);
    // The vision and the text session, once.
    EXPECT_EQ(models::sessions_opened(), before + 2);
    // A later call gets the same embedder from the cache.
    EXPECT_EQ(*s->embedder(), got[0]);
}

TEST(SearchEmbedder, ARuntimeThatCannotStartIsItsOwnText) {
    auto body = [] {
        ModelFolder folder;
        testkit::TempDir elsewhere;
        // Points the runtime's folder at an empty directory, so the library can't be found
        // although the model files are whole.
        auto s = folder.open(elsewhere.path());
        auto first = s->embedder();
        // The second call must give the same text, so a failed start is not mistaken for a running
        // engine afterwards.
        auto again = s->embedder();
        std::string got = (first ? "opened" : first.error().display()) + " | " + (again ? "opened" : again.error().display());
        // Nothing was verified or removed for it.
        for (const auto& f : models::SEARCH_MODEL.files) got += folder.intact(f.name) ? "" : " " + f.name + " removed";
        const std::string missing =
            "The photo analysis engine is missing from this install (" + elsewhere.path().string() + "). Reinstall VuskVedeve.";
        // Everything is compared as one string: both errors, the name of each file that was
        // removed, and the state. A removed file would add its name between the errors and the
        // state and so break the match.
        testkit::expect_in_child(got + " " + model_state(*s), missing + " | " + missing + R"( {"state":"ready"})");
    };
    IN_FRESH_PROCESS(body);
}

TEST(GeneratedVisionEncoder, EachCellGivesItsMeanColour) {
    ModelFolder folder;
    auto e = open_embedder(folder);
    ASSERT_TRUE(e);
    // A photo of 6 x 3 patches: two cells, the left one pure red, the right one half blue. The
    // rows past the photo hold noise that their -1 positions must keep out.
    constexpr int kPatches = 1260, kValues = 768;
    // Filled with noise and -1 positions first; the loop then overwrites only the 18 rows that
    // belong to the photo.
    std::vector<float> pixels(static_cast<std::size_t>(kPatches) * kValues, 0.7f);
    std::vector<std::int64_t> positions(static_cast<std::size_t>(kPatches) * 2, -1);
    for (int k = 0; k < 18; ++k) {
        // Six patches to a row: patch 7 is column 1, row 1. Columns 0 to 2 form the left cell and
        // 3 to 5 the right one.
        const int col = k % 6, row = k / 6;
        positions[k * 2] = col;
        positions[k * 2 + 1] = row;
        for (int p = 0; p < 256; ++p) {
            // The same layout the photo tensors have: 768 values a patch, pixels interleaved.
            // Pixel 2 of patch 7 starts at 7 * 768 + 2 * 3 = 5382.
            float* px = &pixels[static_cast<std::size_t>(k) * kValues + p * 3];
            px[0] = col < 3 ? 1.0f : 0.0f;
            px[1] = 0.0f;
            px[2] = col < 3 ? 0.0f : 0.5f;
        }
    }
    // The session is used directly under its lock, without the steps embed_photo adds around it.
    auto vision = e->vision.lock();
    auto out = (*vision)->run({models::Input::floats("pixel_values", {1, kPatches, kValues}, pixels),
                               models::Input::int64s("pixel_position_ids", {1, kPatches, 2}, positions)},
                              {"image_features"});
    ASSERT_TRUE(out) << out.error();
    // One row for each cell of the photo; the 1242 padding rows add none.
    EXPECT_EQ((*out)[0].shape(), (std::vector<std::int64_t>{2, 512}));
    auto features = (*out)[0].floats();
    ASSERT_TRUE(features);
    std::vector<float> want(2 * 512, 0.0f);
    want[0] = 1.0f;
    // Row 1, blue. The features are plain mean colours, not yet normalised, so the half blue stays
    // 0.5.
    want[512 + 2] = 0.5f;
    expect_near(std::vector<float>(features->begin(), features->end()), want, "the cells' colours");
}
