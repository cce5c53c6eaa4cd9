/*
 * Checks how a pick groups analysed photos into stacks and gives them states, reasons and scores.
 * The main part is a table: each case builds a job, runs it through the pick and compares the
 * whole result, including which photos the judge should see. Further tests probe the thresholds
 * one float apart, the choice of stored rows that enter a pick, and the helper functions. The last
 * one compares the duplicates found among random vectors with a plain pairwise search. Scores are
 * relative to the job's medians, so changing one photo in a case can shift the scores of the
 * others.
 */
#include <cfloat>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "cull_test_support.hpp"

using namespace vedeve;
using cull_pick::CullState;
using cull_pick::Reason;
using testkit::CullJob;

namespace {

constexpr auto K = CullState::Keeper;
constexpr auto L = CullState::Look;
constexpr auto S = CullState::Similar;
constexpr auto R = CullState::Reject;

// Reasons are compared as a list, so their order counts: Soft comes before NotChosen, and Eyes
// before Duplicate.
struct Expect {
    std::int64_t id;
    CullState state;
    std::vector<Reason> reasons;
};

// Ids follow the order of the photo() calls in `build`, starting at 0, while `photos` is in
// capture order, so the two can differ.
struct Case {
    const char* name;
    std::function<void(CullJob&)> build;
    std::vector<Expect> photos;  // capture order
    std::vector<std::vector<std::int64_t>> stacks;
    // Runs parallel to `stacks` and needs an entry for each of them; an empty inner list is a
    // stack without a keeper.
    std::vector<std::vector<std::int64_t>> keepers;  // per stack
    // Holds photos that were chosen in their stack and then dropped for repeating a better photo
    // across the pick. Frames passed over inside a stack carry Reason::Duplicate without being
    // listed: in the burst case 1, 2 and 4 have the reason, but only 4 is here.
    std::vector<std::int64_t> duplicates;
    // The keepers plus one frame for each stack without a keeper, ascending by id. The burst case
    // gives 0 and 3 as keepers and 4 for the stack {4, 5}.
    std::vector<std::int64_t> targets;
    // Left empty, the scores of the case are not checked.
    std::vector<double> scores = {};  // capture order, when checked
};

// A stack of three frames: a middle one (id 0) and two (ids 1 and 2) `apart` degrees apart on
// either side of it, which score best and second best. With `moments`, ids 1 and 2 get a neutral
// verdict with these moments.
std::function<void(CullJob&)> spread(double apart, std::pair<const char*, const char*> moments = {}) {
    // Captures by value because the returned function runs after the parameters are gone. At
    // cosine 0.8 between the outer frames, each is about 18.4 degrees from the middle one, a
    // cosine of about 0.949. Frame 2 is then below the 0.85 stacking bar to frame 1, taken just
    // before it, and still belongs to the stack, so a frame need not match its direct predecessor.
    return [=](CullJob& j) {
        j.photo("m.jpg").at(1).peak(10).facing(0);
        auto& a = j.photo("a.jpg").at(2).peak(12).facing(apart / 2);
        auto& b = j.photo("b.jpg").at(3).peak(11).facing(-apart / 2);
        if (moments.first) a.verdict(7, moments.first);
        if (moments.second) b.verdict(7, moments.second);
    };
}

// facing() takes degrees: a cosine of 0.8 is about 36.87 degrees and 0.9 about 25.84. Both
// constants must stay above the table that uses them.
const double cos08 = std::acos(0.8) * 180 / M_PI;
const double cos09 = std::acos(0.9) * 180 / M_PI;

const Case cases[] = {
    {"no photos", [](CullJob&) {}, {}, {}, {}, {}, {}},
    {"one photo is the keeper and the only target",
     [](CullJob& j) { j.photo("a.jpg"); },
     {{0, K, {}}}, {{0}}, {{0}}, {}, {0}, {1.0}},
    {"peak sharpness 0 is soft and left to look at",
     [](CullJob& j) { j.photo("a.jpg").peak(0); },
     {{0, L, {Reason::Soft, Reason::NotChosen}}}, {{0}}, {{}}, {}, {0}, {-1.0}},
    {"undated photos follow dated ones; equal times go by name",
     [](CullJob& j) {
         // Without embeddings no two photos can be compared, so each forms its own stack. Order:
         // id 4 at time 50, then ids 1 and 0 at time 100 by name, then the undated "0.jpg" (3) and
         // "c.jpg" (2).
         j.photo("b.jpg").at(100);
         j.photo("a.jpg").at(100);
         j.photo("c.jpg");
         j.photo("0.jpg");
         j.photo("z.jpg").at(50);
     },
     {{4, K, {}}, {1, K, {}}, {0, K, {}}, {3, K, {}}, {2, K, {}}},
     {{4}, {1}, {0}, {3}, {2}}, {{4}, {1}, {0}, {3}, {2}}, {}, {0, 1, 2, 3, 4}},
    {"a burst is one stack; a portrait frame in it splits it in three",
     [](CullJob& j) {
         // Peaks are equal, so the earlier frame wins. Frame 4 leads its stack but is 4 degrees
         // from keeper 0, a cosine of about 0.998, and is dropped as a repeat, which leaves frame
         // 5 without a keeper beside it. Frame 3 is just as close to frame 0, but photos of
         // different orientation are not compared.
         for (int i = 0; i < 6; ++i) {
             auto& p = j.photo("f" + std::to_string(i) + ".jpg").at(i + 1).facing(i).size(6000, 4000);
             if (i == 3) p.portrait();
         }
     },
     {{0, K, {}}, {1, S, {Reason::Duplicate}}, {2, S, {Reason::Duplicate}}, {3, K, {}},
      {4, S, {Reason::Duplicate}}, {5, S, {Reason::NotChosen}}},
     {{0, 1, 2}, {3}, {4, 5}}, {{0}, {3}, {}}, {4}, {0, 3, 4}},
    {"within a stack a frame at cosine 0.8 to a chosen one is chosen too", spread(cos08),
     {{0, S, {Reason::Duplicate}}, {1, K, {}}, {2, K, {}}}, {{0, 1, 2}}, {{1, 2}}, {}, {1, 2}},
    {"within a stack a frame at cosine 0.9 to a chosen one is not", spread(cos09),
     {{0, S, {Reason::Duplicate}}, {1, K, {}}, {2, S, {Reason::Duplicate}}}, {{0, 1, 2}}, {{1}}, {}, {1}},
    {"a detail photo lowers the bar: cosine 0.8 is a near-duplicate", spread(cos08, {nullptr, "details"}),
     {{0, S, {Reason::Duplicate}}, {1, K, {}}, {2, S, {Reason::Duplicate}}}, {{0, 1, 2}}, {{1}}, {}, {1}},
    {"\"Details\" is no detail photo", spread(cos08, {nullptr, "Details"}),
     {{0, S, {Reason::Duplicate}}, {1, K, {}}, {2, K, {}}}, {{0, 1, 2}}, {{1, 2}}, {}, {1, 2}},
    {"faces twice as large keep two frames apart in their stack, not across the pick",
     [](CullJob& j) {
         // The face ratio 0.2 / 0.1 = 2 lets the second frame through the choice inside the stack;
         // at cosine 0.99 it then falls to the check across the pick, which ignores face size.
         j.photo("a.jpg").at(1).facing(0).face(0.2, 10);
         j.photo("b.jpg").at(2).facing(std::acos(0.99) * 180 / M_PI).face(0.1, 9);
     },
     {{0, K, {}}, {1, S, {Reason::Duplicate}}}, {{0, 1}}, {{0}}, {1}, {0}},
    {"a keeper-less stack whose best repeats another stack's keeper has nothing to look at",
     [](CullJob& j) {
         // The photo at 90 degrees separates the two similar ones, so they land in different
         // stacks though their cosine is about 0.996. The median peak is 10, which gives the first
         // photo 12 / 10 = 1.2.
         j.photo("a.jpg").at(1).peak(12).facing(0);
         j.photo("x.jpg").at(2).facing(90);
         j.photo("b.jpg").at(3).facing(5);
     },
     {{0, K, {}}, {1, K, {}}, {2, S, {Reason::Duplicate}}}, {{0}, {1}, {2}}, {{0}, {1}, {}}, {2}, {0, 1, 2},
     {1.2, 1.0, 1.0}},
    {"blinking plus the judge's closed eyes rejects",
     [](CullJob& j) {
         // Both faces are equally sharp, so each photo starts at 1.0; blinking takes off 1.5 and
         // the neutral keep score of 7 adds nothing, which leaves -0.5 for the second.
         j.photo("a.jpg").at(1).facing(0).face(0.3, 10);
         j.photo("e.jpg").at(2).facing(25).face(0.1, 10, 0.9f).verdict(7, "portrait", {"Closed Eyes"});
     },
     {{0, K, {}}, {1, R, {Reason::Eyes, Reason::Duplicate}}}, {{0, 1}}, {{0}}, {}, {0}, {1.0, -0.5}},
    {"blinking alone stays a keeper with its reason",
     [](CullJob& j) {
         // The score is 1.0 + 0.4 - 1.5 = -0.1, so a negative score alone does not cost a photo
         // its place. At 25 degrees the cosine is about 0.906, but the face sizes differ
         // threefold, so both frames are chosen.
         j.photo("a.jpg").at(1).facing(0).face(0.3, 10);
         j.photo("e.jpg").at(2).facing(25).face(0.1, 10, 0.9f, 0.5f);
     },
     {{0, K, {}}, {1, K, {Reason::Eyes}}}, {{0, 1}}, {{0, 1}}, {}, {0, 1}, {1.0, 1.0 + 0.8 * 0.5 - 1.5}},
    {"a rejectable photo alone in its stack is to look at; keep 4 rejects in a stack",
     [](CullJob& j) {
         // A keep score of 4 gives 1.0 + 0.25 * (4 - 7) = 0.25. The same verdict leads to Look or
         // to Reject depending on whether the stack has a keeper to stand in for the photo.
         j.photo("alone.jpg").at(1).facing(0).verdict(4);
         j.photo("x.jpg").at(2).facing(90);
         j.photo("y.jpg").at(3).facing(91).verdict(4);
     },
     {{0, L, {Reason::NotChosen}}, {1, K, {}}, {2, R, {Reason::Duplicate}}}, {{0}, {1, 2}}, {{}, {1}}, {},
     {0, 1}, {0.25, 1.0, 0.25}},
    {"the keep score weighs 0.25 a point from 7",
     [](CullJob& j) {
         // Relative to 7, a score of 10 adds 0.75 and a score of 0 takes off 1.75, giving 1.75 and
         // -0.75.
         j.photo("a.jpg").at(1);
         j.photo("b.jpg").at(2).verdict(10);
         j.photo("c.jpg").at(3).verdict(0);
     },
     {{0, K, {}}, {1, K, {}}, {2, L, {Reason::NotChosen}}}, {{0}, {1}, {2}}, {{0}, {1}, {}}, {}, {0, 1, 2},
     {1.0, 1.75, -0.75}},
    {"slightly out of focus is soft and rejected by the judge",
     [](CullJob& j) { j.photo("a.jpg").verdict(8, "portrait", {"Slightly out of focus"}); },
     {{0, L, {Reason::Soft, Reason::NotChosen}}}, {{0}}, {{}}, {}, {0}, {1.25}},
    {"soft by a face far below the face median, in a photo below 0.6 of the peak median",
     [](CullJob& j) {
         // Peak median 7, face median 6.
         j.photo("a.jpg").at(1).peak(10).face(0.2, 10);
         // The peak limit is 0.6 * 7 = 4.2. This photo has the weak face but a peak of 10, the
         // next has a peak of 4 but a sharp face, and only the last fails both tests and loses
         // 1.0. With a face present the score starts from the face ratio, here 2 / 6, and not from
         // the peak.
         j.photo("b.jpg").at(2).peak(10).face(0.2, 2);
         j.photo("c.jpg").at(3).peak(4).face(0.2, 10);
         j.photo("d.jpg").at(4).peak(4).face(0.2, 2);
     },
     {{0, K, {}}, {1, K, {}}, {2, K, {}}, {3, L, {Reason::Soft, Reason::NotChosen}}}, {{0}, {1}, {2}, {3}},
     {{0}, {1}, {2}, {}}, {}, {0, 1, 2, 3}, {10.0 / 6, 2.0 / 6, 10.0 / 6, 2.0 / 6 - 1.0}},
};

class Pick : public testing::TestWithParam<Case> {};

TEST_P(Pick, OnStoredRows) {
    const Case& c = GetParam();
    CullJob job;
    c.build(job);
    const auto result = culltest::pick_of(job);

    // Must end the test on a mismatch, because the loop indexes the result with the positions of
    // the expected list.
    ASSERT_EQ(result.photos.size(), c.photos.size());
    for (std::size_t i = 0; i < c.photos.size(); ++i) {
        const auto& got = result.photos[i];
        EXPECT_EQ(got.id, c.photos[i].id) << "position " << i;
        EXPECT_EQ(got.state, c.photos[i].state) << "photo " << got.id;
        EXPECT_EQ(got.reasons, c.photos[i].reasons) << "photo " << got.id;
        if (!c.scores.empty()) {
            EXPECT_DOUBLE_EQ(got.score, c.scores[i]) << "photo " << got.id;
        }
        // `stack` is an index into result.stacks, so it has to stay below their number.
        ASSERT_LT(got.stack, result.stacks.size());
    }
    ASSERT_EQ(result.stacks.size(), c.stacks.size());
    for (std::size_t s = 0; s < c.stacks.size(); ++s) {
        EXPECT_EQ(result.stacks[s].ids, c.stacks[s]) << "stack " << s;
        EXPECT_EQ(result.stacks[s].keepers, c.keepers[s]) << "stack " << s;
    }
    EXPECT_EQ(result.duplicates, c.duplicates);
    EXPECT_EQ(cull_pick::judge_targets(result), c.targets);
}

INSTANTIATE_TEST_SUITE_P(Cases, Pick, testing::ValuesIn(cases), [](const auto& info) {
    std::string name;
    // Test names may hold only letters, digits and underscores, so "0.8" becomes "0_8". Case names
    // that differ only in punctuation would collide. The cast keeps a negative char out of
    // isalnum, where it is undefined.
    for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

TEST(PickPrecision, ABlinkOf055fIsNotBlinkingAndTheNextFloatIs) {
    // The limit is exclusive and has to be compared in single precision: 0.55f is slightly more
    // than the double 0.55, so a comparison with the double would already call it blinking.
    for (auto [blink, eyes] : {std::pair{0.55f, false}, {std::nextafter(0.55f, 1.0f), true}}) {
        CullJob job;
        job.photo("a.jpg").face(0.5, 10, blink);
        const auto result = culltest::pick_of(job);
        ASSERT_EQ(result.photos.size(), 1u);
        EXPECT_EQ(result.photos[0].reasons.empty(), !eyes) << blink;
        EXPECT_EQ(result.photos[0].state, CullState::Keeper);
    }
}

// [a, b] with a² + b² exactly 1 in single precision, so its unit vector is itself and its
// cosine to [1, 0] is exactly `a`.
std::vector<float> exactly_unit(float a) {
    float b = std::sqrt(1.0f - a * a);
    // Rounding in the square root can leave the sum a step away from 1, so `b` moves one float at
    // a time, up when the sum is too small and down when it is too large. The 64-step cap prevents
    // an endless loop, and the check after it reports a value that never got there.
    for (int i = 0; i < 64 && a * a + b * b != 1.0f; ++i) b = std::nextafter(b, a * a + b * b < 1.0f ? 2.0f : 0.0f);
    EXPECT_EQ(a * a + b * b, 1.0f);
    return {a, b};
}

TEST(PickPrecision, ACosineOfExactly085fJoinsTheStackAndTheFloatBelowDoesNot) {
    // The stacking bar is inclusive. With vectors of any other length, rounding during
    // normalisation could push the cosine to the wrong side of it.
    for (auto [a, stacks] : {std::pair{0.85f, 1u}, {std::nextafter(0.85f, 0.0f), 2u}}) {
        CullJob job;
        job.photo("a.jpg").at(1).embedding({1.0f, 0.0f});
        job.photo("b.jpg").at(2).embedding(exactly_unit(a));
        const auto result = culltest::pick_of(job);
        EXPECT_EQ(result.stacks.size(), stacks) << a;
    }
}

TEST(PickInput, OnlyAnalysedRowsWithSignalsAndCurrentVerdictsCount) {
    CullJob job;
    // Rows 1 to 3 are left out: one is pending, one has no signals and one failed. Rows 4 to 6
    // stay in with something missing: a verdict by another judge or a failed one counts as no
    // verdict, and unreadable face text counts as no faces.
    job.photo("DCIM/a.jpg").at(5).size(30, 20).face(0.1, 3).verdict(9, "rings", {"x"});
    job.photo("b.jpg").pending();
    job.photo("c.jpg").no_signals();
    job.photo("d.jpg").status("failed");
    job.photo("e.jpg").dest_rel("Renamed/E 1.jpg").judge(testkit::judged_by("older@1"));
    job.photo("f.jpg").judge(testkit::judged_by("", "failed"));
    job.photo("g.jpg").faces_text("not a face list");
    culltest::StoreDir s;
    job.write(*s.store);
    const auto photos = cull::pick_photos(s.rows(job.id()));
    ASSERT_EQ(photos.size(), 4u);
    EXPECT_EQ(photos[0].id, 0);
    EXPECT_EQ(photos[0].name, "a.jpg");
    EXPECT_EQ(photos[0].captured, 5);
    EXPECT_EQ(photos[0].width, 30u);
    EXPECT_EQ(photos[0].height, 20u);
    EXPECT_EQ(photos[0].faces.size(), 1u);
    EXPECT_EQ(photos[0].judge, (cull_pick::Judge{"rings", {"x"}, 9}));
    EXPECT_EQ(photos[1].id, 4);
    // The name comes from the destination path, not from the source name "e.jpg".
    EXPECT_EQ(photos[1].name, "E 1.jpg");
    EXPECT_FALSE(photos[1].captured);
    EXPECT_FALSE(photos[1].judge);
    EXPECT_FALSE(photos[1].embedding);
    EXPECT_EQ(photos[2].id, 5);
    EXPECT_FALSE(photos[2].judge);
    EXPECT_EQ(photos[3].id, 6);
    EXPECT_TRUE(photos[3].faces.empty());
}

TEST(PickInput, PhotoNames) {
    // A trailing slash is ignored. A path that ends in "." or "..", or is just the root, has no
    // file name and is returned whole. A byte that is not valid UTF-8 becomes the replacement
    // character.
    const std::pair<const char*, const char*> cases[] = {
        {"DCIM/100/IMG_1.JPG", "IMG_1.JPG"}, {"IMG_1.JPG", "IMG_1.JPG"}, {"DCIM/sub/", "sub"},
        {"", ""},   {"/", "/"},        {"a/..", "a/.."},  {".", "."}, {"a/.", "a/."},
        {"a/b\xff.jpg", "b\xef\xbf\xbd.jpg"},
    };
    for (auto [path, name] : cases) EXPECT_EQ(cull::photo_name(std::filesystem::path(path)), name) << path;
}

TEST(PickHelpers, MedianCosineAndBlur) {
    // The input need not be sorted. An even count averages the middle two, here (2 + 3) / 2, and
    // an empty list gives 0.
    EXPECT_EQ(cull_pick::median(std::vector<double>{3, 1, 2, 10}), 2.5);
    EXPECT_EQ(cull_pick::median(std::vector<double>{3, 1, 2}), 2);
    EXPECT_EQ(cull_pick::median(std::vector<double>{}), 0);
    // Vectors of different lengths count as unrelated instead of being an error. In the next two
    // checks the plain dot products are 4 and -4, while the result stays within -1 to 1.
    EXPECT_EQ(cull_pick::cosine(std::vector<float>{1, 0}, std::vector<float>{1, 0, 0}), 0);
    EXPECT_EQ(cull_pick::cosine(std::vector<float>{2, 0}, std::vector<float>{2, 0}), 1);
    EXPECT_EQ(cull_pick::cosine(std::vector<float>{-2, 0}, std::vector<float>{2, 0}), -1);

    // Letter case is ignored, and "soft" by itself is not enough: "soft focus" is a blur and "soft
    // light" is not.
    const std::pair<const char*, bool> issues[] = {
        {"Motion BLUR", true},    {"missed focus", true}, {"Out Of Focus", true}, {"soft focus", true},
        {"unreadable face", true}, {"soft light", false}, {"closed eyes", false},
    };
    for (auto [issue, blurry] : issues) EXPECT_EQ(cull_pick::Judge::blurry({issue}), blurry) << issue;
    EXPECT_FALSE(cull_pick::Judge::blurry({}));
}

TEST(PickWords, StatesReadOnlyTheirFourWords) {
    for (auto s : {K, L, S, R}) {
        auto back = json::decode<CullState>(json::Json(std::string(cull_pick::word(s))));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, s);
    }
    // Reading is case-sensitive, and the error names the refused word.
    auto bad = json::decode<CullState>(json::Json("Keeper"));
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("unknown variant `Keeper`"), std::string::npos);
    EXPECT_FALSE(json::decode<CullState>(json::Json(1)));
    EXPECT_EQ(cull_pick::word(Reason::NotChosen), "notChosen");
    EXPECT_EQ(cull_pick::word(Reason::Duplicate), "duplicate");
}

}  // namespace

