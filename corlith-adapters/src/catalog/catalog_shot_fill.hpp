// The one-time pass that gives a catalog older than shots the shots of its images
// (CatalogAdapter::fill_missing_shots) on a thread of its own, after start-up: the first screens
// never wait for it, and it holds the store's lock only for each batch's short write.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "catalog/catalog_adapter.hpp"

namespace corlith::catalog {

class CatalogShotFill {
public:
    // The number of images given their shots, or the error that ended the pass.
    using Done = std::function<void(CatalogResult<std::uint64_t>)>;

    // Starts the pass and returns at once; `done` is called on the pass's thread when it ends.
    // Nothing when no thread could be started (the next start tries again).
    [[nodiscard]] static std::shared_ptr<CatalogShotFill> start(std::shared_ptr<CatalogAdapter> catalog, Done done = {});

    // Stops a pass still running (after the file it reads) and waits for its thread; `done` is not
    // called once this has begun, unless it was called already.
    void stop();
    ~CatalogShotFill();

    CatalogShotFill(const CatalogShotFill&) = delete;
    CatalogShotFill& operator=(const CatalogShotFill&) = delete;

private:
    CatalogShotFill() = default;

    std::atomic<bool> stop_{false};
    std::mutex done_mutex_;  // held while `done` runs, so stop() never passes a call in progress
    std::thread thread_;
};

}  // namespace corlith::catalog
