// EditorState: the parts it holds, start-up, and the busy state. The parts are in image_state*.cpp,
// catalog_state.cpp, presets_state.cpp and output_state.cpp beside this one.
#include "services/editor_state.hpp"

#include <QCoreApplication>
#include <QTimer>

#include <charconv>
#include <cstdint>
#include <string>

#include "core_client/calls.hpp"
#include "services/editor_state_internal.hpp"

namespace corlith::services {

namespace cc = core_client;

// Skips to the first digit and collects one run, so "a12b34" gives 12 and the second run is
// ignored. The callers stop with an "out of range" error on nullopt, which 18446744073709551616
// (one more than 64 bits hold) gives.
std::optional<std::uint64_t> parseNumericId(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && !(text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'))) ++i;
    std::string digits;
    while (i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'))
        digits.push_back(static_cast<char>(text[i++].unicode()));
    if (digits.empty()) return 0;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return v;
}

// Stricter than parseNumericId: the digits must reach from the first character to the last. "17"
// gives 17, while "img_17", "17a", "-1" and a number beyond 64 bits all give 0.
std::uint64_t parseWholeId(const QString& text) {
    const QByteArray latin = text.toLatin1();
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(latin.constData(), latin.constData() + latin.size(), v);
    if (latin.isEmpty() || ec != std::errc() || end != latin.constData() + latin.size()) return 0;
    return v;
}

namespace detail {

QString gone() { return QStringLiteral("the editor state is gone"); }

QString noImage() { return QStringLiteral("no image is open"); }

// The view copies nothing, so the byte array must outlive it; callers keep the UTF-8 text in a
// named variable or a lambda capture while it is parsed.
std::string_view view(const QByteArray& utf8) {
    return std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

// Elements that are not a pair of numbers are skipped rather than failing the curve:
// [[0,0],[5],[9,9]] keeps two points, but [[0,0],[5]] keeps one and so becomes the identity.
models::CurvePoints parsePoints(const json::Value* v) {
    const json::Array* a = v != nullptr ? v->if_array() : nullptr;
    if (a == nullptr || a->empty()) return models::identityCurve();
    models::CurvePoints points;
    for (const json::Value& e : *a) {
        const json::Array* pair = e.if_array();
        double x = 0, y = 0;
        if (pair != nullptr && pair->size() == 2 && (*pair)[0].as_f64(x) && (*pair)[1].as_f64(y)) points.push_back({x, y});
    }
    return points.size() < 2 ? models::identityCurve() : points;
}

}  // namespace detail

using detail::gone;

namespace {

// init_editor runs once per process, whatever the number of EditorState objects.
bool editorInitialised = false;

}  // namespace

EditorState::EditorState(QObject* parent) : EditorState(nullptr, parent) {}

EditorState::EditorState(std::unique_ptr<MaskCoordinator> masks, QObject* parent)
    : QObject(parent),
      busyTimer_(new QTimer(this)),
      image_(std::make_unique<ImageState>(*this, masks ? std::move(masks) : std::make_unique<TwoPassMaskCoordinator>())),
      catalog_(std::make_unique<CatalogState>(*this)),
      presets_(std::make_unique<PresetsState>(*this)),
      output_(std::make_unique<OutputState>(*this)) {
    busyTimer_->setSingleShot(true);
    connect(busyTimer_, &QTimer::timeout, this, [this] {
        busyIndicator_ = true;
        emit busyChanged();
    });
}

// Nothing of the parts resumes once this is false: their coroutines hold the same flag.
EditorState::~EditorState() { *alive_ = false; }

// ---- busy ----

void EditorState::beginBusy() {
    // Only the step from 0 to 1 starts the timer and notifies; nested operations just raise the
    // count. Each beginBusy needs one endBusy while the state lives.
    if (busy_++ > 0) return;
    busyTimer_->start(kBusyIndicatorDelayMs);
    emit busyChanged();
}

void EditorState::endBusy() {
    if (--busy_ > 0) return;
    busyTimer_->stop();
    busyIndicator_ = false;
    emit busyChanged();
}

// Restarts the delay after each finished render, so a drag whose renders take 100 ms each does not
// bring up the indicator, while a single one of 400 ms does.
void EditorState::noteProgress() {
    if (busy_ == 0) return;
    busyTimer_->start(kBusyIndicatorDelayMs);
    if (busyIndicator_) {
        busyIndicator_ = false;
        emit busyChanged();
    }
}


// ---- start-up ----

async::Future<Outcome<void>> EditorState::initialize(QString dbPath) {
    const Life life = this->life();
    if (!editorInitialised) {
        auto done = co_await cc::initEditor(dbPath);
        if (!done) co_return std::unexpected(done.error().text());
        // Set only after a success, so a failed start-up can be tried again. It is set before the
        // life check because it belongs to the process, not to this object.
        editorInitialised = true;
    }
    if (!life) co_return std::unexpected(gone());
    // The four loads run one after another and log their own failures. The life check before each
    // is needed because the next part is reached through this object.
    co_await image_->refreshHistory();
    if (!life) co_return std::unexpected(gone());
    co_await catalog_->refreshCatalog();
    if (!life) co_return std::unexpected(gone());
    co_await presets_->refreshUserPresets();
    if (!life) co_return std::unexpected(gone());
    co_await catalog_->refreshGroups();
    co_return Outcome<void>{};
}

// Notifies even when the text is the same as before.
void EditorState::setInitError(const QString& text) {
    initError_ = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    emit initErrorChanged();
}


}  // namespace corlith::services
