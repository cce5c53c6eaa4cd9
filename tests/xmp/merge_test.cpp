#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "xmp/merge.hpp"
#include "xmp_test_support.hpp"

namespace vedeve::xmptest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::string merged(const std::string& text, const xmp::Sidecar& s = keeper_example()) {
    auto r = xmp::try_merge(text, s);
    if (!r) throw std::runtime_error(r.error().display());
    return *r;
}

std::string merge_error(const std::string& text) {
    auto r = xmp::try_merge(text, keeper_example());
    return r ? std::string("merged") : r.error().display();
}

std::size_t count(const std::string& hay, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
    return n;
}

xmp::Sidecar reject_sidecar() {
    auto s = xmp::sidecar_of(photo(CullState::Reject), job_named(std::nullopt, ""));
    s.orientation = 1;
    return s;
}

TEST(SidecarMerge, ForeignContentStaysByteForByte) {
    const auto before = fixture("foreign.xmp");
    const auto after = merged(before);
    for (const char* kept : {"<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" "
                             "x:xmptk=\"Adobe XMP Core 7.0\">\n <rdf:RDF",
                             "\n   <!-- edited on the road -->\n   <dc:title>\n    <rdf:Alt>\n     <rdf:li "
                             "xml:lang=\"x-default\">Ceremony &amp; vows</rdf:li>\n    </rdf:Alt>\n   </dc:title>\n",
                             "</rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>\n"})
        EXPECT_THAT(after, HasSubstr(kept));
    // The start tag is new: the file's declarations, its kept attributes, then the program's.
    EXPECT_THAT(after, HasSubstr("<rdf:Description rdf:about=\"\"\n   xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
                                 "   xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"\n"
                                 "   xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
                                 "   xmlns:vusk=\"https://vuskfolio.com/ns/cull/1.0/\"\n"
                                 "   xmlns:xmpDM=\"http://ns.adobe.com/xmp/1.0/DynamicMedia/\"\n"
                                 "   xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\"\n"
                                 "   xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"\n"
                                 "   xmp:CreatorTool=\"Darktable 4.6\"\n   crs:Exposure2012=\"+0.35\"\n   xmp:Rating=\"3\""));
    EXPECT_THAT(after, Not(HasSubstr("vusk:Anything")));
    EXPECT_THAT(after, Not(HasSubstr("reject")));
    EXPECT_EQ(count(after, "xmp:Rating"), 1u);
    // The property element is dropped, the white space before it stays; the missing bags follow
    // the text that stood before the end tag.
    EXPECT_THAT(after, HasSubstr("</dc:title>\n   \n  \n   <dc:subject>"));
    EXPECT_EQ(merged(after), after);
}

TEST(SidecarMerge, KeywordBagsKeepTheUsersWordsAndReplaceTheProgramsOwn) {
    const auto after = merged(fixture("lightroom.xmp"), reject_sidecar());
    // "Keeper" was the flat word of the earlier decision (its hierarchy says so): it goes too.
    EXPECT_THAT(after, HasSubstr("<dc:subject><rdf:Bag><rdf:li>Wedding</rdf:li>"
                                 "<rdf:li>Vuskish</rdf:li><rdf:li>R&amp;D</rdf:li><rdf:li>Café</rdf:li>"
                                 "<rdf:li>Vusk</rdf:li><rdf:li>Reject</rdf:li></rdf:Bag></dc:subject>"));
    EXPECT_THAT(after, HasSubstr("<lr:hierarchicalSubject><rdf:Bag><rdf:li>Places|Paris</rdf:li>"
                                 "<rdf:li>Vusk|Cull|Reject</rdf:li></rdf:Bag></lr:hierarchicalSubject>"));
    // rdf:RDF declares dc and xmp already: the description declares only the others.
    EXPECT_THAT(after, Not(HasSubstr("   xmlns:dc=")));
    EXPECT_THAT(after, Not(HasSubstr("   xmlns:xmp=")));
    EXPECT_THAT(after, HasSubstr("   xmlns:xmpDM="));
    EXPECT_EQ(merged(after, reject_sidecar()), after);
}

TEST(SidecarMerge, BagValuesDecodeAndTrim) {
    EXPECT_EQ(*xmp::bag_values("<dc:subject><rdf:Bag><rdf:li> R&amp;D </rdf:li><rdf:li>&#233;&#xE9;</rdf:li>"
                               "<rdf:li><![CDATA[<x>]]><!-- c --></rdf:li><rdf:li/>\n</rdf:Bag></dc:subject>"),
              (std::vector<std::string>{"R&D", "éé", "<x>", ""}));
    EXPECT_EQ(*xmp::bag_values("<a><li>x<li>y</li>z</li></a>"), (std::vector<std::string>{"xy"}));
    EXPECT_THAT(xmp::bag_values("<a><li>&bogus;</li></a>").error().display(),
                StartsWith("This sidecar isn't valid XMP: undefined entity"));
}

