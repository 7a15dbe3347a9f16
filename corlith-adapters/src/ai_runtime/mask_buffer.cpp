#include "ai_runtime/mask_buffer.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>

#include "platform/memory.hpp"

namespace corlith::ai_runtime {

namespace {

// Below this the faults are few and a hand-off to the workers costs more than it saves.
constexpr std::size_t kBulkBytes = std::size_t{1} << 20;
// Pieces of the parallel fill: a huge page or more each.
constexpr std::size_t kFillGrain = platform::kHugePageBytes / sizeof(float);

// The reserved storage of a large buffer is asked for huge pages unless it is mostly resident
// already (memory the allocator hands back from an earlier buffer), where the hint would only cost
// its system call. Returns whether the pages are still to be faulted in.
bool advise_new_pages(model::MaskValues& v, std::size_t n) {
    if (n * sizeof(float) < kBulkBytes || platform::pages_resident(v.data() + n / 2, v.data() + n - 1)) return false;
    platform::advise_huge_pages(v.data(), n * sizeof(float));
    return true;
}

}  // namespace

model::MaskValues new_float_buffer(std::size_t n, float value) {
    model::MaskValues v;
    v.reserve(n);
    v.resize(n);  // unwritten: every value is written below
    if (n * sizeof(float) < kBulkBytes) {
        std::fill(v.begin(), v.end(), value);
        return v;
    }
    advise_new_pages(v, n);
    // The workers' writes are the first touch of the pages as well, so they are faulted in in parallel.
    float* const p = v.data();
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kFillGrain), [&](const tbb::blocked_range<std::size_t>& r) {
        std::fill(p + r.begin(), p + r.end(), value);
    });
    return v;
}

model::MaskValues new_float_buffer_for_overwrite(std::size_t n) {
    model::MaskValues v;
    v.reserve(n);
    if (advise_new_pages(v, n)) platform::prefault_on_workers(v.data(), n * sizeof(float));
    v.resize(n);
    return v;
}

}  // namespace corlith::ai_runtime
