/*
 * Checks how a cull result becomes XMP text, from a photo and its job through xmp::sidecar_of to
 * the keyword lists, the start tag and the whole document. The first two tests take the keeper
 * example end to end, once against a committed fixture and once through exiftool and exiv2. The
 * others pin single steps with exact strings: which keywords a state gives, which attributes it
 * writes, and how values are escaped and rounded. They share no state, so they can run in any
 * order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "xmp/values.hpp"
#include "xmp_test_support.hpp"

namespace vedeve::xmptest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The comparison covers the whole text, so even a change of blanks or attribute order in
// new_document needs the fixture changed with it.
TEST(SidecarValues, TheKeeperExampleGivesTheGoldenDocument) {
    EXPECT_EQ(xmp::new_document(keeper_example()), fixture("keeper.xmp"));
}

// run_tool keeps standard error apart from the output, so an empty err shows that the reader
// accepted the packet without a warning.
TEST(SidecarValues, OutsideReadersReadTheKeeperExample) {
    testkit::TempDir dir;
    const auto path = dir / "IMG_0001.xmp";
    testkit::write_file(path, xmp::new_document(keeper_example()));

    const auto exiftool = run_tool("exiftool -j -n -XMP:all " + path.string(), dir);
    EXPECT_EQ(exiftool.err, "");
    // Checked in the raw text, because parsing turns 1.50 into the number 1.5 and the second
    // decimal would be lost.
    EXPECT_THAT(exiftool.out, HasSubstr("\"Score\": 1.50,"));
    // exiftool -j prints an array with one object per file, hence at(0). With -n the values stay
    // numbers, so Orientation compares with 1 and not with a description.
    const auto tags = nlohmann::json::parse(exiftool.out).at(0);
    EXPECT_EQ(tags.at("Rating"), 3);
    EXPECT_EQ(tags.at("Label"), "Green");
    EXPECT_EQ(tags.at("Pick"), 1);
    EXPECT_EQ(tags.at("Good"), true);
    EXPECT_EQ(tags.at("State"), "keeper");
    EXPECT_EQ(tags.at("StackId"), 4);
    EXPECT_EQ(tags.at("Orientation"), 1);
    // JSON arrays compare in order, so this also pins the order of the keywords in the bag.
    EXPECT_EQ(tags.at("Subject"), nlohmann::json({"Vusk", "Keeper", "First look", "Solo", "Smith"}));
    EXPECT_EQ(tags.at("HierarchicalSubject"),
              nlohmann::json({"Vusk|Cull|Keeper", "Vusk|Moment|First look", "Vusk|People|Solo", "Vusk|Shoot|Smith"}));

    const auto exiv2 = run_tool("exiv2 -px " + path.string(), dir);
    EXPECT_EQ(exiv2.err, "");
    EXPECT_THAT(exiv2.out, HasSubstr("Xmp.xmp.Rating"));
    EXPECT_THAT(exiv2.out, HasSubstr("Xmp.xmp.Label"));
    EXPECT_THAT(exiv2.out, HasSubstr("Xmp.tiff.Orientation"));
    EXPECT_THAT(exiv2.out, HasSubstr("Xmp.dc.subject"));
    EXPECT_THAT(exiv2.out, HasSubstr("Xmp.lr.hierarchicalSubject"));
}

struct ValuesCase {
    const char* name;
    cull::CullPhoto photo;
    db::JobRow job;
    // Expected results, in the order they are written: state, reasons, moment, people, shoot.
    std::vector<std::string> hierarchical;
    std::vector<std::string> flat;
    // The single reason text: the first of the photo's reasons, "Similar frame" for a similar
    // photo without any, otherwise empty.
    std::string reason;
};

TEST(SidecarValues, KeywordsAndReasonFollowTheState) {
    // Flat keywords are "Vusk" and then the last part of each path, without repeats:
    // "Vusk|Shoot|A|B" adds "B", and a shoot named "Keeper" adds nothing to a keeper. A reason can
    // give text without a keyword (NotChosen), and Duplicate on a keeper gives neither. Moments
    // match by exact case, so "First Look" falls to "Other". An empty job name falls back to the
    // folder name; if that is empty too, the shoot keyword is left out.
    const std::vector<ValuesCase> cases = {
        {"similar", photo(CullState::Similar), job_named("Smith"), {"Vusk|Cull|Similar", "Vusk|Shoot|Smith"},
         {"Vusk", "Similar", "Smith"}, "Similar frame"},
        {"reject with three reasons", photo(CullState::Reject, {Reason::Soft, Reason::Eyes, Reason::Duplicate}),
         job_named("Smith"),
         {"Vusk|Cull|Reject", "Vusk|Check|Soft focus", "Vusk|Check|Eyes closed", "Vusk|Cull|Duplicate", "Vusk|Shoot|Smith"},
         {"Vusk", "Reject", "Soft focus", "Eyes closed", "Duplicate", "Smith"}, "Soft focus"},
        {"keeper with duplicate is no duplicate", photo(CullState::Keeper, {Reason::Duplicate}), job_named("S"),
         {"Vusk|Cull|Keeper", "Vusk|Shoot|S"}, {"Vusk", "Keeper", "S"}, ""},
        {"look without reasons", photo(CullState::Look), job_named("S"), {"Vusk|Cull|Needs a look", "Vusk|Shoot|S"},
         {"Vusk", "Needs a look", "S"}, ""},
        {"look not chosen", photo(CullState::Look, {Reason::NotChosen}), job_named("S"),
         {"Vusk|Cull|Needs a look", "Vusk|Shoot|S"}, {"Vusk", "Needs a look", "S"}, "Not chosen"},
        {"family group", photo(CullState::Keeper, {}, 0, "family group"), job_named("S"),
         {"Vusk|Cull|Keeper", "Vusk|Moment|Family", "Vusk|Shoot|S"}, {"Vusk", "Keeper", "Family", "S"}, ""},
        {"other", photo(CullState::Keeper, {}, 0, "other"), job_named("S"),
         {"Vusk|Cull|Keeper", "Vusk|Moment|Other", "Vusk|Shoot|S"}, {"Vusk", "Keeper", "Other", "S"}, ""},
        {"unknown moment", photo(CullState::Keeper, {}, 0, "First Look"), job_named("S"),
         {"Vusk|Cull|Keeper", "Vusk|Moment|Other", "Vusk|Shoot|S"}, {"Vusk", "Keeper", "Other", "S"}, ""},
        {"two faces", photo(CullState::Keeper, {}, 2), job_named("S"),
         {"Vusk|Cull|Keeper", "Vusk|People|Couple", "Vusk|Shoot|S"}, {"Vusk", "Keeper", "Couple", "S"}, ""},
        {"seven faces", photo(CullState::Keeper, {}, 7), job_named("S"),
         {"Vusk|Cull|Keeper", "Vusk|People|Group", "Vusk|Shoot|S"}, {"Vusk", "Keeper", "Group", "S"}, ""},
        {"empty job name", photo(CullState::Keeper), job_named("", "Folder"), {"Vusk|Cull|Keeper", "Vusk|Shoot|Folder"},
         {"Vusk", "Keeper", "Folder"}, ""},
        {"no names", photo(CullState::Keeper), job_named(std::nullopt, ""), {"Vusk|Cull|Keeper"}, {"Vusk", "Keeper"}, ""},
        {"bar in shoot", photo(CullState::Keeper), job_named("A|B"), {"Vusk|Cull|Keeper", "Vusk|Shoot|A|B"},
         {"Vusk", "Keeper", "B"}, ""},
        {"shoot named like a state", photo(CullState::Keeper), job_named("Keeper"), {"Vusk|Cull|Keeper", "Vusk|Shoot|Keeper"},
         {"Vusk", "Keeper"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = xmp::sidecar_of(c.photo, c.job);
        EXPECT_EQ(xmp::hierarchical_keywords(s), c.hierarchical);
        EXPECT_EQ(xmp::flat_keywords(s), c.flat);
        EXPECT_EQ(s.reason, c.reason);
    }
}

TEST(SidecarValues, StartTagWritesEachStatesAttributes) {
    // No kept namespaces or attributes are passed, so the tag holds only the program's own values.
    const auto open = [](CullState state) {
        auto s = xmp::sidecar_of(photo(state, {}, 0, {}, -0.333), job_named("S"));
        return xmp::description_open("", {}, {}, s, " ");
    };
    // Compared whole to show what a similar photo leaves out: it has neither a label nor
    // xmpDM:good.
    EXPECT_EQ(open(CullState::Similar),
              "<rdf:Description rdf:about=\"\"    xmp:Rating=\"1\"    xmpDM:pick=\"0\"    vusk:State=\"similar\"    "
              "vusk:StackId=\"0\"    vusk:Score=\"-0.33\"    vusk:Reason=\"Similar frame\">");
    // The text runs from xmpDM:pick straight on to vusk:State, which proves that no xmpDM:good
    // stands between them.
    EXPECT_THAT(open(CullState::Look), HasSubstr("xmp:Rating=\"2\"    xmp:Label=\"Yellow\"    xmpDM:pick=\"0\"    vusk:State"));
    EXPECT_THAT(open(CullState::Reject),
                HasSubstr("xmp:Rating=\"0\"    xmp:Label=\"Red\"    xmpDM:pick=\"-1\"    xmpDM:good=\"False\""));
    // sidecar_of leaves the orientation unset; the caller fills it in, as keeper_example does.
    EXPECT_THAT(open(CullState::Similar), Not(HasSubstr("tiff:Orientation")));
    // A sidecar without a score still writes the attribute, with an empty value.
    xmp::Sidecar none;
    EXPECT_THAT(xmp::description_open("", {}, {}, none, "\n"), HasSubstr("vusk:Score=\"\""));
}

TEST(SidecarValues, KeptValuesStandAndOwnValuesAreEscaped) {
    // This job name holds all five characters that XML escapes.
    auto s = xmp::sidecar_of(photo(CullState::Keeper), job_named("R&D <\"'>"));
    // The namespace value is passed already escaped and must come out unchanged, since escaping it
    // again would give "u&amp;amp;". Quotes in the about value and in kept attributes do get
    // escaped, or they would end the attribute early.
    const auto tag = xmp::description_open("a\"b", {{"xmlns:x", "u&amp;"}}, {{"x:T", "say \"hi\""}}, s, "\n");
    EXPECT_THAT(tag, HasSubstr("rdf:about=\"a&quot;b\""));
    EXPECT_THAT(tag, HasSubstr("xmlns:x=\"u&amp;\""));
    EXPECT_THAT(tag, HasSubstr("x:T=\"say &quot;hi&quot;\""));
    const auto doc = xmp::new_document(s);
    EXPECT_THAT(doc, HasSubstr("<rdf:li>Vusk|Shoot|R&amp;D &lt;&quot;&apos;&gt;</rdf:li>"));
    EXPECT_THAT(doc, HasSubstr("<rdf:li>R&amp;D &lt;&quot;&apos;&gt;</rdf:li>"));
}

TEST(SidecarValues, KeywordElementWritesEachValueInOrder) {
    EXPECT_EQ(xmp::keyword_element("dc:subject", {}), "<dc:subject><rdf:Bag></rdf:Bag></dc:subject>");
    // Repeats and outer blanks stay, as dropping repeats is left to flat_keywords. Values must be
    // passed unescaped: "&amp;" is taken as literal text and becomes "&amp;amp;".
    EXPECT_EQ(xmp::keyword_element("lr:hierarchicalSubject", {"B", " a ", "B", "&amp; <x> \"q\""}),
              "<lr:hierarchicalSubject><rdf:Bag><rdf:li>B</rdf:li><rdf:li> a </rdf:li><rdf:li>B</rdf:li>"
              "<rdf:li>&amp;amp; &lt;x&gt; &quot;q&quot;</rdf:li></rdf:Bag></lr:hierarchicalSubject>");
    // The element name is written as it is, so the caller must pass a valid one.
    EXPECT_EQ(xmp::keyword_element("a&b<", {"x"}), "<a&b<><rdf:Bag><rdf:li>x</rdf:li></rdf:Bag></a&b<>");
    EXPECT_EQ(xmp::esc("&<>\"'"), "&amp;&lt;&gt;&quot;&apos;");
}

TEST(SidecarValues, KeywordBagsEscapeEachValueOnceAndKeepTheList) {
    const struct {
        std::vector<std::string> values;
        std::string bag;
    } cases[] = {
        {{}, "<rdf:Bag></rdf:Bag>"},
        {{"R&D <\"x\">"}, "<rdf:Bag><rdf:li>R&amp;D &lt;&quot;x&quot;&gt;</rdf:li></rdf:Bag>"},
        {{"&amp;"}, "<rdf:Bag><rdf:li>&amp;amp;</rdf:li></rdf:Bag>"},
        {{"it's"}, "<rdf:Bag><rdf:li>it&apos;s</rdf:li></rdf:Bag>"},
        {{"b", "a", "b", "b"},
         "<rdf:Bag><rdf:li>b</rdf:li><rdf:li>a</rdf:li><rdf:li>b</rdf:li><rdf:li>b</rdf:li></rdf:Bag>"},
    };
    // Both keyword elements must give the same bag for the same values, whichever name they carry.
    for (const auto& c : cases) {
        EXPECT_EQ(xmp::keyword_element("dc:subject", c.values), "<dc:subject>" + c.bag + "</dc:subject>");
        EXPECT_EQ(xmp::keyword_element("lr:hierarchicalSubject", c.values),
                  "<lr:hierarchicalSubject>" + c.bag + "</lr:hierarchicalSubject>");
    }
}

TEST(SidecarValues, ScoreHasExactlyTwoDecimals) {
    // The score is rounded, not cut: 12.345678 gives 12.35. The closing quote in the expected text
    // makes a third decimal fail.
    for (auto [score, text] : std::vector<std::pair<double, std::string>>{{1.5, "1.50"}, {-0.333, "-0.33"}, {0, "0.00"},
                                                                          {12.345678, "12.35"}}) {
        auto s = xmp::sidecar_of(photo(CullState::Keeper, {}, 0, {}, score), job_named("S"));
        EXPECT_THAT(xmp::description_open("", {}, {}, s, " "), HasSubstr("vusk:Score=\"" + text + "\"")) << score;
    }
}

}  // namespace
}  // namespace vedeve::xmptest
