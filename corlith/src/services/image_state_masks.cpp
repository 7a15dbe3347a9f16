// ImageState: the mask layers of the open image, the palette and the harmony looks.
#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>

#include <algorithm>
#include <cmath>
#include <utility>

#include "async/worker.hpp"
#include "core_client/calls.hpp"
#include "debug/debug_console.hpp"
#include "services/editor_state.hpp"
#include "services/image_state.hpp"
#include "services/editor_state_internal.hpp"

namespace corlith::services {

namespace cc = core_client;
using detail::gone;

// Turns 0-255 channels into a hue in degrees from 0 up to, but not including, 360. Orange (255,
// 128, 0) has red as its maximum and d = 1, so h = 0.502 and the result is about 30. A grey has no
// hue and gives 0, the same answer as pure red.
double rgbToHue(int r, int g, int b) {
    const double R = r / 255.0, G = g / 255.0, B = b / 255.0;
    const double max = std::max({R, G, B});
    const double min = std::min({R, G, B});
    const double d = max - min;
    if (d == 0) return 0;
    double h;
    if (max == R) {
        // fmod keeps the sign of its dividend, so a red with more blue than green comes out
        // negative: (255, 0, 128) gives -0.502, which the next step lifts to 5.498, or about 330
        // degrees.
        h = std::fmod((G - B) / d, 6.0);
        if (h < 0) h += 6.0;
    } else if (max == G) {
        // Hue is counted in sixths of the circle: the offset 2 puts pure green at 120 degrees, and
        // the 4 below puts pure blue at 240. The equality tests are exact because max is a copy of
        // one of the three values.
        h = (B - R) / d + 2;
    } else {
        h = (R - G) / d + 4;
    }
    h *= 60;
    return h < 0 ? h + 360 : h;
}

// ---- mask layers ----

const models::MaskLayer* ImageState::activeMaskLayer() const {
    // Stands in when an id is set but no layers are left; with no id set and no layers the answer
    // is null instead. Callers that change a layer therefore test for null and for an empty id. An
    // id that matches nothing falls back to the last layer. The pointer leads into masks_, so
    // adding or erasing a layer can leave it dangling.
    static const models::MaskLayer blank;
    if (!activeMaskId_) return masks_.empty() ? nullptr : &masks_.back();
    for (const models::MaskLayer& l : masks_)
        if (l.id == *activeMaskId_) return &l;
    return masks_.empty() ? &blank : &masks_.back();
}

// The number also keeps rising when the system clock is set back: after 5000, a clock reading 4000
// gives 5001.
QString ImageState::nextMaskId() {
    // Milliseconds since the epoch, one more than the last when two selections share a millisecond.
    lastMaskMs_ = std::max<std::int64_t>(lastMaskMs_ + 1, QDateTime::currentMSecsSinceEpoch());
    return QStringLiteral("mask_") + QString::number(lastMaskMs_);
}

namespace {

// A layer's overlay image asked for, made when the event is handled.
class OverlayRequest final : public QEvent {
public:
    // Registered once, on first use, so that the event posted by buildOverlay and the test in
    // customEvent agree on one number that no other registered event type has.
    static QEvent::Type kind() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    // Carries the id, not a pointer: the layer may be deleted, or moved by the vector growing,
    // before the event is handled.
    explicit OverlayRequest(QString id) : QEvent(kind()), layerId(std::move(id)) {}
    QString layerId;
};

}  // namespace

// Qt's event queue takes ownership of the posted event, so it has to come from new. Requests are
// not merged; when two for one layer both finish, makeOverlay keeps the first image and sets the
// second aside.
void ImageState::buildOverlay(const QString& layerId) {
    // Below a widget's paint request: the frame that shows a new mask is painted first, with the
    // worker pool to itself, and the overlay image (which no frame waits for) is made after it.
    QCoreApplication::postEvent(this, new OverlayRequest(layerId), Qt::LowEventPriority - 1);
}

// The cast relies on the type number being registered for OverlayRequest alone; other custom
// events go on to the base class.
void ImageState::customEvent(QEvent* event) {
    if (event->type() == OverlayRequest::kind()) makeOverlay(static_cast<OverlayRequest*>(event)->layerId);
    else QObject::customEvent(event);
}

// Looks the layer up afresh, since it may have gone since the request was posted, and does nothing
// for a layer restored without pixel bytes. What the worker needs is copied into locals, so it
// does not read masks_ while that list changes.
void ImageState::makeOverlay(const QString& layerId) {
    auto it = std::find_if(masks_.begin(), masks_.end(), [&](const models::MaskLayer& l) { return l.id == layerId; });
    if (it == masks_.end() || !it->bytes) return;
    // Sharing ownership keeps the pixels alive for the worker even if the layer is deleted while
    // it runs. The same pointer later tells whether the layer still has the mask the image was
    // made from.
    const models::SharedBytes bytes = it->bytes;
    const int w = it->width, h = it->height;
    const bool inverted = it->inverted;
    const auto life = editor_.life();
    // A spare image is handed over only when its size matches exactly. The exchange leaves
    // spareOverlay_ empty, so two overlays being made at once cannot be given the same image.
    QImage into = spareOverlay_.size() == QSize(w, h) ? std::exchange(spareOverlay_, QImage()) : QImage();
    async::onWorker([bytes, w, h, inverted, into = std::move(into)]() mutable {
        return models::maskOverlayImage(*bytes, w, h, inverted, std::move(into));
    }).then([this, life, layerId, bytes, inverted](QImage image) {
        // Has to come before any use of this: the editor may have closed while the worker was
        // drawing.
        if (!life) return;
        // The layer may have been inverted again or deleted meanwhile: then only a repaint.
        bool taken = false;
        // The image is stored only if id, pixel buffer and inversion still match and the layer has
        // none yet. If the layer was inverted once meanwhile, l.inverted differs from the captured
        // value, so this image is refused and the request posted by invertActiveMask supplies the
        // right one.
        for (models::MaskLayer& l : masks_)
            if (l.id == layerId && l.bytes == bytes && l.inverted == inverted && !l.image && !image.isNull()) {
                l.image = std::move(image);
                taken = true;
            }
        // A refused image still has a usable buffer, so it is kept for the next overlay of that
        // size.
        if (!taken && !image.isNull()) spareOverlay_ = std::move(image);
        emit masksChanged();
    });
}

// QImage shares its pixels between copies, and writing to a shared one makes a deep copy first, so
// only an image with no other holder is worth keeping as the spare. The layer must then be without
// an image, because makeOverlay does not replace one that is there.
void ImageState::recycleOverlay(models::MaskLayer& layer) {
    if (layer.image && layer.image->isDetached()) spareOverlay_ = std::move(*layer.image);
    layer.invalidateImage();
}

namespace {

// The parser may hold a number as a float, signed or unsigned, so all three are tried. A null
// pointer or another type gives 0, which lets callers pass the result of member() straight in.
double number_of(const json::Value* v) {
    if (v == nullptr) return 0;
    if (const double* f = v->if_float()) return *f;
    if (const std::int64_t* i = v->if_int()) return static_cast<double>(*i);
    if (const std::uint64_t* u = v->if_uint()) return static_cast<double>(*u);
    return 0;
}

const json::Value* member(const json::Object& o, std::string_view key) {
    auto it = o.find(std::string(key));
    return it == o.end() ? nullptr : &it->second;
}

}  // namespace

void ImageState::restoreMaskLayers(const json::Object& info) {
    const json::Value* listed = member(info, "ai_masks");
    const json::Array* rows = listed ? listed->if_array() : nullptr;
    // Layers are restored only into an empty list, so a repeated call neither duplicates them nor
    // overwrites what the user has made since.
    if (rows == nullptr || rows->empty() || !masks_.empty()) return;
    for (const json::Value& row : *rows) {
        const json::Object* o = row.if_object();
        if (o == nullptr) continue;
        const json::Value* id = member(*o, "mask_id");
        const json::Value* mask = member(*o, "mask");
        // A row without a string id and a string mask is skipped on its own; the rows after it are
        // still read.
        if (id == nullptr || !id->if_string() || mask == nullptr || !mask->if_string()) continue;
        models::MaskLayer layer;
        layer.id = QString::fromStdString(*id->if_string());
        // Marks the layer as one the core holds. Without this id queueLayerChange would drop its
        // edits.
        layer.coreLayerId = layer.id;
        if (const json::Value* label = member(*o, "label"); label && label->if_string())
            layer.label = QString::fromStdString(*label->if_string());
        if (const json::Value* invert = member(*o, "invert"); invert && invert->if_bool()) layer.inverted = *invert->if_bool();
        const json::Value* target = member(*o, "target");
        // A missing or unknown target leaves kind empty, and then the label saved in the row
        // stands.
        const std::optional<MaskSelectionKind> kind =
            target && target->if_string() ? maskSelectionKindOfTarget(QString::fromStdString(*target->if_string()))
                                          : std::nullopt;
        // The name of what was asked for: a simple mask calls every face part an object. A clicked
        // object's point is not kept, so it comes back as "Object".
        if (kind) layer.label = TwoPassMaskCoordinator::labelFor(*kind, std::nullopt);
        // A simple mask stood in where a model was asked for and did not make it; no model makes a
        // clicked object's mask.
        const json::Value* byModel = member(*o, "made_by_model");
        const bool point = kind == MaskSelectionKind::point;
        layer.simpleMaskStoodIn = !point && !(byModel && byModel->if_bool() && *byModel->if_bool());
        layer.width = static_cast<int>(number_of(member(*o, "width")));
        layer.height = static_cast<int>(number_of(member(*o, "height")));
        // fromBase64 by default skips characters it does not know instead of failing, so the size
        // test is what catches damaged data. There is one byte per pixel: 4000 by 3000 needs
        // exactly 12,000,000. Width is widened before multiplying because 50,000 by 50,000 would
        // overflow an int.
        QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(*mask->if_string()));
        // A mask whose pixels do not fill its size is shown without its overlay.
        if (layer.width > 0 && layer.height > 0 && bytes.size() == qsizetype(layer.width) * layer.height)
            layer.bytes = std::make_shared<const QByteArray>(std::move(bytes));
        // Without this object the layer keeps its default adjustments; with it, a key that is
        // absent sets its value to 0.
        if (const json::Value* p = member(*o, "adjustment_params"); p && p->if_object()) {
            const json::Object& v = *p->if_object();
            layer.exposure = number_of(member(v, "exposure"));
            layer.temperature = number_of(member(v, "temperature"));
            layer.tint = number_of(member(v, "tint"));
            layer.saturation = number_of(member(v, "saturation"));
            layer.clarity = number_of(member(v, "clarity"));
            layer.sharpness = number_of(member(v, "sharpness"));
            layer.highlights = number_of(member(v, "highlights"));
            layer.shadows = number_of(member(v, "shadows"));
        }
        masks_.push_back(std::move(layer));
    }
    if (masks_.empty()) return;
    // The last row becomes the active one, the same layer activeMaskLayer falls back to when no id
    // is set.
    activeMaskId_ = masks_.back().id;
    emit masksChanged();
    for (const models::MaskLayer& l : masks_) buildOverlay(l.id);
}

