// Photo embedding and recording: generated photos (tests/media/make_embed_media.sh) through the
// real decode, libvips, the real ONNX Runtime with the generated search model stand-ins
// (tests/media/make_search_models.py), and a real "search.db". The stand-in vision encoder turns
// each cell into its mean colour, so a red photo lands on the query "red".
#include <gtest/gtest.h>
#include <vips/vips.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "db/sqlite.hpp"
#include "media/decode.hpp"
#include "search/embed.hpp"
#include "search/photo.hpp"
#include "search/search.hpp"
#include "support/media.hpp"
#include "support/search_models.hpp"
#include "support/testkit.hpp"

namespace fs = std::filesystem;
using namespace vedeve;
using search::Search;
using search::photo::Size;
using testkit::ModelFolder;

namespace {

fs::path media_dir() { return testkit::generated_media("make_embed_media.sh"); }

// An in-memory decoded photo of `w` × `h`: a gradient, so a resize has something to average.
media::Image decoded_of(int w, int h) {
    // Starts libvips before the picture becomes an image. Failures further down are thrown, not
    // asserted, because a gtest ASSERT can only return from a void function.
    media::vips_init();
    media::RgbPicture p;
    p.width = static_cast<std::uint32_t>(w);
    p.height = static_cast<std::uint32_t>(h);
    // Converting `w` first makes the whole product a size_t, so a large picture can't overflow
    // int.
    p.pixels.resize(std::size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto* px = p.pixels.data() + (std::size_t(y) * w + x) * 3;
            // The ramp ends on 255 exactly: at w = 4000 the last column gives 3999 * 255 / 3999. A
            // width or height of 1 would divide by zero, hence the max; its single column or row
            // gets 0.
            px[0] = static_cast<std::uint8_t>(x * 255 / std::max(1, w - 1));
            px[1] = static_cast<std::uint8_t>(y * 255 / std::max(1, h - 1));
            px[2] = 90;
        }
    auto image = media::from_picture(p);
    if (!image) throw std::runtime_error(image.error().display());
    return std::move(*image);
}

// "W x H" as vipsheader reads the file.
std::string header_size(const fs::path& file) {
    // Two commands run in one shell, and each prints its number on a line of its own. The quotes
    // are needed because some thumbnail names hold spaces, such as "1000 x 750.jpg".
    auto out = testkit::run_capture("vipsheader -f width '" + file.string() + "'; vipsheader -f height '" +
                                    file.string() + "'");
    std::istringstream in(out);
    // Extraction skips the newline between the two numbers. A number that was not printed leaves a
    // string empty, so the result equals none of the expected sizes and the check fails.
    std::string w, h;
    in >> w >> h;
    return w + " x " + h;
}

// Gives a size in the same form as header_size, so that computed and written sizes compare as
// strings and a failure prints both.
std::string text(Size s) { return std::to_string(s.width) + " x " + std::to_string(s.height); }

// Loads the PNG that holds the expected pixels of a photo. It goes through load_sniffed and not
// decode_reduced, so the reference doesn't pass through the call under test. A broken fixture
// throws, which gtest reports as a failure of the running test.
media::RgbPicture oracle_picture(const std::string& png) {
    auto bytes = media::read_whole_file((media_dir() / png).string());
    if (!bytes) throw std::runtime_error(bytes.error().display());
    auto image = media::load_sniffed(*bytes);
    if (!image) throw std::runtime_error(image.error().display());
    auto picture = media::to_picture(*image);
    if (!picture) throw std::runtime_error(picture.error().display());
    return std::move(*picture);
}

// For two vectors of unit length this is the cosine of the angle between them: 1 for the same
// direction, 0 for unrelated axes. Vectors of different lengths are compared over the shorter one,
// so callers check the size separately.
float dot(const std::vector<float>& a, const std::vector<float>& b) {
    float sum = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) sum += a[i] * b[i];
    return sum;
}

// A model folder, the service over it and its opened embedder, with the thumbnails folder made.
struct Opened {
    // Declared first and so destroyed last: the embedder and the service are released before the
    // folder they were opened from.
    ModelFolder folder;
    std::shared_ptr<Search> search;
    std::shared_ptr<search::embed::Embedder> embedder;

