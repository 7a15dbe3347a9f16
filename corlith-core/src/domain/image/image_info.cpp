/*
 * Makes the text forms of image ids and working spaces.
 */
#include "domain/image/image_info.hpp"


#include <charconv>

namespace corlith::image {

std::string image_id_text(ImageId id) {
    // The largest 64-bit id has 20 digits, so 24 characters cannot run out.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, id);
    return "img_" + std::string(buf, res.ptr);
}

std::string_view working_space_name(WorkingSpace space) {
    switch (space) {
        case WorkingSpace::Srgb: return "Srgb";
        case WorkingSpace::ProPhoto: return "ProPhoto";
    }
    return "Srgb";
}

}  // namespace corlith::image
