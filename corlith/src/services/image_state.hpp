// ImageState: the open image, a part of EditorState. It holds the image's id, file name and path,
// the decoded preview and its RGBA bytes, the history, the 49 parameter values, the four tone
// curves and the applied crop, the mask layers and the palette, and turns every edit of the image
// into core calls. Each kind of change has its own signal, so that a screen re-syncs only on what
// it shows: a slider's drag tells `paramChanged` of its id and then `previewChanged`, nothing else.
//
// Order of edits. Everything that changes the open image's edits in the core (commits, resets,
// curve and crop commands, applied presets, undo, redo, jumps, mask layer changes) and opening or
// closing an image runs through one queue, one call at a time in the order the user made them, so
// that a reset never overtakes the tap it is made of and no edit lands on the wrong image. Live
// previews are single-flight: at most one is in flight, values that arrive meanwhile are merged
// (a later value of an id replaces the earlier one) and sent together with the next call. A queued
// edit waits for the live call in flight; live values that arrive while edits run wait for them.
// After each live call the shown image is fetched again (single-flight, so the picture follows the
// pointer), and once the live calls stop one more fetch follows 120 ms later.
//
// Every method runs on the UI thread. Answers that arrive after the editor state was destroyed are
// dropped; a caller awaiting such a method then gets the error "the editor state is gone".
#pragma once

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "domain/json/value.hpp"
#include "async/future.hpp"
#include "models/edit_commands.hpp"
#include "models/outcome.hpp"
#include "models/params.hpp"
#include "models/ui_records.hpp"
#include "services/mask_coordinator.hpp"
#include "services/outcome.hpp"

class QTimer;

namespace corlith::services {

class EditorState;

// The preview's pixels as a mask selection takes them.
struct PreviewPixels {
    models::SharedBytes bytes;
    int width = 0;
    int height = 0;
};

class ImageState : public QObject {
    Q_OBJECT
public:
    static constexpr int kPreviewThrottleMs = 120;

    ImageState(EditorState& editor, std::unique_ptr<MaskCoordinator> masks);
    ~ImageState() override;

    // ---- the open image ----

    // The open image's id as the core answered it ("img_N").
    const std::optional<QString>& activeImageId() const { return activeImageId_; }
    const std::optional<QString>& fileName() const { return fileName_; }
    // The path the open image was opened from, and the same path with its links resolved.
    const std::optional<QString>& openedPath() const { return openedPath_; }
    const QString& canonicalPath() const { return canonicalPath_; }
    bool hasImage() const { return hasImage_; }

    // Opens the image, then reads its file name, its parameters, curves and crop, its preview,
    // history and palette from the core, all asked for at once; completes when every one is in.
    // Reports ("Failed to open image: ") and passes on a failure.
    async::Future<Outcome<void>> openImage(QString path);
    // Releases the open image in the core and forgets it with its preview, parameters, curves,
    // crop, history and palette; does nothing when none is open. Until the next open, edits
    // (commits, live previews, crop and rotation, undo, redo, jumps, mask layer changes) send
    // nothing to the core and fail with "no image is open".
    async::Future<void> closeActiveImage();
    // The core's release_image for the numeric id in the text.
    async::Future<Outcome<bool>> releaseImage(QString imageId);

    // ---- preview ----

    // The preview as the core sent it (RGBA8888, straight alpha), its pixels read in place from the
    // fetched bytes where they lie on 4-byte boundaries; null while no preview was fetched or after
    // a close.
    const QImage& previewImage() const { return previewImage_; }
    const models::SharedBytes& previewPixels() const { return previewPixels_; }
    int previewWidth() const { return previewWidth_; }
    int previewHeight() const { return previewHeight_; }

