// DevelopViewport: the editor's central canvas. It paints the editor state's preview over a 16 px
// checkerboard, fitted into its area; outside crop mode it shows the picture as it is exported
// (the applied crop, turned and flipped), in crop mode the whole frame. The wheel zooms about the
// pointer, Space-drag and a middle-button drag pan, a double-click, Ctrl+0 and a Space tap fit; O
// toggles the mask overlay. These keys work whenever no text field of its window has focus, and a
// click gives the viewport focus. A busy indicator shows once a render has run for 300 ms. While
// "Click Object" is armed the pointer is a cross, and each click on the picture selects the
// object under it (the second press of a double-click fits the view instead).
// Magnified two times or more, preview pixels are drawn as sharp squares.
//
// Crop mode follows the editor state's crop tool while a photo is open. It starts at a fitted view
// from the applied crop, angle and flips, and shows the whole photo turned by the angle and
// flipped, fitted with its turn, under the crop overlay (crop_overlay.hpp). The wheel, panning and
// the double-click fit rest meanwhile; Enter applies the crop, Escape cancels it (also while
// another control that takes no typed text has focus).
//
// Over the picture lies the active mask layer's wash: red where the mask selects while the
// overlay is on, and white or black, orange or blue, magenta or green as the layer's exposure,
// temperature and tint go, whether the overlay is on or not. Each colour's tint of a mask is made
// once and kept. On an unturned view the washes are laid straight onto the device's pixel grid
// from the mask's bytes, sampled between its pixels, through one table of the washes' blend per
// mask value; a turned view lays them together at the mask's size and scales that. Either is
// kept until the mask, a wash or the view changes, so a frame pays one blend for them, made in
// place on the window's pixels when it can: over a kept picture, in the same strips that copy the
// picture's rows, and the blend is kept too, so a repaint of the same picture under the same
// washes is a copy.
//
// The viewport only paints: each state notification repaints only when something it shows has
// changed. A smoothly scaled, unturned picture (flipped or not) is scaled, for the part a paint
// shows, straight from the preview's bytes in strips side by side on the worker pool, into a
// frame that is kept and copied onto the window's pixels strip by strip. A later paint of the
// same picture (the same image, not merely equal pixels) at the same place copies the kept frame
// instead of scaling again: a new mask, a wash or the busy indicator costs no scaling.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>

#include "async/future.hpp"
#include "models/outcome.hpp"
#include "models/ui_records.hpp"
#include "ui/develop/crop_controller.hpp"
#include "ui/develop/crop_overlay.hpp"
#include "ui/develop/view_geometry.hpp"
#include "ui/kit/vornui_theme.hpp"

namespace corlith::services {
class EditorState;
}

namespace corlith::ui {

class PictureScaler;

// One colour laid over the masked area: the colour's share where the mask is full.
struct MaskWash {
    QRgb color;
    double opacity;
    bool operator==(const MaskWash&) const = default;
};
// The washes of a layer, bottom to top: red at 0.42 while the overlay is shown; white (exposure
// above 0.01) or black (below -0.01) at 0.8 x min(1, |exposure| / 5); orange or blue (temperature
// beyond 0.5) at min(0.8, 0.4 x |temperature| / 100); magenta or green (tint beyond 0.5) at
// min(0.8, 0.35 x |tint| / 100). Saturation and the other values show none.
std::vector<MaskWash> maskWashes(const models::MaskLayer& layer, bool showOverlay);

class DevelopViewport : public QWidget {
    Q_OBJECT

public:
    static constexpr QRgb kCanvasColor = vorn::color::canvas;
    static constexpr QRgb kCheckerDark = vorn::color::checkerDark;
    static constexpr QRgb kCheckerLight = vorn::color::checkerLight;
    static constexpr int kCheckerSquare = 16;
    static constexpr int kSpinnerSize = 36;
    // From this many device pixels per preview pixel on, the picture is drawn unfiltered.
    static constexpr double kSharpMagnification = 2.0;

    // Crop mode works on `crop`, or on a controller of the viewport's own when none is given.
    explicit DevelopViewport(services::EditorState& editor, QWidget* parent = nullptr,
                             CropController* crop = nullptr);
    ~DevelopViewport() override;

    const ViewGeometry& geometry() const { return view_; }
    // The picture's frame as it is shown now (exported frame, or the whole one in crop mode).
    const OutputFrame& frame() const { return frame_; }
    // Where the shown frame lies in the viewport.
    QRectF drawnRect() const { return view_.drawnRect(); }
    // Picture pixels to viewport coordinates, as painted.
    QTransform imageTransform() const;
    bool spinnerVisible() const { return spinner_.isActive(); }
    bool isPanning() const { return panning_; }
    // The point of the whole preview (0..1 each way) under a viewport position, when the shown
    // picture is there (its left and top edges inside, its right and bottom ones outside).
    std::optional<QPointF> previewPointAt(QPointF position) const;
    int paintCount() const { return paints_; }

