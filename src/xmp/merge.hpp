// The merge of a photo's cull values into an XMP sidecar that already exists (written by a camera,
// a photo editor or an earlier hand-off). It works on byte positions reported by expat and keeps
// every byte it does not own: the text around the first rdf:Description, its other children and
// attributes, comments, later descriptions. The description's start tag is written anew, the
// program's own properties are dropped from it and its keywords replaced inside the two keyword
// bags. Where another tool put one of the program's properties in a description of its own (in
// element form, or under another prefix of its namespace, as exiftool and Lightroom do), the first
// place that holds it is updated where it stands and any other place loses it, so the packet
// states each property once.
//
// The sidecar is untrusted input from a card or drive: anything the reader rejects, and the few
// places the merge can't update (a keyword bag written as an attribute, one of the program's
// properties nested in another), fail the merge and the file is to be left as it is. Pure
// functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "util/result.hpp"
#include "xmp/values.hpp"

namespace vedeve::xmp {

// The existing sidecar text (valid UTF-8) with `sidecar`'s values merged in, or the reason it
// can't be merged.
Result<std::string> try_merge(std::string_view existing, const Sidecar& sidecar);

// The item texts of one keyword element (from its "<" to after its end tag), references decoded
// and white space trimmed, in document order.
Result<std::vector<std::string>> bag_values(std::string_view element);

// Whether a property of this qualified name is the program's own and is dropped by the merge:
// "xmp:Rating", "xmp:Label", "xmpDM:pick", "xmpDM:good", "tiff:Orientation" and "vusk:…".
bool removed_attribute(std::string_view name);

}  // namespace vedeve::xmp
