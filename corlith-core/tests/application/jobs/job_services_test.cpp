// The session's job services: every change is made in the registry and then saved whole through
// the store; refusals save nothing, a failed save keeps the change, and replacing the registry
// keeps the process's id source.
#include "application/jobs/job_services.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "job_test_support.hpp"

namespace corlith::jobs {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;
using testing::MemoryJobStore;

using testing::error_text;

// Runs JobServices on a MemoryJobStore and a ManualClock, and compares the row in the store with
// the record in the registry after the calls. Tests create and change jobs through the services,
// read the stored side with row and the live side with get_job_state, and count the entries of
// saved to see whether a call wrote anything. Setting fail_with makes the saves fail until it is
// reset. The last two tests build their own services, one to run without a store and one to share
// an id source.
struct ServicesTest : ::testing::Test {
    std::shared_ptr<MemoryJobStore> store = std::make_shared<MemoryJobStore>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    JobServices services;

    void SetUp() override {
        // This puts in a registry on the test's clock, so that a test can let a finished job grow
        // too old by moving the clock.
        services.replace_registry(JobRegistryConfig::standard(), clock);
        services.set_store(store);
    }
    // value() unwraps the store's answer and would throw on a failed load. The optional inside is
    // empty when the job has no row.
    std::optional<JobRecord> row(JobId id) { return store->load_job(id).value(); }
};

TEST_F(ServicesTest, EveryChangeIsSavedWhole) {
    const JobId id = services.create_job("thumbnails", 5, 100, 3).value();
    EXPECT_EQ(id, 1u);
    JobRecord expected = *services.get_job_state(id);
    EXPECT_EQ(expected.state, JobState::Queued);
    EXPECT_EQ(expected.progress, (JobProgress{0, 5, std::nullopt}));
    EXPECT_EQ(expected.retry, (RetryPolicy{3, 100}));
    EXPECT_EQ(row(id), expected);

    struct Step {
        const char* name;
        std::function<JobResult<>()> run;
    };
    // The table only stores the calls; they run one at a time in the loop below. Their order
    // matters, since the job must be started before it can fail.
    const Step steps[] = {
        {"start", [&] { return services.start_job(id); }},
        {"progress", [&] { return services.report_job_progress(id, 2, "b.jpg"); }},
        {"fail", [&] { return services.fail_job(id, "provider error: quota"); }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_TRUE(s.run());
        // Whole records are compared, so a save that wrote only the changed field, or a copy taken
        // before the change, would fail here.
        EXPECT_EQ(row(id), services.get_job_state(id));
    }
    EXPECT_EQ(row(id)->state, JobState::Failed);
    EXPECT_EQ(row(id)->progress.message, "provider error: quota");

    const JobId other = services.create_job("export", 1, 100, 3).value();
    EXPECT_TRUE(services.cancel_job(other));
    EXPECT_EQ(row(other)->state, JobState::Cancelled);
    // Four saves for the first job (create, start, progress, fail) and two for the other (create,
    // cancel).
    EXPECT_EQ(store->saved().size(), 6u);
}

TEST_F(ServicesTest, RefusalsSaveNothing) {
    const JobId id = services.create_job("export", 10, 100, 3).value();
    ASSERT_TRUE(services.start_job(id));
    ASSERT_TRUE(services.report_job_progress(id, 6, std::nullopt));
    const std::size_t saves = store->saved().size();

    EXPECT_EQ(error_text(services.report_job_progress(id, 4, std::nullopt)),
              "progress cannot move backwards: completed 4 < current 6");
    EXPECT_EQ(row(id)->progress.completed, 6u);
    ASSERT_TRUE(services.complete_job(id));
    EXPECT_EQ(error_text(services.cancel_job(id)), "invalid transition from Completed to Cancelled");
    EXPECT_EQ(error_text(services.start_job(77)), "job job_77 not found");
    // Completing the job is the only call since the count was taken that may save. The backwards
    // report, the refused cancel and the unknown id add nothing.
    EXPECT_EQ(store->saved().size(), saves + 1);
    EXPECT_EQ(row(id)->state, JobState::Completed);
}

TEST_F(ServicesTest, AFailedSaveKeepsTheChangeInTheRegistry) {
    store->fail_with = ports::JobStoreError::database("Save failed: database is locked");
    const std::string text = "job persistence error: database error: Save failed: database is locked";
    auto created = services.create_job("export", 3, 100, 3);
    // Creating the job reports the failed save and so hands out no id, yet the job exists in the
    // registry. The checks below find it under 1, the first id of a new registry.
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().display(), text);
    EXPECT_EQ(services.get_job_state(1)->state, JobState::Queued);
    EXPECT_EQ(error_text(services.start_job(1)), text);
    EXPECT_EQ(services.get_job_state(1)->state, JobState::Running);
    // fail_with affects saves and not loads, so the empty answer means that no row was written.
    EXPECT_EQ(row(1), std::nullopt);

    // The next successful save brings the row up to date.
    store->fail_with.reset();
    ASSERT_TRUE(services.report_job_progress(1, 1, std::nullopt));
    // The earlier failed saves need no repeating, because one save carries the whole record: the
    // row goes straight from missing to running with 1 completed.
    EXPECT_EQ(row(1), services.get_job_state(1));
}

TEST_F(ServicesTest, RemovalAndDiagnosticsLeaveTheRows) {
    const JobId running = services.create_job("export", 1, 100, 3).value();
    ASSERT_TRUE(services.start_job(running));
    std::vector<JobId> done;
    for (int i = 0; i < 2; ++i) {
        done.push_back(services.create_job("export", 1, 100, 3).value());
        ASSERT_TRUE(services.start_job(done.back()));
        ASSERT_TRUE(services.complete_job(done.back()));
    }
    EXPECT_EQ(services.job_diagnostics(), (JobDiagnostics{1, 2, 0}));
    EXPECT_EQ(services.list_jobs().size(), 3u);

    EXPECT_FALSE(services.remove_job(running));
    EXPECT_TRUE(services.remove_job(done[0]));
    EXPECT_EQ(services.get_job_state(done[0]), std::nullopt);
    // Removal takes the job out of the registry only; the row stays in the store in its final
    // state.
    EXPECT_EQ(row(done[0])->state, JobState::Completed);
    EXPECT_EQ(services.job_diagnostics(), (JobDiagnostics{1, 1, 1}));
    // A job pruned before its save cannot be saved.
    clock->advance(86'400s + 1ns);
    // The job grew older than the retention and no call has touched it since. Persisting finds it
    // pruned and answers with the registry's not-found text.
    EXPECT_EQ(error_text(services.persist_job(done[1])), "job job_" + std::to_string(done[1]) + " not found");
}

TEST(JobServicesWithoutStore, EverythingWorksAndNothingIsWritten) {
    JobServices services;
    const JobId id = services.create_job("export", 2, 100, 3).value();
    EXPECT_TRUE(services.start_job(id));
    EXPECT_TRUE(services.report_job_progress(id, 1, "a"));
    EXPECT_TRUE(services.complete_job(id));
    EXPECT_TRUE(services.persist_job(id));
    EXPECT_TRUE(services.persist_job(99));  // nothing to save, so nothing to miss
    EXPECT_EQ(services.get_job_state(id)->state, JobState::Completed);
    EXPECT_EQ(services.store(), nullptr);
}

TEST(JobServicesIds, ReplacingTheRegistryKeepsTheIdSource) {
    JobServices services;
    auto ids = std::make_shared<JobIdAllocator>(7);
    services.set_ids(ids);
    EXPECT_EQ(services.create_job("export", 1, 0, 0).value(), 8u);
    // The new registry starts without jobs, but its first id is 9. A fresh counter would start at
    // 1 and give new jobs ids that are already in use.
    services.replace_registry({256, std::chrono::seconds(86'400)}, std::make_shared<ports::SystemClock>());
    EXPECT_EQ(services.list_jobs().size(), 0u);
    EXPECT_EQ(services.create_job("export", 1, 0, 0).value(), 9u);
    // Asking the source for its next id uses that id up. The answer 10 shows that the services
    // took just 8 and 9.
    EXPECT_EQ(ids->next(), 10u);  // the import service draws from the same source
    EXPECT_EQ(services.registry().config(), JobRegistryConfig::standard());
}

}  // namespace
}  // namespace corlith::jobs