    void fitToView();

    CropController& cropController() const { return *cropController_; }
    CropOverlay* cropOverlay() const { return overlay_; }
    bool isCropping() const { return cropController_->isActive(); }
    // The crop frame (the controller's coordinates) to viewport coordinates, as drawn now.
    QTransform cropFrameTransform() const;
    // Applies the controller's crop, angle and flips as one crop-and-rotate command and leaves crop
    // mode; on a failure shows "Crop failed: " and the error, and stays in crop mode.
    async::Future<models::Outcome<void>> applyCrop();
    // Leaves crop mode, discarding the choice.
    void cancelCrop();

    // Paints one frame into the painter (the widget's paintEvent, also for benchmarks); `direct`
    // has the painter itself scale the picture and the mask's washes, as a reference. Only `exposed` (all of it when
    // null) needs to come out right.
    void paintFrame(QPainter& p, bool direct = false, const QRect& exposed = QRect());
    // How many paints have scaled the picture themselves (not copied a kept frame).
    int scaledPaints() const { return scaledPaints_; }
    // How many times the mask's washes were laid together, and colour tints made, so far.
    int washBuilds() const { return washBuilds_; }
    int tintBuilds() const { return tintBuilds_; }

signals:
    void viewChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void syncFromState();
    void toggleOverlay();
    // Space, seen from wherever focus is; true when handled.
    bool handleKey(QKeyEvent* event, bool press);
    bool keysAreOurs(QObject* receiver) const;
    bool cropMode() const;
    // Brings crop mode in line with the tool and the photo; true when it changed.
    bool syncCropMode();
    // The frame shown now: the exported one, or in crop mode the whole photo turned and flipped.
    OutputFrame wantedFrame() const;
    // Hands the overlay and its painter the frame's place; repaints what changed unless the whole
    // viewport repaints anyway.
    void refreshOverlay(bool repaintAll);
    // The pixels a new picture of the same frame changes: the picture's rectangle inside the border.
    QRect pictureRect() const;
    // What a scaled frame was made of: the picture (its cache key), its cut, where it lies in
    // device pixels and its mirroring.
    struct ScaledKey {
        qint64 image = 0;
        QRectF crop;
        QRectF target;
        bool flipHorizontal = false;
        bool flipVertical = false;
        bool operator==(const ScaledKey&) const = default;
    };
    // Draws the smoothly scaled picture: copied in place onto the painter's pixels when it can,
    // else drawn; from the kept frame when it was made of the same and covers this paint, else
    // scaled into it first.
    void drawScaled(QPainter& p, const PictureScaler& scaler, const QTransform& toDevice, const ScaledKey& key);
    // The checkerboard and the picture, inside the border.
    void paintPicture(QPainter& p, bool direct, const QRect& inner, const QRect& shown);
    // In crop mode the picture holds still while the frame moves: it is painted once into a
    // backdrop of the viewport's size, which each paint copies.
    void drawCropBackdrop(QPainter& p);
    // A kept frame's copy onto the painter's pixels, left for the paint's new washes to make strip
    // by strip as they blend over it (one pass over those pixels instead of two); flushCopy()
    // makes whatever is left of it.
    struct PendingCopy {
        const uchar* from;
        qsizetype fromStride;
        uchar* to;  // at rows.topLeft()
        qsizetype toStride;
        QRect rows;  // device pixels
    };
    void flushCopy();
    // Makes the scaler's pixels into rows from `bits`, in strips side by side on the worker pool,
    // and copies each opaque strip to `copyTo` (rows `copyStride` apart) as well when given; true
    // when every picture pixel it read is opaque.
    bool scaleInto(const PictureScaler& scaler, uchar* bits, qsizetype stride, uchar* copyTo = nullptr,
                   qsizetype copyStride = 0);
    // Whether every pixel of the picture is opaque, found out once per picture when needed.
    bool imageOpaque();
    // The active mask's washes over the shown picture, within `inner`; `direct` has the painter
    // scale them.
    void paintMask(QPainter& p, const QRect& inner, bool direct);
    // Follows the active layer's mask: a new one (other bytes, inverted, another size) hands the
    // last one's tints over as spare buffers.
    void followMask(const models::MaskLayer& layer);
    // The mask in one colour (the colour at the mask's value, premultiplied), made straight from
    // the layer's bytes at the mask's size in strips on the worker pool; kept per mask and colour.
    const QImage& tint(const models::MaskLayer& layer, QRgb color);
    // The colour at each mask value (premultiplied, the mask's inversion applied): the tint of an
    // unturned view, kept per mask and colour.
    const std::array<QRgb, 256>& shades(QRgb color);
    // The painter's own pixels that washes_ shown at `visible` covers within `inner` (device
    // pixels), when they can be written in place one for one.
    struct WashTarget {
        uchar* bits;
        qsizetype stride;
        QPoint at;  // where washes_ starts
        QRect clip;
    };
    std::optional<WashTarget> washTarget(QPainter& p, const QRect& inner, const QRect& visible) const;
    // Blends washes_'s rows [first, end) onto the target, copying the pending picture's rows
    // among them first when given.
    void blendRows(const WashTarget& onto, const PendingCopy* copy, int first, int end) const;
    // Copies the pending picture's rows outside the device rows [top, end).
    static void copyOutside(const PendingCopy& copy, int top, int end);
    // Lays the washes' blend onto washes_ (the device pixels of `visible`) straight from the mask's
    // bytes, in strips on the worker pool, for a view that only scales, moves and flips the
    // picture; blends each strip onto `onto` as well when given.
    void layWashes(const models::MaskLayer& layer, const std::vector<MaskWash>& washes,
                   const QTransform& toViewport, const QRect& visible, double dpr, const WashTarget* onto);
    // An unshared image of the size: a spare buffer when one fits (its memory already in use, so
    // nothing to fault in), else a new one. Its pixels are left as they were.
    QImage takeBuffer(QSize size);
    void spare(QImage image);

