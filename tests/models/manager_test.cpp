// The model catalogue, the file checks every model user relies on, and the manager's states,
// stamps and signals, over real files in a temporary folder.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "models/catalogue.hpp"
#include "models/manager.hpp"
#include "support/testkit.hpp"
#include "util/sha256.hpp"

using namespace vedeve;
using models::FileSpec;
using models::ModelState;

namespace {

// Checks the pinned model list, the checks on files on disk, and the manager's record of states,
// stamps and signals. The helper here derives a spec's digest and size from one string, so a test
// makes a file good by writing that string and damaged by writing another. Catalogue addresses
// take their hosts from environment variables, which the tests set through a scoped guard before
// asking for an address. The manager tests run on the built-in models or on a one-file spec of
// their own, and compare the JSON that the manager's states turn into.
FileSpec file(std::string name, const std::string& content) {
    return FileSpec{std::move(name), util::sha256_hex(content), {}, content.size()};
}

// Sets an environment variable for one scope. Two guards for different names can live side by
// side, and nested guards for the same name unwind correctly because destructors run in reverse
// order.
struct EnvVar {
    EnvVar(const char* name, const char* value) : name_(name) {
        // The old value has to be read and copied before setenv, which may replace the text that
        // getenv's pointer refers to.
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value, 1);
    }
    // A variable that was unset before is removed again rather than left empty, since the two are
    // different to a reader of the environment.
    ~EnvVar() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }
    // Only the pointer is kept, so the name must outlive the guard; the string literals used in
    // these tests do.
    const char* name_;
    // Empty optional means the variable did not exist; an existing variable with an empty value is
    // kept as an empty string.
    std::optional<std::string> old_;
};

}  // namespace

