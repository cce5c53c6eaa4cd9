// Records of the AI cull in the job store: the measurements of an analysed photo and one photo
// as the cull view, the judge and search read it. Plain values, copied freely between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cull_pick/face_signal.hpp"
#include "media/kind.hpp"

namespace vedeve::db {

// What the cull analysis stores for one photo.
struct CullSignals {
    std::int64_t captured_at = 0;
    double sharp = 0;
    double peak = 0;
    std::optional<double> face_sharp;
    std::optional<std::vector<float>> embedding;
    std::optional<std::string> model;
    std::optional<std::vector<cull_pick::FaceSignal>> faces;
    std::optional<std::string> camera;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<std::string> lens;
    std::optional<double> focal_mm;
    std::optional<double> f_number;
    std::optional<std::string> exposure;
    std::optional<std::uint32_t> iso;
};

// The signals part of a cull row (present when the photo has a signals row): exactly what the
// analysis stored for it.
using CullRow = CullSignals;

// The judge's verdict; present when both its moment and model are stored.
struct JudgeRow {
    std::string moment;
    std::optional<std::int64_t> people;
    std::uint8_t keep = 0;  // 0 to 10
    std::vector<std::string> issues;
    std::optional<std::string> why;
    std::string model;
    std::string status;  // "done" or "failed"
};

struct CullFileRow {
    std::int64_t id = 0;
    std::string rel_path;
    std::string cull_status;
    std::optional<std::string> cull_override;
    std::optional<CullRow> signals;
    std::optional<JudgeRow> judge;
    std::optional<std::string> dest_rel;
    std::optional<media::Kind> kind;
    std::optional<std::string> cull_place;
    std::uint8_t rotate = 0;
};

// The embedding blob: each value as 4 little-endian bytes of IEEE single precision.
std::vector<std::uint8_t> encode_embedding(const std::vector<float>& values);
// Cut into 4-byte groups from the start; trailing bytes that fill no group are ignored.
std::vector<float> decode_embedding(const std::vector<std::uint8_t>& blob);

}  // namespace vedeve::db
