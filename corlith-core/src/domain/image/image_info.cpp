#include "domain/image/image_info.hpp"


#include <charconv>

namespace corlith::image {

std::string image_id_text(ImageId id) {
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

std::string_view image_error_prefix(ImageError::Kind kind) {
    switch (kind) {
        case ImageError::Kind::FileNotFound: return "File not found: ";
        case ImageError::Kind::UnsupportedFormat: return "Unsupported format: ";
        case ImageError::Kind::DecodeFailed: return "Decode failed: ";
        case ImageError::Kind::Io: return "IO error: ";
    }
    return "";
}

std::string ImageError::display() const {
    std::string out(image_error_prefix(kind));
    out += text;
    return out;
}

}  // namespace corlith::image