// The id is copied first because the layer is moved into the list before buildOverlay needs it.
// With activate false the current choice stays, but if no id was set the new layer is still the
// active one, being last.
void ImageState::addMaskLayer(models::MaskLayer layer, bool activate) {
    const QString id = layer.id;
    masks_.push_back(std::move(layer));
    if (activate) activeMaskId_ = id;
    emit masksChanged();
    buildOverlay(id);
}

void ImageState::setActiveMask(const QString& id) {
    if (activeMaskId_ == id) return;
    // An unknown id is ignored; storing it would make activeMaskLayer quietly answer with the last
    // layer.
    if (std::none_of(masks_.begin(), masks_.end(), [&](const models::MaskLayer& l) { return l.id == id; })) return;
    activeMaskId_ = id;
    emit masksChanged();
}

void ImageState::deleteActiveMask() {
    const models::MaskLayer* active = activeMaskLayer();
    if (active == nullptr || active->id.isEmpty()) return;
    // Must run before the copy below: that copy would share the overlay's pixels, isDetached would
    // be false and the image could not be reused.
    recycleOverlay(const_cast<models::MaskLayer&>(*active));
    // Erasing the layer leaves active dangling, so the id to erase and the core id to queue are
    // read from this copy.
    const models::MaskLayer removed = *active;
    std::erase_if(masks_, [&](const models::MaskLayer& l) { return l.id == removed.id; });
    activeMaskId_ = masks_.empty() ? std::nullopt : std::optional<QString>(masks_.back().id);
    emit masksChanged();
    queueLayerChange(LayerChange::remove, removed);
}

