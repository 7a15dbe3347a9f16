// The catalog's row builder and row texts, and the import template check, as tables.
#include <QTest>

#include "services/import_state.hpp"
#include "test_support/time_zone.hpp"
#include "services/catalog_rows.hpp"

using namespace corlith;
using models::CatalogEntry;
using models::CatalogGroup;

// Lets addColumn and QFETCH carry group lists through Qt's meta-type system. The macro has to
// stand at global scope, hence the full type name outside the namespace below.
Q_DECLARE_METATYPE(std::vector<corlith::models::CatalogGroup>)

namespace {

CatalogEntry entry(const char* id) {
    CatalogEntry e;
    e.imageId = id;
    e.fileName = QString(id) + ".jpg";
    return e;
}

// The members are those besides the primary, so a stack of three is given with two of them.
CatalogGroup group(const char* id, const char* primary, std::vector<QString> members, bool expanded) {
    return {id, primary, std::move(members), expanded};
}

// The rows as "id" for a top-level row, ">id" for a member row, "[n]" after a row with a badge of
// n, "{ids}" for the members under a primary.
QString shape(const std::vector<services::CatalogRow>& rows, const std::vector<CatalogEntry>& entries,
              const std::vector<CatalogGroup>& groups) {
    QStringList out;
    // Rows refer to entries by index, and the badge looks into the groups. The lists passed here
    // must therefore be the very ones the rows were built from, in the same order.
    for (const services::CatalogRow& r : rows) {
        QString s = (r.isTopLevel ? "" : ">") + entries[std::size_t(r.entry)].imageId;
        if (const int n = services::stackBadgeCount(r, groups)) s += QString("[%1]").arg(n);
        QStringList members;
        for (int m : r.members) members << entries[std::size_t(m)].imageId;
        if (!members.isEmpty()) s += "{" + members.join(' ') + "}";
        out << s;
    }
    return out.join(' ');
}

}  // namespace

// The tables here need no core: entries and groups are made by hand, and each slot checks the
// texts derived from them.
class CatalogRowsTest : public QObject {
    Q_OBJECT

private slots:
    void rows_data() {
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<std::vector<CatalogGroup>>("groups");
        QTest::addColumn<QString>("rows");
        QTest::newRow("no stacks: the listing's order") << QStringList{"3", "1", "2"} << std::vector<CatalogGroup>{}
                                                        << "3 1 2";
        // Member 1 is listed first, yet the row stands where primary 2 stands, and neither 1 nor 3
        // gets a row of its own. The badge counts the primary too: 1 + 2 = 3.
        QTest::newRow("a collapsed stack of three: one row with a badge of 3, its members under it")
            << QStringList{"1", "2", "3", "4"} << std::vector{group("9", "2", {"1", "3"}, false)} << "2[3]{1 3} 4";
        // The listing has 3 before 1, but the braces follow the group's own order. The stack comes
        // after 4 because its primary does.
        QTest::newRow("expanded: the members under the primary, in the stack's order")
            << QStringList{"3", "4", "2", "1"} << std::vector{group("9", "2", {"1", "3"}, true)} << "4 2[3]{1 3}";
        // Entry 3 must not vanish with its missing primary: it gets a row marked as not top-level,
        // without a badge. Member 1 is not listed and shows nowhere.
        QTest::newRow("a member whose primary is not listed shows on its own, also collapsed")
            << QStringList{"5", "3"} << std::vector{group("9", "2", {"1", "3"}, false)} << "5 >3";
        // The badge still counts the whole stack of three, although neither member is listed and
        // the row has none under it.
        QTest::newRow("an expanded stack lists only the members the search found")
            << QStringList{"2", "7"} << std::vector{group("9", "2", {"1", "3"}, true)} << "2[3] 7";
        // The primary alone would count 1, which is not a stack worth a badge, so the count is 0
        // and the shape leaves it out.
        QTest::newRow("a stack without members: no badge") << QStringList{"2", "8"}
                                                           << std::vector{group("9", "2", {}, true)} << "2 8";
        QTest::newRow("two stacks side by side")
            << QStringList{"1", "2", "3", "4"}
            << std::vector{group("8", "1", {"2"}, true), group("9", "4", {"3"}, false)} << "1[2]{2} 4[2]{3}";
    }
    void rows() {
        QFETCH(QStringList, listed);
        QFETCH(std::vector<CatalogGroup>, groups);
        QFETCH(QString, rows);
        std::vector<CatalogEntry> entries;
        // Entries keep the listing's order, which the indexes in the rows and the expected order
        // both rest on.
        for (const QString& id : listed) entries.push_back(entry(qPrintable(id)));
        QCOMPARE(shape(services::buildCatalogRows(entries, groups), entries, groups), rows);
    }

