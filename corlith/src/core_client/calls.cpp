#include "core_client/calls.hpp"

#include "core_client/call.hpp"

namespace corlith::core_client {

std::optional<CoreError> readReplyCode(ReplyReader& r) {
    std::uint8_t code;
    if (!r.u8(code)) return CoreError{CoreError::Kind::Reply, QStringLiteral("empty reply")};
    switch (code) {
    case CORLITH_REPLY_SUCCESS: return std::nullopt;
    case CORLITH_REPLY_ERROR:
    case CORLITH_REPLY_PANIC: {
        QString message;
        if (!r.text(message)) return CoreError{CoreError::Kind::Reply, r.error()};
        return CoreError{code == CORLITH_REPLY_ERROR ? CoreError::Kind::Core : CoreError::Kind::Panic, message};
    }
    case CORLITH_REPLY_END_OF_STREAM: return CoreError{CoreError::Kind::EndOfStream, QString()};
    default:
        return CoreError{CoreError::Kind::Reply,
                         QStringLiteral("Unsupported message (action=%1)").arg(static_cast<unsigned>(code))};
    }
}

CoreError notInitialisedError() {
    return {CoreError::Kind::NotInitialised,
            QStringLiteral("The core client is not initialised: CoreLib.init must complete before any core call")};
}

namespace {

constexpr std::uint32_t kPreviewMaxEdge = 720;
constexpr std::uint64_t kImportJobTotal = 0;
constexpr std::uint8_t kExportQuality = 90;
constexpr std::uint32_t kPaletteColours = 5;
constexpr bool kImportRecursive = true;

}  // namespace

using namespace result;

CoreCall<QString> accountRefresh() { return call<Text>(2, noArguments); }

CoreCall<void> accountRevoke() { return call<Unit>(3, noArguments); }

CoreCall<QString> accountSignInForProvider(const QString& credentialsJson, const QString& provider) {
    return call<Text>(4, [&](CallWriter& w) {
        w.text(credentialsJson);
        w.text(provider);
    });
}

CoreCall<void> accountSignOutForProvider(const QString& provider) {
    return call<Unit>(5, [&](CallWriter& w) { w.text(provider); });
}

CoreCall<QString> accountStateForProvider(const QString& provider) {
    return call<Text>(6, [&](CallWriter& w) { w.text(provider); });
}

CoreCall<void> applyTonePreview(const QString& commandJson) {
    return call<Unit>(8, [&](CallWriter& w) {
        w.text(commandJson);
        w.u32(kPreviewMaxEdge);
    });
}

CoreCall<bool> canRedo() { return call<Bool>(10, noArguments); }

CoreCall<bool> canUndo() { return call<Bool>(11, noArguments); }

CoreCall<void> cancelImport(std::uint64_t jobId) {
    return call<Unit>(12, [&](CallWriter& w) { w.u64(jobId); });
}

CoreCall<void> cancelJob(std::uint64_t jobId) {
    return call<Unit>(13, [&](CallWriter& w) { w.u64(jobId); });
}

CoreCall<std::uint64_t> clearCatalog() { return call<U64>(14, noArguments); }

CoreCall<std::uint64_t> createImportJob() {
    return call<U64>(16, [](CallWriter& w) { w.u64(kImportJobTotal); });
}

CoreCall<std::uint64_t> createJob(const QString& kind, std::uint64_t total) {
    return call<U64>(17, [&](CallWriter& w) {
        w.text(kind);
        w.u64(total);
    });
}

CoreCall<std::uint32_t> currentHistoryIndex() { return call<U32>(18, noArguments); }

CoreCall<void> deleteLayer(const QString& layerId) {
    return call<Unit>(19, [&](CallWriter& w) { w.text(layerId); });
}

CoreCall<void> deletePreset(std::uint64_t presetId) {
    return call<Unit>(20, [&](CallWriter& w) { w.u64(presetId); });
}

CoreCall<QString> driveCreateFolder(const QString& name, const std::optional<QString>& parentId) {
    return call<Text>(21, [&](CallWriter& w) {
        w.text(name);
        w.optionalText(parentId);
    });
}

CoreCall<QString> driveListFolders(const std::optional<QString>& parentId) {
    return call<Text>(22, [&](CallWriter& w) { w.optionalText(parentId); });
}

CoreCall<QString> executeCommand(const QString& commandJson) {
    return call<Text>(23, [&](CallWriter& w) { w.text(commandJson); });
}

CoreCall<std::uint64_t> exportBatch(const std::vector<std::uint64_t>& imageIds, const QString& destDir,
                                    const QString& profileJson, const std::optional<std::uint64_t>& existingJobId) {
    return call<U64>(24, [&](CallWriter& w) {
        w.listU64(imageIds);
        w.text(destDir);
        w.text(profileJson);
        w.optionalU64(existingJobId);
    });
}

CoreCall<void> exportImage(std::uint64_t imageId, const QString& outputPath, const QString& format) {
    return call<Unit>(25, [&](CallWriter& w) {
        w.u64(imageId);
        w.text(outputPath);
        w.text(format);
        w.u8(kExportQuality);
    });
}

CoreCall<std::vector<PaletteColorDto>> extractImagePalette() {
    return call<List<PaletteColorDto>>(26, [](CallWriter& w) { w.u32(kPaletteColours); });
}

CoreCall<AiMaskDto> generateAiMask(const QString& target, const std::optional<QString>& hint) {
    return call<Record<AiMaskDto>>(28, [&](CallWriter& w) {
        w.text(target);
        w.optionalText(hint);
    });
}

CoreCall<std::optional<QString>> getActiveImageInfo() { return call<OptionalText>(29, noArguments); }

CoreCall<std::optional<QString>> getActiveParams() { return call<OptionalText>(30, noArguments); }

CoreCall<QString> getHistorySummary() { return call<Text>(31, noArguments); }

CoreCall<std::optional<JobStateDto>> getJobState(std::uint64_t jobId) {
    return call<OptionalRecord<JobStateDto>>(32, [&](CallWriter& w) { w.u64(jobId); });
}

CoreCall<std::optional<PreviewRgba>> getPreviewRgba() { return call<OptionalRecord<PreviewRgba>>(33, noArguments); }

CoreCall<std::optional<QByteArray>> getThumbnail(std::uint64_t imageId) {
    return call<OptionalBytes>(34, [&](CallWriter& w) { w.u64(imageId); });
}

CoreCall<std::uint32_t> importCatalogFolder(const QString& path) {
    return call<U32>(35, [&](CallWriter& w) {
        w.text(path);
        w.boolean(kImportRecursive);
    });
}

CoreCall<std::optional<JobStateDto>> importJobState(std::uint64_t jobId) {
    return call<OptionalRecord<JobStateDto>>(36, [&](CallWriter& w) { w.u64(jobId); });
}

CoreCall<void> initEditor(const QString& dbPath) {
    return call<Unit>(37, [&](CallWriter& w) { w.text(dbPath); });
}

CoreCall<bool> invertLayer(const QString& layerId) {
    return call<Bool>(38, [&](CallWriter& w) { w.text(layerId); });
}

CoreCall<void> jumpToHistoryIndex(std::int32_t index) {
    return call<Unit>(40, [&](CallWriter& w) { w.i32(index); });
}

CoreCall<QString> listGroups() { return call<Text>(41, noArguments); }

CoreCall<std::vector<JobStateDto>> listImportJobs() { return call<List<JobStateDto>>(42, noArguments); }

CoreCall<std::vector<JobStateDto>> listJobs() { return call<List<JobStateDto>>(43, noArguments); }

CoreCall<QString> listPresets() { return call<Text>(44, noArguments); }

CoreCall<std::vector<ImportVolumeDto>> listVolumes() { return call<List<ImportVolumeDto>>(45, noArguments); }

CoreCall<std::optional<QString>> loadPreset(std::uint64_t presetId) {
    return call<OptionalText>(46, [&](CallWriter& w) { w.u64(presetId); });
}

CoreCall<QString> openImage(const QString& path) {
    return call<Text>(47, [&](CallWriter& w) { w.text(path); });
}

CoreCall<std::uint64_t> publishBatch(const QString& requestJson, const QString& provider,
                                     const std::optional<std::uint64_t>& existingJobId) {
    return call<U64>(49, [&](CallWriter& w) {
        w.text(requestJson);
        w.optionalU64(existingJobId);
        w.text(provider);
    });
}

CoreCall<std::optional<QString>> redo() { return call<OptionalText>(50, noArguments); }

CoreCall<bool> releaseImage(std::uint64_t imageId) {
    return call<Bool>(51, [&](CallWriter& w) { w.u64(imageId); });
}

CoreCall<void> removeCatalogEntry(std::uint64_t imageId) {
    return call<Unit>(52, [&](CallWriter& w) { w.u64(imageId); });
}

CoreCall<std::uint64_t> restoreImportJobs() { return call<U64>(55, noArguments); }

CoreCall<ImportSummaryDto> runImport(std::uint64_t jobId, const QString& sourceRoot, const QString& sourceLabel,
                                     const QString& templateText, const QString& destRoot) {
    return call<Record<ImportSummaryDto>>(56, [&](CallWriter& w) {
        w.u64(jobId);
        w.text(sourceRoot);
        w.text(sourceLabel);
        w.text(templateText);
        w.text(destRoot);
    });
}

CoreCall<QString> savePreset(const QString& name, const QString& settingsJson) {
    return call<Text>(57, [&](CallWriter& w) {
        w.text(name);
        w.text(settingsJson);
    });
}

CoreCall<QString> searchCatalog(const QString& queryJson) {
    return call<Text>(58, [&](CallWriter& w) { w.text(queryJson); });
}

CoreCall<void> setGroupPrimary(std::uint64_t groupId, std::uint64_t imageId) {
    return call<Unit>(59, [&](CallWriter& w) {
        w.u64(groupId);
        w.u64(imageId);
    });
}

CoreCall<void> setLayerParams(const QString& layerId, const QString& paramsJson) {
    return call<Unit>(60, [&](CallWriter& w) {
        w.text(layerId);
        w.text(paramsJson);
    });
}

CoreCall<void> setStackState(std::uint64_t groupId, bool expanded) {
    return call<Unit>(61, [&](CallWriter& w) {
        w.u64(groupId);
        w.boolean(expanded);
    });
}

CoreCall<QString> signInWithBrowser(const QString& provider) {
    return call<Text>(62, [&](CallWriter& w) { w.text(provider); });
}

CoreCall<std::optional<QString>> undo() { return call<OptionalText>(65, noArguments); }

CoreCall<QString> xmpImport(const QString& xmp) {
    return call<Text>(68, [&](CallWriter& w) { w.text(xmp); });
}

}  // namespace corlith::core_client
