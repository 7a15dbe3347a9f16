// The job registry: its state machine with the refusal texts, progress and item errors, pruning
// by count and by age on a clock the test moves, restore, diagnostics, the id source shared by two
// registries, and saving in an order that leaves the newest state stored.
#include "application/jobs/job_registry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <set>
#include <thread>

#include "job_test_support.hpp"

namespace corlith::jobs {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;
using testing::MemoryJobStore;

using testing::error_text;

// Tests drive a JobRegistry on a ManualClock, so a job's age depends on advance calls and not on
// real time. A typical test brings jobs into a state with job_in, applies one operation, then
// reads whole records through get_job and the active, final and pruned counts through diagnostics.
// The test framework builds a new fixture for each test, so ids start from 1 again and no job
// carries over. Tests of other limits, shared id sources or many threads build their own
// registries, and the saving tests pass a MemoryJobStore to persist.
struct RegistryTest : ::testing::Test {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Members are initialised in the order they are declared, and this initialiser reads clock.
    // Declared above clock, the registry would be given a pointer that does not exist yet.
    JobRegistry registry{JobRegistryConfig::standard(), clock};

    // value() throws when the job is unknown or already pruned, so a test that asks for the state
    // of a lost job fails instead of comparing a default state.
    JobState state_of(JobId id) { return registry.get_job(id).value().state; }

