// init_editor: the services file of the data folder read, every service built on one database
// file, in the fixed order of its steps, then the five service cells filled. The catalog's lock
// comes first: a catalog another process has open is refused. A failure to open a store returns
// before any cell is touched; a second call builds everything again, finds the account cell
// filled and releases what it built. After a start that filled the cells, the catalog's pages are
// checked and the shots its images lack are read off the start-up path, and the stores are closed
// (and the lock let go) when the core shuts down.
#include <array>
#include <system_error>

#include "api/api.hpp"
#include "api/core_shutdown.hpp"
#include "api/global_account_proxy.hpp"
#include "api/path_argument.hpp"
#include "api/service_settings.hpp"
#include "api/service_cells.hpp"
#include "application/import/import_service.hpp"
#include "application/mod/editor_session.hpp"
#include "catalog/catalog_adapter.hpp"
#include "catalog/catalog_check.hpp"
#include "catalog/catalog_shot_fill.hpp"
#include "corlith_bridge.h"
#include "color_profile/color_profile_adapter.hpp"
#include "domain/image/image_loader.hpp"
#include "domain/text/utf8.hpp"
#include "export/export_adapter.hpp"
#include "google_drive/google_drive_publisher.hpp"
#include "google_photos/google_photos_publisher.hpp"
#include "http/http_transport.hpp"
#include "job_store/job_store_adapter.hpp"
#include "oauth/browser_opener.hpp"
#include "oauth/credential_secret_store.hpp"
#include "oauth/oauth_account_adapter.hpp"
#include "oauth/oauth_handshake.hpp"
#include "platform/catalog_lock.hpp"
#include "platform/fs_import_io.hpp"
#include "platform/fs_volume_lister.hpp"
#include "presets/preset_store_adapter.hpp"
#include "watermark/watermark_renderer_adapter.hpp"
#include "xmp/xmp_adapter.hpp"

namespace corlith::api {

namespace {

// The browser sign-in as the OAUTH_SIGN_IN cell holds it.
class HandshakeSignIn final : public BrowserSignIn {
public:
    explicit HandshakeSignIn(oauth::OAuthHandshake handshake) : handshake_(std::move(handshake)) {}
    std::expected<ports::AccountState, std::string> sign_in_with_browser(ports::CloudProvider provider) override {
        auto state = handshake_.sign_in_with_browser(provider);
        if (!state) return std::unexpected(state.error().display());
        return std::move(*state);
    }

private:
    oauth::OAuthHandshake handshake_;
};

// The files of a database that this call creates, removed again when the stores cannot be opened:
// on a full disk SQLite leaves an empty file that a later start would open as an empty catalog.
class NewDatabaseFiles {
public:
    explicit NewDatabaseFiles(const std::filesystem::path& db) : keep_(db.empty()) {
        for (std::size_t i = 0; i < kSuffixes.size(); ++i) {
            std::filesystem::path p = db;
            p += kSuffixes[i];
            std::error_code ec;
            // A link or any other entry that is there already is not this call's to remove.
            created_[i] = std::filesystem::symlink_status(p, ec).type() == std::filesystem::file_type::not_found;
            paths_[i] = std::move(p);
        }
    }
    void keep() { keep_ = true; }
    // Runs after the stores that failed to open are gone (declared before them).
    ~NewDatabaseFiles() {
        if (keep_) return;
        for (std::size_t i = 0; i < kSuffixes.size(); ++i) {
            std::error_code ec;
            if (created_[i]) std::filesystem::remove(paths_[i], ec);
        }
    }
    NewDatabaseFiles(const NewDatabaseFiles&) = delete;
    NewDatabaseFiles& operator=(const NewDatabaseFiles&) = delete;

private:
    static constexpr std::array<const char*, 4> kSuffixes = {"", "-wal", "-shm", "-journal"};
    std::array<std::filesystem::path, 4> paths_;
    std::array<bool, 4> created_{};
    bool keep_ = false;
};

// A start-up finding about the catalog reaches the UI as a failed "catalog_check" job of the
// session, its message the finding: the job list is what the UI reads after start-up, and the API
// has no other channel for a warning.
void report_catalog_finding(session::EditorSession& session, std::string message) {
    jobs::JobRegistry& jobs = session.job_registry();
    const jobs::JobId id = jobs.create_job_record(std::string(kCatalogCheckJobKind), 0, 0, 0);
    (void)jobs.start_job_record(id);
    (void)jobs.fail_job_record(id, std::move(message));
}

// Why the catalog could not be locked, as init_editor answers it.
std::string lock_failure(const platform::CatalogLockError& e, const std::filesystem::path& db) {
    if (e.kind == platform::CatalogLockError::Kind::HeldElsewhere) {
        std::string text = CORLITH_CATALOG_IN_USE;
        text += e.holder_pid ? " (process " + std::to_string(*e.holder_pid) + "): " : std::string(" (process id unknown): ");
        text += text::repair_utf8(db.native());
        return text;
    }
    return "Failed to init catalog: the lock file " + text::repair_utf8(platform::CatalogLock::lock_file(db).native()) +
           " cannot be used: " + e.io.message();
}

constexpr std::uint64_t kTierMaxBytes = 268'435'456;  // 256 MiB per cache tier
constexpr std::uint64_t kTierMaxItems = 64;
constexpr std::chrono::seconds kHttpTimeout{30};
constexpr std::string_view kCredentialService = "corlith";

}  // namespace

ApiResult<void> init_editor(std::string db_path) {
    if (auto refused = refused_path("Failed to init catalog: ", "database path", db_path))
        return std::unexpected(std::move(*refused));
    const std::filesystem::path path(db_path);
    // Where the accounts and publishing services are reached: read once, from the data folder.
    auto services = load_service_settings((path.has_parent_path() ? path.parent_path() : std::filesystem::path(".")) /
                                          kServiceSettingsFile);
    if (!services) return std::unexpected("Failed to init services: " + services.error());
    // The folders the catalog's open would make, made first for the lock file beside the catalog.
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return std::unexpected("Failed to init catalog: " + ports::CatalogError::io_error(ec).display());
    }
    // One running program per catalog: a second one would overwrite this one's edits with its own
    // copies and number its jobs from the same ids. Held until the core shuts down (or the process
    // ends); taken before anything is opened and let go after what a failed call made is removed.
    auto locked = platform::CatalogLock::acquire(path);
    if (!locked) return std::unexpected(lock_failure(locked.error(), path));
    NewDatabaseFiles new_files(path);

