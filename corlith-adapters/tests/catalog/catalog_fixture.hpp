// Shared helpers of the catalog tests: temporary folders, a side connection for direct SQL and
// generated image files.
#pragma once

#include <gtest/gtest.h>
#include <dirent.h>
#include <png.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalog/catalog_adapter.hpp"
#include "sqlite/database.hpp"
#include "test_support/temp_folder.hpp"

namespace corlith::catalog::testing {

namespace fs = std::filesystem;

class TempDir : public ::velquin::testing::TempFolder {
public:
    TempDir() : TempFolder("velquin-catalog") {}
};

inline sqlite::Connection side_connection(const fs::path& db) {
    auto c = sqlite::Connection::open(db.string(), sqlite::Connection::default_flags);
    if (!c) std::abort();
    c->set_busy_timeout(5000);
    return std::move(*c);
}

inline void exec_ok(sqlite::Connection& c, const std::string& sql) {
    auto r = c.exec(sql.c_str());
    ASSERT_TRUE(r) << r.error().message << "\n" << sql;
}

inline std::int64_t query_int(sqlite::Connection& c, const std::string& sql) {
    auto stmt = c.prepare(sql);
    if (!stmt) return -999;
    auto row = stmt->step();
    if (!row || !*row) return -999;
    auto v = stmt->column_int64(0);
    return v ? *v : -999;
}

inline std::string query_text(sqlite::Connection& c, const std::string& sql) {
    auto stmt = c.prepare(sql);
    if (!stmt) return "<prepare failed>";
    auto row = stmt->step();
    if (!row || !*row) return "<no row>";
    return stmt->column_raw_text(0).value_or("<null>");
}

inline std::unique_ptr<CatalogAdapter> open_catalog(const fs::path& db, CatalogOptions options = {}) {
    auto a = CatalogAdapter::open(db, std::move(options));
    if (!a) {
        ADD_FAILURE() << a.error().display();
        return nullptr;
    }
    return std::move(*a);
}

// The value of a result, failing the test on an error.
template <class T>
T value_of(const CatalogResult<T>& r) {
    if (!r) {
        ADD_FAILURE() << r.error().display();
        return T{};
    }
    return *r;
}

inline void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A smooth gradient so the codecs have something to do.
inline std::vector<std::uint8_t> gradient_rgb(int w, int h) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &px[(static_cast<std::size_t>(y) * w + x) * 3];
            p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1, w - 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1, h - 1));
            p[2] = 128;
        }
    }
    return px;
}

// Pixels of a TurboJPEG pixel format compressed to a JPEG; empty when the library refuses them.
inline std::vector<std::uint8_t> compress_jpeg(const std::vector<std::uint8_t>& px, int w, int h, int pixel_format,
                                               int subsamp, int quality) {
    tjhandle tj = tjInitCompress();
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    std::vector<std::uint8_t> out;
    if (tjCompress2(tj, px.data(), w, 0, h, pixel_format, &buf, &size, subsamp, quality, 0) == 0) {
        out.assign(buf, buf + size);
    }
    tjFree(buf);
    tjDestroy(tj);
    return out;
}

inline std::vector<std::uint8_t> jpeg_bytes(int w, int h, int quality = 85) {
    return compress_jpeg(gradient_rgb(w, h), w, h, TJPF_RGB, TJSAMP_420, quality);
}

inline void write_jpeg(const fs::path& p, int w, int h) { write_bytes(p, jpeg_bytes(w, h)); }

inline void write_png(const fs::path& p, int w, int h) {
    fs::create_directories(p.parent_path());
    auto px = gradient_rgb(w, h);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = PNG_FORMAT_RGB;
    png_image_write_to_file(&image, p.c_str(), 0, px.data(), 0, nullptr);
}

inline void write_tiff(const fs::path& p, int w, int h) {
    fs::create_directories(p.parent_path());
    auto px = gradient_rgb(w, h);
    TIFF* tif = TIFFOpen(p.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
    TIFFWriteEncodedStrip(tif, 0, px.data(), static_cast<tmsize_t>(px.size()));
    TIFFClose(tif);
}

inline void write_text_file(const fs::path& p, const std::string& text = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

inline void set_mtime(const fs::path& p, std::int64_t seconds) {
    timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    utimensat(AT_FDCWD, p.c_str(), times, 0);
}

// The names in a folder in the order the file system lists them: the order an import registers them in.
inline std::vector<std::string> listing_order(const fs::path& dir) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return out;
    while (const dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.emplace_back(e->d_name);
    }
    closedir(d);
    return out;
}

inline bool is_trigger_warning(std::string_view line) { return line.ends_with(": file name is not valid UTF-8"); }

// JPEG files f0.jpg ... and one file whose name is not UTF-8, a trigger: the import refuses it with a
// warning in the middle of registration, which is the tests' hook between listing and registration.
// The listing order is the file system's, so other names are tried until it lists at least
// `min_before` of the files ahead of the trigger and one after it.
struct TriggeredFolder {
    std::string trigger;
    std::vector<std::string> before;  // files listed ahead of the trigger, in listing order
    std::vector<std::string> after;
};

inline TriggeredFolder jpegs_around_trigger(const fs::path& dir, int count, std::size_t min_before) {
    // The trigger is written between the two halves, which places it inside on file systems that list
    // in creation order (either way round).
    for (int i = 0; i < count / 2; ++i) write_jpeg(dir / ("f" + std::to_string(i) + ".jpg"), 8, 8);
    TriggeredFolder out;
    for (int attempt = 0; attempt < 200; ++attempt) {
        out = {"trigger" + std::to_string(attempt) + "\xFF.jpg", {}, {}};
        write_jpeg(dir / out.trigger, 8, 8);
        if (attempt == 0) {
            for (int i = count / 2; i < count; ++i) write_jpeg(dir / ("f" + std::to_string(i) + ".jpg"), 8, 8);
        }
        bool seen = false;
        for (const auto& name : listing_order(dir)) {
            if (name == out.trigger) seen = true;
            else if (name.starts_with("f") && name.ends_with(".jpg")) (seen ? out.after : out.before).push_back(name);
        }
        if (out.before.size() >= min_before && !out.after.empty()) break;
        fs::remove(dir / out.trigger);
    }
    return out;
}

// Width and height of a JPEG, or 0 x 0.
inline std::pair<int, int> jpeg_size(const std::vector<std::uint8_t>& jpeg) {
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, ss = 0, cs = 0;
    if (tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &ss, &cs) != 0) w = h = 0;
    tjDestroy(tj);
    return {w, h};
}

}  // namespace corlith::catalog::testing
