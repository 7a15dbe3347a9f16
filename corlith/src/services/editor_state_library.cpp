// EditorState: the catalog and its stacks, thumbnails, and the user presets.
#include "async/worker.hpp"
#include "core_client/calls.hpp"
#include "debug/debug_console.hpp"
#include "domain/json/reader.hpp"
#include "services/editor_state.hpp"
#include "services/editor_state_internal.hpp"

namespace corlith::services {

namespace cc = core_client;
using detail::gone;
using detail::view;

// ---- catalog ----

async::Future<void> EditorState::refreshCatalog(QString query) {
    // Kept before the first await, so that a reload started meanwhile, such as the one in
    // setGroupPrimary, already uses the new query.
    query_ = query;
    // The first listing sorts by capture time, descending; later ones use the sort that
    // setSortField left.
    if (!sortInitialized_) {
        sortInitialized_ = true;
        sortField_ = models::CatalogSortField::captureTime;
        sortDescending_ = true;
    }
    // Each call takes a new number and compares it after its awaits. If call 5 starts while call 4
    // waits, call 4 finds 5 in the counter and stores nothing, whichever answer comes first.
    const std::uint64_t seq = ++catalogSeq_;
    const Life life = this->life();
    models::CatalogQuery q;
    // An empty query leaves the text unset instead of asking for an empty text.
    if (!query.isEmpty()) q.text = query;
    q.sort = sortField_;
    q.sortDescending = sortDescending_;
    auto text = co_await cc::searchCatalog(models::catalogQueryJson(q));
    // A newer listing replaces this one.
    if (!life || catalogSeq_ != seq) co_return;
    // A failure is logged and the listing already held stays on screen.
    if (!text) {
        debugLog(QStringLiteral("Catalog refresh failed: ") + text.error().text());
        co_return;
    }
    // A large catalog is read off the UI thread.
    // (A named future: GCC 12 mishandles a lambda temporary inside a co_await operand.)
    auto reading = async::onWorker([utf8 = text->toUtf8()] { return models::readCatalogEntries(view(utf8)); });
    // The lambda owns its copy of the UTF-8 bytes, so the view it parses stays valid on the worker
    // thread whatever happens to this coroutine's locals.
    auto entries = co_await std::move(reading);
    // Checked a second time because the state may have gone, or a newer listing begun, while the
    // worker was reading.
    if (!life || catalogSeq_ != seq) co_return;
    if (!entries) {
        debugLog(QStringLiteral("Catalog refresh failed: ") + entries.error());
        co_return;
    }
    catalog_ = std::move(*entries);
    emit changed();
}

// Works like refreshCatalog but parses on the UI thread and counts with its own number, so that
// listing the entries and listing the stacks do not cancel each other.
async::Future<void> EditorState::refreshGroups() {
    const std::uint64_t seq = ++groupsSeq_;
    const Life life = this->life();
    auto text = co_await cc::listGroups();
    if (!life || groupsSeq_ != seq) co_return;
    if (!text) {
        debugLog(QStringLiteral("Group refresh failed: ") + text.error().text());
        co_return;
    }
    const QByteArray utf8 = text->toUtf8();
    auto groups = models::readCatalogGroups(view(utf8));
    if (!groups) {
        debugLog(QStringLiteral("Group refresh failed: ") + groups.error());
        co_return;
    }
    groups_ = std::move(*groups);
    emit changed();
}

// Choosing the sort already in force costs no call. Otherwise the change is announced before the
// new listing is asked for, so a sort control can update without waiting for the core.
async::Future<void> EditorState::setSortField(models::CatalogSortField field, bool descending, QString query) {
    if (field == sortField_ && descending == sortDescending_) co_return;
    sortField_ = field;
    sortDescending_ = descending;
    emit changed();
    co_await refreshCatalog(query);
}

async::Future<Outcome<void>> EditorState::importCatalogFolder(QString folder) {
    const Life life = this->life();
    beginBusy();
    auto done = co_await cc::importCatalogFolder(folder);
    // Once the state is gone the coroutine leaves without endBusy, since the busy count would be
    // read from a destroyed object. On the exits where it still lives, endBusy must run or the
    // state stays busy.
    if (!life) co_return std::unexpected(gone());
    if (!done) {
        const QString error = done.error().text();
        debugLog(QStringLiteral("Import folder failed: ") + error);
        endBusy();
        co_return std::unexpected(error);
    }
    co_await refreshCatalog();
    if (!life) co_return std::unexpected(gone());
    // The import makes the folder's RAW and JPEG pairs into stacks.
    co_await refreshGroups();
    if (!life) co_return std::unexpected(gone());
    endBusy();
    co_return Outcome<void>{};
}

// Parses the id before beginBusy, so that the early return for an id too large for 64 bits has no
// busy count to give back. After the removal the entries and then the stacks are read again, as a
// stack may have held the removed image.
async::Future<Outcome<void>> EditorState::removeCatalogEntry(QString imageId) {
    const Life life = this->life();
    const auto id = parseNumericId(imageId);
    if (!id) {
        const QString error = QStringLiteral("image id out of range: ") + imageId;
        debugLog(QStringLiteral("Remove catalog entry failed: ") + error);
        co_return std::unexpected(error);
    }
    beginBusy();
    auto done = co_await cc::removeCatalogEntry(*id);
    if (!life) co_return std::unexpected(gone());
    if (!done) {
        const QString error = done.error().text();
        debugLog(QStringLiteral("Remove catalog entry failed: ") + error);
        endBusy();
        co_return std::unexpected(error);
    }
    co_await refreshCatalog();
    if (!life) co_return std::unexpected(gone());
    co_await refreshGroups();
    if (!life) co_return std::unexpected(gone());
    endBusy();
    co_return Outcome<void>{};
}

// Without a query the held listing is counted and the core is not asked. With one, a second search
// without text is made, read on the worker and counted; its entries are dropped and the filtered
// listing on screen stays as it is.
async::Future<Outcome<std::int64_t>> EditorState::catalogTotal() {
    if (query_.isEmpty()) co_return std::int64_t(catalog_.size());
    const Life life = this->life();
    models::CatalogQuery q;
    q.sort = sortField_;
    q.sortDescending = sortDescending_;
    auto text = co_await cc::searchCatalog(models::catalogQueryJson(q));
    if (!life) co_return std::unexpected(gone());
    if (!text) co_return std::unexpected(text.error().text());
    auto reading = async::onWorker([utf8 = text->toUtf8()] { return models::readCatalogEntries(view(utf8)); });
    auto entries = co_await std::move(reading);
    if (!life) co_return std::unexpected(gone());
    if (!entries) co_return std::unexpected(entries.error());
    co_return std::int64_t(entries->size());
}

// Empties the catalog and reads both lists again. The errors are returned, not logged, so telling
// the user is up to the caller.
async::Future<Outcome<std::int64_t>> EditorState::sendClearCatalog() {
    const Life life = this->life();
    auto removed = co_await cc::clearCatalog();
    if (!life) co_return std::unexpected(gone());
    if (!removed) co_return std::unexpected(removed.error().text());
    co_await refreshCatalog();
    if (!life) co_return std::unexpected(gone());
    co_await refreshGroups();
    // The number comes from a local of this coroutine, so no life check is needed after the last
    // refresh.
    co_return models::saturatingInt64(*removed);
}

// The ids are read with parseWholeId, so a text that is not entirely a number is sent as 0.
async::Future<Outcome<void>> EditorState::setGroupPrimary(QString groupId, QString imageId) {
    const Life life = this->life();
    auto done = co_await cc::setGroupPrimary(parseWholeId(groupId), parseWholeId(imageId));
    if (!life) co_return std::unexpected(gone());
    if (!done) co_return std::unexpected(done.error().text());
    co_await refreshGroups();
    if (!life) co_return std::unexpected(gone());
    // Passes the query in force so that the listing keeps its filter. The member is read here,
    // which is why the life check has to come first.
    co_await refreshCatalog(query_);
    co_return Outcome<void>{};
}

async::Future<Outcome<void>> EditorState::setStackState(QString groupId, bool expanded) {
    // The held stack is changed and announced before the core is told, so it opens or closes on
    // screen without waiting for the answer.
    for (models::CatalogGroup& g : groups_) {
        if (g.groupId != groupId) continue;
        if (g.expanded != expanded) {
            g.expanded = expanded;
            emit changed();
        }
        break;
    }
    // From here on no member is touched, so the coroutine needs no life check.
    auto done = co_await cc::setStackState(parseWholeId(groupId), expanded);
    if (!done) co_return std::unexpected(done.error().text());
    co_return Outcome<void>{};
}

// Uses no member of the state and therefore takes no life flag. Both failures, an id out of range
// and an error of the core, are logged and come back as nullopt.
async::Future<std::optional<QByteArray>> EditorState::getThumbnail(QString imageId) {
    const auto id = parseNumericId(imageId);
    if (!id) {
        debugLog(QStringLiteral("Thumbnail failed: image id out of range: ") + imageId);
        co_return std::nullopt;
    }
    auto bytes = co_await cc::getThumbnail(*id);
    if (!bytes) {
        debugLog(QStringLiteral("Thumbnail failed: ") + bytes.error().text());
        co_return std::nullopt;
    }
    co_return std::move(*bytes);
}

// ---- user presets ----

async::Future<void> EditorState::refreshUserPresets() {
    // The presets have their own number, so two overlapping refreshes leave the list of the later
    // one.
    const std::uint64_t seq = ++presetsSeq_;
    const Life life = this->life();
    auto text = co_await cc::listPresets();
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
    presets_ = std::move(*presets);
    emit changed();
}

// A look is the parameter values and the tone curves; commitLook takes the same two apart again.
models::Look EditorState::currentLook() const {
    models::Look look;
    look.values = values_;
    look.curves = curves_;
    return look;
}

async::Future<Outcome<void>> EditorState::saveCurrentAsPreset(QString name) {
    const Life life = this->life();
    // The look is turned into text before the call is awaited, so edits made while the core saves
    // do not get into the preset.
    auto saved = co_await cc::savePreset(name, models::presetLookJson(currentLook()));
    if (!life) co_return std::unexpected(gone());
    if (!saved) {
        const QString error = saved.error().text();
        debugLog(QStringLiteral("Failed to save preset: ") + error);
        co_return std::unexpected(error);
    }
    co_await refreshUserPresets();
    co_return Outcome<void>{};
}

// The list is read again only after a successful deletion; a failure is logged and the held list
// stays.
async::Future<void> EditorState::deleteUserPreset(std::int64_t presetId) {
    const Life life = this->life();
    auto done = co_await cc::deletePreset(static_cast<std::uint64_t>(presetId));
    if (!life) co_return;
    if (!done) {
        debugLog(QStringLiteral("Failed to delete preset: ") + done.error().text());
        co_return;
    }
    co_await refreshUserPresets();
}

// Converts the XMP text through the core, takes the "settings" object out of the answer and saves
// that object alone as the preset: from {"settings":{"a":1}} the text {"a":1} is saved.
async::Future<Outcome<void>> EditorState::importXmpPreset(QString name, QString xmp) {
    const Life life = this->life();
    // Captures nothing, so it logs and wraps an error without touching the state.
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
    // Points into the parsed tree, as does the iterator below, so the tree must stay in scope
    // until the settings are turned back into text.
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

async::Future<Outcome<void>> EditorState::applyUserPreset(std::int64_t presetId) {
    const Life life = this->life();
    auto fail = [](const QString& error) -> Outcome<void> {
        debugLog(QStringLiteral("Failed to apply preset: ") + error);
        return std::unexpected(error);
    };
    auto package = co_await cc::loadPreset(static_cast<std::uint64_t>(presetId));
    if (!life) co_return std::unexpected(gone());
    if (!package) co_return fail(package.error().text());
    // Two levels are told apart: an error means that the call failed, an empty value that the core
    // knows no preset with this id.
    if (!*package) co_return fail(QStringLiteral("no preset has the id ") + QString::number(presetId));
    const QByteArray utf8 = (*package)->toUtf8();
    auto look = models::readPresetLook(view(utf8));
    if (!look) co_return fail(look.error());
    // Goes through the same commit as an edit by hand, so the result of that commit is the result
    // of this call.
    co_return co_await commitLook(*look, QStringLiteral("Apply Preset"));
}

// Puts each parameter and each curve into one list and commits it once, so a whole look is a
// single command. This is a plain function, not a coroutine: the look is copied before it returns
// and the reference need not live longer.
async::Future<Outcome<void>> EditorState::commitLook(const models::Look& look, QString label) {
    ToneValues values;
    for (std::size_t row = 0; row < models::kParamCount; ++row) values.emplace_back(models::paramId(row), look.values[row]);
    for (models::CurveChannel c : models::kCurveChannels)
        values.emplace_back(models::curveParamId(c), look.curves[static_cast<std::size_t>(c)]);
    return commit(std::move(values), std::move(label), QStringLiteral("Command failed: "));
}

}  // namespace corlith::services