    void texts_data() {
        QTest::addColumn<qint64>("captureTime");
        QTest::addColumn<bool>("fallback");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("capture");
        QTest::addColumn<QString>("size");
        QTest::newRow("unknown date, unknown size") << qint64(0) << false << 0 << 0 << "Unknown date" << "";
        // The missing date drops the file time suffix as well, and a width without a height gives
        // no size at all.
        QTest::newRow("below one second is unknown, even as a fallback") << qint64(0) << true << 6000 << 0
                                                                        << "Unknown date" << "";
        QTest::newRow("a capture date") << qint64(1718017507) << false << 6000 << 4000 << "2024-06-10" << "6000×4000";
        // The moment is 11:05:07 UTC. A file time is shown in local time, and this one stays on
        // the 10th from eleven hours west to twelve hours east.
        QTest::newRow("a file time is a date too") << qint64(1718017507) << true << 64 << 48 << "2024-06-10 (file time)"
                                                  << "64×48";
    }
    void texts() {
        QFETCH(qint64, captureTime);
        QFETCH(bool, fallback);
        QFETCH(int, width);
        QFETCH(int, height);
        CatalogEntry e = entry("1");
        e.captureTime = captureTime;
        e.captureTimeFallback = fallback;
        e.metadata = {width, height};
        QTEST(services::captureLabel(e), "capture");
        QTEST(services::pixelSizeLabel(e), "size");
    }

    // A capture time the file records is the camera's clock: its date is the same in every zone. A
    // file time is an instant: its date is the one where the user is.
    void captureDatesInEveryTimeZone_data() {
        // The zones are POSIX texts, whose sign is the reverse of the usual one: the number is
        // what must be added to local time to reach UTC, so "<+14>-14" lies fourteen hours east.
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("recorded");
        QTest::addColumn<QString>("fileTime");
        // 2009-07-21 13:03:20 and 2024-06-10 23:30:00, each read as UTC.
        QTest::newRow("UTC") << QByteArray("UTC0") << "2009-07-21" << "2024-06-10 (file time)";
        // The row that tells the two rules apart: 23:30 plus fourteen hours is 13:30 on the 11th,
        // while the recorded 13:03:20 must stay on the 21st and not move to the 22nd.
        QTest::newRow("fourteen hours east") << QByteArray("<+14>-14") << "2009-07-21" << "2024-06-11 (file time)";
        // Going west, 23:30 becomes 13:30 on the same day; an offset applied with the wrong sign
        // would give the 11th.
        QTest::newRow("ten hours west") << QByteArray("<-10>10") << "2009-07-21" << "2024-06-10 (file time)";
        QTest::newRow("twelve hours west") << QByteArray("<-12>12") << "2009-07-21" << "2024-06-10 (file time)";
    }
    void captureDatesInEveryTimeZone() {
        QFETCH(QByteArray, zone);
        // The zone has to be set before the labels are made, and the guard lives until the slot
        // ends, covering both comparisons.
        velquin::testing::TimeZoneGuard guard(zone.constData());
        CatalogEntry shot = entry("1");
        shot.captureTime = 1248181400;
        CatalogEntry file = entry("2");
        file.captureTime = 1718062200;
        file.captureTimeFallback = true;
        QTEST(services::captureLabel(shot), "recorded");
        QTEST(services::captureLabel(file), "fileTime");
    }

    void templateCheck_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");  // empty: valid
        QTest::newRow("the default") << "{date}/{base_name}.{ext}" << "";
        QTest::newRow("no tokens") << "photos/all" << "";
        QTest::newRow("empty") << "" << "Template must not be empty";
        // The empty name is reported although the token after it is valid.
        QTest::newRow("empty braces") << "{}/{ext}" << "Unknown token {}";
        QTest::newRow("a token in other case") << "{Date}/{ext}" << "Unknown token {Date}";
        QTest::newRow("an opening brace alone") << "{date/{ext}" << "Template must balance braces";
        QTest::newRow("a closing brace before an opening one") << "}date{" << "";
        // Only the innermost pair is looked up as a token; the x and y around it raise no
        // complaint.
        QTest::newRow("a name around a valid token") << "{x{date}y}" << "";
        // The date is known and passes, so camera is the first to fail; lens is not mentioned.
        QTest::newRow("the first unknown token is named") << "{date}/{camera}/{lens}" << "Unknown token {camera}";
    }
    void templateCheck() {
        QFETCH(QString, text);
        QTEST(services::validateImportTemplate(text).value_or(QString()), "message");
    }
};

// Building rows and texts needs no window system, so a core application is enough and the test
// runs without a display.
QTEST_GUILESS_MAIN(CatalogRowsTest)
#include "catalog_rows_test.moc"
