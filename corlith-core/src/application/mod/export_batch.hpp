// What the export batch is made of besides the session itself: its error, the widening of an id
// list to whole stacks, the 8-bit form of a render, and the render set-up of an image that is not
// the one the engine holds (its stored edit record as engine parameters and layers).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "application/ports/catalog_records.hpp"
#include "application/ports/export_records.hpp"
#include "domain/dag/dag_engine.hpp"
#include "domain/edit/edit_settings.hpp"
#include "domain/errors/core_errors.hpp"

namespace corlith::session {

// The error of a batch, and the message of every image that fails in it.
struct ExportBatchError {
    enum class Kind : std::uint8_t {
        ExportPortMissing,
        WatermarkPortMissing,
        InvalidProfile,
        Catalog,
        Job,
        Io,
        Export,
        Watermark,
    };

    Kind kind = Kind::Export;
    std::string text;  // InvalidProfile, Catalog, Export and Watermark: the cause's text
    errors::JobError job;
    errors::IoError io;

    static ExportBatchError export_port_missing() { return {Kind::ExportPortMissing, {}, {}, {}}; }
    static ExportBatchError watermark_port_missing() { return {Kind::WatermarkPortMissing, {}, {}, {}}; }
    static ExportBatchError invalid_profile(std::string t) { return {Kind::InvalidProfile, std::move(t), {}, {}}; }
    static ExportBatchError catalog(std::string catalog_text) { return {Kind::Catalog, std::move(catalog_text), {}, {}}; }
    static ExportBatchError job_error(errors::JobError e) { return {Kind::Job, {}, std::move(e), {}}; }
    static ExportBatchError io_error(errors::IoError e) { return {Kind::Io, {}, {}, std::move(e)}; }
    static ExportBatchError export_failed(std::string t) { return {Kind::Export, std::move(t), {}, {}}; }
    static ExportBatchError watermark(std::string watermark_text) { return {Kind::Watermark, std::move(watermark_text), {}, {}}; }

    // "export port not configured", "watermark port not configured", or "invalid export profile: ",
    // "catalog error: ", "job error: ", "io error: ", "export failed: ", "watermark failed: " and
    // the cause's text.
    std::string display() const;
    bool operator==(const ExportBatchError&) const = default;
};

// The ids in the caller's order, each id of a stack replaced by the whole stack (its primary, then
// its members ascending); every id once, at its first appearance.
std::vector<std::uint64_t> expand_stack_members(std::span<const std::uint64_t> ids,
                                                std::span<const ports::AssetGroup> groups);

// A render (RGBA floats) as bytes: each value clamped to 0..1, times 255, fraction cut off.
ports::Rgba8Image render_to_rgba8(std::span<const float> pixels, std::uint32_t width, std::uint32_t height);

// The picture every export writes from a render: its 8-bit form (render_to_rgba8) cut, turned and
// flipped by the image's crop, rotation and flips.
ports::Rgba8Image export_frame(std::span<const float> rendered, std::uint32_t width, std::uint32_t height,
                               const edit::CropRotation& geometry);

// An engine set up to render an image with its stored edit record: the record's global settings
// as parameters (each adjustment switched on when it differs from its defaults) and its brush
// strokes and gradients as layers. AI masks are not part of the record (only their ids are), so
// they cannot be rendered from it. The engine keeps no outputs: it serves one render.
dag::DagEngine engine_for_settings(const edit::EditSettings& settings);

// The crop, rotation and flips the engine's parameters hold, as the export's geometric step takes them.
edit::CropRotation crop_rotation_of(const dag::NodeParams& params);

}  // namespace corlith::session
