// The import service's jobs apart from any files: creating, refusing to run, cancelling and
// restoring, and ids drawn from the source the editor session shares.
#include "application/import/import_service.hpp"

#include <gtest/gtest.h>

#include "../jobs/job_test_support.hpp"
#include "application/jobs/job_services.hpp"
#include "import_test_support.hpp"

namespace corlith::import {
namespace {

using errors::ImportIoError;
using errors::IoError;
using errors::JobState;
using jobs::testing::MemoryJobStore;
using ports::FileDigest;
using ports::ImportIoResult;
using ports::JobRecord;

// Every operation fails; the calls are counted.
class UnusableIo final : public ports::ImportIoPort {
public:
    ImportIoResult<std::vector<ports::SourceFile>> check_source_volume(const std::filesystem::path&) const override {
        return fail();
    }
    ImportIoResult<std::filesystem::path> import_temp_dir(const std::filesystem::path&) const override { return fail(); }
    ImportIoResult<void> create_dir_all(const std::filesystem::path&) const override { return fail(); }
    // This operation returns a plain bool and cannot report an error, so it counts the call and
    // says that nothing exists.
    bool path_exists(const std::filesystem::path&) const override { return ++calls, false; }
    ImportIoResult<FileDigest> copy_with_hash(const std::filesystem::path&, const std::filesystem::path&,
                                              const std::atomic<bool>&) const override {
        return fail();
    }
    ImportIoResult<FileDigest> hash_file(const std::filesystem::path&) const override { return fail(); }
    ImportIoResult<void> move_with_backup(const std::filesystem::path&, const std::filesystem::path&) const override {
        return fail();
    }
    ImportIoResult<void> remove_path(const std::filesystem::path&) const override { return fail(); }
    ImportIoResult<void> flush(const std::vector<std::filesystem::path>&) const override { return fail(); }

    // Mutable because the port's functions are const and still have to count.
    mutable std::atomic<int> calls{0};

private:
    // The unexpected value converts to a result of any value type, so this one function serves all
    // the operations that return a result. Its error code is where the "Read-only file system"
    // text in the tests comes from.
    std::unexpected<ImportIoError> fail() const {
        ++calls;
        return std::unexpected(ImportIoError::io_error(IoError::from(std::make_error_code(std::errc::read_only_file_system))));
    }
};

// Builds a record as a store might hold it, part way through at 1 of 4 with a message; fields not
// set here keep their defaults.
JobRecord stored(JobId id, std::string kind, JobState state) {
    JobRecord r;
    r.id = id;
    r.kind = std::move(kind);
    r.state = state;
    r.progress = {1, 4, "a.jpg"};
    return r;
}

// GoogleTest builds a new fixture for each test, so ids start from 1 and the store starts empty.
// The service is initialised from io and ids, so both must stay declared above it.
struct ImportJobsTest : ::testing::Test {
    std::shared_ptr<UnusableIo> io = std::make_shared<UnusableIo>();
    std::shared_ptr<MemoryJobStore> store = std::make_shared<MemoryJobStore>();
    std::shared_ptr<jobs::JobIdAllocator> ids = std::make_shared<jobs::JobIdAllocator>();
    ImportService service{io, std::make_shared<testing::RecordingCatalog>(), ids};