void ImageState::invertActiveMask() {
    const models::MaskLayer* active = activeMaskLayer();
    if (active == nullptr || active->id.isEmpty()) return;
    auto& layer = const_cast<models::MaskLayer&>(*active);
    layer.inverted = !layer.inverted;
    // Dropped before masksChanged so that listeners do not paint the old overlay over the inverted
    // mask. The new one is requested last, after the change for the core is queued.
    recycleOverlay(layer);
    const QString id = layer.id;
    emit masksChanged();
    queueLayerChange(LayerChange::invert, layer);
    buildOverlay(id);
}

// Writes only the values named in the list and ignores names it does not know. No overlay is
// rebuilt, because these adjustments leave the mask's pixels as they are.
void ImageState::updateActiveMaskParams(const models::ParamValues& values, bool gestureEnded) {
    const models::MaskLayer* active = activeMaskLayer();
    if (active == nullptr || active->id.isEmpty()) return;
    auto& layer = const_cast<models::MaskLayer&>(*active);
    for (const auto& [name, v] : values) {
        if (name == QLatin1String("exposure")) layer.exposure = v;
        else if (name == QLatin1String("temperature")) layer.temperature = v;
        else if (name == QLatin1String("tint")) layer.tint = v;
        else if (name == QLatin1String("saturation")) layer.saturation = v;
        else if (name == QLatin1String("clarity")) layer.clarity = v;
        else if (name == QLatin1String("sharpness")) layer.sharpness = v;
        else if (name == QLatin1String("highlights")) layer.highlights = v;
        else if (name == QLatin1String("shadows")) layer.shadows = v;
    }
    emit masksChanged();
    queueLayerChange(LayerChange::params, layer, gestureEnded);
}

