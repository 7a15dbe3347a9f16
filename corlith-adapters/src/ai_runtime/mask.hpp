// What the model pipelines and the segmentation adapter share: the mask they return, the target
// they are asked for and the context of a model run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "domain/model/mask_values.hpp"

namespace corlith::ai_runtime {

class AiRuntime;

// What made a mask's values: a model run, or the heuristic colour-and-position mask.
enum class MaskMaker : std::uint8_t { Model, Heuristic };

// A soft mask of the image: one value in 0..1 per pixel, row by row.
struct AiMask {
    std::string mask_id;
    model::MaskValues mask;
    std::string label;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    MaskMaker made_by = MaskMaker::Model;
};

enum class MaskTargetKind : std::uint8_t { Subject, Sky, Background, Face, Hair, Eyes, Lips, Clothes, BodySkin, Custom };

// The kind of mask asked for; Custom carries the request's hint text ("point:x,y" or "box:x0,y0,x1,y1").
struct MaskTarget {
    MaskTargetKind kind = MaskTargetKind::Subject;
    std::string text;
    bool operator==(const MaskTarget&) const = default;
};
using SegmentationTarget = MaskTarget;  // the pipelines' name for it

struct ModelContext {
    std::filesystem::path model_path;
    std::uint32_t input_size = 512;  // the model's square input side
    std::shared_ptr<AiRuntime> runtime;
};

// "mask_", the current time in whole milliseconds since 1970 (0 before), "_" and a process-wide
// count, so two masks made in the same millisecond still differ.
std::string model_mask_id();

}  // namespace corlith::ai_runtime
