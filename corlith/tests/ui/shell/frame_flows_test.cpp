// The editor frame against the fake core, as a user meets it: a closed image leaves nothing to
// edit and sends no edit to the core; a search that matches nothing says so and leaves the
// filmstrip in its place; a single export suggests the image's own name; the batch export takes the
// catalog's selection, else the open image.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <deque>
#include <memory>

#include "core_client/reply_ports.hpp"
#include "services/dialog_service.hpp"
#include "services/editor_state.hpp"
#include "services/import_state.hpp"
#include "services/thumbnail_cache.hpp"
#include "ui/develop/param_slider.hpp"
#include "ui/dialogs/export_dialog.hpp"
#include "support/panel_support.hpp"
#include "ui/kit/slider.hpp"
#include "ui/library/presets_support.hpp"
#include "ui/shell/editor_screen.hpp"
#include "ui/shell/top_bar.hpp"

using namespace corlith;
using test::Calls;
using test::FakeCore;
using test::ok;
using test::until;

namespace {

bool isEdit(int function) {
    for (int f : {int(fn::apply_tone_preview), int(fn::execute_command), int(fn::undo), int(fn::redo), int(fn::jump_to_history_index)})
        if (f == function) return true;
    return false;
}

// The calls that change an image's edits in the core, sent after the first release of an image.
QStringList editsAfterRelease(const FakeCore& fake) {
    QStringList out;
    bool released = false;
    for (int i = 0; i < fake.callCount(); ++i) {
        const int function = fake.call(i).function;
        if (function == fn::release_image) released = true;
        else if (released && isEdit(function)) out << test::callName(function);
    }
    return out;
}

class ScriptedDialogs final : public services::DialogService {
public:
    std::deque<std::optional<QString>> exportAnswers;
    QStringList suggestedNames;

    services::PathChoice pickOpenImagePath() override { return services::PathChoice::ready(std::nullopt); }
    services::PathChoice pickImportDirectory() override { return services::PathChoice::ready(std::nullopt); }
    services::PathChoice pickExportDirectory() override { return services::PathChoice::ready(std::nullopt); }
    services::PathChoice pickExportPath(const QString& suggestedName) override {
        suggestedNames << suggestedName;
        std::optional<QString> a;
        if (!exportAnswers.empty()) {
            a = exportAnswers.front();
            exportAnswers.pop_front();
        }
        return services::PathChoice::ready(a);
    }
};

// The whole screen over state objects of its own.
struct Frame {
    services::EditorState editor;
    services::ImportState imports;
    ScriptedDialogs dialogs;
    services::ThumbnailCache thumbnails{editor};
    std::unique_ptr<ui::EditorScreen> screen;

    Frame() {
        screen = std::make_unique<ui::EditorScreen>(ui::ScreenServices{editor, imports, dialogs, thumbnails});
        screen->resize(1280, 720);
        screen->show();
        if (!QTest::qWaitForWindowExposed(screen.get())) qFatal("the screen was not shown");
    }
    ~Frame() {
        screen.reset();
        QTRY_VERIFY_WITH_TIMEOUT((!editor.isProcessing()), test::kStateTimeoutMs);
    }
    template <class W = QWidget>
    W* find(const QString& name) const {
        auto* w = screen->findChild<W*>(name);
        if (w == nullptr) qFatal("no %s", qPrintable(name));
        return w;
    }
    // The control a user (or assistive technology) knows by this name.
    template <class W = QAbstractButton>
    W* named(const QString& name) const {
        for (W* w : screen->findChildren<W*>())
            if (w->accessibleName() == name) return w;
        qFatal("nothing named \"%s\"", qPrintable(name));
    }
    void open(const QString& path) {
        auto opened = test::await(editor.image().openImage(path));
        if (!opened) qFatal("the image did not open: %s", qPrintable(opened.error()));
    }
};

}  // namespace

class FrameFlowsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeCore> fake_;
    std::unique_ptr<Calls> calls_;
    QTemporaryDir config_;

