// The text form of a cloud provider at the API.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "application/ports/cloud_provider.hpp"

namespace corlith::api {

// Only the ASCII letters and digits of the text count, lower-cased: "googlephotos" and
// "googledrive" name the two providers ("GooglePhotos", "google_photos" and "Google Drive" all
// do). Anything else: "Unknown provider: " followed by the text as given.
[[nodiscard]] std::expected<ports::CloudProvider, std::string> parse_provider(std::string_view text);

}  // namespace corlith::api
