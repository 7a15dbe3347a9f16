// The batch export dialog against the fake core: the profile each setting of the controls sends,
// byte for byte, with the job made first and handed to the batch; the refusals before the core is
// asked (no folder, no valid id, a file name the core would refuse); progress, Cancel and the
// outcome with each item's error; one job read at a time however slowly the core answers; and
// answers that arrive after the dialog closed, dropped.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>

#include <functional>

#include "services/editor_state.hpp"
#include "support/fake_core.hpp"
#include "ui/dialogs/export_dialog.hpp"
#include "ui/kit/slider.hpp"
#include "ui/library/library_support.hpp"

using namespace corlith;
using corlith::test::Calls;
using corlith::test::FakeCore;
using corlith::test::ok;
using corlith::test::Wire;
using services::EditorState;
using ui::ExportDialog;

namespace {

struct ItemError {
    const char* id;
    const char* message;
};

// Encodes one job state in the order the dialog decodes it, so a field added or moved there has to
// follow here. The zeros are fields these tests leave alone; the error count comes before the
// pairs of id and message.
Wire job(std::uint64_t id, const char* state, std::uint64_t completed, std::uint64_t total,
         std::vector<ItemError> errors = {}) {
    Wire w = Wire().u64(id).text("export").text(state).u64(completed).u64(total).f32(0).u8(0).u32(0).u8(0);
    w.i32(std::int32_t(errors.size()));
    for (const ItemError& e : errors) w.text(e.id).text(e.message);
    return w;
}

// The byte after the status says whether there is a job: 1 here with the job behind it, while a
// bare 0 stands for a job the core does not know.
Wire jobReply(const Wire& j) { return ok().u8(1).raw(j.bytes()); }

template <class W = QWidget>
W* key(QWidget* d, const char* name) {
    W* w = d->findChild<W*>(name);
    if (!w) qWarning("no %s in the dialog", name);
    return w;
}

// A control that does not exist counts as not shown, without a warning. Visibility is relative to
// the dialog, so the dialog itself need not be on screen.
bool onShow(QWidget* d, const char* name) {
    QWidget* w = d->findChild<QWidget*>(name);
    return w && w->isVisibleTo(d);
}

QString text(QWidget* d, const char* name) {
    auto* l = key<QLabel>(d, name);
    return l ? l->text() : QString("<none>");
}

// The profile text of an export_batch call: after the id list, then the folder.
QString profileOf(const FakeCoreCall& c) {
    // The count is a 32-bit number read through the 64-bit reader, so the mask drops the four
    // bytes of the first id that come along with it.
    const std::uint64_t n = Calls::u64At(c, 0) & 0xFFFFFFFFu;
    // The count takes 4 bytes and each id 8, so two ids put the folder at 4 + 8 * 2 = 20.
    const int folderAt = 4 + 8 * int(n);
    const QString folder = Calls::textAt(c, folderAt);
    // A text is a 4-byte length and then its UTF-8 bytes, so "/out" at 20 puts the profile at 28.
    // The size is taken in UTF-8, because a QString's own length differs as soon as a path has an
    // accent.
    return Calls::textAt(c, folderAt + 4 + int(folder.toUtf8().size()));
}

}  // namespace

// The tests set the fake core's answers in three ways: byDefault for the calls of a function in
// general, script for the next one, and script with a delay of -1 for a call that stays open until
// post answers it. Holding a call open is how a test stops the dialog in the middle of a run and
// looks at it.
class ExportDialogTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeCore> fake_;
    std::unique_ptr<Calls> calls_;

    // Answers a held call on the reply port it came with, so the call must have arrived before
    // this is used.
    void post(const FakeCoreCall& c, const Wire& reply) const { QVERIFY(fake_->post(c.reply_port, reply)); }

    // A dialog on show with the ids and, unless told otherwise, a destination.
    std::unique_ptr<ExportDialog> open(EditorState& e, test::ScriptedDialogs& dialogs, std::vector<QString> ids,
                                       bool withFolder = true) {
        test::installTheme();
        auto d = std::make_unique<ExportDialog>(e, dialogs, std::move(ids));
        if (withFolder) d->setDestination("/out");
        d->show();
        return d;
    }

