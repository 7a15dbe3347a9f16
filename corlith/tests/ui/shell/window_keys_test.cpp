// The window's keys against typed text, on the whole editor screen with a photo open (fake core):
// every text field of Library and Develop keeps each letter and Space typed into it, however it
// got focus (Tab, setFocus, setFocus while the window is in the background, as assistive
// technology gives it), and neither the overlay nor the view changes; the window's own shortcuts
// leave a focused field its undo key. Outside a text field the viewport's keys still act.
#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <memory>

#include "services/editor_state.hpp"
#include "services/import_state.hpp"
#include "services/thumbnail_cache.hpp"
#include "ui/develop/develop_support.hpp"
#include "ui/develop/viewport.hpp"
#include "ui/library/library_support.hpp"
#include "ui/library/presets_support.hpp"
#include "ui/shell/editor_screen.hpp"
#include "ui/shell/top_bar.hpp"

using namespace corlith;
namespace dv = corlith::test::develop;

namespace {

constexpr const char* kTyped = "abcdefghijklmnopqrstuvwxyz photo monolith";

// How a text field gets keyboard focus without a click.
enum class Focus { tab, setFocus, setFocusInTheBackground };

const char* nameOf(Focus how) {
    switch (how) {
    case Focus::tab: return "Tab";
    case Focus::setFocus: return "setFocus";
    case Focus::setFocusInTheBackground: return "setFocus in the background";
    }
    return "";
}

// The nearest widget before w that Tab stops at.
QWidget* tabStopBefore(QWidget* w) {
    for (QWidget* p = w->previousInFocusChain(); p != w; p = p->previousInFocusChain())
        if ((p->focusPolicy() & Qt::TabFocus) && p->isVisible() && p->isEnabled() && p->focusProxy() == nullptr)
            return p;
    return nullptr;
}

struct Screen {
    services::EditorState editor;
    services::ImportState imports;
    test::ScriptedDialogs dialogs;
    services::ThumbnailCache thumbnails{editor};
    std::unique_ptr<ui::EditorScreen> screen;
    ui::DevelopViewport* viewport = nullptr;

    Screen() {
        test::installTheme();
        screen = std::make_unique<ui::EditorScreen>(ui::ScreenServices{editor, imports, dialogs, thumbnails});
        screen->resize(1280, 720);
        screen->show();
        QApplication::setActiveWindow(screen.get());
        QVERIFY(QTest::qWaitForWindowActive(screen.get()));
        QVERIFY(test::await(editor.image().openImage("/p/a.jpg")));
        dv::idle(editor);
        viewport = screen->findChild<ui::DevelopViewport*>("develop_viewport");
        QVERIFY(viewport);
    }
    // Zoomed in, so that a fit would show.
    void zoomIn() {
        const QPointF at = viewport->rect().center();
        QWheelEvent e(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 360), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &e);
        QVERIFY(!viewport->geometry().isFitted());
    }
    void show(models::ModuleType module, int leftTab) {
        screen->topBar()->setModule(module);
        screen->setLeftTab(leftTab);
        QCOMPARE(screen->module(), module);
    }
    QList<QLineEdit*> fieldsOnShow() const {
        QList<QLineEdit*> out;
        for (QLineEdit* f : screen->findChildren<QLineEdit*>())
            if (f->isVisible() && f->isEnabled()) out << f;
        return out;
    }
};

}  // namespace

class WindowKeysTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::FakeCore> fake_;

