// What the session tests share: a temporary folder, the real catalog on a SQLite file in it with
// images inserted directly, a catalog wrapper that fails chosen writes, a fake export encoder,
// generated image files read by the real loader, and small command builders.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "application/mod/editor_session.hpp"
#include "catalog/catalog_adapter.hpp"
#include "domain/json/value.hpp"
#include "image_fixtures.hpp"
#include "sqlite/database.hpp"
#include "test_support/temp_folder.hpp"

namespace corlith::session::testing {

namespace fs = std::filesystem;

class TempDir : public ::velquin::testing::TempFolder {
public:
    TempDir() : TempFolder("velquin-session") {}

    // Every entry of the folder, by name.
    std::vector<std::string> entries() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(path())) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

inline std::vector<std::uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The real catalog store on a file in a temporary folder, and a side connection that registers
// images directly (a path, a name and a size each), without files or thumbnails.
class TestCatalog {
public:
    explicit TestCatalog(const fs::path& db) : db_(db) {
        // Creating the schema costs a few dozen synced writes; each test starts from a copy of one
        // catalog made once per process instead.
        static const TempDir template_dir;
        static const fs::path template_db = [] {
            const fs::path p = template_dir / "template.db";
            auto made = catalog::CatalogAdapter::open(p);
            if (!made) std::abort();
            return p;  // closed here, so the file holds the whole schema
        }();
        fs::copy_file(template_db, db);
        auto opened = catalog::CatalogAdapter::open(db);
        if (!opened) {
            ADD_FAILURE() << opened.error().display();
            std::abort();
        }
        adapter_ = std::shared_ptr<catalog::CatalogAdapter>(std::move(*opened));
        auto side = sqlite::Connection::open(db.string(), sqlite::Connection::default_flags);
        if (!side) std::abort();
        side_.emplace(std::move(*side));
        side_->set_busy_timeout(5000);
    }

    const std::shared_ptr<catalog::CatalogAdapter>& adapter() const { return adapter_; }

    // Registers `count` images in one transaction: ids first_id, first_id + 1, ..., each
    // "/photos/img<id>.jpg" of the given size.
    void add_images(std::uint64_t first_id, std::uint64_t count, std::uint32_t width = 3000,
                    std::uint32_t height = 2000) {
        ASSERT_TRUE(side_->exec("BEGIN"));
        for (std::uint64_t id = first_id; id < first_id + count; ++id) add_image(id, "/photos/img" + std::to_string(id) + ".jpg", width, height);
        ASSERT_TRUE(side_->exec("COMMIT"));
    }

    void add_image(std::uint64_t id, const std::string& path, std::uint32_t width, std::uint32_t height) {
        const std::string name = fs::path(path).filename().string();
        auto ins = side_->prepare("INSERT INTO images (image_id, file_path, file_name, capture_time) VALUES (?1, ?2, ?3, 0)");
        ASSERT_TRUE(ins);
        ASSERT_TRUE(ins->bind(1, static_cast<std::int64_t>(id)));
        ASSERT_TRUE(ins->bind(2, std::string_view(path)));
        ASSERT_TRUE(ins->bind(3, std::string_view(name)));
        ASSERT_TRUE(ins->run());
        auto meta = side_->prepare("INSERT INTO image_metadata (image_id, width, height) VALUES (?1, ?2, ?3)");
        ASSERT_TRUE(meta);
        ASSERT_TRUE(meta->bind(1, static_cast<std::int64_t>(id)));
        ASSERT_TRUE(meta->bind(2, static_cast<std::int64_t>(width)));
        ASSERT_TRUE(meta->bind(3, static_cast<std::int64_t>(height)));
        ASSERT_TRUE(meta->run());
    }

    // The stored record, failing the test when it cannot be read.
    std::optional<edit::EditSettings> settings(std::uint64_t id) {
        auto s = adapter_->load_edit_settings(id);
        if (!s) {
            ADD_FAILURE() << s.error().display();
            return std::nullopt;
        }
        return *s;
    }
    void store(std::uint64_t id, const edit::EditSettings& s) {
        auto r = adapter_->save_edit_settings(id, s);
        ASSERT_TRUE(r) << r.error().display();
    }

    // The same as store for many images, in one transaction of the side connection.
    void store_all(const std::vector<std::pair<std::uint64_t, edit::EditSettings>>& records) {
        ASSERT_TRUE(side_->exec("BEGIN"));
        for (const auto& [id, settings] : records) {
            auto text = edit::serialize_edit_settings_json(settings);
            ASSERT_TRUE(text);
            auto ins = side_->prepare("INSERT OR REPLACE INTO edit_settings (image_id, settings_json) VALUES (?1, ?2)");
            ASSERT_TRUE(ins);
            ASSERT_TRUE(ins->bind(1, static_cast<std::int64_t>(id)));
            ASSERT_TRUE(ins->bind(2, std::string_view(*text)));
            ASSERT_TRUE(ins->run());
        }
        ASSERT_TRUE(side_->exec("COMMIT"));
    }

private:
    fs::path db_;
    std::shared_ptr<catalog::CatalogAdapter> adapter_;
    std::optional<sqlite::Connection> side_;
};

// A catalog that forwards every operation to another one, except that chosen edit-settings writes
// (counted from 1) and chosen reads fail with a database error instead of reaching it.
class FailingCatalog final : public ports::CatalogPort {
public:
    explicit FailingCatalog(std::shared_ptr<ports::CatalogPort> inner) : inner_(std::move(inner)) {}

