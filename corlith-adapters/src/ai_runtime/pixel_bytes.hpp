// The preview's 8-bit channels as the floats the stages compute with: byte b is b / 255.0f, the
// value a float copy of the preview would carry, so a stage that reads the bytes gives the same
// result bit for bit as one that reads such a copy.
#pragma once

#include <bit>
#include <cstdint>

namespace corlith::ai_runtime {

// b / 255.0f without a division: b · kByteHigh + b · kByteLow with kByteHigh = 0x1.01p-8 (9
// significant bits, so b · kByteHigh is exact) and kByteLow = 0x1.010102p-24 carrying the rest of
// 1 / 255. The sum is within 2^-40 of b / 255 before its one rounding, and b / 255 lies at least
// 2^-33 (relative) from any rounding boundary, so the rounded sum is b / 255.0f; the assertion
// below checks every byte. Two products and a sum vectorise to full-width lanes at a fraction of a
// division's cost. Vector code writes the same two products and sum lane by lane (the build never
// contracts), or adds the exact b · kByteHigh in a fused multiply-add, which rounds the same sum.
inline constexpr float kByteHigh = 0x1.01p-8f;
inline constexpr float kByteLow = 0x1.010102p-24f;

constexpr float byte_value(float b) { return b * kByteHigh + b * kByteLow; }

namespace detail {
constexpr bool every_byte_value_is_exact() {
    for (int b = 0; b < 256; ++b)
        if (byte_value(static_cast<float>(b)) != static_cast<float>(b) / 255.0f) return false;
    return true;
}
}  // namespace detail
static_assert(detail::every_byte_value_is_exact());

// One RGBA8 pixel read as a 32-bit word: red in its low byte on this little-endian platform.
static_assert(std::endian::native == std::endian::little);
typedef std::uint32_t PixelWord __attribute__((may_alias, aligned(1)));

}  // namespace corlith::ai_runtime
