// A photograph stand-in: what a camera's JPEG costs to store and decode comes from its detail, so
// the picture has a sky, a textured ground, hard-edged shapes and sensor grain, not a smooth ramp.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "image_fixtures.hpp"

namespace velquin::fixtures {

namespace {

// Paints a synthetic landscape as RGBA bytes, the same picture for the same size and seed, since
// its randomness comes from integer hashing alone. Five noise layers of different cell sizes are
// built first, then six building rectangles, and then each pixel is coloured as sky or ground,
// overpainted by the buildings it falls in, and given grain. The hash here feeds the lattice
// values, the building geometry and the grain, so changing one constant in it changes the whole
// picture.
std::uint32_t mix(std::uint32_t x, std::uint32_t y, std::uint32_t seed) {
    std::uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    h *= 0x297a2d39u;
    h ^= h >> 15;
    return h;
}

// Uses the top 24 bits, which a float holds exactly: 0 gives -1 and 16777215 gives just under 1,
// so 1 itself is not reached.
float unit(std::uint32_t h) { return static_cast<float>(h >> 8) * (2.0f / 16777216.0f) - 1.0f; }

// Value noise in [-1, 1] on a lattice of `cell` pixels, smoothly interpolated, its lattice computed
// once so that each pixel costs four reads.
class Octave {
public:
    Octave(std::uint32_t width, std::uint32_t height, std::uint32_t cell, std::uint32_t seed)
        : cell_(cell), cols_(width / cell + 2) {
        // The two extra rows and columns cover the division's remainder and the right and lower
        // neighbours that at() reads. With width 10 and cell 4 there are 4 columns; x = 9 lies in
        // cell 2 and reads columns 2 and 3.
        const std::uint32_t rows = height / cell + 2;
        lattice_.resize(static_cast<std::size_t>(cols_) * rows);
        for (std::uint32_t y = 0; y < rows; ++y)
            for (std::uint32_t x = 0; x < cols_; ++x) lattice_[static_cast<std::size_t>(y) * cols_ + x] = unit(mix(x, y, seed));
        // Smoothstep weights taken at pixel centres, so the slope flattens towards lattice points
        // and cell borders do not show as creases. A cell of 2 gives t = 0.25 and 0.75, hence
        // weights 0.15625 and 0.84375.
        for (std::uint32_t i = 0; i < cell; ++i) {
            const float t = (static_cast<float>(i) + 0.5f) / static_cast<float>(cell);
            weight_.push_back(t * t * (3.0f - 2.0f * t));
        }
    }
    // Blends four lattice values, first along x and then along y. There is no bounds check: x and
    // y must lie inside the width and height given to the constructor.
    float at(std::uint32_t x, std::uint32_t y) const {
        const std::uint32_t cx = x / cell_, cy = y / cell_;
        const float tx = weight_[x % cell_], ty = weight_[y % cell_];
        const float* r0 = &lattice_[static_cast<std::size_t>(cy) * cols_ + cx];
        const float* r1 = r0 + cols_;
        const float top = r0[0] + (r0[1] - r0[0]) * tx;
        const float bottom = r1[0] + (r1[1] - r1[0]) * tx;
        return top + (bottom - top) * ty;
    }

private:
    std::uint32_t cell_;
    std::uint32_t cols_;
    std::vector<float> lattice_;
    std::vector<float> weight_;
};

// Clamps before rounding, because converting an out-of-range float to a byte is undefined; 255
// becomes 255.5 and truncates back to 255.
std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f); }

}  // namespace

