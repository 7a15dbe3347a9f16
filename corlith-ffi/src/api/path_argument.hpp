// The paths and templates the API takes, checked before any file is opened: an empty path names
// no file (SQLite, for one, opens a private temporary database for it), and every file call below
// the API takes a NUL-terminated path, so a U+0000 in it would open a shorter path than the one
// given.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "application/ports/export_records.hpp"
#include "application/ports/publish_records.hpp"

namespace corlith::api {

// "<what> is empty" or "<what> contains a NUL character (U+0000) at position <n>" (n counts bytes
// from 0); nothing when the path can be used.
[[nodiscard]] std::optional<std::string> path_fault(std::string_view path, std::string_view what);

// The same for a text that may be empty (a file-name template): only a NUL is refused.
[[nodiscard]] std::optional<std::string> nul_fault(std::string_view text, std::string_view what);

// An API function's refusal: its error prefix followed by the path's fault.
[[nodiscard]] std::optional<std::string> refused_path(std::string_view prefix, std::string_view what,
                                                      std::string_view path);

// The file-name template and the watermark files of a profile (layers counted from 1).
[[nodiscard]] std::optional<std::string> profile_path_fault(const ports::ExportProfile& profile);

// The file of each item of a publish request (items counted from 1).
[[nodiscard]] std::optional<std::string> request_path_fault(const ports::PublishRequest& request);

}  // namespace corlith::api
