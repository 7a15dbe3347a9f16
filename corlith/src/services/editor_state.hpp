// EditorState: the UI's mirror of the core's editor, the one object every screen is given. It is
// made of parts, each with signals that say what changed, so that a screen listens to what it
// shows: the open image (`image()`: parameters, preview, history, masks, palette), the catalog
// (`catalog()`: entries, stacks, thumbnails), the user presets (`presets()`) and the outputs
// (`output()`: export, publishing, accounts, jobs). It holds what belongs to no part: the start-up
// and its error, and the busy state of the operations under way.
//
// Every method runs on the UI thread. Answers that arrive after the object was destroyed are
// dropped; a caller awaiting such a method then gets the error "the editor state is gone".
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

#include "async/future.hpp"
#include "services/catalog_state.hpp"
#include "services/image_state.hpp"
#include "services/mask_coordinator.hpp"
#include "services/outcome.hpp"
#include "services/output_state.hpp"
#include "services/presets_state.hpp"

class QTimer;

namespace corlith::services {

// The first run of decimal digits in an id text ("img_0042" is 42; no digits is 0); none when the
// digits do not fit in 64 bits.
std::optional<std::uint64_t> parseNumericId(const QString& text);
// A whole text read as an unsigned integer ("17"); 0 when it is not one.
std::uint64_t parseWholeId(const QString& text);

// The hue in degrees (0 up to 360) of an RGB colour of 0..255 channels; 0 for a grey.
double rgbToHue(int r, int g, int b);

class EditorState : public QObject {
    Q_OBJECT
public:
    static constexpr int kBusyIndicatorDelayMs = 300;

    explicit EditorState(QObject* parent = nullptr);
    // With the mask coordinator that the selections use (null: the two-pass one of the program).
    explicit EditorState(std::unique_ptr<MaskCoordinator> masks, QObject* parent = nullptr);
    ~EditorState() override;

    ImageState& image() { return *image_; }
    const ImageState& image() const { return *image_; }
    CatalogState& catalog() { return *catalog_; }
    const CatalogState& catalog() const { return *catalog_; }
    PresetsState& presets() { return *presets_; }
    const PresetsState& presets() const { return *presets_; }
    OutputState& output() { return *output_; }
    const OutputState& output() const { return *output_; }

    // ---- start-up ----

    const std::optional<QString>& initError() const { return initError_; }
    // Calls the core's init_editor with the database path once per process (the first success counts
    // for every instance), then loads the history, the catalog, the user presets and the stacks.
    // Only the failure of init_editor is passed on.
    async::Future<Outcome<void>> initialize(QString dbPath);
    // Stores the start-up failure text (an empty text clears it) and notifies.
    void setInitError(const QString& text);

    // ---- busy ----

    bool isProcessing() const { return busy_ > 0; }
    // True once one render has kept the state busy for 300 ms; the busy indicator shows then.
    bool showBusyIndicator() const { return busyIndicator_; }

signals:
    void initErrorChanged();
    // isProcessing or showBusyIndicator changed.
    void busyChanged();

private:
    friend class ImageState;
    friend class CatalogState;
    friend class PresetsState;
    friend class OutputState;

    // Held by every coroutine of the parts across its awaits: false once the state is being
    // destroyed.
    struct Life {
        std::shared_ptr<const bool> alive;
        explicit operator bool() const { return *alive; }
    };
    Life life() const { return Life{alive_}; }

    void beginBusy();
    void endBusy();
    void noteProgress();

    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::optional<QString> initError_;

    // Busy: a count of the operations under way, and the indicator that shows after 300 ms.
    int busy_ = 0;
    bool busyIndicator_ = false;
    QTimer* busyTimer_;

    std::unique_ptr<ImageState> image_;
    std::unique_ptr<CatalogState> catalog_;
    std::unique_ptr<PresetsState> presets_;
    std::unique_ptr<OutputState> output_;
};

}  // namespace corlith::services
