// The gallery fake scripted for one account that signs in by e-mail: the login, its studio "w1"
// with the gallery "g1", a publish token, and the profile answer `me` of "/api/publish/me".
#pragma once

#include <string>

#include "fakes/folio_fake.hpp"

namespace vedeve::jobs::testing {

inline void script_account(fakes::FolioFake& fake, const std::string& me) {
    using fakes::Reply;
    fake.always("POST", "/api/auth/login", Reply::json(200, R"({"user":{"name":"Ana","email":"ana@example.com"}})"));
    fake.always("GET", "/api/workspaces",
                Reply::json(200, R"({"workspaces":[{"id":"w1","name":"Studio","kind":"studio","role":"owner"}]})"));
    fake.always("POST", "/api/publish/tokens", Reply::json(200, R"({"token":"tok-e2e"})"));
    fake.always("POST", "/api/auth/logout", Reply::empty(204));
    fake.always("GET", "/api/lightroom/connect",
                Reply::json(200, R"({"workspace":{"id":"w1","name":"Studio"},"galleries":[{"id":"g1","title":"Wedding"}]})"));
    fake.always("GET", "/api/publish/galleries", Reply::json(200, R"({"galleries":[{"id":"g1","title":"Wedding"}]})"));
    fake.always("GET", "/api/publish/me", Reply::json(200, me));
}

}  // namespace vedeve::jobs::testing
