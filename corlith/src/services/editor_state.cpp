#include "services/editor_state.hpp"

#include <charconv>
#include <string>

#include "app/debug_console.hpp"
#include "core_client/calls.hpp"
#include "domain/json/reader.hpp"

namespace corlith::services {

namespace cc = core_client;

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

namespace {

// init_editor runs once per process, whatever the number of EditorState objects.
bool editorInitialised = false;

}  // namespace

EditorState::EditorState(QObject* parent) : QObject(parent) {}

void EditorState::setProcessing(bool busy) {
    isProcessing_ = busy;
    emit changed();
}

async::Future<Outcome<void>> EditorState::initialize(QString dbPath) {
    if (!editorInitialised) {
        auto done = co_await cc::initEditor(dbPath);
        if (!done) co_return std::unexpected(done.error().text());
        editorInitialised = true;
    }
    co_return Outcome<void>{};
}

void EditorState::setInitError(const QString& text) {
    initError_ = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    emit changed();
}

async::Future<Outcome<void>> EditorState::openImage(QString path) {
    setProcessing(true);
    Outcome<void> outcome;
    auto id = co_await cc::openImage(path);
    if (!id) {
        outcome = std::unexpected(id.error().text());
    } else {
        activeImageId_ = *id;
        hasImage_ = true;
        auto info = co_await cc::getActiveImageInfo();
        if (!info) {
            outcome = std::unexpected(info.error().text());
        } else if (*info) {
            auto tree = json::parse((*info)->toStdString());
            if (!tree) {
                outcome = std::unexpected(QString::fromStdString(tree.error()));
            } else if (const json::Object* o = tree->if_object()) {
                auto name = o->find("file_name");
                const std::string* text = name == o->end() ? nullptr : name->second.if_string();
                fileName_ = text ? std::optional<QString>(QString::fromStdString(*text)) : std::nullopt;
            } else {
                outcome = std::unexpected(QStringLiteral("active image information is not a JSON object"));
            }
        }
    }
    if (!outcome) debugLog(QStringLiteral("Failed to open image: ") + outcome.error());
    setProcessing(false);
    co_return outcome;
}

async::Future<void> EditorState::closeActiveImage() {
    if (!activeImageId_) co_return;
    auto released = co_await releaseImage(*activeImageId_);
    if (!released) debugLog(QStringLiteral("Failed to release image: ") + released.error());
    activeImageId_.reset();
    fileName_.reset();
    hasImage_ = false;
    emit changed();
}

async::Future<Outcome<bool>> EditorState::releaseImage(QString imageId) {
    const auto id = parseNumericId(imageId);
    if (!id) co_return std::unexpected(QStringLiteral("image id out of range: ") + imageId);
    auto released = co_await cc::releaseImage(*id);
    if (!released) co_return std::unexpected(released.error().text());
    co_return *released;
}

}  // namespace corlith::services
