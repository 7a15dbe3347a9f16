// Small deterministic images for the render tests.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace corlith::dag::testing {

// RGBA with R, G, B uniform in [lo, hi] and alpha in [0, 1].
inline std::vector<float> random_image(std::uint32_t w, std::uint32_t h, std::uint32_t seed, float lo = 0.0f,
                                       float hi = 1.0f) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    std::uniform_real_distribution<float> a(0.0f, 1.0f);
    std::vector<float> img(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < img.size(); i += 4) {
        img[i] = d(gen);
        img[i + 1] = d(gen);
        img[i + 2] = d(gen);
        img[i + 3] = a(gen);
    }
    return img;
}

}  // namespace corlith::dag::testing