    services::EditorState& editor_;
    ViewGeometry view_;
    OutputFrame frame_;

    // What the last paint showed, compared on every notification; whether the picture is opaque,
    // while nothing has shown otherwise.
    qint64 imageKey_ = 0;
    std::optional<bool> imageOpaque_;
    QSize imageSize_;
    CropController* cropController_;
    CropOverlay* overlay_;
    CropOverlayPainter overlayPainter_;
    struct BackdropKey {
        qint64 image = 0;
        OutputFrame frame;
        QRectF target;
        QSize size;
        double dpr = 0;
        bool operator==(const BackdropKey&) const = default;
    };
    QImage backdrop_;
    BackdropKey backdropKey_;
    bool syncing_ = false;
    bool applying_ = false;
    std::optional<QString> openedPath_;

    QPixmap checker_;
    QTimer spinner_;
    int spinnerPhase_ = 0;

    bool spaceDown_ = false;
    bool spacePanned_ = false;
    bool panning_ = false;
    QPointF panFrom_;
    // A left press that may end as a click on the picture.
    std::optional<QPointF> clickFrom_;
    int paints_ = 0;

    // The last scaled picture: the frame it was made in, what of, the device pixels it holds and
    // whether all of them are opaque.
    QImage frameBuffer_;
    ScaledKey frameKey_;
    QRect frameCovered_;
    bool frameOpaque_ = false;
    std::optional<PendingCopy> pendingCopy_;
    // Kept washes blended over the kept picture, as the last paint left them within its clip (device
    // pixels), and what of: the picture, the washes (by their build), the picture's rows, the clip
    // and where the washes lay.
    struct CompositeKey {
        ScaledKey picture;
        int washes = -1;
        QRect rows;
        QRect clip;
        QPoint at;
        bool operator==(const CompositeKey&) const = default;
    };
    QImage composite_;
    CompositeKey compositeKey_;
    // The last smooth paint's scaler, kept for the next picture drawn the same way.
    std::unique_ptr<PictureScaler> scaler_;
    int scaledPaints_ = 0;

    // The mask the tints are of: its bytes (held, so that their address is never another mask's),
    // whether inverted, its size, and a number new with each mask followed.
    models::SharedBytes tintBytes_;
    bool tintInverted_ = false;
    QSize tintSize_;
    std::uint64_t tintMask_ = 0;
    // Tints of the current mask, by colour.
    std::vector<std::pair<QRgb, QImage>> tints_;
    std::vector<std::pair<QRgb, std::array<QRgb, 256>>> shades_;
    // Buffers of earlier masks' tints, for the next ones of their size.
    std::vector<QImage> spare_;
    // The washes laid together over the visible part, and what they were laid for.
    struct WashKey {
        std::uint64_t mask = 0;
        std::vector<MaskWash> washes;
        QTransform toViewport;
        QRectF crop;
        QRect visible;
        double dpr = 1;
        bool byPainter = false;
        bool operator==(const WashKey&) const = default;
    };
    WashKey washKey_;
    QImage washes_;
    // Two washes or more laid together at the mask's size, for this mask and these washes.
    QImage combined_;
    std::uint64_t combinedMask_ = 0;
    std::vector<MaskWash> combinedWashes_;
    int washBuilds_ = 0;
    int tintBuilds_ = 0;
};

}  // namespace corlith::ui
