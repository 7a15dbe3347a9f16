// Opening, editing and previewing the active image, its history, palette, AI masks and layers,
// and copying settings between catalog images. Argument texts are read before the EDITOR cell.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <span>
#include <variant>

#include "api/api.hpp"
#include "api/api_json.hpp"
#include "api/path_argument.hpp"
#include "api/service_cells.hpp"
#include "api/sync_json.hpp"
#include "application/mod/editor_session.hpp"
#include "domain/edit/api_readers.hpp"
#include "domain/edit/flat_params.hpp"
#include "ai_runtime/mask_buffer.hpp"
#include "segmentation/ai_segmentation_adapter.hpp"

namespace corlith::api {

namespace {

using session::EditorSession;

// The prefix is copied into a std::string first so that + can append to it. Nothing is put between
// the two parts, so each caller ends its prefix with the colon and space.
std::string with_prefix(std::string_view prefix, const command::HistoryError& e) {
    return std::string(prefix) + e.display();
}

// An empty optional stays empty and is not turned into an error, so undo and redo can answer null
// while still succeeding.
std::optional<std::string> command_id_answer(const std::optional<command::CommandId>& id) {
    if (!id) return std::nullopt;
    return command::command_id_text(*id);
}

// The published frame, or null before the first preview.
image_cache::SharedPreviewFrame current_frame(const EditorSession& s) { return s.clone_preview_slot().current(); }

// Turns the two states without pixels into errors with different texts: no frame published yet,
// and a frame whose rgba is empty. On success the frame itself is handed back, so the caller holds
// the pixels for as long as it keeps the result.
ApiResult<image_cache::SharedPreviewFrame> ready_frame(image_cache::SharedPreviewFrame frame) {
    if (!frame) return std::unexpected(std::string("Preview not ready"));
    if (frame->rgba.empty()) return std::unexpected(std::string("No preview pixel data"));
    return frame;
}

// The first layer with the id (byte-exact), or null.
dag::LocalAdjustmentLayer* find_layer(dag::DagEngine& engine, std::string_view id) {
    // The pointer returned refers to an element inside engine.layers. Use it within the same
    // callback and before the list is changed; it must not be kept.
    for (dag::LocalAdjustmentLayer& layer : engine.layers)
        if (dag::layer_id(layer) == id) return &layer;
    return nullptr;
}

// Standard base64 with padding.
std::string base64(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each started group of three bytes takes four characters, so the division rounds up: 4 bytes
    // give (4 + 2) / 3 * 4 = 8, and 0 bytes give 0.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        // Up to three bytes are packed into the low 24 bits, the first one highest. Bytes missing
        // from the last group stay zero, which supplies the padding bits of its last real digit.
        std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        if (n > 1) v |= std::uint32_t{bytes[i + 1]} << 8;
        if (n > 2) v |= bytes[i + 2];
        // A group of n bytes yields n + 1 digits, and the remaining places become '='. For the
        // single byte 0xFF, v is 0xFF0000: the digits are 63 and 48, and the text is "/w==".
        for (std::size_t k = 0; k < 4; ++k) out.push_back(k <= n ? kDigits[(v >> (18 - 6 * k)) & 63] : '=');
    }
    return out;
}

// The open image's AI mask layers, oldest first, as the masking panel shows them: id, label,
// inverted flag, the eight values, the mask (one byte per pixel, base64), the target it was made
// for and whether a model made it.
json::Array ai_mask_rows(EditorSession& s) {
    // The callback only copies the AI masks out of the engine. The slower work, base64 and
    // building the rows, runs afterwards on these copies and needs no reference into the engine.
    std::vector<dag::AiMask> masks = s.with_engine([](dag::DagEngine& engine) {
        std::vector<dag::AiMask> out;
        // Brushes and gradients are skipped; the masks keep the order they have in engine.layers.
        for (const dag::LocalAdjustmentLayer& layer : engine.layers)
            if (const auto* m = std::get_if<dag::AiMask>(&layer)) out.push_back(*m);
        return out;
    });
    json::Array rows;
    for (const dag::AiMask& m : masks) {
        const model::LocalAdjustmentParams& p = m.params;
        // The mask is encoded as it is stored. The invert flag travels beside it and is not
        // applied to the bytes, so the reader of the row has to apply it.
        rows.push_back(json::Object{
            {"adjustment_params", json::Object{{"clarity", double(p.clarity)}, {"exposure", double(p.exposure)},
                                               {"highlights", double(p.highlights)}, {"saturation", double(p.saturation)},
                                               {"shadows", double(p.shadows)}, {"sharpness", double(p.sharpness)},
                                               {"temperature", double(p.temperature)}, {"tint", double(p.tint)}}},
            {"height", m.mask_height},
            {"invert", m.invert},
            {"label", m.label},
            {"made_by_model", m.made_by_model},
            {"mask", base64(mask_bytes(m.mask))},
            {"mask_id", m.id},
            {"target", m.target},
            {"width", m.mask_width},
        });
    }
    return rows;
}

std::string sync_results_text(const std::vector<session::SyncResult>& results) {
    return sync_results_to_json(results);
}

}  // namespace

