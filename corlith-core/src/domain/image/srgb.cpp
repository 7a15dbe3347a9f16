#include "domain/image/srgb.hpp"

#include <cmath>
#include <memory>

namespace corlith::image {

float srgb_to_linear(float v) {
    if (v <= 0.04045f) return v / 12.92f;
    return std::pow((v + 0.055f) / 1.055f, 2.4f);
}

namespace {

template <int N, bool Curve>
const float* make_table() {
    static const std::unique_ptr<float[]> table = [] {
        auto t = std::make_unique<float[]>(N);
        for (int i = 0; i < N; ++i) {
            const float v = static_cast<float>(i) / static_cast<float>(N - 1);
            t[i] = Curve ? srgb_to_linear(v) : v;
        }
        return t;
    }();
    return table.get();
}

}  // namespace

const float* srgb_table_u8() { return make_table<256, true>(); }
const float* srgb_table_u16() { return make_table<65536, true>(); }
const float* unit_table_u8() { return make_table<256, false>(); }
const float* unit_table_u16() { return make_table<65536, false>(); }

}  // namespace corlith::image
