/*
 * Keeps secrets in a sorted map behind one mutex, so calls from several threads take turns.
 * Nothing is written elsewhere, and none of these methods returns an error.
 */
#include "oauth/secret_store.hpp"

namespace corlith::oauth {

std::expected<void, SecretStoreError> MemorySecretStore::set_secret(std::string_view key, std::string_view value) {
    std::lock_guard lock(mutex_);
    entries_.insert_or_assign(std::string(key), std::string(value));
    return {};
}

std::expected<std::optional<std::string>, SecretStoreError> MemorySecretStore::get_secret(std::string_view key) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    // Absence is a success holding an empty optional, distinct from a stored empty string.
    if (it == entries_.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
}

std::expected<void, SecretStoreError> MemorySecretStore::delete_secret(std::string_view key) {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(key); it != entries_.end()) entries_.erase(it);
    return {};
}

std::map<std::string, std::string, std::less<>> MemorySecretStore::entries() const {
    std::lock_guard lock(mutex_);
    // Copied under the lock, so the caller can walk it while others write.
    return entries_;
}

}  // namespace corlith::oauth
