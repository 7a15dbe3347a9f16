/*
 * Keeps job records in SQLite, one row per job plus an optional row for its items key. A save
 * turns the record into parameters through row_params and writes them with write_locked; a read
 * goes through read_row, which checks column types and ranges, and then decode_job_row, which
 * parses the texts. The public operations on jobs take the mutex themselves, and the private
 * helpers that touch the connection rely on it being held. Statements used repeatedly are cached
 * in slots and reset after each use. Settling interrupted jobs reuses the same read and write path
 * inside one transaction.
 */
#include "job_store/job_store_adapter.hpp"

#include <array>
#include <charconv>
#include <limits>
#include <span>
#include <vector>

#include "domain/json/record.hpp"
#include "domain/text/utf8.hpp"

namespace corlith::job_store {
namespace {

// How long SQLite retries on a lock held by another connection before it reports the database as
// busy.
constexpr int kBusyTimeoutMs = 5000;
// The record version that decode_job_row accepts. The database's user version is set separately,
// by the literal in `open`.
constexpr std::uint32_t kSchemaVersion = 1;

constexpr const char* kCreateJobs =
    "CREATE TABLE IF NOT EXISTS jobs (\n"
    "    id INTEGER PRIMARY KEY,\n"
    "    schema_version INTEGER NOT NULL,\n"
    "    kind TEXT NOT NULL,\n"
    "    state TEXT NOT NULL,\n"
    "    progress_json TEXT NOT NULL,\n"
    "    attempts INTEGER NOT NULL,\n"
    "    retry_json TEXT NOT NULL,\n"
    "    item_errors_json TEXT NOT NULL\n"
    ")";

// The placeholders ?1 to ?8 follow the order of the array built in row_params, so a change to one
// needs the same change in the other. An existing id has its other columns overwritten in place.
constexpr std::string_view kSave =
    "INSERT INTO jobs (id, schema_version, kind, state, progress_json, attempts, retry_json, item_errors_json)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)\n"
    "ON CONFLICT(id) DO UPDATE SET\n"
    "schema_version = excluded.schema_version,\n"
    "kind = excluded.kind,\n"
    "state = excluded.state,\n"
    "progress_json = excluded.progress_json,\n"
    "attempts = excluded.attempts,\n"
    "retry_json = excluded.retry_json,\n"
    "item_errors_json = excluded.item_errors_json";

// What a job works on, beside the jobs table so that the table keeps its eight columns for every
// program that reads or writes it; a job without a row here has no key.
constexpr const char* kCreateItems =
    "CREATE TABLE IF NOT EXISTS job_items (\n"
    "    id INTEGER PRIMARY KEY,\n"
    "    items_key TEXT NOT NULL\n"
    ")";

constexpr std::string_view kSaveItems =
    "INSERT INTO job_items (id, items_key) VALUES (?1, ?2) ON CONFLICT(id) DO UPDATE SET items_key = excluded.items_key";

// read_row addresses these columns by position, 0 to 8, so their order is fixed. The left join
// keeps jobs without a job_items row and gives them a null items_key; `id` is qualified because
// both tables have one.
constexpr std::string_view kColumns =
    "SELECT jobs.id, schema_version, kind, state, progress_json, attempts, retry_json, item_errors_json, items_key "
    "FROM jobs LEFT JOIN job_items ON job_items.id = jobs.id";

// Ids are unsigned outside; SQLite keeps the same 64 bits as a signed row id.
std::int64_t as_row_id(JobId id) { return static_cast<std::int64_t>(id); }

JobStoreError db_error(std::string_view prefix, const sqlite::Error& e) {
    std::string text(prefix);
    text += e.message;
    return JobStoreError::database(std::move(text));
}

std::string open_error(std::string_view prefix, const sqlite::Error& e) {
    std::string text(prefix);
    text += e.message;
    return text;
}

// A cached statement is reset on every way out, so it never keeps a read snapshot or a binding.
struct ResetOnExit {
    sqlite::Statement& stmt;
    ~ResetOnExit() { stmt.reset(); }
};

template <class I>
sqlite::Result<I> column_int(const sqlite::Statement& stmt, int col, const char* name) {
    auto v = stmt.column_int64(col);
    if (!v) return std::unexpected(v.error());
    if (*v < std::numeric_limits<I>::min() || *v > static_cast<std::int64_t>(std::numeric_limits<I>::max())) {
        // Worded like the layer's own column errors: "column 5 (attempts): ...".
        char buf[24];
        std::string msg = "column ";
        msg.append(buf, std::to_chars(buf, buf + sizeof buf, col).ptr);
        msg += " (";
        msg += name;
        msg += "): integer ";
        msg.append(buf, std::to_chars(buf, buf + sizeof buf, *v).ptr);
        msg += " out of range";
        return std::unexpected(sqlite::Error{0, std::move(msg)});
    }
    return static_cast<I>(*v);
}

}  // namespace

// The busy timeout is set before the first statement, so the switch to write-ahead mode and the
// table creation already wait for other connections. Each failure returns a plain text and no
// adapter.
std::expected<std::unique_ptr<JobStoreAdapter>, std::string> JobStoreAdapter::open(const std::filesystem::path& path) {
    auto conn = sqlite::Connection::open(path.native(), sqlite::Connection::default_flags);
    if (!conn) return std::unexpected(open_error("Failed to open job store: ", conn.error()));
    // The catalog and preset stores write to the same file through their own connections.
    conn->set_busy_timeout(kBusyTimeoutMs);
    if (auto r = conn->exec("PRAGMA journal_mode=WAL;"); !r) return std::unexpected(open_error("Failed to set WAL: ", r.error()));

    std::int64_t version = 0;
    {
        // The inner scope ends this statement before the tables are created, so no read is left
        // open on the connection.
        auto stmt = conn->prepare("PRAGMA user_version");
        if (!stmt) return std::unexpected(stmt.error().message);
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error().message);
        auto v = stmt->column_int64(0);
        if (!v) return std::unexpected(v.error().message);
        version = *v;
    }
    // A later version is taken as it is: its table is present.
    if (version <= 0) {
        if (auto r = conn->exec(kCreateJobs); !r) return std::unexpected(open_error("Migration 0\u21921 failed: ", r.error()));
        if (auto r = conn->exec("PRAGMA user_version = 1"); !r)
            return std::unexpected(open_error("Failed to set user_version: ", r.error()));
    }
    // Runs at every open, whatever the user version, so a database already at version 1 without
    // this table gets it too.
    if (auto r = conn->exec(kCreateItems); !r) return std::unexpected(open_error("Failed to create job_items: ", r.error()));
    return std::unique_ptr<JobStoreAdapter>(new JobStoreAdapter(std::move(*conn)));
}

