// The UI's 55 calls of the core API, one per API function it uses, named after the function in
// lower camel case. Each writes its arguments in the order of the call table, sends the call with
// the function's number and completes its future with the decoded result or the error. A few
// arguments are fixed by the UI (noted below). Unit results complete with nothing.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "core_client/core_error.hpp"
#include "models/api_records.hpp"

namespace corlith::core_client {

using models::AiMaskDto;
using models::ImportSummaryDto;
using models::ImportVolumeDto;
using models::JobStateDto;
using models::PaletteColorDto;
using models::PreviewRgba;

CoreCall<QString> accountRefresh();
CoreCall<void> accountRevoke();
CoreCall<QString> accountSignInForProvider(const QString& credentialsJson, const QString& provider);
CoreCall<void> accountSignOutForProvider(const QString& provider);
CoreCall<QString> accountStateForProvider(const QString& provider);
// A live render fits the preview into 720 pixels; the sharp one into 1920, the size of the frame
// a commit renders.
inline constexpr std::uint32_t kLivePreviewEdge = 720;
inline constexpr std::uint32_t kSharpPreviewEdge = 1920;
CoreCall<void> applyTonePreview(const QString& commandJson, std::uint32_t maxEdge = kLivePreviewEdge);
CoreCall<bool> canRedo();
CoreCall<bool> canUndo();
CoreCall<void> cancelImport(std::uint64_t jobId);
CoreCall<void> cancelJob(std::uint64_t jobId);
CoreCall<std::uint64_t> clearCatalog();
CoreCall<std::uint64_t> createImportJob();  // total 0
CoreCall<std::uint64_t> createJob(const QString& kind, std::uint64_t total);
CoreCall<std::uint32_t> currentHistoryIndex();
CoreCall<void> deleteLayer(const QString& layerId);
CoreCall<void> deletePreset(std::uint64_t presetId);
CoreCall<QString> driveCreateFolder(const QString& name, const std::optional<QString>& parentId = std::nullopt);
CoreCall<QString> driveListFolders(const std::optional<QString>& parentId = std::nullopt);
CoreCall<QString> executeCommand(const QString& commandJson);
CoreCall<std::uint64_t> exportBatch(const std::vector<std::uint64_t>& imageIds, const QString& destDir,
                                    const QString& profileJson,
                                    const std::optional<std::uint64_t>& existingJobId = std::nullopt);
CoreCall<void> exportImage(std::uint64_t imageId, const QString& outputPath, const QString& format);  // quality 90
CoreCall<std::vector<PaletteColorDto>> extractImagePalette();  // max_colors 5
CoreCall<AiMaskDto> generateAiMask(const QString& target, const std::optional<QString>& hint);
CoreCall<std::optional<QString>> getActiveImageInfo();
CoreCall<std::optional<QString>> getActiveParams();
CoreCall<QString> getHistorySummary();
CoreCall<std::optional<JobStateDto>> getJobState(std::uint64_t jobId);
CoreCall<std::optional<PreviewRgba>> getPreviewRgba();
CoreCall<std::optional<QByteArray>> getThumbnail(std::uint64_t imageId);
CoreCall<std::uint32_t> importCatalogFolder(const QString& path);  // recursive true
CoreCall<std::optional<JobStateDto>> importJobState(std::uint64_t jobId);
CoreCall<void> initEditor(const QString& dbPath);
CoreCall<bool> invertLayer(const QString& layerId);
CoreCall<void> jumpToHistoryIndex(std::int32_t index);
CoreCall<QString> listGroups();
CoreCall<std::vector<JobStateDto>> listImportJobs();
CoreCall<std::vector<JobStateDto>> listJobs();
CoreCall<QString> listPresets();
CoreCall<std::vector<ImportVolumeDto>> listVolumes();
CoreCall<std::optional<QString>> loadPreset(std::uint64_t presetId);
CoreCall<QString> openImage(const QString& path);
CoreCall<std::uint64_t> publishBatch(const QString& requestJson, const QString& provider,
                                     const std::optional<std::uint64_t>& existingJobId = std::nullopt);
CoreCall<std::optional<QString>> redo();
CoreCall<bool> releaseImage(std::uint64_t imageId);
CoreCall<void> removeCatalogEntry(std::uint64_t imageId);
CoreCall<std::uint64_t> restoreImportJobs();
CoreCall<ImportSummaryDto> runImport(std::uint64_t jobId, const QString& sourceRoot, const QString& sourceLabel,
                                     const QString& templateText, const QString& destRoot);
CoreCall<QString> savePreset(const QString& name, const QString& settingsJson);
CoreCall<QString> searchCatalog(const QString& queryJson);
CoreCall<void> setGroupPrimary(std::uint64_t groupId, std::uint64_t imageId);
CoreCall<void> setLayerParams(const QString& layerId, const QString& paramsJson);
CoreCall<void> setStackState(std::uint64_t groupId, bool expanded);
CoreCall<QString> signInWithBrowser(const QString& provider);
CoreCall<std::optional<QString>> undo();
CoreCall<QString> xmpImport(const QString& xmp);

}  // namespace corlith::core_client