void ImageState::toggleMaskOverlay() {
    showMaskOverlay_ = !showMaskOverlay_;
    emit masksChanged();
}

void ImageState::queueLayerChange(LayerChange change, const models::MaskLayer& layer, bool gestureEnded) {
    // A layer the core does not hold changes only the overlay.
    if (!layer.coreLayerId) return;
    // Set before the merging below, so the last value of a drag still gets its sharp render when
    // it is folded into a job that is already waiting.
    if (gestureEnded) sharpLayerRender_ = true;
    const QString id = *layer.coreLayerId;
    if (change == LayerChange::params) {
        const QString params = models::layerParamsJson(layer);
        auto waiting = std::find_if(pendingLayerParams_.begin(), pendingLayerParams_.end(),
                                    [&](const auto& p) { return p.first == id; });
        // Values for a layer whose job has not started replace the waiting ones. If exposure goes
        // 0.1, 0.2, 0.3 during that wait, the core gets one call, with 0.3.
        if (waiting != pendingLayerParams_.end()) {
            waiting->second = params;
            return;
        }
        pendingLayerParams_.emplace_back(id, params);
        enqueueEdit({[this, id] {
                         // The newest values of the layer, taken when the job starts.
                         QString params;
                         auto it = std::find_if(pendingLayerParams_.begin(), pendingLayerParams_.end(),
                                                [&](const auto& p) { return p.first == id; });
                         if (it != pendingLayerParams_.end()) {
                             params = it->second;
                             // Removed as the job starts, so a value that arrives during the core
                             // call finds no entry and queues a job of its own.
                             pendingLayerParams_.erase(it);
                         }
                         return layerJob(LayerChange::params, id, params);
                     },
                     [] {}});
        return;
    }
    // These are not merged: an inversion carries only the layer's id and no wanted end state, so
    // two of them have to reach the core as two calls.
    enqueueEdit({[this, change, id] { return layerJob(change, id, QString()); }, [] {}});
}

