// Clearing the catalog and the calls that register images in it exclude each other. A folder or
// card import holds the gate shared for its whole run; clear_catalog takes it alone for its check
// and its clearing, or refuses at once, so the catalog is never cleared under an import that is
// still registering files (the job lists alone cannot see an import that starts after the check).
#pragma once

#include <mutex>
#include <shared_mutex>

namespace corlith::api {

class CatalogGate {
public:
    // Held by an import for as long as it registers files; waits while a clearing runs.
    std::shared_lock<std::shared_mutex> registering() { return std::shared_lock(mutex_); }
    // Owns the lock only when no import holds the gate; never waits, so imports never starve.
    std::unique_lock<std::shared_mutex> try_clearing() { return std::unique_lock(mutex_, std::try_to_lock); }

private:
    std::shared_mutex mutex_;
};

inline CatalogGate& catalog_gate() {
    static CatalogGate gate;
    return gate;
}

}  // namespace corlith::api
