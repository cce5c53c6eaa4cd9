#include "platform/recording.hpp"

namespace vedeve::platform {

void RecordLog::add(std::string action, std::string target) {
    std::lock_guard lk(m_);
    entries_.push_back(Recorded{std::move(action), std::move(target)});
}

std::vector<Recorded> RecordLog::entries() const {
    std::lock_guard lk(m_);
    return entries_;
}

json::Json RecordLog::to_json() const {
    json::Json out = json::Json::array();
    for (const auto& e : entries()) out.push_back(json::Json{{"action", e.action}, {"target", e.target}});
    return out;
}

Result<void> RecordingOpener::record(std::string action, std::string target) {
    log_.add(std::move(action), std::move(target));
    std::lock_guard lk(m_);
    if (failure_) return fail(*failure_);
    return {};
}

Result<void> RecordingOpener::open_url(std::string_view url) { return record("url", std::string(url)); }

Result<void> RecordingOpener::open_path(const std::filesystem::path& path) { return record("path", path.string()); }

Result<void> RecordingOpener::reveal_canonical(const std::filesystem::path& canonical) {
    return record("reveal", canonical.string());
}

void RecordingOpener::set_failure(std::optional<std::string> text) {
    std::lock_guard lk(m_);
    failure_ = std::move(text);
}

Result<std::optional<std::filesystem::path>> RecordingPicker::pick_folder(std::string_view title) {
    log_.add("pick", std::string(title));
    std::lock_guard lk(m_);
    if (answers_.empty()) return std::optional<std::filesystem::path>{};
    auto next = std::move(answers_.front());
    answers_.pop_front();
    return std::optional<std::filesystem::path>(std::move(next));
}

void RecordingPicker::queue(std::vector<std::filesystem::path> answers) {
    std::lock_guard lk(m_);
    for (auto& a : answers) answers_.push_back(std::move(a));
}

Result<void, EjectFailure> RecordingEjectTool::unmount(const std::string& device) {
    log_.add("unmount", device);
    return {};
}

Result<void, EjectFailure> RecordingEjectTool::power_off(const std::string& drive) {
    log_.add("power_off", drive);
    return {};
}

Result<void> RecordingRestarter::restart(const std::filesystem::path& executable) {
    log_.add("restart", executable.string());
    return {};
}

}  // namespace vedeve::platform
