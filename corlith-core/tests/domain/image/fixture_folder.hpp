// A temporary folder holding the generated image fixtures, made once per test process.
#pragma once

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "image_fixtures.hpp"
#include "test_support/temp_folder.hpp"

namespace corlith::image::testing {

// Keeps the folder and its path static, so tests share one generated set and must treat it as
// read-only.
class FixtureFolder : public ::testing::Test {
protected:
    // The path is taken only after the folder exists, and a failed write reports its own error
    // text.
    static void SetUpTestSuite() {
        folder_.emplace("velquin-image");
        dir_ = folder_->path();
        auto status = velquin::fixtures::write_all(dir_);
        ASSERT_TRUE(status) << status.error();
    }
    static void TearDownTestSuite() { folder_.reset(); }
    static std::filesystem::path file(const std::string& name) { return dir_ / name; }
    // Gives a test its own file to alter; overwriting lets a name be reused, where copy_file would
    // otherwise throw.
    static std::filesystem::path copy(const std::string& from, const std::string& to) {
        std::filesystem::copy_file(dir_ / from, dir_ / to, std::filesystem::copy_options::overwrite_existing);
        return dir_ / to;
    }

    static inline std::optional<::velquin::testing::TempFolder> folder_;
    static inline std::filesystem::path dir_;
};

}  // namespace corlith::image::testing