    // Every write whose number this answers true for fails.
    std::function<bool(std::uint64_t)> fail_write = [](std::uint64_t) { return false; };
    // Reads of these images' settings fail.
    std::function<bool(ImageId)> fail_read = [](ImageId) { return false; };
    std::atomic<std::uint64_t> writes{0};
    std::atomic<std::uint64_t> reads{0};

    ports::CatalogResult<void> save_settings_json(ImageId id, std::string_view json) override {
        if (fail_write(++writes)) return std::unexpected(ports::CatalogError::database("disk I/O error"));
        return inner_->save_settings_json(id, json);
    }
    ports::CatalogResult<std::optional<std::string>> load_settings_json(ImageId id) override {
        ++reads;
        if (fail_read(id)) return std::unexpected(ports::CatalogError::database("database is locked"));
        return inner_->load_settings_json(id);
    }

    ports::CatalogResult<void> migrate_catalog_schema() override { return inner_->migrate_catalog_schema(); }
    ports::CatalogResult<std::vector<ports::CatalogEntry>> import_catalog_paths(const fs::path& folder,
                                                                                bool recursive) override {
        return inner_->import_catalog_paths(folder, recursive);
    }
    ports::CatalogResult<std::vector<ports::CatalogEntry>> search_catalog_entries(const ports::CatalogQuery& q) override {
        return inner_->search_catalog_entries(q);
    }
    ports::CatalogResult<std::optional<ports::CatalogEntry>> load_catalog_entry(ImageId id) override {
        return inner_->load_catalog_entry(id);
    }
    ports::CatalogResult<void> save_thumbnail(ImageId id, const std::vector<std::uint8_t>& jpeg) override {
        return inner_->save_thumbnail(id, jpeg);
    }
    ports::CatalogResult<std::optional<std::vector<std::uint8_t>>> load_thumbnail(ImageId id) override {
        return inner_->load_thumbnail(id);
    }
    ports::CatalogResult<void> set_image_label_field(ImageId id, std::optional<std::uint8_t> rating,
                                                     std::optional<std::optional<std::uint8_t>> color_label,
                                                     std::optional<std::optional<bool>> flag) override {
        return inner_->set_image_label_field(id, rating, color_label, flag);
    }
    ports::CatalogResult<void> save_command_history(ImageId id, std::string_view json) override {
        return inner_->save_command_history(id, json);
    }
    ports::CatalogResult<std::optional<std::string>> load_latest_command_history(ImageId id) override {
        return inner_->load_latest_command_history(id);
    }
    ports::CatalogResult<std::uint64_t> count_images() override { return inner_->count_images(); }
    ports::CatalogResult<std::vector<fs::path>> list_catalog_folders() override { return inner_->list_catalog_folders(); }
    ports::CatalogResult<void> remove_catalog_image(ImageId id) override { return inner_->remove_catalog_image(id); }
    ports::CatalogResult<std::uint64_t> clear_catalog_images() override { return inner_->clear_catalog_images(); }
    ports::CatalogResult<ports::GroupId> ensure_image_group(ImageId primary, const std::vector<ImageId>& members) override {
        return inner_->ensure_image_group(primary, members);
    }
    ports::CatalogResult<std::optional<ports::AssetGroup>> group_exists(ports::GroupId id) override {
        return inner_->group_exists(id);
    }
    ports::CatalogResult<std::vector<ports::AssetGroup>> list_group_ids() override { return inner_->list_group_ids(); }
    ports::CatalogResult<void> set_group_primary(ports::GroupId g, ImageId image) override {
        return inner_->set_group_primary(g, image);
    }
    ports::CatalogResult<void> set_stack_state(ports::GroupId g, bool expanded) override {
        return inner_->set_stack_state(g, expanded);
    }
    ports::CatalogResult<std::optional<ports::CatalogEntry>> find_catalog_entry_by_path(const fs::path& path) override {
        return inner_->find_catalog_entry_by_path(path);
    }
    // Counted apart from the settings writes; fails when fail_edits answers true for its number.
    ports::CatalogResult<void> save_image_edits(ImageId id, std::string_view settings_json,
                                                std::string_view history_json) override {
        if (fail_edits(++edit_writes)) return std::unexpected(ports::CatalogError::database("database or disk is full"));
        return inner_->save_image_edits(id, settings_json, history_json);
    }
    std::function<bool(std::uint64_t)> fail_edits = [](std::uint64_t) { return false; };
    std::atomic<std::uint64_t> edit_writes{0};

private:
    std::shared_ptr<ports::CatalogPort> inner_;
};

// An encoder that answers with fixed bytes or a fixed error and records what it was given.
class FakeExport final : public ports::ExportPort {
public:
    std::expected<std::vector<std::uint8_t>, ports::ExportError> encode_image(std::span<const float> pixels,
                                                                              std::uint32_t width, std::uint32_t height,
                                                                              ports::ExportFormat format,
                                                                              std::uint8_t quality) const override {
        std::lock_guard lock(mutex_);
        last = {pixels.size(), width, height, format, quality};
        if (error) return std::unexpected(*error);
        return bytes;
    }
    std::expected<ports::ExportOutcome, ports::ExportError> write_rgba8_image(
        image::ImageId, const ports::Rgba8Image&, const std::optional<fs::path>&, const fs::path&,
        const ports::ExportOptions&) const override {
        return std::unexpected(ports::ExportError::encoding("not used by the session"));
    }
    std::expected<ports::ExportOutcome, ports::ExportError> write_render(image::ImageId, std::span<const float>,
                                                                         std::uint32_t, std::uint32_t,
                                                                         const std::optional<fs::path>&, const fs::path&,
                                                                         const ports::ExportOptions&) const override {
        return std::unexpected(ports::ExportError::encoding("not used by the session"));
    }