// The strings are taken by value because the coroutine is suspended across the core calls and
// needs its own copies.
async::Future<void> ImageState::layerJob(LayerChange change, QString coreLayerId, QString paramsJson) {
    const auto life = editor_.life();
    if (imageReleased_) co_return;
    // Takes the flag and clears it in one step before the first wait, so a drag that ends while
    // this job runs marks the next job as sharp, not this one.
    const bool sharp = std::exchange(sharpLayerRender_, false);
    editor_.beginBusy();
    QString failed;
    if (change == LayerChange::params) {
        auto r = co_await cc::setLayerParams(coreLayerId, paramsJson);
        if (!r) failed = r.error().text();
    } else if (change == LayerChange::invert) {
        auto r = co_await cc::invertLayer(coreLayerId);
        if (!r) failed = r.error().text();
    } else {
        auto r = co_await cc::deleteLayer(coreLayerId);
        if (!r) failed = r.error().text();
    }
    if (!life) co_return;
    if (!failed.isEmpty()) {
        debugLog(QStringLiteral("Mask layer change failed: ") + failed);
        // Past beginBusy, each exit taken while the editor is alive has to call endBusy, or the
        // editor stays busy.
        editor_.endBusy();
        co_return;
    }
    // The layer calls change the engine without rendering: a render with no deltas shows them, live
    // while a drag goes on, sharp once it ends.
    auto rendered = co_await cc::applyTonePreview(models::adjustToneJson({}, QStringLiteral("Mask")),
                                                  sharp ? cc::kSharpPreviewEdge : cc::kLivePreviewEdge);
    if (!life) co_return;
    // A failed render is only logged; the preview is refreshed and the busy state ended all the
    // same.
    if (!rendered) debugLog(QStringLiteral("Preview failed: ") + rendered.error().text());
    co_await refreshPreview();
    if (!life) co_return;
    editor_.endBusy();
}

async::Future<void> ImageState::select(MaskSelectionKind kind, std::optional<QPointF> point, QString name) {
    const auto life = editor_.life();
    editor_.beginBusy();
    const PreviewPixels pixels = resolvePreviewPixels();
    // Drawn before the wait, so ids follow the order in which selections began, even when the
    // answers arrive in another order.
    const QString id = nextMaskId();
    const std::uint64_t seq = ++selectSeq_;
    auto result = co_await maskCoordinator_->select(kind, pixels.width, pixels.height, pixels.bytes, id, point);
    if (!life) co_return;
    // Three outcomes are told apart: an error, a success holding no layer because there were no
    // pixels to work on, and a finished layer.
    if (!result) {
        debugLog(QStringLiteral("Select ") + name + QStringLiteral(" failed: ") + result.error());
    } else if (!*result) {
        debugLog(QStringLiteral("Select ") + name + QStringLiteral(" skipped: preview pixels are unavailable"));
    } else {
        // An older selection answered after a newer one began is added, but the newer one's layer
        // is the one to edit.
        addMaskLayer(std::move(**result), seq == selectSeq_);
    }
    editor_.endBusy();
}

async::Future<void> ImageState::selectSubject() {
    return select(MaskSelectionKind::subject, std::nullopt, QStringLiteral("Subject"));
}

async::Future<void> ImageState::selectBackground() {
    return select(MaskSelectionKind::background, std::nullopt, QStringLiteral("Background"));
}

async::Future<void> ImageState::selectBodyPart(MaskSelectionKind kind) {
    return select(kind, std::nullopt, maskSelectionKindName(kind));
}

// Of the four wrappers, only this one passes a point; the others give select() nullopt.
async::Future<void> ImageState::selectPoint(QPointF normalizedPoint) {
    return select(MaskSelectionKind::point, normalizedPoint, QStringLiteral("Point"));
}

// ---- palette and harmony ----

async::Future<void> ImageState::refreshPalette() {
    // Only the newest request may store its result. If calls 1 and 2 overlap and 1 answers last,
    // paletteSeq_ is 2 and answer 1 is dropped. A failure leaves the earlier palette in place.
    const std::uint64_t seq = ++paletteSeq_;
    const auto life = editor_.life();
    auto colours = co_await cc::extractImagePalette();
    if (!life || paletteSeq_ != seq) co_return;
    if (!colours) {
        debugLog(QStringLiteral("Failed to extract palette: ") + colours.error().text());
        co_return;
    }
    palette_ = std::move(*colours);
    emit paletteChanged();
}

