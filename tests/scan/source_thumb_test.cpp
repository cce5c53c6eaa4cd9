// Source thumbnails: the request check, the cache name (checked against xxhsum), the cache's reuse
// and renewal, and writes that never leave half a thumbnail; through the test host over HTTP and,
// for injected faults, in process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "fakes/faulty_fs.hpp"
#include "scan/source_thumb.hpp"
#include "support/media.hpp"
#include "support/testhost.hpp"
#include "support/testkit.hpp"
#include "util/json.hpp"

namespace vedeve::scan {
namespace {

namespace fs = std::filesystem;
using json::Json;
using testkit::FaultyFs;

// The static makes the script run on the first call and later calls reuse its folder; the
// reference stays valid until the program ends.
const fs::path& media() {
    static const fs::path dir = testkit::generated_media("make_decode_media.sh");
    return dir;
}

// The name `xxhsum -H3` gives the key text, as a thumbnail's file name.
std::string xxhsum_name(const std::string& key) {
    testkit::TempDir dir;
    testkit::write_file(dir / "key", key);
    const std::string out = testkit::run_capture("xxhsum -H3 '" + (dir / "key").string() + "'");
    const auto at = out.find(" = ");
    return out.substr(at + 3, 16) + ".jpg";
}

// Builds the expected key by hand, for example `/card/A.JPG|12345|1700000000`. The size is read at
// the time of the call, so call it after the file has its final content.
std::string key_of(const fs::path& file, std::int64_t seconds) {
    return file.string() + "|" + std::to_string(fs::file_size(file)) + "|" + std::to_string(seconds);
}

void set_mtime(const fs::path& file, std::int64_t seconds, long nanos) {
    // The first entry is the access time, which UTIME_OMIT leaves alone. Writing a file resets its
    // modification time, so call this after the content is in place.
    timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanos}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

// The `struct` keyword is needed because a function of the same name hides the type. A failed call
// is reported without ending the test and returns the zeroed value.
struct stat stat_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st;
}

// A missing folder counts as empty, which lets tests ask before a first thumbnail exists. Names
// are sorted because directory iteration has no fixed order.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The check works on path text, as none of these files needs to exist. A `..` component is refused
// even when it would lead back inside, and a backslash separates components too, while names that
// merely contain dots, such as `..A.JPG` or `...`, pass.
TEST(SourceThumbRequest, PathsOutsideTheSourceAreRefused) {
    struct Case {
        const char* source;
        const char* rel;
        const char* joined;  // null: refused
    };
    // An absolute second path is accepted if its components start with the source's, so CARDX
    // fails although its text begins with CARD. Doubled slashes and `.` are ignored in that
    // comparison but kept in the result. An empty one yields the source with a trailing slash, and
    // it is the later read that rejects it as a directory.
    const Case cases[] = {
        {"/media/u/CARD", "DCIM/A.JPG", "/media/u/CARD/DCIM/A.JPG"},
        {"/media/u/CARD/", "DCIM/A.JPG", "/media/u/CARD/DCIM/A.JPG"},
        {"/media/u/CARD", "DCIM/../DCIM/A.JPG", nullptr},
        {"/media/u/CARD", "..\\A.JPG", nullptr},
        {"/media/u/CARD", "DCIM\\..\\..\\A.JPG", nullptr},
        {"/media/u/CARD", "..", nullptr},
        {"/media/u/CARD", "DCIM/..", nullptr},
        {"/media/u/CARD", "..A.JPG", "/media/u/CARD/..A.JPG"},
        {"/media/u/CARD", ".../A.JPG", "/media/u/CARD/.../A.JPG"},
        {"/media/u/CARD", "DCIM/A..JPG", "/media/u/CARD/DCIM/A..JPG"},
        {"/media/u/CARD", "./DCIM/A.JPG", "/media/u/CARD/./DCIM/A.JPG"},
        {"/media/u/CARD", "/media/u/CARD/DCIM/A.JPG", "/media/u/CARD/DCIM/A.JPG"},
        {"/media/u/CARD", "/media/u//CARD/./DCIM/A.JPG", "/media/u//CARD/./DCIM/A.JPG"},
        {"/media/u/CARD", "/media/u/CARDX/A.JPG", nullptr},
        {"/media/u/CARD", "/etc/passwd", nullptr},
        {"/media/u/CARD", "/media/u", nullptr},
        {"/media/u/CARD", "", "/media/u/CARD/"},
        {"card", "DCIM/A.JPG", "card/DCIM/A.JPG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " + " + c.rel);
        auto joined = thumb_source_path(c.source, c.rel);
        if (!c.joined) {
            ASSERT_FALSE(joined);
            EXPECT_EQ(joined.error().display(), "Not a file on this source");
        } else {
            ASSERT_TRUE(joined) << joined.error().display();
            EXPECT_EQ(joined->string(), c.joined);
        }
    }
}

TEST(SourceThumbKey, PathSizeAndWholeSecondsWithInvalidUtf8Replaced) {
    struct stat st {};
    st.st_size = 12345;
    // The fraction is cut off and not rounded: 999999999 nanoseconds still give 1700000000.
    st.st_mtim = {1700000000, 999999999};
    EXPECT_EQ(source_thumb_key("/card/A.JPG", st), "/card/A.JPG|12345|1700000000");
    // Times before 1970 are raised to 0.
    st.st_mtim = {-1, 500000000};
    EXPECT_EQ(source_thumb_key("/card/A.JPG", st), "/card/A.JPG|12345|0");
    st.st_mtim = {0, 0};
    // The byte ff is not valid UTF-8 and becomes U+FFFD, the bytes ef bf bd. The literals are
    // split because B is a hex digit and would otherwise be read as part of the escape.
    EXPECT_EQ(source_thumb_key("/card/\xff" "B.JPG", st), "/card/\xef\xbf\xbd" "B.JPG|12345|0");
}

TEST(SourceThumbThroughTheHost, ACardPhotoIsRenderedOnceAndServedAsAnAsset) {
    testkit::TestHost host;
    ASSERT_TRUE(host.ready());
    const fs::path card = host.dir() / "volumes/EOS_DIGITAL";
    const fs::path photo = card / "DCIM/100CANON/IMG_0001.JPG";
    fs::create_directories(photo.parent_path());
    fs::copy_file(media() / "smooth.jpg", photo);
    const fs::path thumbs = host.dir() / "cache/com.vuskfolio.vedeve/previews/source-thumbs";

    auto first = host.call("source_thumb", Json{{"source", card.string()}, {"relPath", "DCIM/100CANON/IMG_0001.JPG"}});
    ASSERT_TRUE(first.ok) << first.error;
    const fs::path thumb = first.value.get<std::string>();
    const auto mtime = stat_of(photo).st_mtim.tv_sec;
    // The name is the hash of the photo's path, size and whole-second time, so it can be worked
    // out from the photo alone without asking the host.
    EXPECT_EQ(thumb, thumbs / xxhsum_name(key_of(photo, mtime)));
    EXPECT_EQ(testkit::run_capture("vipsheader -f width '" + thumb.string() + "'"), "320\n");
    EXPECT_EQ(testkit::run_capture("vipsheader -f height '" + thumb.string() + "'"), "213\n");

    // The thumbnail's path is absolute and brings its own slash, so it is appended to the route as
    // it stands.
    auto asset = host.client().Get(("/__asset" + thumb.string()).c_str());
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->status, 200);
    EXPECT_EQ(asset->body, testkit::read_file(thumb));

    // From the cache: the same file, not written again.
    const auto before = stat_of(thumb);
    auto second = host.call("source_thumb", Json{{"source", card.string()}, {"relPath", "DCIM/100CANON/IMG_0001.JPG"}});
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_EQ(second.value, thumb.string());
    const auto after = stat_of(thumb);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(names_in(thumbs), std::vector<std::string>{thumb.filename().string()});
}

TEST(SourceThumbThroughTheHost, TheRequestTableOfTheCommand) {
    testkit::TestHost host;
    ASSERT_TRUE(host.ready());
    const fs::path card = host.dir() / "volumes/EOS_DIGITAL";
    const fs::path thumbs = host.dir() / "cache/com.vuskfolio.vedeve/previews/source-thumbs";
    // These files share one image, so names that differ below can differ through path or time, not
    // through content or size.
    for (const char* rel : {"DCIM/A.JPG", "..A.JPG", ".../A.JPG", "B.JPG"}) {
        fs::create_directories((card / rel).parent_path());
        fs::copy_file(media() / "quad_1.jpg", card / rel);
    }
    fs::copy_file(media() / "quad_1.jpg", host.dir() / "outside.jpg");
    testkit::write_file(card / "DCIM/MVI_0001.MP4", std::string(4096, 'v'));
    testkit::write_file(card / "DCIM/notes.txt", "not a photo");
    auto thumb = [&](const std::string& rel) {
        return host.call("source_thumb", Json{{"source", card.string()}, {"relPath", rel}});
    };
    auto name_of = [&](const std::string& rel) {
        auto answer = thumb(rel);
        EXPECT_TRUE(answer.ok) << rel << ": " << answer.error;
        // An empty name stands for a failed request, so the test goes on and the comparisons
        // against real names fail in their turn.
        return answer.ok ? fs::path(answer.value.get<std::string>()).filename().string() : std::string();
    };

    struct Refusal {
        std::string rel;
        std::string error;
    };
    // Refused paths get one common message, whether they climb out or name a real file elsewhere.
    // An unsupported extension has its own, and the last two pass on the system's errors 2 and 21.
    const Refusal refusals[] = {
        {"DCIM/../DCIM/A.JPG", "Not a file on this source"},
        {"..\\A.JPG", "Not a file on this source"},
        {(host.dir() / "outside.jpg").string(), "Not a file on this source"},
        {"DCIM/MVI_0001.MP4", "Unsupported format"},
        {"DCIM/notes.txt", "Unsupported format"},
        {"DCIM/missing.JPG", "No such file or directory (os error 2)"},
        {"", "Is a directory (os error 21)"},
    };
    for (const auto& r : refusals) {
        auto answer = thumb(r.rel);
        EXPECT_FALSE(answer.ok) << r.rel;
        EXPECT_EQ(answer.error, r.error) << r.rel;
    }
    // Also holds if the folder was not created, since `names_in` lists a missing folder as empty.
    EXPECT_EQ(names_in(thumbs), std::vector<std::string>{});

    const fs::path a = card / "DCIM/A.JPG";
    set_mtime(a, 1700000000, 0);
    const std::string a_name = name_of("DCIM/A.JPG");
    EXPECT_EQ(a_name, xxhsum_name(key_of(a, 1700000000)));
    // The absolute path joins to the same text as the relative one, so it hashes to the same name.
    EXPECT_EQ(name_of(a.string()), a_name);
    EXPECT_NE(name_of("..A.JPG"), "");
    EXPECT_NE(name_of(".../A.JPG"), "");
    // The same file through another root path is another thumbnail.
    auto other_root = host.call("source_thumb", Json{{"source", card.parent_path().string()},
                                                      {"relPath", "EOS_DIGITAL/DCIM/A.JPG"}});
    ASSERT_TRUE(other_root.ok) << other_root.error;
    EXPECT_EQ(fs::path(other_root.value.get<std::string>()).filename(), a_name);
    auto dotted_root = host.call("source_thumb", Json{{"source", card.string() + "/."}, {"relPath", "DCIM/A.JPG"}});
    ASSERT_TRUE(dotted_root.ok) << dotted_root.error;
    EXPECT_NE(fs::path(dotted_root.value.get<std::string>()).filename(), a_name);

    // A rewrite within the same second at the same size keeps the name; a whole second or a
    // changed size gives a new one, and the old thumbnail stays.
    testkit::write_file(a, testkit::read_file(card / "B.JPG"));
    set_mtime(a, 1700000000, 900000000);
    EXPECT_EQ(name_of("DCIM/A.JPG"), a_name);
    set_mtime(a, 1700000001, 0);
    const std::string moved = name_of("DCIM/A.JPG");
    EXPECT_EQ(moved, xxhsum_name(key_of(a, 1700000001)));
    EXPECT_NE(moved, a_name);
    // Fourteen more bytes after the image change the size and still leave it readable. The time is
    // set back to 1700000001 afterwards, so size is the one part of the key that differs.
    testkit::write_file(a, testkit::read_file(a) + "trailing bytes");
    set_mtime(a, 1700000001, 0);
    const std::string grown = name_of("DCIM/A.JPG");
    EXPECT_NE(grown, moved);
    EXPECT_TRUE(fs::is_regular_file(thumbs / a_name));
    EXPECT_TRUE(fs::is_regular_file(thumbs / moved));

    // Before 1970 the key's time is 0.
    const fs::path b = card / "B.JPG";
    // This is 31536000 seconds before 1970, which the key turns into 0.
    set_mtime(b, -86400 * 365, 250000000);
    EXPECT_EQ(name_of("B.JPG"), xxhsum_name(key_of(b, 0)));

    // A folder at the thumbnail's name: rendered, then the write fails and leaves nothing.
    set_mtime(b, 1600000000, 0);
    const std::string b_name = xxhsum_name(key_of(b, 1600000000));
    // The name is worked out beforehand so that a folder can occupy it. The finished file cannot
    // replace a folder, hence error 21, and the unchanged listing shows that no temporary file
    // stayed behind.
    fs::create_directories(thumbs / b_name);
    const auto listed = names_in(thumbs);
    auto blocked = thumb("B.JPG");
    EXPECT_FALSE(blocked.ok);
    EXPECT_EQ(blocked.error, "Is a directory (os error 21)");
    EXPECT_EQ(names_in(thumbs), listed);
    // Has to go before the next request, which needs this name for its thumbnail.
    fs::remove(thumbs / b_name);

    // A deleted thumbnail is rendered again.
    EXPECT_EQ(name_of("B.JPG"), b_name);
    fs::remove(thumbs / b_name);
    EXPECT_EQ(name_of("B.JPG"), b_name);
    // The width is 64 here where smooth.jpg gives 320, so 320 is not a width that each thumbnail
    // is brought to.
    EXPECT_EQ(testkit::run_capture("vipsheader -f width '" + (thumbs / b_name).string() + "'"), "64\n");
    // A name starting with a dot here would be a leftover from an unfinished write.
    for (const auto& name : names_in(thumbs)) EXPECT_FALSE(name.starts_with(".")) << name;
}

TEST(SourceThumb, AFailedWriteLeavesNoThumbnailAndTheNextCallRendersIt) {
    testkit::TempDir dir;
    const fs::path photo = dir / "card/IMG_0001.JPG";
    fs::create_directories(photo.parent_path());
    fs::copy_file(media() / "smooth.jpg", photo);
    const fs::path folder = dir / "previews/source-thumbs";
    // The callback is asked about each file system call: an errno makes that call fail, nullopt
    // lets it through. With writes alone failing, creating the folder and the file still works, so
    // there is something to clean up.
    FaultyFs full([](const FaultyFs::Call& call) -> std::optional<int> {
        if (call.op == FaultyFs::Op::write) return ENOSPC;
        return std::nullopt;
    });
    auto failed = source_thumb(full, photo, media::Kind::Jpeg, folder);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "No space left on device (os error 28)");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{});

    FaultyFs healthy;
    // Same photo and folder as the failed call, so this also shows that the failure left nothing
    // that a later call would take for a finished thumbnail.
    auto rendered = source_thumb(healthy, photo, media::Kind::Jpeg, folder);
    ASSERT_TRUE(rendered) << rendered.error().display();
    EXPECT_EQ(names_in(folder), std::vector<std::string>{rendered->filename().string()});
    EXPECT_EQ(testkit::run_capture("vipsheader -f width '" + rendered->string() + "'"), "320\n");
    // One rename puts the finished file under its final name, so a reader of that name does not
    // meet a half-written one.
    EXPECT_EQ(healthy.count(FaultyFs::Op::rename, true), 1);

    // From the cache: two status reads and nothing written.
    FaultyFs cached;
    // A new object starts with an empty call list, so the count below belongs to this request
    // alone; a render would add writes and a rename to it.
    auto again = source_thumb(cached, photo, media::Kind::Jpeg, folder);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *rendered);
    EXPECT_EQ(cached.calls().size(), 2u);
}

}  // namespace
}  // namespace vedeve::scan
