// The job store on a real SQLite file: the table and its version, opening failures, every record's
// row byte for byte and back, UPSERT, decoding failures of stored rows, write-ahead reads and the
// busy timeout against a second connection, and job ids that stay unique across two registries
// and a reopened store.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "application/jobs/job_registry.hpp"
#include "job_store_fixture.hpp"

namespace corlith::job_store {
namespace {

using namespace std::chrono_literals;
using ports::ItemError;
using ports::JobProgress;
using ports::JobState;
using ports::RetryPolicy;
using testing::JobStoreTest;

// Every column of the row as SQL literals, so the stored types show too.
constexpr const char* kRowSql =
    "SELECT quote(id) || '|' || quote(schema_version) || '|' || quote(kind) || '|' || quote(state) || '|' || "
    "quote(progress_json) || '|' || quote(attempts) || '|' || quote(retry_json) || '|' || quote(item_errors_json) "
    "FROM jobs WHERE id = ";

// Fields not set here keep JobRecord's defaults, so tests that need a retry policy, item errors or
// an items key add them afterwards.
JobRecord record(JobId id, JobState state, JobProgress progress = {0, 1, std::nullopt}) {
    JobRecord r;
    r.id = id;
    r.kind = "export";
    r.state = state;
    r.progress = std::move(progress);
    return r;
}

TEST_F(JobStoreTest, OpeningCreatesTheTableOnceAndWritesAhead) {
    // The returned store is a temporary that closes at the end of this statement. The queries
    // below therefore read what was left in the file; write-ahead mode is recorded there, so
    // another connection reports it too.
    ASSERT_TRUE(open_store());
    EXPECT_EQ(query_text("PRAGMA user_version"), "1");
    EXPECT_EQ(query_text("PRAGMA journal_mode"), "wal");
    // Each column prints as name, type, not-null flag and primary-key position: "id INTEGER 0 1"
    // is the primary key without a NOT NULL of its own.
    EXPECT_EQ(query_text("SELECT group_concat(name || ' ' || type || ' ' || \"notnull\" || ' ' || pk, ', ') "
                         "FROM pragma_table_info('jobs')"),
              "id INTEGER 0 1, schema_version INTEGER 1 0, kind TEXT 1 0, state TEXT 1 0, progress_json TEXT 1 0, "
              "attempts INTEGER 1 0, retry_json TEXT 1 0, item_errors_json TEXT 1 0");
    // An INTEGER PRIMARY KEY is SQLite's row id itself, so it needs no automatic index and the
    // count stays 0.
    EXPECT_EQ(query_text("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'jobs'"), "0");

    // Version 1 means the table is there: opening again creates nothing.
    exec("DROP TABLE jobs");
    ASSERT_TRUE(open_store());
    EXPECT_EQ(query_text("SELECT count(*) FROM sqlite_master WHERE name = 'jobs'"), "0");
    // A later version is accepted as it is.
    exec("PRAGMA user_version = 7");
    ASSERT_TRUE(open_store());
    EXPECT_EQ(query_text("PRAGMA user_version"), "7");
}

TEST_F(JobStoreTest, VersionZeroKeepsATableThatIsThere) {
    {
        // The inner scope closes the store before the version is set back, so the next open starts
        // from the file alone.
        auto store = open_store();
        ASSERT_TRUE(store->save_job(record(4, JobState::Completed)));
    }
    exec("PRAGMA user_version = 0");
    auto store = open_store();
    // Going from 0 to 1 again must accept the existing table: the version is raised and job 4
    // survives.
    EXPECT_EQ(query_text("PRAGMA user_version"), "1");
    EXPECT_EQ(store->load_job(4).value(), record(4, JobState::Completed));
}

TEST_F(JobStoreTest, OpeningFailures) {
    struct Case {
        const char* name;
        // A plain function pointer takes lambdas without captures, so each one gets the fixture as
        // an argument and reaches its public members.
        void (*prepare)(JobStoreTest&);
        std::string expected;
    };
    // The cases fail at successive stages of opening. A missing folder stops the connection
    // itself; a file of 4096 x's opens, because SQLite reads the header later, and fails when the
    // journal mode is set; the index that holds the name "jobs" gets as far as the migration.
    const Case cases[] = {
        {"missing folder", [](JobStoreTest& t) { t.db_ = t.dir_ / "no" / "catalog.db"; },
         "Failed to open job store: unable to open database file"},
        {"not a database",
         [](JobStoreTest& t) { std::ofstream(t.db_) << std::string(4096, 'x'); },
         "Failed to set WAL: file is not a database"},
        {"name taken by an index", [](JobStoreTest& t) { t.exec("CREATE TABLE t (x); CREATE INDEX jobs ON t (x)"); },
         "Migration 0\u21921 failed: there is already an index named jobs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes the path or the file, so the fixture is rebuilt by hand to give the
        // next one a new folder and the normal db_.
        TearDown();
        SetUp();
        c.prepare(*this);
        // Opened directly, because open_store() would record the expected error as a test failure.
        auto store = JobStoreAdapter::open(db_);
        ASSERT_FALSE(store);
        EXPECT_EQ(store.error(), c.expected);
    }
}

TEST_F(JobStoreTest, RecordsRoundTripThroughTheirRows) {
    struct Case {
        JobRecord record;
        std::string row;
    };
    JobRecord full;
    full.id = 12;
    full.kind = "publish";
    full.state = JobState::Failed;
    full.progress = {2, 3, "provider error: \"quota\"\n\u00e9t\u00e9"};
    // The largest 32-bit value; UnreadableRows shows that one more, 4294967296, is refused when
    // read.
    full.attempts = 4294967295u;
    // The largest unsigned 64-bit value stays positive in the row because it is written as JSON
    // text, unlike an id, which goes into a signed INTEGER column.
    full.retry = {3, 18446744073709551615ull};
    full.item_errors = {{"img_42", "export failed: it's gone"}, {"DCIM/\u65e5.jpg", ""}};
    full.items_key = "0123456789abcdef";  // kept beside the row, which keeps its eight columns
    JobRecord far = record(18446744073709551615ull, JobState::Paused, {18446744073709551615ull, 0, ""});
    far.kind = "";

    const Case cases[] = {
        {record(1, JobState::Queued, {0, 5, std::nullopt}),
         R"(1|1|'export'|'queued'|'{"completed":0,"total":5,"message":null}'|0|'{"max_attempts":0,"base_delay_ms":0}'|'[]')"},
        {record(2, JobState::Running, {3, 10, "copying a.jpg"}),
         R"(2|1|'export'|'running'|'{"completed":3,"total":10,"message":"copying a.jpg"}'|0|'{"max_attempts":0,"base_delay_ms":0}'|'[]')"},
        {record(3, JobState::Paused), R"(3|1|'export'|'paused'|'{"completed":0,"total":1,"message":null}'|0|'{"max_attempts":0,"base_delay_ms":0}'|'[]')"},
        {record(4, JobState::Cancelled), R"(4|1|'export'|'cancelled'|'{"completed":0,"total":1,"message":null}'|0|'{"max_attempts":0,"base_delay_ms":0}'|'[]')"},
        {record(5, JobState::Completed), R"(5|1|'export'|'completed'|'{"completed":0,"total":1,"message":null}'|0|'{"max_attempts":0,"base_delay_ms":0}'|'[]')"},
        {full,
         "12|1|'publish'|'failed'|'{\"completed\":2,\"total\":3,\"message\":\"provider error: \\\"quota\\\"\\n\u00e9t\u00e9\"}'|"
         "4294967295|'{\"max_attempts\":3,\"base_delay_ms\":18446744073709551615}'|"
         "'[{\"item_id\":\"img_42\",\"message\":\"export failed: it''s gone\"},{\"item_id\":\"DCIM/\u65e5.jpg\",\"message\":\"\"}]'"},
        // The largest id is kept in the same 64 bits as a negative row id.
        {far, R"(-1|1|''|'paused'|'{"completed":18446744073709551615,"total":0,"message":""}'|0|'{"max_attempts":0,"base_delay_ms":0}'|'[]')"},
    };
    // One store takes all the cases, so their ids must differ: the rows pile up and are counted
    // together after the loop.
    auto store = open_store();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record.id);
        ASSERT_TRUE(store->save_job(c.record));
        // The cast gives the id as the column holds it: 18446744073709551615 becomes -1, and the
        // query looks for id = -1.
        EXPECT_EQ(query_text(kRowSql + std::to_string(static_cast<std::int64_t>(c.record.id))), c.row);
        EXPECT_EQ(store->load_job(c.record.id).value(), c.record);
    }
    auto listed = store->list_jobs().value();
    ASSERT_EQ(listed.size(), std::size(cases));
    // Each record is searched for rather than compared by position, so the test does not depend on
    // the order of the list.
    for (const Case& c : cases) EXPECT_NE(std::find(listed.begin(), listed.end(), c.record), listed.end());
}

TEST_F(JobStoreTest, SavingAgainUpdatesTheOneRow) {
    auto store = open_store();
    ASSERT_TRUE(store->save_job(record(9, JobState::Running, {1, 4, "a"})));
    // Apart from the id, every field set here or below differs from the first save, and the
    // message goes from "a" to none. An update that left out one of their columns would show in
    // the final comparison.
    JobRecord later = record(9, JobState::Completed, {4, 4, std::nullopt});
    later.kind = "import";
    later.attempts = 2;
    later.retry = {5, 250};
    later.item_errors = {{"x.jpg", "copy failed: io error: y"}};
    ASSERT_TRUE(store->save_job(later));
    EXPECT_EQ(query_text("SELECT count(*) FROM jobs"), "1");
    EXPECT_EQ(store->load_job(9).value(), later);
}

TEST_F(JobStoreTest, DeletingAndMissingRows) {
    auto store = open_store();
    // A missing row is a successful load with an empty value, not an error, and deleting one
    // succeeds as well.
    EXPECT_EQ(store->load_job(5).value(), std::nullopt);
    EXPECT_TRUE(store->delete_job(5));
    ASSERT_TRUE(store->save_job(record(5, JobState::Queued)));
    ASSERT_TRUE(store->save_job(record(6, JobState::Queued)));
    EXPECT_TRUE(store->delete_job(5));
    EXPECT_EQ(store->load_job(5).value(), std::nullopt);
    EXPECT_EQ(store->list_jobs().value(), std::vector<JobRecord>{record(6, JobState::Queued)});
}

TEST_F(JobStoreTest, UnreadableRows) {
    struct Case {
        // Spliced into an INSERT after the id 2, so the values are SQL literals and can hold types
        // and texts that save_job() would not write.
        std::string columns;  // schema_version, kind, state, progress_json, attempts, retry_json, item_errors_json
        std::string error;    // empty: the row decodes
    };
    // The order of checks shows in the -3 case: its state and progress are nonsense too, yet the
    // version is what gets reported. Columns in the messages count from 0 with id first, so
    // attempts is column 5. Positions inside the JSON count from 1: {"completed":0} has 15
    // characters, and the missing total is noticed at the closing brace, column 15.
    const Case cases[] = {
        {R"(1, 'export', 'Running', '{"completed":0,"total":1}', 0, '[0,0]', '[]')",
         "database error: Unknown job state: Running"},
        {R"(2, 'export', 'running', '{"completed":0,"total":1}', 0, '[0,0]', '[]')",
         "job schema version 2 is not supported (expected 1)"},
        {R"(-3, 'export', 'nonsense', 'nonsense', 0, '[0,0]', '[]')",
         "job schema version -3 is not supported (expected 1)"},
        {R"(1, 'export', 'running', '{"completed":0}', 0, '[0,0]', '[]')",
         "database error: Progress deserialize: missing field `total` at line 1 column 15"},
        {R"(1, 'export', 'running', '{"completed":0,"total":1} x', 0, '[0,0]', '[]')",
         "database error: Progress deserialize: trailing characters at line 1 column 27"},
        {R"(1, 'export', 'running', '{"completed":0,"total":1}', 0, '{"max_attempts":1}', '[]')",
         "database error: Retry deserialize: missing field `base_delay_ms` at line 1 column 18"},
        {R"(1, 'export', 'running', '{"completed":0,"total":1}', 0, '[0,0]', '{"item_id":"a","message":"b"}')",
         "database error: Item errors deserialize: invalid type: map, expected a sequence at line 1 column 1"},
        {R"('x', 'export', 'running', '{"completed":0,"total":1}', 0, '[0,0]', '[]')",
         "database error: column 1 (schema_version): expected INTEGER, found TEXT"},
        {R"(1, 'export', 'running', '{"completed":0,"total":1}', 4294967296, '[0,0]', '[]')",
         "database error: column 5 (attempts): integer 4294967296 out of range"},
        {R"(1, CAST(X'FF' AS TEXT), 'running', '{"completed":0,"total":1}', 0, '[0,0]', '[]')",
         "database error: column 2 (kind): text is not valid UTF-8"},
        // Members of other names are skipped; the list forms and spaces around values are read.
        {R"(1, 'export', 'running', ' {"total":1,"extra":[1],"completed":0} ', 0, ' [ 3 , 100 ] ', '[["a","b"]]')", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.columns);
        // Each case needs an empty database, since both rows use the same ids, 1 and 2, every
        // time.
        TearDown();
        SetUp();
        auto store = open_store();
        // A good row beside the bad one shows how far the damage reaches: the list fails, a load
        // of job 1 does not.
        ASSERT_TRUE(store->save_job(record(1, JobState::Completed)));
        // Written through a second connection while the store is open, so the store must pick the
        // row up from the file on its next read.
        exec("INSERT INTO jobs VALUES (2, " + c.columns + ")");
        auto loaded = store->load_job(2);
        auto listed = store->list_jobs();
        if (c.error.empty()) {
            ASSERT_TRUE(loaded) << loaded.error().display();
            // The list form is read by position: [ 3 , 100 ] gives 3 attempts and a base delay of
            // 100 ms.
            EXPECT_EQ(loaded->value().retry, (RetryPolicy{3, 100}));
            EXPECT_EQ(loaded->value().item_errors, (std::vector<ItemError>{{"a", "b"}}));
            ASSERT_TRUE(listed);
            EXPECT_EQ(listed->size(), 2u);
            continue;
        }
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().display(), c.error);
        ASSERT_FALSE(listed);  // one bad row fails the whole list
        EXPECT_EQ(listed.error().display(), c.error);
        EXPECT_TRUE(store->load_job(1).value());  // the other rows stay readable one by one
    }
}

