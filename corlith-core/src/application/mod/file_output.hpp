// Writing a whole file so that it appears complete or not at all (the session's one platform file).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>

namespace corlith::session {

// Writes the bytes to a temporary file in the destination's folder, flushes them to the disk and
// renames the file over the destination, which keeps its permissions when it existed. On any
// failure the temporary file is removed and the destination is left as it was.
[[nodiscard]] std::expected<void, std::error_code> write_file_replacing(const std::filesystem::path& path,
                                                          std::span<const std::uint8_t> bytes);

}  // namespace corlith::session
