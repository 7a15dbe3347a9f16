// Where the accounts and publishing services are reached: the identity provider's four endpoints,
// the Photos and Drive base URLs, and root certificates trusted beside the built-in ones. The
// built-in values are Google's; a settings file in the data folder may replace any of them (a
// test points the program at loopback services whose certificates come from a CA of its own).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "oauth/oauth_config.hpp"

namespace corlith::api {

struct ServiceSettings {
    std::string authorize_url;
    std::string token_url;
    std::string revoke_url;
    std::string userinfo_url;
    std::string photos_base_url;  // without a trailing "/"
    std::string drive_base_url;
    // PEM certificates trusted in addition to the built-in roots; empty when there are none.
    std::string extra_roots_pem;

    static ServiceSettings built_in();
    // `registration`'s client id and secret with these endpoints.
    oauth::OAuthProviderConfig provider_config(oauth::OAuthProviderConfig registration) const;

    bool operator==(const ServiceSettings&) const = default;
};

// The settings file's name in the data folder, beside the catalog.
inline constexpr std::string_view kServiceSettingsFile = "services.json";

// At most this many bytes are read from the settings file and from the certificate file.
inline constexpr std::uintmax_t kMaxServiceSettingsBytes = 64 * 1024;
inline constexpr std::uintmax_t kMaxExtraRootsBytes = 1024 * 1024;

// The settings in `file`, or the built-in ones when there is no such file. A JSON object whose
// members are all optional: "oauth_authorize_url", "oauth_token_url", "oauth_revoke_url",
// "oauth_userinfo_url", "photos_base_url", "drive_base_url" (https URLs) and "extra_ca_file" (a
// PEM file, relative to the settings file's folder). An error names the file and the member, and
// never quotes a value.
[[nodiscard]] std::expected<ServiceSettings, std::string> load_service_settings(const std::filesystem::path& file);

// The same for a text already read from `file`.
[[nodiscard]] std::expected<ServiceSettings, std::string> read_service_settings(std::string_view text,
                                                                                const std::filesystem::path& file);

}  // namespace corlith::api