TEST(ModelCatalogue, PinsTheFilesOfEachModelAndTheirSources) {
    // One host ends in a slash and the other does not, yet the addresses expected below have a
    // single slash after either host. Both guards must exist before the first url() call, because
    // the expected texts contain these hosts.
    EnvVar mirror("VUSK_VEDEVE_UPDATE_URL", "https://mirror.test/");
    EnvVar hub("VUSK_VEDEVE_MODELS_URL", "https://hub.test");
    EXPECT_EQ(models::DINOV2.id, "dinov2-small@8b1f705a");
    // ASSERT stops the test here on a wrong count, so the indexing that follows can't go past the
    // end of the list.
    ASSERT_EQ(models::DINOV2.files.size(), 1u);
    EXPECT_EQ(models::DINOV2.files[0].name, "model.onnx");
    EXPECT_EQ(models::DINOV2.files[0].size, 88532934u);
    ASSERT_EQ(models::DINOV2.files[0].urls.size(), 2u);
    // The mirror's folders are the two halves of the id: "dinov2-small@8b1f705a" becomes
    // dinov2-small/8b1f705a.
    EXPECT_EQ(models::DINOV2.files[0].urls[0].url(), "https://mirror.test/models/dinov2-small/8b1f705a/model.onnx");
    // The hub address carries the full revision, whose first eight digits are the part of the id
    // after the "@". It also keeps the repository's onnx/ folder, which the local name
    // "model.onnx" drops.
    EXPECT_EQ(models::DINOV2.files[0].urls[1].url(),
              "https://hub.test/onnx-community/dinov2-small/resolve/8b1f705a3a7f6f062f6bdd21986c1583d3ef105d/onnx/model.onnx");

    EXPECT_EQ(models::GEMMA.id, "gemma-4-e4b-it@a69f018d");
    ASSERT_EQ(models::GEMMA.files.size(), 2u);
    EXPECT_EQ(models::GEMMA.files[0].name, "gemma-4-e4b-it-q4_0.gguf");
    EXPECT_EQ(models::GEMMA.files[0].size, 4590807392u);
    EXPECT_EQ(models::GEMMA.files[1].name, "mmproj-gemma-4-e4b-it-bf16.gguf");
    EXPECT_EQ(models::GEMMA.files[1].size, 991552256u);
    // The hub spells the names in another letter case; the local name is the catalogue's.
    EXPECT_EQ(models::GEMMA.files[0].urls[0].url(),
              "https://mirror.test/models/gemma-4-e4b-it/a69f018d/gemma-4-e4b-it-q4_0.gguf");
    EXPECT_EQ(models::GEMMA.files[1].urls[1].url(),
              "https://hub.test/ggml-org/gemma-4-E4B-it-GGUF/resolve/a69f018d7678a2b9f5e705f8903d6fb29b9b25dc/"
              "mmproj-gemma-4-E4B-it-BF16.gguf");
    // Published digests are read from the hub's pointer of the same file, never the mirror.
    EXPECT_EQ(models::DINOV2.files[0].pointer->url(),
              "https://hub.test/onnx-community/dinov2-small/raw/8b1f705a3a7f6f062f6bdd21986c1583d3ef105d/onnx/model.onnx");
    EXPECT_EQ(models::GEMMA.files[0].pointer->url(),
              "https://hub.test/ggml-org/gemma-4-E4B-it-GGUF/raw/a69f018d7678a2b9f5e705f8903d6fb29b9b25dc/"
              "gemma-4-E4B-it-Q4_0.gguf");
    EXPECT_EQ(models::GEMMA.files[1].pointer->url(),
              "https://hub.test/ggml-org/gemma-4-E4B-it-GGUF/raw/a69f018d7678a2b9f5e705f8903d6fb29b9b25dc/"
              "mmproj-gemma-4-E4B-it-BF16.gguf");

    // This id carries seven digits of the revision, where the two models above carry eight.
    EXPECT_EQ(models::SEARCH_MODEL.id, "embeddinggemma-2-q4@daa72c5");
    // Names and sizes are gathered into one list and compared at the end, so a missing, extra or
    // reordered file fails as well as a wrong size.
    std::vector<std::pair<std::string, std::uint64_t>> search;
    for (const auto& f : models::SEARCH_MODEL.files) {
        search.emplace_back(f.name, f.size);
        ASSERT_EQ(f.urls.size(), 1u);  // the hub only
        // The search model's local names keep the onnx/ folder, so appending the name to the
        // revision gives the whole hub path.
        EXPECT_EQ(f.urls[0].url(), "https://hub.test/onnx-community/embeddinggemma-2-ONNX/resolve/"
                                   "daa72c51243991dfcaf9f9137d2c573d8f7790c0/" + f.name);
        EXPECT_EQ(f.pointer->url(), "https://hub.test/onnx-community/embeddinggemma-2-ONNX/raw/"
                                    "daa72c51243991dfcaf9f9137d2c573d8f7790c0/" + f.name);
    }
    EXPECT_EQ(search, (std::vector<std::pair<std::string, std::uint64_t>>{{"onnx/model_q4.onnx", 490742},
                                                                         {"onnx/model_q4.onnx_data", 174028800},
                                                                         {"onnx/vision_encoder_q4.onnx", 159400},
                                                                         {"onnx/vision_encoder_q4.onnx_data", 108957696},
                                                                         {"tokenizer.json", 32170510}}));
    for (const auto* spec : {&models::DINOV2, &models::GEMMA, &models::SEARCH_MODEL}) {
        EXPECT_NE(spec->notice.find("Apache License 2.0"), std::string::npos) << spec->id;
        EXPECT_EQ(spec->notice.back(), '\n');
    }
}

TEST(ModelCatalogue, AnEmptyHostAddressLeavesTheSourceWithoutAUrl) {
    EnvVar mirror("VUSK_VEDEVE_UPDATE_URL", "");
    // The first source is the mirror. With no host the result must be empty, not a bare path such
    // as "/models/dinov2-small/...", so a caller can tell that there is nothing to fetch from.
    EXPECT_EQ(models::DINOV2.files[0].urls[0].url(), "");
}

