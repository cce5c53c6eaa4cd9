#include "pipeline/publish.hpp"

#include <string>

#include "db/store.hpp"
#include "pipeline/not_built.hpp"

namespace vedeve::pipeline {

Result<void> upload_worker(const PassContext& pass, const Receiver<FileId>& uploads) {
    while (auto id = uploads.recv()) {
        if (!pass.control->checkpoint()) break;
        TRY(pass.env->store->set_upload(pass.job->id, *id, "failed", std::nullopt, std::string(kNotBuilt)));
    }
    return {};
}

Result<VideoOutcome> publish_video(const PassContext& pass, FileId id) {
    TRY(pass.env->store->set_video_status(pass.job->id, id, "failed", std::string(kNotBuilt)));
    return VideoOutcome::settled;
}

}  // namespace vedeve::pipeline
