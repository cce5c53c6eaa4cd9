// The photo-vector cache of photo search: every photo vector of the current model, in the order
// the index read them, with their ids and paths beside them. The floats sit in one contiguous
// array so that scoring a query is a plain loop over memory. Built once by one thread, then shared
// read-only (by `std::shared_ptr<const PhotoVectors>`) between any number of searches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vedeve::search {

class PhotoVectors {
public:
    // Appends one photo; its vector may have any length, as stored.
    void add(std::int64_t id, std::string path, std::span<const float> vector) {
        ids_.push_back(id);
        paths_.push_back(std::move(path));
        values_.insert(values_.end(), vector.begin(), vector.end());
        ends_.push_back(values_.size());
    }
    void reserve(std::size_t photos, std::size_t values) {
        ids_.reserve(photos);
        paths_.reserve(photos);
        ends_.reserve(photos);
        values_.reserve(values);
    }

    std::size_t size() const { return ids_.size(); }
    bool empty() const { return ids_.empty(); }
    std::int64_t id(std::size_t i) const { return ids_[i]; }
    const std::string& path(std::size_t i) const { return paths_[i]; }
    std::span<const float> vector(std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return {values_.data() + begin, ends_[i] - begin};
    }
    // Every vector, back to back.
    std::span<const float> values() const { return values_; }

private:
    std::vector<std::int64_t> ids_;
    std::vector<std::string> paths_;
    std::vector<std::size_t> ends_;  // vector i ends before values_[ends_[i]]
    std::vector<float> values_;
};

}  // namespace vedeve::search
