#include "services/import_state.hpp"

#include "app/debug_console.hpp"
#include "core_client/calls.hpp"

namespace corlith::services {

ImportState::ImportState(QObject* parent) : QObject(parent) {}

async::Future<void> ImportState::initialize() {
    auto restored = co_await core_client::restoreImportJobs();
    if (!restored) debugLog(QStringLiteral("Restore import jobs failed: ") + restored.error().text());
    auto jobs = co_await core_client::listImportJobs();
    if (!jobs) {
        debugLog(QStringLiteral("List import jobs failed: ") + jobs.error().text());
        co_return;
    }
    jobs_ = std::move(*jobs);
    emit changed();
}

}  // namespace corlith::services
