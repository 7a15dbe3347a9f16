// Hands pixel ranges to the process-wide data-parallel pool. Pixels are independent, so how the
// range is split never changes a result.
#pragma once

#include <cstddef>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace corlith::dag {

template <typename F>
void for_each_pixel_range(std::size_t n, F&& f) {
    // Chunks of a few thousand pixels keep scheduling overhead small against per-pixel work.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 4096),
                      [&](const tbb::blocked_range<std::size_t>& r) { f(r.begin(), r.end()); });
}

template <typename F>
void for_each_chunk(std::size_t count, F&& f) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i != r.end(); ++i) f(i);
                      });
}

}  // namespace corlith::dag