    using Variants = std::vector<std::pair<std::string, std::string>>;
    // Each pair is a model file's name and the generated variant to put in its place. The variants
    // go in before the service opens and the embedder is asked for, so its sessions load the
    // replaced files.
    explicit Opened(const Variants& variants = {}) {
        for (const auto& [name, file] : variants) folder.place(name, file);
        search = folder.open();
        auto e = search->embedder();
        if (!e) throw std::runtime_error(e.error().display());
        embedder = *e;
        // Writing a thumbnail doesn't create its folder; a missing one is an I/O error, as a case
        // further down expects.
        fs::create_directories(search->thumbs);
    }
};

}  // namespace

// Thumbnails get a longer side of 360, small photos being enlarged to it. Vision sizes have sides
// that are multiples of 48, which is three patches of 16 pixels, and never need more than 1260
// patches in these cases.
TEST(PhotoGeometry, ThumbnailVisionSizePatchesAndCellsOfEachDecodedSize) {
    struct Case {
        int w, h;
        Size thumb, vision;
        std::int64_t patches;
    };
    // Columns are the decoded size, thumbnail, vision size and patch count. For 1000 x 750 the
    // vision size 624 x 480 is 39 by 30 patches, so 1170. The long strips test the limits: 10 x
    // 4000 would scale to a thumbnail 0.9 wide and gets 1, and its vision size of 3 by 420 patches
    // fills all 1260 rows.
    const Case cases[] = {
        {1000, 750, {360, 270}, {624, 480}, 1170},
        {768, 512, {360, 240}, {672, 432}, 1134},
        {1152, 768, {360, 240}, {672, 432}, 1134},
        {768, 768, {360, 360}, {528, 528}, 1089},
        {10, 4000, {1, 360}, {48, 6720}, 1260},
        {4000, 10, {360, 1}, {6720, 48}, 1260},
        {100, 4000, {9, 360}, {48, 3552}, 666},
        {200, 100, {360, 180}, {768, 384}, 1152},
        {1, 1, {360, 360}, {528, 528}, 1089},
    };
    testkit::TempDir dir;
    for (const auto& c : cases) {
        // Serves both as the failure message and as the thumbnail's file name, so each size must
        // appear only once in the table.
        const std::string what = std::to_string(c.w) + " x " + std::to_string(c.h);
        EXPECT_EQ(text(search::photo::thumb_size(c.w, c.h)), text(c.thumb)) << what;
        EXPECT_EQ(text(search::photo::vision_size(c.w, c.h)), text(c.vision)) << what;

        const auto decoded = decoded_of(c.w, c.h);
        auto t = search::photo::tensors(decoded);
        ASSERT_TRUE(t) << what << ": " << t.error().display();
        EXPECT_EQ(text(t->size), text(c.vision)) << what;
        EXPECT_EQ(t->patches, c.patches) << what;
        // Both buffers have a fixed length whatever the photo's size: 1260 rows of 768 values (16
        // * 16 pixels * 3 channels) and 1260 position pairs. The loops below index up to these
        // lengths, so a wrong size has to stop the test here.
        ASSERT_EQ(t->pixel_values.size(), 1260u * 768u);
        ASSERT_EQ(t->positions.size(), 1260u * 2u);
        // The last patch sits at the grid's far corner; everything after it is padding.
        const auto last = static_cast<std::size_t>(c.patches - 1);
        // Positions are (column, row) pairs counted from 0. For 624 x 480 the last pair is (38,
        // 29).
        EXPECT_EQ(t->positions[2 * last], c.vision.width / 16 - 1) << what;
        EXPECT_EQ(t->positions[2 * last + 1], c.vision.height / 16 - 1) << what;
        // Padding rows carry the pair (-1, -1), which marks them as no part of the photo. With
        // 1260 patches there is no padding and neither loop runs.
        for (std::size_t k = last + 1; k < 1260; ++k) {
            ASSERT_EQ(t->positions[2 * k], -1) << what << " pair " << k;
            ASSERT_EQ(t->positions[2 * k + 1], -1) << what << " pair " << k;
        }
        // Values of padding rows must be zero. With 666 patches the check starts at value 666 *
        // 768 = 511488. ASSERT ends the test at the first wrong value, where EXPECT could print
        // hundreds of thousands of lines.
        for (std::size_t i = (last + 1) * 768; i < t->pixel_values.size(); ++i)
            ASSERT_EQ(t->pixel_values[i], 0.0f) << what << " value " << i;

        const fs::path thumb = dir / (what + ".jpg");
        auto written = search::photo::write_thumb(decoded, thumb);
        ASSERT_TRUE(written) << what << ": " << written.error().display();
        EXPECT_EQ(header_size(thumb), text(c.thumb)) << what;
        EXPECT_EQ(testkit::run_capture("vipsheader -f bands '" + thumb.string() + "'"), "3\n") << what;
    }
}

