// PresetsState: the user presets: listing, saving, importing from XMP, deleting and applying.
#include "services/presets_state.hpp"

#include "core_client/calls.hpp"
#include "domain/json/reader.hpp"
#include "debug/debug_console.hpp"
#include "services/editor_state.hpp"
#include "services/editor_state_internal.hpp"

namespace corlith::services {

namespace cc = core_client;
using detail::gone;
using detail::view;

PresetsState::PresetsState(EditorState& editor) : editor_(editor) {}

PresetsState::~PresetsState() = default;

async::Future<void> PresetsState::refreshUserPresets() {
    // Each refresh takes a number, and only the newest may write the list. With two under way,
    // numbered 1 and 2, the answer to 1 finds presetsSeq_ at 2 and is dropped, whichever arrives
    // first.
    const std::uint64_t seq = ++presetsSeq_;
    const auto life = editor_.life();
    auto text = co_await cc::listPresets();
    // The order matters: presetsSeq_ belongs to this object, so it may be read only once life has
    // shown that the editor is still there.
    if (!life || presetsSeq_ != seq) co_return;
    if (!text) {
        debugLog(QStringLiteral("Failed to refresh presets: ") + text.error().text());
        co_return;
    }
    const QByteArray utf8 = text->toUtf8();
    auto presets = models::readPresetSummaries(view(utf8));
    if (!presets) {
        debugLog(QStringLiteral("Failed to refresh presets: ") + presets.error());
        co_return;
    }
    // Reached only after a full parse, so a failed call or unreadable text leaves the old list in
    // place and sends no signal.
    presets_ = std::move(*presets);
    emit presetsChanged();
}

async::Future<Outcome<void>> PresetsState::saveCurrentAsPreset(QString name) {
    const auto life = editor_.life();
    // The look is turned into JSON before the first suspension, so edits made while the save is
    // under way do not get into the preset.
    auto saved = co_await cc::savePreset(name, models::presetLookJson(editor_.image().currentLook()));
    if (!life) co_return std::unexpected(gone());
    if (!saved) {
        const QString error = saved.error().text();
        debugLog(QStringLiteral("Failed to save preset: ") + error);
        co_return std::unexpected(error);
    }
    // A refresh that fails here is only logged, and the save still counts as a success. No member
    // is touched after this wait, so life is not tested again.
    co_await refreshUserPresets();
    co_return Outcome<void>{};
}

async::Future<void> PresetsState::deleteUserPreset(std::int64_t presetId) {
    const auto life = editor_.life();
    auto done = co_await cc::deletePreset(static_cast<std::uint64_t>(presetId));
    if (!life) co_return;
    // The future carries no outcome, so a failure reaches the log and not the caller.
    if (!done) {
        debugLog(QStringLiteral("Failed to delete preset: ") + done.error().text());
        co_return;
    }
    co_await refreshUserPresets();
}

async::Future<Outcome<void>> PresetsState::importXmpPreset(QString name, QString xmp) {
    const auto life = editor_.life();
    auto fail = [](const QString& error) -> Outcome<void> {
        debugLog(QStringLiteral("Failed to import XMP: ") + error);
        return std::unexpected(error);
    };
    auto converted = co_await cc::xmpImport(xmp);
    if (!life) co_return std::unexpected(gone());
    if (!converted) co_return fail(converted.error().text());
    const QByteArray utf8 = converted->toUtf8();
    auto tree = json::parse(view(utf8));
    if (!tree) co_return fail(QString::fromStdString(tree.error()));
    // o and settings point into tree, which has to live until the settings are written out as text
    // below.
    const json::Object* o = tree->if_object();
    if (o == nullptr) co_return fail(QStringLiteral("the XMP conversion did not answer an object"));
    auto settings = o->find("settings");
    if (settings == o->end() || !settings->second.is_object())
        co_return fail(QStringLiteral("the XMP conversion holds no \"settings\" object"));
    auto saved = co_await cc::savePreset(name, QString::fromStdString(json::to_text(settings->second)));
    if (!life) co_return std::unexpected(gone());
    if (!saved) co_return fail(saved.error().text());
    co_await refreshUserPresets();
    co_return Outcome<void>{};
}

async::Future<Outcome<void>> PresetsState::applyUserPreset(std::int64_t presetId) {
    const auto life = editor_.life();
    auto fail = [](const QString& error) -> Outcome<void> {
        debugLog(QStringLiteral("Failed to apply preset: ") + error);
        return std::unexpected(error);
    };
    auto package = co_await cc::loadPreset(static_cast<std::uint64_t>(presetId));
    if (!life) co_return std::unexpected(gone());
    if (!package) co_return fail(package.error().text());
    // An error above means that the call failed; an empty value here means that it worked but
    // found no such preset.
    if (!*package) co_return fail(QStringLiteral("no preset has the id ") + QString::number(presetId));
    const QByteArray utf8 = (*package)->toUtf8();
    auto look = models::readPresetLook(view(utf8));
    if (!look) co_return fail(look.error());
    // An error from the commit goes to the caller as it is, without the log line that fail writes.
    co_return co_await editor_.image().commitLook(*look, QStringLiteral("Apply Preset"));
}

}  // namespace corlith::services
