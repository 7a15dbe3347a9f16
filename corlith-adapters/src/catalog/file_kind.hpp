// File-name rules of the folder import: accepted extensions, kinds and stems for RAW+JPEG pairing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corlith::catalog {

enum class FileKind { Raw, Jpeg, Other };

// The lower-cased (ASCII) text after the last "." of a file name; nothing without one, for a name
// whose only "." comes first, or for an extension that is not valid UTF-8.
std::optional<std::string> lower_extension(std::string_view file_name);

// One of the 16 extensions the catalog registers.
bool is_accepted_extension(std::string_view lower_ext);
bool is_raw_extension_lower(std::string_view lower_ext);

// RAW, JPEG or other by the text after the last "."; a name without "." or ending in "." is other.
FileKind classify_file_kind(std::string_view file_name);

// The text before the last "." (all of it without one), ASCII letters lower-cased.
std::string file_stem(std::string_view file_name);

}  // namespace corlith::catalog
