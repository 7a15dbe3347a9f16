// The mask stages' row loops on full-width vectors: 16 lanes (AVX-512) or 8 (AVX2), chosen at run
// time with `lanes16_supported()` / `lanes8_supported()`. Built with GCC on x86-64 only
// (CORLITH_AI_LANES); other builds keep their plain loops. Each set is enabled for its own code
// only, so the rest of the program runs on any x86-64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ai_runtime/image_ops.hpp"
#include "ai_runtime/pixel_bytes.hpp"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define CORLITH_AI_LANES 1
#include <immintrin.h>

namespace corlith::ai_runtime {

inline bool lanes16_supported() { return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"); }
inline bool lanes8_supported() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"); }

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw")
namespace lanes16 {
typedef float V __attribute__((vector_size(64)));
typedef std::uint32_t U __attribute__((vector_size(64)));
typedef std::int32_t I __attribute__((vector_size(64)));
typedef std::uint16_t H __attribute__((vector_size(64)));
typedef std::uint8_t B __attribute__((vector_size(64)));
inline V reciprocal_estimate(V d) { return (V)_mm512_rcp14_ps((__m512)d); }
inline V min_lanes(V a, V b) { return (V)_mm512_min_ps((__m512)a, (__m512)b); }
inline V max_lanes(V a, V b) { return (V)_mm512_max_ps((__m512)a, (__m512)b); }
inline V times_exp2(V p, V n, V) { return (V)_mm512_scalef_ps((__m512)p, (__m512)n); }
inline V sqrt_lanes(V v) { return (V)_mm512_sqrt_ps((__m512)v); }
inline V mul_add(V a, V b, V c) { return (V)_mm512_fmadd_ps((__m512)a, (__m512)b, (__m512)c); }
inline V neg_mul_add(V a, V b, V c) { return (V)_mm512_fnmadd_ps((__m512)a, (__m512)b, (__m512)c); }
// Each byte of idx (below 16) looks up its value in the 16 bytes of `table`, repeated in every
// 16-byte block.
inline B lookup_bytes(B table, B idx) { return (B)_mm512_shuffle_epi8((__m512i)table, (__m512i)idx); }
inline B max_bytes(B a, B b) { return (B)_mm512_max_epu8((__m512i)a, (__m512i)b); }
#include "ai_runtime/lane_math.inc"
}  // namespace lanes16
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace lanes8 {
typedef float V __attribute__((vector_size(32)));
typedef std::uint32_t U __attribute__((vector_size(32)));
typedef std::int32_t I __attribute__((vector_size(32)));
typedef std::uint16_t H __attribute__((vector_size(32)));
typedef std::uint8_t B __attribute__((vector_size(32)));
inline V reciprocal_estimate(V d) { return (V)_mm256_rcp_ps((__m256)d); }
inline V min_lanes(V a, V b) { return (V)_mm256_min_ps((__m256)a, (__m256)b); }
inline V max_lanes(V a, V b) { return (V)_mm256_max_ps((__m256)a, (__m256)b); }
// The bits of n + 1.5 · 2^23 are 0x4B400000 + n: shifted by 23 only n is left, in the exponent field.
inline V times_exp2(V p, V, V big) { return p * (V)(((U)big << 23) + (127u << 23)); }
inline V sqrt_lanes(V v) { return (V)_mm256_sqrt_ps((__m256)v); }
inline V mul_add(V a, V b, V c) { return (V)_mm256_fmadd_ps((__m256)a, (__m256)b, (__m256)c); }
inline V neg_mul_add(V a, V b, V c) { return (V)_mm256_fnmadd_ps((__m256)a, (__m256)b, (__m256)c); }
inline B lookup_bytes(B table, B idx) { return (B)_mm256_shuffle_epi8((__m256i)table, (__m256i)idx); }
inline B max_bytes(B a, B b) { return (B)_mm256_max_epu8((__m256i)a, (__m256i)b); }
#include "ai_runtime/lane_math.inc"
}  // namespace lanes8
#pragma GCC pop_options

}  // namespace corlith::ai_runtime
#endif
