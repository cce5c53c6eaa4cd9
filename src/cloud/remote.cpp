/*
 * Gives the id of a drive's top folder and puts folder lists into a case-insensitive order by
 * name.
 */
#include "cloud/remote.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace vedeve::cloud {

std::string root_folder(Provider provider) {
    switch (provider) {
        case Provider::Dropbox: return "";
        case Provider::Box: return "0";
        case Provider::GoogleDrive: return "root";
    }
    return "";
}

// Each name is lower-cased once and its key travels with the folder, so "beta", "Alpha" comes out
// as Alpha, beta with the original spelling kept.
void sort_folders(std::vector<Folder>& folders) {
    if (folders.size() < 2) return;
    std::vector<std::pair<std::string, Folder>> keyed;
    keyed.reserve(folders.size());
    for (auto& f : folders) keyed.emplace_back(util::lower(f.name), std::move(f));
    // std::string compares as unsigned bytes through char_traits, which for UTF-8 is code-point order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < keyed.size(); ++i) folders[i] = std::move(keyed[i].second);
}

}  // namespace vedeve::cloud
