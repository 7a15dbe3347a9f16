// A process killed while it saves jobs leaves a store that opens, passes the integrity check and
// holds every row it had committed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

#include "job_store_fixture.hpp"

namespace corlith::job_store {
namespace {

using ports::JobState;
using testing::JobStoreTest;

JobRecord row_of(JobId id, std::uint32_t i) {
    JobRecord r;
    r.id = id;
    r.kind = "import";
    r.state = i % 2 ? JobState::Completed : JobState::Failed;
    r.progress = {i, i, "file " + std::to_string(i)};
    r.retry = {0, 0};
    r.item_errors.assign(i % 4, {"DCIM/" + std::to_string(i) + ".jpg", "copy failed: io error: gone"});
    return r;
}

// The job the child keeps updating: its completed count is the number of rows written so far.
JobRecord running_job(JobId id, std::uint32_t done) {
    JobRecord r;
    r.id = id;
    r.kind = "import";
    r.state = JobState::Running;
    r.progress = {done, 1'000'000, std::nullopt};
    return r;
}

// Saves rows until killed, telling the parent after each pair of saves how many it has committed.
[[noreturn]] void save_until_killed(const std::filesystem::path& db, JobId base, int confirm_fd) {
    auto store = JobStoreAdapter::open(db);
    if (!store) _exit(2);
    for (std::uint32_t i = 1;; ++i) {
        if (!(*store)->save_job(row_of(base + i, i))) _exit(3);
        if (!(*store)->save_job(running_job(base, i))) _exit(3);
        if (write(confirm_fd, &i, sizeof i) != sizeof i) _exit(4);
    }
}

TEST_F(JobStoreTest, AProcessKilledWhileSavingLeavesEveryCommittedRow) {
    for (std::uint32_t round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const JobId base = (round + 1) * 100'000;
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            save_until_killed(db_, base, fds[1]);
        }
        close(fds[1]);
        // Kill at a different count each round, in the middle of the next pair of saves.
        std::uint32_t confirmed = 0, got = 0;
        while (confirmed < 30 + 17 * round && read(fds[0], &got, sizeof got) == sizeof got) confirmed = got;
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended with " << WEXITSTATUS(status);
        while (read(fds[0], &got, sizeof got) == sizeof got) confirmed = got;
        close(fds[0]);
        ASSERT_GE(confirmed, 30 + 17 * round);

        EXPECT_EQ(query_text("PRAGMA integrity_check"), "ok");
        auto store = open_store();
        ASSERT_TRUE(store);
        for (std::uint32_t i = 1; i <= confirmed; ++i) ASSERT_EQ(store->load_job(base + i).value(), row_of(base + i, i)) << i;
        // The kill may land after a commit but before its report: one more row at most.
        const auto running = store->load_job(base).value();
        ASSERT_TRUE(running);
        EXPECT_GE(running->progress.completed, confirmed);
        EXPECT_LE(running->progress.completed, confirmed + 1);
        auto all = store->list_jobs();
        ASSERT_TRUE(all) << all.error().display();
    }
}

}  // namespace
}  // namespace corlith::job_store
