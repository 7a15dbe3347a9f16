// The import panel against the fake core: the volume rows and the folder source, the template's
// message shown as it is typed, "Start Import" only when a run can start, a held-back run showing
// each poll's progress, cancelling (silent when the job has already ended), a panel closed and
// opened again during the run, and the result, error and activity rows.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QTest>

#include "services/editor_state.hpp"
#include "services/import_state.hpp"
#include "support/fake_core.hpp"
#include "ui/library/import_panel.hpp"
#include "ui/library/library_support.hpp"

using namespace corlith;
using corlith::test::Calls;
using corlith::test::FakeCore;
using corlith::test::ok;
using corlith::test::until;
using corlith::test::Wire;
using services::ImportState;
using ui::ImportPanel;

namespace {

// Builds one job record in the order the panel's core client reads it. The message is optional:
// with none, a single 0 byte is written, otherwise a 1 byte and then the text. The 0.5f is the
// same for any job built here, while a job with 1 of 4 files done is expected to show 0.25, so the
// bar's share has to come from the two counts.
Wire job(std::uint64_t id, const char* state, std::uint64_t completed, std::uint64_t total, const char* message = nullptr) {
    Wire w = Wire().u64(id).text("import").text(state).u64(completed).u64(total).f32(0.5f);
    if (message) w.u8(1).text(message);
    else w.u8(0);
    return w.u32(0).u8(0).i32(0);
}

// Looks a child up by object name through the whole widget tree below the panel. The result is
// null when the name is absent or the widget is not a W, so callers that use it directly rely on
// the child being there.
template <class W = QWidget>
W* key(QWidget* panel, const QString& name) {
    return panel->findChild<W*>(name);
}

// isVisibleTo() asks whether the widget would be visible if the panel were, so the answer does not
// depend on the window being mapped. A widget that does not exist counts as not shown.
bool onShow(QWidget* panel, const QString& name) {
    QWidget* w = key(panel, name);
    return w && w->isVisibleTo(panel);
}

// The volume row of this root, and whether the panel shows it.
QModelIndex volumeRow(QWidget* panel, const QString& root) {
    auto* list = key<QListView>(panel, "import_volumes");
    // With no list widget the loop is skipped and the caller gets the invalid index below, the
    // same as for an unknown root.
    for (int r = 0; list && r < list->model()->rowCount(); ++r)
        if (list->model()->index(r, 0).data(ui::ImportVolumesModel::RootRole).toString() == root) return list->model()->index(r, 0);
    return {};
}

// A row in the model is not enough: the list itself must be visible too, which tells a listed
// volume from one whose list is hidden.
bool volumeShown(QWidget* panel, const QString& root) { return onShow(panel, "import_volumes") && volumeRow(panel, root).isValid(); }

// An invalid index gives an empty variant, so an unlisted root reads as not selected. A negated
// check therefore passes for a missing row as well; check that the volume is shown first.
bool volumeSelected(QWidget* panel, const QString& root) {
    return volumeRow(panel, root).data(ui::ImportVolumesModel::SelectedRole).toBool();
}

void clickVolume(QWidget* panel, const QString& root) {
    auto* list = key<QListView>(panel, "import_volumes");
    // visualRect() is in viewport coordinates, so the click goes to the viewport and not to the
    // list widget. The list and the row must exist.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(volumeRow(panel, root)).center());
}

// The marker for a missing label keeps it apart from a label that exists with empty text.
QString text(QWidget* panel, const QString& name) {
    auto* l = key<QLabel>(panel, name);
    return l ? l->text() : QString("<none>");
}

}  // namespace

class ImportPanelTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeCore> fake_;
    // Both are filled once by initTestCase() and shared by the tests; init() resets the fake and
    // sets its default answers again before each one.
    std::unique_ptr<Calls> calls_;

    // Answers a call that was held back, through the reply port recorded with it. A failed QVERIFY
    // here leaves this helper, not the test that called it.
    void post(const FakeCoreCall& c, const Wire& reply) const { QVERIFY(fake_->post(c.reply_port, reply)); }

