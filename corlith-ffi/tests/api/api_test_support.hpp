// What the API tests after init_editor share: a temporary data folder with the catalog database,
// init_editor on it, generated images, and unwrapping of answers.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>

#include "api/api.hpp"
#include "cells_guard.hpp"
#include "image_fixtures.hpp"

namespace corlith::api::testing {

namespace fs = std::filesystem;

// A folder of its own under the system's temporary folder, removed with the object.
class TempFolder {
public:
    TempFolder() {
        static std::atomic<int> counter{0};
        std::random_device rd;
        path_ = fs::temp_directory_path() /
                ("velquin-api-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The answer, or a failure naming the error text.
template <class T>
T ok(ApiResult<T> r, const char* what = "") {
    EXPECT_TRUE(r.has_value()) << what << ": " << (r ? std::string() : r.error());
    if (!r) return T{};
    return std::move(*r);
}
inline void ok(ApiResult<void> r, const char* what = "") {
    EXPECT_TRUE(r.has_value()) << what << ": " << (r ? std::string() : r.error());
}

// The error text, or "<ok>" when the call succeeded.
template <class T>
std::string err(const ApiResult<T>& r) {
    return r ? std::string("<ok>") : r.error();
}

// init_editor on <temp>/data/catalog.db in a process whose cells are still empty.
class InitedApi : public ::testing::Test {
protected:
    void SetUp() override {
        CORLITH_REQUIRE_FRESH_CELLS();
        db_path = data.path() / "data" / "catalog.db";
        auto r = init_editor(db_path.string());
        ASSERT_TRUE(r) << r.error();
    }

    // A w x h JPEG gradient at `name` under the temporary folder.
    fs::path write_jpeg(const std::string& name, std::uint32_t w = 96, std::uint32_t h = 64) {
        fs::path p = data.path() / name;
        fs::create_directories(p.parent_path());
        auto r = velquin::fixtures::write_jpeg(p, velquin::fixtures::gradient(w, h), 92);
        EXPECT_TRUE(r) << (r ? "" : r.error());
        return p;
    }

    // The same, with the EXIF a camera writes (velquin::fixtures::CameraExif): the JPEG a camera
    // writes beside its RAW file, taken when the fixture's DNG files are.
    fs::path write_camera_jpeg(const std::string& name, std::uint32_t w = 96, std::uint32_t h = 64) {
        fs::path p = data.path() / name;
        fs::create_directories(p.parent_path());
        velquin::fixtures::Tagged tags;
        tags.exif = velquin::fixtures::CameraExif{};
        auto r = velquin::fixtures::write_tagged(p, velquin::fixtures::gradient(w, h), tags);
        EXPECT_TRUE(r) << (r ? "" : r.error());
        return p;
    }

    TempFolder data;
    fs::path db_path;
};

// The number after "img_", "cmd_" or "prs_".
inline std::uint64_t id_number(const std::string& text) {
    return std::stoull(text.substr(text.find('_') + 1));
}

}  // namespace corlith::api::testing
