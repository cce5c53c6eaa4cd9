// The records of the VuskFolio gallery service as the application reads them from the service's
// answers, caches them in the account record and hands them to the interface: workspace, plan,
// storage, profile, gallery, collection, share state and gallery creation. Reading is strict
// (see util/json.hpp); writing gives the compact JSON in the documented key order. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/json.hpp"

namespace vedeve::folio {

struct Workspace {
    std::string id;
    std::string name;
    bool operator==(const Workspace&) const = default;
};

struct Plan {
    std::string id;
    std::string name;
    bool raw = false;
    bool video = false;
    bool operator==(const Plan&) const = default;
};

struct Storage {
    std::uint64_t used_bytes = 0;
    std::uint64_t total_bytes = 0;
    bool operator==(const Storage&) const = default;
};

struct Profile {
    std::string name;
    std::string email;
    std::optional<std::string> avatar;  // a "data:" URL
    std::vector<std::string> capabilities;
    std::optional<Plan> plan;
    std::optional<Storage> storage;
    bool operator==(const Profile&) const = default;
};

struct Gallery {
    std::string id;
    std::string title;
    std::optional<std::uint64_t> photo_count;
    bool operator==(const Gallery&) const = default;
};

struct GalleryCollection {
    std::string id;
    std::string name;
    std::uint64_t photo_count = 0;
    bool operator==(const GalleryCollection&) const = default;
};

// The collection list of one gallery, handed to the interface unchanged.
struct Collections {
    std::vector<GalleryCollection> collections;
    std::uint64_t unsorted_count = 0;
};

// The result of a gallery creation: the gallery, or the plan's gallery limit.
struct CreatedGallery {
    struct Created {
        Gallery gallery;
    };
    struct LimitReached {
        std::string message;
        std::string upgrade_url;
    };
    std::variant<Created, LimitReached> form;
};

// The share state of a gallery.
struct GalleryShare {
    struct Link {
        std::string url;
        std::optional<std::string> expires_at;
        bool password_protected = false;
    };
    struct Off {
        std::string studio_url;
    };
    struct MissingScope {};
    std::variant<Link, Off, MissingScope> form;
};

// The gallery's answer to a preview publish, {"assetId": "…"}: the id it keeps the preview under,
// or none when the answer is not that record.
std::optional<std::string> published_asset(std::string_view answer);

json::Json to_json(const Workspace& w);
json::Json to_json(const Plan& p);
json::Json to_json(const Storage& s);
json::Json to_json(const Profile& p);
json::Json to_json(const Gallery& g);
json::Json to_json(const GalleryCollection& c);
json::Json to_json(const Collections& c);
json::Json to_json(const CreatedGallery& c);
json::Json to_json(const GalleryShare& s);

}  // namespace vedeve::folio

namespace vedeve::json {
template <>
struct Decode<folio::Workspace> {
    static Result<folio::Workspace, Error> run(const Json& v);
};
template <>
struct Decode<folio::Plan> {
    static Result<folio::Plan, Error> run(const Json& v);
};
template <>
struct Decode<folio::Storage> {
    static Result<folio::Storage, Error> run(const Json& v);
};
template <>
struct Decode<folio::Profile> {
    static Result<folio::Profile, Error> run(const Json& v);
};
template <>
struct Decode<folio::Gallery> {
    static Result<folio::Gallery, Error> run(const Json& v);
};
template <>
struct Decode<folio::GalleryCollection> {
    static Result<folio::GalleryCollection, Error> run(const Json& v);
};
template <>
struct Decode<folio::Collections> {
    static Result<folio::Collections, Error> run(const Json& v);
};
}  // namespace vedeve::json
