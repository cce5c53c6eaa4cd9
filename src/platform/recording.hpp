// Recording test doubles of the platform services: they do nothing outward, log every request
// in order and answer what a test queued. Used by the loopback test host and by unit tests.
// Thread-safe.
#pragma once

#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/services.hpp"
#include "util/json.hpp"

namespace vedeve::platform {

// One logged request: what was asked ("url", "path", "reveal", "pick", "unmount", "power_off",
// "restart") and its target.
struct Recorded {
    std::string action;
    std::string target;
    // The browser double's visits of an opened address in "follow" mode, in order:
    // [{"status", "title", "heading"}, …]; null when it only recorded.
    json::Json visits;
};

// Shared log of one double.
class RecordLog {
public:
    // The entry's index.
    std::size_t add(std::string action, std::string target);
    // Appends one visit to the entry at `index`.
    void add_visit(std::size_t index, json::Json visit);
    std::vector<Recorded> entries() const;
    // [{"action": …, "target": …}, …] in request order, with "visits" where the browser double
    // followed the address.
    json::Json to_json() const;

private:
    mutable std::mutex m_;
    std::vector<Recorded> entries_;
};

class RecordingOpener final : public Opener {
public:
    // Record only records an opened web address. Follow also plays the user's browser: after
    // open_url has returned, a thread of its own requests the address, follows redirects while
    // they stay on 127.0.0.1, and logs each answer's status, page title and first heading.
    enum class BrowserMode { Record, Follow };

    Result<void> open_url(std::string_view url) override;
    Result<void> open_path(const std::filesystem::path& path) override;
    // Every later request fails with `text` (none: they succeed again).
    void set_failure(std::optional<std::string> text);
    void set_browser_mode(BrowserMode mode);
    const RecordLog& log() const { return log_; }

protected:
    Result<void> reveal_canonical(const std::filesystem::path& canonical) override;

private:
    Result<void> record(std::string action, std::string target, std::size_t* index = nullptr);
    std::shared_ptr<RecordLog> log_ptr_ = std::make_shared<RecordLog>();
    RecordLog& log_ = *log_ptr_;
    mutable std::mutex m_;
    std::optional<std::string> failure_;
    BrowserMode mode_ = BrowserMode::Record;
};

class RecordingPicker final : public FolderPicker {
public:
    // Answers the queued paths one per request, then cancels (nothing) when the queue is empty.
    Result<std::optional<std::filesystem::path>> pick_folder(std::string_view title) override;
    void queue(std::vector<std::filesystem::path> answers);
    const RecordLog& log() const { return log_; }

private:
    RecordLog log_;
    std::mutex m_;
    std::deque<std::filesystem::path> answers_;
};

class RecordingEjectTool final : public EjectTool {
public:
    Result<void, EjectFailure> unmount(const std::string& device) override;
    Result<void, EjectFailure> power_off(const std::string& drive) override;
    const RecordLog& log() const { return log_; }

private:
    RecordLog log_;
};

class RecordingRestarter final : public Restarter {
public:
    // Records the request and answers success without restarting.
    Result<void> restart(const std::filesystem::path& executable) override;
    const RecordLog& log() const { return log_; }

private:
    RecordLog log_;
};

// The four doubles, kept typed for the test routes, and the volume layer, handed to the core as
// Services.
struct RecordingServices {
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::shared_ptr<RecordingPicker> picker = std::make_shared<RecordingPicker>();
    std::shared_ptr<RecordingEjectTool> eject = std::make_shared<RecordingEjectTool>();
    std::shared_ptr<RecordingRestarter> restarter = std::make_shared<RecordingRestarter>();

    // The volume layer the core reads; the test host may give one over fixtures.
    std::shared_ptr<const Volumes> volumes = std::make_shared<const Volumes>();

    Services services() const { return Services{opener, picker, eject, restarter, volumes}; }
};

}  // namespace vedeve::platform