// The list is two ids, one repeated id per cell, then two more ids, so its length is the number of
// cells plus 4. A cell is 3 by 3 patches: the 1170 patches of a 1000 x 750 photo are 130 cells and
// give 134 ids.
TEST(PhotoGeometry, TheTextModelGetsOneIdPerCellBetweenTheImageMarkers) {
    const std::vector<std::int64_t> three = {2, 255999, 258880, 258880, 258880, 258882, 1};
    EXPECT_EQ(search::photo::text_ids(3), three);
    EXPECT_EQ(search::photo::text_ids(130).size(), 134u);
}

// The thumbnail of grey, CMYK and alpha images is still an 8-bit three-band JPEG.
TEST(PhotoGeometry, ThumbnailsOfOtherLayoutsAreThreeBandJpegs) {
    testkit::TempDir dir;
    // At 64 x 48 the source is smaller than its thumbnail, so each layout is enlarged as well as
    // converted: 360 * 48 / 64 = 270.
    auto rgb = decoded_of(64, 48);
    VipsImage* grey = nullptr;
    VipsImage* alpha = nullptr;
    VipsImage* cmyk = nullptr;
    ASSERT_EQ(vips_extract_band(rgb.get(), &grey, 0, nullptr), 0);
    ASSERT_EQ(vips_bandjoin_const1(rgb.get(), &alpha, 255, nullptr), 0);
    VipsImage* four = nullptr;
    ASSERT_EQ(vips_bandjoin_const1(rgb.get(), &four, 30, nullptr), 0);
    // vips_copy changes only the interpretation here, not the pixels: the gradient's three bands
    // and the constant 30 are simply read as four inks. That is enough to make the writer convert
    // from CMYK.
    ASSERT_EQ(vips_copy(four, &cmyk, "interpretation", VIPS_INTERPRETATION_CMYK, nullptr), 0);
    // The copy holds its own reference to its input, so this one can go before `cmyk` is used.
    g_object_unref(four);
    // The other three references are handed to Image objects, which is why they have no unref here
    // as `four` does.
    const std::pair<const char*, media::Image> layouts[] = {
        {"grey", media::Image::adopt(grey)}, {"alpha", media::Image::adopt(alpha)}, {"cmyk", media::Image::adopt(cmyk)}};
    for (const auto& [name, image] : layouts) {
        const fs::path thumb = dir / (std::string(name) + ".jpg");
        auto written = search::photo::write_thumb(image, thumb);
        ASSERT_TRUE(written) << name << ": " << written.error().display();
        EXPECT_EQ(header_size(thumb), "360 x 270") << name;
        EXPECT_EQ(testkit::run_capture("vipsheader -f bands '" + thumb.string() + "'"), "3\n") << name;
        // Compares the exact text vipsheader prints for the format field, so a tool that words
        // enum values differently would fail here with a correct JPEG.
        EXPECT_EQ(testkit::run_capture("vipsheader -f format '" + thumb.string() + "'"),
                  "((VipsBandFormat) VIPS_FORMAT_UCHAR)\n") << name;
    }
}

