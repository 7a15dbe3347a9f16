// The credential store as the account service uses it: values under text keys.
#pragma once

#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "domain/errors/core_errors.hpp"

namespace corlith::oauth {

using errors::SecretStoreError;

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Replaces an existing value.
    [[nodiscard]] virtual std::expected<void, SecretStoreError> set_secret(std::string_view key, std::string_view value) = 0;
    // Nothing when no entry exists.
    [[nodiscard]] virtual std::expected<std::optional<std::string>, SecretStoreError> get_secret(std::string_view key) = 0;
    // A missing entry is no error.
    [[nodiscard]] virtual std::expected<void, SecretStoreError> delete_secret(std::string_view key) = 0;
};

// A store held in memory for the life of the object: for tests and for wiring without a keyring.
class MemorySecretStore final : public SecretStore {
public:
    [[nodiscard]] std::expected<void, SecretStoreError> set_secret(std::string_view key, std::string_view value) override;
    [[nodiscard]] std::expected<std::optional<std::string>, SecretStoreError> get_secret(std::string_view key) override;
    [[nodiscard]] std::expected<void, SecretStoreError> delete_secret(std::string_view key) override;

    // Every entry in key order.
    std::map<std::string, std::string, std::less<>> entries() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> entries_;
};

}  // namespace corlith::oauth
