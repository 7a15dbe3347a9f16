/*
 * Reduces an image to a few representative colours with their shares. samples_of rejects unusable
 * input and picks evenly strided pixels; cluster seeds centres from those samples, refines them
 * and passes each to palette_entry for its bytes, hex text and share. The two public functions
 * differ only in the conversion to 0..1 they hand to samples_of. Nothing is random: seeding starts
 * at the first sample and ties are settled by position.
 */
#include "domain/palette/palette.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corlith::palette {

namespace {

// A fixed number of passes with no test for convergence, so the work depends only on the numbers
// of samples and centres.
constexpr int kRounds = 10;

float clamp01(float v) {
    // NaN stays out of the clusters' arithmetic as 0.
    if (!(v > 0.0f)) return 0.0f;
    return v < 1.0f ? v : 1.0f;
}

// The squared distance is enough, since results are only compared with each other.
float distance2(const Centre& a, const Centre& b) {
    const float dr = a[0] - b[0];
    const float dg = a[1] - b[1];
    const float db = a[2] - b[2];
    return dr * dr + dg * dg + db * db;
}

std::uint8_t to_byte(float v) {
    const float scaled = std::round(v * 255.0f);  // halves away from zero
    // Written negated so that NaN also gives 0 instead of reaching the integer cast.
    if (!(scaled > 0.0f)) return 0;
    return scaled >= 255.0f ? 255 : static_cast<std::uint8_t>(scaled);
}

// The total must not be 0; palette_entry tests that before calling.
float share_of(std::uint64_t count, std::uint64_t total) {
    return static_cast<float>(count) / static_cast<float>(total) * 100.0f;
}

}  // namespace

PaletteColor palette_entry(const Centre& centre, std::uint64_t count, std::uint64_t total) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    PaletteColor out;
    out.r = to_byte(centre[0]);
    out.g = to_byte(centre[1]);
    out.b = to_byte(centre[2]);
    char hex[7] = {'#'};
    int at = 1;
    for (std::uint8_t c : {out.r, out.g, out.b}) {
        // High four bits first: 200 gives 12 and 8, written "C8".
        hex[at++] = kDigits[c >> 4];
        hex[at++] = kDigits[c & 15];
    }
    // The seven characters fill the array with no terminator, so the length has to be passed.
    out.hex.assign(hex, sizeof hex);
    out.share = total == 0 ? 0.0f : share_of(count, total);
    return out;
}

namespace {

// About 4096 evenly strided pixels of the image, each channel as a 0..1 value; none for an
// unusable input.
template <class T, class ToUnit>
std::vector<Centre> samples_of(std::span<const T> pixels, std::uint32_t width, std::uint32_t height,
                               std::size_t max_colors, ToUnit unit) {
    if (width == 0 || height == 0 || max_colors == 0) return {};
    // Both products wrap in 32 bits, as the sizes are specified to.
    const std::uint32_t n = width * height;
    const std::uint32_t values = 4u * n;
    if (pixels.size() < values) return {};
    // The product can be 0 although neither side is: 65536 x 65536 wraps to 0.
    if (n == 0) return {};

    // Integer division makes the sample count approximate: 1920 x 1080 is 2073600 pixels, the
    // stride is 506 and 4099 samples result. Below 8192 pixels the stride is 1 and every pixel is
    // taken.
    const std::uint32_t stride = std::max<std::uint32_t>(n / 4096, 1);
    std::vector<Centre> samples;
    samples.reserve(n / stride + 1);
    // The 64-bit index keeps the last step from wrapping when n is near the 32-bit limit.
    for (std::uint64_t i = 0; i < n; i += stride) {
        const T* p = pixels.data() + i * 4;
        samples.push_back({clamp01(unit(p[0])), clamp01(unit(p[1])), clamp01(unit(p[2]))});
    }
    return samples;
}

std::vector<PaletteColor> cluster(const std::vector<Centre>& samples, std::size_t max_colors) {
    if (samples.empty()) return {};
    const std::size_t k = std::min(samples.size(), max_colors);
    std::vector<Centre> centres;
    centres.reserve(k);
    centres.push_back(samples[0]);
    // The nearest chosen centre of every sample, kept up to date as centres are added.
    std::vector<float> nearest(samples.size(), std::numeric_limits<float>::infinity());
    // Each further centre is the sample farthest from its nearest chosen centre, which spreads the
    // seeds over the colours present.
    for (std::size_t j = 1; j < k; ++j) {
        const Centre& last = centres.back();
        float best = -1.0f;
        std::size_t best_index = 0;
        for (std::size_t s = 0; s < samples.size(); ++s) {
            // Only the newest centre needs measuring, because nearest already holds the minimum
            // over the earlier ones.
            nearest[s] = std::min(nearest[s], distance2(samples[s], last));
            // The strict test keeps the first of equally distant samples. If all distances are 0,
            // as in a one-colour image, sample 0 is chosen again.
            if (nearest[s] > best) {
                best = nearest[s];
                best_index = s;
            }
        }
        centres.push_back(samples[best_index]);
    }

    std::vector<std::uint64_t> counts(k);
    std::vector<Centre> sums(k);
    for (int round = 0; round < kRounds; ++round) {
        std::fill(counts.begin(), counts.end(), 0);
        std::fill(sums.begin(), sums.end(), Centre{0, 0, 0});
        for (const Centre& s : samples) {
            float best = std::numeric_limits<float>::infinity();
            std::size_t best_index = 0;
            for (std::size_t j = 0; j < k; ++j) {
                const float d = distance2(s, centres[j]);
                // On a tie the earlier centre wins, so a duplicate of an earlier centre receives
                // no samples.
                if (d < best) {
                    best = d;
                    best_index = j;
                }
            }
            ++counts[best_index];
            for (int c = 0; c < 3; ++c) sums[best_index][c] += s[c];
        }
        for (std::size_t j = 0; j < k; ++j) {
            // An empty cluster keeps its centre; dividing 0 by 0 would turn it into NaN.
            if (counts[j] == 0) continue;
            const auto count = static_cast<float>(counts[j]);
            for (int c = 0; c < 3; ++c) centres[j][c] = sums[j][c] / count;
        }
    }

    std::vector<PaletteColor> out;
    out.reserve(k);
    // The counts come from the last round's assignment, made before the centres moved for the last
    // time. Each sample was counted once, so the shares add up to about 100.
    for (std::size_t j = 0; j < k; ++j) out.push_back(palette_entry(centres[j], counts[j], samples.size()));
    std::stable_sort(out.begin(), out.end(), [](const PaletteColor& a, const PaletteColor& b) { return a.share > b.share; });
    return out;
}

}  // namespace

std::vector<PaletteColor> extract_palette(std::span<const float> pixels, std::uint32_t width, std::uint32_t height,
                                          std::size_t max_colors) {
    // The values pass through unchanged, as samples_of clamps them to 0..1 itself.
    return cluster(samples_of(pixels, width, height, max_colors, [](float v) { return v; }), max_colors);
}

std::vector<PaletteColor> extract_palette_rgba8(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                std::uint32_t height, std::size_t max_colors) {
    return cluster(samples_of(rgba, width, height, max_colors,
                              [](std::uint8_t v) { return static_cast<float>(v) / 255.0f; }),
                   max_colors);
}

}  // namespace corlith::palette
