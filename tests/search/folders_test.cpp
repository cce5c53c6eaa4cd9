// Adding and removing searched folders on real directories and a real "search.db".
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/dispatcher.hpp"
#include "fakes/app_fakes.hpp"
#include "search/folders.hpp"
#include "search/search.hpp"
#include "support/search_models.hpp"
#include "support/testkit.hpp"

namespace fs = std::filesystem;
using namespace vedeve;

namespace {

struct Folders {
    testkit::ModelFolder models;
    std::shared_ptr<search::Search> s = models.open();
    testkit::TempDir dir;
    // Folders are stored under their resolved path, as the link case below shows. If the temporary
    // folder itself lay behind a link, unresolved expectations would not match.
    fs::path root = fs::canonical(dir.path());

    Folders() {
        // "2024 extra" begins with the whole text of "2024" without lying inside it, which the
        // overlap test needs.
        for (const char* d : {"Shoots/2024", "Shoots/2024 extra", "Other"}) fs::create_directories(root / d);
    }
    // Success and error both become text, so a table of cases can hold "ok" next to the exact
    // messages.
    std::string add(const fs::path& p) {
        auto r = search::add_folder(*s, p.string());
        return r ? "ok" : r.error().display();
    }
    std::vector<std::string> paths() {
        std::vector<std::string> out;
        // The result needs a name that outlives the loop: before C++23, a range-for directly over
        // the dereferenced call would read a temporary already destroyed.
        const auto folders = s->index.folders();
        for (const auto& f : *folders) out.push_back(f.path);
        return out;
    }
};

}  // namespace

TEST(SearchFolders, OverlappingFoldersAreRefusedNamingTheNewPathFirst) {
    Folders f;
    const fs::path searched = f.root / "Shoots" / "2024";
    auto first = search::add_folder(*f.s, searched.string());
    ASSERT_TRUE(first) << first.error().display();
    ASSERT_EQ(first->folders.size(), 1u);
    EXPECT_EQ(first->folders[0].path, searched.string());
    EXPECT_EQ(first->folders[0].photos, 0);
    EXPECT_EQ(first->folders[0].indexed, 0);
    EXPECT_EQ(first->folders[0].failed, 0);

    fs::create_symlink(searched, f.root / "link");
    const std::string overlap = " is already searched as part of ";
    // The link and the ".." spelling are reported as the resolved "Shoots/2024". The parent
    // "Shoots" is refused as well, so overlap is checked in both directions. "2024 extra" gets in,
    // which a plain comparison of leading text would prevent.
    const std::pair<fs::path, std::string> cases[] = {
        {searched, searched.string() + overlap + searched.string()},
        {f.root / "link", searched.string() + overlap + searched.string()},
        {f.root / "Shoots" / "2024" / ".." / "2024", searched.string() + overlap + searched.string()},
        {f.root / "Shoots", (f.root / "Shoots").string() + overlap + searched.string()},
        {f.root / "Shoots" / "2024 extra", "ok"},
        {"/", "Choose a folder of photos, not a whole drive"},
        {f.root / "Other" / "missing", "That folder can't be found"},
    };
    // The cases run in order on one index, and only "2024 extra" may add a row. The two paths
    // checked afterwards therefore also show that no refused folder left a row behind.
    for (const auto& [path, want] : cases) EXPECT_EQ(f.add(path), want) << path;
    EXPECT_EQ(f.paths(), (std::vector<std::string>{searched.string(), (f.root / "Shoots" / "2024 extra").string()}));
}

TEST(SearchFolders, TwoNestedAddsAtOnceLetExactlyOneIn) {
    // A race may not show in a single try, so it is repeated, each time with a fresh index and
    // fresh folders.
    for (int round = 0; round < 20; ++round) {
        Folders f;
        std::promise<void> go;
        auto ready = go.get_future().share();
        // The async policy forces a thread of its own. With the default policy the call could be
        // put off until get(), and the two adds would run one after the other.
        auto outer = std::async(std::launch::async, [&] { ready.wait(); return f.add(f.root / "Shoots"); });
        auto inner = std::async(std::launch::async, [&] { ready.wait(); return f.add(f.root / "Shoots" / "2024"); });
        go.set_value();
        const std::string a = outer.get(), b = inner.get();
        // The two comparisons add up as 0 or 1. A sum of 2 would mean that both checked for
        // overlap before either was stored, and 0 that they refused each other.
        EXPECT_EQ((a == "ok") + (b == "ok"), 1) << a << " / " << b;
        EXPECT_EQ(f.paths().size(), 1u);
    }
}