TEST(SidecarMerge, MissingBagsAndEndTagsAreAdded) {
    const auto empty = merged(fixture("empty_description.xmp"));
    EXPECT_THAT(empty, HasSubstr("xmp:CreatorTool=\"Camera\"\n   xmp:Rating=\"3\""));
    EXPECT_THAT(empty, HasSubstr("tiff:Orientation=\"1\">\n   <dc:subject><rdf:Bag><rdf:li>Vusk</rdf:li>"));
    EXPECT_THAT(empty, HasSubstr("</rdf:Bag></lr:hierarchicalSubject>\n  </rdf:Description>\n </rdf:RDF>"));

    // After the text that stood before the end tag.
    const auto crlf = merged(fixture("crlf.xmp"));
    EXPECT_THAT(crlf, HasSubstr("rdf:about=\"\"\r\n   xmlns:xmp="));
    EXPECT_THAT(crlf, HasSubstr("tiff:Orientation=\"1\">\r\n  \r\n   <dc:subject>"));
    EXPECT_THAT(crlf, HasSubstr("</dc:subject>\r\n   <lr:hierarchicalSubject>"));
    EXPECT_THAT(crlf, HasSubstr("</lr:hierarchicalSubject></rdf:Description>\r\n </rdf:RDF>\r\n"));
    EXPECT_EQ(count(crlf, "\n"), count(crlf, "\r\n"));

    // Only the missing one of the two.
    const auto one = merged("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"" + std::string(xmp::kRdfUri) +
                            "\"><rdf:Description><dc:subject><rdf:Bag/></dc:subject></rdf:Description></rdf:RDF></x:xmpmeta>");
    EXPECT_EQ(count(one, "<dc:subject>"), 1u);
    EXPECT_THAT(one, HasSubstr("</dc:subject>\n   <lr:hierarchicalSubject>"));
}

TEST(SidecarMerge, SingleQuotedValueIsWrittenBackEscaped) {
    const auto after = merged(fixture("single_quote.xmp"));
    EXPECT_THAT(after, HasSubstr("photoshop:Headline=\"The &quot;first&quot; look\""));
    EXPECT_EQ(merged(after), after);
}

TEST(SidecarMerge, BrokenSidecarsFailWithTheirMessage) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"no_description.xmp", "This sidecar isn't XMP: it has no rdf:Description"},
        {"mismatched.xmp", "This sidecar isn't valid XMP: mismatched tag at line 4, column 20"},
        {"cut.xmp", "This sidecar isn't valid XMP: rdf:Description is not closed"},
        {"bogus_entity.xmp", "This sidecar isn't valid XMP: undefined entity at line 4, column 34"},
    };
    for (const auto& [name, message] : cases) EXPECT_EQ(merge_error(fixture(name)), message) << name;
    const std::string rdf = "<rdf:RDF xmlns:rdf=\"" + std::string(xmp::kRdfUri) + "\"";
    // Expat refuses a duplicated attribute wherever it stands, also after the description.
    EXPECT_EQ(merge_error(rdf + " a=\"1\" a=\"2\"><rdf:Description/></rdf:RDF>"),
              "This sidecar isn't valid XMP: duplicate attribute at line 1, column 72");
    EXPECT_THAT(merge_error(rdf + "><rdf:Description/><x b=\"1\" b=\"2\"/></rdf:RDF>"), StartsWith("This sidecar isn't valid XMP: duplicate attribute"));
    EXPECT_EQ(merge_error(""), "This sidecar isn't valid XMP: no element found at line 1, column 1");
    EXPECT_EQ(merge_error("<!DOCTYPE x [<!ENTITY e \"<xmp:Rating>1</xmp:Rating>\">]>" + rdf +
                          "><rdf:Description>&e;</rdf:Description></rdf:RDF>"),
              "This sidecar isn't valid XMP: it declares an entity");
}