TEST(PhotoPatches, EachRowIsOnePatchOfTheDecodedPhotoInRgbOrder) {
    // The picture is already its vision size, so its decoded bytes reach the tensor unresized;
    // the orientation-6 copy is stored on its side and must come out upright.
    for (const auto& [file, oracle] : {std::pair{"patches.jpg", "patches_decoded.png"},
                                       std::pair{"patches_rot6.jpg", "patches_rot6_decoded.png"}}) {
        auto decoded = media::decode_reduced((media_dir() / file).string(), media::Kind::Jpeg, 768);
        ASSERT_TRUE(decoded) << file << ": " << decoded.error().display();
        auto t = search::photo::tensors(*decoded);
        ASSERT_TRUE(t) << file;
        // The loops below have 672 pixels a row and 42 patches a row written into them, so the
        // size and the patch count (42 * 27 = 1134) must hold before they run. For the rotated
        // copy this also proves the sides were swapped back.
        ASSERT_EQ(text(t->size), "672 x 432") << file;
        ASSERT_EQ(t->patches, 1134) << file;
        const auto picture = oracle_picture(oracle);
        ASSERT_EQ(picture.width, 672u);
        std::size_t mismatches = 0;
        for (int k = 0; k < 1134; ++k) {
            // Patches run left to right, then down: patch 43 is column 1, row 1.
            const int column = k % 42, row = k / 42;
            ASSERT_EQ(t->positions[2 * k], column) << file << " patch " << k;
            ASSERT_EQ(t->positions[2 * k + 1], row) << file << " patch " << k;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                    for (int c = 0; c < 3; ++c) {
                        // Finds the pixel in the whole picture, whose rows are 672 pixels wide.
                        // For patch 43 and its pixel 0,0 that is (16 * 672 + 16) * 3 = 32304.
                        const std::uint8_t byte =
                            picture.pixels[((std::size_t(row) * 16 + y) * 672 + std::size_t(column) * 16 + x) * 3 + c];
                        // The same pixel in the tensor, where the 256 pixels of a patch lie
                        // together: patch 43 starts at 43 * 768 = 33024. Channels stay interleaved
                        // as red, green, blue.
                        const float got = t->pixel_values[std::size_t(k) * 768 + (y * 16 + x) * 3 + c];
                        // The comparison is exact, so the tensor must hold the byte divided by 255
                        // in float arithmetic, with no resampling. The counter rises only on a
                        // mismatch, and only the first four are printed; the total is checked
                        // after the loop.
                        if (got != static_cast<float>(byte) / 255.0f && ++mismatches < 5)
                            ADD_FAILURE() << file << " patch " << k << " pixel " << x << "," << y << " channel " << c
                                          << ": " << got * 255 << " against " << int(byte);
                    }
        }
        EXPECT_EQ(mismatches, 0u) << file;
        // The first row past the photo is padding already.
        EXPECT_EQ(t->positions[2 * 1134], -1);
        EXPECT_EQ(t->pixel_values[1134 * 768], 0.0f);
    }
}

TEST(EmbedPhoto, ColoursLandOnTheirQueryAndARawFileOnItsEmbeddedJpeg) {
    Opened o;
    auto red = o.embedder->embed_query("red");
    ASSERT_TRUE(red) << red.error().display();
    const std::pair<const char*, float> cases[] = {
        {"red.jpg", 1.0f}, {"grey.jpg", 0.58f}, {"blue.jpg", 0.0f}, {"red.NEF", 1.0f}};
    std::int64_t id = 1;
    for (const auto& [file, want] : cases) {
        // embed_photo names the thumbnail after the id, so each file needs an id of its own for
        // the check below to prove that this call wrote it.
        auto v = Search::embed_photo(o.search->thumbs, *o.embedder, id, (media_dir() / file).string());
        ASSERT_TRUE(v) << file << ": " << v.error().display();
        EXPECT_EQ(v->size(), 512u) << file;
        EXPECT_NEAR(dot(*v, *red), want, 0.01f) << file;
        EXPECT_TRUE(fs::is_regular_file(o.search->thumbs / (std::to_string(id) + ".jpg"))) << file;
        ++id;
    }
}

