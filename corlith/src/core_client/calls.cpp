/*
 * Gives the UI one typed function per core call. Each one names a function number, a result reader
 * and a lambda that writes the arguments; `call` does the rest and returns a future that completes
 * with the decoded value or a CoreError. The core gets the arguments as a plain sequence, so the
 * order and width of the writes are the contract, not the C++ parameter list. readReplyCode and
 * notInitialisedError supply the errors that the templates in call.hpp share.
 */
#include "core_client/calls.hpp"

#include "core_client/call.hpp"
#include "corlith_api_ids.hpp"

namespace corlith::core_client {

// On success the reader is left just after the code, where decodeReply goes on to read the result.
std::optional<CoreError> readReplyCode(ReplyReader& r) {
    std::uint8_t code;
    if (!r.u8(code)) return CoreError{CoreError::Kind::Reply, QStringLiteral("empty reply")};
    switch (code) {
    case CORLITH_REPLY_SUCCESS: return std::nullopt;
    case CORLITH_REPLY_ERROR:
    // Errors and panics both carry a message text and differ only in the kind; if that text cannot
    // be read, the reader's own error is returned instead.
    case CORLITH_REPLY_PANIC: {
        QString message;
        if (!r.text(message)) return CoreError{CoreError::Kind::Reply, r.error()};
        return CoreError{code == CORLITH_REPLY_ERROR ? CoreError::Kind::Core : CoreError::Kind::Panic, message};
    }
    // Each call here expects a single reply with a result, so an end of stream counts as an error,
    // with no message.
    case CORLITH_REPLY_END_OF_STREAM: return CoreError{CoreError::Kind::EndOfStream, QString()};
    default:
        return CoreError{CoreError::Kind::Reply,
                         QStringLiteral("Unsupported message (action=%1)").arg(static_cast<unsigned>(code))};
    }
}

// `call` returns this in an already completed future when there is no binding, so callers meet it
// as an ordinary error value.
CoreError notInitialisedError() {
    return {CoreError::Kind::NotInitialised,
            QStringLiteral("The core client is not initialised: CoreLib.init must complete before any core call")};
}

namespace {

// Arguments that the UI fixes: the functions below write them into their calls and callers cannot
// change them. Each type matches the writer method used for it.
constexpr std::uint64_t kImportJobTotal = 0;
constexpr std::uint8_t kExportQuality = 90;
constexpr std::uint32_t kPaletteColours = 5;
constexpr bool kImportRecursive = true;

}  // namespace

using namespace result;
namespace fn = api_ids::fn;

// The reader in angle brackets must match what the core sends for that function number; the
// compiler cannot check the pair.
CoreCall<QString> accountRefresh() { return call<Text>(fn::account_refresh, noArguments); }

// Unit reads nothing after the reply code, so the future only tells success from failure.
CoreCall<void> accountRevoke() { return call<Unit>(fn::account_revoke, noArguments); }

CoreCall<QString> accountSignInForProvider(const QString& credentialsJson, const QString& provider) {
    // `call` runs this lambda before it returns, so capturing the caller's strings by reference is
    // enough, even though the reply comes later.
    return call<Text>(fn::account_sign_in_for_provider, [&](CallWriter& w) {
        w.text(credentialsJson);
        w.text(provider);
    });
}

CoreCall<void> accountSignOutForProvider(const QString& provider) {
    return call<Unit>(fn::account_sign_out_for_provider, [&](CallWriter& w) { w.text(provider); });
}

CoreCall<QString> accountStateForProvider(const QString& provider) {
    return call<Text>(fn::account_state_for_provider, [&](CallWriter& w) { w.text(provider); });
}

// Only success or failure comes back here, no pixels.
CoreCall<void> applyTonePreview(const QString& commandJson, std::uint32_t maxEdge) {
    return call<Unit>(fn::apply_tone_preview, [&](CallWriter& w) {
        w.text(commandJson);
        w.u32(maxEdge);
    });
}

CoreCall<bool> canRedo() { return call<Bool>(fn::can_redo, noArguments); }

CoreCall<bool> canUndo() { return call<Bool>(fn::can_undo, noArguments); }

// Imports have their own create, state, list and cancel calls beside the general job calls. Both
// families use plain 64-bit ids, so the compiler does not notice an id given to the wrong one.
CoreCall<void> cancelImport(std::uint64_t jobId) {
    return call<Unit>(fn::cancel_import, [&](CallWriter& w) { w.u64(jobId); });
}

CoreCall<void> cancelJob(std::uint64_t jobId) {
    return call<Unit>(fn::cancel_job, [&](CallWriter& w) { w.u64(jobId); });
}

CoreCall<std::uint64_t> clearCatalog() { return call<U64>(fn::clear_catalog, noArguments); }

CoreCall<std::uint64_t> createImportJob() {
    // The core expects a total here too, as in create_job, so the fixed zero has to be written
    // although callers pass nothing.
    return call<U64>(fn::create_import_job, [](CallWriter& w) { w.u64(kImportJobTotal); });
}

CoreCall<std::uint64_t> createJob(const QString& kind, std::uint64_t total) {
    return call<U64>(fn::create_job, [&](CallWriter& w) {
        w.text(kind);
        w.u64(total);
    });
}

// The reader's width matters: decodeReply ignores bytes left over, so reading 32 bits of a 64-bit
// result would give a wrong number without an error.
CoreCall<std::uint32_t> currentHistoryIndex() { return call<U32>(fn::current_history_index, noArguments); }

CoreCall<void> deleteLayer(const QString& layerId) {
    return call<Unit>(fn::delete_layer, [&](CallWriter& w) { w.text(layerId); });
}

CoreCall<void> deletePreset(std::uint64_t presetId) {
    return call<Unit>(fn::delete_preset, [&](CallWriter& w) { w.u64(presetId); });
}

CoreCall<QString> driveCreateFolder(const QString& name, const std::optional<QString>& parentId) {
    return call<Text>(fn::drive_create_folder, [&](CallWriter& w) {
        w.text(name);
        // The optional is passed on as it is, so a missing parent stays distinct from an empty id.
        w.optionalText(parentId);
    });
}

CoreCall<QString> driveListFolders(const std::optional<QString>& parentId) {
    return call<Text>(fn::drive_list_folders, [&](CallWriter& w) { w.optionalText(parentId); });
}

CoreCall<QString> executeCommand(const QString& commandJson) {
    return call<Text>(fn::execute_command, [&](CallWriter& w) { w.text(commandJson); });
}

CoreCall<std::uint64_t> exportBatch(const std::vector<std::uint64_t>& imageIds, const QString& destDir,
                                    const QString& profileJson, const std::optional<std::uint64_t>& existingJobId) {
    return call<U64>(fn::export_batch, [&](CallWriter& w) {
        w.listU64(imageIds);
        w.text(destDir);
        w.text(profileJson);
        w.optionalU64(existingJobId);
    });
}

CoreCall<void> exportImage(std::uint64_t imageId, const QString& outputPath, const QString& format) {
    return call<Unit>(fn::export_image, [&](CallWriter& w) {
        w.u64(imageId);
        w.text(outputPath);
        w.text(format);
        // Quality 90 is sent whatever the format, because the argument is part of the call's fixed
        // sequence.
        w.u8(kExportQuality);
    });
}

// Five colours are asked for, but the length of the list comes from the reply, so callers should
// go by its size.
CoreCall<std::vector<PaletteColorDto>> extractImagePalette() {
    return call<List<PaletteColorDto>>(fn::extract_image_palette, [](CallWriter& w) { w.u32(kPaletteColours); });
}

// Record reads into a std::optional, which decodeReply supplies only for types without a default
// constructor; giving AiMaskDto one would stop this from compiling.
CoreCall<AiMaskDto> generateAiMask(const QString& target, const std::optional<QString>& hint) {
    return call<Record<AiMaskDto>>(fn::generate_ai_mask, [&](CallWriter& w) {
        w.text(target);
        w.optionalText(hint);
    });
}

// Three outcomes: an error, a success without a value, and a success with text. Callers have to
// check the result first and then the optional inside it.
CoreCall<std::optional<QString>> getActiveImageInfo() { return call<OptionalText>(fn::get_active_image_info, noArguments); }

CoreCall<std::optional<QString>> getActiveParams() { return call<OptionalText>(fn::get_active_params, noArguments); }

CoreCall<QString> getHistorySummary() { return call<Text>(fn::get_history_summary, noArguments); }

CoreCall<std::optional<JobStateDto>> getJobState(std::uint64_t jobId) {
    return call<OptionalRecord<JobStateDto>>(fn::get_job_state, [&](CallWriter& w) { w.u64(jobId); });
}

// `call` gives decodeReply the reply as owner, so a large byte array in the result can view the
// reply's memory instead of copying it.
CoreCall<std::optional<PreviewRgba>> getPreviewRgba() { return call<OptionalRecord<PreviewRgba>>(fn::get_preview_rgba, noArguments); }

CoreCall<std::optional<QByteArray>> getThumbnail(std::uint64_t imageId) {
    return call<OptionalBytes>(fn::get_thumbnail, [&](CallWriter& w) { w.u64(imageId); });
}

CoreCall<std::uint32_t> importCatalogFolder(const QString& path) {
    return call<U32>(fn::import_catalog_folder, [&](CallWriter& w) {
        w.text(path);
        // The flag is sent as true on every call; callers have no way to turn it off.
        w.boolean(kImportRecursive);
    });
}

CoreCall<std::optional<JobStateDto>> importJobState(std::uint64_t jobId) {
    return call<OptionalRecord<JobStateDto>>(fn::import_job_state, [&](CallWriter& w) { w.u64(jobId); });
}

// `call` checks only that the library is bound, not that this call has succeeded, so the caller
// must await it before calls that need the editor.
CoreCall<void> initEditor(const QString& dbPath) {
    return call<Unit>(fn::init_editor, [&](CallWriter& w) { w.text(dbPath); });
}

CoreCall<bool> invertLayer(const QString& layerId) {
    return call<Bool>(fn::invert_layer, [&](CallWriter& w) { w.text(layerId); });
}

// The index is signed here but unsigned in currentHistoryIndex, so passing that value on needs a
// conversion.
CoreCall<void> jumpToHistoryIndex(std::int32_t index) {
    return call<Unit>(fn::jump_to_history_index, [&](CallWriter& w) { w.i32(index); });
}

CoreCall<QString> listGroups() { return call<Text>(fn::list_groups, noArguments); }

CoreCall<std::vector<JobStateDto>> listImportJobs() { return call<List<JobStateDto>>(fn::list_import_jobs, noArguments); }

CoreCall<std::vector<JobStateDto>> listJobs() { return call<List<JobStateDto>>(fn::list_jobs, noArguments); }

CoreCall<QString> listPresets() { return call<Text>(fn::list_presets, noArguments); }

CoreCall<std::vector<ImportVolumeDto>> listVolumes() { return call<List<ImportVolumeDto>>(fn::list_volumes, noArguments); }

CoreCall<std::optional<QString>> loadPreset(std::uint64_t presetId) {
    return call<OptionalText>(fn::load_preset, [&](CallWriter& w) { w.u64(presetId); });
}

CoreCall<QString> openImage(const QString& path) {
    return call<Text>(fn::open_image, [&](CallWriter& w) { w.text(path); });
}

CoreCall<std::uint64_t> publishBatch(const QString& requestJson, const QString& provider,
                                     const std::optional<std::uint64_t>& existingJobId) {
    return call<U64>(fn::publish_batch, [&](CallWriter& w) {
        w.text(requestJson);
        // The job id goes before the provider, unlike in the parameter list; writing in parameter
        // order would make the core read the wrong fields.
        w.optionalU64(existingJobId);
        w.text(provider);
    });
}

CoreCall<std::optional<QString>> redo() { return call<OptionalText>(fn::redo, noArguments); }

// False is a successful reply, distinct from an error, so callers have two things to check.
CoreCall<bool> releaseImage(std::uint64_t imageId) {
    return call<Bool>(fn::release_image, [&](CallWriter& w) { w.u64(imageId); });
}

CoreCall<void> removeCatalogEntry(std::uint64_t imageId) {
    return call<Unit>(fn::remove_catalog_entry, [&](CallWriter& w) { w.u64(imageId); });
}

CoreCall<std::uint64_t> restoreImportJobs() { return call<U64>(fn::restore_import_jobs, noArguments); }

// Four strings follow the id, so swapped arguments still compile. The future completes once, with
// the summary or an error; no progress comes through it.
CoreCall<ImportSummaryDto> runImport(std::uint64_t jobId, const QString& sourceRoot, const QString& sourceLabel,
                                     const QString& templateText, const QString& destRoot) {
    return call<Record<ImportSummaryDto>>(fn::run_import, [&](CallWriter& w) {
        w.u64(jobId);
        w.text(sourceRoot);
        w.text(sourceLabel);
        w.text(templateText);
        w.text(destRoot);
    });
}

CoreCall<QString> savePreset(const QString& name, const QString& settingsJson) {
    return call<Text>(fn::save_preset, [&](CallWriter& w) {
        w.text(name);
        w.text(settingsJson);
    });
}

CoreCall<QString> searchCatalog(const QString& queryJson) {
    return call<Text>(fn::search_catalog, [&](CallWriter& w) { w.text(queryJson); });
}

// Both ids have the same type: the group comes first, then the image, and a swap would compile.
CoreCall<void> setGroupPrimary(std::uint64_t groupId, std::uint64_t imageId) {
    return call<Unit>(fn::set_group_primary, [&](CallWriter& w) {
        w.u64(groupId);
        w.u64(imageId);
    });
}

CoreCall<void> setLayerParams(const QString& layerId, const QString& paramsJson) {
    return call<Unit>(fn::set_layer_params, [&](CallWriter& w) {
        w.text(layerId);
        w.text(paramsJson);
    });
}

CoreCall<void> setStackState(std::uint64_t groupId, bool expanded) {
    return call<Unit>(fn::set_stack_state, [&](CallWriter& w) {
        w.u64(groupId);
        w.boolean(expanded);
    });
}

CoreCall<QString> signInWithBrowser(const QString& provider) {
    return call<Text>(fn::sign_in_with_browser, [&](CallWriter& w) { w.text(provider); });
}

// Like redo, an empty optional is a success without text, not a failure.
CoreCall<std::optional<QString>> undo() { return call<OptionalText>(fn::undo, noArguments); }

CoreCall<QString> xmpImport(const QString& xmp) {
    return call<Text>(fn::xmp_import, [&](CallWriter& w) { w.text(xmp); });
}

}  // namespace corlith::core_client
