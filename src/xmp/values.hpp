// The values an XMP sidecar carries for one culled photo, and their text forms: the star rating,
// colour label, pick flag, keywords, orientation and the program's own cull attributes. Shared by
// the sidecar writer (a new document) and the merge into an existing one, so both write the same
// bytes for the same photo. Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cull_pick/pick.hpp"

namespace vedeve::cull {
struct CullPhoto;
}
namespace vedeve::db {
struct JobRow;
}

namespace vedeve::xmp {

struct Sidecar {
    std::optional<float> score;
    std::optional<std::uint32_t> faces;  // present only when not 0
    std::string reason;                  // may be empty
    std::vector<std::string> checks;
    std::optional<std::string> moment;
    std::string shoot;
    std::uint32_t stack_id = 0;
    std::optional<std::uint8_t> orientation;
    bool duplicate = false;
    cull_pick::CullState state = cull_pick::CullState::Similar;
};

struct Namespace {
    std::string_view prefix;
    std::string_view uri;
};

inline constexpr std::string_view kRdfUri = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

// Every sidecar declares these, in this order; the merge adds the ones a file lacks.
inline constexpr std::array<Namespace, 6> kNamespaces{{
    {"xmp", "http://ns.adobe.com/xap/1.0/"},
    {"xmpDM", "http://ns.adobe.com/xmp/1.0/DynamicMedia/"},
    {"dc", "http://purl.org/dc/elements/1.1/"},
    {"lr", "http://ns.adobe.com/lightroom/1.0/"},
    {"tiff", "http://ns.adobe.com/tiff/1.0/"},
    {"vusk", "https://vuskfolio.com/ns/cull/1.0/"},
}};

// The sidecar of one photo of the cull view; `orientation` is left for the writer to fill in.
Sidecar sidecar_of(const cull::CullPhoto& photo, const db::JobRow& job);

// The label of a judge's moment word ("family group" → "Family"; unknown words → "Other").
std::string_view moment_label(std::string_view word);

std::vector<std::string> hierarchical_keywords(const Sidecar& sidecar);
// "Vusk", then the last segment of each hierarchical keyword, each text once.
std::vector<std::string> flat_keywords(const Sidecar& sidecar);

// Escapes the five XML special characters, "&" first.
std::string esc(std::string_view text);

// "<name><rdf:Bag><rdf:li>…</rdf:li>…</rdf:Bag></name>" on one line, values escaped, in order.
std::string keyword_element(std::string_view name, const std::vector<std::string>& values);

using Attribute = std::pair<std::string, std::string>;

// The program's simple properties of a photo, in the order the start tag writes them: each
// qualified name ("xmp:Rating", …, "tiff:Orientation") with its value escaped. A property the
// photo does not carry (no label for a similar frame) is absent.
std::vector<Attribute> own_properties(const Sidecar& sidecar);

// The start tag of the description: `about`, the namespace declarations and the kept attributes as
// they stand (a double quote in their values written as "&quot;"), then the sidecar's own
// attributes escaped, leaving out those named in `elsewhere` (they stand in another part of the
// file); `separator` and three blanks before each attribute. Never self-closing.
std::string description_open(std::string_view about, const std::vector<Attribute>& namespaces,
                             const std::vector<Attribute>& kept, const Sidecar& sidecar,
                             std::string_view separator, const std::vector<std::string>& elsewhere = {});

// The whole document of a photo that has no sidecar yet, ending with a line feed.
std::string new_document(const Sidecar& sidecar);

}  // namespace vedeve::xmp
