// The import panel against the fake core: the volume rows and the folder source, the template's
// message shown as it is typed, "Start Import" only when a run can start, a held-back run showing
// each poll's progress, cancelling (silent when the job has already ended), a panel closed and
// opened again during the run, and the result, error and activity rows.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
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
using services::EditorState;
using services::ImportState;
using ui::ImportPanel;

namespace {

enum Fn { kCancelImport = 12, kCreateImportJob = 16, kImportJobState = 36, kListImportJobs = 42, kListVolumes = 45, kRunImport = 56 };

Wire job(std::uint64_t id, const char* state, std::uint64_t completed, std::uint64_t total, const char* message = nullptr) {
    Wire w = Wire().u64(id).text("import").text(state).u64(completed).u64(total).f32(0.5f);
    if (message) w.u8(1).text(message);
    else w.u8(0);
    return w.u32(0).u8(0).i32(0);
}

template <class W = QWidget>
W* key(QWidget* panel, const QString& name) {
    return panel->findChild<W*>(name);
}

bool onShow(QWidget* panel, const QString& name) {
    QWidget* w = key(panel, name);
    return w && w->isVisibleTo(panel);
}

QString text(QWidget* panel, const QString& name) {
    auto* l = key<QLabel>(panel, name);
    return l ? l->text() : QString("<none>");
}

}  // namespace

class ImportPanelTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeCore> fake_;
    std::unique_ptr<Calls> calls_;

    void post(const FakeCoreCall& c, const Wire& reply) const { QVERIFY(fake_->post(c.reply_port, reply)); }

