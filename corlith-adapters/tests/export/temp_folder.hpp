// A fresh temporary folder per test, removed afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/temp_folder.hpp"

namespace corlith::adapters::testing {

// Gives each test its own folder: SetUp creates it, dir_ holds its path for the test body, and
// TearDown releases it.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        folder_.emplace("velquin-export");
        dir_ = folder_->path();
    }
    void TearDown() override { folder_.reset(); }
    // Binary mode here and in read_text keeps line endings untranslated, so tests compare exact
    // bytes.
    static void write_text(const std::filesystem::path& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    }
    static std::string read_text(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Every entry of the folder, by name.
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) out.push_back(e.path().filename().string());
        // directory_iterator yields entries in no specified order; sorting lets a test compare
        // against a fixed list.
        std::sort(out.begin(), out.end());
        return out;
    }

    // Optional so that the folder's lifetime runs from SetUp to TearDown.
    std::optional<::velquin::testing::TempFolder> folder_;
    std::filesystem::path dir_;
};

}  // namespace corlith::adapters::testing
