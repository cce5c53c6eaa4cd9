// The outcome of one part PUT to the storage that keeps an original's multipart upload, as the
// gallery client reports it. A plain value.
#pragma once

#include <string>

namespace vedeve::originals {

struct PartError {
    enum Kind {
        Expired,    // the storage answered 403: the part URL no longer works
        Transient,  // no answer, 408, 429 or 500 to 599: the same PUT may succeed later
        Refused,    // any other answer; `message` says why
        // Not an answer of the storage at all: the part's own bytes could not be read from the
        // working copy (an unreadable or short file range). The upload stops as for any unreadable
        // part instead of retrying the PUT; `message` holds the read error.
        Unreadable,
    };
    Kind kind = Transient;
    std::string message;  // Refused and Unreadable only

    static PartError refused(std::string message) { return {Refused, std::move(message)}; }
    bool operator==(const PartError&) const = default;
};

}  // namespace vedeve::originals
