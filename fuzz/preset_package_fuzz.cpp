// Any text: the package reader never crashes or hangs; a package it reads is written and read
// again as the same package, and writing it is stable.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "presets/preset_package.hpp"

namespace {

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corlith::presets;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto read = parse_preset_package_json(text);
    if (!read) return 0;
    auto written = serialize_preset_package(*read);
    if (!written) broken("a read package cannot be written");
    auto again = parse_preset_package_json(*written);
    if (!again) broken("a written package does not read");
    if (!(*again == *read)) broken("a written package reads as another package");
    if (*serialize_preset_package(*again) != *written) broken("writing is not stable");
    return 0;
}
