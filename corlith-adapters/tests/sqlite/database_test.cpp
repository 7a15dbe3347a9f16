/*
 * Runs the SQLite wrapper against real databases, in memory except where opening a path or filling
 * a disk is the point. A Connection prepares statements, which are bound, stepped and read column
 * by column, while exec runs whole scripts directly. Failures come back as results, and their
 * messages are compared word for word. A Transaction covers what is run on its connection between
 * begin and commit, and undoes it when it goes out of scope uncommitted.
 */
#include "sqlite/database.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "test_support/small_mount.hpp"
#include "test_support/temp_folder.hpp"

namespace corlith::sqlite {
namespace {

// Each call gives a separate, empty database, because SQLite keeps a ":memory:" database private
// to its connection. The caller owns the connection, and the data goes with it.
Connection memory() {
    auto c = Connection::open(":memory:", Connection::default_flags);
    EXPECT_TRUE(c);
    return std::move(*c);
}

TEST(SqliteStatement, StrictReadsRefuseOtherStorageClasses) {
    auto db = memory();
    // The column has no declared type, so SQLite converts nothing and each value keeps its own
    // storage class. Casting a blob to TEXT stores its bytes as text unchecked, which is how the
    // lone byte ff becomes a text value.
    ASSERT_TRUE(db.exec("CREATE TABLE t (v); INSERT INTO t VALUES (7), (2.5), ('seven'), (x'0102'), (NULL),"
                        " (CAST(x'c3a9' AS TEXT)), (CAST(x'ff' AS TEXT));"));
    auto stmt = db.prepare("SELECT v FROM t ORDER BY rowid");
    ASSERT_TRUE(stmt);
    // What each read gives per row: a value's text, or "!" for a refused read.
    struct Expect {
        const char* i64;
        const char* opt_i64;
        const char* opt_real;
        const char* text;
        const char* opt_text;
    };
    // One line per inserted row, in the same order. An integer may be read as a real (7), but a
    // real is not cut down to an integer (2.5). NULL is refused by the plain reads and gives
    // "null" from the optional ones.
    const std::vector<Expect> rows = {
        {"7", "7", "7", "!", "!"},
        {"!", "!", "2.5", "!", "!"},
        {"!", "!", "!", "seven", "seven"},
        {"!", "!", "!", "!", "!"},
        {"!", "null", "null", "!", "null"},
        {"!", "!", "!", "\xC3\xA9", "\xC3\xA9"},
        {"!", "!", "!", "!", "!"},  // not valid UTF-8
    };
    // Takes the result of any of the five reads and picks the formatting by its value type. The
    // outer test is for a refused read, the inner one for an empty optional; the last branch is
    // left for the optional integer.
    auto show = [](const auto& r) -> std::string {
        if (!r) return "!";
        using T = std::decay_t<decltype(*r)>;
        if constexpr (std::is_same_v<T, std::int64_t>) return std::to_string(*r);
        else if constexpr (std::is_same_v<T, std::string>) return *r;
        else if constexpr (std::is_same_v<T, std::optional<std::string>>) return *r ? **r : "null";
        else if constexpr (std::is_same_v<T, std::optional<double>>) {
            if (!*r) return "null";
            // std::to_string would print 2.5 as 2.500000, so that value is spelled out. Other
            // reals are shown as whole numbers, which turns 7.0 into "7".
            return **r == 2.5 ? "2.5" : std::to_string(static_cast<long long>(**r));
        } else return *r ? std::to_string(**r) : "null";
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(stmt->step(), Result<bool>(true));
        EXPECT_EQ(show(stmt->column_int64(0)), rows[i].i64) << i;
        EXPECT_EQ(show(stmt->column_opt_int64(0)), rows[i].opt_i64) << i;
        EXPECT_EQ(show(stmt->column_opt_real(0)), rows[i].opt_real) << i;
        EXPECT_EQ(show(stmt->column_text(0)), rows[i].text) << i;
        EXPECT_EQ(show(stmt->column_opt_text(0)), rows[i].opt_text) << i;
    }
    // Running out of rows is a successful false, not an error.
    EXPECT_EQ(stmt->step(), Result<bool>(false));
}

TEST(SqliteStatement, ErrorsCarryTheLibrarysMessage) {
    auto db = memory();
    auto bad = db.prepare("SELEC 1");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "near \"SELEC\": syntax error");

