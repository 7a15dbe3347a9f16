// Whether an SVG asset may be rendered: no scripts, no event handlers, no reference to anything
// outside the document (hrefs, CSS url() and @import, external DTDs, style sheets), no entities.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corlith::adapters::watermark {

// The reason the document is refused, or none when it is safe.
std::optional<std::string> svg_safety_problem(std::string_view document);

}  // namespace corlith::adapters::watermark
