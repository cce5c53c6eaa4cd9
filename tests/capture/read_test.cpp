/*
 * Checks how a capture date, its source and the camera name are derived from a file, and the
 * helpers beneath that: the zone conversion, the box search and the bounded read of a file's head.
 * Expected values come from exiftool for generated media, and from hand-built box and TIFF bytes
 * for the edge cases. EXIF text is taken as wall-clock time and read as if it were UTC, while
 * video and modification times are instants shifted into the local zone. The zone is process-wide
 * and is not restored, so each test that depends on it sets it first.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <thread>
#include <vector>

#include "capture/clock.hpp"
#include "capture/file_head.hpp"
#include "capture/read.hpp"
#include "capture/video.hpp"
#include "support/media.hpp"
#include "support/testkit.hpp"
#include "support/tiff_builder.hpp"

using namespace vedeve;
using namespace vedeve::testkit;
namespace fs = std::filesystem;

namespace {

// POSIX zone rules, so the tests need no time-zone database.
const char* const kZones[] = {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "IST-5:30", "CHAST-12:45CHADT,M9.5.0/2:45,M4.1.0/3:45"};

// The C library takes up a changed TZ at tzset, so the two calls belong together.
void set_zone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
}

// 2024-05-01 10:20:30 as Unix seconds.
constexpr std::int64_t kMay1 = 1714558830;
// Seconds from the start of 1904, where MP4 and QuickTime times begin, to 1970: 24107 days of
// 86400 seconds. Adding it to a Unix time gives the value stored in an mvhd box.
constexpr std::uint64_t k1904 = 2082844800;

// Call it after the file's last write, because writing sets the time anew. A failed ASSERT leaves
// only this helper, and the calling test goes on.
void set_mtime(const fs::path& p, std::int64_t sec, long nsec = 0) {
    timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// timegm ignores TZ, so "2024:05:01 10:20:30" gives 1714558830 in every zone. This is the scale on
// which all capture times are compared.
std::int64_t utc_seconds_of(const std::string& exif_text) {
    std::tm tm{};
    EXPECT_TRUE(strptime(exif_text.c_str(), "%Y:%m:%d %H:%M:%S", &tm)) << exif_text;
    return static_cast<std::int64_t>(timegm(&tm));
}

// Command output ends with a newline, which would otherwise stay in the text to be parsed.
std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

std::string be32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string be64(std::uint64_t v) { return be32(static_cast<std::uint32_t>(v >> 32)) + be32(static_cast<std::uint32_t>(v)); }
// The size field counts its own 8-byte header as well: box("free", "abc") is 11 bytes long and
// says 11.
std::string box(const std::string& type, const std::string& payload) {
    return be32(static_cast<std::uint32_t>(payload.size() + 8)) + type + payload;
}
// The payload is 4 bytes of version and flags, two 32-bit times and 88 zero bytes, 100 in all. The
// same time goes into both fields, so a test cannot tell which one was read.
std::string mvhd_v0(std::uint32_t created) { return box("mvhd", std::string(4, '\0') + be32(created) + be32(created) + std::string(88, '\0')); }
// Version 1 stores the times in 64 bits. The explicit length 4 keeps the zero bytes, at which a
// plain literal would end.
std::string mvhd_v1(std::uint64_t created) {
    return box("mvhd", std::string("\x01\0\0\0", 4) + be64(created) + be64(created) + std::string(96, '\0'));
}
std::string ftyp() { return box("ftyp", std::string("isom") + be32(512) + "isommp41"); }

}  // namespace

// POSIX zone strings count westward, so "IST-5:30" lies east of UTC and adds 19800 seconds:
// 1714558830 becomes 1714578630. For the far-off instants the IST case is the telling one, because
// with UTC0 an added offset would not show.
TEST(LocalWallClock, AddsTheZoneOffsetAtThatInstant) {
    struct Case {
        const char* tz;
        std::int64_t instant, want;
    } cases[] = {
        {"UTC0", kMay1, kMay1},
        {"EST5EDT,M3.2.0,M11.1.0", kMay1, kMay1 - 4 * 3600},        // summer time
        {"EST5EDT,M3.2.0,M11.1.0", 1704067200, 1704067200 - 5 * 3600},  // 2024-01-01
        {"IST-5:30", kMay1, kMay1 + 5 * 3600 + 1800},
        {"UTC0", 9'000'000'000'000, 9'000'000'000'000},  // beyond the calendar: unchanged
        {"IST-5:30", -9'000'000'000'000, -9'000'000'000'000},
    };
    for (const auto& c : cases) {
        set_zone(c.tz);
        EXPECT_EQ(capture::local_wall_clock(c.instant), c.want) << c.tz << " " << c.instant;
    }
}

TEST(CaptureRead, GeneratedMediaAgainstExiftool) {
    auto dir = generated_media("make_capture_media.sh");
    TempDir tmp;
    // Copies get a known modification time; exiftool reads the same files.
    for (const auto& e : fs::directory_iterator(dir)) fs::copy_file(e.path(), tmp / e.path().filename().string());
    const std::int64_t mtime = 1592222400;  // 2020-06-15 12:00:00 UTC
    // The 0.7 second fraction must be dropped. Rounding to the nearest second would give
    // 1592222401 and miss the expected value.
    for (const auto& e : fs::directory_iterator(tmp.path())) set_mtime(e.path(), mtime, 700000000);

    struct Case {
        const char* file;
        std::optional<media::Kind> kind;
        capture::Source source;
        std::optional<std::string> camera;
    } cases[] = {
        {"photo.jpg", media::Kind::Jpeg, capture::Source::Exif, "NIKON Z 6"},
        {"photo.heic", media::Kind::Unsupported, capture::Source::Exif, "NIKON Z 6"},
        {"raw_dng.dng", media::Kind::Raw, capture::Source::Exif, "ProbeMaker ProbeRaw DNG"},
        {"raw_cr2.cr2", media::Kind::Raw, capture::Source::Exif, "ProbeMaker ProbeRaw CR2"},
        {"raw_tif.nef", media::Kind::Raw, capture::Source::Exif, "ProbeMaker ProbeRaw TIF"},
        {"photo.png", media::Kind::Image, capture::Source::Modified, std::nullopt},
        {"photo.tif", media::Kind::Image, capture::Source::Modified, std::nullopt},
        {"photo.webp", media::Kind::Image, capture::Source::Modified, std::nullopt},
        {"clip.mp4", media::Kind::Video, capture::Source::Video, std::nullopt},
        {"clip.mov", media::Kind::Video, capture::Source::Video, std::nullopt},
    };
    // Each file is read again in every zone: EXIF dates must stay the same, while video and
    // modification dates move with the offset.
    for (const char* tz : kZones) {
        set_zone(tz);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.file) + " TZ=" + tz);
            fs::path p = tmp / c.file;
            capture::Capture got = capture::read(p, c.kind);
            EXPECT_EQ(got.source, c.source);
            EXPECT_EQ(got.camera, c.camera);
            std::int64_t want;
            if (c.source == capture::Source::Exif) {
                // The camera's own wall-clock text, read as UTC, whatever the zone.
                want = utc_seconds_of(trim(run_capture("exiftool -s3 -DateTimeOriginal '" + p.string() + "'")));
                // Checks exiftool's answer against the fixed date too, so a change in the
                // generated media is noticed here.
                EXPECT_EQ(want, kMay1);
            } else if (c.source == capture::Source::Video) {
                // The instant in the zone's wall-clock time, as exiftool formats it there.
                std::string local = trim(run_capture(std::string("TZ='") + tz + "' exiftool -s3 -api QuickTimeUTC " +
                                                     "-d '%Y:%m:%d %H:%M:%S' -CreateDate '" + p.string() + "'"));
                // The formatted local text is read as UTC, which puts it on the wall-clock scale:
                // an instant of 10:20:30 UTC shown as 15:50:30 in IST becomes a value 19800
                // seconds larger.
                want = utc_seconds_of(local);
            } else {
                want = capture::local_wall_clock(mtime);
            }
            EXPECT_EQ(got.at, want);
        }
    }
}

TEST(CaptureRead, VideoBoxes) {
    // 1714558830 + 2082844800 = 3797403630, which fits 32 bits only without a sign. Reading the
    // field as signed would turn it negative.
    const std::uint32_t may1 = static_cast<std::uint32_t>(kMay1 + k1904);
    std::string moov_v0 = box("moov", mvhd_v0(may1));
    std::string size0_moov = be32(0) + "moov" + mvhd_v0(may1);  // runs to the end of the file
    // A size of 1 means that the real size follows the type as 64 bits. Here it is 24: 4 + 4 + 8
    // bytes of header and 8 of content.
    std::string large_free = be32(1) + "free" + be64(24) + std::string(8, 'x');
    // The lower limit is exclusive: 2713996800 - 2082844800 = 631152000 is 1990-01-01 and is
    // refused, while one second more is accepted. An mvhd counts only directly inside moov, and a
    // box whose size is under 8 or runs past the file ends in the modification time.
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::int64_t> want;  // Unix seconds, none → modification time
    } cases[] = {
        {"mvhd version 0", ftyp() + box("free", "abc") + moov_v0, kMay1},
        {"mvhd version 1", ftyp() + box("moov", mvhd_v1(kMay1 + k1904)), kMay1},
        {"moov of size 0", ftyp() + size0_moov, kMay1},
        {"64-bit box size before moov", ftyp() + large_free + moov_v0, kMay1},
        {"mvhd after another box in moov", ftyp() + box("moov", box("udta", "") + mvhd_v0(may1)), kMay1},
        {"time 0", ftyp() + box("moov", mvhd_v0(0)), std::nullopt},
        {"exactly 1990-01-01", ftyp() + box("moov", mvhd_v0(2713996800u)), std::nullopt},
        {"one second later", ftyp() + box("moov", mvhd_v0(2713996801u)), 631152001},
        {"version 1 top bit set", ftyp() + box("moov", mvhd_v1((1ull << 63) | (kMay1 + k1904))), std::nullopt},
        {"mvhd nested deeper", ftyp() + box("moov", box("trak", mvhd_v0(may1))), std::nullopt},
        {"box larger than the file", ftyp() + be32(4000) + "moov" + mvhd_v0(may1), std::nullopt},
        {"box size below 8", ftyp() + be32(4) + "moov" + mvhd_v0(may1), std::nullopt},
        {"truncated mvhd", ftyp() + be32(14) + "moov" + be32(6) + "mvhd", std::nullopt},
    };
    TempDir tmp;
    const std::int64_t mtime = 1600000000;
    for (const char* tz : {"UTC0", "EST5EDT,M3.2.0,M11.1.0"}) {
        set_zone(tz);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " TZ=" + tz);
            fs::path p = tmp / "clip.MOV";
            write_file(p, c.bytes);
            // Has to follow write_file, which is called on the same path for each case and would
            // reset the time.
            set_mtime(p, mtime);
            auto got = capture::read(p, media::Kind::Video);
            if (c.want) {
                EXPECT_EQ(got.source, capture::Source::Video);
                // The 1990 limit applies to the instant, not to the local time: in EST, 631152001
                // becomes 631134001, which is still in 1989, and the video date is kept.
                EXPECT_EQ(got.at, capture::local_wall_clock(*c.want));
            } else {
                EXPECT_EQ(got.source, capture::Source::Modified);
                EXPECT_EQ(got.at, capture::local_wall_clock(mtime));
            }
        }
    }
    // An "lrv" file has no kind but is a video; a text file is dated by its modification time.
    set_zone("UTC0");
    write_file(tmp / "GX01.LRV", ftyp() + moov_v0);
    EXPECT_EQ(capture::read(tmp / "GX01.LRV", std::nullopt).source, capture::Source::Video);
    // The same bytes as the LRV file, so with no kind given it is the name that makes a file a
    // video, not its content.
    write_file(tmp / "notes.txt", ftyp() + moov_v0);
    EXPECT_EQ(capture::read(tmp / "notes.txt", std::nullopt).source, capture::Source::Modified);
}

TEST(CaptureRead, RawScanAndFallbacks) {
    set_zone("UTC0");
    TempDir tmp;
    std::string tiff = TiffBuilder().build({t_ascii(271, "Canon"), t_ascii(272, "Canon EOS R6")},
                                           {t_ascii(36867, "2024:05:01 10:20:30")});
    // An ISO-media RAW the container reader does not know, with a TIFF block inside.
    std::string cr3 = box("ftyp", "crx " + be32(1) + "crx isom") + box("moov", std::string(900, '\0') + tiff);
    // Offsets inside a TIFF block count from the block's own start. Here that is byte 932 of the
    // file, after 24 bytes of ftyp, 8 of moov header and 900 zeros, so the scan must find the
    // start before it can follow them.
    write_file(tmp / "IMG_1.CR3", cr3);
    write_file(tmp / "IMG_1.JPG", cr3);
    set_mtime(tmp / "IMG_1.CR3", 1600000000);
    set_mtime(tmp / "IMG_1.JPG", 1600000000);
    auto raw = capture::read(tmp / "IMG_1.CR3", media::Kind::Raw);
    EXPECT_EQ(raw.source, capture::Source::Exif);
    EXPECT_EQ(raw.at, kMay1);
    EXPECT_EQ(raw.camera, "Canon EOS R6");
    // The scan is for RAW files only.
    EXPECT_EQ(capture::read(tmp / "IMG_1.JPG", media::Kind::Jpeg), (capture::Capture{1600000000, capture::Source::Modified, {}}));

    // A TIFF block beyond the first 256 KiB is not found.
    write_file(tmp / "far.CR3", box("ftyp", "crx " + be32(1) + "crx ") + std::string(300000, '\0') + tiff);
    // The block starts at byte 300020, past the 262144 bytes that are searched.
    set_mtime(tmp / "far.CR3", 1600000000);
    EXPECT_EQ(capture::read(tmp / "far.CR3", media::Kind::Raw).source, capture::Source::Modified);

    // A removed card: nothing can be read.
    EXPECT_EQ(capture::read(tmp / "gone" / "IMG_2.CR2", media::Kind::Raw), (capture::Capture{0, capture::Source::Modified, {}}));

    // Before 1970, the seconds round towards the past.
    write_file(tmp / "old.txt", "x");
    // The time is -2 s plus 0.5 s, that is -1.5 s. Rounding down gives -2, whereas cutting towards
    // zero would give -1.
    set_mtime(tmp / "old.txt", -2, 500000000);
    EXPECT_EQ(capture::read(tmp / "old.txt", std::nullopt).at, -2);
}

TEST(CaptureRead, LargeTiffHeadedFileIsReadAgainWithTheLargerLimit) {
    set_zone("UTC0");
    TempDir tmp;
    // IFD0 has a value pointing past the end (strict parsing fails) and its Exif IFD lies
    // beyond 512 KiB: only the second, 4 MiB tolerant read can date it.
    std::string head = TiffBuilder().build({t_ascii(272, "Big Cam"), t_long(0x8769, 600000)});
    // Byte 18 comes from 8 bytes of TIFF header, 2 of entry count and 8 of the first entry's tag,
    // type and count. The entry's value offset becomes 0x7FFFFFF0, far past the end. This works
    // because the model is the first entry and its text is too long to be stored in the entry
    // itself.
    head.replace(8 + 2 + 8, 4, std::string("\xF0\xFF\xFF\x7F", 4));  // model's value offset
    // Pads to exactly 600000 bytes, the position that the Exif pointer in IFD0 names.
    std::string file = head + std::string(600000 - head.size(), '\0');
    std::string exif_ifd;
    std::string date = "2024:05:01 10:20:30";
    auto le16 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8)}; };
    auto le32 = [&](std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); };
    // The directory takes 2 + 12 + 4 = 18 bytes, so its text starts at 600018. The count of 20 is
    // 19 characters and the closing NUL.
    exif_ifd = le16(1) + le16(36867) + le16(2) + le32(20) + le32(600000 + 18) + le32(0) + date + std::string(1, '\0');
    file += exif_ifd;
    write_file(tmp / "big.nef", file);
    set_mtime(tmp / "big.nef", 1600000000);
    auto got = capture::read(tmp / "big.nef", media::Kind::Raw);
    EXPECT_EQ(got.source, capture::Source::Exif);
    EXPECT_EQ(got.at, kMay1);
    // The model's text cannot be reached, so the camera is left empty, but that does not cost the
    // photo its date.
    EXPECT_EQ(got.camera, std::nullopt);
}

TEST(FindBox, ReportsPayloadAndEnd) {
    TempDir tmp;
    std::string bytes = box("free", "abcd") + box("moov", "xyz");
    write_file(tmp / "f", bytes);
    int fd = ::open((tmp / "f").c_str(), O_RDONLY);
    // The free box fills bytes 0 to 11 and moov starts at 12, so its payload runs from 20 up to,
    // but not including, 23.
    auto found = capture::find_box(fd, 0, bytes.size(), "moov");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->first, 20u);
    EXPECT_EQ(found->second, 23u);
    EXPECT_FALSE(capture::find_box(fd, 0, bytes.size(), "mvhd"));
    EXPECT_FALSE(capture::find_box(fd, 0, 15, "moov"));  // the range ends inside the box
    ::close(fd);
}

// The head of a file is its first bytes up to the limit, whatever the file's size says: a file
// far smaller than the limit, one cut at the limit, a pipe that says no size.
TEST(ReadHead, ReadsUpToTheLimitWhateverTheFileSays) {
    TempDir dir;
    // i * 7 alone would repeat every 256 bytes. The i / 251 term breaks that, byte 0 being 0 and
    // byte 256 being 1, so a chunk that is repeated or out of place shows up in the comparison.
    auto bytes_of = [](std::size_t n) {
        std::vector<std::uint8_t> v(n);
        for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
        return v;
    };
    auto write = [&](const fs::path& p, const std::vector<std::uint8_t>& v) {
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size()));
    };
    // An empty file must give an empty head, not a failure; only a missing file gives none. 1024
    // and 1025 bytes with a limit of 1024 test both sides of the cut.
    const struct {
        std::size_t size, limit;
    } cases[] = {{0, 1024}, {1, 1024}, {1000, 1 << 20}, {1024, 1024}, {1025, 1024}, {300000, 200000}, {200000, 300000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, limit " + std::to_string(c.limit));
        const auto content = bytes_of(c.size);
        write(dir.path() / "f", content);
        auto head = capture::read_head(dir.path() / "f", c.limit);
        ASSERT_TRUE(head);
        EXPECT_EQ(*head, std::vector<std::uint8_t>(content.begin(), content.begin() + std::min(c.size, c.limit)));
    }
    EXPECT_FALSE(capture::read_head(dir.path() / "missing", 10));

    // A pipe: no size to go by, so the buffer grows as the bytes come.
    const fs::path fifo = dir.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto streamed = bytes_of(150000);
    // Opening a pipe for writing blocks until a reader opens it, so the writer needs its own
    // thread. It is joined before the ASSERT below, since leaving the test with a joinable thread
    // would end the process.
    std::thread writer([&] { write(fifo, streamed); });
    auto head = capture::read_head(fifo, 1 << 20);
    writer.join();
    ASSERT_TRUE(head);
    EXPECT_EQ(*head, streamed);
}
