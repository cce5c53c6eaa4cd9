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

// Whether a property, by namespace and local name, is one that the program writes.
bool ours(std::string_view uri, std::string_view local) {
    if (uri.empty()) return false;
    if (uri == uri_of("vusk")) return true;
    if (uri == uri_of("xmp")) return local == "Rating" || local == "Label";
    if (uri == uri_of("xmpDM")) return local == "pick" || local == "good";
    if (uri == uri_of("tiff")) return local == "Orientation";
    if (uri == uri_of("dc")) return local == "subject";
    if (uri == uri_of("lr")) return local == "hierarchicalSubject";
    return false;
}

struct ChildSpan {
    std::string name;
    std::size_t start = 0;
    std::size_t end = 0;
};

struct Description {
    std::optional<std::string> about;
    std::vector<Attribute> namespaces;
    std::vector<std::string> prefixes;
    std::vector<Attribute> attributes;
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
};

// One pass over the existing sidecar: the facts of its first rdf:Description, and the first of
// the program's properties that lies where the merge would not replace it.
struct Scan {
    std::string_view text;
    XML_Parser parser = nullptr;
    std::size_t depth = 0;
    bool found = false;
    bool done = false;
    std::size_t description_depth = 0;
    Description d;
    std::vector<std::pair<std::size_t, std::string>> child_stack;
    std::vector<OpenElement> open;
    std::vector<std::pair<std::string, std::string>> bindings;  // prefix → URI, innermost last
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

        if (!found) {
            for (const auto& a : raw)
                if (a.name.size() >= 6 && a.name.starts_with("xmlns:")) d.prefixes.emplace_back(a.name.substr(6));
            if (name == "rdf:Description") {
                found = true;
                element.merged = true;
                for (const auto& a : raw) {
                    if (a.name == "rdf:about") d.about = std::string(a.value);
                    else if (a.name.starts_with("xmlns:")) d.namespaces.emplace_back(a.name, a.value);
                    else if (!removed_attribute(a.name)) d.attributes.emplace_back(a.name, a.value);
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
            if (empty) d.children.push_back({std::string(name), before, after});
            else child_stack.emplace_back(before, std::string(name));
        }

        const auto uri = resolve(prefix_of(name));
        const OpenElement* parent = open.empty() ? nullptr : &open.back();
        element.rdf_root = uri == kRdfUri && local_of(name) == "RDF";
        if (parent && parent->rdf_root && uri == kRdfUri && local_of(name) == "Description") {
            element.description = true;
            for (const auto& a : raw) {
                if (a.name.starts_with("xmlns") || prefix_of(a.name).empty()) continue;
                if (!ours(resolve(prefix_of(a.name)), local_of(a.name))) continue;
                if (!element.merged || !removed_attribute(a.name)) note_stray(a.name);
            }
        }
        if (parent && parent->description && ours(uri, local_of(name))) {
            const bool merged_here = parent->merged && (removed_attribute(name) || name == "dc:subject" ||
                                                        name == "lr:hierarchicalSubject");
            if (!merged_here) note_stray(name);
        }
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
        if (!found || done || element.empty) return;
        if (depth == description_depth + 1 && !child_stack.empty()) {
            auto [start, child] = std::move(child_stack.back());
            child_stack.pop_back();
            if (child == name) d.children.push_back({std::move(child), start, after});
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
    const std::string_view line_break = existing.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";

    std::vector<Attribute> namespaces = d.namespaces;
    for (const auto& ns : kNamespaces) {
        bool declared = false;
        for (const auto& p : d.prefixes) declared = declared || p == ns.prefix;
        if (!declared) namespaces.emplace_back("xmlns:" + std::string(ns.prefix), std::string(ns.uri));
    }
    const auto flat = flat_keywords(sidecar);
    const auto hierarchical = hierarchical_keywords(sidecar);
    const auto own_keyword = [](const std::string& k) { return k == "Vusk" || k.starts_with("Vusk|"); };

    std::string out(existing.substr(0, d.start));
    out += description_open(d.about.value_or(""), namespaces, d.attributes, sidecar, line_break);
    std::size_t at = d.open_end;
    bool met_subject = false;
    bool met_hierarchical = false;
    for (const auto& child : d.children) {
        out += existing.substr(at, child.start - at);
        const auto span = existing.substr(child.start, child.end - child.start);
        if (removed_attribute(child.name)) {
            // dropped
        } else if (child.name == "lr:hierarchicalSubject") {
            met_hierarchical = true;
            std::vector<std::string> kept;
            for (auto& v : TRY(bag_values(span)))
                if (!own_keyword(v)) kept.push_back(std::move(v));
            for (const auto& k : hierarchical)
                if (std::find(kept.begin(), kept.end(), k) == kept.end()) kept.push_back(k);
            out += keyword_element("lr:hierarchicalSubject", kept);
        } else if (child.name == "dc:subject") {
            met_subject = true;
            std::vector<std::string> kept;
            for (auto& v : TRY(bag_values(span)))
                if (!own_keyword(v) && std::find(flat.begin(), flat.end(), v) == flat.end()) kept.push_back(std::move(v));
            kept.insert(kept.end(), flat.begin(), flat.end());
            out += keyword_element("dc:subject", kept);
        } else {
            out += span;
        }
        at = child.end;
    }
    out += existing.substr(at, d.close_start - at);
    if (!met_subject) out += std::string(line_break) + "   " + keyword_element("dc:subject", flat);
    if (!met_hierarchical) out += std::string(line_break) + "   " + keyword_element("lr:hierarchicalSubject", hierarchical);
    if (d.empty) out += std::string(line_break) + "  </rdf:Description>";
    else out += existing.substr(d.close_start, d.close_end - d.close_start);
    out += existing.substr(d.close_end);
    return out;
}

}  // namespace vedeve::xmp
