/*
 * Reads service addresses from a JSON settings file and lays them over the built-in values. The
 * loader answers a missing file with the built-in values and otherwise hands a size-limited text
 * to the parser. Members are checked one by one and written to a local copy, so a fault gives an
 * error and never half-applied settings. The four endpoint URLs can then be put onto a client
 * registration.
 */
#include "api/service_settings.hpp"

#include <array>
#include <fstream>
#include <system_error>

#include "domain/json/reader.hpp"
#include "domain/text/utf8.hpp"
#include "google_drive/google_drive_client.hpp"
#include "google_photos/google_photos_client.hpp"

namespace corlith::api {

namespace {

enum class Field : std::uint8_t { Authorize, Token, Revoke, UserInfo, PhotosBase, DriveBase, ExtraCa };

struct Member {
    std::string_view name;
    Field field;
};

// The accepted member names; a new one also needs a Field value and a case in the switch below.
// Keep the array size equal to the number of entries: a spare slot would have an empty name and
// match a JSON member named "".
constexpr std::array<Member, 7> kMembers{{
    {"oauth_authorize_url", Field::Authorize},
    {"oauth_token_url", Field::Token},
    {"oauth_revoke_url", Field::Revoke},
    {"oauth_userinfo_url", Field::UserInfo},
    {"photos_base_url", Field::PhotosBase},
    {"drive_base_url", Field::DriveBase},
    {"extra_ca_file", Field::ExtraCa},
}};

constexpr std::string_view kBadUrl =
    "must be an https URL: \"https://\", a host, and no spaces, user name, query or fragment";

// "https://host[:port][/path]" in printable ASCII. A user name or password has no place in a
// service address and would be a secret in a settings file.
bool is_service_url(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (!url.starts_with(scheme)) return false;
    for (char c : url) {
        const auto b = static_cast<unsigned char>(c);
        // Refuses control characters, the space, DEL and all non-ASCII bytes. The listed
        // characters are refused anywhere, so an "@" in the path fails too.
        if (b <= 0x20 || b >= 0x7f || c == '?' || c == '#' || c == '\\' || c == '@') return false;
    }
    const std::string_view rest = url.substr(scheme.size());
    const std::string_view authority = rest.substr(0, rest.find('/'));
    return !authority.empty() && authority.front() != ':';
}

// The size is tested before the buffer is allocated, and exactly that many bytes are read, so a
// file that shrinks in between fails. The error texts are sentence ends, which the callers
// complete with the file or member.
std::expected<std::string, std::string> read_small_file(const std::filesystem::path& file, std::uintmax_t limit) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec) return std::unexpected("cannot be read: " + ec.message());
    if (size > limit) return std::unexpected("is larger than " + std::to_string(limit) + " bytes");
    std::ifstream in(file, std::ios::binary);
    std::string text(static_cast<std::size_t>(size), '\0');
    if (!in || !in.read(text.data(), static_cast<std::streamsize>(text.size())))
        return std::unexpected(std::string("cannot be read"));
    return text;
}

std::string named(const std::filesystem::path& file) { return text::repair_utf8(file.native()); }

}  // namespace

ServiceSettings ServiceSettings::built_in() {
    const oauth::OAuthProviderConfig google = oauth::OAuthProviderConfig::make({});
    // Filled by position with strings throughout, so a wrong order would still compile. The last,
    // empty member is extra_roots_pem.
    return {google.authorize_url,
            google.token_url,
            google.revoke_url,
            google.userinfo_url,
            std::string(google_photos::GooglePhotosClient::kBaseUrl),
            std::string(google_drive::GoogleDriveClient::kBaseUrl),
            {}};
}

oauth::OAuthProviderConfig ServiceSettings::provider_config(oauth::OAuthProviderConfig registration) const {
    registration.authorize_url = authorize_url;
    registration.token_url = token_url;
    registration.revoke_url = revoke_url;
    registration.userinfo_url = userinfo_url;
    return registration;
}

std::expected<ServiceSettings, std::string> read_service_settings(std::string_view text, const std::filesystem::path& file) {
    const std::string where = named(file) + ": ";
    auto tree = json::parse(text);
    if (!tree) return std::unexpected(where + "not valid JSON: " + tree.error());
    const json::Object* object = tree->if_object();
    if (!object) return std::unexpected(where + "must hold a JSON object");

    ServiceSettings settings = ServiceSettings::built_in();
    for (const auto& [name, value] : *object) {
        const Member* member = nullptr;
        for (const Member& m : kMembers)
            if (m.name == name) member = &m;
        const std::string field = "field \"" + text::repair_utf8(name) + "\" ";
        // An unknown name is an error, so a misspelt member cannot quietly leave a built-in
        // address in use.
        if (!member) return std::unexpected(where + "unknown " + field);
        const std::string* string = value.if_string();
        if (!string) return std::unexpected(where + field + "must be a text");
        if (member->field == Field::ExtraCa) {
            std::filesystem::path ca(*string);
            // Tested before the path is used, as an empty name joined to the folder would point at
            // the folder itself. For "/data/services.json", "ca.pem" becomes "/data/ca.pem".
            if (string->empty()) return std::unexpected(where + field + "must name a file");
            if (ca.is_relative()) ca = file.parent_path() / ca;
            auto pem = read_small_file(ca, kMaxExtraRootsBytes);
            if (!pem) return std::unexpected(where + field + "names a file that " + pem.error());
            if (pem->find("-----BEGIN CERTIFICATE-----") == std::string::npos)
                return std::unexpected(where + field + "names a file that holds no PEM certificate");
            // A bundle without a final line break would run into the next certificate.
            settings.extra_roots_pem = "\n" + *pem + "\n";
            continue;
        }
        if (!is_service_url(*string)) return std::unexpected(where + field + std::string(kBadUrl));
        std::string url = *string;
        switch (member->field) {
            case Field::Authorize: settings.authorize_url = std::move(url); break;
            case Field::Token: settings.token_url = std::move(url); break;
            case Field::Revoke: settings.revoke_url = std::move(url); break;
            case Field::UserInfo: settings.userinfo_url = std::move(url); break;
            case Field::PhotosBase:
            case Field::DriveBase:
                // Request paths are appended to the base, each with its own leading "/".
                while (url.ends_with('/')) url.pop_back();
                (member->field == Field::PhotosBase ? settings.photos_base_url : settings.drive_base_url) = std::move(url);
                break;
            // Not reached: the certificate member has already gone on to the next one above.
            case Field::ExtraCa: break;
        }
    }
    return settings;
}

std::expected<ServiceSettings, std::string> load_service_settings(const std::filesystem::path& file) {
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    // Tested before `ec`, which may be set for a missing file as well; the other order could turn
    // the normal case of no settings file into an error. Other failures, such as a denied access,
    // are reported instead of falling back to the built-in values.
    if (status.type() == std::filesystem::file_type::not_found) return ServiceSettings::built_in();
    if (ec) return std::unexpected(named(file) + ": cannot be read: " + ec.message());
    auto text = read_small_file(file, kMaxServiceSettingsBytes);
    if (!text) return std::unexpected(named(file) + ": " + text.error());
    return read_service_settings(*text, file);
}

}  // namespace corlith::api
