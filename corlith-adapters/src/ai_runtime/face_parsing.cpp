/*
 * Runs the face-parsing model and turns its class logits into a soft mask of one region. Both
 * run_face_parsing overloads lead to one template, which builds the square input, runs the model
 * on the processor, finds the logits by name and takes the map's size from their shape. Decoding
 * applies a softmax at each map position, adds up the shares of the region's classes, then
 * resamples and sharpens the result. A fast parallel path serves complete logits, and a slower one
 * handles values that end before the stated shape does.
 */
#include "ai_runtime/face_parsing.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <limits>

#include "ai_runtime/fast_exp.hpp"
#include "ai_runtime/image_ops.hpp"
#include "ai_runtime/vector_clones.hpp"

namespace corlith::ai_runtime {

using errors::SegmentationError;

namespace {

constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();

// Region probabilities of positions [0, count) when all K maps are complete: the maximum first, then
// the exponentials summed over the classes in order.
CORLITH_AI_CLONES
void region_probabilities(const float* __restrict values, std::size_t plane, std::size_t classes,
                          const unsigned char* __restrict member, std::size_t count, float* __restrict p) {
    // Works in blocks of 256 positions so that the running values fit in small stack arrays and
    // the inner loops go along one class map at a time. A count of 600 gives blocks of 256, 256
    // and 88.
    float m[256], sum[256], part[256];
    for (std::size_t q0 = 0; q0 < count; q0 += 256) {
        const std::size_t n = std::min<std::size_t>(256, count - q0);
        for (std::size_t i = 0; i < n; ++i) {
            m[i] = kMinusInfinity;
            sum[i] = 0.0f;
            part[i] = 0.0f;
        }
        // The maximum over the classes must be final before any exponential is taken. A NaN logit
        // fails the comparison and so never becomes the maximum.
        for (std::size_t c = 0; c < classes; ++c) {
            const float* l = values + c * plane + q0;
            for (std::size_t i = 0; i < n; ++i) m[i] = m[i] < l[i] ? l[i] : m[i];
        }
        for (std::size_t c = 0; c < classes; ++c) {
            const float* l = values + c * plane + q0;
            // A factor of 1 or 0 in place of a test keeps the inner loop free of branches.
            const float in = member[c] ? 1.0f : 0.0f;
            for (std::size_t i = 0; i < n; ++i) {
                const float e = exp_f32_nonpositive(l[i] - m[i]);  // at most 0 or NaN: m is the maximum
                sum[i] += e;
                part[i] += in * e;  // adds e or an exact zero
            }
        }
        // With logits 2 and 0 and the first class in the region, the exponentials are 1 and about
        // 0.135, so the probability is 1 / 1.135, about 0.88. A NaN sum fails the test and gives
        // 0.
        for (std::size_t i = 0; i < n; ++i) p[q0 + i] = sum[i] > 0.0f ? part[i] / sum[i] : 0.0f;
    }
}

}  // namespace

// A value outside the enumerators falls through the switch and is labelled as face skin, whereas
// region_has_class gives such a value no classes at all.
std::string_view region_label(FaceRegion region) {
    switch (region) {
        case FaceRegion::FaceSkin: return "Face Skin";
        case FaceRegion::Hair: return "Hair";
        case FaceRegion::Eyes: return "Eyes";
        case FaceRegion::Lips: return "Lips";
        case FaceRegion::Clothes: return "Clothes";
        case FaceRegion::BodySkin: return "Body Skin";
    }
    return "Face Skin";
}

// Regions may overlap: classes 1 and 17 count for both FaceSkin and BodySkin, so the masks of
// different regions need not add up to 1.
bool region_has_class(FaceRegion region, std::uint64_t c) {
    switch (region) {
        case FaceRegion::FaceSkin: return c == 1 || c == 2 || c == 8 || c == 9 || c == 17;
        case FaceRegion::Hair: return c == 13;
        case FaceRegion::Eyes: return c >= 3 && c <= 7;
        case FaceRegion::Lips: return c >= 10 && c <= 12;
        case FaceRegion::Clothes: return c == 14 || c == 18;
        case FaceRegion::BodySkin: return c == 1 || c == 17;
    }
    return false;
}

TensorData build_face_parsing_input(std::span<const float> pixels, std::uint32_t width, std::uint32_t height,
                                    std::uint32_t out_width, std::uint32_t out_height) {
    return planar_input_tensor("pixel_values", pixels, width, height, out_width, out_height);
}

TensorData build_face_parsing_input(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                                    std::uint32_t out_width, std::uint32_t out_height) {
    return planar_input_tensor("pixel_values", pixels, width, height, out_width, out_height);
}

std::optional<TensorData> select_face_parsing_output(std::vector<TensorData> outputs) {
    // The order of the outputs decides, not the order of the names: if "logits" comes before
    // "output_0", "logits" is taken.
    for (TensorData& t : outputs)
        if (t.name == "output_0" || t.name == "logits" || t.name == "output") return std::move(t);
    return std::nullopt;
}

model::MaskValues decode_face_parsing_logits(std::span<const float> values, std::uint64_t map_width,
                                              std::uint64_t map_height, std::uint64_t classes,
                                              std::uint32_t image_width, std::uint32_t image_height,
                                              FaceRegion region) {
    // Positions at or past the end of the values have no logit of any class: probability 0. So the
    // map needs no more entries than there are values, whatever the stated shape.
    const unsigned __int128 plane128 = static_cast<unsigned __int128>(map_width) * map_height;
    // The product is formed in 128 bits because two 64-bit sides can overflow 64; after the
    // minimum it fits a size_t again.
    const std::size_t known = static_cast<std::size_t>(std::min<unsigned __int128>(plane128, values.size()));
    std::vector<float> p(known, 0.0f);
    // A 128 × 128 map with 19 classes needs 16384 × 19 = 311296 values to count as complete.
    const bool complete = static_cast<unsigned __int128>(classes) * plane128 <= values.size();
    if (complete && known > 0) {
        // Membership is looked up once per class here, so the parallel loop reads a plain table
        // instead of calling the switch.
        std::vector<unsigned char> member(classes);
        for (std::uint64_t c = 0; c < classes; ++c) member[c] = region_has_class(region, c) ? 1 : 0;
        // With at least one class, complete maps mean that a whole plane fits in the values, so
        // known is the full plane and serves as the distance between class maps.
        const std::size_t plane = known;
        // Each range writes its own stretch of p and only reads the rest, so no locking is needed.
        // Moving the start of the values by r.begin() shifts all class maps alike, since the
        // distance between them stays one plane.
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, known, 2048), [&](const tbb::blocked_range<std::size_t>& r) {
            region_probabilities(values.data() + r.begin(), plane, classes, member.data(), r.size(), p.data() + r.begin());
        });
    } else if (known > 0 && classes > 0) {
        // Some maps run past the end of the values. A missing logit is minus infinity: it adds an
        // exact zero to both sums when another class has a finite logit, and when none has, the
        // sums are NaN and the probability 0, so only the classes present need to be visited.
        const bool one_map = plane128 > values.size();  // only class 0 has values
        // When the first map is itself cut short, class 0 is the sole class visited, so the
        // distance is never used and 0 will do. Otherwise the plane is at most the number of
        // values and fits 64 bits.
        const std::uint64_t plane = one_map ? 0 : static_cast<std::uint64_t>(plane128);
        for (std::size_t q = 0; q < known; ++q) {
            // Counts the classes c whose index c * plane + q lies within the values, by a division
            // rounded up. With 10 values, a plane of 4 and 3 classes, position 1 has (9 + 3) / 4 =
            // 3 classes (indices 1, 5, 9) and position 2 has 11 / 4 = 2 (indices 2, 6).
            const std::uint64_t present =
                one_map ? 1 : std::min<std::uint64_t>(classes, (values.size() - q + plane - 1) / plane);
            float m = kMinusInfinity;
            for (std::uint64_t c = 0; c < present; ++c) {
                const float l = values[c * plane + q];
                m = m < l ? l : m;
            }
            if (m == kMinusInfinity) continue;  // NaN sums: 0
            float sum = 0.0f, part = 0.0f;
            for (std::uint64_t c = 0; c < present; ++c) {
                // Taking off the maximum keeps the exponent at or below 0 for finite logits, so
                // large logits cannot overflow the sum.
                const float e = exp_f32(values[c * plane + q] - m);
                sum += e;
                if (region_has_class(region, c)) part += e;
            }
            p[q] = sum > 0.0f ? part / sum : 0.0f;
        }
    }
    // Here the probabilities are resampled, not the logits: the softmax needs all classes of a
    // position together, and after it one map is left to enlarge.
    return resample_map(p, map_width, map_height, image_width, image_height, MapTransform::Sharpen);
}