    void SetUp() override { service.with_job_store(store); }
    // Turns the outcome into text, "ok" or the error's display, so that a test can check the cause
    // and the wording in one comparison.
    std::string run(JobId id) {
        auto r = service.run_import_job(id, {"/card", "Card"}, parse_destination_template("{ext}").value(), "/photos");
        return r ? std::string("ok") : r.error().display();
    }
};

TEST_F(ImportJobsTest, CreatedJobsAreQueuedImportsNeverRetriedAndNotSaved) {
    const JobId id = service.create_import_job(12);
    const JobRecord job = service.import_job_state(id).value();
    EXPECT_EQ(job.kind, "import");
    EXPECT_EQ(job.state, JobState::Queued);
    EXPECT_EQ(job.progress, (ports::JobProgress{0, 12, std::nullopt}));
    EXPECT_EQ(job.retry, (ports::RetryPolicy{0, 0}));
    // Creating a job puts it in the registry only; the store first hears of it when a run fails or
    // the job is cancelled.
    EXPECT_TRUE(store->saved().empty());
    EXPECT_EQ(service.list_import_jobs().size(), 1u);
}

// The session and the import service draw on one id source, so their rows never meet.
TEST_F(ImportJobsTest, IdsComeFromTheSharedSource) {
    jobs::JobServices session;
    // The import service got the same allocator in its constructor. Without this call the session
    // would number from a source of its own and the sequence 1, 2, 3 below would not hold.
    session.set_ids(ids);
    const JobId a = service.create_import_job(1);
    const JobId b = session.create_job("export", 1, 0, 0).value();
    const JobId c = service.create_import_job(1);
    EXPECT_EQ(std::vector<JobId>({a, b, c}), std::vector<JobId>({1, 2, 3}));
    // Only the ids are shared: each side keeps its own registry and does not know the other's
    // jobs.
    EXPECT_FALSE(session.get_job_state(a));
    EXPECT_FALSE(service.import_job_state(b));
}

TEST_F(ImportJobsTest, RunsThatCannotStartTouchNothing) {
    EXPECT_EQ(run(9), "job error: job job_9 not found");
    // Restoring straight into the registry goes round the store, so the check for no saved records
    // below still holds.
    ASSERT_EQ(service.registry().restore({stored(5, "import", JobState::Completed)}), 1u);
    EXPECT_EQ(run(5), "job error: invalid transition from Completed to Running");
    // Zero calls shows that the job is looked up and its state checked before the first file
    // operation.
    EXPECT_EQ(io->calls, 0);
    EXPECT_TRUE(store->saved().empty());
}

// A run that ends with an error leaves no job running (a running import blocks Clear Catalog).
TEST_F(ImportJobsTest, AFatalFileErrorFailsTheJobWithItsText) {
    const JobId id = service.create_import_job(3);
    EXPECT_EQ(run(id), "import io error: io error: Read-only file system");
    // The error text replaces the progress message, and the stored record must equal the one in
    // memory. A failed job no longer counts as active and cannot be run again.
    const JobRecord job = service.import_job_state(id).value();
    EXPECT_EQ(job.state, JobState::Failed);
    EXPECT_EQ(job.progress.message, "import io error: io error: Read-only file system");
    EXPECT_EQ(store->load_job(id).value(), job);
    EXPECT_EQ(service.registry().diagnostics().active, 0u);
    EXPECT_EQ(run(id), "job error: invalid transition from Failed to Running");
}

TEST_F(ImportJobsTest, Cancelling) {
    // The text has no "job error: " in front, unlike the same failure from a run, where the job
    // error is wrapped in an import error.
    EXPECT_EQ(service.cancel_import(42).error().display(), "job job_42 not found");
    const JobId id = service.create_import_job(3);
    ASSERT_TRUE(service.cancel_import(id));
    EXPECT_EQ(service.import_job_state(id)->state, JobState::Cancelled);
    EXPECT_EQ(store->load_job(id).value()->state, JobState::Cancelled);
    // Cancelled is a final state, so a second cancel is an error and not a silent success.
    EXPECT_EQ(service.cancel_import(id).error().display(), "invalid transition from Cancelled to Cancelled");

    // From here on each save fails. The create below still works because creating saves nothing;
    // the cancel changes the registry first and saves after, so it returns the store's error with
    // the job already cancelled.
    store->fail_with = errors::JobStoreError::database("Save failed: disk I/O error");
    const JobId other = service.create_import_job(1);
    EXPECT_EQ(service.cancel_import(other).error().display(),
              "job persistence error: database error: Save failed: disk I/O error");
    EXPECT_EQ(service.import_job_state(other)->state, JobState::Cancelled);  // the change is kept
}

TEST_F(ImportJobsTest, Restoring) {
    // With no store attached, restoring succeeds with a count of 0 and is not an error.
    ImportService without_store(io, std::make_shared<testing::RecordingCatalog>());
    EXPECT_EQ(without_store.restore_import_jobs().value(), 0u);

    ASSERT_TRUE(store->save_job(stored(3, "import", JobState::Running)));
    ASSERT_TRUE(store->save_job(stored(9, "export", JobState::Completed)));
    ASSERT_TRUE(store->save_job(stored(4, "import", JobState::Queued)));
    // The count covers records of any kind, so the export is among the three.
    EXPECT_EQ(service.restore_import_jobs().value(), 3u);
    // An import the process left behind is paused: it blocks nothing and can be run again.
    EXPECT_EQ(service.import_job_state(3)->state, JobState::Paused);
    EXPECT_EQ(service.import_job_state(4)->state, JobState::Paused);
    EXPECT_EQ(service.import_job_state(9)->state, JobState::Completed);
    // Paused jobs count as active, which gives jobs 3 and 4; the completed export does not.
    EXPECT_EQ(service.registry().diagnostics().active, 2u);
    // Restoring moves the id source past the highest id it met, here 9, even though that one
    // belongs to an export. Otherwise a new job could take the id of a stored row.
    EXPECT_EQ(service.create_import_job(1), 10u);

    // A store whose list fails: its own text.
    class BrokenList final : public ports::JobStorePort {
    public:
        // Saving, loading and deleting succeed here, so the error checked below can only come from
        // the list.
        ports::JobStoreResult<void> save_job(const JobRecord&) override { return {}; }
        ports::JobStoreResult<std::optional<JobRecord>> load_job(JobId) override { return std::nullopt; }
        ports::JobStoreResult<void> delete_job(JobId) override { return {}; }
        ports::JobStoreResult<std::vector<JobRecord>> list_jobs() override {
            return std::unexpected(errors::JobStoreError::database("Prepare list: no such table: jobs"));
        }
    };
    service.with_job_store(std::make_shared<BrokenList>());
    // This error is compared as plain text, without the display() call the other results need.
    EXPECT_EQ(service.restore_import_jobs().error(), "database error: Prepare list: no such table: jobs");
}

}  // namespace
}  // namespace corlith::import
