// The editing core's port for browsing and creating the folders of a cloud drive.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "application/ports/account_records.hpp"
#include "domain/errors/core_errors.hpp"

namespace corlith::ports {

using errors::FolderBrowserError;

class FolderBrowserPort {
public:
    virtual ~FolderBrowserPort() = default;

    // The folders under the parent, or at the top of the drive without one.
    [[nodiscard]] virtual std::expected<std::vector<DriveFolder>, FolderBrowserError> list_folders(
        const std::optional<std::string>& parent_id) = 0;
    [[nodiscard]] virtual std::expected<DriveFolder, FolderBrowserError> create_folder(const std::string& name,
                                                                        const std::optional<std::string>& parent_id) = 0;
};

}  // namespace corlith::ports
