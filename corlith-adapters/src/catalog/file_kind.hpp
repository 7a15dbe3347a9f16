// The file-kind functions under the names the catalog used; they live in domain/file_kind.
#pragma once

#include "domain/file_kind/file_kind.hpp"

namespace corlith::catalog {

using file_kind::FileKind;

inline std::optional<std::string> lower_extension(std::string_view file_name) {
    return file_kind::lower_extension(file_name);
}
inline bool is_accepted_extension(std::string_view lower_ext) { return file_kind::is_catalog_extension(lower_ext); }
inline bool is_raw_extension_lower(std::string_view lower_ext) { return file_kind::is_raw_extension(lower_ext); }
inline FileKind classify_file_kind(std::string_view file_name) { return file_kind::classify(file_name); }
inline std::string file_stem(std::string_view file_name) { return file_kind::stem(file_name); }

}  // namespace corlith::catalog
