// Cloud drives as job destinations: the provider tag, the destination string
// "cloud:{key}?folder={id}&label={label}" (a form-encoded query) and a folder on a drive as the
// interface lists it. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace vedeve::cloud {

class Provider {
public:
    enum Value : std::uint8_t { Dropbox, Box, GoogleDrive };
    constexpr Provider(Value v) : v_(v) {}
    constexpr operator Value() const { return v_; }

    // "dropbox", "box", "gdrive": how the provider is written in stored texts.
    std::string_view destination_key() const;
    // "dropbox", "box", "googleDrive": how the provider travels over IPC.
    std::string_view json_name() const;
    // "Dropbox", "Box", "Google Drive": the word messages use.
    std::string_view display_name() const;
    // The provider whose destination key equals `key` exactly.
    static std::optional<Provider> from_destination_key(std::string_view key);

private:
    Value v_;
};

// A destination text names a cloud target exactly when it begins with "cloud:" (letter case
// matters); every other text is a local folder.
inline bool is_cloud_destination(std::string_view destination) { return destination.starts_with("cloud:"); }

struct CloudTarget {
    Provider provider = Provider::Dropbox;
    std::string folder;  // the provider's folder id; may be empty (Dropbox's top folder)
    std::string label;   // the folder's display path; empty when the text has none

    // The target a destination text names, or none for any other text (a local folder).
    static std::optional<CloudTarget> parse(std::string_view text);
    // The destination text: "cloud:", the key, "?folder=…&label=…" form-encoded.
    std::string text() const;
};

// A folder on a cloud drive. The id is the provider's: Dropbox's display path ("" for the top
// folder), Box's decimal folder id ("0"), Google Drive's file id ("root").
struct Folder {
    std::string id;
    std::string name;

    bool operator==(const Folder&) const = default;
};

// {"id","name"}, in that order.
json::Json to_json(const Folder& folder);

}  // namespace vedeve::cloud

namespace vedeve::json {
// A provider by its JSON name ("dropbox", "box", "googleDrive"); any other value is refused with
// the reader's unknown-variant error that lists the three.
template <>
struct Decode<cloud::Provider> {
    static Result<cloud::Provider, Error> run(const Json& v);
};
}  // namespace vedeve::json
