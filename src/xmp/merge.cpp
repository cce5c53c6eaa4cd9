#include "xmp/merge.hpp"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>

#include "error/error.hpp"
#include "util/text.hpp"

namespace vedeve::xmp {
namespace {

constexpr std::string_view kInvalid = "This sidecar isn't valid XMP: ";

struct ParserDeleter {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};
using Parser = std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter>;

// Qualified names as written: expat's namespace processing stays off, so prefixes reach us as
// they stand and are resolved here where a namespace matters.
Parser new_parser() { return Parser(XML_ParserCreate(nullptr)); }

std::string reader_error(XML_Parser p) {
    return std::string(XML_ErrorString(XML_GetErrorCode(p))) + " at line " +
           std::to_string(XML_GetCurrentLineNumber(p)) + ", column " + std::to_string(XML_GetCurrentColumnNumber(p) + 1);
}

bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A raw attribute value to stand between double quotes.
std::string requote(std::string_view value) {
    std::string out;
    for (char c : value) {
        if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

struct RawAttribute {
    std::string_view name;
    std::string_view value;  // between the quotes, not unescaped
};

// The attributes of a start or empty-element tag as its bytes hold them. Only called on a tag
// that expat has accepted, so the layout is well-formed.
std::vector<RawAttribute> raw_attributes(std::string_view tag) {
    std::vector<RawAttribute> out;
    std::size_t i = 1;
    while (i < tag.size() && !xml_space(tag[i]) && tag[i] != '/' && tag[i] != '>') ++i;
    while (i < tag.size()) {
        while (i < tag.size() && xml_space(tag[i])) ++i;
        if (i >= tag.size() || tag[i] == '/' || tag[i] == '>') break;
        const std::size_t name_start = i;
        while (i < tag.size() && !xml_space(tag[i]) && tag[i] != '=') ++i;
        const auto name = tag.substr(name_start, i - name_start);
        while (i < tag.size() && (xml_space(tag[i]) || tag[i] == '=')) ++i;
        if (i >= tag.size()) break;
        const char quote = tag[i++];
        const std::size_t value_start = i;
        while (i < tag.size() && tag[i] != quote) ++i;
        out.push_back({name, tag.substr(value_start, i - value_start)});
        ++i;
    }
    return out;
}

std::string_view prefix_of(std::string_view qname) {
    const auto colon = qname.find(':');
    return colon == std::string_view::npos ? std::string_view{} : qname.substr(0, colon);
}

std::string_view local_of(std::string_view qname) {
    const auto colon = qname.find(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

std::string_view uri_of(std::string_view prefix) {
    for (const auto& ns : kNamespaces)
        if (ns.prefix == prefix) return ns.uri;
    return {};
}

// The program's own name for a property, by namespace and local name, when the property is one
// that it writes or owns ("xmp:Rating" for "xap:Rating" too); none for any other property.
std::optional<std::string> own_name(std::string_view uri, std::string_view local) {
    if (uri.empty()) return std::nullopt;
    std::string_view prefix;
    if (uri == uri_of("vusk")) prefix = "vusk";
    else if (uri == uri_of("xmp") && (local == "Rating" || local == "Label")) prefix = "xmp";
    else if (uri == uri_of("xmpDM") && (local == "pick" || local == "good")) prefix = "xmpDM";
    else if (uri == uri_of("tiff") && local == "Orientation") prefix = "tiff";
    else if (uri == uri_of("dc") && local == "subject") prefix = "dc";
    else if (uri == uri_of("lr") && local == "hierarchicalSubject") prefix = "lr";
    else return std::nullopt;
    return std::string(prefix) + ":" + std::string(local);
}

bool keyword_bag(std::string_view name) { return name == "dc:subject" || name == "lr:hierarchicalSubject"; }

// One place where one of the program's properties stands in the file: an attribute or a direct
// child element of a description directly inside rdf:RDF.
struct Occurrence {
    std::string name;   // the program's name for it
    std::string qname;  // as written
    std::string declarations;  // an element's own namespace declarations, as " name=\"value\"" each
    bool attribute = false;
    // In the merged description (its start tag or a direct child).
    bool in_merged = false;
    // Named byte for byte as the merged description's own rules name it ("xmp:Rating" or
    // "dc:subject" there): its start tag writes the property, or the bag stays where it is.
    bool literal = false;
    // An element's span; for an attribute, from the white space before it to after its quote.
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t value_start = 0;  // an attribute's raw value
    std::size_t value_end = 0;
};

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

struct ChildSpan {
    std::string name;
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t occurrence = kNone;
};

struct KeptAttribute {
    Attribute attribute;
    std::size_t occurrence = kNone;
};

struct Description {
    std::optional<std::string> about;
    std::vector<Attribute> namespaces;
    std::vector<std::string> prefixes;
    std::vector<KeptAttribute> attributes;
    std::vector<ChildSpan> children;
    std::size_t start = 0;
    std::size_t open_end = 0;
    std::size_t close_start = 0;
    std::size_t close_end = 0;
    bool empty = false;
};

struct OpenElement {
    std::string name;
    std::size_t start = 0;
    bool empty = false;
    bool rdf_root = false;       // rdf:RDF, by namespace
    bool description = false;    // a description directly inside rdf:RDF, by namespace
    bool merged = false;         // the description the merge rewrites
    std::size_t scope_size = 0;  // namespace bindings in force before this element
    std::size_t occurrence = kNone;
};

// One pass over the existing sidecar: the facts of its first rdf:Description, every place where
// one of the program's properties stands, and the first such place the merge can't update.
struct Scan {
    std::string_view text;
    XML_Parser parser = nullptr;
    std::size_t depth = 0;
    bool found = false;
    bool done = false;
    std::size_t description_depth = 0;
    Description d;
    std::vector<std::pair<std::size_t, ChildSpan>> child_stack;
    std::vector<OpenElement> open;
    std::vector<std::pair<std::string, std::string>> bindings;  // prefix → URI, innermost last
    std::vector<Occurrence> occurrences;                         // in document order
    std::optional<std::string> stray;                            // the offending property's name
    std::optional<std::string> own_error;                        // a refusal of our own

    std::string_view resolve(std::string_view prefix) const {
        for (auto it = bindings.rbegin(); it != bindings.rend(); ++it)
            if (it->first == prefix) return it->second;
        return {};
    }

    void note_stray(std::string_view name) {
        if (!stray) stray = std::string(name);
    }

    std::size_t offset_in_text(std::string_view part) const { return static_cast<std::size_t>(part.data() - text.data()); }

    // Records an attribute of a description's start tag that is one of the program's properties.
    std::size_t attribute_occurrence(const RawAttribute& a, std::string name, bool in_merged, bool literal) {
        if (keyword_bag(name)) {
            note_stray(a.name);  // a bag can't be an attribute
            return kNone;
        }
        Occurrence o;
        o.name = std::move(name);
        o.qname = std::string(a.name);
        o.attribute = true;
        o.in_merged = in_merged;
        o.literal = literal;
        o.start = offset_in_text(a.name);
        while (o.start > 0 && xml_space(text[o.start - 1])) --o.start;
        o.value_start = offset_in_text(a.value);
        o.value_end = o.value_start + a.value.size();
        o.end = o.value_end + 1;
        occurrences.push_back(std::move(o));
        return occurrences.size() - 1;
    }

    void start(const char* name_c, const char** atts) {
        const auto before = static_cast<std::size_t>(XML_GetCurrentByteIndex(parser));
        const auto after = before + static_cast<std::size_t>(XML_GetCurrentByteCount(parser));
        const std::string_view name(name_c);
        const auto tag = text.substr(before, after - before);
        const bool empty = tag.size() >= 2 && tag[tag.size() - 2] == '/';
        const auto raw = raw_attributes(tag);

        OpenElement element{std::string(name), before, empty, false, false, false, bindings.size()};
        for (std::size_t i = 0; atts[i]; i += 2) {
            const std::string_view attr(atts[i]);
            if (attr.starts_with("xmlns:")) bindings.emplace_back(std::string(attr.substr(6)), atts[i + 1]);
            else if (attr == "xmlns") bindings.emplace_back(std::string(), atts[i + 1]);
        }

        const auto uri = resolve(prefix_of(name));
        const OpenElement* parent = open.empty() ? nullptr : &open.back();
        element.rdf_root = uri == kRdfUri && local_of(name) == "RDF";
        // The merged description counts as one wherever it stands.
        element.merged = !found && name == "rdf:Description";
        element.description =
            element.merged || (parent && parent->rdf_root && uri == kRdfUri && local_of(name) == "Description");
        const auto own_attribute = [&](const RawAttribute& a) -> std::optional<std::string> {
            if (!element.description || a.name.starts_with("xmlns") || prefix_of(a.name).empty()) return std::nullopt;
            return own_name(resolve(prefix_of(a.name)), local_of(a.name));
        };

        // A direct child of a description: one of the program's properties, as element.
        if (parent && parent->description) {
            std::optional<std::string> own;
            bool literal = false;
            if (parent->merged && (removed_attribute(name) || keyword_bag(name))) {
                own = std::string(name);
                literal = true;
            } else {
                own = own_name(uri, local_of(name));
            }
            if (own) {
                // The bags are written with rdf:Bag and rdf:li where they stand.
                if (!literal && keyword_bag(*own) && resolve("rdf") != kRdfUri) {
                    note_stray(name);
                } else {
                    Occurrence o;
                    o.name = std::move(*own);
                    o.qname = std::string(name);
                    o.in_merged = parent->merged;
                    o.literal = literal;
                    o.start = before;
                    o.end = after;
                    for (const auto& a : raw)
                        if (a.name == "xmlns" || a.name.starts_with("xmlns:"))
                            o.declarations += " " + std::string(a.name) + "=\"" + requote(a.value) + "\"";
                    occurrences.push_back(std::move(o));
                    element.occurrence = occurrences.size() - 1;
                }
            }
        }

        if (!found) {
            for (const auto& a : raw)
                if (a.name.size() >= 6 && a.name.starts_with("xmlns:")) d.prefixes.emplace_back(a.name.substr(6));
            if (element.merged) {
                found = true;
                for (const auto& a : raw) {
                    if (a.name == "rdf:about") {
                        d.about = std::string(a.value);
                    } else if (a.name.starts_with("xmlns:")) {
                        d.namespaces.emplace_back(a.name, a.value);
                    } else if (removed_attribute(a.name)) {
                        attribute_occurrence(a, std::string(a.name), true, true);
                    } else {
                        KeptAttribute kept{{std::string(a.name), std::string(a.value)}, kNone};
                        if (auto own = own_attribute(a)) kept.occurrence = attribute_occurrence(a, std::move(*own), true, false);
                        d.attributes.push_back(std::move(kept));
                    }
                }
                d.start = before;
                d.open_end = after;
                description_depth = depth;
                if (empty) {
                    done = true;
                    d.empty = true;
                    d.close_start = d.close_end = after;
                }
            }
        } else if (!done && depth == description_depth + 1) {
            ChildSpan child{std::string(name), before, after, element.occurrence};
            if (empty) d.children.push_back(std::move(child));
            else child_stack.emplace_back(before, std::move(child));
        }

        if (element.description && !element.merged)
            for (const auto& a : raw)
                if (auto own = own_attribute(a)) attribute_occurrence(a, std::move(*own), false, false);
        open.push_back(std::move(element));
        ++depth;
    }

    void end(const char* name_c) {
        const auto before = static_cast<std::size_t>(XML_GetCurrentByteIndex(parser));
        const auto after = before + static_cast<std::size_t>(XML_GetCurrentByteCount(parser));
        const std::string_view name(name_c);
        --depth;
        const OpenElement element = std::move(open.back());
        open.pop_back();
        bindings.resize(element.scope_size);
        if (element.occurrence != kNone && !element.empty) occurrences[element.occurrence].end = after;
        if (!found || done || element.empty) return;
        if (depth == description_depth + 1 && !child_stack.empty()) {
            auto [start, child] = std::move(child_stack.back());
            child_stack.pop_back();
            if (child.name == name) {
                child.end = after;
                d.children.push_back(std::move(child));
            }
        } else if (depth == description_depth && name == "rdf:Description") {
            d.close_start = before;
            d.close_end = after;
            done = true;
        }
    }
};

// Errors that expat reports only where the input stopped inside an element or a tag.
bool ended_early(XML_Error code) {
    return code == XML_ERROR_NO_ELEMENTS || code == XML_ERROR_UNCLOSED_TOKEN || code == XML_ERROR_PARTIAL_CHAR;
}

}  // namespace

bool removed_attribute(std::string_view name) {
    return name == "xmp:Rating" || name == "xmp:Label" || name == "xmpDM:pick" || name == "xmpDM:good" ||
           name == "tiff:Orientation" || name.starts_with("vusk:");
}

Result<std::vector<std::string>> bag_values(std::string_view element) {
    struct Bag {
        XML_Parser parser = nullptr;
        std::optional<std::string> item;
        std::vector<std::string> values;
        std::optional<std::string> refusal;
    } bag;
    auto parser = new_parser();
    bag.parser = parser.get();
    XML_SetUserData(parser.get(), &bag);
    XML_SetElementHandler(
        parser.get(),
        [](void* data, const XML_Char* name, const XML_Char**) {
            auto* b = static_cast<Bag*>(data);
            if (local_of(name) == "li" && !b->item) b->item.emplace();
        },
        [](void* data, const XML_Char* name) {
            auto* b = static_cast<Bag*>(data);
            if (local_of(name) != "li" || !b->item) return;
            b->values.push_back(util::trim_white_space(*b->item));
            b->item.reset();
        });
    XML_SetCharacterDataHandler(parser.get(), [](void* data, const XML_Char* s, int len) {
        auto* b = static_cast<Bag*>(data);
        if (b->item) b->item->append(s, static_cast<std::size_t>(len));
    });
    XML_SetEntityDeclHandler(parser.get(), [](void* data, const XML_Char*, int, const XML_Char*, int,
                                              const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
        auto* b = static_cast<Bag*>(data);
        b->refusal = "it declares an entity";
        XML_StopParser(b->parser, XML_FALSE);
    });
    if (element.size() > static_cast<std::size_t>(INT_MAX)) return fail(std::string(kInvalid) + "it is too large");
    if (XML_Parse(parser.get(), element.data(), static_cast<int>(element.size()), XML_TRUE) != XML_STATUS_OK) {
        if (bag.refusal) return fail(std::string(kInvalid) + *bag.refusal);
        return fail(std::string(kInvalid) + reader_error(parser.get()));
    }
    return std::move(bag.values);
}

Result<std::string> try_merge(std::string_view existing, const Sidecar& sidecar) {
    Scan scan;
    scan.text = existing;
    auto parser = new_parser();
    scan.parser = parser.get();
    XML_SetUserData(parser.get(), &scan);
    XML_SetElementHandler(
        parser.get(),
        [](void* data, const XML_Char* name, const XML_Char** atts) { static_cast<Scan*>(data)->start(name, atts); },
        [](void* data, const XML_Char* name) { static_cast<Scan*>(data)->end(name); });
    // An internal entity would hand out events whose byte positions are not the file's own text;
    // XMP has no use for one, so a sidecar that declares one is refused before it is used.
    XML_SetEntityDeclHandler(parser.get(), [](void* data, const XML_Char*, int, const XML_Char*, int,
                                              const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
        auto* s = static_cast<Scan*>(data);
        s->own_error = "it declares an entity";
        XML_StopParser(s->parser, XML_FALSE);
    });
    if (existing.size() > static_cast<std::size_t>(INT_MAX)) return fail(std::string(kInvalid) + "it is too large");
    if (XML_Parse(parser.get(), existing.data(), static_cast<int>(existing.size()), XML_TRUE) != XML_STATUS_OK) {
        if (scan.own_error) return fail(std::string(kInvalid) + *scan.own_error);
        if (scan.found && !scan.done && ended_early(XML_GetErrorCode(parser.get())))
            return fail(std::string(kInvalid) + "rdf:Description is not closed");
        return fail(std::string(kInvalid) + reader_error(parser.get()));
    }
    if (!scan.found) return fail("This sidecar isn't XMP: it has no rdf:Description");
    if (!scan.done) return fail(std::string(kInvalid) + "rdf:Description is not closed");
    if (scan.stray)
        return fail("This sidecar holds " + *scan.stray + " outside the part VuskVedeve updates; it was left as it is");

    const Description& d = scan.d;
    const auto& occurrences = scan.occurrences;
    // A property inside the merged description's own span but not one of its direct children (a
    // nested packet) would be edited twice.
    for (const auto& o : occurrences)
        if (!o.in_merged && o.start < d.close_end && o.end > d.start)
            return fail("This sidecar holds " + o.qname + " outside the part VuskVedeve updates; it was left as it is");

    const std::string_view line_break = existing.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";

    // Where each property goes: a property that the merged description names as its rules do is
    // written in its start tag (or its bag stays where it is); otherwise the first place where the
    // file holds it keeps it, updated there; every other place loses it.
    const auto values = own_properties(sidecar);
    const auto value_of = [&](const std::string& name) -> const std::string* {
        for (const auto& [n, v] : values)
            if (n == name) return &v;
        return nullptr;
    };
    std::vector<std::pair<std::string, std::size_t>> homes;  // name → occurrence, kNone = the start tag
    const auto home_of = [&](const std::string& name) {
        for (const auto& [n, at] : homes)
            if (n == name) return at;
        return kNone;
    };
    for (std::size_t i = 0; i < occurrences.size(); ++i) {
        const auto& o = occurrences[i];
        auto found_home = std::find_if(homes.begin(), homes.end(), [&](const auto& h) { return h.first == o.name; });
        const bool bag = keyword_bag(o.name);
        const std::size_t here = o.literal && !bag ? kNone : i;
        if (found_home == homes.end()) {
            homes.emplace_back(o.name, here);
        } else if (o.literal && found_home->second != kNone && !occurrences[found_home->second].literal) {
            found_home->second = here;
        }
    }
    std::vector<std::string> elsewhere;
    for (const auto& [name, at] : homes)
        if (at != kNone && !keyword_bag(name)) elsewhere.push_back(name);

    // The keyword lists. A word of the flat bag that is the last part of one of the program's own
    // hierarchical keywords (an earlier decision) is the program's too, unless the user's own
    // hierarchy ends in it. Where the hierarchy holds none of the user's keywords (or the file has
    // none), it takes the user's flat ones, so a tool that reads the hierarchy first still sees them.
    std::vector<std::string> subject_items;
    std::vector<std::string> hierarchy_items;
    bool first_subject = true;
    bool first_hierarchy = true;
    for (const auto& o : occurrences) {
        if (!keyword_bag(o.name)) continue;
        const bool subject = o.name == "dc:subject";
        auto& items = subject ? subject_items : hierarchy_items;
        bool& first = subject ? first_subject : first_hierarchy;
        for (auto& v : TRY(bag_values(existing.substr(o.start, o.end - o.start))))
            if (first || std::find(items.begin(), items.end(), v) == items.end()) items.push_back(std::move(v));
        first = false;
    }
    const auto own_keyword = [](const std::string& k) { return k == "Vusk" || k.starts_with("Vusk|"); };
    const auto leaf = [](const std::string& k) {
        const auto bar = k.rfind('|');
        return bar == std::string::npos ? k : k.substr(bar + 1);
    };
    // Every part after "Vusk" of the program's earlier keywords: darktable and Lightroom may have
    // put the parts of a hierarchical keyword in the flat bag as well.
    std::vector<std::string> earlier_leaves;
    std::vector<std::string> user_leaves;
    for (const auto* items : {&subject_items, &hierarchy_items})
        for (const auto& k : *items) {
            if (!own_keyword(k)) continue;
            for (std::size_t at = k.find('|'); at != std::string::npos;) {
                const auto next = k.find('|', at + 1);
                earlier_leaves.push_back(k.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
                at = next;
            }
        }
    for (const auto& k : hierarchy_items)
        if (!own_keyword(k)) user_leaves.push_back(leaf(k));
    const auto contains = [](const std::vector<std::string>& list, const std::string& v) {
        return std::find(list.begin(), list.end(), v) != list.end();
    };
    std::vector<std::string> user_subject;
    for (const auto& v : subject_items)
        if (!own_keyword(v) && (!contains(earlier_leaves, v) || contains(user_leaves, v))) user_subject.push_back(v);
    const auto flat = flat_keywords(sidecar);
    const auto hierarchical = hierarchical_keywords(sidecar);
    std::vector<std::string> new_subject;
    for (const auto& v : user_subject)
        if (!contains(flat, v)) new_subject.push_back(v);
    new_subject.insert(new_subject.end(), flat.begin(), flat.end());
    std::vector<std::string> new_hierarchy;
    for (const auto& v : hierarchy_items)
        if (!own_keyword(v)) new_hierarchy.push_back(v);
    if (new_hierarchy.empty()) new_hierarchy = user_subject;
    for (const auto& k : hierarchical)
        if (!contains(new_hierarchy, k)) new_hierarchy.push_back(k);

    // What replaces the occurrence at `i`: its updated form where it is the property's home,
    // nothing elsewhere.
    const auto replacement = [&](std::size_t i) -> std::string {
        const auto& o = occurrences[i];
        if (home_of(o.name) != i) return {};
        if (keyword_bag(o.name)) {
            auto element = keyword_element(o.qname, o.name == "dc:subject" ? new_subject : new_hierarchy);
            return element.insert(1 + o.qname.size(), o.declarations);
        }
        const auto* value = value_of(o.name);
        if (!value) return {};
        if (o.attribute) return *value;
        return "<" + o.qname + o.declarations + ">" + *value + "</" + o.qname + ">";
    };

    // The edits outside the merged description, in text order.
    struct Edit {
        std::size_t start;
        std::size_t end;
        std::string text;
    };
    std::vector<Edit> edits;
    for (std::size_t i = 0; i < occurrences.size(); ++i) {
        const auto& o = occurrences[i];
        if (o.in_merged) continue;
        const bool kept_value = o.attribute && home_of(o.name) == i && value_of(o.name);
        if (kept_value) edits.push_back({o.value_start, o.value_end, replacement(i)});
        else edits.push_back({o.start, o.end, replacement(i)});
    }
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.start < b.start; });
    for (std::size_t i = 1; i < edits.size(); ++i)
        if (edits[i].start < edits[i - 1].end)
            return fail("This sidecar holds one of VuskVedeve's properties inside another; it was left as it is");
    const auto copy_edited = [&](std::string& out, std::size_t from, std::size_t to) {
        for (const auto& e : edits) {
            if (e.start < from || e.start >= to) continue;
            out += existing.substr(from, e.start - from);
            out += e.text;
            from = e.end;
        }
        out += existing.substr(from, to - from);
    };

    std::vector<Attribute> namespaces = d.namespaces;
    for (const auto& ns : kNamespaces) {
        bool declared = false;
        for (const auto& p : d.prefixes) declared = declared || p == ns.prefix;
        if (!declared) namespaces.emplace_back("xmlns:" + std::string(ns.prefix), std::string(ns.uri));
    }
    std::vector<Attribute> kept;
    for (const auto& a : d.attributes) {
        if (a.occurrence == kNone) kept.push_back(a.attribute);
        else if (home_of(occurrences[a.occurrence].name) == a.occurrence && value_of(occurrences[a.occurrence].name))
            kept.emplace_back(a.attribute.first, replacement(a.occurrence));
    }

    std::string out;
    copy_edited(out, 0, d.start);
    out += description_open(d.about.value_or(""), namespaces, kept, sidecar, line_break, elsewhere);
    std::size_t at = d.open_end;
    for (const auto& child : d.children) {
        out += existing.substr(at, child.start - at);
        if (child.occurrence != kNone) out += replacement(child.occurrence);
        else out += existing.substr(child.start, child.end - child.start);
        at = child.end;
    }
    out += existing.substr(at, d.close_start - at);
    if (home_of("dc:subject") == kNone)
        out += std::string(line_break) + "   " + keyword_element("dc:subject", new_subject);
    if (home_of("lr:hierarchicalSubject") == kNone)
        out += std::string(line_break) + "   " + keyword_element("lr:hierarchicalSubject", new_hierarchy);
    if (d.empty) out += std::string(line_break) + "  </rdf:Description>";
    else out += existing.substr(d.close_start, d.close_end - d.close_start);
    copy_edited(out, d.close_end, existing.size());
    return out;
}

}  // namespace vedeve::xmp
