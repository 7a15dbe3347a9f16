// The publish batch: one job of the session's registry per batch, one publisher call for the items
// still to do, and the publisher's results booked into the job one by one. The job is saved after
// every change, so a batch stopped part-way can be taken up again from its completed count.
#include <string>

#include "application/mod/editor_session.hpp"
#include "domain/image/image_info.hpp"

namespace corlith::session {

namespace {

using ports::PublishBatchError;
using PublishResult = std::expected<void, PublishBatchError>;

constexpr const char* kPublishJobKind = "publish";

PublishBatchError job_failure(const errors::JobError& e) { return PublishBatchError::provider(e.display()); }

// What a publish works on: the service and its items by their idempotency keys (which name the
// file, the album and the account), in order.
std::string publish_items_key(ports::CloudProvider provider, const ports::PublishRequest& request) {
    ports::JobItemsKey key;
    key.add(static_cast<std::uint64_t>(provider));
    for (const ports::PublishItem& item : request.items) key.add(item.idempotency_key);
    return key.text();
}

}  // namespace

std::expected<jobs::JobId, PublishBatchError> EditorSession::publish_batch(ports::CloudProvider provider,
                                                                          const ports::PublishRequest& request,
                                                                          std::optional<jobs::JobId> existing_job) {
    if (!publisher(provider)) return std::unexpected(PublishBatchError::port_not_configured());

    if (existing_job) {
        // A job made for this batch (the publish dialog's, which it polls and may cancel) runs it.
        auto handed = jobs_.take_created_job(*existing_job, kPublishJobKind, request.items.size());
        if (!handed) return std::unexpected(job_failure(handed.error()));
        if (*handed == jobs::HandedJob::Cancelled) return *existing_job;
        if (*handed == jobs::HandedJob::Running) {
            // Saved with the first item booked.
            if (auto r = job_registry().set_items_key(*existing_job, publish_items_key(provider, request)); !r)
                return std::unexpected(job_failure(r.error()));
            if (auto r = run_publish_batch(provider, *existing_job, request); !r)
                return std::unexpected(std::move(r.error()));
            return *existing_job;
        }
    }
    // Publish jobs are not retried by the registry: a resumed batch is a new job.
    auto id = create_job(kPublishJobKind, request.items.size(), 0, 0);
    if (!id) return std::unexpected(job_failure(id.error()));
    // Saved when the job starts.
    if (auto r = job_registry().set_items_key(*id, publish_items_key(provider, request)); !r)
        return std::unexpected(job_failure(r.error()));
    if (existing_job) {
        // An unknown job is no error, and the old job itself stays as it is.
        if (std::optional<jobs::JobRecord> old = get_job_state(*existing_job)) {
            if (auto r = report_job_progress(*id, old->progress.completed, std::nullopt); !r)
                return std::unexpected(job_failure(r.error()));
        }
    }
    if (auto r = start_job(*id); !r) return std::unexpected(job_failure(r.error()));
    if (auto r = run_publish_batch(provider, *id, request); !r) return std::unexpected(std::move(r.error()));
    return *id;
}

PublishResult EditorSession::run_publish_batch(ports::CloudProvider provider, jobs::JobId id,
                                               const ports::PublishRequest& request) {
    const std::shared_ptr<ports::PublisherPort> port = publisher(provider);
    if (!port) return std::unexpected(PublishBatchError::port_not_configured());
    jobs::JobRegistry& registry = job_registry();

    // A job cancelled (or otherwise ended) before the run starts keeps the state it was given.
    std::optional<jobs::JobRecord> job = registry.get_job(id);
    if (!job) return std::unexpected(job_failure(errors::JobError::not_found(id)));
    if (job->state != errors::JobState::Running) return {};

    const std::uint64_t done = job->progress.completed;
    if (done >= request.items.size()) {
        if (auto r = complete_job(id); !r) return std::unexpected(job_failure(r.error()));
        return {};
    }
    ports::PublishRequest rest;
    rest.album = request.album;
    rest.items.assign(request.items.begin() + static_cast<std::ptrdiff_t>(done), request.items.end());

    auto outcome = port->publish(rest);
    if (!outcome) {
        if (auto r = fail_job(id, outcome.error().display()); !r) return std::unexpected(job_failure(r.error()));
        return std::unexpected(std::move(outcome.error()));
    }

    for (const ports::PublishItemResult& result : outcome->items) {
        // A cancellation that came in during the publisher's call stops the booking here.
        job = registry.get_job(id);
        if (!job) return std::unexpected(job_failure(errors::JobError::not_found(id)));
        if (job->state != errors::JobState::Running) return {};
        if (result.kind == ports::PublishItemResult::Kind::Failed) {
            if (auto r = registry.record_item_error(id, image::image_id_text(result.image_id), result.message); !r)
                return std::unexpected(job_failure(r.error()));
            if (auto r = persist_job(id); !r) return std::unexpected(job_failure(r.error()));
        }
        if (auto r = report_job_progress(id, job->progress.completed + 1, std::nullopt); !r)
            return std::unexpected(job_failure(r.error()));
    }

    job = registry.get_job(id);
    if (!job) return std::unexpected(job_failure(errors::JobError::not_found(id)));
    // Completed whatever the number of failed items; a job ended meanwhile is left as it is.
    if (job->state == errors::JobState::Running) {
        if (auto r = complete_job(id); !r) return std::unexpected(job_failure(r.error()));
    }
    return {};
}

}  // namespace corlith::session