namespace {

// Many photos of one subject around the duplicate threshold, each in its own stack (orientations
// alternate): every duplicate found must have a cosine of at least 0.93 to a better kept photo of
// its orientation, and every kept photo none, with the cosine computed one pair at a time.
TEST(PickDuplicates, AgreeWithPairwiseCosinesAcrossManyKeptPhotos) {
    std::mt19937 rng(11);
    // Two noisy copies of the base have an expected cosine near 1 / (1 + 0.27 * 0.27), about
    // 0.932, so pairs fall on both sides of the 0.93 bar.
    std::normal_distribution<float> base_value(0, 1), noise(0, 0.27f);
    std::vector<float> base(384);
    for (auto& x : base) x = base_value(rng);
    std::vector<cull_pick::PickPhoto> photos;
    for (int i = 0; i < 103; ++i) {
        cull_pick::PickPhoto p;
        p.id = i;
        p.name = "p" + std::to_string(i);
        p.captured = i + 1;
        p.peak = 10 + i % 17;  // none soft: every photo is a candidate
        p.width = i % 2 ? 4000 : 6000;
        p.height = i % 2 ? 6000 : 4000;
        auto e = base;
        for (auto& x : e) x += noise(rng);
        // Photos 5, 34, 63 and 92 get no embedding; they can neither be duplicates nor make
        // another photo one.
        if (i % 29 != 5) p.embedding = std::move(e);
        photos.push_back(std::move(p));
    }
    const auto result = cull_pick::pick(photos);
    ASSERT_EQ(result.stacks.size(), photos.size());

    auto unit = [](const std::vector<float>& v) {
        float sum = 0;
        for (float x : v) sum += x * x;
        std::vector<float> out(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) out[i] = v[i] / std::sqrt(sum);
        return out;
    };
    std::map<std::int64_t, double> score;
    for (const auto& p : result.photos) score[p.id] = p.score;
    const std::set<std::int64_t> duplicates(result.duplicates.begin(), result.duplicates.end());
    // The seed is fixed, but normal_distribution may give other numbers with another standard
    // library. These bounds make sure that both outcomes still occur often enough for the
    // comparison to mean something.
    ASSERT_GT(duplicates.size(), 10u);
    ASSERT_LT(duplicates.size(), photos.size() - 10);
    // Candidates in the pick's order: score first, then capture order.
    std::vector<std::int64_t> order;
    for (const auto& p : result.photos) order.push_back(p.id);
    // Peaks take just 17 different values, so scores tie often; the stable sort keeps tied photos
    // in capture order.
    std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return score[a] > score[b]; });
    std::vector<std::int64_t> kept;
    for (auto c : order) {
        bool repeats = false;
        for (auto k : kept) {
            // Ids equal positions in `photos`, which allows this lookup. Only two sizes occur, so
            // comparing widths is enough to compare orientations.
            const auto &pc = photos[c], &pk = photos[k];
            if (!pc.embedding || !pk.embedding || pc.width != pk.width) continue;
            repeats = repeats || cull_pick::cosine(unit(*pc.embedding), unit(*pk.embedding)) >= 0.93f;
        }
        EXPECT_EQ(duplicates.contains(c), repeats) << "photo " << c;
        // Only photos that repeat nothing join the list, so one that resembles just a dropped
        // duplicate is itself kept. This makes the result depend on the order of the candidates.
        if (!repeats) kept.push_back(c);
    }
}

}  // namespace
