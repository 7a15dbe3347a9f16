// A temporary folder with helpers to write and read files, and SHA-256 texts of file contents.
#pragma once

#include <openssl/evp.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "test_support/temp_folder.hpp"

namespace corlith::platform::testing {

namespace fs = std::filesystem;

class TempDir : public ::velquin::testing::TempFolder {
public:
    TempDir() : TempFolder("velquin-import") {}
};

inline void write_file(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string hex(const std::uint8_t* p, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}

template <class Digest>
std::string hex(const Digest& d) {
    return hex(d.data(), d.size());
}

// The SHA-256 of the bytes, computed in one go.
inline std::string sha256_hex(std::string_view bytes) {
    unsigned char md[32];
    unsigned len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
    return hex(md, len);
}

}  // namespace corlith::platform::testing
