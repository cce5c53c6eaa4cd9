// Sidecars that other photo tools wrote, made here at test time by exiftool, exiv2 and darktable-cli
// (and Lightroom's form from the committed fixtures), merged with a photo's cull values. For each:
// exiftool and exiv2 read the program's values once, every property the file held before is still
// there with its value, and darktable imports the user's keywords with the program's label and
// rating from it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "xmp/merge.hpp"
#include "xmp_test_support.hpp"

namespace vedeve::xmptest {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

bool have(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

struct Made {
    std::string name;
    std::string text;
    // The user's flat keywords, and the program's earlier ones that must go.
    std::vector<std::string> user_flat;
    std::vector<std::string> gone;
    // The tags darktable should take from the user's keywords: the user's hierarchy where the file
    // has one, else the flat keywords.
    std::vector<std::string> user_tags;
};

const std::string kPacket =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\"/></rdf:RDF></x:xmpmeta>\n";

// A small JPEG for the tools that want a photo.
fs::path jpeg_at(const testkit::TempDir& dir, const std::string& name) {
    const auto p = dir / name;
    testkit::run_capture("vips black " + quoted(p) + " 32 24");
    return p;
}

std::vector<Made> outside_sidecars(const testkit::TempDir& dir) {
    std::vector<Made> made;

    // exiftool's sidecar of a photo: one description per namespace, everything in element form.
    {
        const auto jpeg = jpeg_at(dir, "exiftool.jpg");
        testkit::run_capture("exiftool -q -overwrite_original -Make=Canon '-Model=EOS R5' -Orientation#=6 "
                             "-XMP-dc:Subject=Wedding -XMP-dc:Subject=Paris -XMP-xmp:Rating=4 -XMP-xmp:Label=Blue "
                             "-XMP-photoshop:City=Paris " + quoted(jpeg));
        testkit::run_capture("exiftool -q -o " + quoted(dir / "exiftool.xmp") + " " + quoted(jpeg));
        made.push_back({"exiftool -o", testkit::read_file(dir / "exiftool.xmp"), {"Wedding", "Paris"}, {}, {"Wedding", "Paris"}});
    }
    // The program's own sidecar after the user added a keyword and a city with exiftool, which
    // writes the whole file again in its own layout.
    {
        auto look = xmp::sidecar_of(photo(CullState::Look, {}, 2, "ceremony", 0.8, 2), job_named("Jones"));
        look.orientation = 8;
        testkit::write_file(dir / "own.xmp", xmp::new_document(look));
        testkit::run_capture("exiftool -q -overwrite_original -XMP-dc:Subject+=Wedding -XMP-photoshop:City=Paris " +
                             quoted(dir / "own.xmp"));
        made.push_back({"own, edited by exiftool", testkit::read_file(dir / "own.xmp"), {"Wedding"},
                        {"Needs a look", "Ceremony", "Couple", "Jones", "Vusk|Cull|Needs a look"}, {"Wedding"}});
    }
    // exiv2's sidecar: one description, simple properties as attributes.
    {
        testkit::write_file(dir / "exiv2.xmp", kPacket);
        testkit::run_capture("exiv2 -M'set Xmp.dc.subject XmpBag Wedding' -M'set Xmp.dc.subject Paris' "
                             "-M'set Xmp.lr.hierarchicalSubject XmpBag Places|Paris' -M'set Xmp.xmp.Rating 4' "
                             "-M'set Xmp.xmp.Label Blue' -M'set Xmp.tiff.Orientation 6' "
                             "-M'set Xmp.photoshop.City Paris' " + quoted(dir / "exiv2.xmp"));
        made.push_back({"exiv2", testkit::read_file(dir / "exiv2.xmp"), {"Wedding", "Paris"}, {}, {"Places|Paris"}});
    }
    // darktable's own sidecar, written on import with its history and tags.
    if (have("darktable-cli")) {
        const auto jpeg = jpeg_at(dir, "dt.jpg");
        testkit::write_file(dir / "dt.jpg.xmp",
                            "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                            "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
                            "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                            "xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\" xmp:Rating=\"4\" xmp:Label=\"Blue\">"
                            "<dc:subject><rdf:Bag><rdf:li>Wedding</rdf:li><rdf:li>Paris</rdf:li></rdf:Bag></dc:subject>"
                            "<lr:hierarchicalSubject><rdf:Bag><rdf:li>Wedding</rdf:li><rdf:li>Places|Paris</rdf:li>"
                            "</rdf:Bag></lr:hierarchicalSubject></rdf:Description></rdf:RDF></x:xmpmeta>\n");
        const auto config = dir / "dt-write";
        testkit::run_capture("darktable-cli " + quoted(jpeg) + " " + quoted(dir / "dt-out.jpg") +
                             " --core --configdir " + quoted(config) + " --cachedir " + quoted(config / "cache") +
                             " --library " + quoted(config / "library.db") +
                             " --conf 'write_sidecar_files=on import' >/dev/null 2>&1");
        const auto text = testkit::read_file(dir / "dt.jpg.xmp");
        EXPECT_THAT(text, HasSubstr("darktable:history")) << "darktable-cli didn't write its sidecar";
        made.push_back({"darktable", text, {"Wedding", "Paris"}, {}, {"Wedding", "Places|Paris"}});
    }
    // Lightroom's form, and an older Adobe tool's "xap" prefix.
    made.push_back({"lightroom.xmp", fixture("lightroom.xmp"), {"Wedding", "Vuskish", "R&D", "Café"}, {"Vusk|x"},
                    {"Places|Paris"}});
    made.push_back({"xap.xmp", fixture("xap.xmp"), {}, {}, {}});
    return made;
}

nlohmann::json exiftool_json(const fs::path& file, const testkit::TempDir& dir) {
    const auto run = run_tool("exiftool -j -n -struct -XMP:all " + quoted(file), dir);
    EXPECT_EQ(run.err, "");
    auto all = nlohmann::json::parse(run.out);
    return all.at(0);
}

std::vector<std::string> strings(const nlohmann::json& v) {
    std::vector<std::string> out;
    if (v.is_array()) {
        for (const auto& e : v) out.push_back(e.is_string() ? e.get<std::string>() : e.dump());
    } else if (!v.is_null()) {
        out.push_back(v.is_string() ? v.get<std::string>() : v.dump());
    }
    return out;
}

// exiv2's line for one key: its value column, once.
std::vector<std::string> exiv2_values(const std::string& listing, const std::string& key) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < listing.size()) {
        auto end = listing.find('\n', at);
        if (end == std::string::npos) end = listing.size();
        const auto line = listing.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(key + " ")) continue;
        // key, type, count, value: the value starts after the third run of blanks.
        std::size_t pos = 0;
        for (int field = 0; field < 3; ++field) {
            pos = line.find_first_not_of(' ', line.find(' ', pos));
        }
        out.push_back(pos == std::string::npos ? "" : line.substr(pos));
    }
    return out;
}

