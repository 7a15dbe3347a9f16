/*
 * Takes linear RGBA float pixels through the output transfer curve and, as a separate step, turns
 * float pixels into RGBA8 bytes. The profile is known only at run time, so a switch picks a
 * template instance once per range, and the inner loops carry no profile test. Each range then
 * goes to the AVX-512 or AVX2 lanes if the processor has them, otherwise to the default code. The
 * whole-image functions split the frame into pixel ranges that write separate parts of the output,
 * so the workers need no locking.
 */
#include "domain/dag/composite.hpp"

#include "domain/dag/lanes_target.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "domain/dag/parallel.hpp"
#include "domain/dag/power.hpp"
#include "domain/dag/zone_a_lanes.hpp"
#include "domain/image/srgb.hpp"
#include "platform/memory.hpp"

namespace corlith::dag {
namespace {

// Exponents by their bit patterns: 1/2.2 one unit below its nearest f32, 1/1.8, 1/2.4.
template <OutputProfile P>
constexpr float exponent_of() {
    if constexpr (P == OutputProfile::AdobeRgb) return std::bit_cast<float>(std::uint32_t{0x3EE8BA2E});
    else if constexpr (P == OutputProfile::ProPhotoRgb) return std::bit_cast<float>(std::uint32_t{0x3F0E38E4});
    else return std::bit_cast<float>(std::uint32_t{0x3ED55555});
}

// The power is computed in double and narrowed to float once, at the end.
inline float powf_of(float v, float y) { return static_cast<float>(detail::power::pow_lanes<double>(v, y)); }

// The sRGB curve is the shared fast transfer; the two gamma curves keep the exact power.
template <OutputProfile P>
inline float encode(float v) {
    // DisplayP3 takes the sRGB branch because both use the same transfer curve; no primaries are
    // converted here.
    if constexpr (P == OutputProfile::AdobeRgb || P == OutputProfile::ProPhotoRgb) return powf_of(v, exponent_of<P>());
    else return image::encode_srgb(v);
}

// Each channel is read before the same index is written, so s and d may be the same pixel, as
// composite_in_place needs.
template <OutputProfile P>
inline void encode_pixel(const float* s, float* d) {
    d[0] = encode<P>(s[0]);
    d[1] = encode<P>(s[1]);
    d[2] = encode<P>(s[2]);
    d[3] = 1.0f;
}

#if defined(__GNUC__) && defined(__x86_64__)
#define CORLITH_COMPOSITE_LANES 1

// The same .inc files are included twice, each time with another Plane. The namespaces keep the
// two sets of equally named functions apart, and their code may run only after the matching
// processor check.
CORLITH_TARGET_BEGIN(CORLITH_AVX512_TARGET)
namespace wide {
using Plane = detail::V16;
#include "domain/dag/doubles_avx512.inc"
#include "domain/image/srgb_lanes.inc"
#include "domain/dag/composite_lanes.inc"
}  // namespace wide
CORLITH_TARGET_END

CORLITH_TARGET_BEGIN(CORLITH_AVX2_TARGET)
namespace mid {
using Plane = detail::V8;
#include "domain/dag/doubles_avx2.inc"
#include "domain/image/srgb_lanes.inc"
#include "domain/dag/composite_lanes.inc"
}  // namespace mid
CORLITH_TARGET_END

#endif

// The same steps as transfer_range of composite_lanes.inc with the default instruction set's lanes.
template <bool Decode>
void transfer_default(float* px, std::size_t count) {
    using namespace detail;
    // Generic so that blocks of four and single floats go through the same transfer.
    auto one = [](auto v) {
        if constexpr (Decode) return srgb_decode_lanes(v);
        else return srgb_encode_lanes(v);
    };
    // Shared by both loops: with count 10 the blocks start at 0 and 4, and pixels 8 and 9 are done
    // singly. Without vector lanes the second loop does them all.
    std::size_t i = 0;
#ifdef CORLITH_VECTOR_LANES
    for (; i + 4 <= count; i += 4) {
        Planes<V4> p = load_planes<V4>(px + i * 4);
        p.r = one(p.r);
        p.g = one(p.g);
        p.b = one(p.b);
        store_planes<V4>(px + i * 4, p);
    }
#endif
    for (float* q = px + i * 4; i < count; ++i, q += 4) {
        q[0] = one(q[0]);
        q[1] = one(q[1]);
        q[2] = one(q[2]);
    }
}

template <bool Decode>
void transfer_pixels(float* px, std::size_t count) {
#ifdef CORLITH_COMPOSITE_LANES
    // The wider set is asked for first, since a processor with AVX-512 normally passes the AVX2
    // test too.
    if (detail::cpu_has_avx512()) return wide::transfer_range<Decode>(px, count);
    if (detail::cpu_has_avx2()) return mid::transfer_range<Decode>(px, count);
#endif
    transfer_default<Decode>(px, count);
}

template <OutputProfile P>
void composite_range(const float* in, float* out, std::size_t begin, std::size_t end) {
    in += begin * 4;
    // begin and end count pixels of four floats: begin 100 moves both pointers by 400. From here
    // on, indices are relative to begin.
    out += begin * 4;
    const std::size_t pixels = end - begin;
#ifdef CORLITH_COMPOSITE_LANES
    if (detail::cpu_has_avx512()) return wide::encode_range<P>(in, out, pixels);
    if (detail::cpu_has_avx2()) return mid::encode_range<P>(in, out, pixels);
#endif
    for (std::size_t i = 0; i < pixels; ++i) encode_pixel<P>(in + i * 4, out + i * 4);
}

}  // namespace

float encode_output(float v, OutputProfile profile) {
    switch (profile) {
        case OutputProfile::AdobeRgb: return encode<OutputProfile::AdobeRgb>(v);
        case OutputProfile::ProPhotoRgb: return encode<OutputProfile::ProPhotoRgb>(v);
        case OutputProfile::SRgb:
        case OutputProfile::DisplayP3: break;
    }
    return encode<OutputProfile::SRgb>(v);
}

void composite_pixel(std::size_t i, const float* input, float* output, OutputProfile profile) {
    const float* s = input + i * 4;
    float* d = output + i * 4;
    d[0] = encode_output(s[0], profile);
    d[1] = encode_output(s[1], profile);
    d[2] = encode_output(s[2], profile);
    d[3] = 1.0f;
}

// Runs on the calling thread, so it can be called on pieces from inside a parallel loop.
void composite_in_place(float* px, std::size_t count, OutputProfile profile) {
    switch (profile) {
        case OutputProfile::AdobeRgb: composite_range<OutputProfile::AdobeRgb>(px, px, 0, count); break;
        case OutputProfile::ProPhotoRgb: composite_range<OutputProfile::ProPhotoRgb>(px, px, 0, count); break;
        default: composite_range<OutputProfile::SRgb>(px, px, 0, count); break;
    }
}

std::vector<float> run_composite(std::span<const float> input, std::uint32_t width, std::uint32_t height,
                                 const NodeParams& params) {
    // Widened before multiplying: 70000 x 70000 would overflow 32 bits.
    const std::size_t n = std::size_t{width} * height;
    std::vector<float> out(n * 4);
    const float* in = input.data();
    float* o = out.data();
    const OutputProfile profile = params.output_profile;
    for_each_pixel_range(n, [&](std::size_t b, std::size_t e) {
        switch (profile) {
            case OutputProfile::AdobeRgb: composite_range<OutputProfile::AdobeRgb>(in, o, b, e); break;
            case OutputProfile::ProPhotoRgb: composite_range<OutputProfile::ProPhotoRgb>(in, o, b, e); break;
            default: composite_range<OutputProfile::SRgb>(in, o, b, e); break;
        }
    });
    return out;
}

void encode_srgb_pixels(float* px, std::size_t count) { transfer_pixels<false>(px, count); }
void decode_srgb_pixels(float* px, std::size_t count) { transfer_pixels<true>(px, count); }

void rgba_f32_to_u8(std::size_t i, const float* pixels, std::uint8_t* out) {
    const float* s = pixels + i * 4;
    // Alpha is converted like the colours: 1.0 gives 255, and 0.5 gives 127.
    for (int c = 0; c < 4; ++c) out[c] = image::unit_to_u8(s[c]);
}

void rgba_f32_to_u8_range(const float* in, std::uint8_t* o, std::size_t count) {
    image::unit_to_u8_range(in, o, count * 4);
}

// Callers must write every byte, since a reused buffer still holds its old contents. Pass `reuse`
// with std::move, or the buffer is copied first.
std::vector<std::uint8_t> rgba8_storage(std::size_t pixels, std::vector<std::uint8_t> reuse) {
    const std::size_t bytes = pixels * 4;
    if (reuse.capacity() >= bytes) {
        reuse.resize(bytes);
        return reuse;
    }
    std::vector<std::uint8_t> out;
    // A frame is megabytes: faulted in as huge pages on the workers before the zero fill.
    out.reserve(bytes);
    // This must come between reserve and resize: the address is fixed by then, and resize stays
    // within the capacity, so the prepared pages are the ones returned.
    if (bytes >= 4 * platform::kHugePageBytes) {
        platform::advise_huge_pages(out.data(), bytes);
        platform::prefault_on_workers(out.data(), bytes);
    }
    out.resize(bytes);
    return out;
}

std::vector<std::uint8_t> rgba_f32_to_u8_image(std::span<const float> pixels, std::uint32_t width,
                                               std::uint32_t height) {
    const std::size_t n = std::size_t{width} * height;
    std::vector<std::uint8_t> out = rgba8_storage(n);
    const float* in = pixels.data();
    std::uint8_t* o = out.data();
    for_each_pixel_range(n, [&](std::size_t b, std::size_t e) { rgba_f32_to_u8_range(in + b * 4, o + b * 4, e - b); });
    return out;
}

}  // namespace corlith::dag
