// The judge model's answer reader over any bytes: it never throws, the object it finds is
// balanced at its ends, and every verdict it yields is normalised.
#include <algorithm>

#include "common.hpp"
#include "judge/judge.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vedeve;
    const auto bytes = fuzz::text_of(data, size);
    if (auto object = judge::first_object(bytes))
        if (object->empty() || object->front() != '{' || object->back() != '}') fuzz::broken("an unbalanced object");
    auto verdict = judge::read_answer(bytes);
    if (!verdict) return 0;
    if (verdict->keep < 1 || verdict->keep > 10) fuzz::broken("keep out of 1 to 10");
    if (std::find(judge::kMoments.begin(), judge::kMoments.end(), verdict->moment) == judge::kMoments.end())
        fuzz::broken("a moment that is no moment word");
    if (verdict->people && *verdict->people < 0) fuzz::broken("a negative people count");
    for (const auto& issue : verdict->issues)
        if (issue.empty()) fuzz::broken("an empty issue");
    if (verdict->why && verdict->why->empty()) fuzz::broken("an empty why");
    return 0;
}