    // A job of kind "export" with total 10 brought into `state` through the registry's own
    // operations; paused jobs only arrive by restore.
    JobId job_in(JobState state) {
        if (state == JobState::Paused) {
            JobRecord r;
            // The id comes from the registry's own source, so the restored record cannot share an
            // id with a job created before or after it. A shared id would make restore keep the
            // old record and answer 0.
            r.id = registry.id_allocator()->next();
            r.kind = "export";
            r.state = JobState::Paused;
            r.progress = {0, 10, std::nullopt};
            EXPECT_EQ(registry.restore({r}), 1u);
            return r.id;
        }
        JobId id = registry.create_job_record("export", 10, 0, 0);
        if (state == JobState::Queued) return id;
        if (state == JobState::Cancelled) {
            EXPECT_TRUE(registry.cancel_job_record(id));
            return id;
        }
        // Completed and Failed are both reached through Running, because the state machine refuses
        // them from Queued. A request for Running matches neither branch below and returns the job
        // as started here.
        EXPECT_TRUE(registry.start_job_record(id));
        if (state == JobState::Completed) {
            EXPECT_TRUE(registry.complete_job_record(id));
        } else if (state == JobState::Failed) {
            EXPECT_TRUE(registry.fail_job_record(id, "boom"));
        }
        return id;
    }
};

TEST_F(RegistryTest, CreateBuildsAQueuedRecord) {
    EXPECT_EQ(registry.create_job_record("export", 5, 100, 3), 1u);
    EXPECT_EQ(registry.create_job_record("publish", 0, 0, 0), 2u);
    JobRecord expected;
    expected.id = 1;
    expected.schema_version = 1;
    expected.kind = "export";
    expected.state = JobState::Queued;
    expected.progress = {0, 5, std::nullopt};
    expected.attempts = 0;
    // The create call passes 100 and then 3, while the policy holds them the other way round.
    expected.retry = {3, 100};
    // Fields not set above keep the defaults of JobRecord, so comparing whole records also fails
    // if creation fills one of them with something else.
    EXPECT_EQ(registry.get_job(1), expected);
    // Only ids 1 and 2 were given out. An unknown id reads as an empty optional, not as an error.
    EXPECT_EQ(registry.get_job(3), std::nullopt);
}

// Crosses the six states with the four operations, which makes 24 rows, so a changed rule in
// either direction shows up as one failing pair.
TEST_F(RegistryTest, StateMachine) {
    enum Op { Start, Complete, Fail, Cancel };
    struct Case {
        JobState from;
        Op op;
        const char* result;  // "ok" or the refusal's text
        JobState after;
    };
    using S = JobState;
    // A refusal names the state the operation aims at, not the operation: Start on a running job
    // reads "from Running to Running". A new state needs four more rows here and a way for job_in
    // to reach it.
    const Case cases[] = {
        {S::Queued, Start, "ok", S::Running},
        {S::Queued, Complete, "invalid transition from Queued to Completed", S::Queued},
        {S::Queued, Fail, "invalid transition from Queued to Failed", S::Queued},
        {S::Queued, Cancel, "ok", S::Cancelled},
        {S::Running, Start, "invalid transition from Running to Running", S::Running},
        {S::Running, Complete, "ok", S::Completed},
        {S::Running, Fail, "ok", S::Failed},
        {S::Running, Cancel, "ok", S::Cancelled},
        {S::Paused, Start, "ok", S::Running},
        {S::Paused, Complete, "invalid transition from Paused to Completed", S::Paused},
        {S::Paused, Fail, "invalid transition from Paused to Failed", S::Paused},
        {S::Paused, Cancel, "ok", S::Cancelled},
        {S::Cancelled, Start, "invalid transition from Cancelled to Running", S::Cancelled},
        {S::Cancelled, Complete, "invalid transition from Cancelled to Completed", S::Cancelled},
        {S::Cancelled, Fail, "invalid transition from Cancelled to Failed", S::Cancelled},
        {S::Cancelled, Cancel, "invalid transition from Cancelled to Cancelled", S::Cancelled},
        {S::Completed, Start, "invalid transition from Completed to Running", S::Completed},
        {S::Completed, Complete, "invalid transition from Completed to Completed", S::Completed},
        {S::Completed, Fail, "invalid transition from Completed to Failed", S::Completed},
        {S::Completed, Cancel, "invalid transition from Completed to Cancelled", S::Completed},
        {S::Failed, Start, "invalid transition from Failed to Running", S::Failed},
        {S::Failed, Complete, "invalid transition from Failed to Completed", S::Failed},
        {S::Failed, Fail, "invalid transition from Failed to Failed", S::Failed},
        {S::Failed, Cancel, "invalid transition from Failed to Cancelled", S::Failed},
    };
    for (const Case& c : cases) {
        // Each row gets a job of its own, so the rows do not depend on their order although they
        // share one registry. With 24 jobs in all, the count limit of 256 final jobs is not
        // reached and nothing is pruned between the steps.
        const JobId id = job_in(c.from);
        ASSERT_EQ(state_of(id), c.from);
        // The copy is taken before the operation so that a refusal can be checked on the whole
        // record, including attempts, progress and item errors, and not just on the state.
        const JobRecord before = *registry.get_job(id);
        JobResult<> r;
        switch (c.op) {
            case Start: r = registry.start_job_record(id); break;
            case Complete: r = registry.complete_job_record(id); break;
            case Fail: r = registry.fail_job_record(id, "disk full"); break;
            case Cancel: r = registry.cancel_job_record(id); break;
        }
        // The operation is printed as its enum value: Start 0, Complete 1, Fail 2, Cancel 3. A
        // trace ending in "op 2" therefore points to a Fail row.
        SCOPED_TRACE(std::string(errors::job_state_display_name(c.from)) + " op " + std::to_string(c.op));
        EXPECT_EQ(error_text(r), c.result);
        EXPECT_EQ(state_of(id), c.after);
        if (!r) {
            EXPECT_EQ(registry.get_job(id), before);  // a refusal changes nothing
        }
    }
}

TEST_F(RegistryTest, CompleteFillsTheProgressAndFailKeepsItsMessage) {
    JobId done = job_in(JobState::Running);
    ASSERT_TRUE(registry.report_progress(done, 4, "item 4"));
    ASSERT_TRUE(registry.complete_job_record(done));
    // Completing raises the count to the total, here from 4 to 10 of 10, and leaves the last
    // reported message in place.
    EXPECT_EQ(registry.get_job(done)->progress, (JobProgress{10, 10, "item 4"}));

    JobId failed = job_in(JobState::Running);
    ASSERT_TRUE(registry.report_progress(failed, 2, "item 2"));
    ASSERT_TRUE(registry.fail_job_record(failed, "provider error: quota"));
    // Failing does the opposite: the count stays at 2 of 10, and the failure text replaces "item
    // 2" as the progress message.
    EXPECT_EQ(registry.get_job(failed)->progress, (JobProgress{2, 10, "provider error: quota"}));
}

TEST_F(RegistryTest, UnknownIdIsNotFoundEverywhere) {
    const std::string text = "job job_42 not found";
    EXPECT_EQ(error_text(registry.start_job_record(42)), text);
    EXPECT_EQ(error_text(registry.complete_job_record(42)), text);
    EXPECT_EQ(error_text(registry.fail_job_record(42, "x")), text);
    EXPECT_EQ(error_text(registry.cancel_job_record(42)), text);
    EXPECT_EQ(error_text(registry.report_progress(42, 1, std::nullopt)), text);
    // Totals, progress and item errors are accepted in any state, but the job still has to exist.
    EXPECT_EQ(error_text(registry.set_total(42, 1)), text);
    EXPECT_EQ(error_text(registry.record_item_error(42, "img_1", "x")), text);
    EXPECT_EQ(registry.get_job(42), std::nullopt);
    // Removal answers with a plain false for an unknown id, where the operations above give an
    // error with text.
    EXPECT_FALSE(registry.remove_job_record(42));
    // None of the refused calls may leave a record behind under the id 42.
    EXPECT_TRUE(registry.list_job_records().empty());
}

TEST_F(RegistryTest, ProgressReports) {
    struct Step {
        std::uint64_t completed;
        std::optional<std::string> message;
        const char* result;
        JobProgress after;
    };
    // The steps run on one job, so each row starts from what the row before left, and their order
    // matters. The refused 3 must leave both the count and the message alone. The 12 is cut to the
    // total of 10, which is why the 10 after it counts as equal and is accepted.
    const Step steps[] = {
        {5, "copying a.jpg", "ok", {5, 10, "copying a.jpg"}},
        {3, "late", "progress cannot move backwards: completed 3 < current 5", {5, 10, "copying a.jpg"}},
        {5, std::nullopt, "ok", {5, 10, std::nullopt}},  // equal is accepted; no message clears it
        {12, "past the end", "ok", {10, 10, "past the end"}},
        {10, std::nullopt, "ok", {10, 10, std::nullopt}},
    };
    const JobId id = job_in(JobState::Running);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.completed);
        EXPECT_EQ(error_text(registry.report_progress(id, s.completed, s.message)), s.result);
        EXPECT_EQ(registry.get_job(id)->progress, s.after);
    }
    // The refusal compares with the stored count, which is 10 after the cut, and not with the 12
    // that was once reported.
    EXPECT_EQ(registry.report_progress(id, 3, std::nullopt).error(), JobError::progress_backwards(3, 10));

    // Reports, totals and item errors are taken in any state, final ones included.
    const JobId cancelled = job_in(JobState::Cancelled);
    EXPECT_TRUE(registry.set_total(cancelled, 4));
    EXPECT_TRUE(registry.report_progress(cancelled, 3, "after cancel"));
    EXPECT_TRUE(registry.set_total(cancelled, 2));  // nothing checked: completed stays above it
    EXPECT_TRUE(registry.record_item_error(cancelled, "DCIM/b.jpg", "copy failed: io error: x"));
    EXPECT_TRUE(registry.record_item_error(cancelled, "DCIM/a.jpg", "register failed: y"));
    const JobRecord r = *registry.get_job(cancelled);
    EXPECT_EQ(r.state, JobState::Cancelled);
    EXPECT_EQ(r.progress, (JobProgress{3, 2, "after cancel"}));
    // Item errors stay in the order they arrived: b.jpg was recorded first and is listed first, so
    // nothing sorts them by item.
    EXPECT_EQ(r.item_errors, (std::vector<ItemError>{{"DCIM/b.jpg", "copy failed: io error: x"},
                                                     {"DCIM/a.jpg", "register failed: y"}}));
}