private slots:
    void initTestCase() { test::startFakeCore(fake_, calls_); }

    void init() {
        fake_->reset();
        // Job id 7 ties the answers together: the jobs listed below carry it, the cancel call is
        // expected to send it, and the activity row is named after it.
        fake_->byDefault(fn::create_import_job, ok().u64(7));
        fake_->byDefault(fn::import_job_state, ok().u8(0));
        // The listed job stands at 2 of 4 files, on purpose different from the counts the polls
        // report, so a test can tell which source a text came from.
        fake_->byDefault(fn::list_import_jobs, ok().i32(1).raw(job(7, "cancelled", 2, 4).bytes()));
        fake_->byDefault(fn::cancel_import, ok());
        // The last byte of each volume is its read-only flag: set for the card, clear for the USB
        // volume.
        fake_->byDefault(fn::list_volumes, ok().i32(2).text("/media/card").text("EOS_DIGITAL").u8(1).text("/media/usb").text("USB").u8(0));
    }

    void cleanup() {
        corlith::test::finishCalls();
    }

    // The volumes the lister finds, the folder chosen instead, the template's message as it is
    // typed, the destination: "Start Import" once all three are right.
    void choosingASourceATemplateAndADestination() {
        ImportState imports;
        test::ScriptedDialogs dialogs;
        test::Stage stage({460, 900});
        auto* panel = stage.hold(new ImportPanel(imports, dialogs));
        QVERIFY(onShow(panel, "import_start"));
        QVERIFY(!key(panel, "import_start")->isEnabled());
        QVERIFY(onShow(panel, "import_choose_folder"));

        // An empty reply with -1 holds the call back: nothing arrives until the test posts an
        // answer itself.
        fake_->script(fn::list_volumes, Wire(), -1);
        // The future is kept and not awaited, since the reply it waits for is posted further down.
        // The count check then makes sure that last() has a call to answer.
        auto listing = imports.refreshVolumes();
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(fn::list_volumes) == 1), test::kStateTimeoutMs);
        QVERIFY(!volumeShown(panel, "/media/card"));  // the spinner meanwhile
        post(calls_->last(fn::list_volumes), ok().i32(2).text("/media/card").text("EOS_DIGITAL").u8(1).text("/media/usb").text("USB").u8(0));
        test::await(std::move(listing));
        QVERIFY(volumeShown(panel, "/media/card") && volumeShown(panel, "/media/usb"));
        QCOMPARE(volumeRow(panel, "/media/card").data(ui::ImportVolumesModel::KeyRole).toString(), QString("import_volume_/media/card"));
        QVERIFY(volumeRow(panel, "/media/card").data(ui::ImportVolumesModel::ReadOnlyRole).toBool());
        QCOMPARE(volumeRow(panel, "/media/card").data(Qt::AccessibleTextRole).toString(), QString("EOS_DIGITAL"));
        clickVolume(panel, "/media/usb");
        QVERIFY(volumeSelected(panel, "/media/usb") && !volumeSelected(panel, "/media/card"));
        // A chosen volume is named by its label, not by its root path.
        QCOMPARE(imports.effectiveSourceLabel().value_or(""), QString("USB"));

        // A folder that is a volume's root marks that volume; the source stays the folder.
        dialogs.folders = {QString("/media/card"), QString("/photos")};
        // The scripted dialogs give out their folders in order: this click takes "/media/card" as
        // the source, and the destination button later takes "/photos".
        QTest::mouseClick(key(panel, "import_choose_folder"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT((volumeSelected(panel, "/media/card")), test::kStateTimeoutMs);
        QVERIFY(!volumeSelected(panel, "/media/usb"));
        // The label is "Folder" and not "EOS_DIGITAL", which shows that marking the volume's row
        // did not turn the source into a volume.
        QCOMPARE(imports.effectiveSourceLabel().value_or(""), QString("Folder"));
        QCOMPARE(text(panel, "import_source_value"), QString("Folder: /media/card"));

        auto* field = key<QLineEdit>(panel, "import_template");
        QCOMPARE(field->text(), QString("{date}/{base_name}.{ext}"));
        field->selectAll();
        // The typed text replaces the selected default. It has two opening braces and one closing
        // brace, and {Date} is unknown as well; the brace message is the one shown, so balance is
        // checked before tokens.
        QTest::keyClicks(field, "{Date}/{base_name");
        QVERIFY(onShow(panel, "import_template_error"));
        QCOMPARE(text(panel, "import_template_error"), QString("Template must balance braces"));
        // The braces now balance, so the next problem comes up: token names are case-sensitive and
        // {Date} is not {date}.
        QTest::keyClicks(field, "}");
        QCOMPARE(text(panel, "import_template_error"), QString("Unknown token {Date}"));
        QTest::mouseClick(key(panel, "import_dest_root"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT((onShow(panel, "import_dest_root_value")), test::kStateTimeoutMs);
        QCOMPARE(text(panel, "import_dest_root_value"), QString("/photos"));
        // Source and destination are both set by now, so the bad template alone keeps the button
        // disabled.
        QVERIFY(!key(panel, "import_start")->isEnabled());
        // Position 1 lies between "{" and "D". Delete removes the "D" and the typed "d" takes its
        // place, giving {date} without touching the rest.
        field->setCursorPosition(1);
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, "d");
        QCOMPARE(imports.destinationTemplate(), QString("{date}/{base_name}"));
        QVERIFY(!onShow(panel, "import_template_error"));
        QVERIFY(key(panel, "import_start")->isEnabled());
    }

    // The volume list is as tall as its rows, so the panel scrolls and no row is cut off.
    void theVolumeListFitsItsRows_data() {
        // The counts cover the height formula's cases: no rows, one row without a gap, and several
        // rows with gaps between them.
        QTest::addColumn<int>("volumes");
        QTest::newRow("none") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("three") << 3;
    }
    void theVolumeListFitsItsRows() {
        QFETCH(int, volumes);
        Wire listing = ok().i32(volumes);
        for (int v = 0; v < volumes; ++v) listing.text("/media/v" + std::to_string(v)).text("V" + std::to_string(v)).u8(0);
        fake_->script(fn::list_volumes, listing);
        ImportState imports;
        test::ScriptedDialogs dialogs;
        test::Stage stage({460, 900});
        auto* panel = stage.hold(new ImportPanel(imports, dialogs));
        test::await(imports.refreshVolumes());
        auto* list = key<QListView>(panel, "import_volumes");
        // Rows are 44 high with 6 between neighbours: three volumes give 132 + 12 = 144, one gives
        // 44. The max() keeps an empty list at 0 where -1 gap would give -6. The check is retried
        // because the layout may settle after the listing arrives.
        QTRY_COMPARE(list->height(), volumes * 44 + std::max(0, volumes - 1) * 6);
        for (int v = 0; v < volumes; ++v) {
            const QRect row = list->visualRect(list->model()->index(v, 0));
            QVERIFY(row.top() >= 0 && row.top() + 44 <= list->viewport()->height());
        }
        // A maximum of 0 means the list has nothing to scroll by itself, so the scrolling is left
        // to the panel around it.
        QCOMPARE(list->verticalScrollBar()->maximum(), 0);
    }

    // A held-back run: the bar and "n / N files" follow each poll; "Cancel" asks the core and a
    // cancel of a job that has already ended says nothing; a panel opened again shows the run; the
    // result and the activity rows end it.
    void aRunFromStartToCancel() {
        ImportState imports;
        test::ScriptedDialogs dialogs;
        // Source and destination are set on the state directly; with the default template this is
        // enough for "Start Import" to be enabled when the panel is built.
        imports.selectFolder("/tmp/card");
        imports.setDestRoot("/photos");
        test::Stage stage({460, 900});
        auto* panel = stage.hold(new ImportPanel(imports, dialogs));
        QVERIFY(!onShow(panel, "import_activity_job_7"));

        // Holding the run's reply keeps the job running until the test posts the summary near the
        // end, however many polls pass meanwhile.
        fake_->script(fn::run_import, Wire(), -1);
        fake_->script(fn::import_job_state, ok().u8(1).raw(job(7, "running", 1, 4, "IMG_0001.JPG").bytes()));
        // The first scripted poll carries a state, this one carries none. The default answer is
        // also "no state", so the polls after it change nothing until a new state is scripted.
        fake_->script(fn::import_job_state, ok().u8(0));
        QTest::mouseClick(key(panel, "import_start"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(fn::run_import) == 1), test::kStateTimeoutMs);
        QVERIFY(onShow(panel, "import_progress") && onShow(panel, "import_cancel"));
        QVERIFY(!onShow(panel, "import_start"));
        auto* bar = key<ui::ImportProgressBar>(panel, "import_progress");
        // The share has no value until a poll has delivered counts, so the wait is for its
        // presence; 1 of 4 files then gives 0.25.
        QTRY_VERIFY_WITH_TIMEOUT((bar->share().has_value()), test::kStateTimeoutMs);
        QCOMPARE(*bar->share(), 0.25);
        QCOMPARE(text(panel, "import_progress_text"), QString("1 / 4 files · IMG_0001.JPG"));
        // No state for a poll: what the panel shows stays, and polling goes on.
        fake_->script(fn::import_job_state, ok().u8(1).raw(job(7, "running", 3, 4).bytes()));
        QTRY_VERIFY_WITH_TIMEOUT((bar->share() == 0.75), test::kStateTimeoutMs);
        QCOMPARE(text(panel, "import_progress_text"), QString("3 / 4 files"));

        QTest::mouseClick(key(panel, "import_cancel"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(fn::cancel_import) == 1), test::kStateTimeoutMs);
        // The call's argument is the id that create_import_job returned.
        QCOMPARE(FakeCore::dataHex(calls_->last(fn::cancel_import)), Wire().u64(7).hex());
        // A leading 1 byte marks a failed call and the message follows. This message is swallowed
        // by the panel, while the other refusal in failuresShow() is displayed.
        fake_->script(fn::cancel_import, Wire().u8(1).text("Cancel import failed: invalid transition from cancelled"));
        QTest::mouseClick(key(panel, "import_cancel"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(fn::cancel_import) == 2), test::kStateTimeoutMs);
        // The check after this expects nothing to appear, so pending work has to run first;
        // otherwise it would pass before an error had the chance to show.
        test::settle();
        QVERIFY(!onShow(panel, "import_error"));

        // Closed and opened again during the run: the run is still there.
        delete panel;
        // The new panel is built on the same ImportState, which outlives the deleted one. The run
        // and its last share, 3 / 4 = 0.75, are read from there without another poll being
        // scripted.
        panel = stage.hold(new ImportPanel(imports, dialogs));
        QVERIFY(onShow(panel, "import_cancel"));
        QCOMPARE(key<ui::ImportProgressBar>(panel, "import_progress")->share().value_or(0), 0.75);

        // Ends the held run. The first three counts are imported, skipped and failed, and the
        // later 2 is the number added to the catalog. Both flag bytes are set, and the result text
        // then says both "cancelled" and "verified".
        post(calls_->last(fn::run_import), ok().u64(2).u64(1).u64(0).u8(1).u64(2).u8(1));
        QTRY_VERIFY_WITH_TIMEOUT((onShow(panel, "import_activity_job_7")), test::kStateTimeoutMs);
        QVERIFY(onShow(panel, "import_start"));
        QVERIFY(!onShow(panel, "import_cancel"));
        QCOMPARE(text(panel, "import_result"),
                 QString("Import cancelled. Imported 2, skipped 1, failed 0; 2 added to the catalog. Copies verified "
                         "from the destination."));
        // "2 / 4" is the count from list_import_jobs, not the 3 of 4 that the last poll reported.
        QCOMPARE(text(panel, "import_activity_job_7"), QString("Job #7  cancelled · 2 / 4 files"));
    }

    // Failures show in the panel; a cancel the core refuses for another reason says why.
    void failuresShow() {
        ImportState imports;
        test::ScriptedDialogs dialogs;
        test::Stage stage({460, 900});
        auto* panel = stage.hold(new ImportPanel(imports, dialogs));
        // Called on the state directly, because the button is disabled while there is no source.
        test::await(imports.runImport());
        QCOMPARE(text(panel, "import_error"), QString("Choose a source device or folder first."));
        QVERIFY(onShow(panel, "import_error"));
        imports.selectFolder("/tmp/card");
        imports.setDestRoot("/photos");
        fake_->script(fn::run_import, Wire().u8(1).text("Destination is read-only"));
        QTest::mouseClick(key(panel, "import_start"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT((text(panel, "import_error") == "Import failed: Destination is read-only"), test::kStateTimeoutMs);
        QVERIFY(!onShow(panel, "import_result"));

        fake_->script(fn::run_import, Wire(), -1);
        QTest::mouseClick(key(panel, "import_start"), Qt::LeftButton);
        // Two calls are the refused run and this held one; the attempt without a source never
        // reached the core.
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(fn::run_import) == 2), test::kStateTimeoutMs);
        QVERIFY(!onShow(panel, "import_error"));  // a new run clears it
        fake_->script(fn::cancel_import, Wire().u8(1).text("job store unavailable"));
        QTest::mouseClick(key(panel, "import_cancel"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT((onShow(panel, "import_error")), test::kStateTimeoutMs);
        QCOMPARE(text(panel, "import_error"), QString("Cancel failed: job store unavailable"));
        // Releases the held run and waits for its end, so that it is not still running when the
        // ImportState goes out of scope.
        post(calls_->last(fn::run_import), ok().u64(0).u64(0).u64(0).u8(0).u64(0).u8(0));
        QTRY_VERIFY_WITH_TIMEOUT((!imports.running()), test::kStateTimeoutMs);
    }

    // The header's close button asks the dialog around the panel to close.
    void theCloseButton() {
        ImportState imports;
        test::ScriptedDialogs dialogs;
        test::Stage stage({460, 600});
        auto* panel = stage.hold(new ImportPanel(imports, dialogs));
        int closes = 0;
        connect(panel, &ImportPanel::closeRequested, this, [&] { ++closes; });
        auto* close = panel->findChild<QAbstractButton*>();
        // The close button is picked by its accessible name; the first button found is just the
        // starting value.
        for (auto* b : panel->findChildren<QAbstractButton*>())
            if (b->accessibleName() == "Close") close = b;
        QTest::mouseClick(close, Qt::LeftButton);
        QCOMPARE(closes, 1);
    }
};

// Creates the application object and runs the private slots. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(ImportPanelTest)
#include "import_panel_test.moc"