struct Darktable {
    int rating = -1;
    std::set<int> labels;
    std::set<std::string> tags;
};

// What darktable imports from `sidecar` as the sidecar of a photo, read from its library.
Darktable darktable_import(const std::string& sidecar, const testkit::TempDir& dir, const std::string& tag) {
    const auto folder = dir / ("dt-" + tag);
    fs::create_directories(folder);
    const auto jpeg = jpeg_at(dir, "dt-" + tag + "/photo.jpg");
    testkit::write_file(folder / "photo.jpg.xmp", sidecar);
    const auto config = folder / "config";
    testkit::run_capture("darktable-cli " + quoted(jpeg) + " " + quoted(folder / "out.jpg") + " --core --configdir " +
                         quoted(config) + " --cachedir " + quoted(config / "cache") + " --library " +
                         quoted(config / "library.db") + " >/dev/null 2>&1");
    const auto query = [&](const std::string& sql) {
        return testkit::run_capture("sqlite3 -batch -noheader " + quoted(config / "library.db") + " \"ATTACH '" +
                                    (config / "data.db").string() + "' AS d; " + sql + "\"");
    };
    Darktable d;
    d.rating = std::stoi(query("SELECT flags & 7 FROM images"));
    std::istringstream labels(query("SELECT color FROM color_labels"));
    for (std::string line; std::getline(labels, line);)
        if (!line.empty()) d.labels.insert(std::stoi(line));
    std::istringstream tags(query("SELECT t.name FROM tagged_images ti JOIN d.tags t ON t.id = ti.tagid"));
    for (std::string line; std::getline(tags, line);)
        if (!line.empty() && !line.starts_with("darktable|")) d.tags.insert(line);
    return d;
}

