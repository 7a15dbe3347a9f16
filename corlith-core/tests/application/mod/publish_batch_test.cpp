// The publish batch on the session with a scripted publisher and a job store in memory: which
// items reach the publisher, how its results are booked, resuming from an earlier job, and what a
// failure leaves behind.
#include <gtest/gtest.h>

#include <functional>

#include "application/mod/editor_session.hpp"
#include "job_test_support.hpp"

namespace corlith::session {
namespace {

using errors::JobState;
using jobs::testing::MemoryJobStore;
using ports::ItemError;
using ports::JobProgress;
using ports::PublishBatchError;
using ports::PublishItem;
using ports::PublishItemResult;
using ports::PublishOutcome;
using ports::PublishRequest;
using Kind = PublishItemResult::Kind;
using Provider = ports::CloudProvider;

// Records each request; answers with `answer`, or every item published as "remote-<image id>".
class ScriptedPublisher final : public ports::PublisherPort {
public:
    std::function<std::expected<PublishOutcome, PublishBatchError>(const PublishRequest&)> answer;
    std::vector<PublishRequest> calls;

    std::expected<PublishOutcome, PublishBatchError> publish(const PublishRequest& request) override {
        calls.push_back(request);
        if (answer) return answer(request);
        PublishOutcome out;
        for (const PublishItem& item : request.items)
            out.items.push_back({item.image_id, item.idempotency_key, Kind::Published, "remote-" + std::to_string(item.image_id), {}});
        return out;
    }
};

std::vector<std::uint64_t> image_ids(const PublishRequest& request) {
    std::vector<std::uint64_t> out;
    for (const PublishItem& item : request.items) out.push_back(item.image_id);
    return out;
}

struct PublishBatchTest : ::testing::Test {
    std::shared_ptr<MemoryJobStore> store = std::make_shared<MemoryJobStore>();
    std::shared_ptr<ScriptedPublisher> photos = std::make_shared<ScriptedPublisher>();
    EditorSession session{nullptr, nullptr, nullptr, nullptr};

    void SetUp() override { session.with_job_store(store).with_publisher(Provider::GooglePhotos, photos); }

