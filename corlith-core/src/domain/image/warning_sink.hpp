// Where the image loader's libraries send their warnings: one line each, without a newline.
#pragma once

#include <functional>
#include <string_view>

namespace corlith::image {

// Called on the decoding thread; a sink shared by concurrent decodes must be thread-safe.
using WarningSink = std::function<void(std::string_view)>;

}  // namespace corlith::image