    struct Call {
        std::size_t floats = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        ports::ExportFormat format = ports::ExportFormat::Jpeg;
        std::uint8_t quality = 0;
    };
    std::vector<std::uint8_t> bytes{'E', 'X', 'P'};
    std::optional<ports::ExportError> error;
    mutable Call last;

private:
    mutable std::mutex mutex_;
};

// A PNG of a smooth gradient, written for the real loader.
inline fs::path write_png(const fs::path& path, std::uint32_t width, std::uint32_t height) {
    auto status = velquin::fixtures::write_png(path, velquin::fixtures::gradient(width, height));
    if (!status) ADD_FAILURE() << status.error();
    return path;
}

inline edit::ParameterDelta delta(std::string param, json::Value new_value, json::Value old_value = 0.0) {
    return {std::move(param), std::move(old_value), std::move(new_value)};
}

inline edit::Command tone(std::vector<edit::ParameterDelta> deltas, std::string label = "Tone") {
    return edit::cmd::AdjustTone{std::move(deltas), std::move(label)};
}

inline edit::Command tone(std::string param, double value, std::string label = "Tone") {
    return tone({delta(std::move(param), value)}, std::move(label));
}

// A session on the real loader and the given catalog, with an optional export port.
inline std::shared_ptr<EditorSession> make_session(std::shared_ptr<ports::CatalogPort> catalog,
                                                   std::shared_ptr<const ports::ExportPort> exporter = nullptr) {
    return std::make_shared<EditorSession>(std::make_shared<image::ImageFileLoader>(), std::move(catalog), nullptr,
                                           std::move(exporter));
}

// What a failed operation must leave as it was.
struct SessionState {
    dag::NodeParams params;
    std::vector<CommandHistoryEntry> history;
    bool can_undo = false;
    bool can_redo = false;
    std::uint64_t history_index = 0;
    std::vector<TierReport> tiers;
    std::uint64_t preview_version = 0;
    std::optional<ImageId> active;
    bool operator==(const SessionState&) const = default;
};

inline SessionState state_of(const EditorSession& s) {
    return {s.get_active_params(), s.get_history_summary(), s.can_undo(),           s.can_redo(),
            s.current_history_index(), s.cache_diagnostics(), s.clone_preview_slot().seen_version(), s.active_image_id()};
}

// A session on the real loader over the real catalog in a temporary folder (reached through a
// wrapper that can fail writes), with a fake encoder.
class SessionFixture : public ::testing::Test {
protected:
    SessionFixture()
        : catalog(dir / "catalog.db"),
          port(std::make_shared<FailingCatalog>(catalog.adapter())),
          exporter(std::make_shared<FakeExport>()),
          session(make_session(port, exporter)) {}

    // Writes a gradient PNG of that size and opens it.
    ImageId open_png(const std::string& name, std::uint32_t width, std::uint32_t height) {
        auto id = session->open_image(write_png(dir / name, width, height));
        if (!id) {
            ADD_FAILURE() << id.error().display();
            return 0;
        }
        return *id;
    }

    image_cache::SharedPreviewFrame frame() const { return session->clone_preview_slot().current(); }

    TempDir dir;
    TestCatalog catalog;
    std::shared_ptr<FailingCatalog> port;
    std::shared_ptr<FakeExport> exporter;
    std::shared_ptr<EditorSession> session;
};

}  // namespace corlith::session::testing

namespace corlith::session {
inline void PrintTo(const SyncResult& r, std::ostream* os) {
    *os << "{" << r.image_id << ", " << edit::sync_policy_name(r.policy) << ", changed " << r.changed << ", [";
    for (const std::string& w : r.warnings) *os << "\"" << w << "\" ";
    *os << "]" << (r.error ? ", error " + *r.error : "") << "}";
}
}  // namespace corlith::session
