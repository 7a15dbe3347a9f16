// The history panel alone against the fake core, in a zone 5 h 30 min east of UTC: its rows for
// the history the core reports (texts, times in local time, the current row, struck-through undone
// rows) as a table, the jumps a click and the keyboard make, and the look by probes on grab().
#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "services/editor_state.hpp"
#include "support/panel_support.hpp"
#include "ui/kit/kit_assets.hpp"
#include "ui/kit/vornui_theme.hpp"
#include "ui/library/history_panel.hpp"

using namespace corlith;
using namespace corlith::test;
using services::EditorState;
using ui::HistoryModel;
using ui::HistoryPanel;

namespace {

const ui::VornuiTheme kTheme;

const char* const kThreeEntries =
    R"([{"command_id":"cmd_1","label":"Exposure","timestamp":"2024-05-01T09:05:00+00:00"},)"
    R"({"command_id":"cmd_2","label":"Contrast","timestamp":"2024-05-01T23:50:00Z"},)"
    R"({"command_id":"cmd_3","label":"Crop","timestamp":"2024-05-02T00:00:00+02:00"}])";

// One row as the panel shows it: "label|time|current|undone", the flags as "C" and "U".
QString rowText(const HistoryModel& m, int row) {
    const QModelIndex i = m.index(row);
    return QString("%1|%2|%3%4")
        .arg(i.data(Qt::DisplayRole).toString(), i.data(HistoryModel::TimeRole).toString(),
             i.data(HistoryModel::CurrentRole).toBool() ? "C" : "", i.data(HistoryModel::UndoneRole).toBool() ? "U" : "");
}

QStringList rowsOf(const HistoryModel& m) {
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r) out << rowText(m, r);
    return out;
}

// The longest run of lit pixels along one line of the row's label area: a strike-through draws one
// across the whole label, letters alone leave gaps.
int longestRun(const QImage& shot, const QRect& row, int labelWidth) {
    int best = 0;
    for (int y = row.top() + 2; y < row.bottom() - 1; ++y) {
        int run = 0;
        for (int x = row.left() + 12; x < row.left() + 12 + labelWidth; ++x) {
            const QRgb c = shot.pixel(x, y);
            run = qGray(c) > 60 ? run + 1 : 0;
            best = std::max(best, run);
        }
    }
    return best;
}

}  // namespace

class HistoryPanelTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeCore> fake_;
    std::unique_ptr<Calls> calls_;

    void history(EditorState& editor, const char* json, bool undoable, int index) const {
        fake_->script(fn::get_history_summary, ok().text(json));
        fake_->script(fn::can_undo, ok().u8(undoable));
        fake_->script(fn::can_redo, ok().u8(1));
        fake_->script(fn::current_history_index, ok().u32(std::uint32_t(index)));
        test::await(editor.image().refreshHistory());
    }

