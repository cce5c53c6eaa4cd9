// Bug reports and feedback as e-mail drafts: the checks on what the user wrote, the "mailto:"
// address of the draft, and opening it with the user's e-mail application through the opener.
// The program sends nothing itself and keeps no copy. `send_report` blocks on the opener: run it
// on a blocking thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/services.hpp"
#include "util/result.hpp"

namespace vedeve::support {

// The longest body a draft takes, in bytes of UTF-8: longer addresses are cut or refused by
// e-mail applications.
inline constexpr std::size_t kDraftBodyLimit = 6000;

// One field of a mailto: address: form-encoded bytes with every blank as "%20".
std::string encode_mail_field(std::string_view text);

// "mailto:{address}?subject={subject}&body={body}", the address as it stands.
std::string mailto(std::string_view address, std::string_view subject, std::string_view body);

// Checks the report and opens its draft to `address`: kind "feedback" or "bug", a subject and a
// body that are not blank, a body of at most kDraftBodyLimit bytes.
Result<void> send_report(platform::Opener& opener, std::string_view address, std::string_view kind,
                         std::string_view subject, std::string_view body);

}  // namespace vedeve::support
