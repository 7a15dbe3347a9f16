// Dominant colours of an image by k-means clustering over a subsample of its pixels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace corlith::palette {

struct PaletteColor {
    std::string hex;  // "#RRGGBB", upper-case digits
    float share = 0;  // per cent of the samples in this colour's cluster
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    bool operator==(const PaletteColor&) const = default;
};

using Centre = std::array<float, 3>;

// Interleaved RGBA floats (alpha unread), at most max_colors entries sorted by share, largest
// first (ties keep seeding order). An unusable input gives an empty list.
std::vector<PaletteColor> extract_palette(std::span<const float> pixels, std::uint32_t width, std::uint32_t height,
                                          std::size_t max_colors);
// The same of interleaved RGBA8 bytes, each read as byte / 255: only the sampled pixels are
// converted, so a preview's palette costs no float copy of the whole frame.
std::vector<PaletteColor> extract_palette_rgba8(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                std::uint32_t height, std::size_t max_colors);

// A centre in 0..1 to bytes (x 255, halves away from zero, clamped) with its share of the samples.
PaletteColor palette_entry(const Centre& centre, std::uint64_t count, std::uint64_t total);

}  // namespace corlith::palette
