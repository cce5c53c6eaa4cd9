/*
 * Converts cloud providers, destination texts and folders to and from their written forms. The
 * lookups by key and by JSON name compare against the same methods that write those words, so
 * reading and writing stay in step. CloudTarget::text writes the form that CloudTarget::parse
 * reads, with folder and label encoded so that & or = inside them can't split the query.
 */
#include "cloud/target.hpp"

#include "util/text.hpp"

namespace vedeve::cloud {

std::string_view Provider::destination_key() const {
    switch (v_) {
        case Dropbox: return "dropbox";
        case Box: return "box";
        case GoogleDrive: return "gdrive";
    }
    return "dropbox";
}

// Differs from the destination key for Google Drive alone: "googleDrive" here, "gdrive" there, so
// the two can't be swapped.
std::string_view Provider::json_name() const {
    switch (v_) {
        case Dropbox: return "dropbox";
        case Box: return "box";
        case GoogleDrive: return "googleDrive";
    }
    return "dropbox";
}

std::string_view Provider::display_name() const {
    switch (v_) {
        case Dropbox: return "Dropbox";
        case Box: return "Box";
        case GoogleDrive: return "Google Drive";
    }
    return "Dropbox";
}

std::optional<Provider> Provider::from_destination_key(std::string_view key) {
    for (Provider p : {Dropbox, Box, GoogleDrive})
        if (p.destination_key() == key) return p;
    return std::nullopt;
}

std::optional<CloudTarget> CloudTarget::parse(std::string_view text) {
    constexpr std::string_view prefix = "cloud:";
    if (!text.starts_with(prefix)) return std::nullopt;
    std::string_view rest = text.substr(prefix.size());
    auto q = rest.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    auto provider = Provider::from_destination_key(rest.substr(0, q));
    if (!provider) return std::nullopt;
    std::optional<std::string> folder;
    std::string label;
    // Other names are passed over, and a repeated name keeps its last value.
    for (auto& [name, value] : util::form_pairs(rest.substr(q + 1))) {
        if (name == "folder") folder = std::move(value);
        else if (name == "label") label = std::move(value);
    }
    // An empty folder is accepted, since that is the id of Dropbox's top folder; only a missing
    // one is refused. A missing label just stays empty.
    if (!folder) return std::nullopt;
    return CloudTarget{*provider, std::move(*folder), std::move(label)};
}

std::string CloudTarget::text() const {
    return "cloud:" + std::string(provider.destination_key()) + "?folder=" + util::form_encode(folder) +
           "&label=" + util::form_encode(label);
}

}  // namespace vedeve::cloud

namespace vedeve::cloud {

json::Json to_json(const Folder& folder) {
    json::Json out = json::Json::object();
    out["id"] = folder.id;
    out["name"] = folder.name;
    return out;
}

}  // namespace vedeve::cloud

namespace vedeve::json {

Result<cloud::Provider, Error> Decode<cloud::Provider>::run(const Json& v) {
    using cloud::Provider;
    if (!v.is_string()) return Err("invalid type: " + describe(v) + ", expected a provider name");
    const auto name = v.get<std::string>();
    for (Provider p : {Provider::Dropbox, Provider::Box, Provider::GoogleDrive})
        if (p.json_name() == name) return p;
    return Err("unknown variant `" + name + "`, expected one of `dropbox`, `box`, `googleDrive`");
}

}  // namespace vedeve::json
