// Room for a decoded image's floats, reserved once. Large buffers ask the system for huge pages:
// first-touch faults on 4 KiB pages otherwise cost more than the pixel conversion itself. Buffers
// that a cache or a decode let go of serve the next images: the system zeroes every page it hands
// out, and faulting in fresh buffers image after image costs more than the decodes' conversions.
#pragma once

#include <cstddef>
#include <limits>
#include <vector>

namespace corlith::image {

// Reserves room for `count` floats. An empty vector asking for at least kRecycledFloats takes the
// smallest kept buffer that holds `count` floats and not more than four times as many; its pages
// beyond `count` go back to the system. Where none does and `count` floats are more than kKeptBytes,
// every kept buffer is freed first.
void reserve_pixels(std::vector<float>& pixels, std::size_t count);

// The smallest buffer worth keeping: a 720-pixel preview's floats and up (4 MiB).
inline constexpr std::size_t kRecycledFloats = (std::size_t{4} << 20) / sizeof(float);

// Keeps the buffer (its contents do not matter) for a following reserve_pixels, the most recent
// first: at most kKeptBuffers of them and kKeptBytes in all, the oldest freed to make room, and a
// buffer larger than that budget alone. One smaller than kRecycledFloats is freed.
inline constexpr std::size_t kKeptBuffers = 6;
inline constexpr std::size_t kKeptBytes = std::size_t{256} << 20;
void recycle_pixels(std::vector<float>&& pixels);

// Frees every kept buffer.
void forget_recycled_pixels();

// Faults in the reserved room beyond the current contents, up to `count` floats, on the TBB
// workers, so a following resize or append touches present pages only. A hint: where the system
// refuses, nothing happens.
void prefault_pixels(std::vector<float>& pixels, std::size_t count = std::numeric_limits<std::size_t>::max());

}  // namespace corlith::image