TEST_F(JobStoreTest, AKindThatIsNotUtf8IsStoredReadable) {
    auto store = open_store();
    JobRecord r = record(3, JobState::Queued);
    r.kind = "exp\xff" "ort";
    ASSERT_TRUE(store->save_job(r));
    // EF BF BD is U+FFFD, the replacement character, in UTF-8. The save puts it in place of the
    // byte FF; stored unchanged, that byte would make the row unreadable and fail the whole list,
    // as in UnreadableRows.
    r.kind = "exp\xEF\xBF\xBD" "ort";
    EXPECT_EQ(store->load_job(3).value(), r);
    EXPECT_TRUE(store->list_jobs());
}

TEST_F(JobStoreTest, ASecondConnectionsWriteNeitherBlocksReadsNorFailsASave) {
    auto store = open_store();
    ASSERT_TRUE(store->save_job(record(1, JobState::Running)));
    sqlite::Connection writer = side();
    // BEGIN IMMEDIATE takes the write lock at once instead of at the first write. The copy of job
    // 1 under id 2 stays uncommitted until the thread below commits it.
    ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE; INSERT INTO jobs SELECT 2, schema_version, kind, state, progress_json, "
                            "attempts, retry_json, item_errors_json FROM jobs WHERE id = 1"));
    // Write-ahead: readers see the last commit while the write lock is held.
    EXPECT_EQ(store->list_jobs().value().size(), 1u);
    // Job 2 exists so far inside the writer's open transaction, so the store finds no such row.
    EXPECT_EQ(store->load_job(2).value(), std::nullopt);

    // The save waits for the lock instead of failing.
    std::jthread release([&] {
        // Long enough for the save below to run into the held lock, and it has to stay shorter
        // than the store's busy timeout or the save would fail.
        std::this_thread::sleep_for(200ms);
        ASSERT_TRUE(writer.exec("COMMIT"));
    });
    auto saved = store->save_job(record(3, JobState::Queued));
    EXPECT_TRUE(saved) << saved.error().display();
    // From its start until this join the writer connection belongs to the thread; the main thread
    // does not touch it meanwhile.
    release.join();
    // Job 1, the writer's job 2 and the save that waited, job 3.
    EXPECT_EQ(store->list_jobs().value().size(), 3u);
}

