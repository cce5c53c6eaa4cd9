// Helpers for the job store's tests: a fresh store in a temporary folder and one-line queries.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "db/store.hpp"
#include "support/testkit.hpp"

namespace vedeve::testdb {

struct Fixture {
    testkit::TempDir dir;
    std::shared_ptr<db::Store> store;

    Fixture() {
        auto s = db::Store::open((dir / "vedeve.db").string());
        if (!s) throw std::runtime_error(s.error().display());
        store = *s;
    }

    template <class T = std::int64_t>
    T value(const std::string& sql) {
        auto c = store->lock();
        auto r = c->query_value<T>(sql);
        if (!r) throw std::runtime_error(sql + ": " + r.error().display());
        return *r;
    }

    void exec(const std::string& sql) {
        auto c = store->lock();
        auto r = c->execute_batch(sql);
        if (!r) throw std::runtime_error(sql + ": " + r.error().display());
    }
};

}  // namespace vedeve::testdb
