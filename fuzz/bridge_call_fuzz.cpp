// Any byte string as a call buffer: the first byte picks what reads it (one of the 68 prepare
// steps, or a reader of the reply records), the second how the data length sits against the
// buffer's length; the rest are the bytes. Nothing may crash or hang, a buffer the reader takes
// must re-encode to exactly the bytes it read, and no allocation made while reading may be larger
// than the buffer could justify: a count is never trusted before its bytes are there.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sanitizer/allocator_interface.h>

#include "bridge/call_buffer_reader.hpp"
#include "bridge/prepare.hpp"

namespace {

bool watching = false;
std::size_t largest = 0;

// The sanitizer's allocation hook sees every allocation, operator new's included.
void on_malloc(const volatile void*, std::size_t n) {
    if (watching && n > largest) largest = n;
}
void on_free(const volatile void*) {}
const int hooks_installed = __sanitizer_install_malloc_and_free_hooks(&on_malloc, &on_free);

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

using namespace corlith::bridge;

// Reads one value of T strictly and checks that it writes back to the bytes it came from.
template <class T>
void read_back(const std::uint8_t* bytes, std::size_t n) {
    std::uint8_t* buf = call_buffer_new(static_cast<std::int32_t>(n));
    if (n != 0) std::memcpy(buf, bytes, n);
    CallBufferReader reader(buf, static_cast<std::int32_t>(n), static_cast<std::int32_t>(n));
    largest = 0;
    watching = true;
    auto v = reader.read<T>();
    const std::int64_t used = reader.position();
    watching = false;
    // Each list keeps at most one item per byte it could take; records hold a few members each.
    if (largest > 64 * n + 512) broken("an allocation larger than the buffer could hold");
    if (!v) return;
    if (wire_size(*v) != static_cast<std::size_t>(used)) broken("a value's size differs from the bytes it was read from");
    std::vector<std::uint8_t> again(static_cast<std::size_t>(used));
    WireEncoder(again.data()).put(*v);
    for (std::size_t i = 0; i < again.size(); ++i) {
        // Bool and presence bytes read any non-zero byte as 1.
        if (again[i] != bytes[i] && !(again[i] == 1 && bytes[i] != 0)) broken("a value does not write back");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2 || size > (1u << 20)) return 0;
    const std::uint8_t* bytes = data + 2;
    const std::size_t n = size - 2;

    if (data[0] >= 0xF0) {
        switch (data[0] & 3) {
            case 0: read_back<std::vector<JobStateDto>>(bytes, n); break;
            case 1: read_back<std::vector<PaletteColorDto>>(bytes, n); break;
            case 2: read_back<std::optional<PreviewRgba>>(bytes, n); break;
            default: read_back<std::vector<ImportVolumeDto>>(bytes, n); break;
        }
        return 0;
    }

    const CallRow& row = call_table()[data[0] % kFunctionCount];
    // Data length: the whole buffer, a few bytes short of it, or negative.
    const std::int32_t buffer_length = static_cast<std::int32_t>(n);
    std::int32_t data_length = buffer_length - static_cast<std::int32_t>(data[1] % 4);
    if (data[1] >= 0xF0) data_length = -static_cast<std::int32_t>(data[1] & 0x0F);
    if (data_length < 0 && data[1] < 0xF0) data_length = 0;

    std::uint8_t* buf = call_buffer_new(buffer_length);
    if (n != 0) std::memcpy(buf, bytes, n);
    static const ApiTable table;
    CallBufferReader reader(buf, buffer_length, data_length);
    const CallInfo info{7, row.name.data(), CallInfo::Mode::normal};
    largest = 0;
    watching = true;
    auto task = row.prepare(table, info, reader);
    watching = false;
    if (reader.holds_buffer()) broken("the prepare step kept the call buffer");
    // Decoded values copy at most the buffer's bytes; the task and the bookkeeping add a little.
    if (largest > n + 512) broken("an allocation larger than the buffer could hold");
    if (task && data_length < 0) broken("a call with a negative data length was accepted");
    return 0;
}