private slots:
    void initTestCase() {
        test::startFakeCore(fake_, calls_);
        QVERIFY(ui::loadKitFonts());
        ui::installAppTheme(*qApp, ui::buildVornuiTheme());
        QCOMPARE(qgetenv("TZ"), QByteArray("IST-5:30"));
    }

    void init() {
        fake_->reset();
        ordinaryEditor(*fake_);
    }

    void cleanup() {
        corlith::test::finishCalls();
    }

    // What the panel lists for what the core reports.
    void rows_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("undoable");
        QTest::addColumn<int>("coreIndex");
        QTest::addColumn<QStringList>("expected");
        const QString three = kThreeEntries;
        QTest::newRow("no edits: no rows at all") << QString("[]") << false << 0 << QStringList{};
        QTest::newRow("the first edit: Original and the entry, the entry current")
            << QString(R"([{"command_id":"c","label":"Exposure","timestamp":"2024-05-01T09:05:00+00:00"}])") << true << 0
            << QStringList{"Original||", "Exposure|14:35|C"};
        QTest::newRow("all applied; times in local time, across midnight")
            << three << true << 2 << QStringList{"Original||", "Exposure|14:35|", "Contrast|05:20|", "Crop|03:30|C"};
        QTest::newRow("two undos of three: the first current, the rest struck through")
            << three << true << 0 << QStringList{"Original||", "Exposure|14:35|C", "Contrast|05:20|U", "Crop|03:30|U"};
        QTest::newRow("everything undone: Original current, every entry struck through")
            << three << false << 0 << QStringList{"Original||C", "Exposure|14:35|U", "Contrast|05:20|U", "Crop|03:30|U"};
    }
    void rows() {
        QFETCH(QString, json);
        QFETCH(bool, undoable);
        QFETCH(int, coreIndex);
        QFETCH(QStringList, expected);
        EditorState editor;
        HistoryPanel panel(editor);
        panel.resize(280, 240);
        panel.show();
        history(editor, json.toUtf8().constData(), undoable, coreIndex);
        QCOMPARE(rowsOf(*panel.model()), expected);
        QCOMPARE(panel.emptyLabel()->isVisible(), expected.isEmpty());
        QCOMPARE(panel.list()->isVisible(), !expected.isEmpty());
        QCOMPARE(panel.emptyLabel()->text(), QString("No edits yet"));
    }

    // A timestamp the core wrote unreadably shows the time the history was loaded.
    void unreadableTimestamp() {
        EditorState editor;
        HistoryPanel panel(editor);
        const QString before = QDateTime::currentDateTime().toString("HH:mm");
        history(editor, R"([{"command_id":"c","label":"Tint","timestamp":"yesterday-ish"}])", true, 0);
        const QString after = QDateTime::currentDateTime().toString("HH:mm");
        const QString shown = panel.model()->index(1).data(HistoryModel::TimeRole).toString();
        QVERIFY2(shown == before || shown == after, qPrintable(shown));
    }

    // The model follows the state row by row: a new entry is inserted, a cursor move repaints only
    // the rows between the two cursors, and nothing happens when nothing changed.
    void followsRowByRow() {
        EditorState editor;
        HistoryPanel panel(editor);
        history(editor, kThreeEntries, true, 2);
        QSignalSpy resets(panel.model(), &QAbstractItemModel::modelReset);
        QSignalSpy inserted(panel.model(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(panel.model(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(panel.model(), &QAbstractItemModel::dataChanged);

        editor.image().setActiveTool(models::EditorTool::crop);  // a notification about something else
        history(editor, kThreeEntries, true, 2);
        QCOMPARE(changed.count() + inserted.count() + removed.count() + resets.count(), 0);

        history(editor, kThreeEntries, true, 1);  // one undo: rows 2 and 3
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 2);
        QCOMPARE(changed.at(0).at(1).toModelIndex().row(), 3);

        // A new edit after the undo: the third entry is replaced, nothing inserted.
        history(editor,
                R"([{"command_id":"cmd_1","label":"Exposure","timestamp":"2024-05-01T09:05:00+00:00"},)"
                R"({"command_id":"cmd_2","label":"Contrast","timestamp":"2024-05-01T23:50:00Z"},)"
                R"({"command_id":"cmd_4","label":"Vibrance","timestamp":"2024-05-02T01:00:00Z"}])",
                true, 2);
        QCOMPARE(inserted.count(), 0);
        QCOMPARE(rowsOf(*panel.model()).last(), QString("Vibrance|06:30|C"));

        history(editor, "[]", false, 0);  // another image without edits
        QCOMPARE(removed.count(), 1);
        QCOMPARE(panel.model()->rowCount(), 0);
        QCOMPARE(resets.count(), 0);
    }

    // A click on a row jumps to it (-1 for "Original"), also on the current row; Enter and Space
    // jump to the keyboard's row.
    void jumps_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("sent");
        QTest::newRow("click Original") << "click" << 0 << -1;
        QTest::newRow("click the third: redoes both") << "click" << 3 << 2;
        QTest::newRow("click the current row again") << "click" << 1 << 0;
        QTest::newRow("Down then Enter from the current row") << "enter" << 2 << 1;
        QTest::newRow("Up then Space from the current row") << "space" << 0 << -1;
    }
    void jumps() {
        QFETCH(QString, how);
        QFETCH(int, row);
        QFETCH(int, sent);
        EditorState editor;
        HistoryPanel panel(editor);
        panel.resize(280, 240);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        history(editor, kThreeEntries, true, 0);
        QListView* list = panel.list();
        if (how == "click") {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(panel.model()->index(row)).center());
        } else {
            list->setFocus(Qt::TabFocusReason);
            QCOMPARE(list->currentIndex().row(), 1);  // the keyboard starts on the current row
            QTest::keyClick(list, how == "enter" ? Qt::Key_Down : Qt::Key_Up);
            QCOMPARE(list->currentIndex().row(), row);
            QTest::keyClick(list, how == "enter" ? Qt::Key_Return : Qt::Key_Space);
        }
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(fn::jump_to_history_index) == 1), test::kStateTimeoutMs);
        QCOMPARE(FakeCore::dataHex(calls_->last(fn::jump_to_history_index)), Wire().i32(sent).hex());
    }

    // The keyboard's row shows the focus ring after Tab, not after a click.
    void focusRing_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("ring");
        QTest::newRow("Tab, then Down") << "tab" << true;
        QTest::newRow("a click") << "click" << false;
    }
    void focusRing() {
        QFETCH(QString, how);
        QFETCH(bool, ring);
        EditorState editor;
        HistoryPanel panel(editor);
        panel.resize(280, 240);
        panel.show();
        panel.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&panel));
        history(editor, kThreeEntries, true, 0);
        QListView* list = panel.list();
        const QModelIndex target = panel.model()->index(2);
        if (QApplication::focusWidget() != nullptr) QApplication::focusWidget()->clearFocus();
        if (how == "tab") {
            list->setFocus(Qt::TabFocusReason);
            QTest::keyClick(list, Qt::Key_Down);
        } else {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(target).center());
        }
        QVERIFY(list->hasFocus());
        QCOMPARE(list->currentIndex(), target);
        QCoreApplication::processEvents();  // the views take the changes they were told of
        const QRect row = list->visualRect(target);
        const QImage shot = list->viewport()->grab().toImage();
        QCOMPARE(hex(shot.pixel(row.center().x(), row.top() + 1)) == hex(kTheme.ring), ring);
        QCOMPARE(hex(shot.pixel(row.left() + 1, row.center().y())) == hex(kTheme.ring), ring);
    }

    // The look: the accent bar and selection background on the current row, the hover-free rows on
    // the panel, a strike-through across undone labels only, and a long label cut before its time.
    void looks() {
        EditorState editor;
        HistoryPanel panel(editor);
        panel.resize(280, 200);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        history(editor,
                R"([{"command_id":"c1","label":"Exposure","timestamp":"2024-05-01T09:05:00+00:00"},)"
                R"({"command_id":"c2","label":"Contrast","timestamp":"2024-05-01T09:06:00+00:00"},)"
                R"({"command_id":"c3","label":"A very long label of an edit that cannot fit into the row at all","timestamp":"2024-05-01T09:07:00+00:00"}])",
                true, 0);
        QCoreApplication::processEvents();  // the views take the changes they were told of
        const QImage shot = panel.grab().toImage();
        QVERIFY(shot.save(screenshotPath("history_panel.png")));
        auto rowRect = [&](int r) {
            const QRect v = panel.list()->visualRect(panel.model()->index(r));
            return QRect(panel.list()->viewport()->mapTo(&panel, v.topLeft()), v.size());
        };
        const QRect current = rowRect(1);
        QCOMPARE(current.height(), HistoryPanel::kRowHeight);
        QCOMPARE(hex(shot.pixel(current.left(), current.center().y())), hex(kTheme.accent));
        QCOMPARE(hex(shot.pixel(current.left() + 1, current.center().y())), hex(kTheme.accent));
        const QRgb soft = ui::lerpColor(kTheme.surface, (kTheme.accent & 0xFFFFFF) | 0xFF000000, qAlpha(kTheme.accentSoft) / 255.0);
        QVERIFY2(near(shot.pixel(current.right() - 60, current.top() + 2), soft, 4), qPrintable(hex(shot.pixel(current.right() - 60, current.top() + 2))));
        // Original, plain: no bar.
        const QRect original = rowRect(0);
        QVERIFY(!near(shot.pixel(original.left(), original.center().y()), kTheme.accent, 30));

        // A strike-through draws one long line; "Exposure" (current, plain) has none.
        QVERIFY2(longestRun(shot, rowRect(2), 40) >= 30, "Contrast is not struck through");
        QVERIFY2(longestRun(shot, current, 40) < 20, "Exposure is struck through");

        // The long label is cut; its time is still drawn at the right end.
        const QRect longRow = rowRect(3);
        bool timeLit = false;
        for (int y = longRow.top(); y <= longRow.bottom(); ++y)
            for (int x = longRow.right() - 14; x < longRow.right() - 12 + 1; ++x) timeLit |= qGray(shot.pixel(x, y)) > 60;
        QVERIFY(timeLit);
        QCOMPARE(panel.model()->index(3).data(HistoryModel::TimeRole).toString(), QString("14:37"));

        // Hovered, a row that is not current takes the hover background; the current row keeps its
        // selection background.
        QWidget* viewport = panel.list()->viewport();
        for (int r : {2, 1}) {
            const QPoint at = panel.list()->visualRect(panel.model()->index(r)).center();
            QTest::mouseMove(viewport, at);
            const QRgb want = r == 1 ? soft : kTheme.hover;
            const QPoint probe(panel.list()->visualRect(panel.model()->index(r)).right() - 60, at.y() - 10);
            const QPoint onPanel = viewport->mapTo(&panel, probe);
            until([&] { return near(panel.grab().toImage().pixel(onPanel), want, 4); });
        }
        const QImage after = panel.grab().toImage();
        const QRect plain = rowRect(3);
        QCOMPARE(hex(after.pixel(plain.right() - 60, plain.top() + 2)), hex(kTheme.surface));
    }
};

QTEST_MAIN(HistoryPanelTest)
#include "history_panel_test.moc"