    // 1-2: the image loader and the catalog store (which runs its migrations).
    auto loader = std::make_shared<image::ImageFileLoader>();
    auto catalog_open = catalog::CatalogAdapter::open(path);
    if (!catalog_open) return std::unexpected("Failed to init catalog: " + catalog_open.error().display());
    std::shared_ptr<catalog::CatalogAdapter> catalog = std::move(*catalog_open);

    // 3-4: colour profiles over the lookup-table cache, the export encoder.
    auto color_profile = std::make_shared<adapters::ColorProfileAdapter>(adapters::new_lut_cache());
    auto export_port = std::make_shared<adapters::ExportAdapter>();

    // 5-6: the job store and the preset store, each with a connection of its own to the one file.
    auto job_store_open = job_store::JobStoreAdapter::open(path);
    if (!job_store_open) return std::unexpected("Failed to init job store: " + job_store_open.error());
    std::shared_ptr<job_store::JobStoreAdapter> job_store = std::move(*job_store_open);
    // One job-id source for both registries, above every stored job, so no row replaces another's.
    auto largest = job_store->largest_job_id();
    if (!largest) return std::unexpected("Failed to init job store: " + largest.error().display());
    auto job_ids = std::make_shared<jobs::JobIdAllocator>(*largest);
    // With the lock newly taken, no other program has the catalog: a job stored as under way was
    // left by one that has ended. Best effort: rows left as they are still come back paused.
    if (locked->first) (void)job_store->settle_interrupted_jobs();
    auto preset_open = presets::PresetStoreAdapter::open(path);
    if (!preset_open) return std::unexpected("Failed to init preset store: " + preset_open.error().display());
    std::shared_ptr<presets::PresetStoreAdapter> preset_store = std::move(*preset_open);
    new_files.keep();

    // 7: the XMP converter and the watermark renderer.
    auto xmp_converter = std::make_shared<xmp::XmpAdapter>();
    auto watermark_renderer = std::make_shared<adapters::WatermarkRendererAdapter>();

