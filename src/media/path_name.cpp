/*
 * Splits paths and names as plain text, without asking the file system. `components` does the
 * parsing for both path functions, while the two name functions look only at the last dot. Results
 * are views into the caller's text, which must outlive them.
 */
#include "media/path_name.hpp"

#include <vector>

namespace vedeve::media::detail {
namespace {

enum class Part { Root, Current, Up, Name };

struct Component {
    Part part;
    std::string_view text;
    std::size_t end;  // offset just past the component in the path
};

// "a//b/./c.jpg" gives "a" ending at 1, "b" at 4 and "c.jpg" at 12. Keeping the end offsets lets
// `parent_of` cut the original text, here to "a//b", without joining parts again.
std::vector<Component> components(std::string_view path) {
    std::vector<Component> out;
    std::size_t i = 0;
    if (!path.empty() && path[0] == '/') {
        out.push_back({Part::Root, path.substr(0, 1), 1});
        i = 1;
    } else if (path == "." || path.starts_with("./")) {
        out.push_back({Part::Current, path.substr(0, 1), 1});
        i = 1;
    }
    while (i < path.size()) {
        std::size_t slash = path.find('/', i);
        std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        std::string_view text = path.substr(i, end - i);
        if (text == "..") {
            out.push_back({Part::Up, text, end});
        } else if (!text.empty() && text != ".") {
            out.push_back({Part::Name, text, end});
        }
        i = end + 1;
    }
    return out;
}

}  // namespace

std::optional<std::string_view> final_name(std::string_view path) {
    auto parts = components(path);
    if (parts.empty() || parts.back().part != Part::Name) return std::nullopt;
    return parts.back().text;
}

std::optional<std::string_view> parent_of(std::string_view path) {
    auto parts = components(path);
    if (parts.empty() || parts.back().part == Part::Root) return std::nullopt;
    // A single relative component has an empty parent, which differs from none. For "/a" the root
    // is a component of its own, so the parent is "/".
    if (parts.size() == 1) return std::string_view();
    return path.substr(0, parts[parts.size() - 2].end);
}

// "a.tar.gz" gives "gz", "a." gives an empty extension, and ".profile" gives none.
std::optional<std::string_view> extension_of(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

std::string_view stem_of(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

}  // namespace vedeve::media::detail