TEST_F(JobStoreTest, ASaveThatCannotWriteLeavesTheRowAsItWas) {
    auto store = open_store();
    ASSERT_TRUE(store->save_job(record(1, JobState::Running, {1, 2, "first"})));
    // The trigger fires on UPDATE, so it lets a first insert through and hits a save of an id
    // already stored. RAISE(ABORT) undoes the statement and passes its text on as the error.
    exec("CREATE TRIGGER refuse BEFORE UPDATE ON jobs BEGIN SELECT RAISE(ABORT, 'read only for now'); END");
    auto saved = store->save_job(record(1, JobState::Completed, {2, 2, std::nullopt}));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().display(), "database error: Save failed: read only for now");
    EXPECT_EQ(store->load_job(1).value(), record(1, JobState::Running, {1, 2, "first"}));
    exec("DROP TRIGGER refuse");
    // The same store object saves again once the trigger is gone, so the failed save left nothing
    // behind that blocks later ones.
    EXPECT_TRUE(store->save_job(record(1, JobState::Completed, {2, 2, std::nullopt})));
}

TEST_F(JobStoreTest, LargestId) {
    auto store = open_store();
    // An empty table gives 0, which lets an id source seeded from it start at 1.
    EXPECT_EQ(store->largest_job_id().value(), 0u);
    ASSERT_TRUE(store->save_job(record(3, JobState::Queued)));
    ASSERT_TRUE(store->save_job(record(9, JobState::Queued)));
    EXPECT_EQ(store->largest_job_id().value(), 9u);
    exec(R"(INSERT INTO jobs VALUES (20, 1, 'x', 'Broken', '{}', 0, '[]', '[]'))");  // unreadable, still taken
    EXPECT_EQ(store->largest_job_id().value(), 20u);
    // As a signed column value 1 << 63 is the smallest number there is, -9223372036854775808. A
    // plain signed maximum would still answer 20, so negative row ids have to rank above the
    // positive ones.
    ASSERT_TRUE(store->save_job(record(1ull << 63, JobState::Queued)));
    EXPECT_EQ(store->largest_job_id().value(), 1ull << 63);
}

