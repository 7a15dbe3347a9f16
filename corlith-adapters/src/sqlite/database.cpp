/*
 * Ties SQLite's handles to C++ objects and turns its result codes into Error values. A Connection
 * prepares Statements, which borrow its raw handle to fetch error texts; a Transaction keeps a
 * pointer to the Connection object itself, so that object must stay in place while the transaction
 * lives. Failures reported by the library pass through one helper that looks for a full disk
 * first, while a column of the wrong type gets an Error with code 0. A Statement is bound,
 * stepped, read and then reset before it is bound again.
 */
#include "sqlite/database.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <string>
#include <utility>

#include "domain/text/utf8.hpp"

namespace corlith::sqlite {

// The header spells the flags as numbers so that its users do not need sqlite3.h; these checks tie
// them to the library's constants. Here the sum is 0x8046.
static_assert(Connection::default_flags ==
              (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX));
static_assert(Connection::read_only_flags == (SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX));

namespace {

const char* storage_class_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "INTEGER";
        case SQLITE_FLOAT: return "REAL";
        case SQLITE_TEXT: return "TEXT";
        case SQLITE_BLOB: return "BLOB";
        default: return "NULL";
    }
}

// A full disk reaches the library as its own code, or, when the write that failed was one of its
// own side files (the write-ahead log's index growing, say), as an I/O error carrying ENOSPC: both
// are said plainly instead of "disk I/O error".
bool disk_full(sqlite3* db, int rc) {
    // The low byte of an extended code is its primary code: SQLITE_IOERR_WRITE is 778, or 0x30A,
    // and gives 0x0A, SQLITE_IOERR.
    const int primary = rc & 0xff;
    if (primary == SQLITE_FULL) return true;
    // The system error is asked for only after codes that come from file access; after others it
    // could be left over from an earlier failure.
    if (db == nullptr || (primary != SQLITE_IOERR && primary != SQLITE_CANTOPEN)) return false;
    const int os = sqlite3_system_errno(db);
    return os == ENOSPC || os == EDQUOT;
}

Error library_error_of(sqlite3* db, int rc, const char* message) {
    // The original code is kept beside the plain message, so callers must test `disk_full` as well
    // as the code to tell a full disk from another I/O error.
    if (disk_full(db, rc)) return Error{rc, std::string(kDiskFull), true};
    return Error{rc, message != nullptr ? std::string(message) : std::string(sqlite3_errstr(rc))};
}

// Call it before anything else uses the connection: the message and the system error belong to the
// latest failure, and a later call may replace them.
Error message_of(sqlite3* db, int rc) {
    // The connection's message describes the most recent failure; fall back on the code's text.
    return library_error_of(db, rc, db != nullptr ? sqlite3_errmsg(db) : nullptr);
}

}  // namespace

bool is_write_refusal(const Error& e) {
    const int primary = e.code & 0xff;
    return primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN;
}

bool is_damage(const Error& e) {
    // A full disk can carry SQLITE_IOERR, which the test below would count as damage.
    if (e.disk_full) return false;
    const int primary = e.code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_IOERR;
}

bool is_interrupt(const Error& e) { return (e.code & 0xff) == SQLITE_INTERRUPT; }

// ---- Statement ------------------------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

// The old statement is finalised before the new handle is taken over. Without the self check, a
// self-move would finalise the very handle it is meant to keep.
Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(stmt_);
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Error Statement::library_error(int rc) const { return message_of(db_, rc); }

// Builds, for example, "column 2 (size): expected INTEGER, found TEXT". It asks for the type
// again, so callers must not have made a converting read of the column before.
Error Statement::type_error(int col, const char* expected) const {
    const char* name = sqlite3_column_name(stmt_, col);
    std::string msg = "column ";
    msg += std::to_string(col);
    if (name != nullptr) {
        msg += " (";
        msg += name;
        msg += ")";
    }
    msg += ": expected ";
    msg += expected;
    msg += ", found ";
    msg += storage_class_name(sqlite3_column_type(stmt_, col));
    return Error{0, std::move(msg)};
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

// As with the other binds, SQLite refuses this with SQLITE_MISUSE on a statement that has been
// stepped and not reset since, even if it ran to its end.
Result<void> Statement::bind(int index, std::int64_t value) {
    const int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK) return std::unexpected(library_error(rc));
    return {};
}

Result<void> Statement::bind_real(int index, double value) {
    const int rc = sqlite3_bind_double(stmt_, index, value);
    if (rc != SQLITE_OK) return std::unexpected(library_error(rc));
    return {};
}

Result<void> Statement::bind(int index, std::string_view text) {
    // The length is passed along, so the text needs no terminating zero.
    const int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) return std::unexpected(library_error(rc));
    return {};
}

Result<void> Statement::bind(int index, std::nullptr_t) {
    const int rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK) return std::unexpected(library_error(rc));
    return {};
}

