/*
 * Turns a user's report into an e-mail draft: the input is checked, the subject gets a prefix
 * naming the kind, and the encoded address goes to the opener. The checks run in a fixed order and
 * the first that fails gives the message, so nothing is opened for a refused report.
 */
#include "support/report_mail.hpp"

#include <optional>

#include "util/text.hpp"

namespace vedeve::support {
namespace {

// The match is exact and case-sensitive, so "Bug" is unknown.
std::optional<std::string_view> kind_label(std::string_view kind) {
    if (kind == "feedback") return "Feedback";
    if (kind == "bug") return "Bug report";
    return std::nullopt;
}

}  // namespace

std::string encode_mail_field(std::string_view text) {
    std::string out;
    // Form encoding writes a blank as "+" and a real plus as "%2B", so each "+" seen here is a
    // blank: "a+b c" becomes "a%2Bb%20c".
    for (char c : util::form_encode(text)) {
        if (c == '+')
            out += "%20";
        else
            out += c;
    }
    return out;
}

std::string mailto(std::string_view address, std::string_view subject, std::string_view body) {
    return "mailto:" + std::string(address) + "?subject=" + encode_mail_field(subject) +
           "&body=" + encode_mail_field(body);
}

Result<void> send_report(platform::Opener& opener, std::string_view address, std::string_view kind,
                         std::string_view subject, std::string_view body) {
    auto label = kind_label(kind);
    if (!label) return fail("Unknown report type");
    auto trimmed_subject = util::trim_white_space(subject);
    if (trimmed_subject.empty() || util::trim_white_space(body).empty()) return fail("Add a subject and a message");
    // Measured before encoding, which can make the address longer; 6000 bytes pass and 6001 don't.
    if (body.size() > kDraftBodyLimit)
        return fail("The message is too long for an email draft (" + std::to_string(body.size()) + " of " +
                    std::to_string(kDraftBodyLimit) + " characters). Shorten it or leave out the diagnostics.");
    auto subject_line = "VuskVedeve " + std::string(*label) + ": " + trimmed_subject;
    if (auto opened = opener.open_url(mailto(address, subject_line, body)); !opened)
        return fail("Couldn't open your email app: " + opened.error().display());
    return {};
}

}  // namespace vedeve::support