async::Future<Outcome<void>> ImageState::applyHarmonyPreset(QString name) {
    struct Harmony {
        const char* name;
        models::ParamValues values;
    };
    // Static, so the entry found below stays valid while the coroutine waits on adjustTone.
    static const std::vector<Harmony> presets = {
        {"teal_orange",
         {{QStringLiteral("cg_shadows_hue"), 210.0}, {QStringLiteral("cg_shadows_saturation"), 45.0}, {QStringLiteral("cg_highlights_hue"), 35.0},
          {QStringLiteral("cg_highlights_saturation"), 45.0}, {QStringLiteral("vibrance"), 10.0}}},
        {"moody_warm",
         {{QStringLiteral("cg_shadows_hue"), 35.0}, {QStringLiteral("cg_shadows_saturation"), 30.0}, {QStringLiteral("cg_highlights_hue"), 45.0},
          {QStringLiteral("cg_highlights_saturation"), 25.0}, {QStringLiteral("temperature"), 8.0}, {QStringLiteral("shadows"), 15.0}}},
        {"pastel_film",
         {{QStringLiteral("cg_shadows_hue"), 190.0}, {QStringLiteral("cg_shadows_saturation"), 20.0}, {QStringLiteral("cg_highlights_hue"), 330.0},
          {QStringLiteral("cg_highlights_saturation"), 15.0}, {QStringLiteral("contrast"), -10.0}, {QStringLiteral("blacks"), 15.0}}},
        {"cyber_neon",
         {{QStringLiteral("cg_shadows_hue"), 310.0}, {QStringLiteral("cg_shadows_saturation"), 50.0}, {QStringLiteral("cg_highlights_hue"), 185.0},
          {QStringLiteral("cg_highlights_saturation"), 50.0}, {QStringLiteral("clarity"), 20.0}}},
        {"emerald_forest",
         {{QStringLiteral("cg_shadows_hue"), 150.0}, {QStringLiteral("cg_shadows_saturation"), 40.0}, {QStringLiteral("cg_highlights_hue"), 40.0},
          {QStringLiteral("cg_highlights_saturation"), 30.0}, {QStringLiteral("temperature"), -5.0}}},
    };
    const auto life = editor_.life();
    auto it = std::find_if(presets.begin(), presets.end(), [&](const Harmony& h) { return name == QLatin1String(h.name); });
    // An unknown name counts as success and changes nothing.
    if (it == presets.end()) co_return Outcome<void>{};
    auto done = co_await adjustTone(it->values, QStringLiteral("Harmony: ") + name);
    if (!life) co_return std::unexpected(gone());
    if (!done) co_return done;
    // The look has changed the image's colours, so the palette is read again. If that fails it is
    // only logged, and the preset still counts as applied.
    co_await refreshPalette();
    co_return Outcome<void>{};
}

async::Future<Outcome<void>> ImageState::autoHarmonize() {
    const auto life = editor_.life();
    co_await refreshPalette();
    if (!life) co_return std::unexpected(gone());
    // Nothing to take a hue from, so this succeeds without an edit. After a failed refresh an
    // earlier palette may still be here, and it is used.
    if (palette_.empty()) co_return Outcome<void>{};
    const models::PaletteColorDto& first = palette_.front();
    const double h = rgbToHue(first.r(), first.g(), first.b());
    models::ParamValues values;
    values.emplace_back(QString::fromLatin1("cg_shadows_hue"), h);
    values.emplace_back(QString::fromLatin1("cg_shadows_saturation"), 30.0);
    // The highlights get the hue opposite the shadows, wrapped into the circle: 30 gives 210, and
    // 210 gives 390, which becomes 30.
    values.emplace_back(QString::fromLatin1("cg_highlights_hue"), std::fmod(h + 180.0, 360.0));
    values.emplace_back(QString::fromLatin1("cg_highlights_saturation"), 30.0);
    co_return co_await adjustTone(std::move(values), QString::fromLatin1("Auto Harmonize"));
}

}  // namespace corlith::services
