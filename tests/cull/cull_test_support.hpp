// Shared pieces of the cull tests: a fresh job store and the pick of a built job's stored rows.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "cull/pick_input.hpp"
#include "db/db_test_support.hpp"
#include "db/store.hpp"
#include "models/catalogue.hpp"
#include "support/cull_rows.hpp"

namespace vedeve::culltest {

// A fresh job store in a temporary folder, with the cull rows a job reads back.
struct StoreDir : testdb::Fixture {
    std::vector<db::CullFileRow> rows(const std::string& job_id) {
        auto r = store->cull_files(job_id);
        if (!r) throw std::runtime_error(r.error().display());
        return *r;
    }
};

// Puts the judge model's files into `folder` with their catalogue sizes (sparse files: only the
// length counts); `skip` leaves one out, `extra` bytes make the first one too long.
inline void place_gemma(const std::filesystem::path& folder, std::optional<std::size_t> skip = {},
                        std::uint64_t extra = 0) {
    const auto& files = models::GEMMA.files;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (skip == i) continue;
        const auto path = folder / files[i].name;
        std::filesystem::create_directories(path.parent_path());
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(files[i].size + (i == 0 ? extra : 0))), 0);
        ::close(fd);
    }
}

// Writes `job` into a fresh store and picks over its rows as the view would.
inline cull_pick::PickResult pick_of(const testkit::CullJob& job) {
    StoreDir s;
    job.write(*s.store);
    return cull_pick::pick(cull::pick_photos(s.rows(job.id())));
}

}  // namespace vedeve::culltest
