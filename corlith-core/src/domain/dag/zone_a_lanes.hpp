// The zone A kernel on one pixel and on several at once (four with the baseline instruction set,
// eight where the processor has AVX2, blocks of sixteen, several in step, where it has AVX-512; the
// wider code is built in zone_a.cpp), all from the one template of zone_a_lanes.inc. Every lane goes
// through exactly the operations of the one-pixel kernel, in the same order (both sides of a
// condition are computed and one is kept), so the results are the same bits.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "domain/dag/lanes.hpp"
#include "domain/dag/zone_a_kernel.hpp"

namespace corlith::dag::detail {

#include "domain/dag/planes_lanes.inc"
#include "domain/image/srgb_lanes.inc"
#include "domain/dag/zone_a_lanes.inc"

// The one-pixel kernel: R, G, B (the first three floats of `rgb`, which need not be followed by
// alpha) changed in place.
inline void apply_kernel(const KernelPlan& k, float* rgb) {
    float px[4] = {rgb[0], rgb[1], rgb[2], 0.0f};
    apply_kernel_lanes<float>(k, px, px);
    rgb[0] = px[0];
    rgb[1] = px[1];
    rgb[2] = px[2];
}

inline bool kernel_does_anything(const KernelPlan& k) {
    return k.wb || k.exposure || k.contrast || k.hs || k.wbk || k.vibrance || k.saturation || k.dehaze || k.curves ||
           k.hsl || k.grading;
}

// The kernel on pixels [0, count) of `px` with blocks of `lanes` pixels (4, 8 or 16; 8 only where the
// processor has AVX2, 16 where it has AVX-512), the rest one by one. The lane count never changes a
// result.
void apply_kernel_range_lanes(const KernelPlan& k, float* px, std::size_t count, int lanes);
// The same from `in` into `px` (which may be `in`): pixels are read from one place and written to
// the other in a single pass.
void apply_kernel_range_lanes(const KernelPlan& k, const float* in, float* px, std::size_t count, int lanes);
// The same with the widest blocks this processor runs.
void apply_kernel_range(const KernelPlan& k, float* px, std::size_t count);
void apply_kernel_range(const KernelPlan& k, const float* in, float* px, std::size_t count);
// Whether eight-pixel blocks are available.
bool wide_lanes_available();
// Whether sixteen-pixel blocks (AVX-512) are available.
bool widest_lanes_available();

}  // namespace corlith::dag::detail
