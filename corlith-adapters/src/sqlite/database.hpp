// A thin RAII layer over SQLite's C API: one connection, prepared statements with bound
// parameters, strict typed column reads and transactions. Errors carry the library's own message.
#pragma once

#include <cstdint>
#include <array>
#include <atomic>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace corlith::sqlite {

struct Error {
    int code = 0;  // the library's (extended) result code; 0 for a value the caller could not use
    std::string message;
    bool disk_full = false;  // the disk (or the user's quota) had no room; `message` is kDiskFull

    bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

// What a failure on a full disk (or one over its quota) says in place of the library's message.
inline constexpr std::string_view kDiskFull = "the disk is full (no space left to write the database)";

// The library could not write the database: its file, folder or medium is read-only, or a file it
// needs beside the database could not be opened.
bool is_write_refusal(const Error& e);
// The library found the file damaged, or could not read it (a full disk is no damage).
bool is_damage(const Error& e);
// A statement stopped through Connection::stop_when.
bool is_interrupt(const Error& e);

// A parameter value chosen at run time (statements built from optional fragments).
using Param = std::variant<std::nullptr_t, std::int64_t, std::string>;

class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    int parameter_count() const;

    // Parameters are numbered from 1. Texts and blobs are copied by the library.
    [[nodiscard]] Result<void> bind(int index, std::int64_t value);
    [[nodiscard]] Result<void> bind(int index, std::string_view text);
    [[nodiscard]] Result<void> bind(int index, std::nullptr_t);
    // A REAL value (named apart: an int argument would fit both numeric overloads).
    [[nodiscard]] Result<void> bind_real(int index, double value);
    [[nodiscard]] Result<void> bind_blob(int index, std::span<const std::uint8_t> bytes);
    [[nodiscard]] Result<void> bind(int index, const Param& value);
    // Binds params in order from 1 after checking that the statement has exactly that many placeholders.
    [[nodiscard]] Result<void> bind_all(std::span<const Param> params);

    // true: a row is ready; false: the statement is done.
    [[nodiscard]] Result<bool> step();
    // Steps until done, ignoring rows.
    [[nodiscard]] Result<void> run();
    // Ready to run again, with every parameter unbound.
    void reset();

    // Strict reads: the column must hold the named storage class (NULL only for the optional forms).
    [[nodiscard]] Result<std::int64_t> column_int64(int col) const;
    [[nodiscard]] Result<std::optional<std::int64_t>> column_opt_int64(int col) const;
    // Columns first .. first + N - 1 as integers; the first that is not one fails the read.
    template <std::size_t N>
    [[nodiscard]] Result<std::array<std::int64_t, N>> column_int64s(int first = 0) const {
        std::array<std::int64_t, N> out{};
        for (std::size_t i = 0; i < N; ++i) {
            auto v = column_int64(first + static_cast<int>(i));
            if (!v) return std::unexpected(std::move(v.error()));
            out[i] = *v;
        }
        return out;
    }
    // An integer column is accepted and converted.
    [[nodiscard]] Result<std::optional<double>> column_opt_real(int col) const;
    // The text must be valid UTF-8.
    [[nodiscard]] Result<std::string> column_text(int col) const;
    [[nodiscard]] Result<std::optional<std::string>> column_opt_text(int col) const;
    // The same check without a copy; the view lasts until the next step, reset or column read.
    [[nodiscard]] Result<std::string_view> column_text_view(int col) const;
    [[nodiscard]] Result<std::vector<std::uint8_t>> column_blob(int col) const;
    // Any storage class, as the raw bytes SQLite gives for a text read (NULL for NULL).
    std::optional<std::string> column_raw_text(int col) const;
    bool column_is_null(int col) const;
    int column_count() const;

private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    Error library_error(int rc) const;
    Error type_error(int col, const char* expected) const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
public:
    // SQLITE_OPEN_* flags; the error carries the library's message.
    [[nodiscard]] static Result<Connection> open(const std::string& utf8_path, int flags);
    // Read-write, created when missing, URI names accepted, no mutex inside the library.
    static constexpr int default_flags = 0x00000002 | 0x00000004 | 0x00000040 | 0x00008000;
    // Read-only, never created, URI names accepted, no mutex inside the library.
    static constexpr int read_only_flags = 0x00000001 | 0x00000040 | 0x00008000;

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Runs a batch of statements without parameters.
    [[nodiscard]] Result<void> exec(const char* sql);
    [[nodiscard]] Result<Statement> prepare(std::string_view sql);
    void set_busy_timeout(int milliseconds);

    std::int64_t last_insert_rowid() const;
    std::int64_t changes() const;
    bool in_transaction() const;
    // True when the library opened the main database read-only (the file or its medium cannot be
    // written), although read-write was asked for.
    bool is_read_only() const;

    // Closes the connection now; the last connection to a database in write-ahead mode checkpoints
    // the log and removes it. Statements still open keep the library's connection alive until they
    // are finalised. Every later exec or prepare fails with `closed_error`.
    void close();
    bool is_closed() const { return db_ == nullptr; }
    // While `*stop` is true, a statement of this connection fails with the library's interrupt
    // error within a few hundred steps of its machine. The flag may be set from any thread and
    // must outlive the connection; null removes the check.
    void stop_when(const std::atomic<bool>* stop);
    static Error closed_error();

    sqlite3* handle() const { return db_; }

private:
    explicit Connection(sqlite3* db) : db_(db) {}
    Error library_error(int rc) const;

    sqlite3* db_ = nullptr;
};

// A transaction begun on construction-by-begin; rolled back on destruction unless committed.
class Transaction {
public:
    // "BEGIN DEFERRED" (or another BEGIN form given by the caller).
    [[nodiscard]] static Result<Transaction> begin(Connection& conn, const char* begin_sql = "BEGIN DEFERRED");

    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    // On failure the transaction is rolled back when it is still open, and the commit's error returned.
    [[nodiscard]] Result<void> commit();
    void rollback();

private:
    explicit Transaction(Connection& conn) : conn_(&conn) {}
    Connection* conn_;
    bool active_ = true;
};

}  // namespace corlith::sqlite
