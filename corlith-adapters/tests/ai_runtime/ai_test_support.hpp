// What the AI tests share: the generated test models, pixel fixtures, a direct double-precision
// evaluation of the resampling formulas, and scoped changes of the working directory and the
// environment.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "test_support/temp_folder.hpp"

namespace ai_test {

inline std::filesystem::path test_model(const std::string& name) {
    return std::filesystem::path(VELQUIN_AI_TEST_MODELS) / name;
}

// RGBA floats in 0..1, alpha varied too (it must be ignored).
inline std::vector<float> random_pixels(std::uint32_t w, std::uint32_t h, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<float> px(4ull * w * h);
    for (float& v : px) v = u(gen);
    return px;
}

// RGBA8 pixels: every byte value 0..255 in the first channels, random bytes after them.
inline std::vector<std::uint8_t> random_bytes(std::uint32_t w, std::uint32_t h, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> u(0, 255);
    std::vector<std::uint8_t> px(4ull * w * h);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i < 256 ? i : u(gen));
    return px;
}

// The float pixels those bytes stand for, b / 255.
inline std::vector<float> byte_floats(const std::vector<std::uint8_t>& bytes) {
    std::vector<float> f(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) f[i] = static_cast<float>(bytes[i]) / 255.0f;
    return f;
}

// Equal bit for bit (so -0 differs from 0 and a NaN equals the same NaN); the first difference.
template <class A, class B>
::testing::AssertionResult same_bits(const A& a, const B& b) {
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i]))
            return ::testing::AssertionFailure() << "at " << i << ": " << a[i] << " and " << b[i];
    return ::testing::AssertionSuccess();
}

constexpr double kMean[3] = {0.485, 0.456, 0.406};
constexpr double kStd[3] = {0.229, 0.224, 0.225};

// Bilinear resampling with aligned corners of a map (values past its end read 0). The sample
// positions are f32 products as the formulas fix them (their rounding moves a sample by up to 1e-4
// of a pixel on large images); the mix is in double.
inline double bilinear(const std::vector<double>& map, std::uint64_t mw, std::uint64_t mh, std::uint32_t W,
                       std::uint32_t H, std::uint32_t r, std::uint32_t c) {
    const float sy = H >= 2 ? float(mh - 1) / float(H - 1) : 0.0f;
    const float sx = W >= 2 ? float(mw - 1) / float(W - 1) : 0.0f;
    const float fy = float(r) * sy, fx = float(c) * sx;
    const std::uint64_t y0 = std::uint64_t(std::floor(fy)), x0 = std::uint64_t(std::floor(fx));
    const std::uint64_t y1 = std::min<std::uint64_t>(y0 + 1, mh - 1), x1 = std::min<std::uint64_t>(x0 + 1, mw - 1);
    const double ty = double(fy) - double(y0), tx = double(fx) - double(x0);
    auto v = [&](std::uint64_t y, std::uint64_t x) { return y * mw + x < map.size() ? map[y * mw + x] : 0.0; };
    return (1 - ty) * ((1 - tx) * v(y0, x0) + tx * v(y0, x1)) + ty * ((1 - tx) * v(y1, x0) + tx * v(y1, x1));
}

// The normalised planar model input (3 · w · h values) of RGBA pixels.
inline std::vector<double> reference_input(const std::vector<float>& px, std::uint32_t W, std::uint32_t H,
                                           std::uint32_t w, std::uint32_t h) {
    std::vector<double> out(3ull * w * h);
    for (int k = 0; k < 3; ++k) {
        std::vector<double> channel(std::uint64_t(W) * H, 0.0);
        for (std::uint64_t i = 0; i < channel.size(); ++i)
            channel[i] = i * 4 + k < px.size() ? px[i * 4 + k] : 0.0;
        for (std::uint32_t r = 0; r < h; ++r)
            for (std::uint32_t c = 0; c < w; ++c)
                out[k * w * h + r * w + c] =
                    (bilinear(channel, W, H, w, h, r, c) - kMean[k]) / kStd[k];
    }
    return out;
}

// "mask_" followed by `numbers` groups of decimal digits joined by "_".
inline bool is_mask_id(const std::string& id, int numbers) {
    if (id.rfind("mask_", 0) != 0) return false;
    int groups = 0;
    std::size_t i = 5;
    while (i <= id.size()) {
        const std::size_t end = std::min(id.find('_', i), id.size());
        if (end == i) return false;
        for (std::size_t k = i; k < end; ++k)
            if (id[k] < '0' || id[k] > '9') return false;
        ++groups;
        i = end + 1;
    }
    return groups == numbers;
}

inline double sigmoid(double z) { return 1.0 / (1.0 + std::exp(-z)); }

class TempDir : public ::velquin::testing::TempFolder {
public:
    TempDir() : TempFolder("velquin-ai") {}
};

class ScopedCwd {
public:
    explicit ScopedCwd(const std::filesystem::path& p) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(p);
    }
    ~ScopedCwd() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace ai_test
