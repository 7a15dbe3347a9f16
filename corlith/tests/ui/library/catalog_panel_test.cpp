// The catalog panel against the fake core: the list follows the listing and the stacks, the open
// image's row is marked by path, typing makes one search and the newest search wins, every sort of
// the menu, folding and "Make Primary" from the row's own buttons, removal and clearing with their
// dialogs (and the refusal while a job runs), and slider drags that cost the list nothing.
#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QCheckBox>
#include <QLineEdit>
#include <QListView>
#include <QTreeView>
#include <QMenu>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <functional>

#include "services/editor_state.hpp"
#include "services/import_state.hpp"
#include "support/fake_core.hpp"
#include "services/thumbnail_cache.hpp"
#include "ui/library/catalog_panel.hpp"
#include "ui/library/import_panel.hpp"
#include "ui/library/library_support.hpp"

using namespace corlith;
using corlith::test::Calls;
using corlith::test::FakeCore;
using corlith::test::ok;
using corlith::test::until;
using corlith::test::Wire;
using services::EditorState;
using services::ThumbnailCache;
using services::CatalogModel;
using ui::CatalogPanel;

namespace {

// Entries 1 and 2 share a file name but not a path, and only 2 carries the fallback flag. Together
// with kStacks the four entries show as three rows: row 0 is image 1, row 1 is image 2 and row 2
// is image 3. The tests use these row numbers directly, so a new entry or another order here
// shifts them.
const char* const kListing = R"([
 {"image_id":1,"file_path":"/card/a/same.jpg","file_name":"same.jpg","metadata":{"width":6000,"height":4000},"capture_time":1718017507},
 {"image_id":2,"file_path":"/card/b/same.jpg","file_name":"same.jpg","capture_time":1718017507,"capture_time_fallback":true},
 {"image_id":3,"file_path":"/card/IMG_1.dng","file_name":"IMG_1.dng"},
 {"image_id":4,"file_path":"/card/IMG_1.jpg","file_name":"IMG_1.jpg"}])";
// Image 4 is a member of the stack led by image 3, and the stack starts folded, so 4 has no row of
// its own until a test unfolds group 9.
const char* const kStacks = R"([{"group_id":9,"primary_image_id":3,"member_image_ids":[4],"expanded":false}])";

// One job as the job listings carry it. Values are written one after another with no names, so
// their order and widths have to match what the reader of the reply expects; only the id and the
// state vary here. The text "export" stays the same even when the job is put into the import
// listing.
Wire job(std::uint64_t id, const char* state) {
    return Wire().u64(id).text("export").text(state).u64(0).u64(4).f32(0).u8(0).u32(0).u8(0).i32(0);
}

// The rows on show, as the list shows them.
QModelIndex at(const CatalogPanel& panel, int row) { return test::shownRows(*panel.listView()).at(std::size_t(row)); }

// Reads the keys from the rows on show, top to bottom, so a member of a folded stack is missing
// from the result. Keys are built from file names and can repeat: kListing gives
// "catalog_item_same.jpg" twice.
QStringList keys(const CatalogPanel& panel) {
    QStringList out;
    for (const QModelIndex& i : test::shownRows(*panel.listView())) out << i.data(CatalogModel::KeyRole).toString();
    return out;
}

// Gives the first match, or -1 when no row on show has the key. For the doubled
// "catalog_item_same.jpg" that is row 0, so row 1 can't be found this way.
int rowKeyed(const CatalogPanel& panel, const QString& key) { return keys(panel).indexOf(key); }

}  // namespace

// The fake core and the record of calls are shared by the whole class, while each test builds its
// own EditorState and whatever sits on it. Locals are destroyed in reverse order, so a stage
// declared after the state and the thumbnail cache goes before them. QTest runs the parameterless
// private slots as tests, with init() before and cleanup() after each one, and once per data row.
class CatalogPanelTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeCore> fake_;
    // Tests compare counts from this record with absolute numbers such as 0 or 1, so each test has
    // to start with nothing recorded. Where the panel's own calls would blur a count, the test
    // notes the number before its action and compares against that.
    std::unique_ptr<Calls> calls_;

    // Answers by hand a call that was left waiting, through the reply port recorded with it. A
    // failed QVERIFY leaves only this helper: the test is marked as failed, but its remaining
    // lines still run.
    void post(const FakeCoreCall& c, const Wire& reply) const { QVERIFY(fake_->post(c.reply_port, reply)); }

    // Standing answers for the calls a panel may make, given however often the call comes. A later
    // byDefault for the same function replaces the one set here, and script() answers ahead of it
    // for a single call, so a test states only what differs from this set.
    void defaults() const {
        test::ordinaryEditorAnswers(*fake_, test::previewReply(2, 1));
        fake_->byDefault(fn::apply_tone_preview, ok());
        fake_->byDefault(fn::clear_catalog, ok().u64(3));
        fake_->byDefault(fn::get_thumbnail, ok().u8(0));
        fake_->byDefault(fn::import_catalog_folder, ok().u32(4));
        fake_->byDefault(fn::list_groups, ok().text(kStacks));
        fake_->byDefault(fn::list_import_jobs, ok().i32(0));
        fake_->byDefault(fn::list_jobs, ok().i32(0));
        fake_->byDefault(fn::list_volumes, ok().i32(1).text("/media/card").text("EOS_DIGITAL").u8(0));
        fake_->byDefault(fn::remove_catalog_entry, ok());
        fake_->byDefault(fn::search_catalog, ok().text(kListing));
        fake_->byDefault(fn::set_group_primary, ok());
        fake_->byDefault(fn::set_stack_state, ok());
    }

    // A state with the listing and the stacks loaded.
    static void load(EditorState& e) {
        // Both refreshes are awaited, so on return the model has its rows and its stacks and a
        // test may check them without waiting.
        test::await(e.catalog().refreshCatalog());
        test::await(e.catalog().refreshGroups());
    }

    // Finds a point to click, in viewport coordinates, from the delegate's own geometry, so the
    // clicks follow the layout when it changes. With neither flag it is the middle of the text; if
    // both are set, the badge wins. The row must be on show, since at() looks it up among the
    // shown rows and the range is checked there.
    static QPoint inRow(const CatalogPanel& panel, int row, bool badge = false, bool star = false) {
        const QModelIndex index = at(panel, row);
        const QRect rect = panel.listView()->visualRect(index);
        const auto g = ui::CatalogItemDelegate::geometry(rect, index.data(CatalogModel::TopLevelRole).toBool(),
                                                         index.data(CatalogModel::BadgeCountRole).toInt(), star);
        if (badge) return g.badge.center();
        if (star) return g.star.center();
        return g.text.center();
    }

