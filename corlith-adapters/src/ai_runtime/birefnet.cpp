/*
 * Runs the salient-object model over an image and returns a soft mask of the image's size. Both
 * run_birefnet overloads lead to one template, which takes the label and the inversion from the
 * target, builds a square input tensor, runs the model, finds the output by name and decodes it.
 * The context's input size sets the side of the input and also the side at which the output is
 * read. The state shared between runs is the counter behind the mask ids, atomic so that
 * concurrent runs draw different numbers.
 */
#include "ai_runtime/birefnet.hpp"

#include <atomic>
#include <chrono>
#include <charconv>

#include "ai_runtime/image_ops.hpp"

namespace corlith::ai_runtime {

using errors::SegmentationError;

// Joins the milliseconds since the epoch and a process-wide count, as in mask_1700000000000_1. The
// count tells apart ids made within the same millisecond; a clock set before the epoch counts as 0
// milliseconds.
std::string model_mask_id() {
    static std::atomic<std::uint64_t> count{1};
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    char buf[64] = "mask_";
    // A 64-bit number has at most 20 digits, so the 25 characters offered here suffice, and the
    // underscore and a second such number still end within the 64.
    char* end = std::to_chars(buf + 5, buf + 30, static_cast<std::uint64_t>(ms > 0 ? ms : 0)).ptr;
    *end++ = '_';
    end = std::to_chars(end, buf + sizeof buf, count.fetch_add(1)).ptr;
    return std::string(buf, end);
}

TensorData build_birefnet_input(std::span<const float> pixels, std::uint32_t width, std::uint32_t height,
                                std::uint32_t out_width, std::uint32_t out_height) {
    return planar_input_tensor("input_image", pixels, width, height, out_width, out_height);
}

TensorData build_birefnet_input(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                                std::uint32_t out_width, std::uint32_t out_height) {
    return planar_input_tensor("input_image", pixels, width, height, out_width, out_height);
}

model::MaskValues decode_birefnet_mask(std::span<const float> values, std::uint32_t in_width, std::uint32_t in_height,
                                        std::uint32_t out_width, std::uint32_t out_height, bool invert) {
    // Values beyond in_width × in_height are no part of the map.
    const std::size_t cells = static_cast<std::size_t>(in_width) * in_height;
    if (values.size() > cells) values = values.first(cells);
    // A logit of 0 gives 0.5 either way; a logit of 2 gives about 0.88, or about 0.12 when
    // inverted.
    return resample_map(values, in_width, in_height, out_width, out_height,
                        invert ? MapTransform::InvertedSigmoid : MapTransform::Sigmoid);
}

std::optional<TensorData> select_birefnet_output(std::vector<TensorData> outputs) {
    // The vector is held by value, so the chosen tensor can be moved out without copying its data.
    for (TensorData& t : outputs)
        if (t.name == "output_image") return std::move(t);
    return std::nullopt;
}

namespace {

template <typename Pixel>
std::expected<AiMask, SegmentationError> birefnet(const ModelContext& context, const MaskTarget& target,
                                                  std::span<const Pixel> pixels, std::uint32_t width,
                                                  std::uint32_t height, const CancelFlag& cancel) {
    bool invert = false;
    std::string label;
    switch (target.kind) {
        case MaskTargetKind::Subject:
        case MaskTargetKind::Face: label = "Subject"; break;
        case MaskTargetKind::Sky:
        case MaskTargetKind::Background:
            label = "Background";
            invert = true;
            break;
        default: return std::unexpected(SegmentationError::failed("Target not supported by BiRefNet pipeline"));
    }
    if (!check_cancelled(cancel)) return std::unexpected(SegmentationError::failed("Cancelled"));
    const std::uint32_t s = context.input_size;
    const std::int64_t side = s;
    // The input name and shape stated here have to agree with the tensor built below.
    const ModelSpec spec{"birefnet-lite", context.model_path, {{"input_image", {1, 3, side, side}}},
                         ProviderPreference::Auto};
    std::vector<TensorData> inputs;
    inputs.push_back(build_birefnet_input(pixels, width, height, s, s));
    auto outputs = context.runtime->run_with_fallback(spec, std::move(inputs), cancel);
    if (!outputs) return std::unexpected(SegmentationError::failed(outputs.error().display()));
    // A cancel that came during the run is caught here, before the work of resampling to the
    // image's size.
    if (!check_cancelled(cancel)) return std::unexpected(SegmentationError::failed("Cancelled"));
    auto output = select_birefnet_output(std::move(*outputs));
    if (!output) return std::unexpected(SegmentationError::failed("Missing output_image tensor in model result"));
    // The map is read as s × s; the shape stated by the output is not consulted.
    return AiMask{model_mask_id(), decode_birefnet_mask(output->data, s, s, width, height, invert), label, width, height,
                  MaskMaker::Model};
}

}  // namespace

std::expected<AiMask, SegmentationError> run_birefnet(const ModelContext& context, const MaskTarget& target,
                                                      std::span<const float> pixels, std::uint32_t width,
                                                      std::uint32_t height, const CancelFlag& cancel) {
    return birefnet(context, target, pixels, width, height, cancel);
}

std::expected<AiMask, SegmentationError> run_birefnet(const ModelContext& context, const MaskTarget& target,
                                                      std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                      std::uint32_t height, const CancelFlag& cancel) {
    return birefnet(context, target, pixels, width, height, cancel);
}

}  // namespace corlith::ai_runtime
