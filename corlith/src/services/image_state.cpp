// ImageState: the open image, the preview, the parameters and their live preview, the edit
// queue, the history, tone curves and crop. Masks and the palette are in image_state_masks.cpp.
#include "services/image_state.hpp"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "core_client/calls.hpp"
#include "domain/json/reader.hpp"
#include "debug/debug_console.hpp"
#include "services/editor_state.hpp"
#include "services/editor_state_internal.hpp"

namespace corlith::services {

namespace cc = core_client;
using models::CurveChannel;
using models::CurvePoints;
using models::ToneValue;

using detail::gone;
using detail::noImage;
using detail::view;

namespace {

// Settles a queued job's promise with the outcome of its steps. Nothing of the state is touched
// after them: they may end with the state gone.
async::Future<void> settle(async::Future<Outcome<void>> steps, async::Promise<Outcome<void>> done) {
    // Waits for the steps to end in either way, so the caller's future is settled on success and
    // on error alike.
    auto outcome = co_await std::move(steps);
    done.set(std::move(outcome));
}

// Rotation normalised into -180 up to (not including) 180 degrees.
double normalizedDegrees(double d) {
    // Shifting by 180 lets fmod work from zero: 225 becomes 405, then 45, then -135. Exactly 180
    // becomes 360, then 0, then -180.
    double r = std::fmod(d + 180.0, 360.0);
    // fmod keeps the sign of its first operand: -270 gives -90 here, which is raised to 270 and
    // ends as 90.
    if (r < 0) r += 360.0;
    return r - 180.0;
}

}  // namespace

// Starts with the default of each parameter and identity curves, so the controls have values to
// show before an image is opened. The throttle timer fires once per start and then fetches the
// preview.
ImageState::ImageState(EditorState& editor, std::unique_ptr<MaskCoordinator> masks)
    : editor_(editor), maskCoordinator_(std::move(masks)), previewThrottle_(new QTimer(this)) {
    for (std::size_t i = 0; i < models::kParamCount; ++i) values_[i] = models::kParams[i].defaultValue;
    for (auto& c : curves_) c = models::identityCurve();
    previewThrottle_->setSingleShot(true);
    connect(previewThrottle_, &QTimer::timeout, this, [this] { async::detach(refreshPreview()); });
}

ImageState::~ImageState() {
    // Whoever waits for a queued edit, or for the live loop, is told later: nothing resumes inside
    // this destructor.
    std::vector<std::function<void()>> drops;
    // Only edits still waiting are here. A running edit has left the queue and settles its own
    // promise when it finds the state gone.
    for (Edit& e : edits_) drops.push_back(std::move(e.drop));
    auto waiters = std::move(liveWaiters_);
    // Nothing to tell, or the application itself is ending.
    if ((drops.empty() && waiters.empty()) || QCoreApplication::instance() == nullptr) return;
    // Posted to the application object because a timer bound to this one would die with it. The
    // closure owns the callbacks and promises and refers to nothing of the state.
    QTimer::singleShot(0, QCoreApplication::instance(), [drops = std::move(drops), waiters = std::move(waiters)] {
        for (const auto& d : drops) d();
        for (const auto& w : waiters) w.set();
    });
}

// ---- the edit queue ----

void ImageState::enqueueEdit(Edit edit) {
    edits_.push_back(std::move(edit));
    // When the loop is already running it finds the new edit itself; a second loop would run two
    // edits side by side.
    if (!editsRunning_) async::detach(runEdits());
}

// Runs the queued edits one at a time in the order they were made. While it runs, queueLive only
// collects values and runLivePreviews leaves its loop, so edits and live calls take turns.
async::Future<void> ImageState::runEdits() {
    editsRunning_ = true;
    const auto life = editor_.life();
    while (!edits_.empty()) {
        // An edit never runs beside a live call: the live values it follows must not land after it.
        if (liveRunning_) {
            co_await liveStopped();
            if (!life) co_return;
            // Goes back to the loop's conditions, because the queue and the live flag may have
            // changed during the wait.
            continue;
        }
        // Moved into a local and taken off the queue before it runs: its closure stays alive
        // across the await, and the destructor does not drop an edit that has begun.
        Edit edit = std::move(edits_.front());
        edits_.pop_front();
        co_await edit.run();
        if (!life) co_return;
    }
    editsRunning_ = false;
    // Live values that arrived during the edits were only collected, so they are sent now.
    if (!pendingLive_.empty() && !liveRunning_) async::detach(runLivePreviews());
}

// The promise kept in the list and the local one share a future, which runLivePreviews completes
// when its loop ends. Call it only while that loop runs, or the wait lasts until the next one.
async::Future<void> ImageState::liveStopped() {
    async::Promise<void> p;
    liveWaiters_.push_back(p);
    return p.future();
}

// ---- live preview ----

QString ImageState::toneJson(const ToneValues& values, const QString& label) const {
    std::vector<models::ToneDelta> deltas;
    deltas.reserve(values.size());
    for (const auto& [id, value] : values) {
        if (const double* d = std::get_if<double>(&value)) {
            // The old value is the one from the start of the gesture, if there is one. A control
            // dragged from 10 to 30 already holds 30 from its live values; committing 35 must
            // still say 10 to 35.
            double old = paramValue(id);
            for (const auto& [gid, start] : gestureStarts_)
                if (gid == id) old = start;
            deltas.push_back({id, old, *d});
        } else {
            // A curve's old value repeats the new one.
            deltas.push_back({id, value, value});
        }
    }
    return models::adjustToneJson(deltas, label);
}

// Merges the values into the pending list by id, the last one winning: 20, 25 and 30 for one
// control during a single call leave just 30 to send. The work per drag is thus bound by the
// core's speed, not by the number of mouse moves.
void ImageState::queueLive(const ToneValues& values) {
    // The loop arms the timer again when it ends, so a fetch due from the previous drag step is
    // put off.
    previewThrottle_->stop();
    if (imageReleased_) return;
    for (const auto& [id, value] : values) {
        auto it = std::find_if(pendingLive_.begin(), pendingLive_.end(), [&](const auto& p) { return p.first == id; });
        if (it != pendingLive_.end()) it->second = value;
        else pendingLive_.emplace_back(id, value);
    }
    // If a live loop or an edit is running, the values wait in the list and are picked up by that
    // loop, or by runEdits at its end.
    if (!liveRunning_ && !editsRunning_ && !pendingLive_.empty()) async::detach(runLivePreviews());
}

// Sends the pending values in batches until none are left, an edit wants its turn or the image is
// closed. The whole run counts as one busy operation, with noteProgress marking each finished
// batch.
async::Future<void> ImageState::runLivePreviews() {
    liveRunning_ = true;
    editor_.beginBusy();
    const auto life = editor_.life();
    while (!pendingLive_.empty() && !editsRunning_ && !imageReleased_) {
        // Takes the whole list and leaves it empty, so that values arriving during the call form
        // the next batch.
        const ToneValues values = std::exchange(pendingLive_, {});
        auto done = co_await cc::applyTonePreview(toneJson(values, liveLabel_));
        if (!life) co_return;
        if (!done) debugLog(QStringLiteral("Preview failed: ") + done.error().text());
        editor_.noteProgress();
        // Not awaited, so the next batch need not wait for the picture of this one.
        fetchPreviewSoon();
    }
    liveRunning_ = false;
    // Fetches the picture once more shortly after the last value, unless newer values or a direct
    // refresh stop the timer first.
    armPreviewThrottle();
    editor_.endBusy();
    // The flag is already down and the list emptied before anyone is told, because a waiter that
    // resumes here may start an edit or register a new wait.
    const auto waiters = std::exchange(liveWaiters_, {});
    for (const auto& w : waiters) w.set();
}

// Keeps at most one fetch loop: a request made during a fetch only raises a flag. Three requests
// during one fetch therefore lead to one more fetch, not three.
void ImageState::fetchPreviewSoon() {
    if (fetchRunning_) {
        fetchAgain_ = true;
        return;
    }
    async::detach(runFetches());
}

async::Future<void> ImageState::runFetches() {
    fetchRunning_ = true;
    const auto life = editor_.life();
    do {
        // Lowered before the fetch, not after, so that a request arriving while it runs is still
        // seen by the loop's condition.
        fetchAgain_ = false;
        co_await fetchPreviewOnce();
        if (!life) co_return;
    } while (fetchAgain_);
    fetchRunning_ = false;
}

void ImageState::armPreviewThrottle() { previewThrottle_->start(kPreviewThrottleMs); }

// Shows the values in the controls at once and queues them for the core. No history entry is asked
// for here; that is left to the commit at the end of the gesture.
void ImageState::applyTonePreview(models::ParamValues values, QString label) {
    if (imageReleased_) return;
    ToneValues live;
    live.reserve(values.size());
    for (const auto& [id, v] : values) {
        applyParam(id, v);
        live.emplace_back(id, v);
    }
    // A loop under way keeps the label it began with, as its later batches are sent under the same
    // one.
    if (!liveRunning_) liveLabel_ = label;
    notifyParams(live);
    queueLive(live);
}

// Sends the preset's values to the core without storing them, so the controls keep showing the
// real values. The ids are collected, each once, for endPresetPreview to put back.
void ImageState::previewPreset(const models::ParamValues& values) {
    ToneValues live;
    for (const auto& [id, v] : values) {
        if (std::find(hoveredIds_.begin(), hoveredIds_.end(), id) == hoveredIds_.end()) hoveredIds_.push_back(id);
        live.emplace_back(id, v);
    }
    if (!liveRunning_) liveLabel_ = QStringLiteral("Preview Preset");
    queueLive(live);
}

// Restores the hovered parameters by sending the values the controls still hold. The ids are taken
// out of the member, so a second call has none to restore.
void ImageState::endPresetPreview() {
    ToneValues restore;
    for (const QString& id : std::exchange(hoveredIds_, {})) restore.emplace_back(id, paramValue(id));
    queueLive(restore);
}

// ---- preview ----

namespace {

bool previewFits(const QByteArray& rgba, int width, int height) {
    // Far beyond any preview, and within what QImage takes for a width.
    constexpr int kLargest = 1 << 15;
    // Divides instead of multiplying, so large sizes cannot overflow, and tests the width first,
    // so it never divides by zero. For 100 by 50, 20000 bytes give 50 rows and fit; 19999 give 49
    // and do not.
    return width > 0 && height > 0 && width <= kLargest && height <= kLargest && rgba.size() / 4 / width >= height;
}

}  // namespace

// Returns a null image for missing bytes, a size outside the limits or too few bytes;
// fetchPreviewOnce turns that into an error when the size was not zero.
QImage ImageState::decodePreviewPixels(models::SharedBytes rgba, int width, int height) {
    if (!rgba || !previewFits(*rgba, width, height)) return {};
    // Image rows must start on 4-byte boundaries, as the bridge hands the pixels over; bytes that
    // do not are copied.
    const uchar* data = reinterpret_cast<const uchar*>(rgba->constData());
    if (reinterpret_cast<std::uintptr_t>(data) % 4 != 0) {
        QImage copy(width, height, QImage::Format_RGBA8888);
        // The allocation may fail, which leaves a null image with no memory to copy into.
        if (copy.isNull()) return {};
        // Rows of four-byte pixels carry no padding: the image's bytes are the preview's.
        std::memcpy(copy.bits(), data, std::size_t(copy.sizeInBytes()));
        return copy;
    }
    // The image reads the bytes where they arrived and holds them while any copy of it lives.
    auto* held = new models::SharedBytes(std::move(rgba));
    // Qt calls the cleanup function when the last copy of the image goes, which deletes the holder
    // and with it this share of the bytes. The address is read through the holder because the
    // argument has been moved from.
    return QImage(reinterpret_cast<const uchar*>((*held)->constData()), width, height, qsizetype(width) * 4,
                  QImage::Format_RGBA8888, [](void* bytes) { delete static_cast<models::SharedBytes*>(bytes); }, held);
}

// Fetches the picture and then the history after an edit. The result says only whether the state
// still lives: failed reads are logged by the two methods and still give true.
async::Future<bool> ImageState::readBackEdit() {
    const auto life = editor_.life();
    co_await refreshPreview();
    if (!life) co_return false;
    co_await refreshHistory();
    co_return bool(life);
}

// This fetch does the work of one still due from the timer, so that one is cancelled. It does not
// wait for a fetch already running; the sequence number decides which picture is stored.
async::Future<void> ImageState::refreshPreview() {
    previewThrottle_->stop();
    return fetchPreviewOnce();
}

async::Future<void> ImageState::fetchPreviewOnce() {
    const std::uint64_t seq = ++previewSeq_;
    const auto life = editor_.life();
    auto got = co_await cc::getPreviewRgba();
    if (!life) co_return;
    if (!got) {
        debugLog(QStringLiteral("Preview refresh failed: ") + got.error().text());
        co_return;
    }
    // An answer without a picture, or one overtaken by a newer request or a close, leaves the
    // present preview as it is.
    if (!*got || previewSeq_ != seq) co_return;
    const models::PreviewRgba preview = std::move(**got);
    // The sizes arrive unsigned and are capped to fit an int. A width of 3000000000 becomes
    // 2147483647, which previewFits then refuses, instead of turning negative.
    const int w = static_cast<int>(std::min<std::uint32_t>(preview.width(), INT32_MAX));
    const int h = static_cast<int>(std::min<std::uint32_t>(preview.height(), INT32_MAX));
    QImage image = decodePreviewPixels(preview.rgba(), w, h);
    if (image.isNull() && w > 0 && h > 0) {
        debugLog(QStringLiteral("Preview refresh failed: the preview holds fewer bytes than its size needs"));
        co_return;
    }
    // Image, bytes and size are replaced together without an await between them, so they describe
    // the same picture whenever other code on the UI thread looks.
    previewImage_ = std::move(image);
    previewPixels_ = preview.rgba();
    previewWidth_ = w;
    previewHeight_ = h;
    emit previewChanged();
}

PreviewPixels ImageState::resolvePreviewPixels() const {
    // The bytes as they arrived are shared without a copy. Only an image without them is converted
    // and copied below, and with neither the pointer is null.
    if (previewPixels_) return {previewPixels_, previewWidth_, previewHeight_};
    if (!previewImage_.isNull()) {
        const QImage rgba = previewImage_.convertToFormat(QImage::Format_RGBA8888);
        QByteArray bytes;
        bytes.reserve(qsizetype(rgba.width()) * rgba.height() * 4);
        // Copied row by row with just the pixels' four bytes each, so the result has no padding
        // between rows.
        for (int y = 0; y < rgba.height(); ++y)
            bytes.append(reinterpret_cast<const char*>(rgba.constScanLine(y)), qsizetype(rgba.width()) * 4);
        return {std::make_shared<const QByteArray>(std::move(bytes)), rgba.width(), rgba.height()};
    }
    return {nullptr, previewWidth_, previewHeight_};
}

// ---- start-up, open and close ----

async::Future<Outcome<void>> ImageState::openImage(QString path) {
    // Live values of the image on screen must never reach the next one.
    pendingLive_.clear();
    hoveredIds_.clear();
    // Both closures hold the same promise, and only one of them gets to settle it: an edit taken
    // from the queue runs its job, one still waiting at destruction is dropped.
    async::Promise<Outcome<void>> done;
    auto f = done.future();
    enqueueEdit({[this, path, done] { return openJob(path, done); }, [done] { done.set(std::unexpected(gone())); }});
    return f;
}

async::Future<void> ImageState::openJob(QString path, async::Promise<Outcome<void>> done) {
    return settle(openSteps(std::move(path)), std::move(done));
}

// Opens the file in the core, moves the state over to the new image, reads back what the screens
// show and then announces it. Running as a queued edit keeps edits of the previous image ahead of
// it and later ones behind.
async::Future<Outcome<void>> ImageState::openSteps(QString path) {
    const auto life = editor_.life();
    editor_.beginBusy();
    // Logs, ends the busy state and wraps the error. It uses the editor, so it may be called only
    // after a life check.
    auto fail = [&](const QString& error) {
        debugLog(models::failureText(QStringLiteral("Failed to open image: "), error));
        editor_.endBusy();
        return Outcome<void>(std::unexpected(error));
    };
    auto id = co_await cc::openImage(path);
    if (!life) co_return std::unexpected(gone());
    if (!id) co_return fail(id.error().text());
    // Opening the image that is already active keeps its masks and gesture starts.
    if (activeImageId_ != *id) {
        // Another image: its masks and gestures are not this one's.
        masks_.clear();
        activeMaskId_.reset();
        gestureStarts_.clear();
        emit masksChanged();
    }
    activeImageId_ = *id;
    hasImage_ = true;
    // Lifts the block that closeJob set, so live values and edits are accepted again.
    imageReleased_ = false;
    openedPath_ = path;
    // Empty when the path does not exist.
    canonicalPath_ = QFileInfo(path).canonicalFilePath();

    // Its name, every control from its own edits, its picture, history and palette, asked for at
    // once: the core answers them side by side. All are in before the open ends, so that none lands
    // after an edit queued behind it.
    auto asked = cc::getActiveImageInfo();
    auto params = syncParamsFromCore();
    auto picture = refreshPreview();
    auto history = refreshHistory();
    auto palette = refreshPalette();
    auto info = co_await std::move(asked);
    co_await std::move(params);
    co_await std::move(picture);
    co_await std::move(history);
    co_await std::move(palette);
    // One check is enough for the five awaits, as nothing of the state is used between them here.
    if (!life) co_return std::unexpected(gone());
    if (!info) co_return fail(info.error().text());
    if (*info) {
        const QByteArray utf8 = (*info)->toUtf8();
        auto tree = json::parse(view(utf8));
        const json::Object* o = tree ? tree->if_object() : nullptr;
        if (o == nullptr) {
            co_return fail(tree ? QStringLiteral("active image information is not a JSON object")
                      : QString::fromStdString(tree.error()));
        }
        auto name = o->find("file_name");
        // A missing name, or one that is not a string, leaves the image without a file name rather
        // than failing the open.
        const std::string* text = name == o->end() ? nullptr : name->second.if_string();
        fileName_ = text ? std::optional<QString>(QString::fromStdString(*text)) : std::nullopt;
        restoreMaskLayers(*o);
    } else {
        fileName_.reset();
    }
    emit imageChanged();
    // A file from outside the catalog has just been registered: list it.
    if (editor_.catalog().activeCatalogEntry() == nullptr) {
        // Keeps the query in force, so the listing on screen stays filtered.
        co_await editor_.catalog().refreshCatalog(editor_.catalog().query());
        if (!life) co_return std::unexpected(gone());
    }
    editor_.endBusy();
    co_return Outcome<void>{};
}

async::Future<void> ImageState::closeActiveImage() {
    pendingLive_.clear();
    hoveredIds_.clear();
    // Returns at once only if no image is open and no edit is waiting or running. A queued open
    // may still bring an image in, and this close has to come after it.
    if (!activeImageId_ && edits_.empty() && !editsRunning_) return async::Future<void>::ready();
    async::Promise<void> done;
    auto f = done.future();
    // A close that never got its turn completes like a finished one, since its future carries no
    // error.
    enqueueEdit({[this, done] { return closeJob(done); }, [done] { done.set(); }});
    return f;
}

async::Future<void> ImageState::closeJob(async::Promise<void> done) {
    const auto life = editor_.life();
    // Tested again when the job runs, because a close queued earlier may already have done the
    // work.
    if (!activeImageId_) {
        done.set();
        co_return;
    }
    // A fetch under way, or one still due, belongs to the image being closed.
    ++previewSeq_;
    previewThrottle_->stop();
    fetchAgain_ = false;
    // A copy, since the member is reset further down and may change during the await.
    const QString id = *activeImageId_;
    auto released = co_await releaseImage(id);
    if (!life) {
        done.set();
        co_return;
    }
    // A failed release is only logged; the screen is cleared all the same.
    if (!released) debugLog(QStringLiteral("Failed to release image: ") + released.error());
    // The core keeps the closed image's history and edits after the release: until the next open
    // nothing is sent to it, and nothing of the closed image stays on screen. Reads under way
    // store nothing.
    imageReleased_ = true;
    // Raised a second time because a new preview fetch may have started while the release was
    // awaited.
    ++previewSeq_;
    ++historySeq_;
    ++paletteSeq_;
    pendingLive_.clear();
    hoveredIds_.clear();
    previewImage_ = QImage();
    previewPixels_.reset();
    previewWidth_ = 0;
    previewHeight_ = 0;
    activeImageId_.reset();
    fileName_.reset();
    openedPath_.reset();
    canonicalPath_.clear();
    hasImage_ = false;
    masks_.clear();
    activeMaskId_.reset();
    for (std::size_t i = 0; i < models::kParamCount; ++i) values_[i] = models::kParams[i].defaultValue;
    for (auto& c : curves_) c = models::identityCurve();
    crop_ = models::CropState{};
    gestureStarts_.clear();
    history_.clear();
    // -1 means that no history entry is applied, as in refreshHistory.
    historyIndex_ = -1;
    canUndo_ = false;
    canRedo_ = false;
    palette_.clear();
    // The signals come after the last field is cleared, so a listener that reads other parts of
    // the image finds them closed too. The promise is settled after them.
    emit imageChanged();
    emit previewChanged();
    emit paramsChanged();
    emit cropChanged();
    emit historyChanged();
    emit masksChanged();
    emit paletteChanged();
    done.set();
}

// Touches no member, so it needs no life check; the caller makes one after awaiting it.
async::Future<Outcome<bool>> ImageState::releaseImage(QString imageId) {
    const auto id = parseNumericId(imageId);
    if (!id) co_return std::unexpected(QStringLiteral("image id out of range: ") + imageId);
    auto released = co_await cc::releaseImage(*id);
    if (!released) co_return std::unexpected(released.error().text());
    co_return *released;
}

// ---- parameters ----

double ImageState::paramValue(QStringView id) const {
    // An unknown id reads as 0, and applyParam ignores it.
    const int i = models::paramIndex(id);
    return i < 0 ? 0.0 : values_[static_cast<std::size_t>(i)];
}

void ImageState::applyParam(QStringView id, double value) {
    const int i = models::paramIndex(id);
    if (i >= 0) values_[static_cast<std::size_t>(i)] = value;
}

// A number goes to the parameter table; otherwise the id is compared with each channel's curve id
// and the points replace that curve. An id that matches none changes nothing.
void ImageState::applyToneValue(const QString& id, const ToneValue& value) {
    if (const double* d = std::get_if<double>(&value)) {
        applyParam(id, *d);
        return;
    }
    for (CurveChannel c : models::kCurveChannels)
        if (models::curveParamId(c) == id) curves_[static_cast<std::size_t>(c)] = std::get<CurvePoints>(value);
}

// One changed value is announced by its id so that only its control need update; several share one
// general signal, and an empty list gives none.
void ImageState::notifyParams(const ToneValues& values) {
    if (values.size() == 1) emit paramChanged(values.front().first);
    else if (!values.empty()) emit paramsChanged();
}

// Remembers the value before a drag for toneJson to send as the old one. Call it before the first
// live value, which overwrites the parameter; starting again on the same id replaces the
// remembered value.
void ImageState::startParamGesture(const QString& id) {
    const double v = paramValue(id);
    for (auto& [gid, start] : gestureStarts_)
        if (gid == id) {
            start = v;
            return;
        }
    gestureStarts_.emplace_back(id, v);
}

// Changes only what the controls show; nothing is sent to the core.
void ImageState::setAllParams(const models::ParamValues& values) {
    for (const auto& [id, v] : values) applyParam(id, v);
    emit paramsChanged();
}

async::Future<Outcome<void>> ImageState::adjustTone(models::ParamValues values, QString label) {
    ToneValues tone;
    tone.reserve(values.size());
    for (auto& [id, v] : values) tone.emplace_back(std::move(id), v);
    return commit(std::move(tone), std::move(label), QStringLiteral("Command failed: "));
}

// An ordinary commit of the default value, so it is queued like any other edit.
async::Future<Outcome<void>> ImageState::resetParam(QString id) {
    const double v = models::paramDefault(id);
    return adjustTone({{id, v}}, QStringLiteral("Reset ") + id);
}

async::Future<Outcome<void>> ImageState::commit(ToneValues values, QString label, QString failurePrefix) {
    // Queued live values belong to the gesture being committed.
    pendingLive_.clear();
    // After a close there is nothing to edit: the gesture is forgotten and the error comes back
    // without using the queue.
    if (imageReleased_) {
        gestureStarts_.clear();
        return async::Future<Outcome<void>>::ready(std::unexpected(noImage()));
    }
    // Must be built before the new values are applied and the gesture starts taken, because
    // toneJson reads the old values from both.
    const QString json = toneJson(values, label);
    // The starts travel with the edit, so a gesture begun while it waits is recorded separately
    // and a refusal can put these back.
    GestureStarts starts = std::exchange(gestureStarts_, {});
    // Shown immediately, though the command may still wait behind other edits; commitSteps
    // corrects the controls if the core refuses it.
    for (const auto& [id, v] : values) applyToneValue(id, v);
    notifyParams(values);
    async::Promise<Outcome<void>> done;
    auto f = done.future();
    enqueueEdit({[this, json, values = std::move(values), starts = std::move(starts), failurePrefix, done] {
                     return commitJob(json, values, starts, failurePrefix, done);
                 },
                 [done] { done.set(std::unexpected(gone())); }});
    return f;
}

async::Future<void> ImageState::commitJob(QString json, ToneValues values, GestureStarts starts,
                                           QString failurePrefix, async::Promise<Outcome<void>> done) {
    return settle(commitSteps(std::move(json), std::move(values), std::move(starts), std::move(failurePrefix)),
                  std::move(done));
}

async::Future<Outcome<void>> ImageState::commitSteps(QString json, ToneValues values, GestureStarts starts,
                                                     QString failurePrefix) {
    const auto life = editor_.life();
    // Asked again because a close queued ahead of this edit may have run since commit accepted it.
    if (imageReleased_) co_return std::unexpected(noImage());
    editor_.beginBusy();
    auto r = co_await cc::executeCommand(json);
    if (!life) co_return std::unexpected(gone());
    if (!r) {
        const QString error = r.error().text();
        debugLog(failurePrefix + error);
        // After a refusal the gesture starts return, so another try still has the right old value.
        // An id that has started a newer gesture meanwhile keeps the newer start.
        for (auto& s : starts)
            if (std::none_of(gestureStarts_.begin(), gestureStarts_.end(), [&](const auto& g) { return g.first == s.first; }))
                gestureStarts_.push_back(std::move(s));
        // The core took the refused edit back: show what it holds, not the values shown meanwhile.
        co_await syncParamsFromCore();
        // The picture and history are read again as well, since the live values may have left the
        // preview showing the refused edit.
        if (!life || !co_await readBackEdit()) co_return std::unexpected(gone());
        editor_.endBusy();
        co_return std::unexpected(error);
    }
    // Again: an edit queued before this one may have read the values back from the core meanwhile.
    for (const auto& [id, v] : values) applyToneValue(id, v);
    notifyParams(values);
    const bool kept = co_await readBackEdit();
    if (!kept) co_return std::unexpected(gone());
    editor_.endBusy();
    co_return Outcome<void>{};
}

// Replaces the held parameters, curves and crop with those of the core's answer. Any failure, or
// an answer without parameters, leaves them as they were and emits nothing.
async::Future<void> ImageState::syncParamsFromCore() {
    const auto life = editor_.life();
    auto got = co_await cc::getActiveParams();
    if (!life) co_return;
    if (!got) {
        debugLog(QStringLiteral("Param sync failed: ") + got.error().text());
        co_return;
    }
    if (!*got) co_return;
    const QByteArray utf8 = (*got)->toUtf8();
    auto tree = json::parse(view(utf8));
    if (!tree) {
        debugLog(QStringLiteral("Param sync failed: ") + QString::fromStdString(tree.error()));
        co_return;
    }
    const json::Object* o = tree->if_object();
    if (o == nullptr) {
        debugLog(QStringLiteral("Param sync failed: the parameters are not a JSON object"));
        co_return;
    }
    auto member = [&](std::string_view key) -> const json::Value* {
        auto it = o->find(key);
        return it == o->end() ? nullptr : &it->second;
    };
    for (std::size_t row = 0; row < models::kParamCount; ++row) {
        const json::Value* v = member(models::kParams[row].id);
        // Looks under the parameter's id first and under its flat key when that is absent or not a
        // number. If neither holds a number, the present value stays.
        if (v == nullptr || !v->is_number()) v = member(models::kParams[row].flatKey);
        double d = 0;
        if (v != nullptr && v->as_f64(d)) values_[row] = d;
    }
    for (CurveChannel c : models::kCurveChannels) {
        const QByteArray key = models::curveParamId(c).toLatin1();
        const json::Value* v = member(view(key));
        // Only an array replaces the curve; an absent or differently typed member keeps it.
        if (v != nullptr && v->is_array()) curves_[static_cast<std::size_t>(c)] = detail::parsePoints(v);
    }
    auto number = [&](std::string_view key, double& out) {
        if (const json::Value* v = member(key)) v->as_f64(out);
    };
    auto flag = [&](std::string_view key, bool& out) {
        if (const json::Value* v = member(key); v != nullptr && v->if_bool()) out = *v->if_bool();
    };
    // The core gives edges while the state keeps origin and size. Starting from the present edges
    // lets a missing one stay where it is; left 0.1 and right 0.9 become x 0.1 and width 0.8.
    double left = crop_.x, top = crop_.y, right = crop_.x + crop_.width, bottom = crop_.y + crop_.height;
    number("crop_left", left);
    number("crop_top", top);
    number("crop_right", right);
    number("crop_bottom", bottom);
    crop_.x = left;
    crop_.y = top;
    crop_.width = right - left;
    crop_.height = bottom - top;
    number("rotation", crop_.degrees);
    flag("flip_horizontal", crop_.flipHorizontal);
    flag("flip_vertical", crop_.flipVertical);
    emit paramsChanged();
    emit cropChanged();
}

// ---- tone curves, crop and rotation ----

void ImageState::applyToneCurvePreview(CurveChannel channel, CurvePoints points) {
    if (imageReleased_) return;
    // Copied here because the points are moved into the live queue at the end.
    curves_[static_cast<std::size_t>(channel)] = points;
    if (!liveRunning_) liveLabel_ = QStringLiteral("Tone Curve: ") + models::curveLabel(channel);
    emit paramChanged(models::curveParamId(channel));
    queueLive({{models::curveParamId(channel), std::move(points)}});
}

// The points are committed under the channel's curve id, so the curve shares the queue, the
// handling of a refusal and the read-back with the sliders.
async::Future<Outcome<void>> ImageState::commitToneCurve(CurveChannel channel, CurvePoints points) {
    return commit({{models::curveParamId(channel), std::move(points)}},
                  QStringLiteral("Tone Curve: ") + models::curveLabel(channel), QStringLiteral("Tone curve commit failed: "));
}

async::Future<Outcome<void>> ImageState::resetToneCurve(CurveChannel channel) {
    return commit({{models::curveParamId(channel), models::identityCurve()}},
                  QStringLiteral("Reset Tone Curve: ") + models::curveLabel(channel),
                  QStringLiteral("Tone curve reset failed: "));
}

async::Future<Outcome<void>> ImageState::applyCropRotate(double height, double width, double x, double y,
                                                          double degrees, bool flipHorizontal, bool flipVertical) {
    async::Promise<Outcome<void>> done;
    auto f = done.future();
    // The fields are filled by position, and their order (x, y, width, height) is not that of the
    // parameters, which begin with height and width.
    const models::CropState crop{x, y, width, height, degrees, flipHorizontal, flipVertical};
    enqueueEdit({[this, crop, done] { return cropJob(CropChange::set, crop, done); },
                 [done] { done.set(std::unexpected(gone())); }});
    return f;
}

async::Future<Outcome<void>> ImageState::quickRotateCw() {
    async::Promise<Outcome<void>> done;
    auto f = done.future();
    // The crop passed here is an empty placeholder; cropSteps fills it from the one applied at
    // that time.
    enqueueEdit({[this, done] { return cropJob(CropChange::rotateCw, {}, done); },
                 [done] { done.set(std::unexpected(gone())); }});
    return f;
}

async::Future<Outcome<void>> ImageState::quickFlipHorizontal() {
    async::Promise<Outcome<void>> done;
    auto f = done.future();
    enqueueEdit({[this, done] { return cropJob(CropChange::flipHorizontal, {}, done); },
                 [done] { done.set(std::unexpected(gone())); }});
    return f;
}

async::Future<void> ImageState::cropJob(CropChange change, models::CropState crop,
                                         async::Promise<Outcome<void>> done) {
    return settle(cropSteps(change, std::move(crop)), std::move(done));
}

async::Future<Outcome<void>> ImageState::cropSteps(CropChange change, models::CropState crop) {
    const auto life = editor_.life();
    if (imageReleased_) co_return std::unexpected(noImage());
    // The quick changes start from the crop applied when they run, after the edits before them.
    if (change == CropChange::rotateCw) {
        // Reading the crop here and not when the button was pressed lets quick presses add up: two
        // rotations from 0 give 90 and then -180.
        crop = crop_;
        crop.degrees = normalizedDegrees(crop_.degrees + 90.0);
    } else if (change == CropChange::flipHorizontal) {
        crop = crop_;
        crop.flipHorizontal = !crop_.flipHorizontal;
    }
    editor_.beginBusy();
    auto r = co_await cc::executeCommand(models::cropRotateJson(crop));
    if (!life) co_return std::unexpected(gone());
    if (!r) {
        const QString error = r.error().text();
        debugLog(QStringLiteral("Crop/rotate command failed: ") + error);
        editor_.endBusy();
        co_return std::unexpected(error);
    }
    // Stored only once the core has accepted it, unlike the values in commit, so a refusal has
    // nothing to take back.
    crop_ = crop;
    emit cropChanged();
    const bool kept = co_await readBackEdit();
    if (!kept) co_return std::unexpected(gone());
    editor_.endBusy();
    co_return Outcome<void>{};
}

void ImageState::setActiveTool(models::EditorTool tool) {
    activeTool_ = tool;
    emit toolChanged();
}

// ---- history ----

namespace {

// The reading step fails with a text and the core's calls with a CoreError; the two overloads let
// historyStepHolds take either.
QString failureText(const QString& error) { return error; }
QString failureText(const cc::CoreError& error) { return error.text(); }

// Whether a step of the history refresh goes on: the refresh is still the newest one of a live
// state (`current`) and the step has its value; a failure is logged and ends the refresh.
template <class Reply>
bool historyStepHolds(bool current, const Reply& reply) {
    // Comes before the look at the reply, so an outdated refresh ends without logging an error.
    if (!current) return false;
    if (!reply) {
        debugLog(QStringLiteral("History refresh failed: ") + failureText(reply.error()));
        return false;
    }
    return true;
}

}  // namespace

// Reads the entries, the two flags and the index in four calls, checking after each that no newer
// refresh has begun. The signal comes only when the last of them has succeeded.
async::Future<void> ImageState::refreshHistory() {
    const std::uint64_t seq = ++historySeq_;
    const auto life = editor_.life();
    auto summary = co_await cc::getHistorySummary();
    if (!historyStepHolds(life && historySeq_ == seq, summary)) co_return;
    const QByteArray utf8 = summary->toUtf8();
    auto rows = models::readHistoryEntries(view(utf8));
    // Passes true because nothing was awaited since the previous check.
    if (!historyStepHolds(true, rows)) co_return;
    history_ = std::move(*rows);
    auto undoable = co_await cc::canUndo();
    if (!historyStepHolds(life && historySeq_ == seq, undoable)) co_return;
    canUndo_ = *undoable;
    auto redoable = co_await cc::canRedo();
    if (!historyStepHolds(life && historySeq_ == seq, redoable)) co_return;
    canRedo_ = *redoable;
    // Asked for after canUndo, whose answer decides what the index means: 0 with something to undo
    // is the first entry, 0 with nothing to undo is stored as -1.
    auto index = co_await cc::currentHistoryIndex();
    if (!historyStepHolds(life && historySeq_ == seq, index)) co_return;
    // The core's index is 0 both with no entry applied and at the first entry: canUndo tells them apart.
    historyIndex_ = canUndo_ ? static_cast<int>(std::min<std::uint32_t>(*index, INT32_MAX)) : -1;
    emit historyChanged();
}

async::Future<void> ImageState::undo() { return queueHistoryStep(0, 0); }

async::Future<void> ImageState::redo() { return queueHistoryStep(1, 0); }

async::Future<void> ImageState::jumpToHistory(int index) { return queueHistoryStep(2, index); }

// Step 0 is undo, 1 is redo and 2 is a jump; the index matters only for the jump. Pending live
// values are dropped so that they do not land on top of the state the step restores.
async::Future<void> ImageState::queueHistoryStep(int step, int index) {
    pendingLive_.clear();
    async::Promise<void> done;
    auto f = done.future();
    enqueueEdit({[this, step, index, done] { return historyStepJob(step, index, done); }, [done] { done.set(); }});
    return f;
}

async::Future<void> ImageState::historyStepJob(int step, int index, async::Promise<void> done) {
    // Touches nothing of the state after the step: the state may have gone.
    co_await historyStep(step, index);
    done.set();
}

async::Future<void> ImageState::historyStep(int step, int index) {
    const auto life = editor_.life();
    if (imageReleased_) co_return;
    editor_.beginBusy();
    // Held outside the branches so that one life check and one failure path serve all three calls.
    std::optional<cc::CoreError> error;
    if (step == 0) {
        auto r = co_await cc::undo();
        if (!r) error = r.error();
    } else if (step == 1) {
        auto r = co_await cc::redo();
        if (!r) error = r.error();
    } else {
        auto r = co_await cc::jumpToHistoryIndex(index);
        if (!r) error = r.error();
    }
    if (!life) co_return;
    if (error) {
        // Indexed by the step number, so the order must match the codes used by undo, redo and
        // jumpToHistory.
        static const char* const prefixes[] = {"Undo failed: ", "Redo failed: ", "Jump failed: "};
        debugLog(QString::fromLatin1(prefixes[step]) + error->text());
        editor_.endBusy();
        co_return;
    }
    // A history step can change parameters, curves and crop alike, so they are read from the core
    // before the picture and the history.
    co_await syncParamsFromCore();
    if (!life) co_return;
    co_await refreshPreview();
    if (!life) co_return;
    co_await refreshHistory();
    if (!life) co_return;
    // The core shows the unedited image but keeps its history cursor where it was: the row
    // "Original" is the current one until the history moves again.
    if (step == 2 && index < 0 && historyIndex_ != -1) {
        historyIndex_ = -1;
        emit historyChanged();
    }
    editor_.endBusy();
}

// The crop, the masks and the palette are not part of a look.
models::Look ImageState::currentLook() const {
    models::Look look;
    look.values = values_;
    look.curves = curves_;
    return look;
}

// Lists each parameter and curve, changed or not, and commits them as one command, so applying a
// look is a single edit.
async::Future<Outcome<void>> ImageState::commitLook(const models::Look& look, QString label) {
    ToneValues values;
    for (std::size_t row = 0; row < models::kParamCount; ++row) values.emplace_back(models::paramId(row), look.values[row]);
    for (models::CurveChannel c : models::kCurveChannels)
        values.emplace_back(models::curveParamId(c), look.curves[static_cast<std::size_t>(c)]);
    return commit(std::move(values), std::move(label), QStringLiteral("Command failed: "));
}

}  // namespace corlith::services
