// OutputState: the forwarders of the output screens (single and batch export, publishing, accounts,
// the Drive folders and the job lists). They keep no state; all but exportImage pass a failure on
// without a debug line, since the dialogs show it.
#include "services/output_state.hpp"

#include "core_client/calls.hpp"
#include "debug/debug_console.hpp"
#include "services/editor_state.hpp"
#include "services/editor_state_internal.hpp"

namespace corlith::services {

namespace cc = core_client;
using detail::view;

namespace {

// Looks only at the part before the first dot, less its trailing blanks, in any letter case: "con
// .txt" is reserved, "console" is not. A name that begins with a dot has no such part.
bool isReservedDeviceName(const QString& name) {
    if (name.isEmpty() || name.front() == QLatin1Char('.')) return false;
    // Without a dot indexOf gives -1, and left(-1) returns the whole name, so "nul" is tested as
    // it stands.
    QString stem = name.left(name.indexOf(QLatin1Char('.')));
    while (stem.endsWith(QLatin1Char(' '))) stem.chop(1);
    // The reserved names have three or four characters, so anything longer is done here.
    if (stem.isEmpty() || stem.size() > 4) return false;
    const QString upper = stem.toUpper();
    if (upper == QLatin1String("CON") || upper == QLatin1String("PRN") || upper == QLatin1String("AUX") ||
        upper == QLatin1String("NUL"))
        return true;
    // Only the digits 1 to 9 count: COM1 and LPT9 are reserved, COM0 is not. The length test must
    // come first, because upper[3] is read after it.
    return upper.size() == 4 && (upper.startsWith(QLatin1String("COM")) || upper.startsWith(QLatin1String("LPT"))) &&
           upper[3] >= QLatin1Char('1') && upper[3] <= QLatin1Char('9');
}

std::vector<models::JobProgressInfo> jobInfos(const std::vector<models::JobStateDto>& jobs) {
    std::vector<models::JobProgressInfo> out;
    out.reserve(jobs.size());
    for (const models::JobStateDto& j : jobs) out.push_back(models::JobProgressInfo::fromDto(j));
    return out;
}

// Values from 0 up pass unchanged, but a negative one wraps: -1 becomes 2^64 - 1. A count that may
// be negative has to be clamped before it comes here.
std::uint64_t unsignedId(std::int64_t id) { return static_cast<std::uint64_t>(id); }

// Keeps "no job" apart from job 0: none stays none and is not turned into a number.
std::optional<std::uint64_t> unsignedId(const std::optional<std::int64_t>& id) {
    if (!id) return std::nullopt;
    return unsignedId(*id);
}

// Shared by the three account calls that answer with a state as text. It takes the call by value,
// so the coroutine owns it while waiting.
async::Future<Outcome<models::AccountState>> readAccount(cc::CoreCall<QString> call) {
    auto text = co_await std::move(call);
    if (!text) co_return std::unexpected(text.error().text());
    // The UTF-8 bytes need a named local, since the parser reads them through a view and they must
    // live until it returns.
    const QByteArray utf8 = text->toUtf8();
    co_return models::parseAccountState(view(utf8));
}

}  // namespace

// Fills the template with sample values, then tests the result in steps. "con.{image_name}"
// becomes "con.image" and is refused for its stem "con", while "con{date}" becomes "con2024-01-01"
// and passes.
std::optional<QString> validateExportNameTemplate(const QString& templateText) {
    QString name = templateText;
    name.replace(QLatin1String("{image_name}"), QLatin1String("image"));
    name.replace(QLatin1String("{date}"), QLatin1String("2024-01-01"));
    name = name.trimmed();
    // Catches a template that is empty or only blanks; one of dots, such as "...", gets past this
    // and fails the next test with its own message.
    if (name.isEmpty()) return QStringLiteral("Resolved filename is empty: filename template resolved to a blank name");
    QString clean = name;
    while (!clean.isEmpty() && (clean.back() == QLatin1Char('.') || clean.back() == QLatin1Char(' '))) clean.chop(1);
    if (clean.isEmpty()) return QStringLiteral("Resolved filename is empty: resolved filename is empty");
    // The test runs on the name without its trailing dots and blanks, so "nul." is caught as
    // "nul", while the message quotes the name as it was before they were cut.
    if (isReservedDeviceName(clean))
        return QStringLiteral("Resolved filename is a reserved Windows device name: ") + name;
    return std::nullopt;
}

// Keeps a reference, so the editor must outlive this object. Only exportImage uses it; the send
// methods touch no member.
OutputState::OutputState(EditorState& editor) : editor_(editor) {}

OutputState::~OutputState() = default;

async::Future<Outcome<void>> OutputState::exportImage(QString format, QString imageId, QString outputPath) {
    // Taken before the wait, because afterwards the editor may be gone and could no longer be
    // asked.
    const auto life = editor_.life();
    const auto id = parseNumericId(imageId);
    // Fails before beginBusy, so this path owes no endBusy.
    if (!id) {
        const QString error = QStringLiteral("image id out of range: ") + imageId;
        debugLog(QStringLiteral("Export failed: ") + error);
        co_return std::unexpected(error);
    }
    editor_.beginBusy();
    // The core takes the path before the format, the reverse of this method's order. Both are
    // strings, so the compiler would not notice a swap.
    auto done = co_await cc::exportImage(*id, outputPath, format);
    // Must stay ahead of every use of editor_ after the wait. If the editor is gone, there is no
    // busy state left to end.
    if (!life) co_return std::unexpected(detail::gone());
    // Ends the busy state before the result is looked at, so success and failure both balance the
    // beginBusy above.
    editor_.endBusy();
    if (!done) {
        const QString error = done.error().text();
        debugLog(QStringLiteral("Export failed: ") + error);
        co_return std::unexpected(error);
    }
    co_return Outcome<void>{};
}

async::Future<Outcome<std::int64_t>> OutputState::sendCreateJob(QString kind, std::int64_t total) {
    // A negative total is raised to 0 first; unclamped, -1 would reach the core as 2^64 - 1 steps.
    auto id = co_await cc::createJob(kind, unsignedId(std::max<std::int64_t>(total, 0)));
    if (!id) co_return std::unexpected(id.error().text());
    // The core's ids are unsigned 64-bit; one above 2^63 - 1 is held at that limit instead of
    // turning negative.
    co_return models::saturatingInt64(*id);
}

async::Future<Outcome<void>> OutputState::sendCancelJob(std::int64_t jobId) {
    auto done = co_await cc::cancelJob(unsignedId(jobId));
    if (!done) co_return std::unexpected(done.error().text());
    co_return Outcome<void>{};
}

async::Future<Outcome<std::int64_t>> OutputState::sendExportBatch(std::vector<std::int64_t> imageIds,
                                                                  QString destination, QString profileJson,
                                                                  std::optional<std::int64_t> existingJobId) {
    std::vector<std::uint64_t> ids;
    ids.reserve(imageIds.size());
    // Keeps the caller's order and any duplicates; nothing is filtered here.
    for (std::int64_t id : imageIds) ids.push_back(unsignedId(id));
    auto job = co_await cc::exportBatch(ids, destination, profileJson, unsignedId(existingJobId));
    if (!job) co_return std::unexpected(job.error().text());
    co_return models::saturatingInt64(*job);
}

async::Future<Outcome<std::optional<models::JobProgressInfo>>> OutputState::sendGetJobState(std::int64_t jobId) {
    auto job = co_await cc::getJobState(unsignedId(jobId));
    // Two layers are unpacked: this test is for a failed call, the next for a call that succeeded
    // but found no job. The second is a success holding none, so a caller polling a job must check
    // both.
    if (!job) co_return std::unexpected(job.error().text());
    if (!*job) co_return std::optional<models::JobProgressInfo>{};
    co_return models::JobProgressInfo::fromDto(**job);
}

async::Future<Outcome<std::vector<models::JobProgressInfo>>> OutputState::sendListJobs() {
    auto jobs = co_await cc::listJobs();
    if (!jobs) co_return std::unexpected(jobs.error().text());
    co_return jobInfos(*jobs);
}

async::Future<Outcome<std::vector<models::JobProgressInfo>>> OutputState::sendListImportJobs() {
    // Reads the core's import jobs, a separate call from the listJobs used above, though both come
    // back in the same record type.
    auto jobs = co_await cc::listImportJobs();
    if (!jobs) co_return std::unexpected(jobs.error().text());
    co_return jobInfos(*jobs);
}

async::Future<Outcome<std::int64_t>> OutputState::sendPublishBatch(QString provider, QString requestJson,
                                                                   std::optional<std::int64_t> existingJobId) {
    // Request first, then provider: the reverse of this method's parameters, and again both are
    // strings.
    auto job = co_await cc::publishBatch(requestJson, provider, unsignedId(existingJobId));
    if (!job) co_return std::unexpected(job.error().text());
    co_return models::saturatingInt64(*job);
}

async::Future<Outcome<models::AccountState>> OutputState::sendAccountState(QString provider) {
    // Hands on readAccount's future directly; this method and the two after it are not coroutines
    // and add no wait of their own.
    return readAccount(cc::accountStateForProvider(provider));
}

async::Future<Outcome<models::AccountState>> OutputState::sendAccountSignIn(QString credentialsJson, QString provider) {
    return readAccount(cc::accountSignInForProvider(credentialsJson, provider));
}

async::Future<Outcome<models::AccountState>> OutputState::sendSignInWithBrowser(QString provider) {
    return readAccount(cc::signInWithBrowser(provider));
}

async::Future<Outcome<void>> OutputState::sendAccountRefresh() {
    // Refresh and revoke name no provider, unlike signing out, so a caller cannot direct them at
    // one.
    auto done = co_await cc::accountRefresh();
    if (!done) co_return std::unexpected(done.error().text());
    co_return Outcome<void>{};
}

async::Future<Outcome<void>> OutputState::sendAccountSignOut(QString provider) {
    auto done = co_await cc::accountSignOutForProvider(provider);
    if (!done) co_return std::unexpected(done.error().text());
    co_return Outcome<void>{};
}

async::Future<Outcome<void>> OutputState::sendAccountRevoke() {
    auto done = co_await cc::accountRevoke();
    if (!done) co_return std::unexpected(done.error().text());
    co_return Outcome<void>{};
}

async::Future<Outcome<models::DriveFolderList>> OutputState::sendDriveListFolders(std::optional<QString> parentId) {
    // A missing parent is passed on as none, not as an empty string.
    auto text = co_await cc::driveListFolders(parentId);
    if (!text) co_return std::unexpected(text.error().text());
    const QByteArray utf8 = text->toUtf8();
    co_return models::parseDriveFolderList(view(utf8));
}

async::Future<Outcome<models::DriveFolder>> OutputState::sendDriveCreateFolder(QString name,
                                                                              std::optional<QString> parentId) {
    auto text = co_await cc::driveCreateFolder(name, parentId);
    if (!text) co_return std::unexpected(text.error().text());
    const QByteArray utf8 = text->toUtf8();
    // The answer is a single folder, so it goes to the reader for one folder and not to the list
    // parser used above.
    co_return models::readDriveFolder(view(utf8));
}

}  // namespace corlith::services