    // Fetches the current preview; a fetch overtaken by a newer one, or by a close, stores nothing.
    async::Future<void> refreshPreview();
    // Tightly packed RGBA8 pixels as an image that reads them in place and keeps them alive (a copy
    // when they do not start on a 4-byte boundary); a null image when the bytes are fewer than the
    // size needs.
    static QImage decodePreviewPixels(models::SharedBytes rgba, int width, int height);
    // The pixels a mask selection works on: the preview's bytes, else those read back from the
    // decoded image, else none (with the last known size).
    PreviewPixels resolvePreviewPixels() const;

    // ---- parameters ----

    // The mirrored value of one of the 49 ids; 0 for any other id.
    double paramValue(QStringView id) const;
    const models::CurvePoints& toneCurve(models::CurveChannel channel) const {
        return curves_[static_cast<std::size_t>(channel)];
    }
    // The applied crop, rotation and flips, as the core last reported or was sent them.
    const models::CropState& appliedCrop() const { return crop_; }

    // Records the id's current value as the old value its commit carries.
    void startParamGesture(const QString& id);
    // Live preview of the values: they show in the mirror at once; sent single-flight at 720 px.
    void applyTonePreview(models::ParamValues values, QString label);
    // Commits the values as one AdjustTone command (after any live call in flight), then refreshes
    // the preview and the history. Reports ("Command failed: ") and passes on a failure.
    async::Future<Outcome<void>> adjustTone(models::ParamValues values, QString label);
    // adjustTone of the id's default under "Reset " + id.
    async::Future<Outcome<void>> resetParam(QString id);
    // Stores every value of the table's ids (others are ignored), then notifies.
    void setAllParams(const models::ParamValues& values);

    // Previews a look while it is hovered, without touching the mirror; endPresetPreview puts the
    // mirrored values of the previewed ids back into the core the same way.
    void previewPreset(const models::ParamValues& values);
    void endPresetPreview();

    // Every setting of the current look (values and curves), and the same committed as one entry.
    models::Look currentLook() const;
    async::Future<Outcome<void>> commitLook(const models::Look& look, QString label);

    // ---- tone curves, crop and rotation ----

    void applyToneCurvePreview(models::CurveChannel channel, models::CurvePoints points);
    async::Future<Outcome<void>> commitToneCurve(models::CurveChannel channel, models::CurvePoints points);
    async::Future<Outcome<void>> resetToneCurve(models::CurveChannel channel);
    // The crop in the image's unrotated frame (fractions), its rotation and flips, committed as one
    // CropRotate command. Reports ("Crop/rotate command failed: ") and passes on a failure.
    async::Future<Outcome<void>> applyCropRotate(double height, double width, double x, double y, double degrees,
                                                 bool flipHorizontal = false, bool flipVertical = false);
    // 90 degrees more than the applied angle, the crop and flips kept.
    async::Future<Outcome<void>> quickRotateCw();
    // The horizontal flip toggled, the crop and rotation kept.
    async::Future<Outcome<void>> quickFlipHorizontal();

    models::EditorTool activeTool() const { return activeTool_; }
    void setActiveTool(models::EditorTool tool);

    // ---- history ----

    const std::vector<models::HistoryEntry>& historyEntries() const { return history_; }
    // The row of the core's history cursor; -1 is the row "Original".
    int historyIndex() const { return historyIndex_; }
    bool canUndo() const { return canUndo_; }
    // An edit is queued or running: it may be on its way into the history that canUndo reads.
    bool editPending() const { return editsRunning_; }
    bool canRedo() const { return canRedo_; }
    async::Future<void> refreshHistory();
    async::Future<void> undo();
    async::Future<void> redo();
    // Row index; -1 jumps to the unedited image.
    async::Future<void> jumpToHistory(int index);

    // ---- masks ----

    std::vector<models::MaskLayer> maskLayers() const { return masks_; }
    const std::optional<QString>& activeMaskId() const { return activeMaskId_; }
    // The layer named by activeMaskId, else the last one; null when there is none (and no id), a
    // blank layer (empty id) when an id is set but the list is empty.
    const models::MaskLayer* activeMaskLayer() const;
    bool showMaskOverlay() const { return showMaskOverlay_; }
    MaskCoordinator& maskCoordinator() { return *maskCoordinator_; }

