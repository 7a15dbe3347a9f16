// The session's general job registry, camera and card import through the import service, single
// image export, and the export and publish batches.
#include "api/api.hpp"
#include "api/catalog_gate.hpp"
#include "api/export_format.hpp"
#include "api/path_argument.hpp"
#include "api/provider.hpp"
#include "api/service_cells.hpp"
#include "application/import/destination_template.hpp"
#include "application/import/import_service.hpp"
#include "application/mod/editor_session.hpp"
#include "application/ports/publish_records.hpp"
#include "domain/json/value.hpp"

namespace corlith::api {

namespace {

std::string with_prefix(std::string_view prefix, const errors::JobError& e) { return std::string(prefix) + e.display(); }

// The session is reached first, so an empty editor cell answers with its own text and no prefix,
// and `call` is not run at all. Only a refusal by `call` gets the prefix. Its error must be an
// errors::JobError, since with_prefix takes nothing else, and a success value would be dropped.
template <class Call>
ApiResult<void> job_change(std::string_view prefix, Call&& call) {
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    if (auto r = call(**s); !r) return std::unexpected(with_prefix(prefix, r.error()));
    return {};
}

// The retry policy of jobs made through create_job.
constexpr std::uint32_t kCreatedJobMaxAttempts = 3;
constexpr std::uint64_t kCreatedJobBaseDelayMs = 100;

}  // namespace

// Asks the import service, not the session that cancel_job asks, though both take a bare job id.
ApiResult<void> cancel_import(std::uint64_t job_id) {
    auto imports = import_services();
    if (!imports) return std::unexpected(imports.error());
    if (auto r = (*imports)->service->cancel_import(job_id); !r)
        return std::unexpected(with_prefix("Cancel import failed: ", r.error()));
    return {};
}

ApiResult<void> cancel_job(std::uint64_t job_id) {
    return job_change("Cancel failed: ", [&](session::EditorSession& s) { return s.cancel_job(job_id); });
}

ApiResult<void> complete_job(std::uint64_t job_id) {
    return job_change("Complete failed: ", [&](session::EditorSession& s) { return s.complete_job(job_id); });
}

// The service's answer is handed on as it is, with no prefix added, unlike in create_job.
ApiResult<std::uint64_t> create_import_job(std::uint64_t total) {
    auto imports = import_services();
    if (!imports) return std::unexpected(imports.error());
    return (*imports)->service->create_import_job(total);
}

ApiResult<std::uint64_t> create_job(std::string kind, std::uint64_t total) {
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    // The delay goes before the number of attempts here, the reverse of the order in which the two
    // constants are declared. Both are plain integers, so a swap could compile unnoticed.
    auto id = (*s)->create_job(std::move(kind), total, kCreatedJobBaseDelayMs, kCreatedJobMaxAttempts);
    if (!id) return std::unexpected(with_prefix("Create job failed: ", id.error()));
    return *id;
}

// Checks run from the cheapest on: destination, editor cell, profile text, paths inside the
// profile. The first fault ends the call before the session has seen the batch. An empty
// `dest_dir` gives "Batch export failed: export destination is empty" even while the editor cell
// is still empty.
ApiResult<std::uint64_t> export_batch(std::vector<std::uint64_t> image_ids, std::string dest_dir,
                                      std::string profile_json, std::optional<std::uint64_t> existing_job_id) {
    if (auto refused = refused_path("Batch export failed: ", "export destination", dest_dir))
        return std::unexpected(std::move(*refused));
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    // The reader's own error text goes back without the "Batch export failed: " prefix.
    auto profile = ports::read_export_profile_argument(profile_json);
    if (!profile) return std::unexpected(std::move(profile.error()));
    // A bad path inside the profile is wrapped as an invalid_profile error, so it reads like the
    // errors the session itself gives for a batch.
    if (auto fault = profile_path_fault(*profile))
        return std::unexpected("Batch export failed: " +
                               session::ExportBatchError::invalid_profile(std::move(*fault)).display());
    // The caller gets either a job id or a text. When the session fails, the text is all that
    // comes back, even if `existing_job_id` was given.
    auto job = (*s)->export_batch(image_ids, dest_dir, *profile, existing_job_id);
    if (!job) return std::unexpected("Batch export failed: " + job.error().display());
    return *job;
}

ApiResult<void> export_image(std::uint64_t image_id, std::string output_path, std::string format,
                             std::uint8_t quality) {
    if (auto refused = refused_path("Export failed: ", "export destination", output_path))
        return std::unexpected(std::move(*refused));
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    auto choice = export_format_for(format, quality);
    if (!choice) return std::unexpected(std::move(choice.error()));
    // The quality passed on is the one export_format_for settled on, not the `quality` argument.
    // Passing the argument here would bypass that choice.
    if (auto r = (*s)->export_image_cached(image_id, output_path, choice->format, choice->quality); !r)
        return std::unexpected("Export failed: " + r.error().display());
    return {};
}

// The lambda moves `message` away, which works because job_change runs it at most once. A retry
// added to job_change would send an empty or unspecified message the second time.
ApiResult<void> fail_job(std::uint64_t job_id, std::string message) {
    return job_change("Fail job failed: ",
                      [&](session::EditorSession& s) { return s.fail_job(job_id, std::move(message)); });
}

// A job the session has no record of is a success holding an empty optional. An error here means
// only that the editor cell is empty, so callers must tell the two apart.
ApiResult<std::optional<JobStateDto>> get_job_state(std::uint64_t job_id) {
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    std::optional<ports::JobRecord> job = (*s)->get_job_state(job_id);
    if (!job) return std::optional<JobStateDto>{};
    return job_state_dto(*job);
}

ApiResult<std::optional<JobStateDto>> import_job_state(std::uint64_t job_id) {
    auto imports = import_services();
    if (!imports) return std::unexpected(imports.error());
    std::optional<ports::JobRecord> job = (*imports)->service->import_job_state(job_id);
    if (!job) return std::optional<JobStateDto>{};
    return job_state_dto(*job);
}

// The counters leave the API as JSON text, so the three member names are part of what callers
// read, and renaming one changes the interface.
ApiResult<std::string> job_diagnostics() {
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    const jobs::JobDiagnostics d = (*s)->job_diagnostics();
    return json::to_text(json::Object{{"active", d.active}, {"pruned", d.pruned}, {"terminal", d.terminal}});
}

ApiResult<std::vector<JobStateDto>> list_import_jobs() {
    auto imports = import_services();
    if (!imports) return std::unexpected(imports.error());
    return job_state_dtos((*imports)->service->list_import_jobs());
}

ApiResult<std::vector<JobStateDto>> list_jobs() {
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    return job_state_dtos((*s)->list_jobs());
}

// The volume lister sits in the import cell beside the import service, so this needs the import
// cell filled, not the editor cell.
ApiResult<std::vector<ImportVolumeDto>> list_volumes() {
    auto imports = import_services();
    if (!imports) return std::unexpected(imports.error());
    auto volumes = (*imports)->volumes->list_volumes();
    if (!volumes) return std::unexpected("Volume discovery failed: " + volumes.error().display());
    return import_volume_dtos(*volumes);
}

ApiResult<std::uint64_t> publish_batch(std::string request_json, std::optional<std::uint64_t> existing_job_id,
                                       std::string provider) {
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    auto request = ports::read_publish_request_argument(request_json);
    if (!request) return std::unexpected(std::move(request.error()));
    // The provider is read after the request, so when both are bad the caller hears of the request
    // alone. Neither error gets the "Batch publish failed: " prefix: "ftp" answers just "Unknown
    // provider: ftp".
    auto which = parse_provider(provider);
    if (!which) return std::unexpected(which.error());
    if (auto fault = request_path_fault(*request))
        return std::unexpected("Batch publish failed: " +
                               ports::PublishBatchError::invalid_request(std::move(*fault)).display());
    // The whole batch runs on this worker; the job id comes back once it has ended.
    auto job = (*s)->publish_batch(*which, *request, existing_job_id);
    if (!job) return std::unexpected("Batch publish failed: " + job.error().display());
    return *job;
}

// False is the session's own answer and counts as a success; an error means that the editor cell
// is empty.
ApiResult<bool> remove_job(std::uint64_t job_id) {
    auto s = editor();
    if (!s) return std::unexpected(s.error());
    return (*s)->remove_job(job_id);
}

// `completed` is not compared with the job's total here. What the session refuses comes back after
// "Progress failed: ".
ApiResult<void> report_job_progress(std::uint64_t job_id, std::uint64_t completed, std::optional<std::string> message) {
    return job_change("Progress failed: ", [&](session::EditorSession& s) {
        return s.report_job_progress(job_id, completed, std::move(message));
    });
}

ApiResult<std::uint64_t> restore_import_jobs() {
    auto imports = import_services();
    if (!imports) return std::unexpected(imports.error());
    auto restored = (*imports)->service->restore_import_jobs();
    // This error is already a text, so it is appended directly, without the display() call used
    // for the other services' errors.
    if (!restored) return std::unexpected("Restore import jobs failed: " + restored.error());
    return *restored;
}

ApiResult<ImportSummaryDto> run_import(std::uint64_t job_id, std::string source_root, std::string source_label,
                                       std::string template_text, std::string dest_root) {
    if (auto refused = refused_path("Import failed: ", "source path", source_root))
        return std::unexpected(std::move(*refused));
    // An empty template is refused here, before the parser sees it. The prefix is the same as for
    // a parse error, so callers see one kind of template failure.
    if (auto refused = refused_path("Invalid destination template: ", "destination template", template_text))
        return std::unexpected(std::move(*refused));
    if (auto refused = refused_path("Import failed: ", "destination path", dest_root))
        return std::unexpected(std::move(*refused));
    auto imports = import_services();
    if (!imports) return std::unexpected(imports.error());
    // Parsed before the gate is entered, so a malformed template never holds the gate.
    auto tmpl = import::parse_destination_template(template_text);
    if (!tmpl) return std::unexpected("Invalid destination template: " + tmpl.error().display());
    const import::ImportSource source{source_root, std::move(source_label)};
    // Not used again, but it has to be a named variable: it lives until the function returns and
    // so spans the whole import. An unnamed temporary would be destroyed at the end of this
    // statement, before run_import_job starts.
    const auto gate = catalog_gate().registering();
    auto summary = (*imports)->service->run_import_job(job_id, source, *tmpl, dest_root);
    // A run that ends with failed or cancelled entries in its summary is still a success here, so
    // callers must read those members. The DTO below is filled by position: keep the order in step
    // with its declaration.
    if (!summary) return std::unexpected("Import failed: " + summary.error().display());
    return ImportSummaryDto{summary->imported, summary->skipped, summary->failed, summary->cancelled,
                            summary->cataloged, summary->verified_from_destination};
}

ApiResult<void> start_job(std::uint64_t job_id) {
    return job_change("Start job failed: ", [&](session::EditorSession& s) { return s.start_job(job_id); });
}

}  // namespace corlith::api
