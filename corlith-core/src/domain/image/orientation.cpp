/*
 * Turns pixel buffers upright in parallel, with one template serving both float RGBA and 8-bit
 * RGB. Orientations 2 to 4 keep the sides and swap pixels in place; 5 to 8 exchange width and
 * height and fill a second buffer by working out, for each upright pixel, which stored pixel it
 * comes from. The caller's buffer has to hold width x height pixels.
 */
#include "domain/image/orientation.hpp"

#include <algorithm>
#include <cstring>

#include <tbb/blocked_range2d.h>
#include <tbb/parallel_for.h>

namespace corlith::image {

namespace {

// Square tiles of the upright image, so the transposed reads stay within a few cache lines.
constexpr std::uint32_t kTile = 64;

template <typename T, int C>
void copy_pixel(T* dst, const T* src) {
    std::memcpy(dst, src, sizeof(T) * C);
}

template <typename T, int C>
void swap_pixels(T* a, T* b) {
    T tmp[C];
    copy_pixel<T, C>(tmp, a);
    copy_pixel<T, C>(a, b);
    copy_pixel<T, C>(b, tmp);
}

template <typename T, int C>
void orient(std::vector<T>& px, std::uint32_t& width, std::uint32_t& height, std::uint8_t orientation) {
    const std::uint32_t w = width;
    const std::uint32_t h = height;
    const std::uint8_t o = valid_orientation(orientation);
    // Out-of-range values have already become 1. Empty images must stop here, since h - 1 and w -
    // 1 below would wrap around.
    if (o == 1 || w == 0 || h == 0) return;
    const std::size_t row = static_cast<std::size_t>(w) * C;
    if (o <= 4) {
        // Mirror (2), half turn (3) or flip (4): pairs of pixels change places.
        const bool across = o == 2 || o == 3;
        const bool down = o == 3 || o == 4;
        // Row y pairs with row h - 1 - y, so the upper half covers both: with h = 5, rows 0 to 2
        // are visited and row 2 is its own partner. No two tasks touch the same row.
        const std::uint32_t rows = down ? (h + 1) / 2 : h;
        tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, rows, 16), [&](const tbb::blocked_range<std::uint32_t>& r) {
            for (std::uint32_t y = r.begin(); y < r.end(); ++y) {
                T* top = px.data() + y * row;
                T* bottom = px.data() + (h - 1 - y) * row;
                if (!down) {
                    for (std::uint32_t x = 0; x < w / 2; ++x) swap_pixels<T, C>(top + x * C, top + (w - 1 - x) * C);
                } else if (!across) {
                    // The middle row of an odd height stays put in a flip, and swap_ranges must
                    // not be given overlapping ranges.
                    if (top != bottom) std::swap_ranges(top, top + row, bottom);
                } else if (top == bottom) {
                    // The middle row of a half turn is mirrored within itself; walking its full
                    // width would swap each pair twice and undo the turn.
                    for (std::uint32_t x = 0; x < w / 2; ++x) swap_pixels<T, C>(top + x * C, top + (w - 1 - x) * C);
                } else {
                    for (std::uint32_t x = 0; x < w; ++x) swap_pixels<T, C>(top + x * C, bottom + (w - 1 - x) * C);
                }
            }
        });
        return;
    }
    // The upright image is h x w; each of its pixels (x, y) comes from the stored (sx, sy).
    const std::uint32_t uw = h;
    const std::uint32_t uh = w;
    std::vector<T> out(px.size());
    const T* src = px.data();
    T* dst = out.data();
    // Tasks write separate tiles of out and only read px, so they need no locking.
    tbb::parallel_for(tbb::blocked_range2d<std::uint32_t>(0, uh, kTile, 0, uw, kTile),
                      [&](const tbb::blocked_range2d<std::uint32_t>& r) {
                          for (std::uint32_t y = r.rows().begin(); y < r.rows().end(); ++y) {
                              for (std::uint32_t x = r.cols().begin(); x < r.cols().end(); ++x) {
                                  std::uint32_t sx = 0;
                                  std::uint32_t sy = 0;
                                  switch (o) {
                                      case 5: sx = y; sy = x; break;
                                      // For a stored 3 x 2 image the upright one is 2 x 3, and its
                                      // pixel (0, 0) comes from stored (0, 1), the bottom left
                                      // corner.
                                      case 6: sx = y; sy = h - 1 - x; break;
                                      case 7: sx = w - 1 - y; sy = h - 1 - x; break;
                                      default: sx = w - 1 - y; sy = x; break;  // 8
                                  }
                                  copy_pixel<T, C>(dst + (static_cast<std::size_t>(y) * uw + x) * C,
                                                   src + (static_cast<std::size_t>(sy) * w + sx) * C);
                              }
                          }
                      });
    px.swap(out);
    width = uw;
    height = uh;
}

}  // namespace

std::uint8_t valid_orientation(unsigned value) {
    return value >= 1 && value <= 8 ? static_cast<std::uint8_t>(value) : std::uint8_t{1};
}

bool orientation_swaps_sides(std::uint8_t orientation) { return valid_orientation(orientation) >= 5; }

void orient_rgba(std::vector<float>& pixels, std::uint32_t& width, std::uint32_t& height, std::uint8_t orientation) {
    orient<float, 4>(pixels, width, height, orientation);
}

void orient_rgb8(Rgb8Image& image, std::uint8_t orientation) {
    orient<std::uint8_t, 3>(image.rgb, image.width, image.height, orientation);
}

}  // namespace corlith::image
