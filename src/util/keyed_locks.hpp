// util::KeyedLocks: one mutex per key (a job, a cache file) for work that must not overlap for the
// same key while different keys go on side by side. A key's mutex lives while some caller holds
// or waits for it; later callers find the entry expired and get a fresh one. The table's own lock
// (labelled by the owner) is held only to look a key up. Thread-safe.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "util/sync.hpp"

namespace vedeve::util {

class KeyedLocks {
public:
    explicit KeyedLocks(const char* label) : locks_(label) {}
    KeyedLocks(const KeyedLocks&) = delete;
    KeyedLocks& operator=(const KeyedLocks&) = delete;

    // The mutex of `key`, shared with every other caller that holds or waits for it now.
    std::shared_ptr<std::mutex> of(std::string_view key) {
        auto locks = locks_.lock();
        std::erase_if(*locks, [](const auto& entry) { return entry.second.expired(); });
        auto& slot = (*locks)[std::string(key)];
        auto mutex = slot.lock();
        if (!mutex) {
            mutex = std::make_shared<std::mutex>();
            slot = mutex;
        }
        return mutex;
    }

private:
    Guarded<std::map<std::string, std::weak_ptr<std::mutex>, std::less<>>> locks_;
};

}  // namespace vedeve::util
