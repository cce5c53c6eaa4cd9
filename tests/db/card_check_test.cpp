/*
 * Checks when a card folder inside a job folder counts as taken on a list of destinations. The
 * answer can come from rows of earlier jobs, which the first test plants with raw SQL, or from
 * entries on a real temporary drive, which the other two set up. The check runs on the store's
 * locked connection, and its result is turned into one word so that cases can sit in a table. The
 * last test looks at the system error code itself.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "db/card_check.hpp"
#include "db_test_support.hpp"

using namespace vedeve;

namespace {

// Stores a job with a card on one destination, as an older version may have written it.
void store_card_job(testdb::Fixture& f, const std::string& id, const std::string& folder, const std::string& path,
                    int card, const char* card_name, const char* card_folder_name) {
    // A null pointer becomes SQL NULL, which is how a row without a card name or folder name is
    // planted. Texts are put in as they are, so they must hold no single quote.
    auto quote = [](const char* v) { return v ? "'" + std::string(v) + "'" : std::string("NULL"); };
    f.exec("INSERT INTO jobs (id, created_at, source, source_label, folder_name, gallery_id, gallery_title, status, "
           "preview_long_edge, preview_quality, card_number, card_name, card_folder_name) VALUES ('" +
           id + "', '2024-01-01T00:00:00Z', '/src', 'src', '" + folder + "', '', '', 'complete', 1, 1, " +
           std::to_string(card) + ", " + quote(card_name) + ", " + quote(card_folder_name) + ");" +
           "INSERT INTO destinations (job_id, idx, path) VALUES ('" + id + "', 0, '" + path + "')");
}

Result<void> check(testdb::Fixture& f, const std::string& job, const std::string& card,
                   const std::vector<std::string>& destinations) {
    auto c = f.store->lock();
    return db::check_card_folder_available(*c, job, card, destinations);
}

std::string outcome(const Result<void>& r) {
    if (r) return "free";
    if (r.error().display() == db::card_folder_taken) return "taken";
    return r.error().is_io() ? "io" : "other: " + r.error().display();
}

}  // namespace

TEST(CardFolderCheck, StoredRows) {
    testdb::Fixture f;
    testkit::TempDir drive;
    const std::string a = drive.path().string();
    store_card_job(f, "j1", "Wedding", a, 1, nullptr, "Card 1");
    // With no stored folder name the check has to build it from number and name: 2 and Ceremony
    // give Card 2 Ceremony, which the case below matches in lower case.
    store_card_job(f, "j2", "Party", a, 2, "Ceremony", nullptr);
    store_card_job(f, "j3", "Trip", "/nonexistent/drive/A", 1, nullptr, "Card 1");
    store_card_job(f, "j4", "Cloud", "cloud:box?folder=7&label=Old", 1, nullptr, "Card 1");
    // Without a folder in the cloud address the whole text has to match, so adding &x=1 below
    // gives free. For j4 service and folder decide: folder 7 matches under a new label and
    // parameter order, but not on dropbox.
    store_card_job(f, "j5", "Odd", "cloud:box?label=nofolder", 1, nullptr, "Card 1");
    struct Case {
        const char* job;
        const char* card;
        std::string destination;
        const char* expected;
    } cases[] = {
        {"wedding", "card 1", a, "taken"},
        {"WEDDING", "CARD 1", a, "taken"},
        {"wedding", "card 2", a, "free"},
        {"wedding", "card 1", a + "/", "taken"},        // canonical match while mounted
        {"Party", "card 2 ceremony", a, "taken"},       // stored without card_folder_name
        {"Trip", "Card 1", "/nonexistent/drive/A/", "free"},  // drive missing: texts differ
        {"Trip", "Card 1", "/nonexistent/drive/A", "taken"},  // identical text
        {"Cloud", "Card 1", "cloud:box?label=New&folder=7", "taken"},
        {"Cloud", "Card 1", "cloud:dropbox?folder=7", "free"},
        {"Odd", "Card 1", "cloud:box?label=nofolder", "taken"},
        {"Odd", "Card 1", "cloud:box?label=nofolder&x=1", "free"},
    };
    // The unrelated path comes first, so a taken answer proves that the search goes on to later
    // destinations.
    for (const auto& c : cases)
        EXPECT_EQ(outcome(check(f, c.job, c.card, {"/unrelated", c.destination})), c.expected)
            << c.job << " / " << c.card << " on " << c.destination;
}

TEST(CardFolderCheck, DiskEntries) {
    testdb::Fixture f;
    testkit::TempDir drive;
    const std::string d = drive.path().string();
    EXPECT_EQ(outcome(check(f, "Wedding", "Card 1", {d})), "free");  // no job folder yet
    std::filesystem::create_directories(drive / "Wedding" / "Card 2");
    EXPECT_EQ(outcome(check(f, "Wedding", "Card 1", {d})), "free");
    EXPECT_EQ(outcome(check(f, "Wedding", "Card 2", {d})), "taken");
    testkit::write_file(drive / "Wedding" / "CARD 1", "a file, not a folder");
    EXPECT_EQ(outcome(check(f, "Wedding", "Card 1", {d})), "taken");
    EXPECT_EQ(outcome(check(f, "Wedding", "card 1", {d})), "taken");
    // The job folder is a file: looking inside it is an input/output error.
    testkit::write_file(drive / "Plain", "x");
    EXPECT_EQ(outcome(check(f, "Plain", "Card 1", {d})), "io");
}

TEST(CardFolderCheck, UnlistableJobFolderIsAnIoError) {
    testkit::TempDir drive;
    std::filesystem::create_directories(drive / "Wedding");
    ASSERT_EQ(chmod(drive.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod((drive / "Wedding").c_str(), 0711), 0);  // searchable, not readable
    // Returns a code because a failed expectation in a child process would not reach the parent's
    // results: 0 is the wanted refusal, 2 no store, 3 no input/output error, 4 another error code.
    auto run = [&]() -> int {
        auto store = db::Store::open(":memory:");
        if (!store) return 2;
        auto c = (*store)->lock();
        auto r = db::check_card_folder_available(*c, "Wedding", "Card 1", {drive.path().string()});
        if (r || !r.error().is_io()) return 3;
        return r.error().io()->code == EACCES ? 0 : 4;
    };
    if (geteuid() != 0) {
        EXPECT_EQ(run(), 0);
        return;
    }
    // Root reads every folder: run the check as nobody in a child process.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group goes first, since the process may no longer change it once it has given up
        // root.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(5);
        // _exit skips destructors, so the child does not try to remove the temporary drive the
        // parent still uses.
        _exit(run());
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