private slots:
    // Runs once, before the first test. The fake core and the record made here live until the test
    // object goes, which is why init() has to clean up between tests.
    void initTestCase() { test::startFakeCore(fake_, calls_); }

    // The reset comes first, so that answers one test replaced, such as an empty group list, do
    // not reach the next, and the defaults are then laid on a clean fake.
    void init() {
        fake_->reset();
        defaults();
    }

    // Also runs when a test stopped at a failed check with a dialog or menu still open. Such a
    // window has to go, because dialogs are looked up by title and the next test could find the
    // old one. The calls still open are finished last, since closing a dialog may let waiting work
    // go on.
    void cleanup() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog*>(w) || qobject_cast<QMenu*>(w)) w->close();
        corlith::test::finishCalls();
    }

    void anEmptyCatalogInvitesAnImport() {
        // Set before the panel exists, so that its very first listing is already empty.
        fake_->byDefault(fn::search_catalog, ok().text("[]"));
        EditorState e;
        ThumbnailCache thumbnails(e);
        test::Stage stage;
        auto* panel = stage.hold(new CatalogPanel(e, thumbnails));
        test::ScriptedDialogs dialogs;
        dialogs.folders = {QString("/card")};
        // No import state is given, only the dialogs: importing a folder gets by with a folder
        // chooser, which here answers "/card". The camera import is the one that takes both.
        panel->setImportServices(nullptr, &dialogs);
        auto* clear = panel->findChild<QAbstractButton*>("catalog_clear");
        QVERIFY(!clear->isEnabled());
        QCOMPARE(panel->findChild<QStackedWidget*>()->currentWidget()->objectName(), QString("catalog_empty"));
        // The empty state's own button imports the folder and lists the catalog again.
        fake_->byDefault(fn::search_catalog, ok().text(kListing));
        QTest::mouseClick(panel->findChild<QAbstractButton*>("catalog_empty_import"), Qt::LeftButton);
        // Three rows for four entries: image 4 is folded into the stack of image 3, so this also
        // shows that the stacks are applied to the new listing.
        QTRY_VERIFY_WITH_TIMEOUT((keys(*panel).size() == 3), test::kStateTimeoutMs);
        QCOMPARE(Calls::textAt(calls_->last(fn::import_catalog_folder)), QString("/card"));
        QVERIFY(clear->isEnabled());
        QCOMPARE(panel->findChild<QStackedWidget*>()->currentWidget(), panel->listView());
    }

    // Rows, texts and the open image's mark: matched by path, so of two files of one name only the
    // open one is marked.
    void rowsShowTheListingAndMarkTheOpenImage() {
        EditorState e;
        ThumbnailCache thumbnails(e);
        test::Stage stage;
        auto* panel = stage.hold(new CatalogPanel(e, thumbnails));
        load(e);
        const CatalogModel& m = *panel->model();
        // The first two keys are the same, so a mark or a lookup by name could not tell these rows
        // apart; their paths can.
        QCOMPARE(keys(*panel), (QStringList{"catalog_item_same.jpg", "catalog_item_same.jpg", "catalog_item_IMG_1.dng"}));
        QCOMPARE(m.index(0, 0).data(CatalogModel::SizeLabelRole).toString(), QString("6000×4000"));
        // 1718017507 is 11:05:07 UTC on 10 June 2024. Being close to midday, it gives the same
        // date in any zone from UTC-11 to UTC+12, so the check does not hang on the time zone of
        // the machine.
        QCOMPARE(m.index(0, 0).data(CatalogModel::CaptureLabelRole).toString(), QString("2024-06-10"));
        QVERIFY(m.index(1, 0).data(CatalogModel::FallbackRole).toBool());
        // The badge counts the primary too: image 3 and its one member make 2.
        QCOMPARE(m.index(2, 0).data(CatalogModel::BadgeCountRole).toInt(), 2);
        QVERIFY(!m.index(0, 0).data(CatalogModel::SelectedRole).toBool());

        // Both opens below get this same reply, so the move of the mark can only come from the
        // path that was asked for.
        fake_->byDefault(fn::open_image, ok().text("img_5"));
        QVERIFY(test::await(e.image().openImage("/card/b/same.jpg")));
        QVERIFY(!m.index(0, 0).data(CatalogModel::SelectedRole).toBool());
        QVERIFY(m.index(1, 0).data(CatalogModel::SelectedRole).toBool());
        // Taken after the first open, so the comparison at the end covers just the change from one
        // open image to the other.
        const int resets = m.resets();
        // Opening another image moves the mark without rebuilding the rows.
        QVERIFY(test::await(e.image().openImage("/card/a/same.jpg")));
        QVERIFY(m.index(0, 0).data(CatalogModel::SelectedRole).toBool());
        QVERIFY(!m.index(1, 0).data(CatalogModel::SelectedRole).toBool());
        QCOMPARE(m.resets(), resets);
    }

    // A listing that comes back the same is no reset; a new one keeps the place scrolled to.
    void aReloadKeepsThePlace() {
        // Builds n entries with ids from 1 up. A single arg() fills every %1 of the pattern, so
        // for 2 the entry reads id 2, path "/p/2.jpg" and name "2.jpg".
        auto listing = [](int n) {
            QStringList rows;
            for (int i = 1; i <= n; ++i)
                rows << QString(R"({"image_id":%1,"file_path":"/p/%1.jpg","file_name":"%1.jpg"})").arg(i);
            return ok().text(("[" + rows.join(',') + "]").toStdString());
        };
        // Without stacks each entry is a top-level row, so rowCount() equals the number passed to
        // listing().
        fake_->byDefault(fn::list_groups, ok().text("[]"));
        fake_->byDefault(fn::search_catalog, listing(30));
        EditorState e;
        ThumbnailCache thumbnails(e);
        test::Stage stage({300, 600});
        auto* panel = stage.hold(new CatalogPanel(e, thumbnails));
        load(e);
        QScrollBar* bar = panel->listView()->verticalScrollBar();
        // The range must reach past 1000, or setValue() would be cut down to the maximum and the
        // later comparisons with 1000 would not hold. A maximum this large for 30 rows also means
        // that the list scrolls by pixels and not by rows.
        QVERIFY(bar->maximum() > 1000);
        bar->setValue(1000);
        const int resets = panel->model()->resets();
        test::await(e.catalog().refreshCatalog());
        QCOMPARE(panel->model()->resets(), resets);
        QCOMPARE(bar->value(), 1000);
        // One more entry makes the listing differ, which has to cost exactly one reset and still
        // leave the bar at the same offset.
        fake_->byDefault(fn::search_catalog, listing(31));
        test::await(e.catalog().refreshCatalog());
        QCOMPARE(panel->model()->resets(), resets + 1);
        QCOMPARE(panel->model()->rowCount(), 31);
        QCOMPARE(bar->value(), 1000);
    }

    // A click on a row opens its file; a failure says so.
    void aClickOpensTheEntry() {
        EditorState e;
        ThumbnailCache thumbnails(e);
        test::Stage stage;
        auto* panel = stage.hold(new CatalogPanel(e, thumbnails));
        load(e);
        // Row 2 is the folded stack, and a click on its text opens the primary's file.
        QTest::mouseClick(panel->listView()->viewport(), Qt::LeftButton, {}, inRow(*panel, 2));
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(fn::open_image) == 1), test::kStateTimeoutMs);
        QCOMPARE(Calls::textAt(calls_->last(fn::open_image)), QString("/card/IMG_1.dng"));
        // The first open is allowed to end before the failing one is set up, so the second click
        // meets an idle editor with an image.
        idleUntilOpen(e);
        // Serves the next open only: a status of 1 and then the message, in place of what ok()
        // would write.
        fake_->script(fn::open_image, Wire().u8(1).text("unsupported file"));
        // Has to be announced before the click that causes it. QTest also fails the test if this
        // message does not arrive, so the line checks the log as well as keeping it quiet.
        QTest::ignoreMessage(QtInfoMsg, "Failed to open image: unsupported file");
        QTest::mouseClick(panel->listView()->viewport(), Qt::LeftButton, {}, inRow(*panel, 0));
        QTRY_VERIFY_WITH_TIMEOUT((!test::snackText(panel).isEmpty()), test::kStateTimeoutMs);
        QCOMPARE(test::snackText(panel), QString("Failed to open same.jpg: unsupported file"));
    }
    // Both conditions are needed: hasImage() is already true from an earlier open when a second
    // one runs, and isProcessing() alone may be false because nothing has started. Though it sits
    // among the slots, it is not run as a test, since QTest calls only those without parameters.
    static void idleUntilOpen(EditorState& e) { until([&] { return e.image().hasImage() && !e.isProcessing(); }); }

    // Several entries selected as list views do, for batch work: a plain click selects and opens
    // one; Ctrl-click, Shift-click and Ctrl+A select without opening; the catalog part holds the
    // ids in list order, which batch work takes before the open image.
    void selectingSeveralEntries() {
        EditorState e;
        ThumbnailCache thumbnails(e);
        test::Stage stage;
        auto* panel = stage.hold(new CatalogPanel(e, thumbnails));
        load(e);
        QWidget* rows = panel->listView()->viewport();
        const auto selected = [&] { return QStringList(e.catalog().selectedImageIds().begin(), e.catalog().selectedImageIds().end()); };
        QVERIFY(e.catalog().batchImageIds().empty());

        // This click sets the anchor for the Shift-click that follows, and it accounts for the one
        // open_image call that the steps below must not add to.
        QTest::mouseClick(rows, Qt::LeftButton, {}, inRow(*panel, 1));
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(fn::open_image) == 1), test::kStateTimeoutMs);
        idleUntilOpen(e);
        QCOMPARE(selected(), QStringList({"2"}));

        struct Step {
            const char* what;
            std::function<void()> act;
            QStringList ids;
        };
        // The steps depend on their order, each starting from the selection the last one left: 2,
        // then 2 3, then 2, then 1 2, then 1 2 3. Row 0 is added after row 1, yet its id comes
        // first, because the ids follow the list and not the clicks. Ctrl+A leaves out image 4,
        // whose stack is folded.
        const std::vector<Step> steps{
            {"Shift-click runs from the last click", [&] { QTest::mouseClick(rows, Qt::LeftButton, Qt::ShiftModifier, inRow(*panel, 2)); }, {"2", "3"}},
            {"Ctrl-click takes one out", [&] { QTest::mouseClick(rows, Qt::LeftButton, Qt::ControlModifier, inRow(*panel, 2)); }, {"2"}},
            {"Ctrl-click adds one", [&] { QTest::mouseClick(rows, Qt::LeftButton, Qt::ControlModifier, inRow(*panel, 0)); }, {"1", "2"}},
            {"Ctrl+A takes every row on show", [&] { QTest::keyClick(panel->listView(), Qt::Key_A, Qt::ControlModifier); }, {"1", "2", "3"}},
        };
        for (const Step& s : steps) {
            s.act();
            QTRY_VERIFY2_WITH_TIMEOUT(selected() == s.ids, qPrintable(QString("%1: %2").arg(s.what, selected().join(' '))),
                                      test::kStateTimeoutMs);
            // Checked once the selection has changed, so the step has taken effect and any open it
            // started directly would already be counted.
            QVERIFY2(calls_->count(fn::open_image) == 1, s.what);
        }
        // Image 2 is the open one here, yet the batch is the whole selection.
        const std::vector<QString> batch = e.catalog().batchImageIds();
        QCOMPARE(QStringList(batch.begin(), batch.end()), QStringList({"1", "2", "3"}));

        // A plain click, even on a selected row, opens one entry and leaves it alone selected.
        QTest::mouseClick(rows, Qt::LeftButton, {}, inRow(*panel, 0));
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(fn::open_image) == 2), test::kStateTimeoutMs);
        QCOMPARE(selected(), QStringList({"1"}));
        // Lets the open started by the last click end while the state and the panel it reports to
        // still exist.
        idleUntilOpen(e);
    }

    // A burst of typing makes one search, trimmed, 300 ms after the last key.
    void typingMakesOneSearch() {
        EditorState e;
        ThumbnailCache thumbnails(e);
        test::Stage stage;
        auto* panel = stage.hold(new CatalogPanel(e, thumbnails));
        until([] { return core_client::ReplyPorts::instance().openCount() == 0; });  // the panel's first listing
        const int before = calls_->count(fn::search_catalog);
        QTest::keyClicks(panel->findChild<QLineEdit*>("catalog_search"), "  img 1 ");
        // One timer for the whole burst, 300 ms from its last key, which the test runs out.
        auto* debounce = panel->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
        // The lookup takes the first timer that is a direct child of the panel, so another timer
        // added there could be picked up instead of the debounce.
        QVERIFY(debounce && debounce->isActive());
        QCOMPARE(debounce->interval(), CatalogPanel::kSearchDebounceMs);
        // All the keys are in and the timer still runs, so not one of them has caused a search by
        // itself.
        QCOMPARE(calls_->count(fn::search_catalog), before);
        // Starting again with 0 makes the timer fire on the next turn of the event loop instead of
        // after the full wait. start(0) also overwrites the interval, so the comparison with
        // kSearchDebounceMs has to come before it.
        debounce->start(0);
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(fn::search_catalog) == before + 1), test::kStateTimeoutMs);
        // Answered, with no timer left to start another.
        QTRY_VERIFY_WITH_TIMEOUT((core_client::ReplyPorts::instance().openCount() == 0), test::kStateTimeoutMs);
        QVERIFY(!debounce->isActive());
        QCOMPARE(calls_->count(fn::search_catalog), before + 1);
        // The outer spaces are gone while the one inside stays: "  img 1 " is sent as "img 1".
        QVERIFY(Calls::textAt(calls_->last(fn::search_catalog)).contains(R"("text":"img 1")"));
    }

    // Two searches in flight: the rows are those of the newer one, whichever answers last.
    void theNewerSearchWins() {
        EditorState e;
        ThumbnailCache thumbnails(e);
        test::Stage stage;
        auto* panel = stage.hold(new CatalogPanel(e, thumbnails));
        auto* field = panel->findChild<QLineEdit*>("catalog_search");
        // Two searches are left without an answer, so that the test can post the replies itself
        // and choose their order.
        fake_->script(fn::search_catalog, Wire(), -1);
        fake_->script(fn::search_catalog, Wire(), -1);
        QTest::keyClicks(field, "s");
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(fn::search_catalog) == 1), test::kStateTimeoutMs);
        QTest::keyClicks(field, "a");
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(fn::search_catalog) == 2), test::kStateTimeoutMs);
        // Recorded in the order they were made: index 0 is the older search and index 1 the newer.
        const auto searches = calls_->of(fn::search_catalog);
        post(searches[1], ok().text(R"([{"image_id":1,"file_path":"/s/sa.jpg","file_name":"sa.jpg"}])"));
        QTRY_VERIFY_WITH_TIMEOUT((panel->model()->rowCount() == 1), test::kStateTimeoutMs);
        // The older search answers last and with other rows. Had it been taken, the list would
        // show the entries of kListing instead of sa.jpg.
        post(searches[0], ok().text(kListing));
        // Waiting for a condition can't show that nothing happens, as the right rows are already
        // there. The events are run through first, so the late reply has had its chance to change
        // them.
        test::settle();
        QCOMPARE(keys(*panel), QStringList{"catalog_item_sa.jpg"});
    }

    // Every row of the sort menu: the field or the direction changes and the list is asked again
    // with the search field's text.
    void sortMenu_data() {
        // A new field keeps the direction, which starts as descending, so the first three rows
        // send true. The last one keeps the field, capture time, and turns only the direction, so
        // it sends false.
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("sent");
        QTest::newRow("import time") << "catalog_sort_import_time" << R"("sort":"import_time","sort_descending":true)";
        QTest::newRow("file name") << "catalog_sort_file_name" << R"("sort":"file_name","sort_descending":true)";
        QTest::newRow("modified time") << "catalog_sort_modified_time" << R"("sort":"modified_time","sort_descending":true)";
        QTest::newRow("oldest first") << "catalog_sort_direction" << R"("sort":"capture_time","sort_descending":false)";
    }
    void sortMenu() {
        QFETCH(QString, item);
        QFETCH(QString, sent);
        EditorState e;
        ThumbnailCache thumbnails(e);
        test::Stage stage;
        auto* panel = stage.hold(new CatalogPanel(e, thumbnails));
        load(e);
        // The outer spaces are there to be trimmed: the request made by the sort menu must carry
        // "sa".
        panel->findChild<QLineEdit*>("catalog_search")->setText(" sa ");
        auto* sort = panel->findChild<QAbstractButton*>("catalog_sort");
        QCOMPARE(sort->toolTip(), QString("Sort by Capture Time"));
        QCOMPARE(QAccessible::queryAccessibleInterface(sort)->text(QAccessible::Name), QString("Capture Time"));  // what it shows
        QCOMPARE(sort->accessibleName(), sort->text());
        QTest::mouseClick(sort, Qt::LeftButton);
        QWidget* row = nullptr;
        // The menu's rows are looked for in the whole window and not under the panel, and waited
        // for, because they need not be there as soon as the click returns.
        QTRY_VERIFY_WITH_TIMEOUT(((row = stage.window->findChild<QWidget*>(item)) != nullptr), test::kStateTimeoutMs);
        auto* current = stage.window->findChild<QWidget*>("catalog_sort_capture_time");
        QVERIFY(current);
        // Counted right before the choice, so that the listings made while loading stay out of the
        // comparison.
        const int before = calls_->count(fn::search_catalog);
        QTest::mouseClick(row, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(fn::search_catalog) == before + 1), test::kStateTimeoutMs);
        const QString json = Calls::textAt(calls_->last(fn::search_catalog));
        QVERIFY2(json.contains(sent), qPrintable(json));
        QVERIFY(json.contains(R"("text":"sa")"));
        // Turning the direction leaves the field alone, and with it the tooltip, so that data row
        // is left out.
        if (item != "catalog_sort_direction") QVERIFY(sort->toolTip() != "Sort by Capture Time");
    }

    // The badge folds and unfolds the stack; the member's star makes it the primary.
    void stacksFoldAndTakeANewPrimary() {
        EditorState e;
        ThumbnailCache thumbnails(e);
        test::Stage stage;
        auto* panel = stage.hold(new CatalogPanel(e, thumbnails));
        load(e);
        const int stack = rowKeyed(*panel, "catalog_item_IMG_1.dng");
        QTest::mouseClick(panel->listView()->viewport(), Qt::LeftButton, {}, inRow(*panel, stack, true));
        // Checked straight after the click, without waiting: the stack unfolds on screen at once
        // and does not wait for the core's answer.
        QCOMPARE(keys(*panel).last(), QString("catalog_member_IMG_1.jpg"));
        QVERIFY(at(*panel, stack).data(CatalogModel::ExpandedRole).toBool());
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(fn::set_stack_state) == 1), test::kStateTimeoutMs);
        // The request is the group id in eight bytes and then one byte, 1 for unfolded.
        QCOMPARE(FakeCore::dataHex(calls_->last(fn::set_stack_state)), Wire().u64(9).u8(1).hex());
        // The badge lies inside the row, so a click on it must not count as a click that opens the
        // image.
        QCOMPARE(calls_->count(fn::open_image), 0);

        const int member = rowKeyed(*panel, "catalog_member_IMG_1.jpg");
        // The star is asked for in the geometry too, so the point is worked out for a row that has
        // one.
        QTest::mouseClick(panel->listView()->viewport(), Qt::LeftButton, {}, inRow(*panel, member, false, true));
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(fn::set_group_primary) == 1), test::kStateTimeoutMs);
        QCOMPARE(Calls::u64At(calls_->last(fn::set_group_primary), 0), std::uint64_t(9));
        // The group id fills bytes 0 to 7, so the image id starts at offset 8.
        QCOMPARE(Calls::u64At(calls_->last(fn::set_group_primary), 8), std::uint64_t(4));
        QCOMPARE(calls_->count(fn::open_image), 0);

        // The same badge folds the stack again, which takes the member's row away: from four rows
        // back to three.
        QTest::mouseClick(panel->listView()->viewport(), Qt::LeftButton, {}, inRow(*panel, stack, true));
        QCOMPARE(keys(*panel).size(), 3);
    }

    // Each row on show is as high as the delegate makes it and follows the one before it: the
    // members of an unfolded stack are lower than the top-level rows, through unfolding and
    // folding again (while all are folded the view takes one row's height for all).
    void rowsKeepTheirHeightsAsStacksFold() {
        EditorState e;
        ThumbnailCache thumbnails(e);
        test::Stage stage;
        auto* panel = stage.hold(new CatalogPanel(e, thumbnails));
        load(e);
        QTreeView* list = panel->listView();
        // Walks down the rows and carries the top that the next one must have. QRect::bottom() is
        // the last line inside the rectangle, so a row with top 0 and height 40 has bottom 39 and
        // the next must start at 40. The count is compared first, so front() is not reached with
        // an empty list when rows are expected. A failed comparison leaves only the lambda.
        auto check = [&](int rows) {
            const std::vector<QModelIndex> shown = test::shownRows(*list);
            QCOMPARE(int(shown.size()), rows);
            int top = list->visualRect(shown.front()).top();
            for (const QModelIndex& i : shown) {
                const QRect r = list->visualRect(i);
                QCOMPARE(r.height(), list->itemDelegate()->sizeHint(QStyleOptionViewItem(), i).height());
                QCOMPARE(r.top(), top);
                top = r.bottom() + 1;
            }
        };
        check(3);
        // Unfolded through the state and not by a click, so the view has to follow the change from
        // the model.
        QVERIFY(test::await(e.catalog().setStackState("9", true)));
        check(4);
        const QModelIndex member = panel->model()->indexOfImage("4");
        const QModelIndex stack = panel->model()->indexOfImage("3");
        // Has to be measured while the stack is unfolded, since a member of a folded one has no
        // rectangle in the view.
        QVERIFY(list->visualRect(member).height() < list->visualRect(stack).height());
        QVERIFY(test::await(e.catalog().setStackState("9", false)));
        check(3);
    }

    // Qt's model tester follows the tree through listings, folds, a new primary and a new open
    // image: a stack is a parent row with its listed members as children, and folding it changes
    // no row (no reset, so the view keeps its place).
    void theModelIsATreeOfStacks() {
        EditorState e;
        CatalogModel& m = *e.catalog().model();
        // Attached before the first load, so it watches the model from empty through each change.
        // Declared after the state that owns the model, it is also destroyed before it.
        QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
        load(e);
        QCOMPARE(m.rowCount(), 3);
        const QModelIndex stack = m.index(2, 0);
        QCOMPARE(stack.data(CatalogModel::KeyRole).toString(), QString("catalog_item_IMG_1.dng"));
        QCOMPARE(m.rowCount(stack), 1);
        // A persistent index follows its row and turns invalid when the row is removed or the
        // model reset. That it is still valid after the unfolding shows that the row was kept and
        // not built again.
        const QPersistentModelIndex member = m.index(0, 0, stack);
        QCOMPARE(member.data(CatalogModel::KeyRole).toString(), QString("catalog_member_IMG_1.jpg"));
        QCOMPARE(m.parent(member), stack);
        QCOMPARE(m.rowCount(member), 0);
        QCOMPARE(m.indexOfImage("3"), stack);
        QCOMPARE(m.indexOfImage("4"), QModelIndex(member));
        QCOMPARE(m.groupAt(member)->groupId, QString("9"));
        // Image 7 is in no listing; asking for it gives an invalid index.
        QVERIFY(!m.indexOfImage("7").isValid());

        const int resets = m.resets();
        QVERIFY(test::await(e.catalog().setStackState("9", true)));
        QVERIFY(member.isValid() && member.data(CatalogModel::ExpandedRole).toBool());
        QCOMPARE(m.resets(), resets);

        // The same stack with the roles exchanged: 4 leads and 3 is the member. This changes which
        // row is the parent, so here one reset is right, unlike with folding.
        fake_->byDefault(fn::list_groups, ok().text(R"([{"group_id":9,"primary_image_id":4,"member_image_ids":[3],"expanded":true}])"));
        test::await(e.catalog().refreshGroups());
        QCOMPARE(m.resets(), resets + 1);
        const QModelIndex primary = m.indexOfImage("4");
        QCOMPARE(primary.data(CatalogModel::KeyRole).toString(), QString("catalog_item_IMG_1.jpg"));
        QCOMPARE(m.index(0, 0, primary).data(CatalogModel::KeyRole).toString(), QString("catalog_member_IMG_1.dng"));

        fake_->byDefault(fn::open_image, ok().text("img_5"));
        QVERIFY(test::await(e.image().openImage("/card/IMG_1.dng")));
        // The open image is the member, and the mark goes to the member's own row, not to the
        // primary that stands for the stack.
        QVERIFY(m.indexOfImage("3").data(CatalogModel::SelectedRole).toBool());
        QVERIFY(!primary.data(CatalogModel::SelectedRole).toBool());

        // The group list still names images 3 and 4, but neither is listed any more, so the stack
        // must not leave a row behind.
        fake_->byDefault(fn::search_catalog, ok().text("[]"));
        test::await(e.catalog().refreshCatalog("none"));
        QCOMPARE(m.rowCount(), 0);
        QVERIFY(!m.indexOfImage("4").isValid());
    }

    // An unfolded stack stays unfolded through a new listing; Enter opens the row with the
    // keyboard's focus, a member too; the arrows fold nothing the stack's state does not say.
    void theKeyboardOpensAMember() {
        EditorState e;
        ThumbnailCache thumbnails(e);
        test::Stage stage;
        auto* panel = stage.hold(new CatalogPanel(e, thumbnails));
        load(e);
        // This is the one set_stack_state call that the count at the end allows for, so any call
        // made by the keys would show as a second.
        QVERIFY(test::await(e.catalog().setStackState("9", true)));
        // The member now comes before its primary in the listing. The stack still has to show 3 as
        // the parent row with 4 below it.
        fake_->byDefault(fn::search_catalog, ok().text(R"([
 {"image_id":4,"file_path":"/card/IMG_1.jpg","file_name":"IMG_1.jpg"},
 {"image_id":3,"file_path":"/card/IMG_1.dng","file_name":"IMG_1.dng"}])"));
        test::await(e.catalog().refreshCatalog());
        QCOMPARE(keys(*panel), (QStringList{"catalog_item_IMG_1.dng", "catalog_member_IMG_1.jpg"}));

        QTreeView* list = panel->listView();
        list->setFocus();
        const QModelIndex stack = panel->model()->indexOfImage("3");
        list->setCurrentIndex(stack);
        // In a plain QTreeView the left arrow folds an unfolded row. Here the stack's state says
        // unfolded, so the view must stay that way.
        QTest::keyClick(list, Qt::Key_Left);
        QVERIFY(list->isExpanded(stack));
        // Down goes from the stack to its first child, so Enter then acts on the member and must
        // open the .jpg, not the primary's .dng.
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentIndex(), panel->model()->indexOfImage("4"));
        QTest::keyClick(list, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(fn::open_image) == 1), test::kStateTimeoutMs);
        QCOMPARE(Calls::textAt(calls_->last(fn::open_image)), QString("/card/IMG_1.jpg"));
        QCOMPARE(calls_->count(fn::set_stack_state), 1);
    }

    // A right click offers "Remove from Catalog"; the dialog names the file; only "Remove" removes.
    void removeAsksFirst() {
        EditorState e;
        ThumbnailCache thumbnails(e);
        test::Stage stage;
        auto* panel = stage.hold(new CatalogPanel(e, thumbnails));
        load(e);
        // Only the press is sent, without a release, and that is enough to bring up the menu.
        QTest::mousePress(panel->listView()->viewport(), Qt::RightButton, {}, inRow(*panel, 2));
        QMenu* menu = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(((menu = panel->findChild<QMenu*>("catalog_remove_menu")) && menu->isVisible()), test::kStateTimeoutMs);
        QCOMPARE(menu->actions().value(0)->text(), QString("Remove from Catalog"));
        menu->actions().value(0)->trigger();
        QDialog* ask = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(((ask = test::dialogTitled("Remove from Catalog?")) != nullptr), test::kStateTimeoutMs);
        QCOMPARE(test::dialogText(ask),
                 QString("This removes \"IMG_1.dng\" from the catalog.\nThe file itself will NOT be deleted."));
        QTest::mouseClick(ask->findChild<QAbstractButton*>("library_dialog_cancel"), Qt::LeftButton);
        // Gives a removal that was started by mistake the time to reach the core before the zero
        // is checked.
        test::settle();
        QCOMPARE(calls_->count(fn::remove_catalog_entry), 0);

        // Calls the panel directly this time and keeps the pending result. It can't be awaited
        // yet: it ends only once the dialog is answered, so the test has to click "Remove" first.
        auto removing = panel->removeEntry(at(*panel, 2));
        QTRY_VERIFY_WITH_TIMEOUT(((ask = test::dialogTitled("Remove from Catalog?")) != nullptr), test::kStateTimeoutMs);
        QTest::mouseClick(ask->findChild<QAbstractButton*>("catalog_remove_confirm"), Qt::LeftButton);
        test::await(std::move(removing));
        // The request holds nothing but the id of the entry in row 2, image 3.
        QCOMPARE(FakeCore::dataHex(calls_->last(fn::remove_catalog_entry)), Wire().u64(3).hex());
    }

    // While a job is queued or running the catalog is not cleared, and the core is not asked to.
    void clearIsRefusedWhileAJobRuns_data() {
        QTest::addColumn<int>("listing");
        // Each data row names the listing that holds the busy job; the other listing keeps its
        // empty default. So either kind of job has to be enough for a refusal.
        QTest::newRow("an export job running") << int(fn::list_jobs);
        QTest::newRow("an import job queued") << int(fn::list_import_jobs);
    }
    void clearIsRefusedWhileAJobRuns() {
        QFETCH(int, listing);
        // The reply is the number of jobs and then the jobs themselves. The finished one comes
        // first, so a check that looked no further than the first job would miss the busy one.
        fake_->byDefault(listing, ok().i32(2).raw(job(5, "completed").bytes()).raw(job(6, listing == fn::list_jobs ? "running" : "queued").bytes()));
        EditorState e;
        ThumbnailCache thumbnails(e);
        test::Stage stage;
        auto* panel = stage.hold(new CatalogPanel(e, thumbnails));
        load(e);
        QTest::mouseClick(panel->findChild<QAbstractButton*>("catalog_clear"), Qt::LeftButton);
        QDialog* refusal = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(((refusal = test::dialogTitled("Cannot Clear Catalog")) != nullptr), test::kStateTimeoutMs);
        QCOMPARE(test::dialogText(refusal), QString("Import or export jobs are still running. Wait for them to finish "
                                                    "or cancel them before clearing the catalog."));
        // There is nothing to decide here, so the dialog offers no way to cancel, just its OK.
        QVERIFY(!refusal->findChild<QAbstractButton*>("library_dialog_cancel"));
        QTest::mouseClick(refusal->findChild<QAbstractButton*>("catalog_clear_refused_ok"), Qt::LeftButton);
        test::settle();
        QCOMPARE(calls_->count(fn::clear_catalog), 0);
        // Answering the refusal must not lead on to the real question either.
        QVERIFY(!test::dialogTitled("Clear Catalog?"));
    }

    // Clearing names the whole catalog's count, not the search's, and needs the box ticked.
    void clearNamesTheRealTotal() {
        EditorState e;
        ThumbnailCache thumbnails(e);
        test::Stage stage;
        auto* panel = stage.hold(new CatalogPanel(e, thumbnails));
        // Scripted for one call, which the search for "IMG" uses up. Any later listing gets
        // kListing with its four entries again, so the count of the search and that of the catalog
        // differ: 1 against 4.
        fake_->script(fn::search_catalog, ok().text(R"([{"image_id":3,"file_path":"/card/IMG_1.dng","file_name":"IMG_1.dng"}])"));
        test::await(e.catalog().refreshCatalog("IMG"));
        QCOMPARE(e.catalog().catalogEntries().size(), std::size_t(1));
        // Kept pending while the dialog is worked through, and awaited only after the confirming
        // click, without which it would not end.
        auto clearing = panel->clearCatalog();
        QDialog* ask = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(((ask = test::dialogTitled("Clear Catalog?")) != nullptr), test::kStateTimeoutMs);
        QCOMPARE(test::dialogText(ask), QString("Remove all 4 entries from the catalog? The files themselves will NOT "
                                                "be deleted, but they must be re-imported."));
        auto* box = ask->findChild<QCheckBox*>("catalog_clear_checkbox");
        auto* confirm = ask->findChild<QAbstractButton*>("catalog_clear_confirm");
        // The label is Thai and says that the user understands the files have to be imported
        // again.
        QCOMPARE(box->text(), QString("ฉันเข้าใจว่าต้อง import ไฟล์ใหม่"));
        QVERIFY(!box->isChecked());
        QVERIFY(!confirm->isEnabled());
        // Ticked, cleared and ticked again, to show that the button follows the box both ways and
        // is not merely released by the first tick.
        box->click();
        QVERIFY(confirm->isEnabled());
        box->click();
        QVERIFY(!confirm->isEnabled());
        box->click();
        QTest::mouseClick(confirm, Qt::LeftButton);
        test::await(std::move(clearing));
        QCOMPARE(calls_->count(fn::clear_catalog), 1);
        // The 3 is the number in the core's reply to clear_catalog, not the 4 that the question
        // named.
        QCOMPARE(test::snackText(panel), QString("Cleared 3 items"));
    }

    // "Import from Camera / Card" lists the volumes, then shows the import panel in a dialog whose
    // close button closes it.
    void cameraImportOpensTheImportPanel() {
        EditorState e;
        ThumbnailCache thumbnails(e);
        services::ImportState imports;
        test::ScriptedDialogs dialogs;
        test::Stage stage;
        auto* panel = stage.hold(new CatalogPanel(e, thumbnails));
        auto* device = panel->findChild<QAbstractButton*>("catalog_import_device");
        // Disabled until the panel has been given an import state to work with.
        QVERIFY(!device->isEnabled());
        panel->setImportServices(&imports, &dialogs);
        QTest::mouseClick(device, Qt::LeftButton);
        QDialog* dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(((dialog = test::dialogTitled("Import from Camera / Card")) != nullptr), test::kStateTimeoutMs);
        QCOMPARE(calls_->count(fn::list_volumes), 1);
        QCOMPARE(dialog->size(), QSize(460, 600));
        auto* importPanel = dialog->findChild<ui::ImportPanel*>("import_panel");
        QVERIFY(importPanel);
        auto* volumes = importPanel->findChild<QListView*>("import_volumes");
        QVERIFY(volumes && volumes->model()->rowCount() > 0);
        // The key is made from the volume's path, "/media/card", and not from its label.
        QCOMPARE(volumes->model()->index(0, 0).data(ui::ImportVolumesModel::KeyRole).toString(), QString("import_volume_/media/card"));
        for (auto* b : importPanel->findChildren<QAbstractButton*>())
            if (b->accessibleName() == "Close") QTest::mouseClick(b, Qt::LeftButton);
        // The click need not take the dialog down at once, so its absence is waited for.
        QTRY_VERIFY_WITH_TIMEOUT((!test::dialogTitled("Import from Camera / Card")), test::kStateTimeoutMs);
    }

    // A 2 s drag notifies the state many times: the list is neither rebuilt nor does it fetch a
    // thumbnail again.
    void aSliderDragCostsTheListNothing() {
        EditorState e;
        ThumbnailCache thumbnails(e);
        test::Stage stage;
        auto* panel = stage.hold(new CatalogPanel(e, thumbnails));
        load(e);
        // repaint() paints at once, and painting is what makes the rows ask for their thumbnails.
        // Image 4 is folded away and not painted, so the wait below covers images 1 to 3.
        panel->listView()->viewport()->repaint();
        // The files are not there: each row's load ends failed, and stays so.
        until([&] {
            return thumbnails.status("1", "/card/a/same.jpg") == ThumbnailCache::Status::failed &&
                   thumbnails.status("2", "/card/b/same.jpg") == ThumbnailCache::Status::failed &&
                   thumbnails.status("3", "/card/IMG_1.dng") == ThumbnailCache::Status::failed;
        });
        test::settle();
        // Both counts are taken after the first loads have ended, so whatever comes on top belongs
        // to the drag.
        const int loads = thumbnails.loadsStarted();
        const int resets = panel->model()->resets();
        e.image().startParamGesture("exposure");
        // 240 steps over 2 s are 120 a second, with the exposure going from 0.01 to 2.40. Every
        // twentieth step paints the list and runs the events, 12 times in all, so replies and
        // repaints fall in the middle of the drag and not just after it.
        for (int i = 1; i <= 240; ++i) {
            e.image().applyTonePreview({{"exposure", 0.01 * i}}, "Exposure");
            if (i % 20 == 0) {
                panel->listView()->viewport()->repaint();
                QCoreApplication::processEvents();
            }
        }
        // The last preview has to be answered before the final repaint, so that its notification
        // is covered as well.
        QTRY_VERIFY_WITH_TIMEOUT((!e.isProcessing()), test::kStateTimeoutMs);
        panel->listView()->viewport()->repaint();
        test::settle();
        // The thumbnails have all failed, so this also shows that painting a failed row again does
        // not start another load.
        QCOMPARE(thumbnails.loadsStarted(), loads);
        QCOMPARE(panel->model()->resets(), resets);
    }
};

// Makes the QApplication that the widgets need and runs the slots of the class. The .moc file has
// to be included after it because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_MAIN(CatalogPanelTest)
#include "catalog_panel_test.moc"
