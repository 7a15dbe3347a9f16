// The nine adjustment values a local adjustment applies inside its mask.
#pragma once

namespace corlith::edit {

struct LocalAdjustmentParams {
    float exposure = 0.0f;
    float temperature = 0.0f;
    float tint = 0.0f;
    float saturation = 0.0f;
    float sharpness = 0.0f;
    float clarity = 0.0f;
    float noise_reduction = 0.0f;
    float highlights = 0.0f;
    float shadows = 0.0f;

    bool operator==(const LocalAdjustmentParams&) const = default;
};

}  // namespace corlith::edit
