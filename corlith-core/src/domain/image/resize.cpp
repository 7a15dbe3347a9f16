#include "domain/image/resize.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "domain/image/pixel_buffer.hpp"

namespace corlith::image {

namespace {

// Float to u32 with saturation; negative values and NaN give 0.
std::uint32_t saturate_u32(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 4294967296.0f) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(v);
}

std::uint32_t round_u32(float v) { return saturate_u32(std::round(v)); }

}  // namespace

FitSampling fit_sampling(std::uint32_t width, std::uint32_t height, std::uint32_t full_width,
                         std::uint32_t full_height, std::uint32_t max_edge) {
    const std::uint32_t longer = std::max(full_width, full_height);
    const float s = static_cast<float>(max_edge) / static_cast<float>(longer);
    FitSampling at;
    at.width = std::max<std::uint32_t>(1, round_u32(static_cast<float>(full_width) * s));
    at.height = std::max<std::uint32_t>(1, round_u32(static_cast<float>(full_height) * s));
    auto held = [](std::uint32_t full_index, std::uint32_t full, std::uint32_t size) {
        return static_cast<std::uint32_t>(std::uint64_t{full_index} * size / full);
    };
    at.cols.resize(at.width);
    for (std::uint32_t j = 0; j < at.width; ++j) {
        at.cols[j] = std::min(width - 1, held(std::min(full_width - 1, round_u32(static_cast<float>(j) / s)), full_width, width));
    }
    at.rows.resize(at.height);
    for (std::uint32_t i = 0; i < at.height; ++i) {
        at.rows[i] =
            std::min(height - 1, held(std::min(full_height - 1, round_u32(static_cast<float>(i) / s)), full_height, height));
    }
    return at;
}

namespace {

// Samples the fit of a logical full_width x full_height image whose pixels are held at width x
// height (the same size, or a reduction); each index is taken in full-size terms, then scaled down.
FloatImage sample_fit(std::span<const float> pixels, std::uint32_t width, std::uint32_t height, std::uint8_t channels,
                      std::uint32_t full_width, std::uint32_t full_height, std::uint32_t max_edge) {
    const FitSampling at = fit_sampling(width, height, full_width, full_height, max_edge);
    const std::uint32_t nw = at.width;
    const std::uint32_t nh = at.height;
    const std::size_t c = channels;
    const std::size_t count = static_cast<std::size_t>(nw) * nh * c;
    FloatImage out{{}, nw, nh, channels};
    // A fitted 24-megapixel image is tens of megabytes: its pages are faulted in as huge pages on
    // the workers before the zero fill, which otherwise costs more than the sampling itself.
    reserve_pixels(out.pixels, count);
    prefault_pixels(out.pixels, count);
    out.pixels.resize(count);
    const std::vector<std::uint32_t>& cols = at.cols;
    // Rows are independent copies, so they are shared out among the workers; each output value is
    // the one the serial walk writes.
    auto rows = [&](std::uint32_t first, std::uint32_t last) {
        for (std::uint32_t i = first; i < last; ++i) {
            const std::size_t src_row = static_cast<std::size_t>(at.rows[i]) * width;
            float* dst = out.pixels.data() + static_cast<std::size_t>(i) * nw * c;
            if (c == 4 && (src_row + width) * 4 <= pixels.size()) {
                const float* src = pixels.data() + src_row * 4;
                for (std::uint32_t j = 0; j < nw; ++j, dst += 4) std::memcpy(dst, src + std::size_t{cols[j]} * 4, 16);
                continue;
            }
            for (std::uint32_t j = 0; j < nw; ++j, dst += c) {
                const std::size_t from = (src_row + cols[j]) * c;
                if (from + c > pixels.size()) continue;  // a short buffer is the caller's fault; never read past it
                std::memcpy(dst, pixels.data() + from, c * sizeof(float));
            }
        }
    };
    tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, nh, 16),
                      [&](const tbb::blocked_range<std::uint32_t>& r) { rows(r.begin(), r.end()); });
    return out;
}

}  // namespace

FloatImage resize_to_fit(std::span<const float> pixels, std::uint32_t width, std::uint32_t height,
                         std::uint8_t channels, std::uint32_t max_edge) {
    const std::uint32_t longer = std::max(width, height);
    if (width == 0 || height == 0 || max_edge >= longer) {
        return FloatImage{std::vector<float>(pixels.begin(), pixels.end()), width, height, channels};
    }
    return sample_fit(pixels, width, height, channels, width, height, max_edge);
}

FloatImage resize_to_fit_reduced(std::span<const float> pixels, std::uint32_t width, std::uint32_t height,
                                 std::uint8_t channels, std::uint32_t full_width, std::uint32_t full_height,
                                 std::uint32_t max_edge) {
    if (width == 0 || height == 0 || full_width == 0 || full_height == 0) {
        return FloatImage{std::vector<float>(pixels.begin(), pixels.end()), width, height, channels};
    }
    // A fit that is not smaller than the reduction is the reduction itself (only the full image
    // would have more to give).
    if (max_edge >= std::max(full_width, full_height)) {
        return FloatImage{std::vector<float>(pixels.begin(), pixels.end()), width, height, channels};
    }
    return sample_fit(pixels, width, height, channels, full_width, full_height, max_edge);
}

FloatImage resize_to_fit(const FloatImage& image, std::uint32_t max_edge) {
    return resize_to_fit(image.pixels, image.width, image.height, image.channels, max_edge);
}

Rgba8Image resize_to_fit_rgba8(std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height,
                               std::uint32_t max_edge) {
    const std::uint32_t longer = std::max(width, height);
    if (width == 0 || height == 0 || max_edge >= longer) {
        return Rgba8Image{width, height, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
    }
    const float r = static_cast<float>(max_edge) / static_cast<float>(longer);
    const std::uint32_t nw = std::max<std::uint32_t>(1, round_u32(r * static_cast<float>(width)));
    const std::uint32_t nh = std::max<std::uint32_t>(1, round_u32(r * static_cast<float>(height)));
    Rgba8Image out{nw, nh, std::vector<std::uint8_t>(static_cast<std::size_t>(nw) * nh * 4)};
    std::vector<std::uint32_t> cols(nw);
    for (std::uint32_t j = 0; j < nw; ++j) {
        const float x = ((static_cast<float>(j) + 0.5f) * static_cast<float>(width)) / static_cast<float>(nw);
        cols[j] = std::min(width - 1, saturate_u32(std::trunc(x)));
    }
    for (std::uint32_t i = 0; i < nh; ++i) {
        const float y = ((static_cast<float>(i) + 0.5f) * static_cast<float>(height)) / static_cast<float>(nh);
        const std::uint32_t sy = std::min(height - 1, saturate_u32(std::trunc(y)));
        const std::size_t src_row = static_cast<std::size_t>(sy) * width;
        std::uint8_t* dst = out.bytes.data() + static_cast<std::size_t>(i) * nw * 4;
        for (std::uint32_t j = 0; j < nw; ++j, dst += 4) {
            const std::size_t at = (src_row + cols[j]) * 4;
            if (at + 4 > bytes.size()) continue;
            std::memcpy(dst, bytes.data() + at, 4);
        }
    }
    return out;
}

}  // namespace corlith::image