// Each case hands over a list with one fault and expects the exact message. The built-in entries
// are read again after all the cases, so a partial change by any one of them would show.
TEST(ModelCatalogue, RefusesABadTestCatalogueAndChangesNothing) {
    // A digest of valid form, 64 lower-case hex digits, so that a case using it is refused for its
    // own fault and not for the digest.
    std::string digest(64, 'a');
    using models::TestEntry;
    using models::TestFile;
    struct Case {
        const char* what;
        std::vector<TestEntry> entries;
        const char* error;
    };
    // A file entry is a digest, its addresses and an optional size. Messages count files from 1.
    // The size rule turns round between models: dinov2 is refused without a size, while the search
    // model is refused when one is given.
    std::vector<Case> cases = {
        {"unknown id", {{"other@1", {}}}, "no catalogue entry has the id \"other@1\""},
        {"file count", {{"gemma-4-e4b-it@a69f018d", {{digest, {}, 1}}}}, "\"gemma-4-e4b-it@a69f018d\" needs 2 files, not 1"},
        {"missing size", {{"dinov2-small@8b1f705a", {{digest, {}, std::nullopt}}}},
         "\"dinov2-small@8b1f705a\" file 1: a size is required"},
        {"upper-case digest", {{"dinov2-small@8b1f705a", {{std::string(64, 'A'), {}, 1}}}},
         "\"dinov2-small@8b1f705a\" file 1: the digest must be 64 lower-case hex digits"},
        {"size for search",
         {{"embeddinggemma-2-q4@daa72c5",
           {{digest, {}, 1}, {digest, {}, std::nullopt}, {digest, {}, std::nullopt}, {digest, {}, std::nullopt},
            {digest, {}, std::nullopt}}}},
         "\"embeddinggemma-2-q4@daa72c5\" file 1: the search model keeps its own sizes"},
        // The first entry is valid; the second's fault must leave the first unchanged too.
        {"twice", {{"dinov2-small@8b1f705a", {{digest, {"https://x"}, 1}}}, {"dinov2-small@8b1f705a", {{digest, {}, 1}}}},
         "\"dinov2-small@8b1f705a\" is given twice"},
    };
    for (const auto& c : cases) {
        auto used = models::use_test_entries(c.entries);
        ASSERT_FALSE(used) << c.what;
        EXPECT_EQ(used.error(), c.error) << c.what;
    }
    // The "twice" case began with a valid entry of size 1 and one address. Seeing the pinned size
    // and two addresses here proves that the entry was not applied before the duplicate was found.
    EXPECT_EQ(models::DINOV2.files[0].size, 88532934u);
    EXPECT_EQ(models::DINOV2.files[0].urls.size(), 2u);
}

TEST(ModelFiles, InstalledComparesEverySizeAndReadsNoContent) {
    testkit::TempDir dir;
    // The expected sizes are 5 and 3 bytes; the second name has a sub-folder, so a name is a path
    // relative to the model's folder.
    std::vector<FileSpec> files = {file("a.bin", "12345"), file("sub/b.bin", "xyz")};
    EXPECT_TRUE(models::installed(dir.path(), {}));  // an empty list is installed
    EXPECT_FALSE(models::installed(dir.path(), files));  // missing sub-folder
    testkit::write_file(dir / "a.bin", "12345");
    // The sub-folder must exist before the file can be written into it.
    std::filesystem::create_directories(dir / "sub");
    testkit::write_file(dir / "sub/b.bin", "xy");  // one byte short
    EXPECT_FALSE(models::installed(dir.path(), files));
    testkit::write_file(dir / "sub/b.bin", "xyzw");  // one byte long
    EXPECT_FALSE(models::installed(dir.path(), files));
    testkit::write_file(dir / "sub/b.bin", "abc");  // right size, wrong content: sizes only
    EXPECT_TRUE(models::installed(dir.path(), files));
}