Rgba8 photo(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
    Rgba8 img{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    // Must come before the code below, which takes remainders by width and divides by height.
    if (width == 0 || height == 0) return img;
    // Scales relative to a 6000-pixel frame, so smaller pictures look alike, only with less detail.
    const float scale = static_cast<float>(std::max(width, height)) / 6000.0f;
    // At 600 pixels the scale is 0.1, so 900 becomes 90 while 9 would become 0 and is raised to 2.
    // The floor also keeps Octave from dividing by zero.
    const auto cell = [&](float px) { return std::max<std::uint32_t>(2, static_cast<std::uint32_t>(px * scale)); };
    // Each layer gets its own seed, so that the layers do not repeat one another's pattern.
    const Octave land(width, height, cell(900), seed * 7 + 1);
    const Octave shape(width, height, cell(240), seed * 7 + 2);
    const Octave leaf(width, height, cell(40), seed * 7 + 3);
    const Octave fine(width, height, cell(9), seed * 7 + 4);
    const Octave tint(width, height, cell(1500), seed * 7 + 5);
    // A few buildings: hard edges and flat walls with windows.
    struct Block {
        std::uint32_t x0, x1, y0;
        float r, g, b;
    };
    std::vector<Block> blocks;
    for (std::uint32_t i = 0; i < 6; ++i) {
        const std::uint32_t h = mix(i, seed, 99);
        const std::uint32_t x0 = h % width;
        // For a width of 6000 this gives 300 to 900 pixels; the right edge is then cut at the
        // picture's border.
        const std::uint32_t w = width / 20 + (h >> 8) % (width / 10 + 1);
        const float shade = 90.0f + static_cast<float>((h >> 16) % 120);
        blocks.push_back({x0, std::min(width, x0 + w), height / 5 + (h >> 4) % (height / 4 + 1), shade,
                          shade * 0.92f, shade * 0.85f});
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const float fy = static_cast<float>(y) / static_cast<float>(height);
            // The horizon stays between 0.33 and 0.57 of the height. Reading the noise at y / 8
            // makes it change slowly down a column.
            const float horizon = 0.45f + 0.12f * land.at(x, y / 8);
            const float t = tint.at(x, y);
            float r, g, b;
            if (fy < horizon) {
                // Sky: a smooth gradient with faint clouds.
                const float cloud = std::max(0.0f, shape.at(x, y)) * 60.0f + leaf.at(x, y) * 4.0f;
                r = 110 + 60 * fy + cloud + 10 * t;
                g = 150 + 50 * fy + cloud;
                b = 225 - 30 * fy + cloud * 0.8f;
            } else {
                // Ground: foliage and earth, textured at every scale.
                const float depth = (fy - horizon) / (1.0f - horizon + 1e-3f);
                const float detail = 34.0f * leaf.at(x, y) + 22.0f * fine.at(x, y) + 40.0f * shape.at(x, y);
                r = 80 + 40 * t + detail * (0.6f + depth);
                g = 105 + 30 * land.at(x, y) + detail * (0.7f + depth);
                b = 55 + 20 * t + detail * 0.5f;
            }
            for (const Block& k : blocks) {
                // A wall runs from its own top down to 0.15 below the horizon. Later blocks paint
                // over earlier ones where they overlap.
                if (x < k.x0 || x >= k.x1 || y < k.y0 || fy > horizon + 0.15f) continue;
                // Windows follow a grid fixed to the picture, not to the building: one column in
                // three and one row in two.
                const bool window = (x / std::max<std::uint32_t>(1, cell(60))) % 3 == 1 &&
                                    (y / std::max<std::uint32_t>(1, cell(80))) % 2 == 1;
                const float wall = 12.0f * fine.at(x, y);
                r = window ? 40 + wall : k.r + wall;
                g = window ? 50 + wall : k.g + wall;
                b = window ? 70 + wall : k.b + wall;
            }
            // Sensor grain, stronger in the shadows.
            const std::uint32_t n = mix(x, y, seed ^ 0xA5A5u);
            const float luma = (r + g + b) / 3.0f;
            const float grain = (4.0f + 4.0f * (1.0f - luma / 255.0f)) * unit(n);
            // Swapped coordinates and another seed give noise apart from the grain. Red and blue
            // move in opposite directions, so the tint shifts while the mean brightness stays
            // nearly the same.
            const float chroma = 1.5f * unit(mix(y, x, seed ^ 0x5A5Au));
            std::uint8_t* p = &img.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            p[0] = to_byte(r + grain + chroma);
            p[1] = to_byte(g + grain);
            p[2] = to_byte(b + grain - chroma);
            p[3] = 255;
        }
    }
    return img;
}

}  // namespace velquin::fixtures