    ASSERT_TRUE(db.exec("CREATE TABLE u (k TEXT UNIQUE NOT NULL)"));
    auto ins = db.prepare("INSERT INTO u (k) VALUES (?1)");
    ASSERT_TRUE(ins->bind(1, std::string_view("a")));
    ASSERT_TRUE(ins->run());
    // A fresh statement makes the second insert, so the failure can come from the duplicate key
    // alone and not from the state of the one already run.
    auto again = db.prepare("INSERT INTO u (k) VALUES (?1)");
    ASSERT_TRUE(again->bind(1, std::string_view("a")));
    auto dup = again->run();
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().message, "UNIQUE constraint failed: u.k");

    // Here the failure passes through exec instead of a prepared statement and must keep the
    // library's message as well.
    auto batch = db.exec("INSERT INTO u VALUES (NULL)");
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error().message, "NOT NULL constraint failed: u.k");

    // SQLite creates a missing file at most, never its parent folder, so this open has to fail.
    auto opened = Connection::open("/nonexistent-dir/x.db", Connection::default_flags);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, "unable to open database file");
}

// A disk without room says so, whether the library meets it as its own "full" code (no page left
// for the database) or as an I/O error of a side file (the write-ahead log's index cannot grow);
// an unrelated failure afterwards keeps its own message although the system's error stays set.
TEST(SqliteConnection, AFullDiskIsSaidPlainly) {
    struct Case {
        const char* name;
        // Bytes left free on the small file system. The 8192 of the second case is less than the
        // 32 KiB step in which SQLite grows the log's index.
        std::uintmax_t room;
    };
    const Case cases[] = {{"no room at all", 0}, {"room for the database but not for its log's index", 8192}};
    int ran = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        velquin::testing::TempFolder dir("velquin-sqlite");
        velquin::testing::SmallMount disk(dir.path() / "disk", "64k");
        // Mounting may not be possible on this machine. The case is then passed over, and the
        // counter makes the test report a skip at the end if none could run.
        if (!disk.mounted()) continue;
        ++ran;
        disk.fill_leaving(c.room);
        auto db = Connection::open((dir.path() / "disk" / "x.db").string(), Connection::default_flags);
        // Opening succeeds even with no room, because SQLite writes nothing until the first
        // change.
        ASSERT_TRUE(db);
        Result<void> r = db->exec("PRAGMA journal_mode=WAL;");
        if (r) r = db->exec("CREATE TABLE t (x)");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, kDiskFull);
        EXPECT_TRUE(r.error().disk_full);
        // A full disk must not be taken for a damaged database.
        EXPECT_FALSE(is_damage(r.error()));
        // The table was never created, so this is an ordinary error straight after the disk error.
        // It must show its own message and a cleared disk_full mark.
        auto missing = db->prepare("SELECT x FROM t");
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().message, "no such table: t");
        EXPECT_FALSE(missing.error().disk_full);
    }
    if (ran == 0) GTEST_SKIP() << "no small file system could be mounted here";
}

// After close every use answers the closed error instead of reaching the library with no connection.
TEST(SqliteConnection, AClosedConnectionAnswersEveryUseWithAnError) {
    auto db = memory();
    ASSERT_TRUE(db.exec("CREATE TABLE t (x)"));
    db.close();
    EXPECT_TRUE(db.is_closed());
    EXPECT_EQ(db.exec("SELECT 1").error(), Connection::closed_error());
    EXPECT_EQ(db.prepare("SELECT 1").error(), Connection::closed_error());
    // These three calls cannot return an error, so after close they answer false or 0.
    EXPECT_FALSE(db.in_transaction());
    EXPECT_FALSE(db.is_read_only());
    EXPECT_EQ(db.changes(), 0);
    db.set_busy_timeout(10);
    db.close();  // twice is harmless
}

// A stop flag that is set ends a statement of the connection with the interrupt error, also one
// started after the flag was set.
TEST(SqliteConnection, AStopFlagInterruptsStatements) {
    auto db = memory();
    std::atomic<bool> stop{true};
    // The connection gets the address of the flag, not its value, so the later change to false is
    // seen without another call.
    db.stop_when(&stop);
    // The recursion has no end condition and count(*) needs all of its rows first, so without the
    // interrupt the step would never return.
    auto stmt = db.prepare("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n");
    ASSERT_TRUE(stmt);
    auto r = stmt->step();
    ASSERT_FALSE(r);
    EXPECT_TRUE(is_interrupt(r.error())) << r.error().message;
    stop = false;
    // The interrupt does not stick: once the flag is cleared the same connection works again.
    EXPECT_TRUE(db.exec("SELECT 1"));
}