Result<void> Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
    // A zero-length blob still binds as a blob, not as NULL.
    static const std::uint8_t empty = 0;
    // An empty span may have a null data(), and SQLite binds a null pointer as NULL whatever the
    // length. The static byte supplies an address and, with size 0, is not read.
    const void* data = bytes.empty() ? &empty : bytes.data();
    const int rc = sqlite3_bind_blob64(stmt_, index, data, bytes.size(), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) return std::unexpected(library_error(rc));
    return {};
}

Result<void> Statement::bind(int index, const Param& value) {
    return std::visit([&](const auto& v) -> Result<void> {
        using T = std::decay_t<decltype(v)>;
        // A std::string converts equally well to string_view and to Param, so the overload has to
        // be picked by hand.
        if constexpr (std::is_same_v<T, std::string>) return bind(index, std::string_view(v));
        else return bind(index, v);
    }, value);
}

Result<void> Statement::bind_all(std::span<const Param> params) {
    // SQLite runs unbound parameters as NULL, so too short a list would otherwise go unnoticed.
    // Its count is the highest parameter index: "a = ?1 OR b = ?1" takes one value.
    if (parameter_count() != static_cast<int>(params.size())) {
        return std::unexpected(Error{SQLITE_RANGE, "statement has " + std::to_string(parameter_count()) +
                                                       " parameters, " + std::to_string(params.size()) +
                                                       " given"});
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (auto r = bind(static_cast<int>(i) + 1, params[i]); !r) return r;
    }
    return {};
}

Result<bool> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(library_error(rc));
}

// Stepping to the end matters for statements that also return rows. The statement is not reset
// here.
Result<void> Statement::run() {
    for (;;) {
        auto r = step();
        if (!r) return std::unexpected(r.error());
        if (!*r) return {};
    }
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

void Statement::reset() {
    // The return value only repeats the error of the last step, which step() has already reported.
    // Resetting alone would keep the old bindings, hence the second call.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

bool Statement::column_is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

Result<std::int64_t> Statement::column_int64(int col) const {
    // The type is checked first because SQLite converts silently: the text "12abc" would read as
    // 12.
    if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) return std::unexpected(type_error(col, "INTEGER"));
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, col));
}

Result<std::optional<std::int64_t>> Statement::column_opt_int64(int col) const {
    const int type = sqlite3_column_type(stmt_, col);
    if (type == SQLITE_NULL) return std::optional<std::int64_t>{};
    if (type != SQLITE_INTEGER) return std::unexpected(type_error(col, "INTEGER or NULL"));
    return std::optional<std::int64_t>(sqlite3_column_int64(stmt_, col));
}

Result<std::optional<double>> Statement::column_opt_real(int col) const {
    const int type = sqlite3_column_type(stmt_, col);
    if (type == SQLITE_NULL) return std::optional<double>{};
    if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return std::unexpected(type_error(col, "REAL or NULL"));
    return std::optional<double>(sqlite3_column_double(stmt_, col));
}

Result<std::string_view> Statement::column_text_view(int col) const {
    if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) return std::unexpected(type_error(col, "TEXT"));
    // The text is fetched before its length, since fetching may convert the value and the length
    // must be that of the result.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    std::string_view text(p != nullptr ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
    // SQLite stores text without checking its encoding, so the check is made on reading. The local
    // `text` does not hide the namespace, because lookup before `::` ignores variables.
    if (!text::is_valid_utf8(text)) {
        const char* name = sqlite3_column_name(stmt_, col);
        return std::unexpected(Error{0, "column " + std::to_string(col) + (name ? std::string(" (") + name + ")" : "") +
                                            ": text is not valid UTF-8"});
    }
    return text;
}

Result<std::string> Statement::column_text(int col) const {
    auto view = column_text_view(col);
    if (!view) return std::unexpected(view.error());
    return std::string(*view);
}

Result<std::optional<std::string>> Statement::column_opt_text(int col) const {
    const int type = sqlite3_column_type(stmt_, col);
    if (type == SQLITE_NULL) return std::optional<std::string>{};
    if (type != SQLITE_TEXT) return std::unexpected(type_error(col, "TEXT or NULL"));
    auto t = column_text(col);
    if (!t) return std::unexpected(t.error());
    return std::optional<std::string>(std::move(*t));
}

Result<std::vector<std::uint8_t>> Statement::column_blob(int col) const {
    if (sqlite3_column_type(stmt_, col) != SQLITE_BLOB) return std::unexpected(type_error(col, "BLOB"));
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
    const int n = sqlite3_column_bytes(stmt_, col);
    // SQLite gives a null pointer for a zero-length blob, so this is an empty value and not a
    // failure.
    if (p == nullptr || n <= 0) return std::vector<std::uint8_t>{};
    return std::vector<std::uint8_t>(p, p + n);
}

