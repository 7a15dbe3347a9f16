// Room for a decoded image's floats, reserved once. Large buffers ask the system for huge pages:
// first-touch faults on 4 KiB pages otherwise cost more than the pixel conversion itself. A
// full-size image's buffer that a cache let go of serves the next large one: the system zeroes
// every page it hands out, and faulting in a new full-size buffer costs more than a decode's
// conversion.
#pragma once

#include <cstddef>
#include <limits>
#include <vector>

namespace corlith::image {

// Reserves room for `count` floats. An empty vector asking for a full-size image's room takes the
// buffer last recycled when it holds `count` floats and not more than four times as many; its pages
// beyond `count` go back to the system.
void reserve_pixels(std::vector<float>& pixels, std::size_t count);

// Keeps the buffer (its contents do not matter) for the next reserve_pixels of a full-size image,
// in place of the one kept before; at most one buffer is kept, and one smaller than a full-size
// image (64 MiB) is freed.
void recycle_pixels(std::vector<float>&& pixels);

// Faults in the reserved room beyond the current contents, up to `count` floats, on the TBB
// workers, so a following resize or append touches present pages only. A hint: where the system
// refuses, nothing happens.
void prefault_pixels(std::vector<float>& pixels, std::size_t count = std::numeric_limits<std::size_t>::max());

}  // namespace corlith::image
