// The publishing targets: they key the publishers and folder browsers and name an account's provider.
#pragma once

#include <cstdint>

namespace corlith::ports {

enum class CloudProvider : std::uint8_t { GooglePhotos, GoogleDrive };

}  // namespace corlith::ports