    // Adds the layer; it becomes the active one unless `activate` is false.
    void addMaskLayer(models::MaskLayer layer, bool activate = true);
    // Makes the layer with this id the active one (the one the sliders act on); nothing for an
    // unknown id.
    void setActiveMask(const QString& id);
    void deleteActiveMask();
    void invertActiveMask();
    // Sets the named values of the active layer (exposure, temperature, tint, saturation, clarity,
    // sharpness, highlights, shadows; other names are ignored) and, when the core holds the layer,
    // sends them as its local adjustment. Values that arrive while an earlier change of the same
    // layer still waits in the queue join it: a drag sends its newest values, not every step.
    // A drag's moves (`gestureEnded` false) show a live render; its end, and any change made on its
    // own, render the sharp frame, as inverting and deleting a layer do.
    void updateActiveMaskParams(const models::ParamValues& values, bool gestureEnded = true);
    void toggleMaskOverlay();

    async::Future<void> selectSubject();
    async::Future<void> selectBackground();
    async::Future<void> selectBodyPart(MaskSelectionKind kind);
    async::Future<void> selectPoint(QPointF normalizedPoint);

    // ---- palette and harmony ----

    std::vector<models::PaletteColorDto> currentPalette() const { return palette_; }
    async::Future<void> refreshPalette();
    async::Future<Outcome<void>> applyHarmonyPreset(QString name);
    async::Future<Outcome<void>> autoHarmonize();

signals:
    // An image was opened or closed, or its file name read.
    void imageChanged();
    void previewChanged();
    // One value (or one tone curve, by its id) changed, as a slider or the curve moves it.
    void paramChanged(const QString& id);
    // Any number of values and curves changed at once (an open, undo, a look applied).
    void paramsChanged();
    void cropChanged();
    void toolChanged();
    void historyChanged();
    // The layers, the active layer, a layer's overlay or the overlay's visibility.
    void masksChanged();
    void paletteChanged();

protected:
    void customEvent(QEvent* event) override;

private:
    using ToneValues = std::vector<std::pair<QString, models::ToneValue>>;
    using GestureStarts = std::vector<std::pair<QString, double>>;
    // One queued edit: `run` starts it; `drop` completes its caller's future when the state goes
    // before the edit ran.
    struct Edit {
        std::function<async::Future<void>()> run;
        std::function<void()> drop;
    };
    // After the core has taken an edit: its picture, then its history, read back; false when the
    // state has gone meanwhile.
    async::Future<bool> readBackEdit();

    // The edit queue.
    void enqueueEdit(Edit edit);
    async::Future<void> runEdits();
    // Completes when the live-preview loop has stopped.
    async::Future<void> liveStopped();

    // The live preview.
    void queueLive(const ToneValues& values);
    async::Future<void> runLivePreviews();
    void fetchPreviewSoon();
    async::Future<void> runFetches();
    // refreshPreview without cancelling the trailing fetch.
    async::Future<void> fetchPreviewOnce();
    void armPreviewThrottle();
    QString toneJson(const ToneValues& values, const QString& label) const;

    void applyParam(QStringView id, double value);
    void applyToneValue(const QString& id, const models::ToneValue& value);
    // paramChanged for one value, paramsChanged for more.
    void notifyParams(const ToneValues& values);

