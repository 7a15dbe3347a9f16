// Code built for a wider instruction set than the default one: a region of functions compiled for a
// target, and the processor checks that choose such code at run time. Lane code included inside a
// region is compiled for the registers it runs on; vector code compiled for the default set and
// inlined into a wider function is not widened again.
#pragma once

// Lane helpers are only ever inlined into functions of a region, so the note about passing wide
// vectors without the wider set does not apply.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wunknown-warning-option"
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#define CORLITH_PRAGMA(x) _Pragma(#x)
#if defined(__clang__)
#define CORLITH_TARGET_BEGIN(t) CORLITH_PRAGMA(clang attribute push(__attribute__((target(t))), apply_to = function))
#define CORLITH_TARGET_END CORLITH_PRAGMA(clang attribute pop)
#else
#define CORLITH_TARGET_BEGIN(t) CORLITH_PRAGMA(GCC push_options) CORLITH_PRAGMA(GCC target(t))
#define CORLITH_TARGET_END CORLITH_PRAGMA(GCC pop_options)
#endif

#define CORLITH_AVX512_TARGET "avx512f,avx512dq,avx512bw,avx512vl"
#define CORLITH_AVX2_TARGET "avx2,fma"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace corlith::dag::detail {

// Whether the processor runs code of the AVX-512 region (foundation, DQ, BW and VL).
inline bool cpu_has_avx512() {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool has = [] {
        __builtin_cpu_init();  // may run before the runtime's own initialisation
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
    }();
    return has;
#else
    return false;
#endif
}

// Whether the processor runs code of the AVX2 region (AVX2 with fused multiply-add).
inline bool cpu_has_avx2() {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return has;
#else
    return false;
#endif
}

}  // namespace corlith::dag::detail