private slots:
    void initTestCase() {
        fake_ = corlith::test::startFakeCore();
        calls_ = std::make_unique<Calls>(*fake_);
    }

    void init() {
        fake_->reset();
        fake_->byDefault(kCreateImportJob, ok().u64(7));
        fake_->byDefault(kImportJobState, ok().u8(0));
        fake_->byDefault(kListImportJobs, ok().i32(1).raw(job(7, "cancelled", 2, 4).bytes()));
        fake_->byDefault(kCancelImport, ok());
        fake_->byDefault(kListVolumes, ok().i32(2).text("/media/card").text("EOS_DIGITAL").u8(1).text("/media/usb").text("USB").u8(0));
    }

    void cleanup() {
        corlith::test::finishCalls();
    }

    // The volumes the lister finds, the folder chosen instead, the template's message as it is
    // typed, the destination: "Start Import" once all three are right.
    void choosingASourceATemplateAndADestination() {
        EditorState e;
        ImportState imports;
        test::ScriptedDialogs dialogs;
        test::Stage stage({460, 900});
        auto* panel = stage.hold(new ImportPanel(imports, e, dialogs));
        QVERIFY(onShow(panel, "import_start"));
        QVERIFY(!key(panel, "import_start")->isEnabled());
        QVERIFY(onShow(panel, "import_choose_folder"));

        fake_->script(kListVolumes, Wire(), -1);
        auto listing = imports.refreshVolumes();
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(kListVolumes) == 1), test::kStateTimeoutMs);
        QVERIFY(!onShow(panel, "import_volume_/media/card"));  // the spinner meanwhile
        post(calls_->last(kListVolumes), ok().i32(2).text("/media/card").text("EOS_DIGITAL").u8(1).text("/media/usb").text("USB").u8(0));
        test::await(std::move(listing));
        auto* card = key<ui::ImportVolumeRow>(panel, "import_volume_/media/card");
        auto* usb = key<ui::ImportVolumeRow>(panel, "import_volume_/media/usb");
        QVERIFY(card && usb && card->isVisibleTo(panel));
        QVERIFY(card->volume().readOnly);
        QCOMPARE(card->accessibleName(), QString("EOS_DIGITAL"));
        QTest::mouseClick(usb, Qt::LeftButton);
        QVERIFY(usb->isSelected() && !card->isSelected());
        QCOMPARE(imports.effectiveSourceLabel().value_or(""), QString("USB"));

        // A folder that is a volume's root marks that volume; the source stays the folder.
        dialogs.folders = {QString("/media/card"), QString("/photos")};
        QTest::mouseClick(key(panel, "import_choose_folder"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT((card->isSelected()), test::kStateTimeoutMs);
        QVERIFY(!usb->isSelected());
        QCOMPARE(imports.effectiveSourceLabel().value_or(""), QString("Folder"));
        QCOMPARE(text(panel, "import_source_value"), QString("Folder: /media/card"));

        auto* field = key<QLineEdit>(panel, "import_template");
        QCOMPARE(field->text(), QString("{date}/{base_name}.{ext}"));
        field->selectAll();
        QTest::keyClicks(field, "{Date}/{base_name");
        QVERIFY(onShow(panel, "import_template_error"));
        QCOMPARE(text(panel, "import_template_error"), QString("Template must balance braces"));
        QTest::keyClicks(field, "}");
        QCOMPARE(text(panel, "import_template_error"), QString("Unknown token {Date}"));
        QTest::mouseClick(key(panel, "import_dest_root"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT((onShow(panel, "import_dest_root_value")), test::kStateTimeoutMs);
        QCOMPARE(text(panel, "import_dest_root_value"), QString("/photos"));
        QVERIFY(!key(panel, "import_start")->isEnabled());
        field->setCursorPosition(1);
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, "d");
        QCOMPARE(imports.destinationTemplate(), QString("{date}/{base_name}"));
        QVERIFY(!onShow(panel, "import_template_error"));
        QVERIFY(key(panel, "import_start")->isEnabled());
    }

    // A held-back run: the bar and "n / N files" follow each poll; "Cancel" asks the core and a
    // cancel of a job that has already ended says nothing; a panel opened again shows the run; the
    // result and the activity rows end it.
    void aRunFromStartToCancel() {
        EditorState e;
        ImportState imports;
        test::ScriptedDialogs dialogs;
        imports.selectFolder("/tmp/card");
        imports.setDestRoot("/photos");
        test::Stage stage({460, 900});
        auto* panel = stage.hold(new ImportPanel(imports, e, dialogs));
        QVERIFY(!onShow(panel, "import_activity_job_7"));

        fake_->script(kRunImport, Wire(), -1);
        fake_->script(kImportJobState, ok().u8(1).raw(job(7, "running", 1, 4, "IMG_0001.JPG").bytes()));
        fake_->script(kImportJobState, ok().u8(0));
        QTest::mouseClick(key(panel, "import_start"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(kRunImport) == 1), test::kStateTimeoutMs);
        QVERIFY(onShow(panel, "import_progress") && onShow(panel, "import_cancel"));
        QVERIFY(!onShow(panel, "import_start"));
        auto* bar = key<ui::ImportProgressBar>(panel, "import_progress");
        QTRY_VERIFY_WITH_TIMEOUT((bar->share().has_value()), test::kStateTimeoutMs);
        QCOMPARE(*bar->share(), 0.25);
        QCOMPARE(text(panel, "import_progress_text"), QString("1 / 4 files · IMG_0001.JPG"));
        // No state for a poll: what the panel shows stays, and polling goes on.
        fake_->script(kImportJobState, ok().u8(1).raw(job(7, "running", 3, 4).bytes()));
        QTRY_VERIFY_WITH_TIMEOUT((bar->share() == 0.75), test::kStateTimeoutMs);
        QCOMPARE(text(panel, "import_progress_text"), QString("3 / 4 files"));

        QTest::mouseClick(key(panel, "import_cancel"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(kCancelImport) == 1), test::kStateTimeoutMs);
        QCOMPARE(FakeCore::dataHex(calls_->last(kCancelImport)), Wire().u64(7).hex());
        fake_->script(kCancelImport, Wire().u8(1).text("Cancel import failed: invalid transition from cancelled"));
        QTest::mouseClick(key(panel, "import_cancel"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(kCancelImport) == 2), test::kStateTimeoutMs);
        test::settle();
        QVERIFY(!onShow(panel, "import_error"));

        // Closed and opened again during the run: the run is still there.
        delete panel;
        panel = stage.hold(new ImportPanel(imports, e, dialogs));
        QVERIFY(onShow(panel, "import_cancel"));
        QCOMPARE(key<ui::ImportProgressBar>(panel, "import_progress")->share().value_or(0), 0.75);

        post(calls_->last(kRunImport), ok().u64(2).u64(1).u64(0).u8(1).u64(2));
        QTRY_VERIFY_WITH_TIMEOUT((onShow(panel, "import_activity_job_7")), test::kStateTimeoutMs);
        QVERIFY(onShow(panel, "import_start"));
        QVERIFY(!onShow(panel, "import_cancel"));
        QCOMPARE(text(panel, "import_result"),
                 QString("Import cancelled. Imported 2, skipped 1, failed 0; 2 added to the catalog."));
        QCOMPARE(text(panel, "import_activity_job_7"), QString("Job #7  cancelled · 2 / 4 files"));
    }

    // Failures show in the panel; a cancel the core refuses for another reason says why.
    void failuresShow() {
        EditorState e;
        ImportState imports;
        test::ScriptedDialogs dialogs;
        test::Stage stage({460, 900});
        auto* panel = stage.hold(new ImportPanel(imports, e, dialogs));
        test::await(imports.runImport());
        QCOMPARE(text(panel, "import_error"), QString("Choose a source device or folder first."));
        QVERIFY(onShow(panel, "import_error"));
        imports.selectFolder("/tmp/card");
        imports.setDestRoot("/photos");
        fake_->script(kRunImport, Wire().u8(1).text("Destination is read-only"));
        QTest::mouseClick(key(panel, "import_start"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT((text(panel, "import_error") == "Import failed: Destination is read-only"), test::kStateTimeoutMs);
        QVERIFY(!onShow(panel, "import_result"));

        fake_->script(kRunImport, Wire(), -1);
        QTest::mouseClick(key(panel, "import_start"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(kRunImport) == 2), test::kStateTimeoutMs);
        QVERIFY(!onShow(panel, "import_error"));  // a new run clears it
        fake_->script(kCancelImport, Wire().u8(1).text("job store unavailable"));
        QTest::mouseClick(key(panel, "import_cancel"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT((onShow(panel, "import_error")), test::kStateTimeoutMs);
        QCOMPARE(text(panel, "import_error"), QString("Cancel failed: job store unavailable"));
        post(calls_->last(kRunImport), ok().u64(0).u64(0).u64(0).u8(0).u64(0));
        QTRY_VERIFY_WITH_TIMEOUT((!imports.running()), test::kStateTimeoutMs);
    }

    // The header's close button asks the dialog around the panel to close.
    void theCloseButton() {
        EditorState e;
        ImportState imports;
        test::ScriptedDialogs dialogs;
        test::Stage stage({460, 600});
        auto* panel = stage.hold(new ImportPanel(imports, e, dialogs));
        int closes = 0;
        connect(panel, &ImportPanel::closeRequested, this, [&] { ++closes; });
        auto* close = panel->findChild<QAbstractButton*>();
        for (auto* b : panel->findChildren<QAbstractButton*>())
            if (b->accessibleName() == "Close") close = b;
        QTest::mouseClick(close, Qt::LeftButton);
        QCOMPARE(closes, 1);
    }
};

QTEST_MAIN(ImportPanelTest)
#include "import_panel_test.moc"