    static PublishRequest request_of(std::uint64_t count) {
        PublishRequest r;
        r.album = ports::AlbumCreateNew{"Trip"};
        for (std::uint64_t id = 1; id <= count; ++id)
            r.items.push_back({id * 10, ports::PublishRendered{"/exports/" + std::to_string(id) + ".jpg", {}}, "key-" + std::to_string(id)});
        return r;
    }
    // An earlier job of the registry that had booked `completed` of `total` items when it failed.
    jobs::JobId earlier_job(std::uint64_t completed, std::uint64_t total) {
        const jobs::JobId id = session.create_job("publish", total, 0, 0).value();
        EXPECT_TRUE(session.start_job(id));
        EXPECT_TRUE(session.report_job_progress(id, completed, std::nullopt));
        EXPECT_TRUE(session.fail_job(id, "provider error: gone"));
        return id;
    }
    // The completed counts of the job's rows, in the order they were saved.
    std::vector<std::uint64_t> saved_counts(jobs::JobId id) {
        std::vector<std::uint64_t> out;
        for (const ports::JobRecord& r : store->saved())
            if (r.id == id) out.push_back(r.progress.completed);
        return out;
    }
};

TEST_F(PublishBatchTest, BooksEveryResultAndCompletesTheJobWithTheFailedItemsAsItemErrors) {
    photos->answer = [](const PublishRequest& r) {
        PublishOutcome out;
        out.items = {{r.items[0].image_id, "key-1", Kind::Published, "m-1", {}},
                     {r.items[1].image_id, "key-2", Kind::Failed, "", "could not read source file /exports/2.jpg: No such file or directory"},
                     {r.items[2].image_id, "key-3", Kind::AlreadyPublished, "m-0", {}}};
        return out;
    };
    const PublishRequest request = request_of(3);
    auto id = session.publish_batch(Provider::GooglePhotos, request, std::nullopt);
    ASSERT_TRUE(id) << id.error().display();

    ASSERT_EQ(photos->calls.size(), 1u);
    EXPECT_EQ(photos->calls[0], request);  // all items, the album intent copied
    const ports::JobRecord job = session.get_job_state(*id).value();
    EXPECT_EQ(job.kind, "publish");
    EXPECT_EQ(job.state, JobState::Completed);
    EXPECT_EQ(job.progress, (JobProgress{3, 3, std::nullopt}));
    EXPECT_EQ(job.retry, (ports::RetryPolicy{0, 0}));
    EXPECT_EQ(job.item_errors,
              (std::vector<ItemError>{{"img_20", "could not read source file /exports/2.jpg: No such file or directory"}}));
    EXPECT_EQ(store->load_job(*id).value(), job);
    // Created, started, each result booked (the failed one saved once more), completed.
    EXPECT_EQ(saved_counts(*id), (std::vector<std::uint64_t>{0, 0, 1, 1, 2, 3, 3}));
}

// Which items a new job hands on after taking over an earlier job's count.
TEST_F(PublishBatchTest, AResumedBatchSendsOnlyTheItemsAfterTheEarlierJobsCount) {
    struct Case {
        const char* name;
        std::uint64_t items;
        std::optional<std::uint64_t> earlier_completed;  // none: no existing job given
        bool unknown_existing = false;
        std::vector<std::uint64_t> sent;  // image ids the publisher receives; empty: not called
        std::vector<std::uint64_t> counts;
    };
    const Case cases[] = {
        {"fresh", 2, std::nullopt, false, {10, 20}, {0, 0, 1, 2, 2}},
        {"two of five done", 5, 2, false, {30, 40, 50}, {0, 2, 2, 3, 4, 5, 5}},
        {"all done", 4, 4, false, {}, {0, 4, 4, 4}},
        {"earlier job counted past this total", 2, 3, false, {}, {0, 2, 2, 2}},
        {"unknown existing job", 2, std::nullopt, true, {10, 20}, {0, 0, 1, 2, 2}},
        {"empty request", 0, std::nullopt, false, {}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        photos->calls.clear();
        std::optional<jobs::JobId> existing;
        std::optional<ports::JobRecord> earlier_before;
        if (c.earlier_completed) {
            existing = earlier_job(*c.earlier_completed, 5);
            earlier_before = session.get_job_state(*existing);
        }
        if (c.unknown_existing) existing = 9999;
        auto id = session.publish_batch(Provider::GooglePhotos, request_of(c.items), existing);
        ASSERT_TRUE(id) << id.error().display();

        if (c.sent.empty()) {
            EXPECT_TRUE(photos->calls.empty());
        } else {
            ASSERT_EQ(photos->calls.size(), 1u);
            EXPECT_EQ(image_ids(photos->calls[0]), c.sent);
            EXPECT_EQ(photos->calls[0].album, request_of(1).album);
        }
        const ports::JobRecord job = session.get_job_state(*id).value();
        EXPECT_EQ(job.state, JobState::Completed);
        EXPECT_EQ(job.progress, (JobProgress{c.items, c.items, std::nullopt}));
        EXPECT_EQ(saved_counts(*id), c.counts);
        if (earlier_before) {
            EXPECT_EQ(session.get_job_state(*existing), earlier_before);  // left as it was
        }
    }
}

// The publish dialog makes the job first and passes it in: a created job that never ran is the
// batch's own, set to the batch's total; cancelled before, it stays so and nothing is sent. Any
// other job gives a new job that takes over its count.
TEST_F(PublishBatchTest, AJobCreatedForTheBatchRunsIt) {
    const auto created = [&](std::string kind) { return session.create_job(std::move(kind), 1, 100, 3).value(); };
    struct Case {
        const char* name;
        std::function<jobs::JobId()> passed;
        bool its_own;  // the answer is the job passed in, else a new job that ran the batch
        bool cancel_in_call = false;
        JobState ends;
        JobProgress progress;
        std::vector<std::uint64_t> sent;  // empty: the publisher is not called
        std::vector<std::uint64_t> counts;  // the completed counts of the answered job's rows
    };
    const Case cases[] = {
        {"created", [&] { return created("publish"); }, true, false, JobState::Completed, {3, 3, std::nullopt},
         {10, 20, 30}, {0, 0, 1, 2, 3, 3}},
        {"cancelled during the publisher's call", [&] { return created("publish"); }, true, true, JobState::Cancelled,
         {0, 3, std::nullopt}, {10, 20, 30}, {0, 0, 0}},
        {"cancelled before", [&] {
             const jobs::JobId id = created("publish");
             EXPECT_TRUE(session.cancel_job(id));
             return id;
         }, true, false, JobState::Cancelled, {0, 1, std::nullopt}, {}, {0, 0}},
        {"created for another kind", [&] { return created("export"); }, false, false, JobState::Completed,
         {3, 3, std::nullopt}, {10, 20, 30}, {0, 0, 0, 1, 2, 3, 3}},
        {"finished", [&] {
             const jobs::JobId id = created("publish");
             EXPECT_TRUE(session.publish_batch(Provider::GooglePhotos, request_of(3), id));
             return id;
         }, false, false, JobState::Completed, {3, 3, std::nullopt}, {}, {0, 3, 3, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const jobs::JobId passed = c.passed();
        const std::optional<ports::JobRecord> passed_before = session.get_job_state(passed);
        photos->calls.clear();
        photos->answer = [&](const PublishRequest& r) -> std::expected<PublishOutcome, PublishBatchError> {
            const ports::JobRecord polled = session.get_job_state(passed).value();
            EXPECT_EQ(polled.state, c.its_own ? JobState::Running : passed_before->state);
            if (c.cancel_in_call) {
                EXPECT_TRUE(session.cancel_job(passed));
            }
            PublishOutcome out;
            for (const PublishItem& item : r.items) out.items.push_back({item.image_id, item.idempotency_key, Kind::Published, "m", {}});
            return out;
        };
        auto id = session.publish_batch(Provider::GooglePhotos, request_of(3), passed);
        photos->answer = nullptr;
        ASSERT_TRUE(id) << id.error().display();
        EXPECT_EQ(*id == passed, c.its_own);
        if (c.sent.empty()) {
            EXPECT_TRUE(photos->calls.empty());
        } else {
            ASSERT_EQ(photos->calls.size(), 1u);
            EXPECT_EQ(image_ids(photos->calls[0]), c.sent);
        }
        const ports::JobRecord job = session.get_job_state(*id).value();
        EXPECT_EQ(job.state, c.ends);
        EXPECT_EQ(job.progress, c.progress);
        EXPECT_EQ(store->load_job(*id).value(), job);
        EXPECT_EQ(saved_counts(*id), c.counts);
        if (*id != passed) {
            EXPECT_EQ(session.get_job_state(passed), passed_before);  // left as it was
        }
    }
}

TEST_F(PublishBatchTest, AProviderWithoutAPublisherFailsBeforeAnyJobExists) {
    auto r = session.publish_batch(Provider::GoogleDrive, request_of(2), std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "publishing port not configured");
    EXPECT_TRUE(session.list_jobs().empty());
    EXPECT_TRUE(store->saved().empty());
    EXPECT_TRUE(photos->calls.empty());
}

TEST_F(PublishBatchTest, APublisherFailureFailsTheJobWithItsTextAndIsTheCallsError) {
    photos->answer = [](const PublishRequest&) {
        return std::unexpected(PublishBatchError::provider("Google Photos quota exceeded (HTTP 429); gave up after 4 retries"));
    };
    auto r = session.publish_batch(Provider::GooglePhotos, request_of(3), std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), PublishBatchError::provider("Google Photos quota exceeded (HTTP 429); gave up after 4 retries"));
    const std::vector<ports::JobRecord> jobs = session.list_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].state, JobState::Failed);
    EXPECT_EQ(jobs[0].progress,
              (JobProgress{0, 3, "provider error: Google Photos quota exceeded (HTTP 429); gave up after 4 retries"}));
    EXPECT_TRUE(jobs[0].item_errors.empty());
    EXPECT_EQ(store->load_job(jobs[0].id).value(), jobs[0]);
}

// A cancellation cannot stop the publisher's call, but it stops the booking of what it returns.
TEST_F(PublishBatchTest, AJobCancelledDuringThePublishersCallBooksNothingMore) {
    photos->answer = [this](const PublishRequest& r) {
        const jobs::JobId running = session.list_jobs().back().id;
        EXPECT_TRUE(session.cancel_job(running));
        PublishOutcome out;
        for (const PublishItem& item : r.items) out.items.push_back({item.image_id, item.idempotency_key, Kind::Failed, "", "no"});
        return out;
    };
    auto id = session.publish_batch(Provider::GooglePhotos, request_of(2), std::nullopt);
    ASSERT_TRUE(id) << id.error().display();
    const ports::JobRecord job = session.get_job_state(*id).value();
    EXPECT_EQ(job.state, JobState::Cancelled);
    EXPECT_EQ(job.progress.completed, 0u);
    EXPECT_TRUE(job.item_errors.empty());
    EXPECT_EQ(store->load_job(*id).value(), job);
}

// A publish's job names what it works on (the service and the items' keys) from its first save on,
// so that a start-up can tell a later publish of the same items from one of other items.
TEST_F(PublishBatchTest, AJobNamesWhatItWorksOn) {
    session.with_publisher(Provider::GoogleDrive, std::make_shared<ScriptedPublisher>());
    auto key_of = [&](Provider provider, const PublishRequest& request) {
        auto id = session.publish_batch(provider, request, std::nullopt);
        EXPECT_TRUE(id) << (id ? "" : id.error().display());
        if (!id) return std::optional<std::string>{};
        std::optional<std::string> key = session.get_job_state(*id).value().items_key;
        for (const ports::JobRecord& r : store->saved())
            if (r.id == *id && r.state == JobState::Running) {
                EXPECT_EQ(r.items_key, key);
            }
        return key;
    };
    const std::optional<std::string> first = key_of(Provider::GooglePhotos, request_of(2));
    ASSERT_TRUE(first);
    EXPECT_EQ(key_of(Provider::GooglePhotos, request_of(2)), first);
    EXPECT_NE(key_of(Provider::GooglePhotos, request_of(3)), first);
    EXPECT_NE(key_of(Provider::GoogleDrive, request_of(2)), first);
}

// A save that fails ends the batch as a provider error carrying the job error's text.
TEST_F(PublishBatchTest, AJobStoreFailureEndsTheBatchWithTheJobErrorsText) {
    struct Case {
        const char* name;
        int saves_before;  // the batch's saves that still succeed
        bool publisher_called;
    };
    const auto failure = errors::JobStoreError::database("Save failed: disk I/O error");
    for (const Case& c : {Case{"creating", 0, false}, Case{"starting", 1, false}, Case{"booking", 2, true}}) {
        SCOPED_TRACE(c.name);
        photos->calls.clear();
        int saves = 0;
        if (c.saves_before == 0) store->fail_with = failure;
        // The store's hook runs after a save has passed its failure check: it arms the next one.
        store->before_save = [&](const ports::JobRecord&) {
            if (++saves == c.saves_before) store->fail_with = failure;
        };
        auto r = session.publish_batch(Provider::GooglePhotos, request_of(2), std::nullopt);
        store->fail_with.reset();
        store->before_save = nullptr;
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "provider error: job persistence error: database error: Save failed: disk I/O error");
        EXPECT_EQ(photos->calls.size(), c.publisher_called ? 1u : 0u);
    }
}

}  // namespace
}  // namespace corlith::session