// `sql` is used only while the slot is empty; afterwards it is ignored. Each slot must therefore
// go with one fixed text. The returned pointer refers into the slot and is valid until close
// resets it. The caller holds the mutex.
sqlite::Result<sqlite::Statement*> JobStoreAdapter::statement(std::optional<sqlite::Statement>& slot,
                                                              std::string_view sql) {
    if (!slot) {
        auto stmt = conn_.prepare(sql);
        if (!stmt) return std::unexpected(stmt.error());
        slot.emplace(std::move(*stmt));
    }
    return &*slot;
}

void JobStoreAdapter::close() {
    std::lock_guard lock(mutex_);
    // The cached statements first: an open statement would keep the library's connection alive.
    save_.reset();
    load_.reset();
    list_.reset();
    delete_.reset();
    save_items_.reset();
    delete_items_.reset();
    conn_.close();
}

// Needs no connection and no lock. The items key is not among the parameters: it belongs to the
// other table, and save_job writes it separately. A record that cannot be serialised fails here,
// before any row is touched.
JobStoreResult<std::array<sqlite::Param, 8>> JobStoreAdapter::row_params(const JobRecord& record) {
    auto progress = json::write_text(record.progress);
    if (!progress) return std::unexpected(JobStoreError::database("Progress serialize: " + progress.error()));
    auto retry = json::write_text(record.retry);
    if (!retry) return std::unexpected(JobStoreError::database("Retry serialize: " + retry.error()));
    auto items = json::write_text(record.item_errors);
    if (!items) return std::unexpected(JobStoreError::database("Item errors serialize: " + items.error()));
    // The kind comes from outside; a row that holds valid UTF-8 can always be read back.
    return std::array<sqlite::Param, 8>{
        as_row_id(record.id),
        std::int64_t{record.schema_version},
        text::repair_utf8(record.kind),
        std::string(ports::job_state_name(record.state)),
        std::move(*progress),
        std::int64_t{record.attempts},
        std::move(*retry),
        std::move(*items),
    };
}

