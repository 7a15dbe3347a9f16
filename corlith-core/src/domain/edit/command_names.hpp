// The variant names of a command, in declaration order (the order error messages list them in).
#pragma once

#include <array>
#include <string_view>

namespace corlith::edit {

inline constexpr std::array<std::string_view, 10> kCommandVariantNames{
    "AdjustTone",   "CropRotate",     "BrushStroke",  "LinearGradient", "RadialGradient",
    "AiMask",       "WhiteBalance",   "LensCorrection", "SyncSettings", "MetadataUpdate",
};

constexpr bool is_command_variant_name(std::string_view name) {
    for (std::string_view n : kCommandVariantNames)
        if (n == name) return true;
    return false;
}

}  // namespace corlith::edit