TEST(SqliteStatement, ParametersAreBoundNeverSpliced) {
    auto db = memory();
    ASSERT_TRUE(db.exec("CREATE TABLE t (a, b, c, d)"));
    auto ins = db.prepare("INSERT INTO t VALUES (?1, ?2, ?3, ?4)");
    // One value per kind of parameter. The quoted text would end the statement if it were pasted
    // into the SQL, and 2^62 would not survive a cut to 32 bits.
    const std::vector<Param> params = {std::int64_t{-5}, std::string("'); DROP TABLE t; --"), nullptr,
                                       std::int64_t{1} << 62};
    ASSERT_TRUE(ins->bind_all(params));
    ASSERT_TRUE(ins->run());
    auto sel = db.prepare("SELECT a, b, c, d FROM t");
    ASSERT_EQ(sel->step(), Result<bool>(true));
    EXPECT_EQ(sel->column_int64(0), Result<std::int64_t>(-5));
    EXPECT_EQ(sel->column_text(1), Result<std::string>("'); DROP TABLE t; --"));
    EXPECT_TRUE(sel->column_is_null(2));
    EXPECT_EQ(sel->column_int64(3), Result<std::int64_t>(std::int64_t{1} << 62));

    // SQLite treats an unbound parameter as NULL, so a list that is too short would run unnoticed.
    // bind_all refuses it instead.
    auto count_mismatch = db.prepare("SELECT ?1 + ?2");
    const std::vector<Param> one = {std::int64_t{1}};
    auto r = count_mismatch->bind_all(one);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "statement has 2 parameters, 1 given");

    auto blob = db.prepare("SELECT ?1");
    // An empty span has a null data pointer, which SQLite's own blob binding takes for NULL. The
    // read below must still succeed with no bytes.
    ASSERT_TRUE(blob->bind_blob(1, std::span<const std::uint8_t>{}));
    ASSERT_EQ(blob->step(), Result<bool>(true));
    EXPECT_EQ(blob->column_blob(0), Result<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{}));
}

TEST(SqliteTransaction, RollsBackUnlessCommitted) {
    auto db = memory();
    ASSERT_TRUE(db.exec("CREATE TABLE t (v)"));
    {
        // No commit follows in this block, so leaving it destroys the transaction and must undo
        // the insert.
        auto tx = Transaction::begin(db);
        ASSERT_TRUE(tx);
        ASSERT_TRUE(db.exec("INSERT INTO t VALUES (1)"));
        EXPECT_TRUE(db.in_transaction());
    }
    EXPECT_FALSE(db.in_transaction());
    // Prepares a new statement for each count, so nothing stays open between the transactions.
    auto count = [&] {
        auto s = db.prepare("SELECT COUNT(*) FROM t");
        (void)s->step();
        return *s->column_int64(0);
    };
    EXPECT_EQ(count(), 0);
    {
        auto tx = Transaction::begin(db);
        ASSERT_TRUE(db.exec("INSERT INTO t VALUES (2)"));
        ASSERT_TRUE(tx->commit());
    }
    EXPECT_EQ(count(), 1);

    // A commit refused by a deferred constraint is rolled back, not left open.
    ASSERT_TRUE(db.exec("PRAGMA foreign_keys=ON; CREATE TABLE p (id INTEGER PRIMARY KEY);"
                        "CREATE TABLE c (pid REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED);"));
    // The inserts succeed although p has no row 9, because a deferred foreign key is checked at
    // commit. SQLite leaves the transaction open when that check fails, so commit itself has to
    // roll back.
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(db.exec("INSERT INTO c VALUES (9); INSERT INTO t VALUES (3);"));
    auto committed = tx->commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().message, "FOREIGN KEY constraint failed");
    EXPECT_FALSE(db.in_transaction());
    // Still 1: the row with 3 was added in the same transaction and went away with the refused
    // one.
    EXPECT_EQ(count(), 1);
}

}  // namespace
}  // namespace corlith::sqlite