// Does not lock, because save_job and settle_interrupted_jobs call it with the mutex already held
// and std::mutex must not be locked twice by one thread. It opens no transaction either, so it
// joins the one that settling has begun.
JobStoreResult<void> JobStoreAdapter::write_locked(std::span<const sqlite::Param> params) {
    auto stmt = statement(save_, kSave);
    if (!stmt) return std::unexpected(db_error("Save failed: ", stmt.error()));
    // Declared after the statement was obtained, so the reset also happens when binding or running
    // fails.
    ResetOnExit reset{**stmt};
    if (auto b = (*stmt)->bind_all(params); !b) return std::unexpected(db_error("Save failed: ", b.error()));
    if (auto r = (*stmt)->run(); !r) return std::unexpected(db_error("Save failed: ", r.error()));
    return {};
}

// Writes the jobs row on every call and the key row only when the key differs from the one last
// written by this adapter. A record without a key leaves an existing key row untouched.
JobStoreResult<void> JobStoreAdapter::save_job(const JobRecord& record) {
    // The texts are made before the lock, so a save never holds the store while it serialises.
    auto params = row_params(record);
    if (!params) return std::unexpected(std::move(params.error()));
    std::lock_guard lock(mutex_);
    if (auto r = write_locked(*params); !r) return r;
    // A job's key is set once, so it is written once, not with every save of its progress.
    if (!record.items_key) return {};
    // The map starts empty in each process, so the first save of a keyed job writes its key even
    // if the table already holds it. With "k" remembered, a save with "k" stops here and one with
    // "m" goes on to the upsert.
    auto known = keys_written_.find(record.id);
    if (known != keys_written_.end() && known->second == *record.items_key) return {};
    auto stmt = statement(save_items_, kSaveItems);
    if (!stmt) return std::unexpected(db_error("Save failed: ", stmt.error()));
    ResetOnExit reset{**stmt};
    const sqlite::Param key[] = {as_row_id(record.id), *record.items_key};
    if (auto b = (*stmt)->bind_all(key); !b) return std::unexpected(db_error("Save failed: ", b.error()));
    if (auto r = (*stmt)->run(); !r) return std::unexpected(db_error("Save failed: ", r.error()));
    // Noted only after the write succeeded, so a failed one is tried again by the next save.
    keys_written_.insert_or_assign(record.id, *record.items_key);
    return {};
}

// Expects a statement that has just stepped onto a row of kColumns. The values are copied into a
// JobRow, so the result stays valid after the next step or reset. Errors carry no prefix of their
// own.
JobStoreResult<JobRecord> JobStoreAdapter::read_row(const sqlite::Statement& stmt) {
    JobRow row;
    auto id = stmt.column_int64(0);
    if (!id) return std::unexpected(db_error("", id.error()));
    row.id = *id;
    auto version = column_int<std::int32_t>(stmt, 1, "schema_version");
    if (!version) return std::unexpected(db_error("", version.error()));
    row.schema_version = *version;
    auto attempts = column_int<std::uint32_t>(stmt, 5, "attempts");
    if (!attempts) return std::unexpected(db_error("", attempts.error()));
    row.attempts = *attempts;
    // Indexed by column number: the null entries 0, 1 and 5 are the integers read above, and the
    // loop skips them.
    std::string* texts[] = {nullptr, nullptr, &row.kind, &row.state, &row.progress_json,
                            nullptr, &row.retry_json, &row.item_errors_json};
    for (int col = 0; col < 8; ++col) {
        if (texts[col] == nullptr) continue;
        auto text = stmt.column_text(col);
        if (!text) return std::unexpected(db_error("", text.error()));
        *texts[col] = std::move(*text);
    }
    // Null when the join found no job_items row, which leaves the record without a key.
    auto key = stmt.column_opt_text(8);
    if (!key) return std::unexpected(db_error("", key.error()));
    row.items_key = std::move(*key);
    return decode_job_row(row);
}

// An id with no row is a success holding an empty optional; errors are kept for failures of the
// database or of decoding.
JobStoreResult<std::optional<JobRecord>> JobStoreAdapter::load_job(JobId id) {
    std::lock_guard lock(mutex_);
    // Built once and kept, since the text is the same for every call.
    static const std::string sql = std::string(kColumns) + " WHERE jobs.id = ?1";
    auto stmt = statement(load_, sql);
    if (!stmt) return std::unexpected(db_error("Prepare load: ", stmt.error()));
    ResetOnExit reset{**stmt};
    if (auto b = (*stmt)->bind(1, as_row_id(id)); !b) return std::unexpected(db_error("Query load: ", b.error()));
    auto found = (*stmt)->step();
    if (!found) return std::unexpected(db_error("", found.error()));
    if (!*found) return std::optional<JobRecord>{};
    auto record = read_row(**stmt);
    if (!record) return std::unexpected(std::move(record.error()));
    return std::optional<JobRecord>(std::move(*record));
}