private slots:
    void initTestCase() {
        qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());  // the settings of this run only
        fake_ = test::startFakeCore();
        calls_ = std::make_unique<Calls>(*fake_);
    }
    void init() {
        fake_->reset();
        test::ordinaryEditor(*fake_);
        fake_->byDefault(fn::apply_tone_preview, ok());
        fake_->byDefault(fn::execute_command, ok().text("cmd_1"));
        fake_->byDefault(fn::undo, ok().u8(1));
        fake_->byDefault(fn::redo, ok().u8(1));
        fake_->byDefault(fn::release_image, ok().u8(1));
        fake_->byDefault(fn::load_preset, ok().u8(1).text(R"({"preset":{"settings":{"basic_tone":{"exposure":0.7}}}})"));
    }
    void cleanup() { test::finishCalls(); }

    // While the image is open its values, history and looks can be edited; once it is closed the
    // controls that need an image are disabled or empty, and neither Ctrl+Z, a preset, a rotation,
    // a flip nor a typed value sends an edit to the core.
    void aClosedImageLeavesNothingToEdit() {
        fake_->byDefault(fn::can_undo, ok().u8(1));
        fake_->byDefault(fn::get_history_summary,
                         ok().text(R"([{"command_id":"cmd_1","label":"Exposure","timestamp":"2024-05-01T12:00:00+00:00"}])"));
        fake_->byDefault(fn::get_active_params, ok().u8(1).text(R"({"exposure":1.5})"));
        fake_->byDefault(fn::list_presets,
                         ok().text(R"([{"preset_id":7,"name":"Mine","updated_at":"2024-06-10T09:05:07+00:00"}])"));
        Frame f;
        QApplication::setActiveWindow(f.screen.get());
        QVERIFY(QTest::qWaitForWindowActive(f.screen.get()));
        test::await(f.editor.presets().refreshUserPresets());
        QVERIFY(test::clickTab(f.screen.get(), "Develop"));
        QVERIFY(test::clickTab(f.screen.get(), "Presets"));
        auto* exposure = f.find<ui::ParamSlider>("param_row_exposure");
        auto* field = f.find<QLineEdit>("param_input_exposure");
        auto* presets = f.find<ui::PresetsPanel>("presets_panel");
        const QString look = "preset_portrait_clean_studio";
        const QString mine = "preset_user_7";
        auto lookEnabled = [&] { return test::presetRow(*presets, look).flags().testFlag(Qt::ItemIsEnabled); };
        QVERIFY(!exposure->isEnabled());  // nothing open yet
        QVERIFY(!lookEnabled());
        QVERIFY(!f.find("presets_save")->isEnabled());

        f.open("/p/a.jpg");
        QTRY_COMPARE_WITH_TIMEOUT(exposure->value(), 1.5, test::kStateTimeoutMs);
        QVERIFY(exposure->isEnabled() && field->isEnabled());
        QVERIFY(lookEnabled());
        QVERIFY(f.find("presets_save")->isEnabled());
        QVERIFY(f.named("Undo (Ctrl+Z)")->isEnabled());
        QCOMPARE(f.editor.image().historyEntries().size(), std::size_t(1));
        QVERIFY(f.find("history_list")->isVisibleTo(f.screen.get()));
        QWidget* viewport = f.find("develop_viewport");
        viewport->setFocus();
        QTest::keyClick(viewport, Qt::Key_Z, Qt::ControlModifier);  // the keys work while it is open
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(fn::undo) == 1 && !f.editor.isProcessing()), test::kStateTimeoutMs);

        // A value is being typed when the image closes.
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, "0.25");
        QTest::mouseClick(f.named("Close Image"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT((!f.editor.image().hasImage() && !f.editor.isProcessing()), test::kStateTimeoutMs);
        QCOMPARE(calls_->count(fn::release_image), 1);

        QVERIFY(!exposure->isEnabled());
        QCOMPARE(exposure->value(), 0.0);
        QVERIFY(!lookEnabled());
        QVERIFY(!f.find("presets_save")->isEnabled());
        QVERIFY(!f.named("Undo (Ctrl+Z)")->isEnabled());
        QVERIFY(!f.named("Redo (Ctrl+Y)")->isEnabled());
        QVERIFY(!f.named("Rotate 90° CW")->isEnabled());
        QVERIFY(!f.named("Flip Horizontal (⇄)")->isEnabled());
        QVERIFY(f.editor.image().historyEntries().empty());
        QVERIFY(f.find("history_empty")->isVisibleTo(f.screen.get()));
        QVERIFY(f.editor.image().previewImage().isNull());

        viewport->setFocus();
        QTest::keyClick(viewport, Qt::Key_Z, Qt::ControlModifier);
        QTest::keyClick(viewport, Qt::Key_Y, Qt::ControlModifier);
        test::clickPreset(*presets, look);
        test::clickPreset(*presets, mine, QPoint(20, 10));
        QTest::mouseClick(f.named("Rotate 90° CW"), Qt::LeftButton);
        // What the screens no longer offer, asked of the state directly: refused, nothing sent.
        QCOMPARE(test::await(f.editor.image().quickRotateCw()).error(), QString("no image is open"));
        QCOMPARE(test::await(f.editor.image().quickFlipHorizontal()).error(), QString("no image is open"));
        QCOMPARE(test::await(f.editor.image().adjustTone({{"exposure", 0.25}}, "Exposure")).error(), QString("no image is open"));
        test::await(f.editor.image().undo());
        test::await(f.editor.image().jumpToHistory(-1));
        f.editor.image().applyTonePreview({{"exposure", 0.5}}, "Exposure");
        test::settle(100);
        QCOMPARE(f.editor.image().paramValue(u"exposure"), 0.0);
        QCOMPARE(editsAfterRelease(*fake_), QStringList());
        QCOMPARE(calls_->count(fn::load_preset), 0);

        // The next image takes edits again.
        f.open("/p/b.jpg");
        QVERIFY(exposure->isEnabled());
        test::clickPreset(*presets, look);
        QTRY_VERIFY_WITH_TIMEOUT((editsAfterRelease(*fake_) == QStringList{"execute_command"}), test::kStateTimeoutMs);
    }

    // Ctrl+Z pressed right after a slider is let go undoes that edit, though the history has not yet
    // said that there is something to undo: the undo follows the edit in the queue; so does a redo
    // pressed right after an undo.
    void anUndoOrRedoRightAfterAnEditFollowsIt() {
        Frame f;
        QApplication::setActiveWindow(f.screen.get());
        QVERIFY(QTest::qWaitForWindowActive(f.screen.get()));
        f.open("/p/a.jpg");
        QVERIFY(!f.editor.image().canUndo());
        fake_->script(fn::execute_command, test::Wire(), -1);  // held until the undo is pressed
        async::detach(f.editor.image().adjustTone({{"exposure", 0.5}}, "Exposure"));
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(fn::execute_command) == 1), test::kStateTimeoutMs);
        QWidget* viewport = f.find("develop_viewport");
        viewport->setFocus();
        QTest::keyClick(viewport, Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(fake_->post(calls_->last(fn::execute_command).reply_port, ok().text("cmd_1")));
        QTRY_COMPARE_WITH_TIMEOUT(calls_->count(fn::undo), 1, 30000);
        // And Ctrl+Y right after the undo redoes it.
        fake_->script(fn::undo, test::Wire(), -1);
        async::detach(f.editor.image().undo());
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(fn::undo) == 2), test::kStateTimeoutMs);
        QVERIFY(!f.editor.image().canRedo());
        QTest::keyClick(viewport, Qt::Key_Y, Qt::ControlModifier);
        QVERIFY(fake_->post(calls_->last(fn::undo).reply_port, ok().u8(1)));
        QTRY_COMPARE_WITH_TIMEOUT(calls_->count(fn::redo), 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT((!f.editor.isProcessing()), test::kStateTimeoutMs);
    }

    // A search with no match says so, where the empty catalog's text would be, and the filmstrip
    // keeps its place; the empty catalog keeps its own text and no strip.
    void aSearchThatMatchesNothingSaysSo() {
        fake_->byDefault(fn::search_catalog, ok().text(test::catalogJson({{1, "/p/a.jpg"}, {2, "/p/b.jpg"}}).toStdString()));
        Frame f;
        test::await(f.editor.catalog().refreshCatalog());
        auto* pages = qobject_cast<QStackedWidget*>(f.find("catalog_list")->parentWidget());
        QVERIFY(pages);
        QTRY_VERIFY_WITH_TIMEOUT(f.screen->filmstrip() && f.screen->filmstrip()->isVisible(), test::kStateTimeoutMs);
        QCOMPARE(pages->currentWidget(), f.find("catalog_list"));
        // The strip's arrival lays the frame out again in a posted event: read the viewport after it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QRect viewport = f.find("develop_viewport")->geometry();

        fake_->byDefault(fn::search_catalog, ok().text("[]"));
        auto* search = f.find<QLineEdit>("catalog_search");
        QTest::keyClicks(search, "  <b>zz ");
        QTRY_COMPARE_WITH_TIMEOUT(pages->currentWidget(), f.find("catalog_no_match"), test::kStateTimeoutMs);
        QCOMPARE(f.find<QLabel>("catalog_no_match")->text(), QString::fromUtf8("No images match “<b>zz”"));
        QCOMPARE(f.find<QLabel>("catalog_no_match")->textFormat(), Qt::PlainText);
        QVERIFY(f.screen->filmstrip()->isVisible());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCOMPARE(f.find("develop_viewport")->geometry(), viewport);
        QVERIFY(!f.find("catalog_clear")->isEnabled());

        // The whole catalog empty: its own text, and the strip goes.
        search->selectAll();
        QTest::keyClick(search, Qt::Key_Backspace);
        QTRY_COMPARE_WITH_TIMEOUT(pages->currentWidget(), f.find("catalog_empty"), test::kStateTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!f.screen->filmstrip()->isVisible(), test::kStateTimeoutMs);
    }

    // The save dialog of a single export offers the image's own name with the format's extension.
    void anExportSuggestsTheImagesOwnName_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("suggested");
        QTest::newRow("a raw file as TIFF") << "IMG_0001.CR2" << "TIFF" << "IMG_0001.tiff";
        QTest::newRow("a JPEG as PNG") << "holiday.jpeg" << "PNG" << "holiday.png";
        QTest::newRow("dots in the name") << "2024.06.10 beach.jpg" << "JPEG" << "2024.06.10 beach.jpg";
        QTest::newRow("no name from the core: the path's") << "" << "JPEG" << "from_path.jpg";
    }
    void anExportSuggestsTheImagesOwnName() {
        QFETCH(QString, fileName);
        QFETCH(QString, format);
        QFETCH(QString, suggested);
        if (fileName.isEmpty())
            fake_->byDefault(fn::get_active_image_info, ok().u8(0));
        else
            fake_->byDefault(fn::get_active_image_info, ok().u8(1).text(QString(R"({"file_name":"%1"})").arg(fileName).toStdString()));
        Frame f;
        f.open("/p/from_path.dng");
        QTest::mouseClick(f.named("Export"), Qt::LeftButton);
        QWidget* menu = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(((menu = f.screen->window()->findChild<QWidget*>("vorn_menu")) != nullptr && menu->isVisible()), test::kStateTimeoutMs);
        QWidget* entry = nullptr;
        for (QWidget* w : menu->findChildren<QWidget*>())
            if (w->accessibleName() == format) entry = w;
        QVERIFY(entry);
        QTest::mouseClick(entry, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT((!f.dialogs.suggestedNames.isEmpty()), test::kStateTimeoutMs);
        QCOMPARE(f.dialogs.suggestedNames, QStringList{suggested});
    }

    // "Batch Export…" takes the catalog's selected entries, else the open image's entry (matched
    // by path, since the catalog's ids are not the open image's); with no image open the menu
    // offers the batch alone, for the selection.
    void batchExportTakesTheSelectionElseTheOpenImage_data() {
        QTest::addColumn<QString>("open");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QStringList>("menu");
        QTest::addColumn<std::vector<std::int64_t>>("ids");
        const QStringList all{"JPEG", "PNG", "TIFF", QString::fromUtf8("Batch Export\u2026")};
        QTest::newRow("the open image alone") << "/p/b.jpg" << QStringList{} << all << std::vector<std::int64_t>{6};
        QTest::newRow("the selection over the open image") << "/p/b.jpg" << QStringList{"5", "7"} << all
                                                           << std::vector<std::int64_t>{5, 7};
        QTest::newRow("a selection and no image open") << "" << QStringList{"7"}
                                                       << QStringList{QString::fromUtf8("Batch Export\u2026")}
                                                       << std::vector<std::int64_t>{7};
    }
    void batchExportTakesTheSelectionElseTheOpenImage() {
        QFETCH(QString, open);
        QFETCH(QStringList, selected);
        QFETCH(QStringList, menu);
        QFETCH(std::vector<std::int64_t>, ids);
        fake_->byDefault(fn::search_catalog, ok().text(test::catalogJson({{5, "/p/a.jpg"}, {6, "/p/b.jpg"}, {7, "/p/c.jpg"}}).toStdString()));
        Frame f;
        test::await(f.editor.catalog().refreshCatalog());
        if (!open.isEmpty()) f.open(open);
        f.editor.catalog().setSelectedImageIds(std::vector<QString>(selected.begin(), selected.end()));
        QTest::mouseClick(f.named("Export"), Qt::LeftButton);
        QWidget* shown = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(((shown = f.screen->window()->findChild<QWidget*>("vorn_menu")) != nullptr && shown->isVisible()),
                                 test::kStateTimeoutMs);
        QStringList rows;
        for (QAbstractButton* row : shown->findChildren<QAbstractButton*>()) rows << row->accessibleName();
        QCOMPARE(rows, menu);
        QTest::mouseClick(shown->findChild<QWidget*>("export_batch_open"), Qt::LeftButton);
        ui::ExportDialog* dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(((dialog = f.screen->window()->findChild<ui::ExportDialog*>()) != nullptr && dialog->isVisible()),
                                 test::kStateTimeoutMs);
        QCOMPARE(dialog->windowTitle(), QString("Batch Export"));
        QCOMPARE(dialog->validImageIds(), ids);
        dialog->reject();
        QTRY_VERIFY_WITH_TIMEOUT(!f.screen->window()->findChild<ui::ExportDialog*>(), test::kStateTimeoutMs);
    }
};

QTEST_MAIN(FrameFlowsTest)
#include "frame_flows_test.moc"
