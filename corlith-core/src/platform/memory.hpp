// Hints to the system's memory manager for large buffers. Each is only a hint: where the system
// has no such call or refuses it, nothing happens and the memory works as before.
#pragma once

#include <cstddef>

namespace corlith::platform {

// The huge-page size the hints are aligned to.
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Asks for the whole huge pages inside [p, p + bytes) to be backed by huge pages when first
// touched, so the first writes fault in 2 MiB at a time instead of 4 KiB.
void advise_huge_pages(void* p, std::size_t bytes);

// Faults in [p, p + bytes) for writing now (p aligned to the system page), so later writes find
// present pages. A hint too: on refusal the writes take the faults themselves.
void prefault_for_write(void* p, std::size_t bytes);

// prefault_for_write over the whole pages of [p, p + bytes), on the TBB workers in pieces cut at
// huge-page boundaries: each huge page is faulted (and zeroed by the system) by one worker, and the
// small pages at either end by others at the same time.
void prefault_on_workers(void* p, std::size_t bytes);

// Gives the whole pages inside [p, p + bytes) back to the system: the range stays mapped and reads
// as zeros when touched again. A hint too: on refusal the pages stay.
void release_pages(void* p, std::size_t bytes);

// Whether the pages holding the bytes at a and at b are both present in memory, so that writes there
// take no fault. False where the system cannot tell.
bool pages_resident(const void* a, const void* b);

}  // namespace corlith::platform