// Removes the job and its key row with one statement each. An id that has no row is no error,
// since a DELETE that matches nothing succeeds.
JobStoreResult<void> JobStoreAdapter::delete_job(JobId id) {
    std::lock_guard lock(mutex_);
    for (auto [slot, sql] : {std::pair{&delete_, "DELETE FROM jobs WHERE id = ?1"},
                             std::pair{&delete_items_, "DELETE FROM job_items WHERE id = ?1"}}) {
        auto stmt = statement(*slot, sql);
        if (!stmt) return std::unexpected(db_error("Delete failed: ", stmt.error()));
        ResetOnExit reset{**stmt};
        if (auto b = (*stmt)->bind(1, as_row_id(id)); !b) return std::unexpected(db_error("Delete failed: ", b.error()));
        if (auto r = (*stmt)->run(); !r) return std::unexpected(db_error("Delete failed: ", r.error()));
    }
    // Must follow the deletes: were the key still remembered, a later save of the same id and key
    // would skip the job_items row that is now gone.
    keys_written_.erase(id);
    return {};
}

// The query has no ORDER BY, so callers cannot count on an order. The first row that cannot be
// read ends the listing with its error, and the records collected so far are dropped.
JobStoreResult<std::vector<JobRecord>> JobStoreAdapter::list_jobs() {
    std::lock_guard lock(mutex_);
    auto stmt = statement(list_, kColumns);
    if (!stmt) return std::unexpected(db_error("Prepare list: ", stmt.error()));
    ResetOnExit reset{**stmt};
    std::vector<JobRecord> out;
    for (;;) {
        auto row = (*stmt)->step();
        if (!row) return std::unexpected(db_error("", row.error()));
        if (!*row) break;
        auto record = read_row(**stmt);
        if (!record) return std::unexpected(std::move(record.error()));
        out.push_back(std::move(*record));
    }
    return out;
}

// The negative ids are asked for first, as their maximum is the largest unsigned id. With rows 5
// and -1 the result is -1, which casts back to 2^64 - 1; with rows 5 and 9 the first subquery is
// null and 9 is returned; an empty table gives 0.
JobStoreResult<JobId> JobStoreAdapter::largest_job_id() {
    std::lock_guard lock(mutex_);
    // Ids from 2^63 up are stored as negative row ids and are larger than every positive one.
    auto stmt = conn_.prepare(
        "SELECT COALESCE((SELECT MAX(id) FROM jobs WHERE id < 0), (SELECT MAX(id) FROM jobs), 0)");
    if (!stmt) return std::unexpected(db_error("Largest id: ", stmt.error()));
    auto row = stmt->step();
    if (!row) return std::unexpected(db_error("Largest id: ", row.error()));
    auto id = stmt->column_int64(0);
    if (!id) return std::unexpected(db_error("Largest id: ", id.error()));
    return static_cast<JobId>(*id);
}

// Touches no connection, so it needs no lock. The first part that fails decides the error, and no
// partly filled record is returned.
JobStoreResult<JobRecord> JobStoreAdapter::decode_job_row(const JobRow& row) {
    // Checked before anything else, so a row of another version is reported as such and not as a
    // broken state or JSON text.
    if (row.schema_version != static_cast<std::int32_t>(kSchemaVersion))
        return std::unexpected(JobStoreError::unsupported_schema(row.schema_version, kSchemaVersion));
    auto state = ports::parse_job_state(row.state);
    if (!state) return std::unexpected(JobStoreError::database("Unknown job state: " + row.state));
    auto progress = json::read_text<ports::JobProgress>(row.progress_json);
    if (!progress) return std::unexpected(JobStoreError::database("Progress deserialize: " + progress.error()));
    auto retry = json::read_text<ports::RetryPolicy>(row.retry_json);
    if (!retry) return std::unexpected(JobStoreError::database("Retry deserialize: " + retry.error()));
    auto items = json::read_text<std::vector<ports::ItemError>>(row.item_errors_json);
    if (!items) return std::unexpected(JobStoreError::database("Item errors deserialize: " + items.error()));

    JobRecord record;
    record.id = static_cast<JobId>(row.id);
    record.schema_version = kSchemaVersion;
    record.kind = row.kind;
    record.state = *state;
    record.progress = std::move(*progress);
    record.attempts = row.attempts;
    record.retry = *retry;
    record.item_errors = std::move(*items);
    record.items_key = row.items_key;
    return record;
}

