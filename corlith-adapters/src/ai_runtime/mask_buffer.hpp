// New mask and tensor buffers. The program keeps every mask it makes (each becomes a layer of the
// edit), so a new mask lands on pages the process has never touched, and on this platform the first
// touch of a 4 KiB page costs more than computing the values that go into it.
#pragma once

#include <cstddef>
#include <vector>

#include "domain/model/mask_values.hpp"

namespace corlith::ai_runtime {

// n floats, each `value` (zero too). A large buffer asks for huge pages and is written on all
// workers at once; the hints change no value.
model::MaskValues new_float_buffer(std::size_t n, float value = 0.0f);

// n floats left unwritten, for a stage that writes every one of them itself. A large buffer gets the
// same hints and has its pages faulted in on all workers.
model::MaskValues new_float_buffer_for_overwrite(std::size_t n);

}  // namespace corlith::ai_runtime
