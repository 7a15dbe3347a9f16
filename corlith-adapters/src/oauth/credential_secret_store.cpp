/*
 * Keeps named secrets in the desktop's Secret Service through libsecret's synchronous password
 * calls. Each operation first opens the service, so that a missing one is told apart from a failed
 * read or write, and then addresses its entry by the pair of service name and key. GError values
 * end in take_message, which turns them into text and frees them.
 */
#include "oauth/credential_secret_store.hpp"

#include <libsecret/secret.h>

#include "domain/text/utf8.hpp"

namespace corlith::oauth {
namespace {

// Entries match on their attributes alone, so items written under another schema name still count.
const SecretSchema* schema() {
    // Built once and kept for the life of the process, so the returned pointer stays valid. The
    // null entry ends the attribute list.
    static const SecretSchema s = {
        "org.corlith.Credential",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

std::string take_message(GError* error) {
    // Takes ownership of the error: the text is copied before the free, and the caller must not
    // touch the error afterwards. Null gives "unknown error".
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

// Opens the service; its absence is the "unavailable" kind of failure.
std::expected<void, SecretStoreError> open_service() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) return std::unexpected(SecretStoreError::unavailable(take_message(error)));
    // The call is a probe: the reference is dropped at once, and the password calls find the
    // service themselves.
    g_object_unref(service);
    return {};
}

}  // namespace

std::expected<void, std::string> CredentialSecretStore::available() {
    if (auto r = open_service(); !r) return std::unexpected(r.error().text);
    return {};
}

std::expected<void, SecretStoreError> CredentialSecretStore::set_secret(std::string_view key, std::string_view value) {
    if (auto r = open_service(); !r) return r;
    if (!text::is_valid_utf8(value)) return std::unexpected(SecretStoreError::storage("secret is not UTF-8"));
    // The password text is passed to libsecret, which needs it NUL-terminated.
    std::string k(key), v(value), label = service_ + "/" + k;
    GError* error = nullptr;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), v.c_str(), nullptr,
                                             &error, "service", service_.c_str(), "key", k.c_str(), nullptr);
    if (!ok) return std::unexpected(SecretStoreError::storage("set failed: " + take_message(error)));
    return {};
}

std::expected<std::optional<std::string>, SecretStoreError> CredentialSecretStore::get_secret(std::string_view key) {
    if (auto r = open_service(); !r) return std::unexpected(r.error());
    std::string k(key);
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(schema(), nullptr, &error, "service", service_.c_str(), "key", k.c_str(),
                                               nullptr);
    // A null result has two meanings, so the error is tested first: with an error the lookup
    // failed, without one no entry matched, which is an empty optional and not a failure.
    if (error) return std::unexpected(SecretStoreError::storage("get failed: " + take_message(error)));
    if (!found) return std::optional<std::string>{};
    std::string value(found);
    // The text belongs to libsecret's allocator and must go back through its own free function,
    // after the copy is made.
    secret_password_free(found);
    return std::optional<std::string>{std::move(value)};
}

std::expected<void, SecretStoreError> CredentialSecretStore::delete_secret(std::string_view key) {
    if (auto r = open_service(); !r) return r;
    std::string k(key);
    GError* error = nullptr;
    // FALSE without an error means nothing matched, which is success too.
    secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(), "key", k.c_str(), nullptr);
    if (error) return std::unexpected(SecretStoreError::storage("delete failed: " + take_message(error)));
    return {};
}

}  // namespace corlith::oauth
