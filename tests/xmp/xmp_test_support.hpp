// Shared pieces of the sidecar tests: the example photos, the committed fixtures, and the two
// outside readers (exiftool, exiv2) that photo editors' own libraries stand for.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cull/view.hpp"
#include "db/records.hpp"
#include "support/testkit.hpp"
#include "xmp/values.hpp"

namespace vedeve::xmptest {

using cull_pick::CullState;
using cull_pick::Reason;

inline std::string fixture(const std::string& name) {
    return testkit::read_file(std::filesystem::path(VEDEVE_SOURCE_DIR) / "tests/xmp/fixtures" / name);
}

inline cull::CullPhoto photo(CullState state, std::vector<Reason> reasons = {}, std::uint32_t faces = 0,
                             std::optional<std::string> moment = {}, double score = 0.5, std::size_t stack = 0) {
    cull::CullPhoto p;
    p.state = state;
    p.reasons = std::move(reasons);
    p.faces = faces;
    p.moment = std::move(moment);
    p.score = score;
    p.stack_id = stack;
    return p;
}

inline db::JobRow job_named(std::optional<std::string> job_name, std::string folder = "2024-06-01 Smith") {
    db::JobRow job;
    job.id = "job";
    job.job_name = std::move(job_name);
    job.folder_name = std::move(folder);
    return job;
}

// The example keeper: score 1.5, stack 4, one face, the moment "first look", the shoot "Smith".
inline xmp::Sidecar keeper_example() {
    auto s = xmp::sidecar_of(photo(CullState::Keeper, {}, 1, "first look", 1.5, 4), job_named("Smith"));
    s.orientation = 1;
    return s;
}

// What an outside reader says of a sidecar file: its standard output and standard error.
struct ToolRun {
    std::string out;
    std::string err;
};

inline ToolRun run_tool(const std::string& command, const testkit::TempDir& dir) {
    const auto err_path = dir / "tool.err";
    ToolRun r;
    r.out = testkit::run_capture(command + " 2>" + err_path.string());
    r.err = testkit::read_file(err_path);
    return r;
}

}  // namespace vedeve::xmptest
