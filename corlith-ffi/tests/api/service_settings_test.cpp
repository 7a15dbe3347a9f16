// The services file of the data folder: absent means the built-in services; each member replaces
// one; a bad file is refused with its name and the member, never quoting a value; and init_editor
// refuses to start on one, leaving every cell empty.
#include <gtest/gtest.h>

#include <fstream>

#include "api/api.hpp"
#include "api/service_settings.hpp"
#include "api_test_support.hpp"
#include "google_drive/google_drive_client.hpp"
#include "google_photos/google_photos_client.hpp"

namespace corlith::api {
namespace {

using testing::TempFolder;
namespace fs = std::filesystem;

constexpr const char* kPem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----";

void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

TEST(ServiceSettings, AnAbsentFileGivesGooglesServicesAndTheBuildsRegistration) {
    TempFolder data;
    const ServiceSettings s = load_service_settings(data.path() / "services.json").value();
    EXPECT_EQ(s, ServiceSettings::built_in());
    EXPECT_EQ(s.authorize_url, "https://accounts.google.com/o/oauth2/v2/auth");
    EXPECT_EQ(s.token_url, "https://oauth2.googleapis.com/token");
    EXPECT_EQ(s.photos_base_url, google_photos::GooglePhotosClient::kBaseUrl);
    EXPECT_EQ(s.drive_base_url, google_drive::GoogleDriveClient::kBaseUrl);
    EXPECT_EQ(s.extra_roots_pem, "");
    const oauth::OAuthProviderConfig config = s.provider_config(oauth::OAuthProviderConfig::make("id-7", "secret-7"));
    const oauth::OAuthProviderConfig google = oauth::OAuthProviderConfig::make("id-7", "secret-7");
    EXPECT_EQ(config.authorize_url, google.authorize_url);
    EXPECT_EQ(config.revoke_url, google.revoke_url);
    EXPECT_EQ(config.userinfo_url, google.userinfo_url);
    EXPECT_EQ(config.client_id, "id-7");
    EXPECT_EQ(config.client_secret, "secret-7");
}

TEST(ServiceSettings, EachMemberReplacesItsServiceAndTheCaFileIsReadBesideTheSettings) {
    TempFolder data;
    write(data.path() / "ca.pem", kPem);
    write(data.path() / "services.json", R"({
      "oauth_authorize_url": "https://127.0.0.1:4431/auth",
      "oauth_token_url": "https://127.0.0.1:4431/token",
      "oauth_revoke_url": "https://127.0.0.1:4431/revoke",
      "oauth_userinfo_url": "https://localhost:4431/userinfo",
      "photos_base_url": "https://127.0.0.1:4431/",
      "drive_base_url": "https://[::1]:4432",
      "extra_ca_file": "ca.pem"
    })");
    const ServiceSettings s = load_service_settings(data.path() / "services.json").value();
    EXPECT_EQ(s.authorize_url, "https://127.0.0.1:4431/auth");
    EXPECT_EQ(s.token_url, "https://127.0.0.1:4431/token");
    EXPECT_EQ(s.revoke_url, "https://127.0.0.1:4431/revoke");
    EXPECT_EQ(s.userinfo_url, "https://localhost:4431/userinfo");
    EXPECT_EQ(s.photos_base_url, "https://127.0.0.1:4431");  // request paths bring their own "/"
    EXPECT_EQ(s.drive_base_url, "https://[::1]:4432");
    EXPECT_EQ(s.extra_roots_pem, std::string("\n") + kPem + "\n");
    const oauth::OAuthProviderConfig config = s.provider_config(oauth::OAuthProviderConfig::make("id-7"));
    EXPECT_EQ(config.token_url, "https://127.0.0.1:4431/token");
    EXPECT_EQ(config.client_id, "id-7");

    // One member alone leaves the others built in.
    write(data.path() / "services.json", R"({"drive_base_url":"https://drive.test"})");
    ServiceSettings expected = ServiceSettings::built_in();
    expected.drive_base_url = "https://drive.test";
    EXPECT_EQ(load_service_settings(data.path() / "services.json").value(), expected);
}

TEST(ServiceSettings, ABadFileIsRefusedNamingTheFileAndTheMemberButNoValue) {
    TempFolder data;
    const fs::path file = data.path() / "services.json";
    const std::string f = file.string() + ": ";
    write(data.path() / "empty.pem", "no certificate here");
    const std::string url_rule =
        "must be an https URL: \"https://\", a host, and no spaces, user name, query or fragment";
    struct Case {
        const char* what;
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"not JSON", "{\"drive_base_url\":", f + "not valid JSON: "},
        {"not an object", "[]", f + "must hold a JSON object"},
        {"unknown member", R"({"drive_url":"https://x"})", f + "unknown field \"drive_url\" "},
        {"not a text", R"({"oauth_token_url":443})", f + "field \"oauth_token_url\" must be a text"},
        {"plain http", R"({"oauth_token_url":"http://127.0.0.1:80/token"})", f + "field \"oauth_token_url\" " + url_rule},
        {"no host", R"({"photos_base_url":"https:///v1"})", f + "field \"photos_base_url\" " + url_rule},
        {"only a port", R"({"photos_base_url":"https://:443"})", f + "field \"photos_base_url\" " + url_rule},
        {"a password", R"({"drive_base_url":"https://me:hunter2@drive.test"})", f + "field \"drive_base_url\" " + url_rule},
        {"a query", R"({"oauth_revoke_url":"https://id.test/revoke?key=hunter2"})", f + "field \"oauth_revoke_url\" " + url_rule},
        {"a space", R"({"oauth_userinfo_url":"https://id.test/user info"})", f + "field \"oauth_userinfo_url\" " + url_rule},
        {"no CA name", R"({"extra_ca_file":""})", f + "field \"extra_ca_file\" must name a file"},
        {"missing CA", R"({"extra_ca_file":"gone.pem"})",
         f + "field \"extra_ca_file\" names a file that cannot be read: No such file or directory"},
        {"CA without certificate", R"({"extra_ca_file":"empty.pem"})",
         f + "field \"extra_ca_file\" names a file that holds no PEM certificate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(file, c.text);
        auto r = load_service_settings(file);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
        EXPECT_EQ(r.error().find("hunter2"), std::string::npos) << r.error();
    }

    write(file, std::string(kMaxServiceSettingsBytes + 1, ' '));
    EXPECT_EQ(load_service_settings(file).error(), f + "is larger than 65536 bytes");
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_TRUE(load_service_settings(file).error().starts_with(f + "cannot be read")) << load_service_settings(file).error();
}

TEST(ServiceSettings, InitEditorRefusesABadFileAndFillsNoCell) {
    CORLITH_REQUIRE_FRESH_CELLS();
    TempFolder data;
    write(data.path() / "services.json", R"({"drive_base_url":"http://127.0.0.1:9"})");
    const std::string r = testing::err(init_editor((data.path() / "catalog.db").string()));
    EXPECT_EQ(r, "Failed to init services: " + (data.path() / "services.json").string() +
                     ": field \"drive_base_url\" must be an https URL: \"https://\", a host, and no spaces, user "
                     "name, query or fragment");
    EXPECT_TRUE(testing::cells_are_empty());
    EXPECT_FALSE(fs::exists(data.path() / "catalog.db"));

    write(data.path() / "services.json", R"({"drive_base_url":"https://127.0.0.1:9"})");
    testing::ok(init_editor((data.path() / "catalog.db").string()), "init");
    EXPECT_FALSE(testing::cells_are_empty());
}

}  // namespace
}  // namespace corlith::api
