// Matrix-shaper profiles (the usual RGB ones: Display P3, Adobe RGB, ProPhoto, ...) become three
// curves and a 3 x 3 matrix, the conversion Little CMS makes of them, computed from the same tags:
// the curves go into the row conversion's tables and the matrix costs a few multiplications per
// pixel. Other RGB profiles (lookup tables) keep their code values through the rows and go through
// a Little CMS transform afterwards, without its cache so that threads can share it.
#include "domain/image/codec_profile.hpp"

#include <lcms2.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <array>
#include <cmath>
#include <cstring>

#include "domain/image/icc_profile.hpp"
#include "domain/image/srgb.hpp"

namespace corlith::image {

std::span<const std::uint8_t> srgb_icc_profile() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> out;
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        if (srgb == nullptr) return out;
        cmsUInt32Number size = 0;
        if (cmsSaveProfileToMem(srgb, nullptr, &size) && size > 0) {
            out.resize(size);
            if (!cmsSaveProfileToMem(srgb, out.data(), &size)) out.clear();
        }
        cmsCloseProfile(srgb);
        return out;
    }();
    return bytes;
}

namespace codec {

namespace {

using Matrix = std::array<double, 9>;  // row-major

struct ProfileCloser {
    void operator()(void* p) const { cmsCloseProfile(p); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

constexpr const char* kUnreadable = "the embedded colour profile cannot be read; the colours are taken as sRGB";
constexpr const char* kNotRgb = "the embedded colour profile does not describe RGB colours; the colours are taken as sRGB";
constexpr const char* kNoTransform =
    "the embedded colour profile cannot be converted to sRGB; the colours are taken as sRGB";

// The colorants of a matrix-shaper profile (their XYZ under the D50 connection space) as columns.
bool colorants(cmsHPROFILE p, Matrix& m) {
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    for (int c = 0; c < 3; ++c) {
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(p, tags[c]));
        if (xyz == nullptr) return false;
        m[c] = xyz->X;
        m[3 + c] = xyz->Y;
        m[6 + c] = xyz->Z;
    }
    return true;
}

bool invert(const Matrix& a, Matrix& out) {
    const double det = a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
                       a[2] * (a[3] * a[7] - a[4] * a[6]);
    if (!(std::abs(det) > 1e-12)) return false;
    out = {(a[4] * a[8] - a[5] * a[7]) / det, (a[2] * a[7] - a[1] * a[8]) / det, (a[1] * a[5] - a[2] * a[4]) / det,
           (a[5] * a[6] - a[3] * a[8]) / det, (a[0] * a[8] - a[2] * a[6]) / det, (a[2] * a[3] - a[0] * a[5]) / det,
           (a[3] * a[7] - a[4] * a[6]) / det, (a[1] * a[6] - a[0] * a[7]) / det, (a[0] * a[4] - a[1] * a[3]) / det};
    return true;
}

Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix out{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            for (int k = 0; k < 3; ++k) out[r * 3 + c] += a[r * 3 + k] * b[k * 3 + c];
        }
    }
    return out;
}

// XYZ (D50) to linear sRGB: the inverse of sRGB's own colorants.
const Matrix* xyz_to_linear_srgb() {
    static const std::optional<Matrix> m = []() -> std::optional<Matrix> {
        Profile srgb(cmsCreate_sRGBProfile());
        Matrix to_xyz, from_xyz;
        if (!srgb || !colorants(srgb.get(), to_xyz) || !invert(to_xyz, from_xyz)) return std::nullopt;
        return from_xyz;
    }();
    return m ? &*m : nullptr;
}

bool near(float a, float b, float tolerance) { return std::abs(a - b) <= tolerance; }

}  // namespace

struct InputProfile::Impl {
    // Matrix-shaper: the curves' tables and the matrix; otherwise the transform.
    bool matrix_shaper = false;
    bool srgb_curves = false;  // the curves are sRGB's: its own tables serve
    std::array<float, 9> m{};
    std::array<std::vector<float>, 3> u8;
    mutable std::array<std::vector<float>, 3> u16;
    mutable std::once_flag u16_once;
    std::array<cmsToneCurve*, 3> curves{nullptr, nullptr, nullptr};
    Profile profile;
    cmsHTRANSFORM transform = nullptr;

    ~Impl() {
        if (transform != nullptr) cmsDeleteTransform(transform);
    }
};

InputProfile::InputProfile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    for (int c = 0; c < 3; ++c) {
        u8_[c] = impl_->srgb_curves ? srgb_table_u8() : impl_->matrix_shaper ? impl_->u8[c].data() : unit_table_u8();
    }
}

InputProfile::~InputProfile() = default;

