/*
 * Maps the kind of a service error to one store write or none; the result of that write is what
 * the caller gets back.
 */
#include "originals/refused.hpp"

namespace vedeve::originals {

using Kind = folio::OriginalError::Kind;

Result<void> refused(db::Store& store, std::string_view job_id, std::string_view key,
                     const folio::OriginalError& error, bool hold_all) {
    switch (error.kind) {
        case Kind::Unreachable:
        case Kind::SignedOut:
        case Kind::ChecksumMismatch:
            return {};
        case Kind::NotFound:
        case Kind::Refused:
            return store.set_original_status(job_id, key, "failed", error.message, std::nullopt);
        case Kind::PlanRequired:
            if (!hold_all) return store.set_original_status(job_id, key, "held", error.message, error.upgrade_url);
            // The status filter keeps complete and failed originals as they are. The key plays no
            // part here, so the waiting originals all get the same message and link.
            TRY(store.lock()->execute(
                "UPDATE originals SET status = 'held', error = ?1, upgrade_url = ?2 "
                "WHERE job_id = ?3 AND status IN ('pending', 'uploading')",
                error.message, error.upgrade_url, job_id));
            return {};
    }
    return {};
}

}  // namespace vedeve::originals
