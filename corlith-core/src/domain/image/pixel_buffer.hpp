// Room for a decoded image's floats, reserved once. Large buffers ask the system for huge pages:
// first-touch faults on 4 KiB pages otherwise cost more than the pixel conversion itself.
#pragma once

#include <cstddef>
#include <vector>

namespace corlith::image {

void reserve_pixels(std::vector<float>& pixels, std::size_t count);

// Faults in the reserved room beyond the current contents on the TBB workers, so a following
// resize or append touches present pages only. A hint: where the system refuses, nothing happens.
void prefault_pixels(std::vector<float>& pixels);

}  // namespace corlith::image
