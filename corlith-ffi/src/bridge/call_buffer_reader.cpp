#include "bridge/call_buffer_reader.hpp"

#include <cstdlib>
#include <cstring>

namespace corlith::bridge {

// Call buffers live in malloc's heap so that growing one can extend it in place. malloc and a
// memset rather than calloc: glibc's calloc skips the per-thread cache, and the UI allocates one
// small buffer per call.
std::uint8_t* call_buffer_new(std::int32_t length) noexcept {
    if (length < 0) return nullptr;
    const std::size_t n = length == 0 ? 1 : static_cast<std::size_t>(length);
    auto* p = static_cast<std::uint8_t*>(std::malloc(n));
    if (p != nullptr) std::memset(p, 0, n);
    return p;
}

std::uint8_t* call_buffer_resize(std::uint8_t* block, std::int32_t old_length, std::int32_t new_length) noexcept {
    if (new_length < 0 || old_length < 0) return nullptr;
    if (block == nullptr) return call_buffer_new(new_length);
    auto* grown = static_cast<std::uint8_t*>(std::realloc(block, new_length == 0 ? 1 : static_cast<std::size_t>(new_length)));
    if (grown == nullptr) return nullptr;
    if (new_length > old_length) std::memset(grown + old_length, 0, static_cast<std::size_t>(new_length - old_length));
    return grown;
}

void call_buffer_free(std::uint8_t* block) noexcept { std::free(block); }

}  // namespace corlith::bridge