std::string replaced_job_message(JobId by) { return "replaced by " + errors::job_id_text(by) + ", which finished its items"; }

// Works in three stages: collect the unfinished jobs, look for a completed successor of each, then
// rewrite those whose state changes. If job 7 is running and job 9 of the same kind and key is
// completed, 7 becomes failed; without job 9 it becomes paused. The mutex is held throughout, so
// no other operation of this adapter comes between.
JobStoreResult<SettledJobs> JobStoreAdapter::settle_interrupted_jobs() {
    std::lock_guard lock(mutex_);
    // Read whole before any row changes: a statement still stepping through the table would meet
    // the rows it rewrites again.
    std::vector<JobRecord> unfinished;
    {
        // Failed and completed jobs are not selected, so a job failed by an earlier run is not
        // handled again.
        static const std::string sql = std::string(kColumns) + " WHERE state IN ('queued', 'running', 'paused')";
        auto stmt = conn_.prepare(sql);
        if (!stmt) return std::unexpected(db_error("Settle jobs: ", stmt.error()));
        for (;;) {
            auto row = stmt->step();
            if (!row) return std::unexpected(db_error("Settle jobs: ", row.error()));
            if (!*row) break;
            // A row this program cannot read is another program's to settle.
            if (auto record = read_row(*stmt)) unfinished.push_back(std::move(*record));
        }
    }
    if (unfinished.empty()) return SettledJobs{};
    // Prepared once and bound anew for each job. Only a higher id counts as a replacement, and the
    // lowest such id is the one named in the message.
    auto replacer = conn_.prepare(
        "SELECT jobs.id FROM jobs JOIN job_items ON job_items.id = jobs.id "
        "WHERE jobs.id > ?1 AND kind = ?2 AND items_key = ?3 AND state = 'completed' ORDER BY jobs.id LIMIT 1");
    if (!replacer) return std::unexpected(db_error("Settle jobs: ", replacer.error()));
    // IMMEDIATE takes the write lock at the start, so waiting for another writer happens here and
    // not halfway through the updates.
    auto tx = sqlite::Transaction::begin(conn_, "BEGIN IMMEDIATE");
    if (!tx) return std::unexpected(db_error("Settle jobs: ", tx.error()));
    SettledJobs settled;
    for (JobRecord& job : unfinished) {
        std::optional<JobId> by;
        // Without a key there is nothing to match, so such a job can only be paused.
        if (job.items_key) {
            const sqlite::Param params[] = {as_row_id(job.id), job.kind, *job.items_key};
            if (auto b = replacer->bind_all(params); !b) return std::unexpected(db_error("Settle jobs: ", b.error()));
            auto row = replacer->step();
            if (!row) return std::unexpected(db_error("Settle jobs: ", row.error()));
            if (*row) {
                auto id = replacer->column_int64(0);
                if (!id) return std::unexpected(db_error("Settle jobs: ", id.error()));
                by = static_cast<JobId>(*id);
            }
            // SQLite refuses new bindings on a statement that has stepped and not been reset, so
            // this must come before the next job's bind.
            replacer->reset();
        }
        // A replacement is tested first, so it also applies to jobs that are already paused.
        if (by) {
            job.state = ports::JobState::Failed;
            job.progress.message = replaced_job_message(*by);
            ++settled.replaced;
        } else if (job.state != ports::JobState::Paused) {
            job.state = ports::JobState::Paused;
            ++settled.paused;
        } else {
            // Already paused and not replaced: the row stays as it is and is not counted.
            continue;
        }
        // The whole row is written again from the decoded record; the items key stays in its own
        // table, unchanged.
        auto params = row_params(job);
        if (!params) return std::unexpected(std::move(params.error()));
        if (auto r = write_locked(*params); !r) return std::unexpected(std::move(r.error()));
    }
    // The counts are returned only once the commit succeeded, so they describe rows that were
    // really changed.
    if (auto r = tx->commit(); !r) return std::unexpected(db_error("Settle jobs: ", r.error()));
    return settled;
}

}  // namespace corlith::job_store