    // The jobs of the queue.
    async::Future<Outcome<void>> commit(ToneValues values, QString label, QString failurePrefix);
    async::Future<void> commitJob(QString json, ToneValues values, GestureStarts starts, QString failurePrefix,
                                  async::Promise<Outcome<void>> done);
    enum class CropChange { set, rotateCw, flipHorizontal };
    async::Future<void> cropJob(CropChange change, models::CropState crop, async::Promise<Outcome<void>> done);
    async::Future<void> openJob(QString path, async::Promise<Outcome<void>> done);
    // The jobs' steps, each ending in the job's outcome.
    async::Future<Outcome<void>> commitSteps(QString json, ToneValues values, GestureStarts starts,
                                             QString failurePrefix);
    async::Future<Outcome<void>> cropSteps(CropChange change, models::CropState crop);
    async::Future<Outcome<void>> openSteps(QString path);
    async::Future<void> closeJob(async::Promise<void> done);
    // A history step (0 undo, 1 redo, 2 jump to `index`) in the edit queue; the job settles `done`.
    async::Future<void> queueHistoryStep(int step, int index);
    async::Future<void> historyStepJob(int step, int index, async::Promise<void> done);
    async::Future<void> historyStep(int step, int index);
    enum class LayerChange { params, invert, remove };
    void queueLayerChange(LayerChange change, const models::MaskLayer& layer, bool gestureEnded = true);
    async::Future<void> layerJob(LayerChange change, QString coreLayerId, QString paramsJson);
    async::Future<void> syncParamsFromCore();

    async::Future<void> select(MaskSelectionKind kind, std::optional<QPointF> point, QString name);
    // Asks for the layer's overlay image; it is made on a worker once the frames that the latest
    // notification asked for are painted.
    void buildOverlay(const QString& layerId);
    void makeOverlay(const QString& layerId);
    // Drops the layer's overlay, keeping its buffer for the next overlay of that size when no one
    // else holds it.
    void recycleOverlay(models::MaskLayer& layer);
    // The AI mask layers the core brought back with the opened image's edits (the "ai_masks" of its
    // information), when none are shown yet.
    void restoreMaskLayers(const corlith::json::Object& info);
    QString nextMaskId();

    EditorState& editor_;

    std::optional<QString> activeImageId_;
    std::optional<QString> fileName_;
    std::optional<QString> openedPath_;
    QString canonicalPath_;
    bool hasImage_ = false;
    // An image was closed and none opened since: edits are refused (the core still holds it).
    bool imageReleased_ = false;

    QImage previewImage_;
    models::SharedBytes previewPixels_;
    int previewWidth_ = 0;
    int previewHeight_ = 0;
    std::uint64_t previewSeq_ = 0;

    std::array<double, models::kParamCount> values_{};
    std::array<models::CurvePoints, 4> curves_;
    models::CropState crop_;
    GestureStarts gestureStarts_;
    models::EditorTool activeTool_ = models::EditorTool::pointer;

    std::vector<models::HistoryEntry> history_;
    int historyIndex_ = -1;
    bool canUndo_ = false;
    bool canRedo_ = false;
    std::uint64_t historySeq_ = 0;

    std::vector<models::MaskLayer> masks_;
    // The buffer of the last overlay dropped: the next mask of its size is written into it.
    QImage spareOverlay_;
    std::optional<QString> activeMaskId_;
    bool showMaskOverlay_ = true;
    std::unique_ptr<MaskCoordinator> maskCoordinator_;
    std::int64_t lastMaskMs_ = 0;
    std::uint64_t selectSeq_ = 0;  // the newest selection's number
    // Core layer ids whose values wait in the edit queue, with the newest values to send.
    std::vector<std::pair<QString, QString>> pendingLayerParams_;
    // A layer change waiting in the queue ends a gesture: the next layer job renders the sharp frame.
    bool sharpLayerRender_ = false;

    std::vector<models::PaletteColorDto> palette_;
    std::uint64_t paletteSeq_ = 0;

    std::vector<QString> hoveredIds_;

    // The edit queue, and the live preview beside it.
    std::deque<Edit> edits_;
    bool editsRunning_ = false;
    bool liveRunning_ = false;
    ToneValues pendingLive_;
    QString liveLabel_;
    std::vector<async::Promise<void>> liveWaiters_;
    bool fetchRunning_ = false;
    bool fetchAgain_ = false;
    QTimer* previewThrottle_;
};

}  // namespace corlith::services