std::shared_ptr<const InputProfile> InputProfile::from_icc(Bytes icc, bool rgb_image, const Source& source) {
    if (icc.empty()) return nullptr;
    Profile profile(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
    if (!profile) {
        source.warning(kUnreadable);
        return nullptr;
    }
    if (!rgb_image || cmsGetColorSpace(profile.get()) != cmsSigRgbData) {
        source.warning(kNotRgb);
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    Matrix source_xyz;
    const Matrix* to_srgb = xyz_to_linear_srgb();
    // Little CMS takes a profile's lookup tables over its matrix and curves wherever it has both.
    const bool tables = cmsIsTag(profile.get(), cmsSigAToB0Tag) || cmsIsTag(profile.get(), cmsSigAToB1Tag) ||
                        cmsIsTag(profile.get(), cmsSigAToB2Tag) || cmsIsTag(profile.get(), cmsSigDToB0Tag);
    bool shaper = !tables && cmsIsMatrixShaper(profile.get()) && to_srgb != nullptr && colorants(profile.get(), source_xyz);
    if (shaper) {
        const cmsTagSignature tags[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
        for (int c = 0; c < 3 && shaper; ++c) {
            impl->curves[c] = static_cast<cmsToneCurve*>(cmsReadTag(profile.get(), tags[c]));
            shaper = impl->curves[c] != nullptr;
        }
    }
    if (shaper) {
        const Matrix m = multiply(*to_srgb, source_xyz);
        bool identity = true;
        for (int i = 0; i < 9; ++i) {
            impl->m[i] = static_cast<float>(m[i]);
            identity = identity && std::abs(m[i] - (i % 4 == 0 ? 1.0 : 0.0)) <= 2e-3;
        }
        bool srgb_curves = true;
        const float* srgb = srgb_table_u8();
        for (int c = 0; c < 3; ++c) {
            impl->u8[c].resize(256);
            for (int v = 0; v < 256; ++v) {
                const float x = cmsEvalToneCurveFloat(impl->curves[c], static_cast<float>(v) / 255.0f);
                impl->u8[c][v] = x;
                srgb_curves = srgb_curves && near(x, srgb[v], 5e-4f);
            }
        }
        // sRGB itself, as many files embed it: their colours stay exactly as without a profile.
        if (identity && srgb_curves) return nullptr;
        impl->srgb_curves = srgb_curves;
        impl->matrix_shaper = true;
        impl->profile = std::move(profile);  // keeps the curves alive
        return std::shared_ptr<const InputProfile>(new InputProfile(std::move(impl)));
    }
    // 16-bit code values to 16-bit sRGB: Little CMS folds such a transform into one table it
    // interpolates, some twenty times faster than its float pipeline, and sRGB's curve keeps the
    // table's steps even across the tones; the sRGB table then makes the values linear.
    Profile target(cmsCreate_sRGBProfile());
    cmsUInt32Number intent = cmsGetHeaderRenderingIntent(profile.get());
    if (intent > INTENT_ABSOLUTE_COLORIMETRIC || !cmsIsIntentSupported(profile.get(), intent, LCMS_USED_AS_INPUT)) {
        intent = INTENT_PERCEPTUAL;
    }
    impl->transform = target ? cmsCreateTransform(profile.get(), TYPE_RGB_16, target.get(), TYPE_RGB_16, intent,
                                                  cmsFLAGS_NOCACHE)
                             : nullptr;
    if (impl->transform == nullptr) {
        source.warning(kNoTransform);
        return nullptr;
    }
    impl->profile = std::move(profile);
    return std::shared_ptr<const InputProfile>(new InputProfile(std::move(impl)));
}

const float* InputProfile::table_u16(int channel) const {
    if (impl_->srgb_curves) return srgb_table_u16();
    if (!impl_->matrix_shaper) return unit_table_u16();
    std::call_once(impl_->u16_once, [this] {
        for (int c = 0; c < 3; ++c) {
            impl_->u16[c].resize(65536);
            for (int v = 0; v < 65536; ++v) {
                impl_->u16[c][v] = cmsEvalToneCurveFloat(impl_->curves[c], static_cast<float>(v) / 65535.0f);
            }
        }
    });
    return impl_->u16[channel].data();
}

float InputProfile::decode_f32(int channel, float v) const {
    if (impl_->srgb_curves) return srgb_to_linear(v);
    if (!impl_->matrix_shaper) return v;
    return cmsEvalToneCurveFloat(impl_->curves[channel], v);
}

void InputProfile::finish(float* px, std::size_t pixels) const {
    auto clamp = [](float v) { return v > 0.0f ? v : 0.0f; };  // NaN too
    if (impl_->matrix_shaper) {
        const std::array<float, 9>& m = impl_->m;
        for (std::size_t i = 0; i < pixels; ++i, px += 4) {
            const float r = px[0], g = px[1], b = px[2];
            px[0] = clamp(m[0] * r + m[1] * g + m[2] * b);
            px[1] = clamp(m[3] * r + m[4] * g + m[5] * b);
            px[2] = clamp(m[6] * r + m[7] * g + m[8] * b);
        }
        return;
    }
    constexpr std::size_t kChunk = 1024;
    std::uint16_t in[kChunk * 3], out[kChunk * 3];
    const float* linear = srgb_table_u16();
    for (std::size_t done = 0; done < pixels; done += kChunk) {
        const std::size_t n = std::min(kChunk, pixels - done);
        float* at = px + done * 4;
        for (std::size_t i = 0; i < n; ++i) {
            for (int c = 0; c < 3; ++c) {
                const float v = at[i * 4 + c];
                in[i * 3 + c] = v > 0.0f ? (v < 1.0f ? static_cast<std::uint16_t>(v * 65535.0f + 0.5f) : 65535) : 0;
            }
        }
        cmsDoTransform(impl_->transform, in, out, static_cast<cmsUInt32Number>(n));
        for (std::size_t i = 0; i < n; ++i) {
            for (int c = 0; c < 3; ++c) at[i * 4 + c] = linear[out[i * 3 + c]];
        }
    }
}

void InputProfile::finish_all(std::vector<float>& rgba) const {
    const std::size_t pixels = rgba.size() / 4;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, pixels, 16384), [&](const tbb::blocked_range<std::size_t>& r) {
        finish(rgba.data() + r.begin() * 4, r.size());
    });
}

}  // namespace codec

}  // namespace corlith::image
