// A temporary folder holding the generated image fixtures, made once per test process.
#pragma once

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "image_fixtures.hpp"

namespace corlith::image::testing {

class FixtureFolder : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velquin-image-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        auto status = velquin::fixtures::write_all(dir_);
        ASSERT_TRUE(status) << status.error();
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    static std::filesystem::path file(const std::string& name) { return dir_ / name; }
    static std::filesystem::path copy(const std::string& from, const std::string& to) {
        std::filesystem::copy_file(dir_ / from, dir_ / to, std::filesystem::copy_options::overwrite_existing);
        return dir_ / to;
    }

    static inline std::filesystem::path dir_;
};

}  // namespace corlith::image::testing