// The settings go to whichever image is active when the call runs, and having none is an error.
// The answer has the same JSON form as that of sync_settings, since both end in sync_results_text.
ApiResult<std::string> apply_edit_settings(std::string settings_json) {
    auto settings = edit::read_edit_settings_argument(settings_json);
    if (!settings) return std::unexpected(std::move(settings.error()));
    // editor() answers either the session or an error text, which is passed on unchanged. In the
    // calls below, * takes the session pointer out of the result and -> reaches the session.
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    std::optional<image::ImageId> active = (*s)->active_image_id();
    if (!active) return std::unexpected(std::string("No active image"));
    auto results = (*s)->apply_edit_settings(*active, std::move(*settings));
    if (!results) return std::unexpected("Apply failed: " + results.error().display());
    return sync_results_text(*results);
}

// The argument is read by the same reader as in execute_command, so any command can be parsed
// here, but only AdjustTone is let through. Another kind is refused before the session is asked
// for. Only the deltas are handed on, so no command id comes back.
ApiResult<void> apply_tone_preview(std::string command_json, std::uint32_t max_edge) {
    auto command = edit::read_command_argument(command_json);
    if (!command) return std::unexpected(std::move(command.error()));
    // tone points into command, so command must stay alive and unmoved until the preview call
    // below has returned.
    const auto* tone = std::get_if<edit::cmd::AdjustTone>(&*command);
    if (!tone) return std::unexpected(std::string("apply_tone_preview expects an AdjustTone command"));
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    if (auto r = (*s)->apply_tone_preview(tone->deltas, max_edge); !r)
        return std::unexpected(with_prefix("Preview failed: ", r.error()));
    return {};
}

ApiResult<std::string> cache_diagnostics() {
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    return json_value_to_string(cache_tier_rows((*s)->cache_diagnostics()));
}

ApiResult<bool> can_redo() {
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    return (*s)->can_redo();
}

ApiResult<bool> can_undo() {
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    return (*s)->can_undo();
}

ApiResult<std::uint32_t> current_history_index() {
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    // The history holds at most 20 entries; the low 32 bits are the index.
    return static_cast<std::uint32_t>((*s)->current_history_index());
}

ApiResult<void> delete_layer(std::string layer_id) {
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    // Changes to the layer list go through change_layers, and a failure it reports becomes the
    // answer of this call. The callback sets engine.dirty itself, as the other layer edits here
    // do.
    if (auto changed = (*s)->change_layers([&](dag::DagEngine& engine) {
            engine.remove_local_adjustment(layer_id);
            engine.dirty = true;
        });
        !changed)
        return std::unexpected(std::move(changed.error()));
    return {};
}

ApiResult<std::string> execute_command(std::string command_json) {
    auto command = edit::read_command_argument(command_json);
    if (!command) return std::unexpected(std::move(command.error()));
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    // The command is moved into the session and must not be used after this line. The id comes
    // back in the same text form that undo and redo answer.
    auto id = (*s)->execute_command(std::move(*command));
    if (!id) return std::unexpected(with_prefix("Command failed: ", id.error()));
    return command::command_id_text(*id);
}

// Works on the frame now in the preview slot, so a live tone preview can influence the colours;
// generate_ai_mask takes the committed frame instead. The local frame keeps the pixels alive
// during the extraction.
ApiResult<std::vector<PaletteColorDto>> extract_image_palette(std::uint32_t max_colors) {
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    auto frame = ready_frame(current_frame(**s));
    if (!frame) return std::unexpected(frame.error());
    return palette_color_dtos(
        palette::extract_palette_rgba8((*frame)->rgba, (*frame)->width, (*frame)->height, max_colors));
}