TEST(EmbedPhoto, TheTextModelGetsTheCellsOfTheDecodedPhoto) {
    // The stand-in that answers (number of ids, last id, 1), normalised.
    Opened o(Opened::Variants{{"onnx/model_q4.onnx", "variants/model_q4_ids.onnx"}});
    // Each count is the number of cells plus 4. 768 x 768 has 1089 patches, 121 cells and 125 ids;
    // 200 x 100 has 1152 patches, 128 cells and 132 ids. The rotated photo gives 130, as 1134
    // patches are 126 cells.
    const std::pair<const char*, int> cases[] = {
        {"g1000x750.jpg", 134}, {"g768x512.jpg", 130}, {"g1152x768.jpg", 130}, {"g768x768.jpg", 125},
        {"g200x100.jpg", 132}, {"patches_rot6.jpg", 130}};
    for (const auto& [file, ids] : cases) {
        // embed_photo_at takes the thumbnail's full path in place of a folder and an id.
        const fs::path thumb = o.search->thumbs / (std::string(file) + ".thumb.jpg");
        auto v = Search::embed_photo_at(*o.embedder, (media_dir() / file).string(), thumb);
        ASSERT_TRUE(v) << file << ": " << v.error().display();
        // Must stop the test on failure, since the lines below read all three values. A model
        // answer shorter than 512 values keeps its length.
        ASSERT_EQ(v->size(), 3u) << file;
        // (ids, 1, 1) over its norm: the first value over the last gives the count back.
        EXPECT_NEAR((*v)[0] / (*v)[2], ids, 1e-3) << file;
        // The last id the model received is 1, the end-of-text id.
        EXPECT_NEAR((*v)[1] / (*v)[2], 1.0, 1e-6) << file;
    }
    EXPECT_EQ(header_size(o.search->thumbs / "g1000x750.jpg.thumb.jpg"), "360 x 270");
    EXPECT_EQ(header_size(o.search->thumbs / "g200x100.jpg.thumb.jpg"), "360 x 180");
    // The upright photo is 672 x 432, and 360 * 432 / 672 = 231.4 is rounded to 231. A thumbnail
    // that ignored the orientation would be taller than wide.
    EXPECT_EQ(header_size(o.search->thumbs / "patches_rot6.jpg.thumb.jpg"), "360 x 231");
}

TEST(EmbedPhoto, KindsThatAreNotSearchedAreRefusedBeforeAnyFileIsWritten) {
    Opened o;
    for (const char* file : {"plain.tif", "plain.png", "plain.webp", "plain.heic", "clip.m2ts"}) {
        const fs::path thumb = o.search->thumbs / "1.jpg";
        // One message is expected for all five files, still images and video clip alike. They
        // share one thumbnail path, so a file written for one of them would also show up in the
        // checks after it.
        auto v = Search::embed_photo_at(*o.embedder, (media_dir() / file).string(), thumb);
        ASSERT_FALSE(v) << file;
        EXPECT_EQ(v.error().display(), "Not a supported photo") << file;
        EXPECT_FALSE(fs::exists(thumb)) << file;
    }
}

TEST(EmbedPhoto, FeaturesOfTheWrongShapeFailAndKeepTheThumbnail) {
    for (const char* variant : {"variants/vision_encoder_q4_wide.onnx", "variants/vision_encoder_q4_extra.onnx"}) {
        // Each variant needs a new embedder, because an open one keeps its vision session and
        // would go on using the earlier graph.
        Opened o(Opened::Variants{{"onnx/vision_encoder_q4.onnx", variant}});
        auto v = Search::embed_photo(o.search->thumbs, *o.embedder, 7, (media_dir() / "red.jpg").string());
        ASSERT_FALSE(v) << variant;
        EXPECT_EQ(v.error().display(), "Photo analysis returned no features") << variant;
        // The thumbnail is written before the features are checked, so it stays although the call
        // fails.
        EXPECT_EQ(header_size(o.search->thumbs / "7.jpg"), "360 x 240") << variant;
    }
}

