/*
 * Runs the catalog's shot pass on a background thread and reports its result through a callback.
 * The thread shares a stop flag with its owner, and a mutex orders that flag against the callback.
 */
#include "catalog/catalog_shot_fill.hpp"

#include <system_error>

namespace corlith::catalog {

std::shared_ptr<CatalogShotFill> CatalogShotFill::start(std::shared_ptr<CatalogAdapter> catalog, Done done) {
    std::shared_ptr<CatalogShotFill> fill(new CatalogShotFill());
    // The thread gets a plain pointer: a shared one would keep the object alive from its own
    // thread, and the destructor that stops the pass would wait for the pass to end.
    CatalogShotFill* self = fill.get();
    try {
        fill->thread_ = std::thread([self, catalog = std::move(catalog), done = std::move(done)] {
            auto filled = catalog->fill_missing_shots(self->stop_);
            // stop() sets the flag under this mutex, so the callback has either finished by then
            // or is skipped.
            std::lock_guard lock(self->done_mutex_);
            if (!self->stop_.load() && done) done(std::move(filled));
        });
    } catch (const std::system_error&) {
        return nullptr;
    }
    return fill;
}

void CatalogShotFill::stop() {
    {
        std::lock_guard lock(done_mutex_);
        stop_.store(true);
    }
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

CatalogShotFill::~CatalogShotFill() { stop(); }

}  // namespace corlith::catalog