TEST(SearchFolders, RemovingDropsRowsThumbnailsAndCachedVectorsButNoFile) {
    Folders f;
    const fs::path keep = f.root / "Other";
    testkit::write_file(keep / "a.jpg", "photo");
    ASSERT_EQ(f.add(keep), "ok");
    ASSERT_EQ(f.add(f.root / "Shoots" / "2024"), "ok");
    {
        auto c = f.s->index.lock();
        // The ids 5 and 6 are set by hand because thumbnails are named after the photo's id, so
        // the files written below belong to these rows. The LIKE patterns find the folder ids
        // without the test knowing them.
        ASSERT_TRUE(c->execute_batch(
            "INSERT INTO photos (id, folder_id, path, size, modified) SELECT 5, id, path || '/a.jpg', 5, 1 FROM folders "
            "WHERE path LIKE '%Other';"
            "INSERT INTO photos (id, folder_id, path, size, modified) SELECT 6, id, path || '/b.jpg', 5, 1 FROM folders "
            "WHERE path LIKE '%2024';"));
    }
    fs::create_directories(f.s->thumbs);
    testkit::write_file(f.s->thumbs / "5.jpg", "x");
    testkit::write_file(f.s->thumbs / "6.jpg", "x");
    {
        // An empty set of vectors is still a non-null pointer, so the check for null after the
        // removal shows that the cache was dropped. The block gives the lock back before
        // remove_folder runs.
        auto v = f.s->vectors.lock();
        *v = std::make_shared<const search::PhotoVectors>();
    }
    const std::int64_t id = f.s->index.folders()->at(0).id;  // "Other" sorts first

    auto status = search::remove_folder(*f.s, id);
    ASSERT_TRUE(status) << status.error().display();
    ASSERT_EQ(status->folders.size(), 1u);
    EXPECT_EQ(status->folders[0].path, (f.root / "Shoots" / "2024").string());
    EXPECT_FALSE(fs::exists(f.s->thumbs / "5.jpg"));
    EXPECT_TRUE(fs::exists(f.s->thumbs / "6.jpg"));
    EXPECT_EQ(testkit::read_file(keep / "a.jpg"), "photo");
    // The cached vectors go as a whole, although the other folder still has a photo.
    EXPECT_FALSE(*f.s->vectors.lock());
    {
        auto c = f.s->index.lock();
        EXPECT_EQ(*c->query_value<std::int64_t>("SELECT COUNT(*) FROM photos"), 1);
    }

    // Removing an id that doesn't exist succeeds and answers with the unchanged list.
    auto unknown = search::remove_folder(*f.s, 999);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->folders.size(), 1u);
}

TEST(SearchFolderCommands, AnswerThroughTheDispatcherOrSaySearchIsUnavailable) {
    testkit::TestApp t;
    auto state = t.manage();
    app::Dispatcher d{t.app, app::command_table()};
    // The state holds either the running service or, as here, the text of why it couldn't be
    // opened, which ends up in each command's answer.
    state->search = std::string("unable to open database file");
    // The arguments are well formed, so the refusal can only come from the missing service.
    const std::pair<const char*, json::Json> calls[] = {
        {"search_add_folder", json::Json{{"path", "/tmp"}}},
        {"search_remove_folder", json::Json{{"id", 1}}},
        {"search_reindex", json::Json::object()},
        {"search_cancel", json::Json::object()},
    };
    for (const auto& [name, args] : calls) {
        auto answer = d.call(name, args);
        ASSERT_FALSE(answer) << name;
        EXPECT_EQ(answer.error(), "Photo search is unavailable: unable to open database file") << name;
    }

    Folders f;
    // The same dispatcher is used on, so a command has to look up the service when it is called,
    // not when the dispatcher is built.
    state->search = f.s;
    // With nothing pending the indexer this starts ends at once without the model.
    auto added = d.call("search_add_folder", json::Json{{"path", (f.root / "Other").string()}});
    ASSERT_TRUE(added) << added.error();
    EXPECT_EQ(added->at("folders").size(), 1u);
    EXPECT_EQ(added->at("folders")[0].at("photos"), 0);
    // That run clears the cancel flag when it starts: let it end first, or it may clear the flag
    // this cancel sets.
    const auto ended = [&] {
        // A single end state is enough, since only one add has started the indexer so far.
        for (const auto& e : t.emitter->events()) {
            if (e.name != "search-status") continue;
            const auto st = e.payload.at("index").at("state").get<std::string>();
            if (st == "idle" || st == "failed") return true;
        }
        return false;
    };
    // Waits at most about a minute: 6000 rounds of 10 ms. The check after it turns a timeout into
    // a clear failure.
    for (int i = 0; i < 6000 && !ended(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(ended()) << "the indexer did not end";
    auto cancelled = d.call("search_cancel", json::Json::object());
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_TRUE(cancelled->is_null());
    // No run is active to clear the flag again, so it is still set when read here.
    EXPECT_TRUE(f.s->cancel.load());
    auto removed = d.call("search_remove_folder", json::Json{{"id", 999}});
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(removed->at("folders").size(), 1u);
}