// Runs in three stages: take the committed frame, segment it, then add the result to the engine as
// a new AI mask layer. Each stage returns early on failure, so the engine is touched only once a
// mask exists, and the caller gets the mask only if the layer was added.
ApiResult<AiMaskDto> generate_ai_mask(std::string target, std::optional<std::string> hint) {
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    if (!(*s)->active_image_id()) return std::unexpected(std::string("No active image"));
    const ai_runtime::MaskTarget mask_target = segmentation::mask_target_from_word(target, hint.value_or(""));
    // The committed frame, not whatever a live preview put into the slot since: the same mask
    // whether or not a slider moved first.
    auto frame = ready_frame((*s)->committed_preview());
    if (!frame) return std::unexpected(frame.error());
    // The adapter reads the frame's bytes as the floats b / 255 (the same masks a float copy of the
    // preview would give), so no such copy is made. The frame stays alive while it reads them. The
    // adapter keeps no state; the segmentation runs on this worker without any session lock.
    static const segmentation::AiSegmentationAdapter adapter;
    // The span does not own the pixels; frame has to outlive the segmentation call that reads
    // them.
    const std::span<const std::uint8_t> pixels((*frame)->rgba);
    auto mask = adapter.generate_mask(mask_target, pixels, (*frame)->width, (*frame)->height);
    if (!mask) return std::unexpected("Segmentation failed: " + mask.error().display());

    // The answer is built before the mask buffer is moved into the layer below. Built later, it
    // would read a buffer that had already been given away.
    AiMaskDto dto{mask->mask_id, mask->label, mask->width, mask->height, mask_bytes(mask->mask),
                  mask->made_by == ai_runtime::MaskMaker::Model};
    dag::AiMask layer;
    layer.id = mask->mask_id;
    layer.label = mask->label;
    layer.mask = std::move(mask->mask);
    layer.mask_width = mask->width;
    layer.mask_height = mask->height;
    // The target is stored as the word for the parsed kind, not as the caller's own text; the hint
    // is not stored in this field.
    layer.target = std::string(segmentation::mask_target_word(mask_target.kind));
    layer.made_by_model = dto.made_by_model;
    // The layer is moved out inside the callback, so the callback can add it only once. Its params
    // are left at their defaults; set_layer_params fills them in later.
    if (auto changed = (*s)->change_layers([&](dag::DagEngine& engine) {
            EditorSession::push_local_adjustment(engine.layers, std::move(layer));
            engine.dirty = true;
        });
        !changed)
        return std::unexpected(std::move(changed.error()));
    return dto;
}

ApiResult<std::optional<std::string>> get_active_image_info() {
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    std::optional<image::ImageId> active = (*s)->active_image_id();
    // No active image is a normal state here and answers null. An active image without metadata is
    // an error, just below.
    if (!active) return std::optional<std::string>{};
    std::optional<image::ImageInfo> info = (*s)->get_active_image_info(*active);
    if (!info) return std::unexpected(std::string("No metadata for active image"));
    return json_value_to_string(json::Object{
        {"ai_masks", ai_mask_rows(**s)},
        {"file_name", info->file_name},
        {"height", info->height},
        {"image_id", image::image_id_text(*active)},
        {"width", info->width},
    });
}

ApiResult<std::optional<std::string>> get_active_params() {
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    // As in get_active_image_info, having no active image answers null and not an error.
    if (!(*s)->active_image_id()) return std::optional<std::string>{};
    return edit::serialize_flat_param_map((*s)->get_active_params());
}

ApiResult<std::string> get_history_summary() {
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    return json_value_to_string(history_rows((*s)->get_history_summary()));
}

ApiResult<std::optional<PreviewRgba>> get_preview_rgba() {
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    image_cache::SharedPreviewFrame frame = current_frame(**s);
    // A missing frame answers null here, while ready_frame would make it an error. The pixel data
    // is not checked for being empty either.
    if (!frame) return std::optional<PreviewRgba>{};
    return preview_rgba(frame);
}

ApiResult<bool> invert_layer(std::string layer_id) {
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    // Set inside the callback and read after change_layers has returned. It stays false when no AI
    // mask has the id, so false can mean a mask turned back to normal or no mask found.
    bool inverted = false;
    if (auto changed = (*s)->change_layers([&](dag::DagEngine& engine) {
            dag::LocalAdjustmentLayer* layer = find_layer(engine, layer_id);
            auto* mask = layer ? std::get_if<dag::AiMask>(layer) : nullptr;
            // Reached for an unknown id and also for a brush or gradient, since only AI masks
            // carry the flag used here. Returning early leaves engine.dirty as it was.
            if (!mask) return;
            mask->invert = !mask->invert;
            engine.dirty = true;
            inverted = mask->invert;
        });
        !changed)
        return std::unexpected(std::move(changed.error()));
    return inverted;
}

