#include "domain/image/color_profile_port.hpp"

namespace corlith::image {

std::string ProfileError::display() const {
    // ReadFailed carries its whole text; NotFound only the path.
    if (kind == Kind::NotFound) return "Profile not found: " + text;
    return text;
}

}  // namespace corlith::image