private slots:
    void initTestCase() { test::startFakeCore(fake_, calls_); }

    // With these answers alone a run goes straight through: job 41 is made, the batch succeeds and
    // a read of the job finds it completed. A test overrides just the part it is about.
    void init() {
        fake_->reset();
        test::ordinaryEditorAnswers(*fake_, test::previewReply(2, 1));
        fake_->byDefault(fn::create_job, ok().u64(41));
        fake_->byDefault(fn::export_batch, ok().u64(41));
        fake_->byDefault(fn::get_job_state, jobReply(job(41, "completed", 2, 2)));
        fake_->byDefault(fn::cancel_job, ok());
    }

    // A failed check leaves its test early, so a dialog opened through ExportDialog::show may
    // still be up here. Closing it keeps it out of the next test, where a search by title could
    // find it.
    void cleanup() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog*>(w)) w->close();
        corlith::test::finishCalls();
    }

    // What the controls send: the profile's JSON text as the core reads it, byte for byte; the ids
    // that are whole numbers above 0, the folder, and the job made first for them.
    void theProfileAsSent_data() {
        QTest::addColumn<std::function<void(ExportDialog*)>>("set");
        QTest::addColumn<QString>("json");
        using Set = std::function<void(ExportDialog*)>;
        // Ends the layer and the array; the row that uses it adds the last brace of the profile.
        // Both offsets are negative because the default place, bottom right, is anchored to the
        // right and bottom edges.
        const QString layerTail = R"("offset":{"x":-12,"y":-12},"tiling":"Single"}])";
        // The baseline for the other rows: PNG still carries a quality, though the slider is not
        // offered for it, and there is no resize key at all.
        QTest::newRow("as the dialog opens") << Set([](ExportDialog*) {})
            << QString(R"({"name":"Export","format":"Png","quality":95,"filename_template":"{image_name}","collision_policy":"Overwrite","watermark_layers":[]})");
        QTest::newRow("JPEG at a rounded quality, auto-rename, a watermark top left")
            << Set([](ExportDialog* d) {
                   // Rows of the format list as these cases use them: 0 is JPEG, 2 TIFF and 3
                   // WebP. The dialog opens on PNG.
                   key<QComboBox>(d, "export_format")->setCurrentIndex(0);
                   key<ui::VornSlider>(d, "export_quality")->setValue(72.4);
                   key<QComboBox>(d, "export_collision")->setCurrentIndex(2);
                   key<QCheckBox>(d, "export_watermark_toggle")->setChecked(true);
                   key<QLineEdit>(d, "export_watermark_text")->setText(QString::fromUtf8(" © {date} "));
                   key<ui::VornSlider>(d, "export_watermark_opacity")->setValue(0.5);
                   key<ui::VornSlider>(d, "export_watermark_scale")->setValue(0.25);
                   key<QComboBox>(d, "export_watermark_position")->setCurrentIndex(0);
               })
            << QString::fromUtf8(R"({"name":"Export","format":"Jpeg","quality":72,"filename_template":"{image_name}","collision_policy":"AutoRename","watermark_layers":[{"source":{"Text":{"text":" © {date} ","font_size":32.0}},"opacity":0.5,"scale":0.25,"position":"TopLeft","offset":{"x":12,"y":12},"tiling":"Single"}]})");
        // The margin points inwards from the edges the mark is anchored to.
        QTest::newRow("a watermark top centre")
            << Set([](ExportDialog* d) {
                   key<QCheckBox>(d, "export_watermark_toggle")->setChecked(true);
                   // Only the top edge anchors this place, so the margin is x 0, y 12. Top left
                   // has 12 and 12, bottom left 12 and -12, and the centre, with no edge, 0 and 0.
                   key<QComboBox>(d, "export_watermark_position")->setCurrentIndex(1);
               })
            << QString::fromUtf8(R"({"name":"Export","format":"Png","quality":95,"filename_template":"{image_name}","collision_policy":"Overwrite","watermark_layers":[{"source":{"Text":{"text":"©","font_size":32.0}},"opacity":0.6,"scale":0.15,"position":"TopCenter","offset":{"x":0,"y":12},"tiling":"Single"}]})");
        QTest::newRow("tiled from the top-left corner, wherever the mark was placed")
            << Set([](ExportDialog* d) {
                   key<QCheckBox>(d, "export_watermark_toggle")->setChecked(true);
                   // A place other than top left is picked first, so the row proves that tiling
                   // overrides it: bottom left is chosen, "TopLeft" is sent with no margin.
                   key<QComboBox>(d, "export_watermark_position")->setCurrentIndex(4);
                   key<QCheckBox>(d, "export_watermark_tile")->setChecked(true);
                   QVERIFY(!key<QWidget>(d, "export_watermark_position")->isEnabled());
               })
            << QString::fromUtf8(R"({"name":"Export","format":"Png","quality":95,"filename_template":"{image_name}","collision_policy":"Overwrite","watermark_layers":[{"source":{"Text":{"text":"©","font_size":32.0}},"opacity":0.6,"scale":0.15,"position":"TopLeft","offset":{"x":0,"y":0},"tiling":{"Tile":{"horizontal_gap":8,"vertical_gap":8}}}]})");
        QTest::newRow("an image mark, bottom left")
            << Set([](ExportDialog* d) {
                   key<QCheckBox>(d, "export_watermark_toggle")->setChecked(true);
                   key<QComboBox>(d, "export_watermark_kind")->setCurrentIndex(1);
                   key<QComboBox>(d, "export_watermark_position")->setCurrentIndex(4);
                   // The extension decides the kind of source: ".svg" becomes Svg, and the ".PNG"
                   // of the row for the centre becomes Raster.
                   d->setWatermarkImage("/marks/logo.svg");
               })
            << QString::fromUtf8(R"({"name":"Export","format":"Png","quality":95,"filename_template":"{image_name}","collision_policy":"Overwrite","watermark_layers":[{"source":{"Svg":{"path":"/marks/logo.svg"}},"opacity":0.6,"scale":0.15,"position":"BottomLeft","offset":{"x":12,"y":-12},"tiling":"Single"}]})");
        QTest::newRow("a watermark text of blanks draws nothing")
            << Set([](ExportDialog* d) {
                   key<QCheckBox>(d, "export_watermark_toggle")->setChecked(true);
                   // Blanks alone count as no text, so the whole layer is left out although the
                   // switch is on. Blanks around other text are kept, as in the JPEG row.
                   key<QLineEdit>(d, "export_watermark_text")->setText("   ");
               })
            << QString(R"({"name":"Export","format":"Png","quality":95,"filename_template":"{image_name}","collision_policy":"Overwrite","watermark_layers":[]})");
        QTest::newRow("the default watermark, WebP, skip")
            << Set([](ExportDialog* d) {
                   key<QComboBox>(d, "export_format")->setCurrentIndex(3);
                   key<QComboBox>(d, "export_collision")->setCurrentIndex(1);
                   key<QCheckBox>(d, "export_watermark_toggle")->setChecked(true);
               })
            << QString::fromUtf8(R"({"name":"Export","format":"Webp","quality":95,"filename_template":"{image_name}","collision_policy":"Skip","watermark_layers":[{"source":{"Text":{"text":"©","font_size":32.0}},"opacity":0.6,"scale":0.15,"position":"BottomRight",)") + layerTail + "}";
        QTest::newRow("a long edge and a file name of its own")
            << Set([](ExportDialog* d) {
                   key<QComboBox>(d, "export_format")->setCurrentIndex(2);
                   key<QCheckBox>(d, "export_resize")->setChecked(true);
                   // The resize key is there only while the box is ticked, and it stands between
                   // the collision policy and the layers. The comparison is of bytes, so the order
                   // of the keys matters.
                   key<QSpinBox>(d, "export_resize_pixels")->setValue(1600);
                   key<QLineEdit>(d, "export_filename")->setText("{date}_{image_name}_web");
               })
            << QString(R"({"name":"Export","format":"Tiff","quality":95,"filename_template":"{date}_{image_name}_web","collision_policy":"Overwrite","resize":{"ByLongEdge":{"pixels":1600}},"watermark_layers":[]})");
        QTest::newRow("an image mark in the centre")
            << Set([](ExportDialog* d) {
                   key<QCheckBox>(d, "export_watermark_toggle")->setChecked(true);
                   key<QComboBox>(d, "export_watermark_kind")->setCurrentIndex(1);
                   key<QComboBox>(d, "export_watermark_position")->setCurrentIndex(3);
                   d->setWatermarkImage("/marks/logo.PNG");
               })
            << QString::fromUtf8(R"({"name":"Export","format":"Png","quality":95,"filename_template":"{image_name}","collision_policy":"Overwrite","watermark_layers":[{"source":{"Raster":{"path":"/marks/logo.PNG"}},"opacity":0.6,"scale":0.15,"position":"Center","offset":{"x":0,"y":0},"tiling":"Single"}]})");
        QTest::newRow("an image mark not chosen yet draws nothing")
            << Set([](ExportDialog* d) {
                   key<QCheckBox>(d, "export_watermark_toggle")->setChecked(true);
                   key<QComboBox>(d, "export_watermark_kind")->setCurrentIndex(1);
               })
            << QString(R"({"name":"Export","format":"Png","quality":95,"filename_template":"{image_name}","collision_policy":"Overwrite","watermark_layers":[]})");
    }
    void theProfileAsSent() {
        QFETCH(std::function<void(ExportDialog*)>, set);
        QFETCH(QString, json);
        EditorState e;
        test::ScriptedDialogs dialogs;
        // Five ids go in and two come out: "img_3" is no number, 0 and -2 are not above zero,
        // which leaves 7 and 12 in their order.
        auto d = open(e, dialogs, {"7", "img_3", "0", "-2", "12"});
        set(d.get());
        QCOMPARE(d->buildProfile().encodeJson(), json);
        QTest::mouseClick(key<QAbstractButton>(d.get(), "export_start"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(calls_->count(fn::export_batch) == 1, test::kStateTimeoutMs);
        const FakeCoreCall created = calls_->last(fn::create_job);
        QCOMPARE(Calls::textAt(created), QString("export"));
        // The kind of job comes first, a 4-byte length and the 6 bytes of "export", so the total
        // is at 10. It counts the two valid ids and not the five given.
        QCOMPARE(Calls::u64At(created, 4 + 6), std::uint64_t(2));
        const FakeCoreCall batch = calls_->last(fn::export_batch);
        QCOMPARE(Calls::u64At(batch, 4), std::uint64_t(7));
        QCOMPARE(Calls::u64At(batch, 12), std::uint64_t(12));
        QCOMPARE(Calls::textAt(batch, 20), QString("/out"));
        QCOMPARE(profileOf(batch), json);
        // The job made first goes with the batch: present (1) and its id.
        const int after = 20 + 4 + 4 + 4 + int(json.toUtf8().size());
        // The offset adds to 20 the folder's length and its 4 bytes, then the profile's length and
        // its bytes. Those are counted in UTF-8, since "©" takes two bytes but one QChar.
        QCOMPARE(int(batch.data[after]), 1);
        QCOMPARE(Calls::u64At(batch, after + 1), std::uint64_t(41));
        QTRY_VERIFY_WITH_TIMEOUT(!d->running(), test::kStateTimeoutMs);
    }

    // Nothing reaches the core without a folder, without one valid id, or with a file name the
    // core would refuse (its message shows as it is typed, and Start stays off until it is right).
    void refusalsBeforeTheCore() {
        EditorState e;
        test::ScriptedDialogs dialogs;
        {
            auto d = open(e, dialogs, {"7"}, false);
            QCOMPARE(text(d.get(), "export_destination"), QString("No folder selected"));
            QTest::mouseClick(key<QAbstractButton>(d.get(), "export_start"), Qt::LeftButton);
            QCOMPARE(test::snackText(d.get()), QString("Choose an export folder first"));
            QCOMPARE(ui::VornSnackBar::current(d.get())->durationMs(), 4000);
            dialogs.folders = {QString("/picked")};
            QTest::mouseClick(key<QAbstractButton>(d.get(), "export_choose_folder"), Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(d->destination(), std::optional<QString>("/picked"), test::kStateTimeoutMs);
            QCOMPARE(text(d.get(), "export_count"), QString("1 image to export"));
        }
        {
            // The folder is set this time, so the refusal can only come from the ids. Start stays
            // enabled for a missing folder or id and answers with a message, unlike a bad file
            // name, which turns it off.
            auto d = open(e, dialogs, {"img_3", "0", "-2", "x"});
            QCOMPARE(text(d.get(), "export_count"), QString("No image selected"));
            QTest::mouseClick(key<QAbstractButton>(d.get(), "export_start"), Qt::LeftButton);
            QCOMPARE(test::snackText(d.get()), QString("No image selected for export"));
        }
        {
            auto d = open(e, dialogs, {"7", "8"});
            QCOMPARE(text(d.get(), "export_count"), QString("2 images to export"));
            struct Case {
                const char* name;
                const char* error;
            };
            // The first two fail at different stages: blanks are already empty as a template,
            // while ". ." resolves to a name with nothing left. A device name counts in lower case
            // too and when a dot follows it, with {date} filled in beforehand. COM0 is not such a
            // name, and CON after other text is not the whole name.
            const Case cases[] = {
                {"  ", "Resolved filename is empty: filename template resolved to a blank name"},
                {". .", "Resolved filename is empty: resolved filename is empty"},
                {"con", "Resolved filename is a reserved Windows device name: con"},
                {"LPT1.{date}", "Resolved filename is a reserved Windows device name: LPT1.2024-01-01"},
                {"COM0", nullptr},
                {"{image_name} CON", nullptr},
            };
            auto* field = key<QLineEdit>(d.get(), "export_filename");
            for (const Case& c : cases) {
                field->selectAll();
                // Typed over the selection as a user would, so the message has to follow the edits
                // and not wait for Start.
                QTest::keyClicks(field, c.name);
                QCOMPARE(onShow(d.get(), "export_filename_error"), c.error != nullptr);
                if (c.error) QCOMPARE(text(d.get(), "export_filename_error"), QString(c.error));
                QCOMPARE(key<QWidget>(d.get(), "export_start")->isEnabled(), c.error == nullptr);
            }
            field->setText("  ");
            // Start is off for this name, so a click would do nothing. Calling startExport
            // directly shows that it checks the name itself, whichever way a run is begun.
            async::detach(d->startExport());
        }
        QCOMPARE(calls_->count(fn::create_job), 0);
        QCOMPARE(calls_->count(fn::export_batch), 0);
    }

    // While the batch runs: "Starting export job…", then each state read; every input off, Cancel
    // offered and sent once. Then the outcome with completed/total and each item's error by name,
    // and Start back for another run. Quality shows for JPEG and WebP only.
    void progressCancelAndOutcome() {
        test::installTheme();
        // The catalog knows 7 and 8 but not 9. It is loaded before the dialog opens and supplies
        // the file names for the item errors.
        fake_->byDefault(fn::search_catalog, ok().text(R"([{"image_id":7,"file_path":"/p/a.jpg","file_name":"a.jpg"},{"image_id":8,"file_path":"/p/b.jpg","file_name":"b.jpg"}])"));
        EditorState e;
        test::await(e.catalog().refreshCatalog());
        test::ScriptedDialogs dialogs;
        auto d = open(e, dialogs, {"7", "8", "9"});
        QVERIFY(!onShow(d.get(), "export_quality"));
        key<QComboBox>(d.get(), "export_format")->setCurrentIndex(0);
        QVERIFY(onShow(d.get(), "export_quality"));
        QVERIFY(!onShow(d.get(), "export_progress_text"));

        // Both calls are held, so the run stops first at the job not yet made and then at the
        // batch not yet finished. A script serves one call, so the next run gets its job from the
        // default again.
        fake_->script(fn::create_job, Wire(), -1);
        fake_->script(fn::export_batch, Wire(), -1);
        fake_->byDefault(fn::get_job_state, jobReply(job(41, "running", 1, 3)));
        QTest::mouseClick(key<QAbstractButton>(d.get(), "export_start"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(calls_->count(fn::create_job) == 1, test::kStateTimeoutMs);
        QVERIFY(d->running());
        QCOMPARE(text(d.get(), "export_progress_text"), QString::fromUtf8("Starting export job\u2026"));
        QVERIFY(!onShow(d.get(), "export_start"));
        for (const char* input : {"export_format", "export_quality", "export_collision", "export_filename", "export_resize",
                                  "export_watermark_toggle", "export_choose_folder"})
            QVERIFY2(!key<QWidget>(d.get(), input)->isEnabled(), input);
        post(calls_->last(fn::create_job), ok().u64(41));
        QTRY_COMPARE_WITH_TIMEOUT(text(d.get(), "export_progress_text"), QString::fromUtf8("Exporting \u00B7 1 of 3"), test::kStateTimeoutMs);
        QVERIFY(onShow(d.get(), "export_cancel"));

        QTest::mouseClick(key<QAbstractButton>(d.get(), "export_cancel"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(calls_->count(fn::cancel_job) == 1, test::kStateTimeoutMs);
        QCOMPARE(Calls::u64At(calls_->last(fn::cancel_job)), std::uint64_t(41));
        // The run is still under way, so this second click tests that a cancel already sent is
        // remembered and not sent again.
        QTest::mouseClick(key<QAbstractButton>(d.get(), "export_cancel"), Qt::LeftButton);
        QCOMPARE(calls_->count(fn::cancel_job), 1);

        // The final state is set before the batch is answered, so a read that follows that answer
        // finds "cancelled" and not "running". The error carries id 8, which the dialog has to
        // turn into b.jpg.
        fake_->byDefault(fn::get_job_state, jobReply(job(41, "cancelled", 1, 3, {{"8", "IO error: disk full"}})));
        post(calls_->last(fn::export_batch), ok().u64(41));
        QTRY_VERIFY_WITH_TIMEOUT(!d->running(), test::kStateTimeoutMs);
        // Of 3 images 1 is done and 1 failed; the third was never reached, and the text does not
        // count it as failed.
        QCOMPARE(text(d.get(), "export_outcome"), QString("Cancelled: exported 1 of 3 images, 1 failed"));
        QCOMPARE(text(d.get(), "export_item_errors"), QString("b.jpg: IO error: disk full"));
        QVERIFY(!onShow(d.get(), "export_cancel"));
        QVERIFY(onShow(d.get(), "export_start"));
        QVERIFY(key<QWidget>(d.get(), "export_format")->isEnabled());

        // A core that refuses the batch: its error after the Part's prefix, and the run over.
        fake_->script(fn::export_batch, Wire().u8(1).text("IO error: Permission denied: /out"));
        fake_->byDefault(fn::get_job_state, jobReply(job(41, "failed", 0, 3)));
        QTest::mouseClick(key<QAbstractButton>(d.get(), "export_start"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!d->running() && d->error(), test::kStateTimeoutMs);
        QCOMPARE(text(d.get(), "export_error"), QString("Export failed to start: IO error: Permission denied: /out"));
        // A job the core does not know ends the run too.
        fake_->byDefault(fn::get_job_state, ok().u8(0));
        QTest::mouseClick(key<QAbstractButton>(d.get(), "export_start"), Qt::LeftButton);
        // The run before left its error behind, so waiting for no error also shows that a new run
        // clears it.
        QTRY_VERIFY_WITH_TIMEOUT(!d->running() && !d->error(), test::kStateTimeoutMs);
    }

    // However slowly the core answers, the dialog reads the job's state one call at a time.
    void oneJobReadAtATime() {
        EditorState e;
        test::ScriptedDialogs dialogs;
        auto d = open(e, dialogs, {"7"});
        fake_->script(fn::export_batch, Wire(), -1);
        // Each read answers after about three of the dialog's ticks.
        fake_->byDefault(fn::get_job_state, jobReply(job(41, "running", 0, 1)), 3 * ExportDialog::kPollIntervalMs);
        QTest::mouseClick(key<QAbstractButton>(d.get(), "export_start"), Qt::LeftButton);
        // With one read at a time, the fourth goes out only after three answers, each taking about
        // three ticks. A dialog that read on every tick would by then have had several under way.
        // mostPollsInFlight keeps the highest number seen, so looking at it afterwards is enough.
        QTRY_VERIFY_WITH_TIMEOUT(calls_->count(fn::get_job_state) >= 4, test::kStateTimeoutMs);
        QCOMPARE(d->mostPollsInFlight(), 1);
        fake_->byDefault(fn::get_job_state, jobReply(job(41, "completed", 1, 1)));
        post(calls_->last(fn::export_batch), ok().u64(41));
        QTRY_VERIFY_WITH_TIMEOUT(!d->running(), test::kStateTimeoutMs);
        QCOMPARE(d->mostPollsInFlight(), 1);
        QCOMPARE(text(d.get(), "export_outcome"), QString("Exported 1 of 1 image"));
    }

    // Closed while the core still works: the batch runs to its end there, its answer and every
    // job read still under way are dropped, nothing more is asked, and show() completes. Closed
    // before the job was made, the batch the user started still runs in it.
    void answersAfterCloseAreDropped() {
        test::installTheme();
        EditorState e;
        test::ScriptedDialogs dialogs;
        dialogs.folders = {QString("/out")};
        auto closed = ExportDialog::show(nullptr, e, dialogs, {"7", "8"});
        QDialog* d = test::dialogTitled("Batch Export");
        QVERIFY(d);
        QTest::mouseClick(key<QAbstractButton>(d, "export_choose_folder"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(static_cast<ExportDialog*>(d)->destination().has_value(), test::kStateTimeoutMs);
        fake_->script(fn::export_batch, Wire(), -1);
        fake_->script(fn::get_job_state, Wire(), -1);
        QTest::mouseClick(key<QAbstractButton>(d, "export_start"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(calls_->count(fn::get_job_state) == 1 && calls_->count(fn::export_batch) == 1, test::kStateTimeoutMs);
        QTest::keyClick(d, Qt::Key_Escape);
        test::await(std::move(closed));
        QVERIFY(!test::dialogTitled("Batch Export"));
        // Taken once the dialog is closed, so a call set off by the late answers shows as a
        // difference. The late read says "running", the answer after which an open dialog would
        // ask again.
        const int calls = fake_->callCount();
        post(calls_->last(fn::get_job_state), jobReply(job(41, "running", 1, 2)));
        post(calls_->last(fn::export_batch), ok().u64(41));
        // The late answers have to be worked off before the counts are compared, or they could
        // match merely because nothing had been delivered yet.
        corlith::test::finishCalls();
        QCOMPARE(fake_->callCount(), calls);

        // Closed before the job was made: the export still runs in it, and nothing reads it.
        auto again = ExportDialog::show(nullptr, e, dialogs, {"7"});
        d = test::dialogTitled("Batch Export");
        QVERIFY(d);
        static_cast<ExportDialog*>(d)->setDestination("/out");
        // This time the job itself is held, so the dialog closes before there is an id to hand to
        // the batch.
        fake_->script(fn::create_job, Wire(), -1);
        QTest::mouseClick(key<QAbstractButton>(d, "export_start"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(calls_->count(fn::create_job) == 2, test::kStateTimeoutMs);
        d->reject();
        test::await(std::move(again));
        const int reads = calls_->count(fn::get_job_state);
        post(calls_->last(fn::create_job), ok().u64(43));
        // The batch goes out after the dialog has closed; the count is 2 because the first run
        // sent one. Waiting for it keeps the comparison of reads below from being made too early.
        QTRY_VERIFY_WITH_TIMEOUT(calls_->count(fn::export_batch) == 2, test::kStateTimeoutMs);
        corlith::test::finishCalls();
        QCOMPARE(calls_->count(fn::get_job_state), reads);
    }

    // The keyboard alone: Tab reaches every input in reading order, Enter starts, Escape closes;
    // every control is named.
    void theKeyboardAndNames() {
        EditorState e;
        test::ScriptedDialogs dialogs;
        auto d = open(e, dialogs, {"7"});
        // JPEG brings the quality slider into view, and the switch below makes the watermark's
        // controls usable; Tab passes over hidden and disabled ones.
        key<QComboBox>(d.get(), "export_format")->setCurrentIndex(0);
        key<QCheckBox>(d.get(), "export_watermark_toggle")->setChecked(true);
        d->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(d.get()));
        key<QWidget>(d.get(), "export_format")->setFocus(Qt::TabFocusReason);
        QStringList reached;
        // The walk ends when the focus comes round to a control already seen, or is nowhere.
        // Twenty is a bound above the fifteen names asked for below, so a chain that never closes
        // cannot run on.
        for (int i = 0; i < 20; ++i) {
            QWidget* f = QApplication::focusWidget();
            if (!f || reached.contains(f->objectName())) break;
            reached << f->objectName();
            QTest::keyClick(f, Qt::Key_Tab);
        }
        for (const char* name : {"export_format", "export_quality", "export_resize", "export_filename", "export_collision",
                                 "export_watermark_toggle", "export_watermark_kind", "export_watermark_text",
                                 "export_watermark_opacity", "export_watermark_scale", "export_watermark_position",
                                 "export_watermark_tile", "export_choose_folder", "export_close", "export_start"})
            QVERIFY2(reached.contains(name), qPrintable(QString("Tab never reached %1: %2").arg(name, reached.join(' '))));
        // Goes beyond the list above: each visible control under the "export_" prefix that Tab can
        // stop at needs the name a screen reader speaks.
        for (QWidget* w : d->findChildren<QWidget*>())
            if (w->objectName().startsWith("export_") && w->focusPolicy() & Qt::TabFocus && w->isVisibleTo(d.get()))
                QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName() + " has no accessible name"));

        key<QWidget>(d.get(), "export_filename")->setFocus();
        // Return is pressed in the file name field and not on Start, so it has to start the run
        // from inside a text input.
        QTest::keyClick(key<QWidget>(d.get(), "export_filename"), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(calls_->count(fn::export_batch) == 1, test::kStateTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!d->running(), test::kStateTimeoutMs);
        QTest::keyClick(d.get(), Qt::Key_Escape);
        QVERIFY(!d->isVisible());
    }
};

QTEST_MAIN(ExportDialogTest)
#include "export_dialog_test.moc"
