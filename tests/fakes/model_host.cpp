/*
 * Serves scripted file answers by splitting each step in two. `serve` puts a carrier reply with
 * the connection faults in the framework's queue for the path, and the step itself in a FileScript
 * that the route's hook reads. On a request the hook picks status and body from its step, and the
 * framework applies the carrier's faults to that answer. The two queues must therefore hold one
 * entry per step, in the same order. Once the steps are used up, the hook answers with plain
 * ranged content.
 */
#include "fakes/model_host.hpp"

#include <deque>
#include <mutex>

#include "util/sha256.hpp"

namespace vedeve::fakes {

namespace {

// The start of a "bytes=N-" range, if the request has one.
std::optional<std::uint64_t> range_start(const Request& r) {
    auto value = r.header("range");
    if (!value || value->rfind("bytes=", 0) != 0) return std::nullopt;
    try {
        // The parse stops at the dash, so "bytes=4-" gives 4; text that is no number throws and
        // counts as no range.
        return std::stoull(value->substr(6));
    } catch (...) {
        return std::nullopt;
    }
}

// `content` as a source that honours a range: 206 from the range's start, 416 past the end.
Reply ranged(const Request& r, const std::string& content) {
    auto start = range_start(r);
    if (!start) return Reply(200, content, "application/octet-stream");
    if (*start >= content.size())
        return Reply(416, {}, {}, {{"Content-Range", "bytes */" + std::to_string(content.size())}});
    std::string end = std::to_string(content.size() - 1);
    return Reply(206, content.substr(*start), "application/octet-stream",
                 {{"Content-Range", "bytes " + std::to_string(*start) + "-" + end + "/" + std::to_string(content.size())}});
}

// One per `serve` call, kept alive by the hook that captures it. The mutex guards `steps`;
// `content` is not changed once the hook is set, so it is read without the lock.
struct FileScript {
    std::mutex m;
    std::string content;
    std::deque<ModelStep> steps;
};

}  // namespace

void install_models(FakeService& service) { service.set_unrouted(Reply::text(404, "Entry not found\n")); }

ModelHost::ModelHost() : service_(FakeService::start({Listener::Httplib, true})) { install_models(*service_); }

void ModelHost::serve(const std::string& path, std::string content, std::vector<ModelStep> script) {
    auto state = std::make_shared<FileScript>();
    state->content = std::move(content);
    // The faults of a step travel in the route's reply queue, which the framework applies to the
    // hook's answer; both queues advance once per request.
    for (const auto& step : script) {
        // A step without a fault still queues a carrier. With {serve(), drop_after(100)}, leaving
        // out the first one would drop the first request instead of the second.
        Reply carrier;
        carrier.use_hook = true;
        if (step.kind == ModelStep::Kind::Drop) carrier.faults.drop_after = step.bytes;
        if (step.kind == ModelStep::Kind::Stall) {
            carrier.faults.stall_forever = true;
            if (step.bytes > 0) carrier.faults.stall_after = step.bytes;
        }
        state->steps.push_back(step);
        service_->push("GET", path, std::move(carrier));
    }
    service_->set_hook("GET", path, [state](const Request& r) {
        // Stays at Kind::Serve when the script has run out.
        ModelStep step;
        {
            std::lock_guard lk(state->m);
            if (!state->steps.empty()) {
                step = state->steps.front();
                state->steps.pop_front();
            }
        }
        const std::string& content = state->content;
        switch (step.kind) {
            case ModelStep::Kind::IgnoreRange: return Reply(200, content, "application/octet-stream");
            case ModelStep::Kind::Status: return Reply::text(step.status, "scripted answer\n");
            // The range is taken over the lengthened content, so 10 bytes with 3 extra report a
            // total of 13.
            case ModelStep::Kind::Extra: return ranged(r, content + std::string(step.bytes, 'x'));
            case ModelStep::Kind::Wrong: {
                // Damages a copy, so later requests get the right bytes. The length stays the same
                // and one middle byte changes: index 5 of 10, which a range starting at 6 does not
                // show.
                std::string damaged = content;
                if (!damaged.empty()) damaged[damaged.size() / 2] ^= 0x5a;
                return ranged(r, damaged);
            }
            case ModelStep::Kind::Redirect: return Reply(step.status, {}, {}, {{"Location", step.location}});
            // Drop and Stall come here too: their whole answer is built as usual and the carrier's
            // faults cut it.
            default: return ranged(r, content);
        }
    });
}

void ModelHost::serve_file(const std::string& path, const std::filesystem::path& file) {
    Reply whole(200, {}, "application/octet-stream");
    whole.body_file = file;
    service_->set_default("GET", path, std::move(whole));
}

std::string ModelHost::resolve_path(const std::string& repository, const std::string& revision,
                                    const std::string& path) {
    return "/" + repository + "/resolve/" + revision + "/" + path;
}

std::string ModelHost::raw_path(const std::string& repository, const std::string& revision, const std::string& path) {
    return "/" + repository + "/raw/" + revision + "/" + path;
}

std::string ModelHost::pointer_of(const std::string& content) {
    return "version https://git-lfs.github.com/spec/v1\noid sha256:" + util::sha256_hex(content) + "\nsize " +
           std::to_string(content.size()) + "\n";
}

void ModelHost::serve_hub(const std::string& repository, const std::string& revision, const std::string& path,
                          std::string content, std::vector<ModelStep> script) {
    // The pointer is built before `content` is moved into `serve`, so its hash and size describe
    // the real bytes even when the script sends wrong ones.
    Reply pointer(200, pointer_of(content), "text/plain; charset=utf-8");
    service_->set_default("GET", raw_path(repository, revision, path), std::move(pointer));
    serve(resolve_path(repository, revision, path), std::move(content), std::move(script));
}

std::vector<Request> ModelHost::requests(const std::string& path) const {
    std::vector<Request> out;
    for (auto& r : service_->log())
        if (r.method == "GET" && r.path == path) out.push_back(std::move(r));
    return out;
}

}  // namespace vedeve::fakes
