// A loopback stand-in for the object storage behind the gallery service's RAW-originals archive:
// the "storage" route module of the fake-service framework, served on its own raw listener (so
// a slow or stopped reader is felt by the sender at once). It takes one part of a multipart
// upload per PUT "/parts/{upload id}/{n}?expires={unix seconds}&signature={hex}", the address the
// gallery fake hands out:
// - a request that carries "Authorization" or "Content-Type" is answered 400 (a signed part URL
//   needs neither, and storage signatures break on either);
// - a signature that doesn't match the path and expiry, or an expiry that has passed, is 403;
// - otherwise the part goes to "{dir}/{upload id}/{n}.part" (replacing an earlier copy) and the
//   answer is 200 with a quoted ETag of its bytes.
// Bodies go to files, never to memory. Other answers and faults (408, 429, 5xx, 200 without an
// ETag, 400, a redirect, a slow or stopped read) are queued replies of the route "PUT /parts/*"
// (with "hook": true to keep the module's own answer behind a fault).
// Settings, from the script's "settings": {"storage": {…}}: "key" (the signing key) and "dir"
// (where parts are kept). The gallery fake signs its part URLs with the same key and reads the
// parts from the same folder. Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "fakes/framework.hpp"
#include "support/testkit.hpp"

namespace vedeve::fakes {

struct StorageState {
    std::mutex mu;
    std::string key = "fake-storage-key";
    std::filesystem::path dir;
};

// Where the storage keeps a part, and the ETag it answers for the bytes of a file.
std::filesystem::path stored_part(const std::filesystem::path& dir, const std::string& upload_id, std::int64_t n);
std::string storage_etag(const std::filesystem::path& file);
// The signed address of one part on the storage at `base`.
std::string storage_part_url(const std::string& base, const std::string& key, const std::string& upload_id,
                             std::int64_t n, std::int64_t expires);

void install_storage(FakeService& service);
std::shared_ptr<StorageState> install_storage_state(FakeService& service,
                                                    std::optional<std::filesystem::path> dir = std::nullopt);

class StorageFake {
public:
    StorageFake();
    StorageFake(const StorageFake&) = delete;
    StorageFake& operator=(const StorageFake&) = delete;

    std::string base() const { return service_->base_url(); }
    FakeService& service() { return *service_; }
    const std::string& key() const { return state_->key; }
    const std::filesystem::path& dir() const { return state_->dir; }

    // A part URL signed for `expires` (Unix seconds).
    std::string part_url(const std::string& upload_id, std::int64_t n, std::int64_t expires) const {
        return storage_part_url(base(), key(), upload_id, n, expires);
    }
    // The next part PUT is answered `reply` (queued replies go in order).
    void reply(Reply reply) { service_->push("PUT", "/parts/*", std::move(reply)); }
    // The next part PUT is read at `bytes_per_second`, or not read at all, and then answered as usual.
    void read_slowly(std::uint64_t bytes_per_second);
    void stop_reading();
    // The bytes the storage holds for a part, if any.
    std::optional<std::string> part(const std::string& upload_id, std::int64_t n) const;

    std::vector<Request> log() const { return service_->log(); }

private:
    testkit::TempDir dir_;
    std::unique_ptr<FakeService> service_;
    std::shared_ptr<StorageState> state_;
};

}  // namespace vedeve::fakes