// Numbers come back as their text, 42 as "42", and there is no UTF-8 check. Do strict reads of the
// same column first: after a conversion its reported type is undefined.
std::optional<std::string> Statement::column_raw_text(int col) const {
    if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return std::string(p != nullptr ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

// ---- Connection -----------------------------------------------------------------------------

Result<Connection> Connection::open(const std::string& utf8_path, int flags) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(utf8_path.c_str(), &db, flags, nullptr);
    // A failed open usually still yields a handle that has to be closed, and the message must be
    // copied out of it first.
    if (rc != SQLITE_OK) {
        Error err = message_of(db, rc);
        sqlite3_close_v2(db);
        return std::unexpected(std::move(err));
    }
    // From here on codes carry their extended detail, which is why the predicates above mask them
    // with 0xff.
    sqlite3_extended_result_codes(db, 1);
    return Connection(db);
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

// The v2 close defers the real closing while statements are open, so a Statement may be destroyed
// after its Connection.
Connection::~Connection() { sqlite3_close_v2(db_); }

Error Connection::library_error(int rc) const { return message_of(db_, rc); }

Error Connection::closed_error() { return Error{SQLITE_MISUSE, "the database connection is closed"}; }

void Connection::close() { sqlite3_close_v2(std::exchange(db_, nullptr)); }

// The handler is registered on the library's handle, so it survives a move of the Connection. The
// flag loses its const only to fit the void pointer; the callback just loads it.
void Connection::stop_when(const std::atomic<bool>* stop) {
    if (db_ == nullptr) return;
    if (stop == nullptr) {
        sqlite3_progress_handler(db_, 0, nullptr, nullptr);
        return;
    }
    // The library's own interrupt is cleared when a statement starts, so a stop asked for just
    // before the first step would be lost; the progress handler asks again and again.
    sqlite3_progress_handler(
        db_, 100,
        [](void* flag) -> int { return static_cast<const std::atomic<bool>*>(flag)->load(std::memory_order_relaxed) ? 1 : 0; },
        const_cast<std::atomic<bool>*>(stop));
}

bool Connection::is_read_only() const { return db_ != nullptr && sqlite3_db_readonly(db_, "main") == 1; }

// Statements run in order up to the first failure; those before it keep their effect unless a
// transaction surrounds them.
Result<void> Connection::exec(const char* sql) {
    if (db_ == nullptr) return std::unexpected(closed_error());
    char* msg = nullptr;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &msg);
    if (rc != SQLITE_OK) {
        // The library allocated `msg`, so it is copied into the Error before it is freed.
        Error err = library_error_of(db_, rc, msg);
        sqlite3_free(msg);
        return std::unexpected(std::move(err));
    }
    return {};
}

// Only the first statement in `sql` is compiled and text after it is ignored; use exec for
// batches.
Result<Statement> Connection::prepare(std::string_view sql) {
    if (db_ == nullptr) return std::unexpected(closed_error());
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::unexpected(library_error(rc));
    }
    return Statement(db_, stmt);
}

void Connection::set_busy_timeout(int milliseconds) {
    if (db_ != nullptr) sqlite3_busy_timeout(db_, milliseconds);
}

std::int64_t Connection::last_insert_rowid() const { return db_ != nullptr ? sqlite3_last_insert_rowid(db_) : 0; }

std::int64_t Connection::changes() const { return db_ != nullptr ? sqlite3_changes64(db_) : 0; }

// SQLite leaves autocommit mode at BEGIN and returns to it when the transaction ends, including
// when an error made it roll back by itself.
bool Connection::in_transaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

// ---- Transaction ----------------------------------------------------------------------------

Result<Transaction> Transaction::begin(Connection& conn, const char* begin_sql) {
    // A deferred BEGIN takes no lock yet, so a busy database may show only at the first read or
    // write.
    if (auto r = conn.exec(begin_sql); !r) return std::unexpected(r.error());
    return Transaction(conn);
}

Transaction::Transaction(Transaction&& other) noexcept
    : conn_(other.conn_), active_(std::exchange(other.active_, false)) {}

Transaction::~Transaction() { rollback(); }

Result<void> Transaction::commit() {
    if (!active_) return {};
    auto r = conn_->exec("COMMIT");
    if (!r) {
        // A COMMIT refused as busy leaves the transaction open. Its error is already held in `r`,
        // so the ROLLBACK cannot overwrite it.
        rollback();
        return r;
    }
    active_ = false;
    return {};
}

void Transaction::rollback() {
    if (!active_) return;
    // Cleared first, so the rollback is tried once and the destructor does not repeat it.
    active_ = false;
    // A failed statement may already have ended the transaction; roll back only what is open. It
    // runs from the destructor or after a failed commit, whose error the caller already reports.
    if (conn_->in_transaction()) (void)conn_->exec("ROLLBACK");
}

}  // namespace corlith::sqlite
