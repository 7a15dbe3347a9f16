// The editing core's port for the volumes an import can read from. The implementation holds no state.
#pragma once

#include <expected>
#include <vector>

#include "application/ports/import_records.hpp"
#include "domain/errors/core_errors.hpp"

namespace corlith::ports {

using errors::VolumeError;

class VolumeListerPort {
public:
    virtual ~VolumeListerPort() = default;

    [[nodiscard]] virtual std::expected<std::vector<ImportVolume>, VolumeError> list_volumes() const = 0;
};

}  // namespace corlith::ports
