/*
 * Turns byte ranges into page-aligned advice for the Linux memory manager and drops the results,
 * so a refusal changes nothing for the caller. Elsewhere the hints do nothing and the residency
 * query answers false. Most ranges are rounded inward to whole pages first; prefault_for_write
 * passes its range on as given, so its caller aligns it.
 */
#include "platform/memory.hpp"

#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace corlith::platform {

namespace {

#if defined(__linux__)
// The advice over the whole `unit`-aligned pieces inside [p, p + bytes).
void advise_inside(void* p, std::size_t bytes, std::uintptr_t unit, int advice) {
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    // With unit 4096, start 5000 and 10000 bytes, first is 8192 and last is 12288: one whole page.
    const std::uintptr_t first = (start + unit - 1) & ~(unit - 1);
    const std::uintptr_t last = (start + bytes) & ~(unit - 1);
    // A range without a whole unit can leave last below first, where the unsigned difference would
    // wrap to a huge length.
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, advice);
}
#endif

}  // namespace

void advise_huge_pages(void* p, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    advise_inside(p, bytes, kHugePageBytes, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

void prefault_for_write(void* p, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    madvise(p, bytes, MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)bytes;
#endif
}

void prefault_on_workers(void* p, std::size_t bytes) {
    constexpr std::uintptr_t kPage = 4096;
    constexpr std::uintptr_t kHuge = kHugePageBytes;
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (start + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t last = (start + bytes) & ~(kPage - 1);
    if (last <= first) return;
    // Pieces are counted from the huge-page boundary at or below first, then clipped. For 3 MiB to
    // 7 MiB, base is 2 MiB and the three pieces become 3-4, 4-6 and 6-7 MiB.
    const std::uintptr_t base = first & ~(kHuge - 1);
    const std::size_t pieces = (last - base + kHuge - 1) / kHuge;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pieces, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        const std::uintptr_t a = std::max(first, base + r.begin() * kHuge);
        const std::uintptr_t b = std::min(last, base + r.end() * kHuge);
        if (b > a) prefault_for_write(reinterpret_cast<void*>(a), b - a);
    });
}

void release_pages(void* p, std::size_t bytes) {
#if defined(__linux__)
    // This advice discards contents, so rounding inward is essential: a partly covered page would
    // lose its neighbours' data.
    advise_inside(p, bytes, static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE)), MADV_DONTNEED);
#else
    (void)p;
    (void)bytes;
#endif
}

bool pages_resident(const void* a, const void* b) {
#if defined(__linux__)
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    for (const void* p : {a, b}) {
        unsigned char present = 0;
        void* start = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(p) & ~(page - 1));
        // A failed query counts as absent. Only the lowest bit of the result byte has a defined
        // meaning.
        if (mincore(start, 1, &present) != 0 || (present & 1) == 0) return false;
    }
    return true;
#else
    (void)a;
    (void)b;
    return false;
#endif
}

}  // namespace corlith::platform