TEST(ModelFiles, VerifyHashesEveryFileAndDeletesOnlyTheDamagedOnes) {
    testkit::TempDir dir;
    std::vector<FileSpec> files = {file("first.bin", "good first"), file("second.bin", "good second")};
    // The damaged text is 10 bytes long, the same as "good first", so the size can't give it away
    // and only the digest can.
    testkit::write_file(dir / "first.bin", "bad! first");
    testkit::write_file(dir / "second.bin", "good second");
    EXPECT_FALSE(models::verify(dir.path(), files));
    EXPECT_FALSE(std::filesystem::exists(dir / "first.bin"));
    // The call as a whole failed, but the intact file stays, so a later download need not fetch it
    // again.
    EXPECT_EQ(testkit::read_file(dir / "second.bin"), "good second");

    // An upper-case digest never matches, and the file goes.
    auto upper = file("second.bin", "good second");
    // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
    // first.
    for (auto& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_FALSE(models::verify(dir.path(), {upper}));
    EXPECT_FALSE(std::filesystem::exists(dir / "second.bin"));

    // A missing file is a mismatch; the empty digest (a build without digests) never matches.
    testkit::write_file(dir / "third.bin", "");
    // This spec describes an empty file, digest and size included, so the check must tell a file
    // that is absent from one that is empty.
    EXPECT_FALSE(models::verify(dir.path(), {file("absent.bin", "")}));
    // The size of 0 matches the file on disk, which leaves the empty digest as the only reason to
    // refuse it.
    EXPECT_FALSE(models::verify(dir.path(), {FileSpec{"third.bin", "", {}, 0}}));
    EXPECT_FALSE(std::filesystem::exists(dir / "third.bin"));

    testkit::write_file(dir / "ok.bin", "fine");
    EXPECT_TRUE(models::verify(dir.path(), {file("ok.bin", "fine")}));
    EXPECT_TRUE(std::filesystem::exists(dir / "ok.bin"));
}

TEST(ModelFiles, Sha256OfAFileIsWhatSha256sumPrints) {
    testkit::TempDir dir;
    testkit::write_file(dir / "empty", "");
    // This is the digest of zero bytes of input, so an empty file is hashed normally and is no
    // error.
    EXPECT_EQ(*models::sha256_file(dir / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Larger than one 8 KiB block and not a multiple of it.
    std::string big(3 * 8192 + 17, 'q');
    // The pattern repeats every 251 bytes, which does not divide 8192, so the blocks differ from
    // each other. A block that was skipped, read twice or taken out of order would change the
    // digest.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
    testkit::write_file(dir / "big", big);
    std::string printed = testkit::run_capture("sha256sum " + (dir / "big").string());
    // sha256sum prints the digest, then the file name; the first 64 characters are the digest
    // alone.
    EXPECT_EQ(*models::sha256_file(dir / "big"), printed.substr(0, 64));
    auto missing = models::sha256_file(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "No such file or directory (os error 2)");
}

TEST(ModelFiles, StampsChangeWhenAFileIsTouchedOrTheListDiffers) {
    testkit::TempDir dir;
    std::vector<FileSpec> files = {file("a.bin", "abc")};
    testkit::write_file(dir / "a.bin", "abc");
    auto before = models::stamp(dir.path(), files);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].length, 3u);
    EXPECT_TRUE(before[0].seconds.has_value());
    // Stamping an untouched file twice must give equal results, or every later comparison would
    // report a change.
    EXPECT_EQ(models::stamp(dir.path(), files), before);
    // The time is set outright instead of rewriting the file and waiting, so the test doesn't
    // depend on the clock. Two seconds is enough to change the whole-seconds part.
    auto later = std::filesystem::last_write_time(dir / "a.bin") + std::chrono::seconds(2);
    std::filesystem::last_write_time(dir / "a.bin", later);
    auto touched = models::stamp(dir.path(), files);
    EXPECT_NE(touched, before);
    // The length is still 3, so the difference found above comes from the time alone.
    EXPECT_EQ(touched[0].length, 3u);
    // A list with one more file gives one more stamp, so the results differ even though the first
    // file is unchanged.
    EXPECT_NE(models::stamp(dir.path(), {file("a.bin", "abc"), file("b.bin", "")}), touched);
    // Unreadable metadata stamps as length 0 with no time.
    auto none = models::stamp(dir.path(), {file("gone.bin", "x")});
    EXPECT_EQ(none[0], models::Stamp{});
}

TEST(ModelManager, StartsWithEveryModelNotDownloadedInCatalogueOrder) {
    testkit::TempDir dir;
    // Without a list of specs the manager tracks the two models seen in the rows below; the search
    // model is not among them.
    auto manager = models::Manager::create(dir / "models");
    EXPECT_EQ(json::write(manager->status_rows()),
              R"([{"id":"dinov2-small@8b1f705a","state":{"state":"notDownloaded"}},)"
              R"({"id":"gemma-4-e4b-it@a69f018d","state":{"state":"notDownloaded"}}])");
    // Creating the manager and asking for its rows must not create the models folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "models"));
    EXPECT_EQ(manager->model_folder(models::GEMMA), dir / "models" / "gemma-4-e4b-it@a69f018d");
    // Only tracked ids have a state.
    manager->set(models::SEARCH_MODEL.id, ModelState::ready());
    EXPECT_FALSE(manager->is_ready(models::SEARCH_MODEL.id));
    // The states are set in the opposite order to the rows, which still come out in catalogue
    // order. Only the failed state carries a message.
    manager->set(models::GEMMA.id, ModelState::failed("Couldn't reach the model source: x"));
    manager->set(models::DINOV2.id, ModelState::ready());
    EXPECT_TRUE(manager->is_ready(models::DINOV2.id));
    EXPECT_EQ(json::write(manager->status_rows()),
              R"([{"id":"dinov2-small@8b1f705a","state":{"state":"ready"}},)"
              R"({"id":"gemma-4-e4b-it@a69f018d","state":{"state":"failed","message":"Couldn't reach the model source: x"}}])");
    EXPECT_EQ(json::write(models::to_json(ModelState::downloading())), R"({"state":"downloading"})");
}

TEST(ModelManager, ShowsTheProgressOfADownloadOnlyWhileItRuns) {
    testkit::TempDir dir;
    auto manager = models::Manager::create(dir / "models");
    const auto& id = models::DINOV2.id;
    // Asks the manager anew on each call, so the same lambda shows the state after every step.
    auto shown = [&] { return json::write(models::to_json(manager->shown(id))); };
    // Progress reported before the task says it downloads is not shown.
    manager->set_progress(id, 5, 10);
    EXPECT_EQ(shown(), R"({"state":"notDownloaded"})");
    // A new download starts at nothing until its first report.
    manager->set(id, ModelState::downloading());
    EXPECT_EQ(shown(), R"({"state":"downloading","done":0,"total":0})");
    manager->set_progress(id, 1000, 88532934);
    EXPECT_EQ(shown(), R"({"state":"downloading","done":1000,"total":88532934})");
    // The status rows keep their own form.
    EXPECT_EQ(json::write(manager->status_rows()[0]["state"]), R"({"state":"downloading"})");
    manager->set(id, ModelState::failed("Couldn't reach the model source: x"));
    EXPECT_EQ(shown(), R"({"state":"failed","message":"Couldn't reach the model source: x"})");
    // A second attempt starts from 0 again, not from the 1000 bytes that the failed one had
    // reported.
    manager->set(id, ModelState::downloading());
    EXPECT_EQ(shown(), R"({"state":"downloading","done":0,"total":0})");
    // An id the manager does not track has no progress.
    manager->set_progress(models::SEARCH_MODEL.id, 1, 2);
    EXPECT_EQ(json::write(models::to_json(manager->shown(models::SEARCH_MODEL.id))), R"({"state":"notDownloaded"})");
}

TEST(ModelManager, InvalidateForgetsTheModelAndWakesEveryWaiter) {
    testkit::TempDir dir;
    models::ModelSpec spec{"m@1", {file("a.bin", "abc")}, "notice\n"};
    // The manager is handed a pointer to the spec. The spec is declared first and so destroyed
    // last, which keeps that pointer good for the manager's whole life.
    auto manager = models::Manager::create(dir.path(), {&spec});
    std::filesystem::create_directories(dir / "m@1");
    testkit::write_file(dir / "m@1" / "a.bin", "abc");
    // The file has to be in place before this call, since the stamps remembered here are what
    // stamps_unchanged compares with the disk.
    manager->remember_verified(spec, manager->model_folder(spec));
    manager->set(spec.id, ModelState::ready());
    EXPECT_TRUE(manager->stamps_unchanged(spec, manager->model_folder(spec)));

    // Both waiters are taken on this thread before the invalidation. A thread that gets to wait()
    // only after the signal can then still see it.
    auto first = manager->changed();
    auto second = manager->changed();
    // launch::async forces a real thread; a deferred task would not run until get(), after the
    // invalidation. The 20 seconds only bound a failing run, as a woken waiter returns at once.
    auto woken1 = std::async(std::launch::async, [&] { return first.wait(std::chrono::seconds(20)); });
    auto woken2 = std::async(std::launch::async, [&] { return second.wait(std::chrono::seconds(20)); });
    manager->invalidate(spec.id);
    EXPECT_TRUE(woken1.get());
    EXPECT_TRUE(woken2.get());
    EXPECT_EQ(manager->state(spec.id), ModelState::not_downloaded());
    // Nothing changed on disk, yet the next check must be a full digest check.
    EXPECT_FALSE(manager->stamps_unchanged(spec, manager->model_folder(spec)));
    // Invalidating marks the model dirty, and taking the mark clears it, so the second call finds
    // nothing.
    EXPECT_TRUE(manager->take_dirty(spec.id));
    EXPECT_FALSE(manager->take_dirty(spec.id));
    // A signal leaves nothing stored for a later waiter.
    EXPECT_FALSE(manager->changed().wait(std::chrono::milliseconds(20)));
}
