// What every worker of one job pass shares, read-only except the control: the job context, the
// control, and the job row, destinations and files as loaded when the pass started. Copy it freely;
// every member is a shared handle.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/records.hpp"
#include "pipeline/channel.hpp"
#include "pipeline/control.hpp"
#include "pipeline/env.hpp"

namespace vedeve::pipeline {

struct PassContext {
    std::shared_ptr<const Env> env;
    std::shared_ptr<Control> control;
    std::shared_ptr<const db::JobRow> job;
    std::shared_ptr<const std::vector<std::string>> destinations;
    std::shared_ptr<const std::map<FileId, db::FileRow>> files;
};

// The queues that a verified file enters; only the copy worker of destination 0 holds them.
struct Feeds {
    std::optional<Sender<FileId>> preview;
    std::optional<Sender<FileId>> video;
    std::optional<Sender<FileId>> cull;
};

// True for a photo kind that the program decodes: jpeg, raw or image.
bool is_photo(const std::optional<media::Kind>& kind);

}  // namespace vedeve::pipeline
