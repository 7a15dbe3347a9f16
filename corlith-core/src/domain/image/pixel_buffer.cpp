#include "domain/image/pixel_buffer.hpp"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace corlith::image {

void reserve_pixels(std::vector<float>& pixels, std::size_t count) {
    pixels.reserve(count);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    const std::size_t bytes = pixels.capacity() * sizeof(float);
    if (bytes < 4 * huge) return;
    // Only the untouched tail beyond the current contents is advised; a hint, never an error.
    const auto start = reinterpret_cast<std::uintptr_t>(pixels.data() + pixels.size());
    const auto end = reinterpret_cast<std::uintptr_t>(pixels.data()) + bytes;
    const std::uintptr_t first = (start + huge - 1) & ~(huge - 1);
    const std::uintptr_t last = end & ~(huge - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

}  // namespace corlith::image