TEST(JobProgressFraction, Values) {
    struct Case {
        std::uint64_t completed, total;
        float fraction;
    };
    // A total of zero gives 0 instead of a division by zero, even with 7 completed. More completed
    // than the total is capped: 12 of 10 gives 1 and not 1.2. The largest 64-bit pair has to give
    // exactly 1 as well.
    const Case cases[] = {
        {0, 0, 0.0f}, {7, 0, 0.0f}, {0, 4, 0.0f}, {1, 4, 0.25f}, {1, 3, 1.0f / 3.0f}, {4, 4, 1.0f},
        {12, 10, 1.0f}, {18446744073709551615ull, 18446744073709551615ull, 1.0f},
        // Both sides go to single precision first: 2^24 + 1 rounds to 2^24.
        {16777217, 16777216, 1.0f},
    };
    // The comparison is exact, so 1 of 3 must be the same single-precision quotient as 1.0f /
    // 3.0f. The completed count is printed to tell the rows apart.
    for (const Case& c : cases) EXPECT_EQ(fraction({c.completed, c.total, std::nullopt}), c.fraction) << c.completed;
}

// ---- pruning ------------------------------------------------------------------------------------

TEST_F(RegistryTest, TheOldestFinalJobGoesWhenThe257thFinishes) {
    std::vector<JobId> live;
    // Ten queued and ten running jobs, older than all the final ones, stand by to show that
    // pruning passes over jobs that are still active.
    for (int i = 0; i < 20; ++i) live.push_back(job_in(i % 2 ? JobState::Running : JobState::Queued));
    // Two jobs finish at one instant, the higher id first; the lower id is still the older.
    const JobId a = job_in(JobState::Running), b = job_in(JobState::Running);
    ASSERT_TRUE(registry.complete_job_record(b));
    ASSERT_TRUE(registry.cancel_job_record(a));
    // One second separates a and b from the jobs finished below, so these two are strictly the
    // oldest final jobs.
    clock->advance(1s);
    // 254 more final jobs on top of a and b make 256, exactly the standard count limit, so nothing
    // is pruned yet.
    for (int i = 0; i < 254; ++i) job_in(JobState::Completed);
    const JobId last = job_in(JobState::Running);
    // The three numbers are active, final and pruned: the 20 live jobs and last make 21 active.
    EXPECT_EQ(registry.diagnostics(), (JobDiagnostics{21, 256, 0}));

    // This is the 257th final job. One has to go: a and b finished at the same instant, so the
    // lower id decides and a leaves, although it was finished after b.
    ASSERT_TRUE(registry.complete_job_record(last));
    EXPECT_EQ(registry.diagnostics(), (JobDiagnostics{20, 256, 1}));
    EXPECT_EQ(registry.get_job(a), std::nullopt);
    EXPECT_TRUE(registry.get_job(b));

    // Cancelling also makes a job final. It brings the count to 257 again, and now b is the
    // oldest.
    ASSERT_TRUE(registry.cancel_job_record(live[0]));
    EXPECT_EQ(registry.get_job(b), std::nullopt);
    EXPECT_EQ(registry.diagnostics(), (JobDiagnostics{19, 256, 2}));
    // The loop starts at 1 because live[0] was just cancelled and is no longer an active job.
    for (std::size_t i = 1; i < live.size(); ++i) EXPECT_TRUE(registry.get_job(live[i]));
}