    // 8: the editor session.
    auto session = std::make_shared<session::EditorSession>(loader, catalog, color_profile, export_port);
    session->with_job_store(job_store)
        .with_preset_store(preset_store)
        .with_xmp_converter(xmp_converter)
        .with_watermark_renderer(watermark_renderer)
        .with_cache_limits(kTierMaxBytes, kTierMaxItems)
        .with_job_registry(jobs::JobRegistryConfig::standard())
        .with_job_id_allocator(job_ids)
        // Beside the catalog, one per catalog file: the pixels of each image's mask layers.
        .with_layer_mask_folder(std::filesystem::path(path) += ".masks");

    // 9-12: one HTTP transport for every client (the built-in roots, and any the settings add),
    // the browser, the provider settings, the credential store and the account service.
    auto transport = std::make_shared<http::HttpTransport>(
        kHttpTimeout, std::string(http::built_in_roots()) + services->extra_roots_pem);
    auto browser = std::make_shared<oauth::SystemBrowserOpener>();
    const oauth::OAuthProviderConfig config = services->provider_config(oauth::OAuthProviderConfig::built_in());
    auto secrets = std::make_shared<oauth::CredentialSecretStore>(std::string(kCredentialService));
    auto accounts = std::make_shared<oauth::OAuthAccountAdapter>(config, secrets, transport);

    // 13: the browser sign-in; a cell already filled keeps its first value without a word.
    oauth_sign_in_cell().set(
        std::make_shared<HandshakeSignIn>(oauth::OAuthHandshake(config, transport, browser, accounts)));

    // 14-16: the Photos and Drive clients reach the account service through the ACCOUNT cell at
    // the time of each call; the Drive publisher also browses Drive folders.
    auto photos_client = std::make_shared<google_photos::GooglePhotosClient>(std::make_shared<GlobalAccountProxy>(), transport,
                                                                            services->photos_base_url);
    auto photos = std::make_shared<google_photos::GooglePhotosPublisher>(accounts, photos_client);
    auto drive_client = std::make_shared<google_drive::GoogleDriveClient>(std::make_shared<GlobalAccountProxy>(), transport,
                                                                          services->drive_base_url);
    auto drive = std::make_shared<google_drive::GoogleDrivePublisher>(accounts, drive_client);
    session->with_publisher(ports::CloudProvider::GooglePhotos, photos)
        .with_publisher(ports::CloudProvider::GoogleDrive, drive)
        .with_folder_browser(ports::CloudProvider::GoogleDrive, drive);

    // 17-19: the account, editor and Drive cells.
    if (!account_cell().set(accounts)) return std::unexpected(std::string(kAccountAlreadyInitialized));
    if (!editor_cell().set(session)) return std::unexpected(std::string(kEditorAlreadyInitialized));
    if (!drive_folder_browser_cell().set(drive)) return std::unexpected(std::string(kDriveAlreadyInitialized));

    // 20-21: the import service with its own registry (drawing from the same ids) and the volumes.
    auto import_io = std::make_shared<platform::FsImportIo>();
    auto volumes = std::make_shared<platform::FsVolumeLister>();
    auto import_service = std::make_shared<import::ImportService>(import_io, catalog, job_ids);
    import_service->with_job_store(job_store);
    if (!import_cell().set(std::make_shared<ImportServices>(ImportServices{import_service, volumes})))
        return std::unexpected(std::string(kImportAlreadyInitialized));

    // What opening mended is known now; the pages are checked after start-up, so that a large
    // catalog does not hold back the first screens.
    for (const std::string& warning : catalog->open_warnings()) report_catalog_finding(*session, warning);
    auto page_check = catalog::CatalogPageCheck::start(path, [session](std::vector<std::string> findings) {
        for (std::string& finding : findings) report_catalog_finding(*session, std::move(finding));
    });
    // Images of a catalog older than shots get theirs in the background, off the start-up path.
    auto shot_fill = catalog::CatalogShotFill::start(catalog);
    // The last of the connections to close checkpoints the log and removes it.
    // The lock goes with this action, after it has run: once the stores are closed.
    at_core_shutdown([page_check, shot_fill, catalog, job_store, preset_store, lock = std::move(locked->lock)] {
        if (page_check) page_check->stop();
        if (shot_fill) shot_fill->stop();
        catalog->close();
        job_store->close();
        preset_store->close();
    });
    return {};
}

}  // namespace corlith::api
