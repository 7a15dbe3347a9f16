/*
 * Copies files from a chosen volume or folder to a destination through the core, and holds the
 * state a view shows meanwhile: source, template, progress, outcome and past jobs. The
 * CoreImportApi functions turn core results and errors into model types and text; ImportState's
 * coroutines await them, store the answer and emit a signal. A run first creates a job, because
 * polling and cancelling need its id while the long import call is still pending. After a wait, a
 * coroutine checks its Life before touching members, since the object may be gone.
 */
#include "services/import_state.hpp"

#include <QRegularExpression>
#include <QTimer>

#include "core_client/calls.hpp"
#include "debug/debug_console.hpp"
#include "services/outcome.hpp"

namespace corlith::services {

namespace cc = core_client;

namespace CoreImportApi {

async::Future<Outcome<std::vector<models::ImportVolume>>> listVolumes() {
    auto got = co_await cc::listVolumes();
    if (!got) co_return std::unexpected(got.error().text());
    std::vector<models::ImportVolume> out;
    out.reserve(got->size());
    for (const models::ImportVolumeDto& v : *got) out.push_back(models::ImportVolume::fromDto(v));
    co_return out;
}

async::Future<Outcome<std::int64_t>> createImportJob() {
    auto id = co_await cc::createImportJob();
    if (!id) co_return std::unexpected(id.error().text());
    co_return models::saturatingInt64(*id);
}

async::Future<Outcome<models::ImportSummary>> runImport(std::int64_t jobId, QString sourceRoot, QString sourceLabel,
                                                        QString templateText, QString destRoot) {
    auto summary = co_await cc::runImport(static_cast<std::uint64_t>(jobId), sourceRoot, sourceLabel, templateText,
                                          destRoot);
    if (!summary) co_return std::unexpected(summary.error().text());
    co_return models::ImportSummary::fromDto(*summary);
}

async::Future<Outcome<std::optional<models::JobProgressInfo>>> importJobState(std::int64_t jobId) {
    auto job = co_await cc::importJobState(static_cast<std::uint64_t>(jobId));
    if (!job) co_return std::unexpected(job.error().text());
    // A job the core does not know is a success with an empty value, not an error; pollOnce then
    // leaves the progress as it was.
    if (!*job) co_return std::optional<models::JobProgressInfo>{};
    co_return models::JobProgressInfo::fromDto(**job);
}

async::Future<Outcome<void>> cancelImport(std::int64_t jobId) {
    auto done = co_await cc::cancelImport(static_cast<std::uint64_t>(jobId));
    if (!done) co_return std::unexpected(done.error().text());
    co_return Outcome<void>{};
}

async::Future<Outcome<std::int64_t>> restoreImportJobs() {
    auto n = co_await cc::restoreImportJobs();
    if (!n) co_return std::unexpected(n.error().text());
    co_return models::saturatingInt64(*n);
}

async::Future<Outcome<std::vector<models::JobProgressInfo>>> listImportJobs() {
    auto jobs = co_await cc::listImportJobs();
    if (!jobs) co_return std::unexpected(jobs.error().text());
    std::vector<models::JobProgressInfo> out;
    out.reserve(jobs->size());
    for (const models::JobStateDto& j : *jobs) out.push_back(models::JobProgressInfo::fromDto(j));
    co_return out;
}

}  // namespace CoreImportApi

// Returns the first problem found as a message, or nullopt when the template can be used.
std::optional<QString> validateImportTemplate(const QString& text) {
    if (text.isEmpty()) return QStringLiteral("Template must not be empty");
    if (text.count(QLatin1Char('{')) != text.count(QLatin1Char('}'))) return QStringLiteral("Template must balance braces");
    // Matches a brace pair with no brace inside. "{date}/{base_name}.{ext}" yields three known
    // names, while "{year}" is refused, and so is "{}", whose name is empty. Text without tokens
    // passes.
    static const QRegularExpression token(QStringLiteral("\\{([^{}]*)\\}"));
    for (auto it = token.globalMatch(text); it.hasNext();) {
        const QString name = it.next().captured(1);
        if (name != QLatin1String("date") && name != QLatin1String("base_name") && name != QLatin1String("ext"))
            return QStringLiteral("Unknown token {") + name + QLatin1Char('}');
    }
    return std::nullopt;
}

ImportState::ImportState(QObject* parent) : QObject(parent), pollTimer_(new QTimer(this)) {
    pollTimer_->setInterval(static_cast<int>(kPollInterval.count()));
    // Polls are not serialised: each tick asks again, whatever the previous one is doing.
    connect(pollTimer_, &QTimer::timeout, this, [this] { async::detach(pollOnce(pollJobId_)); });
}

// Coroutines still waiting on the core learn of this through their Life and return without using
// the object.
ImportState::~ImportState() { *alive_ = false; }

bool ImportState::polling() const { return pollTimer_->isActive(); }

// A selected volume wins over a folder path; selectVolume and selectFolder clear each other's
// choice, so the two do not compete.
std::optional<QString> ImportState::effectiveSourceRoot() const {
    if (selectedVolume_) return selectedVolume_->root;
    return sourceRoot_;
}

// Falls back from the volume's label to the stored label, and last to the root path itself.
std::optional<QString> ImportState::effectiveSourceLabel() const {
    if (selectedVolume_) return selectedVolume_->label;
    if (sourceLabel_) return sourceLabel_;
    return effectiveSourceRoot();
}

async::Future<void> ImportState::initialize() {
    const Life life = this->life();
    auto restored = co_await CoreImportApi::restoreImportJobs();
    if (!life) co_return;
    // A failed restore is only logged, and the job list is still loaded. The restore comes first
    // so that the list can include what it brought back.
    if (!restored) debugLog(QStringLiteral("Restore import jobs failed: ") + restored.error());
    co_await refreshActivity();
}

async::Future<void> ImportState::refreshVolumes() {
    const Life life = this->life();
    // Announced before the wait so that a view can show the scan. If listing fails, the earlier
    // volumes stay.
    scanning_ = true;
    emit volumesChanged();
    auto volumes = co_await CoreImportApi::listVolumes();
    if (!life) co_return;
    if (!volumes) debugLog(QStringLiteral("List import volumes failed: ") + volumes.error());
    else volumes_ = std::move(*volumes);
    scanning_ = false;
    emit volumesChanged();
}

void ImportState::selectVolume(const models::ImportVolume& volume) {
    selectedVolume_ = volume;
    sourceRoot_.reset();
    sourceLabel_.reset();
    emit sourceChanged();
}

void ImportState::selectFolder(const QString& path) {
    selectedVolume_.reset();
    sourceRoot_ = path;
    sourceLabel_ = QStringLiteral("Folder");
    emit sourceChanged();
}

void ImportState::setDestRoot(const QString& path) {
    destRoot_ = path;
    emit destinationChanged();
}

void ImportState::setTemplate(const QString& templateText) {
    template_ = templateText;
    // A faulty template is stored along with its error, not rejected, which is why runImport has
    // to check again.
    templateError_ = validateImportTemplate(templateText);
    emit templateChanged();
}

async::Future<void> ImportState::runImport() {
    // Nothing is awaited between this test and setting running_, so a second call cannot slip in
    // and start another run.
    if (running_) co_return;
    const std::optional<QString> root = effectiveSourceRoot();
    if (!root) {
        error_ = QStringLiteral("Choose a source device or folder first.");
        emit outcomeChanged();
        co_return;
    }
    if (!destRoot_) {
        error_ = QStringLiteral("Choose a destination folder first.");
        emit outcomeChanged();
        co_return;
    }
    if (auto message = validateImportTemplate(template_)) {
        templateError_ = message;
        emit templateChanged();
        co_return;
    }
    // What the user chose now is what this run imports; changes made during it are for the next.
    const QString label = effectiveSourceLabel().value_or(*root);
    const QString templateText = template_;
    const QString destination = *destRoot_;
    const Life life = this->life();
    templateError_.reset();  // already none: the template passed
    error_.reset();
    lastSummary_.reset();
    progress_.reset();
    running_ = true;
    emit runningChanged();
    emit progressChanged();
    emit outcomeChanged();

    auto job = co_await CoreImportApi::createImportJob();
    if (!life) co_return;
    if (!job) {
        stopPolling();
        running_ = false;
        currentJobId_.reset();
        error_ = QStringLiteral("Import failed: ") + job.error();
        emit runningChanged();
        emit outcomeChanged();
        co_return;
    }
    // From here cancelImport has a job to act on; before this it returns at once. The signal is
    // repeated because the job id is now known.
    currentJobId_ = *job;
    emit runningChanged();
    startPolling(*job);

    auto summary = co_await CoreImportApi::runImport(*job, *root, label, templateText, destination);
    if (!life) co_return;
    // Polling, running_ and the job id are cleared before any signal goes out, so listeners see a
    // finished run whether it succeeded or failed.
    stopPolling();
    running_ = false;
    currentJobId_.reset();
    if (!summary) {
        error_ = QStringLiteral("Import failed: ") + summary.error();
        emit runningChanged();
        emit outcomeChanged();
        // Failed runs refresh the list too, so that it shows the job's final state.
        co_await refreshActivity();
        co_return;
    }
    lastSummary_ = *summary;
    emit runningChanged();
    emit outcomeChanged();
    // The catalog holds what the run registered, also when it was cancelled part-way.
    emit importFinished(*summary);
    co_await refreshActivity();
}

async::Future<void> ImportState::cancelImport() {
    if (!currentJobId_) co_return;
    const Life life = this->life();
    auto done = co_await CoreImportApi::cancelImport(*currentJobId_);
    if (!life) co_return;
    if (!done) {
        // The job has already left a state that can be cancelled: nothing to say.
        if (done.error().contains(QLatin1String("invalid transition"))) co_return;
        error_ = QStringLiteral("Cancel failed: ") + done.error();
        emit outcomeChanged();
        co_return;
    }
    // Clears only an earlier message. The run is not over yet: running_ stays true until the
    // pending call in runImport returns.
    error_.reset();
    emit outcomeChanged();
}

void ImportState::startPolling(std::int64_t jobId) {
    pollTimer_->stop();
    pollJobId_ = jobId;
    // The first tick comes one full interval from now, so progress_ stays empty until the first
    // answer after that.
    pollTimer_->start();
}

void ImportState::stopPolling() { pollTimer_->stop(); }

async::Future<void> ImportState::pollOnce(std::int64_t jobId) {
    const Life life = this->life();
    auto state = co_await CoreImportApi::importJobState(jobId);
    if (!life) co_return;
    if (!state) {
        debugLog(QStringLiteral("Import job poll failed: ") + state.error());
        co_return;
    }
    if (!*state) co_return;
    progress_ = **state;
    emit progressChanged();
    // A job in a final state will not change again, so polling ends here even if runImport is
    // still waiting for its summary.
    if (progress_->isTerminal()) stopPolling();
}

async::Future<void> ImportState::refreshActivity() {
    const Life life = this->life();
    auto jobs = co_await CoreImportApi::listImportJobs();
    if (!life) co_return;
    if (!jobs) {
        // The list shown before is kept when the core cannot supply a new one.
        debugLog(QStringLiteral("List import jobs failed: ") + jobs.error());
        co_return;
    }
    activity_ = std::move(*jobs);
    emit activityChanged();
}

}  // namespace corlith::services
