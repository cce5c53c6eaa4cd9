// The memory cards mounted now: a card is a volume folder (a folder directly below a removable-media
// root) that holds a "DCIM" folder. Keeps no state; blocks on the file system; safe from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace vedeve::scan {

struct Card {
    std::string path;   // the volume folder: the root joined with its name
    std::string label;  // the volume folder's name
};

// The cards below `roots`, roots in order and each in the order the system lists it. An unlistable
// root or entry is skipped; "DCIM" is looked up following links, so a link to a folder counts.
std::vector<Card> camera_cards(const std::vector<std::filesystem::path>& roots);

// The same cards, whatever their order.
bool same_cards(const std::vector<Card>& known, const std::vector<Card>& fresh);

// [{"path", "label"}, …] in that key order.
json::Json to_json(const std::vector<Card>& cards);

}  // namespace vedeve::scan