// Any negative index means the original image, the state before the first history entry, while 0
// already names an entry. The two cases use different session calls and different error prefixes.
ApiResult<void> jump_to_history_index(std::int32_t index) {
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    if (index < 0) {
        if (auto r = (*s)->jump_to_original(); !r) return std::unexpected(with_prefix("Reset failed: ", r.error()));
        return {};
    }
    // The index is at least 0 here, so the cast keeps its value. Without the branch above, -1
    // would become 18446744073709551615.
    if (auto r = (*s)->jump_to_history_index(static_cast<std::uint64_t>(index)); !r)
        return std::unexpected(with_prefix("Jump failed: ", r.error()));
    return {};
}

ApiResult<std::string> open_image(std::string path) {
    // The path is checked before the session is asked for. The refusal is already a complete
    // message with the same prefix as a failed open, so it is returned as it stands.
    if (auto refused = refused_path("Failed to open image: ", "image path", path))
        return std::unexpected(std::move(*refused));
    // The body runs on the calling worker: it never waits for anything but its own work.
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    auto id = (*s)->open_image(path);
    if (!id) return std::unexpected("Failed to open image: " + id.error().display());
    return image::image_id_text(*id);
}

// The id is handed on without a check, and the session call reports nothing back, so the only
// error from here is a missing editor.
ApiResult<void> protect_image(std::uint64_t image_id) {
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    (*s)->protect_image(image_id);
    return {};
}

// The session's answer is an optional inside a result: a failure gets the prefix, an empty
// optional becomes null, and an id becomes its text.
ApiResult<std::optional<std::string>> redo() {
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    auto id = (*s)->redo();
    if (!id) return std::unexpected(with_prefix("Redo failed: ", id.error()));
    return command_id_answer(*id);
}

ApiResult<bool> release_image(std::uint64_t image_id) {
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    return (*s)->release_image(image_id);
}

ApiResult<void> set_layer_params(std::string layer_id, std::string params_json) {
    // The values are read completely before the engine is touched, so a malformed text changes no
    // layer. They replace the layer's params as a whole and are not merged with the old ones.
    auto params = edit::read_local_adjustment_params_argument(params_json);
    if (!params) return std::unexpected(std::move(params.error()));
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    if (auto changed = (*s)->change_layers([&](dag::DagEngine& engine) {
            dag::LocalAdjustmentLayer* layer = find_layer(engine, layer_id);
            // An unknown id is not treated as an error: the callback leaves the layers and
            // engine.dirty alone.
            if (!layer) return;
            // Gradients keep their values inside their definitions and stay as they are.
            if (auto* brush = std::get_if<dag::Brush>(layer)) brush->params = *params;
            else if (auto* mask = std::get_if<dag::AiMask>(layer)) mask->params = *params;
            engine.dirty = true;
        });
        !changed)
        return std::unexpected(std::move(changed.error()));
    return {};
}

ApiResult<std::string> sync_settings(std::uint64_t source_image_id, std::string targets_json,
                                     std::string selection_json) {
    auto selection = edit::read_sync_selection_argument(selection_json);
    if (!selection) return std::unexpected(std::move(selection.error()));
    // The selection is read before the targets, so when both texts are bad the caller hears about
    // the selection.
    auto requests = edit::read_sync_targets(targets_json);
    if (!requests) return std::unexpected(std::move(requests.error()));
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    // The reader and the session each have their own request type, so the entries are copied
    // across field by field, in the order the caller gave them.
    std::vector<session::SyncTargetRequest> targets;
    targets.reserve(requests->size());
    for (const edit::SyncTargetRequest& r : *requests) targets.push_back({r.image_id, r.policy});
    auto results = (*s)->sync_settings(source_image_id, targets, *selection);
    // This error stands for the whole call; otherwise the answer is the session's list of results.
    if (!results) return std::unexpected("Sync failed: " + results.error().display());
    return sync_results_text(*results);
}

// Answers in the same three ways as redo, with its own error prefix.
ApiResult<std::optional<std::string>> undo() {
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    auto id = (*s)->undo();
    if (!id) return std::unexpected(with_prefix("Undo failed: ", id.error()));
    return command_id_answer(*id);
}

ApiResult<void> unprotect_image(std::uint64_t image_id) {
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    (*s)->unprotect_image(image_id);
    return {};
}

}  // namespace corlith::api
