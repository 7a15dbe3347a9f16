// CatalogState: the catalog listing, its stacks and the stored thumbnails.
#include "services/catalog_state.hpp"

#include "async/worker.hpp"
#include "core_client/calls.hpp"
#include "debug/debug_console.hpp"
#include "domain/json/reader.hpp"
#include "services/catalog_model.hpp"
#include "services/editor_state.hpp"
#include "services/editor_state_internal.hpp"

namespace corlith::services {

namespace cc = core_client;
using detail::gone;
using detail::view;

// The model's constructor runs a rebuild that reads this object, so model_ must stay the last
// member declared: the entries, stacks and editor reference are then ready. The editor's image
// part must exist by now too, as the rebuild asks it for the open path. As a child of this object
// the model is deleted by Qt.
CatalogState::CatalogState(EditorState& editor)
    : editor_(editor), model_(new CatalogModel(*this, editor.image(), this)) {}

CatalogState::~CatalogState() = default;

// An entry matches on either the canonical path or the path as it was opened, and the first match
// wins. The pointer holds until the listing is replaced.
const models::CatalogEntry* CatalogState::activeCatalogEntry() const {
    const ImageState& image = editor_.image();
    if (!image.openedPath()) return nullptr;
    for (const models::CatalogEntry& e : catalog_)
        if (e.filePath == image.canonicalPath() || e.filePath == *image.openedPath()) return &e;
    return nullptr;
}

// ---- catalog ----

async::Future<void> CatalogState::refreshCatalog(QString query) {
    // A call without an argument clears the stored search as well, so callers that want to keep it
    // must pass query_.
    query_ = query;
    if (!sortInitialized_) {
        sortInitialized_ = true;
        sortField_ = models::CatalogSortField::captureTime;
        sortDescending_ = true;
        emit sortChanged();
    }
    // Each request takes the next number and compares it after every wait. If requests 4 and 5 are
    // both in flight, the answer to 4 finds the counter at 5 and is dropped, whichever arrives
    // first. The life token is tested before the counter, because the counter may not be read once
    // the editor is gone.
    const std::uint64_t seq = ++catalogSeq_;
    const auto life = editor_.life();
    models::CatalogQuery q;
    if (!query.isEmpty()) q.text = query;
    q.sort = sortField_;
    q.sortDescending = sortDescending_;
    auto text = co_await cc::searchCatalog(models::catalogQueryJson(q));
    // A newer listing replaces this one.
    if (!life || catalogSeq_ != seq) co_return;
    // A failed request leaves the former listing in place and emits nothing.
    if (!text) {
        debugLog(QStringLiteral("Catalog refresh failed: ") + text.error().text());
        co_return;
    }
    // A large catalog is read off the UI thread.
    // (A named future: GCC 12 mishandles a lambda temporary inside a co_await operand.)
    auto reading = async::onWorker([utf8 = text->toUtf8()] { return models::readCatalogEntries(view(utf8)); });
    auto entries = co_await std::move(reading);
    // Checked a second time, since a newer request may have started while the worker was reading.
    if (!life || catalogSeq_ != seq) co_return;
    if (!entries) {
        debugLog(QStringLiteral("Catalog refresh failed: ") + entries.error());
        co_return;
    }
    // Replacing the vector invalidates the positions held by the model's rows, so the signal
    // follows at once to have them rebuilt.
    catalog_ = std::move(*entries);
    emit catalogChanged();
}

// Has its own counter, so that reading the stacks and listing the entries never cancel each other.
// The reading follows the same pattern but parses on the calling thread.
async::Future<void> CatalogState::refreshGroups() {
    const std::uint64_t seq = ++groupsSeq_;
    const auto life = editor_.life();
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
    emit stacksChanged();
}

async::Future<void> CatalogState::setSortField(models::CatalogSortField field, bool descending, QString query) {
    // An unchanged order sends no request, whatever query comes with it.
    if (field == sortField_ && descending == sortDescending_) co_return;
    sortField_ = field;
    sortDescending_ = descending;
    emit sortChanged();
    co_await refreshCatalog(query);
}

async::Future<Outcome<void>> CatalogState::importCatalogFolder(QString folder) {
    const auto life = editor_.life();
    // The matching endBusy is in endEntriesChange, on its failure path and its success path alike,
    // so each path from here must reach it while the editor lives.
    editor_.beginBusy();
    auto done = co_await cc::importCatalogFolder(folder);
    if (!life) co_return std::unexpected(gone());
    // The import makes the folder's RAW and JPEG pairs into stacks: the stacks are read again too.
    std::optional<QString> error;
    if (!done) error = done.error().text();
    // (A named future: GCC 12 mishandles temporaries inside a co_await operand.)
    auto ending = endEntriesChange(std::move(error), QStringLiteral("Import folder failed: "));
    auto outcome = co_await std::move(ending);
    co_return outcome;
}

async::Future<Outcome<void>> CatalogState::endEntriesChange(std::optional<QString> error, QString failurePrefix) {
    const auto life = editor_.life();
    if (error) {
        debugLog(failurePrefix + *error);
        editor_.endBusy();
        co_return std::unexpected(*error);
    }
    // Listed without a query, which drops the current search and shows the whole catalog after the
    // change. The busy state lasts until both reads are over. A read that fails is only logged:
    // the outcome tells whether the core made the change.
    co_await refreshCatalog();
    if (!life) co_return std::unexpected(gone());
    co_await refreshGroups();
    if (!life) co_return std::unexpected(gone());
    editor_.endBusy();
    co_return Outcome<void>{};
}

async::Future<Outcome<void>> CatalogState::removeCatalogEntry(QString imageId) {
    const auto life = editor_.life();
    // The id is parsed before beginBusy, so a refused id can return without a busy state to end.
    const auto id = parseNumericId(imageId);
    if (!id) {
        const QString error = QStringLiteral("image id out of range: ") + imageId;
        debugLog(QStringLiteral("Remove catalog entry failed: ") + error);
        co_return std::unexpected(error);
    }
    editor_.beginBusy();
    auto done = co_await cc::removeCatalogEntry(*id);
    if (!life) co_return std::unexpected(gone());
    std::optional<QString> error;
    if (!done) error = done.error().text();
    // (A named future: GCC 12 mishandles temporaries inside a co_await operand.)
    auto ending = endEntriesChange(std::move(error), QStringLiteral("Remove catalog entry failed: "));
    auto outcome = co_await std::move(ending);
    co_return outcome;
}

// The second listing stays local: it leaves catalog_, query_ and the request counter alone, and so
// neither replaces the shown entries nor overtakes a refresh in flight.
async::Future<Outcome<std::int64_t>> CatalogState::catalogTotal() {
    if (query_.isEmpty()) co_return std::int64_t(catalog_.size());
    const auto life = editor_.life();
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

async::Future<Outcome<std::int64_t>> CatalogState::sendClearCatalog() {
    const auto life = editor_.life();
    auto removed = co_await cc::clearCatalog();
    if (!life) co_return std::unexpected(gone());
    if (!removed) co_return std::unexpected(removed.error().text());
    co_await refreshCatalog();
    if (!life) co_return std::unexpected(gone());
    co_await refreshGroups();
    // No life check is needed after the last wait, because only the local result is used.
    co_return models::saturatingInt64(*removed);
}

async::Future<Outcome<void>> CatalogState::setGroupPrimary(QString groupId, QString imageId) {
    const auto life = editor_.life();
    auto done = co_await cc::setGroupPrimary(parseWholeId(groupId), parseWholeId(imageId));
    if (!life) co_return std::unexpected(gone());
    if (!done) co_return std::unexpected(done.error().text());
    // Here the search is kept: the listing is read again with query_, unlike after an import or a
    // removal.
    co_await refreshGroups();
    if (!life) co_return std::unexpected(gone());
    co_await refreshCatalog(query_);
    co_return Outcome<void>{};
}

// The fold state is not part of a CatalogRow, so the model's rebuild finds the same rows and
// repaints them without a reset. The core is told even when the local stack already had this state
// or is not in the list. Nothing of this object is used after the wait, hence no life token.
async::Future<Outcome<void>> CatalogState::setStackState(QString groupId, bool expanded) {
    for (models::CatalogGroup& g : groups_) {
        if (g.groupId != groupId) continue;
        if (g.expanded != expanded) {
            g.expanded = expanded;
            emit stacksChanged();
        }
        break;
    }
    auto done = co_await cc::setStackState(parseWholeId(groupId), expanded);
    if (!done) co_return std::unexpected(done.error().text());
    co_return Outcome<void>{};
}

// A malformed id and a failed call both give nullopt, with the reason in the debug console.
async::Future<std::optional<QByteArray>> CatalogState::getThumbnail(QString imageId) {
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

void CatalogState::setSelectedImageIds(std::vector<QString> ids) {
    // Setting the same ids in the same order emits nothing, so a listener that writes the
    // selection back cannot start a loop of signals.
    if (ids == selected_) return;
    selected_ = std::move(ids);
    emit selectionChanged();
}

std::vector<QString> CatalogState::batchImageIds() const {
    if (!selected_.empty()) return selected_;
    if (const models::CatalogEntry* open = activeCatalogEntry()) return {open->imageId};
    return {};
}

}  // namespace corlith::services