namespace {

template <typename Pixel>
std::expected<AiMask, SegmentationError> face_parsing(const ModelContext& context, FaceRegion region,
                                                      std::span<const Pixel> pixels, std::uint32_t width,
                                                      std::uint32_t height, const CancelFlag& cancel) {
    if (!check_cancelled(cancel)) return std::unexpected(SegmentationError::failed("Cancelled"));
    const std::uint32_t s = context.input_size;
    const std::int64_t side = s;
    const ModelSpec spec{"face-parsing", context.model_path, {{"pixel_values", {1, 3, side, side}}},
                         ProviderPreference::Cpu};
    std::vector<TensorData> inputs;
    inputs.push_back(build_face_parsing_input(pixels, width, height, s, s));
    auto outputs = context.runtime->run_with_fallback(spec, std::move(inputs), cancel);
    if (!outputs) return std::unexpected(SegmentationError::failed(outputs.error().display()));
    // Checked again after the run, so that a cancelled request does not go on to the softmax and
    // the resampling.
    if (!check_cancelled(cancel)) return std::unexpected(SegmentationError::failed("Cancelled"));
    auto output = select_face_parsing_output(std::move(*outputs));
    if (!output) return std::unexpected(SegmentationError::failed("Missing logits tensor in face parsing result"));
    // A dimension the output lacks takes its usual size; a negative one (never from a real run) is 0.
    auto dim = [&](std::size_t i, std::uint64_t fallback) -> std::uint64_t {
        if (output->shape.size() <= i) return fallback;
        return output->shape[i] < 0 ? 0 : static_cast<std::uint64_t>(output->shape[i]);
    };
    // The shape is read as [batch, classes, height, width], and the batch entry is ignored. A
    // shape of just [1, 19] gives 19 classes on a 128 × 128 map.
    const std::uint64_t k = dim(1, 19), h = dim(2, 128), w = dim(3, 128);
    // The decoder takes the width before the height and the classes last, unlike the shape's
    // order; all three are 64-bit integers, so the compiler would not notice a swap.
    return AiMask{model_mask_id(), decode_face_parsing_logits(output->data, w, h, k, width, height, region),
                  std::string(region_label(region)), width, height, MaskMaker::Model};
}

}  // namespace

std::expected<AiMask, SegmentationError> run_face_parsing(const ModelContext& context, FaceRegion region,
                                                          std::span<const float> pixels, std::uint32_t width,
                                                          std::uint32_t height, const CancelFlag& cancel) {
    return face_parsing(context, region, pixels, width, height, cancel);
}

std::expected<AiMask, SegmentationError> run_face_parsing(const ModelContext& context, FaceRegion region,
                                                          std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                          std::uint32_t height, const CancelFlag& cancel) {
    return face_parsing(context, region, pixels, width, height, cancel);
}

}  // namespace corlith::ai_runtime