TEST(RegistryPruning, AChangeToAFinalJobKeepsItsFirstInstant) {
    auto clock = std::make_shared<ManualClock>();
    // At most two final jobs are kept and there is no age limit, so only the order of finishing
    // decides who leaves.
    JobRegistry registry({2, std::nullopt}, clock);
    auto finish = [&] {
        JobId id = registry.create_job_record("export", 3, 0, 0);
        EXPECT_TRUE(registry.start_job_record(id));
        EXPECT_TRUE(registry.complete_job_record(id));
        // Moving the clock after each job gives x, y and z different finishing instants, so ids do
        // not have to break a tie.
        clock->advance(1s);
        return id;
    };
    const JobId x = finish(), y = finish();
    // Completing filled the progress to 3 of 3, so a late report of 3 is equal to it and not
    // refused as backwards.
    ASSERT_TRUE(registry.report_progress(x, 3, "late report"));
    ASSERT_TRUE(registry.record_item_error(x, "img_1", "late error"));
    clock->advance(1s);
    const JobId z = finish();
    // x finished at second 0 and y at second 1, and x was changed at second 2. If that change had
    // given x a new instant, y would be the oldest when z finishes and would be pruned instead.
    EXPECT_EQ(registry.get_job(x), std::nullopt);
    EXPECT_TRUE(registry.get_job(y));
    EXPECT_TRUE(registry.get_job(z));
}

