// The credential store of the desktop session: the Secret Service through libsecret. Each entry is
// found by the attributes service (the store's service name) and key; values are UTF-8 texts.
// Without a Secret Service every operation fails as unavailable: nothing falls back to a file.
#pragma once

#include <string>

#include "oauth/secret_store.hpp"

namespace corlith::oauth {

class CredentialSecretStore final : public SecretStore {
public:
    explicit CredentialSecretStore(std::string service_name = "corlith") : service_(std::move(service_name)) {}

    [[nodiscard]] std::expected<void, SecretStoreError> set_secret(std::string_view key, std::string_view value) override;
    [[nodiscard]] std::expected<std::optional<std::string>, SecretStoreError> get_secret(std::string_view key) override;
    [[nodiscard]] std::expected<void, SecretStoreError> delete_secret(std::string_view key) override;

    const std::string& service_name() const { return service_; }

    // Whether a Secret Service answers on the session bus, with its error text when none does.
    [[nodiscard]] static std::expected<void, std::string> available();

private:
    std::string service_;
};

}  // namespace corlith::oauth
