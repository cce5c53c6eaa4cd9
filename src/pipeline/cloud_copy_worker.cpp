#include "pipeline/cloud_copy_worker.hpp"

#include "db/store.hpp"
#include "pipeline/not_built.hpp"

namespace vedeve::pipeline {

Result<void> cloud_copy_worker(const PassContext& pass, std::size_t idx, const cloud::CloudTarget&, const Feeds&) {
    auto& store = *pass.env->store;
    auto pending = TRY(store.pending_copies(pass.job->id, idx));
    for (FileId id : pending) {
        if (!pass.control->checkpoint()) break;
        TRY(store.set_copy(pass.job->id, id, idx, "failed", std::string(kNotBuilt)));
    }
    return {};
}

}  // namespace vedeve::pipeline