TEST_F(RegistryTest, AFinalJobIsKeptForExactlyTheRetention) {
    const JobId done = job_in(JobState::Completed);
    const JobId running = job_in(JobState::Running);
    // 86,400 seconds is the age limit of the standard configuration. At exactly that age the job
    // is still kept; the nanosecond added below is what makes it too old.
    clock->advance(86'400s);
    EXPECT_TRUE(registry.get_job(done));
    clock->advance(1ns);
    EXPECT_EQ(registry.diagnostics().pruned, 0u);  // diagnostics neither reads the clock nor prunes
    // The read itself applies the age rule, so an overdue job is already gone when its record is
    // asked for. Only after that does diagnostics count it as pruned.
    EXPECT_EQ(registry.get_job(done), std::nullopt);
    EXPECT_EQ(registry.diagnostics(), (JobDiagnostics{1, 0, 1}));
    clock->advance(1000h);
    // The age rule applies to final jobs. A running job stays, however long it runs.
    EXPECT_EQ(state_of(running), JobState::Running);
}

TEST(RegistryPruning, Configurations) {
    struct Case {
        const char* name;
        JobRegistryConfig config;
        std::chrono::nanoseconds wait;  // between the two halves of the finished jobs
        std::uint64_t kept, pruned;     // after 600 finished jobs and a list
    };
    // With a limit of 10 s, a wait of 11 s drops the older 300 jobs and a wait of exactly 10 s
    // drops none. With both rules the count is the tighter one: 300 young jobs are cut to 256, so
    // 600 - 256 = 344 are pruned. A count of zero lets a job complete successfully and then keeps
    // no record of it.
    const Case cases[] = {
        {"neither rule", {std::nullopt, std::nullopt}, 1000h, 600, 0},
        {"count only", {100, std::nullopt}, 1000h, 100, 500},
        {"age only, younger half kept", {std::nullopt, 10s}, 11s, 300, 300},
        {"age only, all young", {std::nullopt, 10s}, 10s, 600, 0},
        {"both", {256, 10s}, 11s, 256, 344},
        {"count zero", {0, std::nullopt}, 0s, 0, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto clock = std::make_shared<ManualClock>();
        JobRegistry registry(c.config, clock);
        for (int half = 0; half < 2; ++half) {
            for (int i = 0; i < 300; ++i) {
                JobId id = registry.create_job_record("export", 1, 0, 0);
                ASSERT_TRUE(registry.start_job_record(id));
                ASSERT_TRUE(registry.complete_job_record(id));
            }
            // The clock moves just once, between the halves, so each half shares a single
            // finishing instant and the second half has age zero when it is listed.
            if (half == 0) clock->advance(c.wait);
        }
        // The list comes before the counts because reading the diagnostics does not prune.
        EXPECT_EQ(registry.list_job_records().size(), c.kept);
        EXPECT_EQ(registry.diagnostics(), (JobDiagnostics{0, c.kept, c.pruned}));
    }
}

TEST_F(RegistryTest, RemovalTakesOnlyFinalJobs) {
    const JobId running = job_in(JobState::Running);
    const JobId done = job_in(JobState::Completed);
    EXPECT_FALSE(registry.remove_job_record(running));
    EXPECT_TRUE(registry.remove_job_record(done));
    EXPECT_FALSE(registry.remove_job_record(done));
    EXPECT_EQ(registry.get_job(done), std::nullopt);
    // A removal by hand is counted as pruned, together with the jobs that the count and age rules
    // drop.
    EXPECT_EQ(registry.diagnostics(), (JobDiagnostics{1, 0, 1}));
}

TEST_F(RegistryTest, Diagnostics) {
    EXPECT_EQ(registry.diagnostics(), (JobDiagnostics{0, 0, 0}));
    job_in(JobState::Running);
    job_in(JobState::Completed);
    job_in(JobState::Completed);
    EXPECT_EQ(registry.diagnostics(), (JobDiagnostics{1, 2, 0}));
    job_in(JobState::Queued);
    job_in(JobState::Paused);
    job_in(JobState::Failed);
    job_in(JobState::Cancelled);
    // Active covers queued, running and paused jobs, which makes 3 here. The two completed jobs,
    // the failed one and the cancelled one make the 4 final ones.
    EXPECT_EQ(registry.diagnostics(), (JobDiagnostics{3, 4, 0}));
}

// ---- restore --------------------------------------------------------------------------------------

JobRecord stored(JobId id, JobState state, std::string kind = "import") {
    JobRecord r;
    r.id = id;
    r.kind = std::move(kind);
    r.state = state;
    // Every stored record has this half-done progress, whatever its state. A completed record that
    // comes back with 2 of 5 shows that restore takes the row as it is and does not fill the
    // progress the way completing does.
    r.progress = {2, 5, "copying c.jpg"};
    r.attempts = 1;
    r.retry = {0, 0};
    r.item_errors = {{"DCIM/a.jpg", "copy failed: io error: gone"}};
    return r;
}

TEST_F(RegistryTest, RestoreTakesRecordsAndMovesTheIdsOn) {
    EXPECT_EQ(registry.restore({stored(3, JobState::Completed), stored(9, JobState::Failed)}), 2u);
    EXPECT_EQ(registry.get_job(3), stored(3, JobState::Completed));
    // The highest restored id was 9, so the next new job gets 10. Continuing from 1 would in time
    // give a new job the id of a restored one.
    EXPECT_EQ(registry.create_job_record("import", 0, 0, 0), 10u);
    EXPECT_EQ(registry.restore({}), 0u);
    EXPECT_EQ(registry.diagnostics(), (JobDiagnostics{1, 2, 0}));

    // Final jobs count their retention from the restore.
    clock->advance(86'400s + 1ns);
    EXPECT_EQ(registry.get_job(3), std::nullopt);
    // One read prunes every overdue job, not just the one asked for: 9 is gone together with 3.
    // Job 10 is still queued and stays active.
    EXPECT_EQ(registry.diagnostics(), (JobDiagnostics{1, 0, 2}));
}

TEST_F(RegistryTest, AJobThatWasActiveWhenTheProgramEndedComesBackPaused) {
    ASSERT_EQ(registry.restore({stored(4, JobState::Running), stored(5, JobState::Queued),
                                stored(6, JobState::Paused)}),
              3u);
    for (JobId id : {4, 5, 6}) {
        // Only the state may differ from the stored row; progress, attempts and item errors come
        // back as they were. Job 6 was paused already and is unchanged.
        JobRecord expected = stored(id, JobState::Paused);
        EXPECT_EQ(registry.get_job(id), expected);
    }
    // Paused blocks nothing that waits for queued or running jobs, and can be resumed or cancelled.
    EXPECT_TRUE(registry.start_job_record(4));
    EXPECT_EQ(state_of(4), JobState::Running);
    EXPECT_TRUE(registry.cancel_job_record(5));
}

TEST_F(RegistryTest, RestoreKeepsTheRecordsItAlreadyHolds) {
    const JobId live = job_in(JobState::Running);
    ASSERT_TRUE(registry.report_progress(live, 7, "newer than the row"));
    const JobRecord before = *registry.get_job(live);
    // The row for the live job is skipped and only job 40 is taken, so the answer is 1 and not 2.
    // Taking the row would put the progress back from 7 to 2 and pause a job that is running.
    EXPECT_EQ(registry.restore({stored(live, JobState::Running, "export"), stored(40, JobState::Completed)}), 1u);
    EXPECT_EQ(registry.get_job(live), before);

    // A final job of this run keeps its place in the pruning order when a row with its id comes back.
    const JobId done = job_in(JobState::Completed);
    EXPECT_EQ(registry.restore({stored(done, JobState::Running)}), 0u);
    EXPECT_EQ(state_of(done), JobState::Completed);
    // The two final jobs are the restored job 40 and done. A second entry for done in the pruning
    // order would make this 3.
    EXPECT_EQ(registry.diagnostics().terminal, 2u);
}

TEST_F(RegistryTest, RestoringMoreThanTheCountKeepsTheHighestIds) {
    std::vector<JobRecord> rows;
    // The rows come in falling order of id and all count as finished at the instant of the
    // restore. The ids therefore decide who leaves, and the order of the rows does not.
    for (JobId id = 300; id >= 1; --id) rows.push_back(stored(id, JobState::Completed));
    // The answer counts the rows taken in, before pruning: 300, although 44 of them are dropped at
    // once to get down to 256. Those are the ids 1 to 44.
    EXPECT_EQ(registry.restore(std::move(rows)), 300u);
    EXPECT_EQ(registry.diagnostics(), (JobDiagnostics{0, 256, 44}));
    EXPECT_EQ(registry.get_job(44), std::nullopt);
    EXPECT_TRUE(registry.get_job(45));
}

// ---- one id source for two registries ---------------------------------------------------------------

TEST(JobIds, TwoRegistriesShareOneSourceSeededFromTheStore) {
    auto ids = std::make_shared<JobIdAllocator>(7);  // the largest id in the store
    auto clock = std::make_shared<ManualClock>();
    JobRegistry session(JobRegistryConfig::standard(), clock, ids);
    JobRegistry imports(JobRegistryConfig::standard(), clock, ids);
    EXPECT_EQ(session.create_job_record("export", 1, 0, 0), 8u);
    EXPECT_EQ(imports.create_job_record("import", 1, 0, 0), 9u);
    EXPECT_EQ(session.create_job_record("publish", 1, 0, 0), 10u);

    // A restore in one registry moves the shared counter for both, so the session's next job gets
    // 51.
    EXPECT_EQ(imports.restore({stored(50, JobState::Completed)}), 1u);
    EXPECT_EQ(session.create_job_record("export", 1, 0, 0), 51u);
    EXPECT_EQ(imports.restore({stored(3, JobState::Completed)}), 1u);  // a lower id never lowers the counter
    EXPECT_EQ(imports.create_job_record("import", 1, 0, 0), 52u);

    // A registry built alone numbers from 1.
    JobRegistry alone;
    EXPECT_EQ(alone.create_job_record("x", 0, 0, 0), 1u);
}

TEST(JobIds, ConcurrentCreatesInTwoRegistriesGetDistinctIds) {
    auto ids = std::make_shared<JobIdAllocator>();
    auto clock = std::make_shared<ManualClock>();
    JobRegistry a(JobRegistryConfig::standard(), clock, ids), b(JobRegistryConfig::standard(), clock, ids);
    constexpr int kThreads = 8, kEach = 500;
    // The outer vector has its full size before the threads start, so each thread appends to its
    // own inner vector and no lock is needed.
    std::vector<std::vector<JobId>> got(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                // Odd threads use a and even threads use b, so four threads work on each registry
                // and both draw from one source at the same time.
                JobRegistry& r = t % 2 ? a : b;
                for (int i = 0; i < kEach; ++i) got[t].push_back(r.create_job_record("x", 0, 0, 0));
            });
    }
    std::set<JobId> all;
    for (const auto& v : got) all.insert(v.begin(), v.end());
    // 8 threads with 500 jobs each make 4000 different ids. Together with a lowest id of 1 and a
    // highest of 4000, this shows that no number was skipped or given twice.
    EXPECT_EQ(all.size(), std::size_t{kThreads * kEach});
    EXPECT_EQ(*all.begin(), 1u);
    EXPECT_EQ(*all.rbegin(), JobId{kThreads * kEach});
    // The jobs are all queued, so the count limit does not touch them and each id still has its
    // record in one of the two registries.
    EXPECT_EQ(a.list_job_records().size() + b.list_job_records().size(), all.size());
}

// ---- saving ----------------------------------------------------------------------------------------

TEST_F(RegistryTest, PersistSavesTheCurrentCopy) {
    MemoryJobStore store;
    const JobId id = job_in(JobState::Running);
    ASSERT_TRUE(registry.record_item_error(id, "img_3", "export failed: image img_3 is not loaded"));
    EXPECT_TRUE(registry.persist(id, store));
    EXPECT_EQ(store.load_job(id).value(), registry.get_job(id));

    // The missing job is reported before the store has a say, so this is the registry's own
    // not-found text without the persistence prefix.
    EXPECT_EQ(error_text(registry.persist(99, store)), "job job_99 not found");
    store.fail_with = ports::JobStoreError::database("Save failed: disk I/O error");
    EXPECT_EQ(error_text(registry.persist(id, store)), "job persistence error: database error: Save failed: disk I/O error");
    store.fail_with = ports::JobStoreError::unsupported_schema(2, 1);
    EXPECT_EQ(registry.persist(id, store).error(),
              JobError::persistence("job schema version 2 is not supported (expected 1)"));
    // Only the first save was written. The three failed attempts left no trace in the store.
    EXPECT_EQ(store.saved().size(), 1u);
}

TEST_F(RegistryTest, SavesOfOneJobLandInOrder) {
    MemoryJobStore store;
    const JobId id = job_in(JobState::Running);
    std::latch first_save_started(1);
    std::atomic<bool> release{false};
    std::atomic<int> calls{0};
    store.before_save = [&](const JobRecord&) {
        // Only the first save is held back; a later one passes through the hook at once. The store
        // calls the hook without holding its lock, so it would let the second save overtake the
        // first, and the order must come from persist itself.
        if (calls.fetch_add(1) == 0) {
            first_save_started.count_down();
            while (!release.load()) std::this_thread::yield();
        }
    };
    // The first save holds its copy (running) while the job completes and a second save begins.
    std::jthread older([&] { EXPECT_TRUE(registry.persist(id, store)); });
    // The wait ensures that the first save has already taken its copy, with the job still running,
    // before the job is completed.
    first_save_started.wait();
    // A change must not wait for a save that is under way. The first save is let go only further
    // down, so a registry that held its records locked while saving would hang here.
    ASSERT_TRUE(registry.complete_job_record(id));
    std::jthread newer([&] { EXPECT_TRUE(registry.persist(id, store)); });
    std::this_thread::sleep_for(50ms);  // room for a save that does not wait its turn to land first
    release = true;
    older.join();
    newer.join();
    EXPECT_EQ(store.load_job(id).value()->state, JobState::Completed);
    const auto saves = store.saved();
    // Both saves are written, first the running copy and then the completed one. In the other
    // order the stored row would end as running although the job is done.
    ASSERT_EQ(saves.size(), 2u);
    EXPECT_EQ(saves.back().state, JobState::Completed);
}

TEST(RegistryConcurrency, ChangesFromManyThreadsAllLand) {
    JobRegistry registry;
    // The total is far above the 2000 values reported below, so no report is cut down to it.
    const JobId id = registry.create_job_record("export", 1'000'000, 0, 0);
    ASSERT_TRUE(registry.start_job_record(id));
    std::atomic<std::uint64_t> next{0};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 500; ++i) {
                    // The four threads record errors for the same 500 item names. Repeated names
                    // are kept as separate entries and not merged.
                    EXPECT_TRUE(registry.record_item_error(id, "img_" + std::to_string(i), "x"));
                    // A report may lose the race to a higher one and be refused as backwards.
                    (void)registry.report_progress(id, next.fetch_add(1), std::nullopt);
                    EXPECT_TRUE(registry.get_job(id));
                }
            });
    }
    // 4 threads with 500 errors each make 2000, so a lost update would show as a smaller number.
    // The jthreads were joined at the end of the block above.
    EXPECT_EQ(registry.get_job(id)->item_errors.size(), 2000u);
}

}  // namespace
}  // namespace corlith::jobs
