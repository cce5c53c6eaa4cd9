// The gallery fake's RAW-originals archive and profile routes, and its settings (see
// folio_fake.hpp for what they do). Internal to the fakes; the callers hold no lock.
#pragma once

#include <optional>
#include <string>

#include "fakes/folio_fake.hpp"

namespace vedeve::fakes::detail {

// A JSON refusal {"error": code, "message": message}.
Reply refusal(int status, std::string_view code, std::string_view message);
// Whether the request carries a bearer token.
bool has_bearer(const Request& r);
// A path segment as the client form-encoded it.
std::string form_decode(std::string_view s);

// Applies settings from a JSON object; an unknown key or a wrong type is an error.
Result<void, std::string> apply_gallery_settings(GalleryState& state, const std::string& text);
// The answer of an archive or profile route, or none for any other request.
std::optional<Reply> gallery_archive_route(GalleryState& state, const Request& request);

}  // namespace vedeve::fakes::detail