// Where the program's properties stand in other descriptions, in element form or under another
// prefix of their namespace (as exiftool, Lightroom and older Adobe tools write them), they are
// updated where they stand, every other place that states one loses it, and the merged
// description's start tag doesn't state it again.
TEST(SidecarMerge, PropertiesElsewhereAreUpdatedWhereTheyStand) {
    struct Case {
        std::string fixture;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const std::vector<Case> cases = {
        {"exiftool.xmp",
         {"<tiff:Make>Canon</tiff:Make>", "  xmlns:xmp='http://ns.adobe.com/xap/1.0/'>\n  <xmp:Rating>3</xmp:Rating>\n",
          "xmp:Label=\"Green\"", "tiff:Orientation=\"1\""},
         {"xmp:Rating=", ">4<"}},
        {"xap.xmp", {"xap:Rating=\"3\"", "xmp:Label=\"Green\""}, {"xmp:Rating=", "xap:Rating=\"4\""}},
        {"later_subject.xmp",
         {"<dc:subject><rdf:Bag><rdf:li>Wedding</rdf:li><rdf:li>Vusk</rdf:li><rdf:li>Keeper</rdf:li>",
          "<lr:hierarchicalSubject><rdf:Bag><rdf:li>Wedding</rdf:li><rdf:li>Vusk|Cull|Keeper</rdf:li>",
          "xmp:CreatorTool=\"Camera\""},
         {}},
        {"dc2.xmp",
         {"<dc2:subject><rdf:Bag><rdf:li>Wedding</rdf:li><rdf:li>Vusk</rdf:li>",
          "<lr:hierarchicalSubject><rdf:Bag><rdf:li>Wedding</rdf:li><rdf:li>Vusk|Cull|Keeper</rdf:li>"},
         {"<dc:subject>"}},
        {"later_vusk.xmp",
         {"xmlns:vusk=\"https://vuskfolio.com/ns/cull/1.0/\" vusk:State=\"reject\"/>", "xmp:Rating=\"0\""},
         {"keeper", "xmp:Rating=\"1\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const auto s = c.fixture == "later_vusk.xmp" ? reject_sidecar() : keeper_example();
        const auto after = merged(fixture(c.fixture), s);
        for (const auto& p : c.present) EXPECT_THAT(after, HasSubstr(p));
        for (const auto& a : c.absent) EXPECT_THAT(after, Not(HasSubstr(a)));
        EXPECT_EQ(count(after, ":Rating=") + count(after, "Rating>") / 2, 1u);
        EXPECT_EQ(count(after, "State="), 1u);
        EXPECT_EQ(count(after, "subject>"), 2u);
        EXPECT_EQ(merged(after, s), after);
    }
}

// A keyword bag written as an attribute can't hold the program's keywords; a property nested in
// another one of the program's can't be updated in one place.
TEST(SidecarMerge, PropertiesTheMergeCantUpdateAreRefused) {
    const std::string rdf = "<rdf:RDF xmlns:rdf=\"" + std::string(xmp::kRdfUri) + "\">";
    EXPECT_EQ(merge_error(rdf + "<rdf:Description/><rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                                "dc:subject=\"Wedding\"/></rdf:RDF>"),
              "This sidecar holds dc:subject outside the part VuskVedeve updates; it was left as it is");
    EXPECT_EQ(merge_error(rdf + "<rdf:Description/><rdf:Description xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">"
                                "<xmp:Rating>" + rdf + "<rdf:Description xmp:Rating=\"1\"/></rdf:RDF></xmp:Rating>"
                                "</rdf:Description></rdf:RDF>"),
              "This sidecar holds one of VuskVedeve's properties inside another; it was left as it is");
}

// A tool that reads the hierarchical bag before the flat one (darktable) must still find the
// user's keywords once the merge has added a hierarchy; the earlier decision's words go.
TEST(SidecarMerge, AnAddedHierarchyCarriesTheUsersFlatKeywords) {
    const std::string head = "<rdf:RDF xmlns:rdf=\"" + std::string(xmp::kRdfUri) +
                             "\"><rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\">";
    const auto flat_only = merged(head + "<dc:subject><rdf:Bag><rdf:li>Wedding</rdf:li><rdf:li>Smith</rdf:li>"
                                         "<rdf:li>Paris</rdf:li></rdf:Bag></dc:subject></rdf:Description></rdf:RDF>");
    EXPECT_THAT(flat_only, HasSubstr("<lr:hierarchicalSubject><rdf:Bag><rdf:li>Wedding</rdf:li><rdf:li>Smith</rdf:li>"
                                     "<rdf:li>Paris</rdf:li><rdf:li>Vusk|Cull|Keeper</rdf:li>"));
    // "Smith" is the user's as well as the shoot's: it stays when the shoot's name changes.
    EXPECT_THAT(flat_only, HasSubstr("<dc:subject><rdf:Bag><rdf:li>Wedding</rdf:li><rdf:li>Paris</rdf:li>"
                                     "<rdf:li>Vusk</rdf:li><rdf:li>Keeper</rdf:li><rdf:li>First look</rdf:li>"
                                     "<rdf:li>Solo</rdf:li><rdf:li>Smith</rdf:li></rdf:Bag></dc:subject>"));
    const auto rejected = merged(flat_only, reject_sidecar());
    EXPECT_THAT(rejected, HasSubstr("<dc:subject><rdf:Bag><rdf:li>Wedding</rdf:li><rdf:li>Paris</rdf:li>"
                                    "<rdf:li>Smith</rdf:li><rdf:li>Vusk</rdf:li><rdf:li>Reject</rdf:li></rdf:Bag>"));
    EXPECT_THAT(rejected, HasSubstr("<lr:hierarchicalSubject><rdf:Bag><rdf:li>Wedding</rdf:li><rdf:li>Smith</rdf:li>"
                                    "<rdf:li>Paris</rdf:li><rdf:li>Vusk|Cull|Reject</rdf:li></rdf:Bag>"));

    // A hierarchy that holds only the program's keywords (an earlier version wrote it) takes the
    // user's flat words; darktable's path words of the program's keywords ("Cull") go.
    const auto own_only = merged(head + "<dc:subject><rdf:Bag><rdf:li>Wedding</rdf:li><rdf:li>Vusk</rdf:li>"
                                        "<rdf:li>Cull</rdf:li><rdf:li>Keeper</rdf:li></rdf:Bag></dc:subject>"
                                        "<lr:hierarchicalSubject xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\">"
                                        "<rdf:Bag><rdf:li>Vusk|Cull|Keeper</rdf:li></rdf:Bag></lr:hierarchicalSubject>"
                                        "</rdf:Description></rdf:RDF>",
                                 reject_sidecar());
    EXPECT_THAT(own_only, HasSubstr("<dc:subject><rdf:Bag><rdf:li>Wedding</rdf:li><rdf:li>Vusk</rdf:li>"
                                    "<rdf:li>Reject</rdf:li></rdf:Bag></dc:subject>"));
    EXPECT_THAT(own_only, HasSubstr("<lr:hierarchicalSubject xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\">"
                                    "<rdf:Bag><rdf:li>Wedding</rdf:li><rdf:li>Vusk|Cull|Reject</rdf:li></rdf:Bag>"));
}

TEST(SidecarMerge, OtherSidecarsMergeAndOutsideReadersAcceptThem) {
    testkit::TempDir dir;
    for (const char* name : {"several.xmp", "other_vusk.xmp", "lightroom.xmp", "foreign.xmp", "empty_description.xmp",
                             "crlf.xmp", "single_quote.xmp"}) {
        SCOPED_TRACE(name);
        const auto before = fixture(name);
        const auto after = merged(before);
        const auto path = dir / "photo.xmp";
        testkit::write_file(path, after);
        const auto exiv2 = run_tool("exiv2 -px " + path.string(), dir);
        // exiv2 keeps one URI per prefix for the whole run and says so when a later description
        // binds "vusk" to another; that is a note, not a rejection.
        const std::string expected_err =
            std::string(name) == "other_vusk.xmp"
                ? "Warning: Updating namespace URI for vusk from https://vuskfolio.com/ns/cull/1.0/ to "
                  "http://example.org/other/1.0/\n"
                : "";
        EXPECT_EQ(exiv2.err, expected_err);
        EXPECT_EQ(count(exiv2.out, "Xmp.xmp.Rating "), 1u);
        EXPECT_EQ(count(exiv2.out, "Xmp.dc.subject "), 1u);
        EXPECT_EQ(count(exiv2.out, "Xmp.lr.hierarchicalSubject "), 1u);
        EXPECT_EQ(count(exiv2.out, "Xmp.tiff.Orientation "), 1u);
        const auto exiftool = run_tool("exiftool -j -XMP:all " + path.string(), dir);
        EXPECT_EQ(exiftool.err, "");
        EXPECT_THAT(exiftool.out, HasSubstr("\"Rating\": 3"));
        EXPECT_THAT(exiftool.out, Not(HasSubstr("Warning")));
    }
    EXPECT_THAT(merged(fixture("other_vusk.xmp")), HasSubstr("xmlns:vusk=\"http://example.org/other/1.0/\" vusk:State=\"mine\"/>"));
}

TEST(SidecarMerge, ANewSidecarMergedWithItsOwnValuesIsUnchanged) {
    const auto doc = xmp::new_document(keeper_example());
    EXPECT_EQ(merged(doc), doc);
    const auto other = merged(doc, reject_sidecar());
    EXPECT_THAT(other, HasSubstr("vusk:State=\"reject\""));
    EXPECT_THAT(other, Not(HasSubstr("Vusk|Cull|Keeper")));
    // The earlier decision's flat word goes with its hierarchical keyword.
    EXPECT_THAT(other, Not(HasSubstr("<rdf:li>Keeper</rdf:li>")));
    EXPECT_THAT(other, Not(HasSubstr("<rdf:li>Smith</rdf:li>")));
    EXPECT_EQ(merged(other, reject_sidecar()), other);
}

}  // namespace
}  // namespace vedeve::xmptest
