// Shared pieces of the cull tests: a fresh job store and the pick of a built job's stored rows.
#pragma once

#include <memory>
#include <stdexcept>

#include "cull/pick_input.hpp"
#include "db/store.hpp"
#include "support/cull_rows.hpp"
#include "support/testkit.hpp"

namespace vedeve::culltest {

struct StoreDir {
    testkit::TempDir dir;
    std::shared_ptr<db::Store> store;

    StoreDir() {
        auto s = db::Store::open((dir / "vedeve.db").string());
        if (!s) throw std::runtime_error(s.error().display());
        store = *s;
    }

    std::vector<db::CullFileRow> rows(const std::string& job_id) {
        auto r = store->cull_files(job_id);
        if (!r) throw std::runtime_error(r.error().display());
        return *r;
    }
};

// Writes `job` into a fresh store and picks over its rows as the view would.
inline cull_pick::PickResult pick_of(const testkit::CullJob& job) {
    StoreDir s;
    job.write(*s.store);
    return cull_pick::pick(cull::pick_photos(s.rows(job.id())));
}

}  // namespace vedeve::culltest
