// The check of every page of the catalog file that opening it does not make: SQLite's quick check,
// on a read-only connection of its own, so that the store's connection stays free for the first
// screens while a large catalog is read.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sqlite/database.hpp"

namespace corlith::catalog {

// One sentence for the UI, or nothing when the file is sound. A check stopped through `stop`, or
// one that could not start, finds nothing.
[[nodiscard]] std::vector<std::string> check_catalog_pages(const std::filesystem::path& db,
                                                           const std::atomic<bool>* stop = nullptr);

class CatalogPageCheck {
public:
    using Done = std::function<void(std::vector<std::string> findings)>;

    // Runs the check on a thread of its own; `done` receives the findings when it ends, on that
    // thread. Nothing when no thread could be started.
    [[nodiscard]] static std::shared_ptr<CatalogPageCheck> start(std::filesystem::path db, Done done);

    // Stops a check still running and waits for its thread; `done` is not called once this has
    // begun, unless it was called already.
    void stop();
    ~CatalogPageCheck();

    CatalogPageCheck(const CatalogPageCheck&) = delete;
    CatalogPageCheck& operator=(const CatalogPageCheck&) = delete;

private:
    CatalogPageCheck() = default;

    std::atomic<bool> stop_{false};
    std::mutex done_mutex_;  // held while `done` runs, so stop() never passes a call in progress
    std::thread thread_;
};

}  // namespace corlith::catalog
