/*
 * Turns a mask target and RGBA pixels into a mask by trying models first and plain image
 * arithmetic second. Both public overloads enter one template, which checks the pixel count, asks
 * for the model's mask and returns it unchanged if there is one. Otherwise the target's kind picks
 * a heuristic, and the result gets an id from a process-wide counter, a label and a note of what
 * made it. The word table at the middle converts request words to kinds and back. The counter is
 * the only mutable state this code keeps between requests.
 */
#include "segmentation/ai_segmentation_adapter.hpp"

#include <atomic>
#include <charconv>
#include <cstdio>

#include "ai_runtime/birefnet.hpp"
#include "ai_runtime/face_parsing.hpp"
#include "ai_runtime/runtime.hpp"
#include "segmentation/heuristic_masks.hpp"

namespace corlith::segmentation {

using ai_runtime::FaceRegion;
using errors::SegmentationError;

namespace {

// Atomic because requests on different threads share it: each fetch_add hands out a different
// number.
std::atomic<std::uint64_t> heuristic_counter{1};

// The digits are written straight after the five characters of the prefix, and to_chars returns
// where they end, so no terminator is needed. The longest 64-bit number has 20 digits, so 25 of
// the 32 bytes are enough. The first id is "mask_1".
std::string heuristic_mask_id() {
    char buf[32] = "mask_";
    char* end = std::to_chars(buf + 5, buf + sizeof buf, heuristic_counter.fetch_add(1)).ptr;
    return std::string(buf, end);
}

std::string_view heuristic_label(MaskTargetKind kind) {
    switch (kind) {
        case MaskTargetKind::Subject: return "Subject";
        case MaskTargetKind::Sky: return "Sky";
        case MaskTargetKind::Background: return "Background";
        default: return "Object";
    }
}

// The whole line is built first and written with one call, so that reports from several threads
// don't mix within a line.
void report_model_failure(const char* model, const SegmentationError& e) {
    const std::string line = std::string("[AiSegmentationAdapter] ") + model + " inference error (" + e.display() +
                             "), falling back to heuristic\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// The result also chooses the model: a region means the face parsing model, none means the subject
// model.
std::optional<FaceRegion> face_region(MaskTargetKind kind) {
    switch (kind) {
        case MaskTargetKind::Face: return FaceRegion::FaceSkin;
        case MaskTargetKind::Hair: return FaceRegion::Hair;
        case MaskTargetKind::Eyes: return FaceRegion::Eyes;
        case MaskTargetKind::Lips: return FaceRegion::Lips;
        case MaskTargetKind::Clothes: return FaceRegion::Clothes;
        case MaskTargetKind::BodySkin: return FaceRegion::BodySkin;
        default: return std::nullopt;
    }
}

// The model's mask, or none when there is no model file or the model failed (reported on stderr).
template <typename Pixel>
std::optional<AiMask> model_mask(const MaskTarget& target, std::span<const Pixel> pixels, std::uint32_t width,
                                 std::uint32_t height) {
    // Must come before the region lookup: Custom has no region either and would otherwise be sent
    // to the subject model.
    if (target.kind == MaskTargetKind::Custom) return std::nullopt;
    const std::optional<FaceRegion> region = face_region(target.kind);
    const auto path = AiSegmentationAdapter::resolve_model_path(region ? "face-parsing.onnx" : "birefnet-lite.onnx");
    // Leaving here, before the runtime is initialised below, spares that work when there is no
    // model file.
    if (!path) return std::nullopt;
    const ai_runtime::ModelContext context{*path, 512, ai_runtime::init_ai_runtime()};
    const ai_runtime::CancelFlag cancel = ai_runtime::new_cancel_flag();
    auto mask = region ? ai_runtime::run_face_parsing(context, *region, pixels, width, height, cancel)
                       : ai_runtime::run_birefnet(context, target, pixels, width, height, cancel);
    if (mask) return std::move(*mask);
    report_model_failure(region ? "FaceParsing" : "BiRefNet", mask.error());
    return std::nullopt;
}

}  // namespace

namespace {

// Read in both directions. Custom is left out on purpose of both lookups, which fall through to it
// when nothing matches.
constexpr std::pair<std::string_view, MaskTargetKind> kTargetWords[] = {
    {"subject", MaskTargetKind::Subject}, {"sky", MaskTargetKind::Sky},
    {"background", MaskTargetKind::Background}, {"face", MaskTargetKind::Face},
    {"hair", MaskTargetKind::Hair}, {"eyes", MaskTargetKind::Eyes},
    {"lips", MaskTargetKind::Lips}, {"clothes", MaskTargetKind::Clothes},
    {"body_skin", MaskTargetKind::BodySkin},
};

}  // namespace

MaskTarget mask_target_from_word(std::string_view word, std::string_view hint) {
    for (const auto& [w, kind] : kTargetWords)
        if (w == word) return {kind, {}};
    return {MaskTargetKind::Custom, std::string(hint)};
}

std::string_view mask_target_word(MaskTargetKind kind) {
    for (const auto& [w, k] : kTargetWords)
        if (k == kind) return w;
    return "custom";
}

namespace {

// Both kinds of pixel take the same steps; the stages read them as the same f32 values.
template <typename Pixel>
std::expected<AiMask, SegmentationError> generate(const MaskTarget& target, std::span<const Pixel> pixels,
                                                  std::uint32_t width, std::uint32_t height) {
    // Widened before multiplying: 65536 by 65536 would wrap to 0 in 32 bits and let any buffer
    // pass the check.
    const std::uint64_t n = static_cast<std::uint64_t>(width) * height;
    // Dividing the size avoids overflow in 4 · n. A 2 by 2 image needs 16 values: 15 / 4 is 3,
    // below 4, and fails.
    if (pixels.size() / 4 < n) return std::unexpected(SegmentationError::failed("insufficient pixels"));
    if (auto mask = model_mask(target, pixels, width, height)) return std::move(*mask);

    model::MaskValues values;
    ai_runtime::MaskMaker made_by = ai_runtime::MaskMaker::Heuristic;
    switch (target.kind) {
        case MaskTargetKind::Subject:
        case MaskTargetKind::Face: values = centre_colour_mask(pixels, width, height); break;
        case MaskTargetKind::Sky:
        case MaskTargetKind::Background: {
            // The subject's whole procedure again (its pixel check cannot fail now): its model's mask
            // inverted, else its heuristic mask, whose id is drawn and dropped, made inverted in its
            // own pass.
            if (auto subject = model_mask({MaskTargetKind::Subject, {}}, pixels, width, height)) {
                // Only the values are kept; the subject mask's own id and label are dropped, and
                // the mask gets new ones at the end.
                values = std::move(subject->mask);
                invert_mask(values);
                made_by = ai_runtime::MaskMaker::Model;
            } else {
                // Uses up one number: with the counter at 5, 5 is dropped and the returned mask is
                // "mask_6".
                heuristic_mask_id();
                values = centre_colour_mask(pixels, width, height, true);
            }
            break;
        }
        case MaskTargetKind::Custom: {
            // The prefix is cut off by its length, so "point:0.25,0.5" passes on "0.25,0.5". Text
            // with neither prefix gives a mask of zeros, which selects nothing.
            const std::string_view t = target.text;
            if (t.starts_with("point:"))
                values = point_mask(pixels, width, height, t.substr(6));
            else if (t.starts_with("box:"))
                values = box_mask(width, height, t.substr(4));
            else
                values = filled_mask(width, height, 0.0f);
            break;
        }
        default: values = filled_mask(width, height, 1.0f); break;  // face parts without their model: the whole image
    }
    return AiMask{heuristic_mask_id(), std::move(values), std::string(heuristic_label(target.kind)), width, height,
                  made_by};
}

}  // namespace

std::expected<AiMask, SegmentationError> AiSegmentationAdapter::generate_mask(const MaskTarget& target,
                                                                              std::span<const float> pixels,
                                                                              std::uint32_t width,
                                                                              std::uint32_t height) const {
    // The template's pixel type is deduced from the span, so each overload reaches the matching
    // model and heuristic functions without converting the pixels here.
    return generate(target, pixels, width, height);
}

std::expected<AiMask, SegmentationError> AiSegmentationAdapter::generate_mask(const MaskTarget& target,
                                                                              std::span<const std::uint8_t> pixels,
                                                                              std::uint32_t width,
                                                                              std::uint32_t height) const {
    return generate(target, pixels, width, height);
}

}  // namespace corlith::segmentation
