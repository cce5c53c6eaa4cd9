// The merge of a photo's cull values into an XMP sidecar that already exists (written by a camera,
// a photo editor or an earlier hand-off). It works on byte positions reported by expat and keeps
// every byte it does not own: the text around the first rdf:Description, its other children and
// attributes, comments, later descriptions. Only the description's start tag is written anew, the
// program's own properties are dropped and its keywords replaced inside the two keyword bags.
//
// The sidecar is untrusted input from a card or drive: anything the reader rejects, and any file
// in which one of the program's properties sits where the merge would not replace it (so that the
// result would state it twice, which XMP readers reject as a whole), fails the merge and the file
// is to be left as it is. Pure functions; any thread.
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