// What a start-up that holds the catalog's lock does with the jobs an ended process left under way:
// paused to be taken up again, or failed as replaced when a later completed job of the same kind
// finished the same items; everything else stays as it is, a row it cannot read included.
TEST_F(JobStoreTest, JobsLeftUnderWayArePausedOrFailedAsReplaced) {
    // One job before and after settling: state is what gets saved, settled and message are what
    // must be read back. The key stands for the job's items and may be absent.
    struct Row {
        JobId id;
        const char* kind;
        JobState state;
        std::optional<std::string> key;
        JobState settled;
        std::optional<std::string> message;  // after the settling
    };
    const std::string replaced_by_4 = "replaced by job_4, which finished its items";
    // A job counts as replaced when a completed job with a higher id has the same kind and the
    // same key. Job 1 meets this through job 4. Job 8 shares key A but is a publish, job 10 has
    // its key finished by the earlier job 9, and job 3 has no key to compare.
    const Row rows[] = {
        {1, "export", JobState::Running, "A", JobState::Failed, replaced_by_4},
        {2, "import", JobState::Queued, "B", JobState::Paused, "was here"},  // its later job has not finished
        {3, "export", JobState::Running, std::nullopt, JobState::Paused, "was here"},
        {4, "export", JobState::Completed, "A", JobState::Completed, "was here"},
        {5, "import", JobState::Running, "B", JobState::Paused, "was here"},
        {6, "export", JobState::Paused, "C", JobState::Failed, "replaced by job_7, which finished its items"},
        {7, "export", JobState::Completed, "C", JobState::Completed, "was here"},
        {8, "publish", JobState::Running, "A", JobState::Paused, "was here"},  // another kind's items
        {9, "export", JobState::Completed, "D", JobState::Completed, "was here"},
        {10, "export", JobState::Running, "D", JobState::Paused, "was here"},  // only an earlier job did them
        {11, "export", JobState::Paused, "E", JobState::Paused, "was here"},
        {12, "import", JobState::Cancelled, "B", JobState::Cancelled, "was here"},
        {13, "import", JobState::Failed, "A", JobState::Failed, "was here"},
    };
    auto store = open_store();
    for (const Row& r : rows) {
        JobRecord job = record(r.id, r.state, {1, 3, "was here"});
        job.kind = r.kind;
        job.items_key = r.key;
        job.item_errors = {{"img_1", "gone"}};
        ASSERT_TRUE(store->save_job(job));
    }
    exec(R"(INSERT INTO jobs VALUES (20, 1, 'export', 'Running', '{}', 0, '[]', '[]'))");  // unreadable

    // Five newly paused jobs (2, 3, 5, 8 and 10) and two failed as replaced (1 and 6). Job 11 was
    // paused already and has no completed successor, so it is in neither count.
    EXPECT_EQ(store->settle_interrupted_jobs().value(), (SettledJobs{5, 2}));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        // Built from the table instead of from the saved record: the counts 1 of 3, the key and
        // the item errors must survive, while state and message may change.
        JobRecord expected = record(r.id, r.settled, {1, 3, r.message});
        expected.kind = r.kind;
        expected.items_key = r.key;
        expected.item_errors = {{"img_1", "gone"}};
        EXPECT_EQ(store->load_job(r.id).value(), expected);
    }
    EXPECT_EQ(query_text("SELECT state FROM jobs WHERE id = 20"), "Running");
    // Settled once, nothing is left to settle.
    EXPECT_EQ(store->settle_interrupted_jobs().value(), (SettledJobs{0, 0}));

    // A store reopened reads the keys back, and a job replaced later is found at the next start.
    store.reset();
    store = open_store();
    JobRecord later = record(21, JobState::Completed);
    later.items_key = "E";
    ASSERT_TRUE(store->save_job(later));
    // Job 21 is an export, record()'s default kind, and completes key E, so the paused job 11 now
    // fails as replaced. The jobs paused earlier are not counted again.
    EXPECT_EQ(store->settle_interrupted_jobs().value(), (SettledJobs{0, 1}));
    EXPECT_EQ(store->load_job(11).value()->progress.message, "replaced by job_21, which finished its items");
}

