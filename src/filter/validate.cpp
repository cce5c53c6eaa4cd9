/*
 * Rejects a date range, from the events or on its own, that ends before it starts; equal ends
 * pass.
 */
#include "filter/filters.hpp"

namespace vedeve::filter {

Result<void> Filters::validate() const {
    constexpr std::string_view kInverted = "The start of a date range must come before its end";
    if (events)
        for (const auto& e : *events)
            if (e.to < e.from) return fail(kInverted);
    if (range && range->to < range->from) return fail(kInverted);
    return {};
}

}  // namespace vedeve::filter
