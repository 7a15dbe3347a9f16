// A temporary database file for the job store, and a second connection on it for looking at and
// changing rows directly.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "job_store/job_store_adapter.hpp"
#include "sqlite/database.hpp"
#include "test_support/temp_folder.hpp"

namespace corlith::job_store::testing {

namespace fs = std::filesystem;

class JobStoreTest : public ::testing::Test {
public:
    void SetUp() override {
        folder_.emplace("velquin-jobs");
        dir_ = folder_->path();
        db_ = dir_ / "catalog.db";
    }
    void TearDown() override { folder_.reset(); }

    // A failed open records a test failure with its error text but lets the test go on with a null
    // pointer.
    std::unique_ptr<JobStoreAdapter> open_store() {
        auto s = JobStoreAdapter::open(db_);
        EXPECT_TRUE(s) << (s ? "" : s.error());
        return s ? std::move(*s) : nullptr;
    }

    sqlite::Connection side() {
        auto c = sqlite::Connection::open(db_.string(), sqlite::Connection::default_flags);
        // There is no connection to return here, and a gtest ASSERT needs a function that returns
        // void.
        if (!c) std::abort();
        c->set_busy_timeout(5000);
        return std::move(*c);
    }
    // Each call opens its own connection, so it sees what is committed in the file. Failures come
    // back as text and so appear in the caller's comparison; an SQL NULL reads as "NULL".
    std::string query_text(const std::string& sql) {
        sqlite::Connection c = side();
        auto stmt = c.prepare(sql);
        if (!stmt) return "prepare: " + stmt.error().message;
        auto row = stmt->step();
        if (!row || !*row) return "no row";
        return stmt->column_raw_text(0).value_or("NULL");
    }
    void exec(const std::string& sql) {
        sqlite::Connection c = side();
        auto r = c.exec(sql.c_str());
        // A failed ASSERT returns from exec() alone; the test that called it runs on.
        ASSERT_TRUE(r) << r.error().message;
    }

    std::optional<::velquin::testing::TempFolder> folder_;
    fs::path dir_;
    fs::path db_;
};

}  // namespace corlith::job_store::testing