// Two registries drawing on one id source seeded from the store, over two runs of the program.
TEST_F(JobStoreTest, JobIdsStayUniqueAcrossRegistriesAndRuns) {
    std::vector<JobRecord> first_run;
    for (int run = 0; run < 2; ++run) {
        // The store, the id source and both registries end with each pass, so the second run knows
        // the first through the database file alone.
        auto store = open_store();
        // The seed is the last id taken, not the next one: 0 leads to 1 in the first run and 4
        // leads to 5 in the second.
        auto ids = std::make_shared<jobs::JobIdAllocator>(store->largest_job_id().value());
        auto clock = std::make_shared<ports::SystemClock>();
        jobs::JobRegistry session(jobs::JobRegistryConfig::standard(), clock, ids);
        jobs::JobRegistry imports(jobs::JobRegistryConfig::standard(), clock, ids);
        if (run == 1) {
            // The import left running in the first run comes back paused and can be run again.
            EXPECT_EQ(imports.restore(store->list_jobs().value()), 4u);
            // The pause happens in the registry; the row changes when persist() is called. Job 4,
            // also left running, is restored as well but not persisted, so its row stays as the
            // first run wrote it.
            EXPECT_EQ(imports.get_job(2)->state, JobState::Paused);
            EXPECT_TRUE(imports.start_job_record(2));
            EXPECT_TRUE(imports.persist(2, *store));
        }
        // The two registries take turns, so the order 1, 2, 3, 4 holds only if they draw from the
        // same source. With counters of their own, both would begin with the same id and overwrite
        // each other's rows.
        const JobId e = session.create_job_record("export", 2, 0, 0);
        const JobId i = imports.create_job_record("import", 3, 0, 0);
        const JobId p = session.create_job_record("publish", 1, 0, 0);
        const JobId j = imports.create_job_record("import", 1, 0, 0);
        EXPECT_EQ(std::vector<JobId>({e, i, p, j}),
                  run == 0 ? std::vector<JobId>({1, 2, 3, 4}) : std::vector<JobId>({5, 6, 7, 8}));
        for (JobId id : {e, p}) {
            ASSERT_TRUE(session.start_job_record(id));
            ASSERT_TRUE(session.complete_job_record(id));
            ASSERT_TRUE(session.persist(id, *store));
        }
        // The imports are started but not completed, which leaves them running in the file as if
        // the program had ended in the middle.
        for (JobId id : {i, j}) {
            ASSERT_TRUE(imports.start_job_record(id));
            ASSERT_TRUE(imports.persist(id, *store));
        }
        // Taken at the end of the first run, with jobs 1 and 3 completed and jobs 2 and 4 running,
        // to compare with the rows after the second.
        if (run == 0) first_run = store->list_jobs().value();
    }
    auto store = open_store();
    auto rows = store->list_jobs().value();
    // Four jobs from each run; a reused id would have replaced a row and left fewer.
    ASSERT_EQ(rows.size(), 8u);
    // No row of the first run was replaced, except the import that was resumed.
    for (const JobRecord& r : first_run) {
        if (r.id == 2) continue;
        EXPECT_EQ(store->load_job(r.id).value(), r);
    }
    // Job 2 was started again and persisted in the second run, so its row says running rather than
    // the paused state it was restored with.
    EXPECT_EQ(store->load_job(2).value()->state, JobState::Running);
}

}  // namespace
}  // namespace corlith::job_store