TEST(EmbedPhoto, ReadAndWriteFailuresAreReturnedAsTheyAre) {
    Opened o;
    // A photo that cannot be read: the decoder's input/output error, and no thumbnail.
    auto missing = Search::embed_photo(o.search->thumbs, *o.embedder, 3, (media_dir() / "gone.jpg").string());
    ASSERT_FALSE(missing);
    // The error has to keep its I/O kind on the way through embed_photo, so that callers can tell
    // an unreadable file from a bad one.
    EXPECT_TRUE(missing.error().is_io()) << missing.error().debug();
    EXPECT_FALSE(fs::exists(o.search->thumbs / "3.jpg"));
    // A thumbnail that cannot be written ends the call with the write's error.
    auto unwritable = Search::embed_photo_at(*o.embedder, (media_dir() / "red.jpg").string(),
                                             o.search->thumbs / "no such folder" / "4.jpg");
    ASSERT_FALSE(unwritable);
    EXPECT_TRUE(unwritable.error().is_io()) << unwritable.error().debug();
    // A photo whose bytes are not a JPEG: the codec's error, not a made-up vector.
    testkit::TempDir dir;
    // The name says JPEG and only the content is wrong, so the file gets past the check of its
    // kind and fails in the decoder.
    testkit::write_file(dir / "broken.jpg", "not a photo at all");
    auto broken = Search::embed_photo(o.search->thumbs, *o.embedder, 5, (dir / "broken.jpg").string());
    ASSERT_FALSE(broken);
    // Nothing was decoded, so there was nothing to make a thumbnail from.
    EXPECT_FALSE(fs::exists(o.search->thumbs / "5.jpg"));
}

namespace {

// A service over a fresh "search.db" with one folder, photo 1 and select 1.
struct Recorded {
    // Members are initialised in this order and both of those below use `folder`, so it has to
    // stay first. It is also destroyed last, after the service is released.
    ModelFolder folder;
    std::shared_ptr<Search> search = folder.open();
    fs::path db = folder.dir / "data" / "search.db";

    Recorded() {
        // The guard lives until the constructor returns, so the tests find the index unlocked.
        auto c = search->index.lock();
        auto ok = c->execute_batch(
            "INSERT INTO folders (id, path, added_at) VALUES (1, '/photos', '2026-01-01T00:00:00Z');"
            "INSERT INTO photos (id, folder_id, path, size, modified) VALUES (1, 1, '/photos/a.jpg', 10, 20);"
            "INSERT INTO selects (id, job_id, file_id, job_name, path, size, modified) "
            "VALUES (1, 'job', 3, 'Shoot', '/jobs/a.jpg', 10, 20);");
        if (!ok) throw std::runtime_error(ok.error().display());
    }
    // One row of `sql` as the sqlite3 command prints it.
    std::string query(const std::string& sql) const {
        // Reads the file from a separate process, so it sees only what has been committed. Columns
        // come back separated by "|" with a newline at the end. The SQL stands in double quotes in
        // the shell and must not hold double quotes, dollar signs or backticks itself.
        return testkit::run_capture("sqlite3 '" + db.string() + "' \"" + sql + "\"");
    }
};

// The other 511 values are small and finite, so `first` alone decides whether the vector can be
// stored.
std::vector<float> vector_of(float first) {
    std::vector<float> v(512, 0.01f);
    v[0] = first;
    return v;
}

}  // namespace