TEST(SidecarOutsideTools, MergedSidecarsOfOtherToolsReadBackEverywhere) {
    for (const char* tool : {"exiftool", "exiv2", "vips"})
        if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
    const bool darktable = have("darktable-cli");
    testkit::TempDir dir;
    const auto sidecar = keeper_example();  // rating 3, label Green, orientation 1
    // The properties the program owns, as exiftool names them.
    const std::set<std::string> ours = {"Rating", "Label", "Pick", "Good", "Orientation", "Subject",
                                        "HierarchicalSubject", "State", "StackId", "Score", "Reason"};

    const auto all = outside_sidecars(dir);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto& made = all[i];
        SCOPED_TRACE(made.name);
        const auto before_path = dir / "before.xmp";
        testkit::write_file(before_path, made.text);
        const auto before = exiftool_json(before_path, dir);

        auto result = xmp::try_merge(made.text, sidecar);
        ASSERT_TRUE(result) << result.error().display();
        const auto after_path = dir / "after.xmp";
        testkit::write_file(after_path, *result);
        EXPECT_EQ(xmp::try_merge(*result, sidecar).value_or(""), *result) << "a second merge changes it";

        // exiftool: the program's values, the user's keywords, and every other property as it was.
        const auto after = exiftool_json(after_path, dir);
        EXPECT_FALSE(after.contains("Warning")) << after.dump();
        EXPECT_EQ(after.value("Rating", -1), 3);
        EXPECT_EQ(after.value("Label", ""), "Green");
        EXPECT_EQ(after.value("Orientation", -1), 1);
        const auto subjects = strings(after.value("Subject", nlohmann::json()));
        const auto hierarchy = strings(after.value("HierarchicalSubject", nlohmann::json()));
        for (const auto& k : made.user_flat) EXPECT_THAT(subjects, Contains(k));
        for (const auto& k : {"Vusk", "Keeper", "First look", "Solo", "Smith"}) EXPECT_THAT(subjects, Contains(k));
        for (const auto& k : made.gone) {
            EXPECT_THAT(subjects, Not(Contains(k)));
            EXPECT_THAT(hierarchy, Not(Contains(k)));
        }
        EXPECT_THAT(hierarchy, Contains("Vusk|Cull|Keeper"));
        for (const auto& [key, value] : before.items()) {
            if (ours.contains(key) || key == "SourceFile") continue;
            EXPECT_EQ(after.value(key, nlohmann::json()), value) << key;
        }

        // exiv2: accepts the packet (it says so only on its standard error) and reads each value once.
        const auto exiv2 = run_tool("exiv2 -px " + quoted(after_path), dir);
        EXPECT_EQ(exiv2.err, "");
        EXPECT_EQ(exiv2_values(exiv2.out, "Xmp.xmp.Rating"), std::vector<std::string>{"3"});
        EXPECT_EQ(exiv2_values(exiv2.out, "Xmp.xmp.Label"), std::vector<std::string>{"Green"});
        EXPECT_EQ(exiv2_values(exiv2.out, "Xmp.tiff.Orientation"), std::vector<std::string>{"top, left"});
        EXPECT_EQ(exiv2_values(exiv2.out, "Xmp.dc.subject").size(), 1u);
        EXPECT_EQ(exiv2_values(exiv2.out, "Xmp.lr.hierarchicalSubject").size(), 1u);

        // darktable: reads the hierarchy first; the user's keywords must be in it.
        if (darktable) {
            const auto dt = darktable_import(*result, dir, std::to_string(i));
            EXPECT_EQ(dt.rating, 3);
            EXPECT_EQ(dt.labels, std::set<int>{2});  // green
            for (const auto& t : made.user_tags) EXPECT_THAT(dt.tags, Contains(t));
            EXPECT_THAT(dt.tags, Contains("Vusk|Cull|Keeper"));
        }
    }
    if (!darktable) std::cout << "darktable-cli is not installed: its import was not checked\n";
}

}  // namespace
}  // namespace vedeve::xmptest
