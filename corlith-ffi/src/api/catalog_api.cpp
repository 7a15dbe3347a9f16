// The catalog (folder import, search, thumbnails, removal, clearing, stacks), the user presets and
// the XMP conversions, through the ports the editor session holds.
#include <chrono>

#include "api/api.hpp"
#include "api/api_json.hpp"
#include "api/catalog_gate.hpp"
#include "api/path_argument.hpp"
#include "api/service_cells.hpp"
#include "application/import/import_service.hpp"
#include "application/mod/editor_session.hpp"
#include "domain/edit/api_readers.hpp"
#include "domain/edit/settings_loader.hpp"
#include "domain/json/reader.hpp"
#include "domain/json/record.hpp"

namespace corlith::api {

namespace {

// One overload for each port error type, so that callers build "what failed: why" the same way for
// the catalog and the preset store.
std::string with_prefix(std::string_view prefix, const ports::CatalogError& e) {
    return std::string(prefix) + e.display();
}
std::string with_prefix(std::string_view prefix, const ports::PresetStoreError& e) {
    return std::string(prefix) + e.display();
}

// Fails in two steps with different texts: no editor session, or a session that holds no store. A
// successful result is never null, so callers dereference it unchecked. The pointer does not own
// the store; the session does the holding.
ApiResult<ports::PresetStorePort*> preset_store() {
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    ports::PresetStorePort* store = (*s)->preset_store().get();
    if (!store) return std::unexpected(std::string("Preset store not configured"));
    return store;
}

// Follows the same two steps as preset_store(), with a non-owning pointer to a const port: the
// conversions need no mutable converter.
ApiResult<const ports::XmpConverterPort*> xmp_converter() {
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    const ports::XmpConverterPort* converter = (*s)->xmp_converter().get();
    if (!converter) return std::unexpected(std::string("XMP converter not configured"));
    return converter;
}

// Only unfinished work that is queued or running blocks; a job in another state, a paused one
// included, lets the clearing go on.
bool blocks_clearing(const ports::JobRecord& job) {
    return job.state == errors::JobState::Queued || job.state == errors::JobState::Running;
}

// Whole seconds since the Unix epoch; 0 before it.
std::int64_t unix_seconds_now() {
    // duration_cast cuts the fraction off toward zero, so 12.9 seconds after the epoch gives 12.
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return s.count() > 0 ? s.count() : 0;
}

// The sectioned record; an object without schema_version is the flat form the presets panel
// sends, read as stored settings are. When that cannot be read either, the sectioned reader's
// message stands.
ApiResult<edit::EditSettings> read_preset_settings(std::string_view text) {
    // The sectioned reader goes first, so a text it accepts never reaches the flat reading.
    auto sectioned = edit::read_edit_settings_argument(text);
    if (sectioned) return std::move(*sectioned);
    auto tree = json::parse(text);
    // The order of the tests matters: the tree must have parsed and be an object before its
    // members are looked up. An object that has schema_version claims the sectioned form, so it
    // gets no second reading and keeps the precise error. The text [1] parses but is no object,
    // and ends with the sectioned error too.
    if (tree && tree->is_object() && !tree->if_object()->contains("schema_version")) {
        if (auto flat = edit::parse_edit_settings_json(text)) return std::move(*flat);
    }
    return std::unexpected(std::move(sectioned.error()));
}

}  // namespace

// Needs both the editor session and the import services, asked for in that order, so with neither
// set the editor's text is the answer.
ApiResult<std::uint64_t> clear_catalog() {
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    auto imports = import_services();
    if (!imports) return std::unexpected(imports.error());
    // Taken before the job lists are read and kept in a named local until the function returns, so
    // it covers both the check and the removal. An unnamed lock would be released at the end of
    // its own statement.
    const auto gate = catalog_gate().try_clearing();
    if (!gate.owns_lock()) return std::unexpected(std::string("Cannot clear catalog while jobs are running"));
    // Snapshots of both registries; an import that starts meanwhile waits at the gate.
    for (const ports::JobRecord& job : (*imports)->service->list_import_jobs())
        if (blocks_clearing(job)) return std::unexpected(std::string("Cannot clear catalog while jobs are running"));
    // The session keeps its jobs apart from the import service's, so each list has to be checked;
    // one blocking job in either is enough to refuse.
    for (const ports::JobRecord& job : (*s)->list_jobs())
        if (blocks_clearing(job)) return std::unexpected(std::string("Cannot clear catalog while jobs are running"));
    auto removed = (*s)->clear_catalog_images();
    if (!removed) return std::unexpected(with_prefix("Clear catalog failed: ", removed.error()));
    return *removed;
}

ApiResult<void> delete_preset(std::uint64_t preset_id) {
    auto store = preset_store();
    if (!store) return std::unexpected(store.error());
    if (auto r = (*store)->delete_preset(preset_id); !r)
        return std::unexpected(with_prefix("Delete preset failed: ", r.error()));
    return {};
}

// The outer result carries a failed lookup, the inner optional the absence of a thumbnail, so
// having none is not an error.
ApiResult<std::optional<std::vector<std::uint8_t>>> get_thumbnail(std::uint64_t image_id) {
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    auto jpeg = (*s)->catalog()->load_thumbnail(image_id);
    if (!jpeg) return std::unexpected(with_prefix("Thumbnail lookup failed: ", jpeg.error()));
    return std::move(*jpeg);
}

ApiResult<std::uint32_t> import_catalog_folder(std::string path, bool recursive) {
    // The path is checked before the session is asked for, so a refused path gets the same answer
    // whether or not init_editor has run.
    if (auto refused = refused_path("Import failed: ", "folder path", path))
        return std::unexpected(std::move(*refused));
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    // May wait here for a clearing to finish. It comes after the checks, so a call that is refused
    // never waits, and it is held until the return so that no clearing starts during the import.
    const auto gate = catalog_gate().registering();
    auto entries = (*s)->catalog()->import_catalog_paths(path, recursive);
    if (!entries) return std::unexpected(with_prefix("Import failed: ", entries.error()));
    return static_cast<std::uint32_t>(entries->size());
}

ApiResult<std::string> list_groups() {
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    auto groups = (*s)->catalog()->list_group_ids();
    if (!groups) return std::unexpected(with_prefix("List groups failed: ", groups.error()));
    return json_value_to_string(group_rows(*groups));
}

ApiResult<std::string> list_presets() {
    auto store = preset_store();
    if (!store) return std::unexpected(store.error());
    auto summaries = (*store)->list_presets();
    if (!summaries) return std::unexpected(with_prefix("List presets failed: ", summaries.error()));
    return preset_summaries_to_json(*summaries);
}

ApiResult<std::optional<std::string>> load_preset(std::uint64_t preset_id) {
    auto store = preset_store();
    if (!store) return std::unexpected(store.error());
    auto package = (*store)->load_preset(preset_id);
    if (!package) return std::unexpected(with_prefix("Load preset failed: ", package.error()));
    // No package is a successful answer with an empty optional, which the caller can tell apart
    // from a store failure.
    if (!*package) return std::optional<std::string>{};
    auto text = serialize_preset_package(**package);
    if (!text) return std::unexpected(serialization_failure(text.error()));
    return std::move(*text);
}

// Goes through the session's own removal, not straight to the catalog port as the group functions
// do.
ApiResult<void> remove_catalog_entry(std::uint64_t image_id) {
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    if (auto r = (*s)->remove_catalog_image(image_id); !r)
        return std::unexpected(with_prefix("Remove catalog entry failed: ", r.error()));
    return {};
}

// The settings are read before the store is looked up, so unreadable settings are reported even
// when there is no session. Both the sectioned and the flat form are accepted.
ApiResult<std::string> save_preset(std::string name, std::string settings_json) {
    auto settings = read_preset_settings(settings_json);
    if (!settings) return std::unexpected(std::move(settings.error()));
    auto store = preset_store();
    if (!store) return std::unexpected(store.error());
    // The clock is read once, so the two time values put into the new preset are equal.
    const std::int64_t now = unix_seconds_now();
    ports::PresetPackage package;
    package.schema_version = 1;
    package.preset = {0, std::move(name), std::move(*settings), now, now};
    auto id = (*store)->save_preset(package);
    if (!id) return std::unexpected(with_prefix("Save preset failed: ", id.error()));
    // The answer is the id that the store returned, in text form, not the 0 placed in the package.
    return ports::preset_id_text(*id);
}

// Here the session is checked before the argument, the reverse of save_preset: without a session,
// a malformed query still gets the session's error.
ApiResult<std::string> search_catalog(std::string query_json) {
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    auto query = ports::read_catalog_query_argument(query_json);
    if (!query) return std::unexpected(std::move(query.error()));
    auto entries = (*s)->catalog()->search_catalog_entries(*query);
    if (!entries) return std::unexpected(with_prefix("Search failed: ", entries.error()));
    auto text = catalog_entries_to_json(*entries);
    if (!text) return std::unexpected(serialization_failure(text.error()));
    return std::move(*text);
}

ApiResult<void> set_group_primary(std::uint64_t group_id, std::uint64_t image_id) {
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    // The ids arrive as plain 64-bit numbers and the group's is cast to the port's type. Nothing
    // here checks that the group exists or holds the image; that is left to the catalog.
    if (auto r = (*s)->catalog()->set_group_primary(static_cast<ports::GroupId>(group_id), image_id); !r)
        return std::unexpected(with_prefix("Set group primary failed: ", r.error()));
    return {};
}

ApiResult<void> set_stack_state(std::uint64_t group_id, bool expanded) {
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    if (auto r = (*s)->catalog()->set_stack_state(static_cast<ports::GroupId>(group_id), expanded); !r)
        return std::unexpected(with_prefix("Set stack state failed: ", r.error()));
    return {};
}

// Reads only what read_edit_settings_argument accepts, without save_preset's second reading of the
// flat form.
ApiResult<std::string> xmp_export(std::string settings_json) {
    auto settings = edit::read_edit_settings_argument(settings_json);
    if (!settings) return std::unexpected(std::move(settings.error()));
    auto converter = xmp_converter();
    if (!converter) return std::unexpected(converter.error());
    auto document = (*converter)->settings_to_xmp(*settings);
    if (!document) return std::unexpected("XMP export failed: " + document.error().display());
    // The report travels with the document, so the caller gets both from one call.
    return json_value_to_string(json::Object{
        {"report", xmp_report_to_value(document->report)},
        {"xmp", std::move(document->text)},
    });
}

ApiResult<std::string> xmp_import(std::string xmp) {
    auto converter = xmp_converter();
    if (!converter) return std::unexpected(converter.error());
    auto converted = (*converter)->xmp_to_settings(xmp);
    if (!converted) return std::unexpected("XMP import failed: " + converted.error().display());
    // Swapping with an empty string gives the buffer back, where clear() would normally keep its
    // capacity. It must stay after the conversion, and the converted result must not refer into
    // this text.
    std::string().swap(xmp);  // the document is not needed for the answer
    return xmp_import_answer(std::move(*converted));
}

}  // namespace corlith::api