TEST(RecordEmbedding, AVectorIsStoredAsLittleEndianBytesWithTheModelAndTime) {
    for (const char* table : {"photos", "selects"}) {
        Recorded r;
        const bool photos = std::string(table) == "photos";
        // Photos and selects have separate record calls but must follow the same rules, so the
        // whole test runs once per table on a fresh database.
        auto record = [&](std::int64_t id, const Result<std::vector<float>>& outcome) {
            return photos ? r.search->record(id, outcome) : r.search->record_select(id, outcome);
        };
        auto where = [&](const std::string& cols) {
            return r.query("SELECT " + cols + " FROM " + table + " WHERE id = 1");
        };

        // The row was never embedded: the error is stored and the other three columns stay NULL.
        // The call itself succeeds, because its result tells whether the database write worked,
        // not whether the photo did.
        ASSERT_TRUE(record(1, Err(error::msg("Not a supported photo"))));
        EXPECT_EQ(where("error, embedding IS NULL, model IS NULL, indexed_at IS NULL"),
                  "Not a supported photo|1|1|1\n") << table;

        // 1.5f is 0x3FC00000.
        ASSERT_TRUE(record(1, vector_of(1.5f)));
        // 512 floats of 4 bytes make 2048 bytes. With the lowest byte first, 3FC00000 is stored as
        // 0000C03F. Success also clears the error stored just before.
        EXPECT_EQ(where("length(embedding), hex(substr(embedding, 1, 4)), model, error IS NULL"),
                  "2048|0000C03F|embeddinggemma-2-q4@daa72c5|1\n") << table;
        // Keeps the newline sqlite3 prints, which is why the lengths compared below both include
        // it and the Z is the last character but one.
        const std::string stored_at = where("indexed_at");
        EXPECT_EQ(stored_at.size(), std::string("2026-01-01T00:00:00Z\n").size()) << stored_at;
        EXPECT_EQ(stored_at[stored_at.size() - 2], 'Z') << stored_at;

        // An unusable vector, or an error, keeps the vector, model and time stored before.
        const float nan = std::numeric_limits<float>::quiet_NaN();
        // A single NaN or infinity among 512 values is enough to make the vector unusable, and so
        // is having no values.
        const std::pair<const char*, Result<std::vector<float>>> failures[] = {
            {"NaN", vector_of(nan)},
            {"infinity", vector_of(std::numeric_limits<float>::infinity())},
            {"empty", std::vector<float>{}},
            {"error", Err(error::msg("Photo analysis returned no features"))},
        };
        for (const auto& [what, outcome] : failures) {
            ASSERT_TRUE(record(1, outcome)) << what;
            // A failed outcome is stored with its own message, while the three unusable vectors
            // share one fixed text.
            const std::string want_error =
                std::string(what) == "error" ? "Photo analysis returned no features"
                                             : "The photo model returned an unusable result";
            EXPECT_EQ(where("error, hex(substr(embedding, 1, 4)), model, indexed_at"),
                      want_error + "|0000C03F|embeddinggemma-2-q4@daa72c5|" + stored_at.substr(0, stored_at.size() - 1) +
                          "\n")
                << table << " " << what;
        }

        // A later success clears the error; 2.0f is 0x40000000.
        ASSERT_TRUE(record(1, vector_of(2.0f)));
        EXPECT_EQ(where("error IS NULL, hex(substr(embedding, 1, 4)), model IS NOT NULL, indexed_at IS NOT NULL"),
                  "1|00000040|1|1\n") << table;

        // A row that is gone is no error and creates nothing.
        EXPECT_TRUE(record(99, vector_of(1.0f)));
        EXPECT_TRUE(record(99, Err(error::msg("Not a supported photo"))));
        // Still the one row from the set-up: recording updates rows and never inserts one for id
        // 99.
        EXPECT_EQ(r.query(std::string("SELECT COUNT(*) FROM ") + table), "1\n");
    }
}

TEST(RecordEmbedding, ADatabaseFailureIsReturned) {
    Recorded r;
    {
        // The inner scope frees the index lock before record_select is called.
        auto c = r.search->index.lock();
        ASSERT_TRUE(c->execute_batch("DROP TABLE selects"));
    }
    // The vector is a usable one, so the missing table is the only thing that can make this call
    // fail.
    auto stored = r.search->record_select(1, vector_of(1.0f));
    ASSERT_FALSE(stored);
    EXPECT_TRUE(stored.error().is_db()) << stored.error().debug();
}

TEST(SearchThumbs, RemovingSkipsMissingFilesAndSelectThumbnailsHaveTheirOwnNames) {
    Recorded r;
    fs::create_directories(r.search->thumbs);
    // Ids 1 and 3 get no file, so removal has to carry on past them to reach 4. "12.jpg" would be
    // lost to a match on part of the name, and "select-2.jpg" to one that mixed up photos and
    // selects with the same id.
    for (const char* name : {"2.jpg", "4.jpg", "12.jpg", "select-2.jpg"}) testkit::write_file(r.search->thumbs / name, "x");
    r.search->remove_thumbs({1, 2, 3, 4});
    EXPECT_FALSE(fs::exists(r.search->thumbs / "2.jpg"));
    EXPECT_FALSE(fs::exists(r.search->thumbs / "4.jpg"));
    EXPECT_TRUE(fs::exists(r.search->thumbs / "12.jpg"));
    EXPECT_TRUE(fs::exists(r.search->thumbs / "select-2.jpg"));
    EXPECT_EQ(Search::select_thumb_path(r.search->thumbs, 2), r.search->thumbs / "select-2.jpg");
    // A folder that is gone is no failure either.
    fs::remove_all(r.search->thumbs);
    // There is no result to check: an exception thrown for the missing folder would fail the test.
    r.search->remove_thumbs({12});
}