private slots:
    void initTestCase() { fake_ = test::startFakeCore(); }
    void init() {
        fake_->reset();
        dv::defaults(*fake_);
    }
    void cleanup() { test::finishCalls(); }

    void typedTextStaysInItsField_data() {
        QTest::addColumn<models::ModuleType>("module");
        QTest::addColumn<int>("leftTab");
        QTest::newRow("Library, catalog") << models::ModuleType::library << 0;
        QTest::newRow("Library, presets") << models::ModuleType::library << 1;
        QTest::newRow("Develop, catalog") << models::ModuleType::develop << 0;
        QTest::newRow("Develop, presets") << models::ModuleType::develop << 1;
    }
    void typedTextStaysInItsField() {
        QFETCH(models::ModuleType, module);
        QFETCH(int, leftTab);
        Screen s;
        s.show(module, leftTab);
        s.zoomIn();
        QSignalSpy viewChanges(s.viewport, &ui::DevelopViewport::viewChanged);
        const bool overlay = s.editor.image().showMaskOverlay();
        const QList<QLineEdit*> fields = s.fieldsOnShow();
        // The searches, and in Develop the number fields of the open Basic section.
        QVERIFY(fields.size() >= (module == models::ModuleType::develop ? 13 : 1));
        QWidget background;
        for (QLineEdit* field : fields) {
            for (Focus how : {Focus::tab, Focus::setFocus, Focus::setFocusInTheBackground}) {
                const QString where = field->objectName() + ", " + nameOf(how);
                s.viewport->setFocus();
                field->clear();
                switch (how) {
                case Focus::tab: {
                    QWidget* before = tabStopBefore(field);
                    QVERIFY2(before, qPrintable(where));
                    before->setFocus(Qt::OtherFocusReason);
                    QTest::keyClick(before, Qt::Key_Tab);
                    break;
                }
                case Focus::setFocus:
                    field->setFocus(Qt::OtherFocusReason);
                    break;
                case Focus::setFocusInTheBackground:
                    background.show();
                    QApplication::setActiveWindow(&background);
                    QVERIFY(QTest::qWaitForWindowActive(&background));
                    field->setFocus(Qt::OtherFocusReason);
                    break;
                }
                QVERIFY2(s.screen->focusWidget() == field, qPrintable(where));
                QTest::keyClicks(field, kTyped);
                QCOMPARE(field->text(), QString(kTyped));
                QVERIFY2(s.editor.image().showMaskOverlay() == overlay, qPrintable(where));
                QVERIFY2(viewChanges.isEmpty() && !s.viewport->geometry().isFitted(), qPrintable(where));
                if (how == Focus::setFocusInTheBackground) {
                    background.hide();
                    QApplication::setActiveWindow(s.screen.get());
                    QVERIFY(QTest::qWaitForWindowActive(s.screen.get()));
                }
            }
        }
        // Outside a text field the viewport's keys act, from a slider as from the viewport.
        QWidget* other = s.screen->findChild<QWidget*>(module == models::ModuleType::develop ? "slider_exposure" : "module_tabs");
        QVERIFY(other);
        other->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(other, Qt::Key_O);
        QCOMPARE(s.editor.image().showMaskOverlay(), !overlay);
        s.viewport->setFocus();
        QTest::keyClick(s.viewport, Qt::Key_Space);
        QVERIFY(s.viewport->geometry().isFitted());
    }

    // A focused list of the kit keeps Space for its current row, as a focused button does: the
    // look applies, the history jumps, and the view stays as it is.
    void aFocusedListKeepsSpace_data() {
        QTest::addColumn<bool>("presets");
        QTest::newRow("presets") << true;
        QTest::newRow("history") << false;
    }
    void aFocusedListKeepsSpace() {
        QFETCH(bool, presets);
        fake_->byDefault(fn::get_history_summary,
                         test::ok().text(R"([{"command_id":"cmd_1","label":"Exposure","timestamp":"2024-05-01T12:00:00+00:00"}])"));
        fake_->byDefault(fn::current_history_index, test::ok().u32(0));
        fake_->byDefault(fn::jump_to_history_index, test::ok());
        Screen s;
        s.show(models::ModuleType::library, presets ? 1 : 0);
        s.zoomIn();
        const test::Calls calls(*fake_);
        QAbstractItemView* list = nullptr;
        if (presets) {
            auto* panel = s.screen->findChild<ui::PresetsPanel*>("presets_panel");
            list = panel->view();
            list->setFocus(Qt::TabFocusReason);
            list->setCurrentIndex(test::presetRow(*panel, "preset_portrait_golden_hour"));
        } else {
            list = s.screen->findChild<QAbstractItemView*>("history_list");
            test::until([&] { return list->model()->rowCount() == 2; });
            list->setFocus(Qt::TabFocusReason);
            list->setCurrentIndex(list->model()->index(0, 0));  // "Original"
        }
        QTest::keyClick(list, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT((calls.count(presets ? fn::execute_command : fn::jump_to_history_index) == 1), test::kStateTimeoutMs);
        QVERIFY(!s.viewport->geometry().isFitted());
    }

    // A focused field takes its own undo key; elsewhere Ctrl+Z undoes the photo's last edit.
    void theUndoKeyOfAFieldIsTheFields() {
        Screen s;
        s.show(models::ModuleType::develop, 0);
        fake_->byDefault(fn::can_undo, test::ok().u8(1));
        QVERIFY(test::await(s.editor.image().adjustTone({{"exposure", 1.0}}, "Exposure 1.00")));
        QVERIFY(s.editor.image().canUndo());
        const test::Calls calls(*fake_);
        auto* search = s.screen->findChild<QLineEdit*>("catalog_search");
        search->setFocus(Qt::TabFocusReason);
        QTest::keyClicks(search, "fjord");
        QTest::keyClick(search, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(search->text(), QString());
        test::settle();
        QCOMPARE(calls.count(fn::undo), 0);
        s.viewport->setFocus();
        QTest::keyClick(s.viewport, Qt::Key_Z, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT((calls.count(fn::undo) == 1), test::kStateTimeoutMs);
    }
};

QTEST_MAIN(WindowKeysTest)
#include "window_keys_test.moc"
