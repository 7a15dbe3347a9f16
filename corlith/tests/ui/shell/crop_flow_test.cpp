// Crop mode in the editor frame against the fake core, through the bars as a user meets them: the
// top bar's crop button brings the controls bar under the top bar and Cancel and Apply under the
// main row; a ratio, a quarter turn and a flip chosen on the bars go out in one crop-and-rotate
// command when Apply is tapped, after which the bars are gone; a rejected command keeps them with
// "Crop failed: " and the error; Cancel and the crop button again leave without sending anything.
#include <QAbstractButton>
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

#include "services/dialog_service.hpp"
#include "services/editor_state.hpp"
#include "services/import_state.hpp"
#include "services/thumbnail_cache.hpp"
#include "support/panel_support.hpp"
#include "ui/develop/crop_bars.hpp"
#include "ui/develop/crop_controller.hpp"
#include "ui/develop/viewport.hpp"
#include "ui/kit/label.hpp"
#include "ui/kit/snack_bar.hpp"
#include "ui/shell/editor_screen.hpp"
#include "ui/shell/top_bar.hpp"

using namespace corlith;
using test::Calls;
using test::FakeCore;
using test::ok;

namespace {

class NoDialogs final : public services::DialogService {
public:
    services::PathChoice pickOpenImagePath() override { return services::PathChoice::ready(std::nullopt); }
    services::PathChoice pickImportDirectory() override { return services::PathChoice::ready(std::nullopt); }
    services::PathChoice pickExportDirectory() override { return services::PathChoice::ready(std::nullopt); }
    services::PathChoice pickExportPath(const QString&) override { return services::PathChoice::ready(std::nullopt); }
};

// The whole screen over state objects of its own, a 4:3 photo open.
struct Frame {
    services::EditorState editor;
    services::ImportState imports;
    NoDialogs dialogs;
    services::ThumbnailCache thumbnails{editor};
    std::unique_ptr<ui::EditorScreen> screen;

    Frame() {
        screen = std::make_unique<ui::EditorScreen>(ui::ScreenServices{editor, imports, dialogs, thumbnails});
        screen->resize(1280, 720);
        screen->show();
        if (!QTest::qWaitForWindowExposed(screen.get())) qFatal("the screen was not shown");
        auto opened = test::await(editor.image().openImage("/p/a.jpg"));
        if (!opened) qFatal("the image did not open: %s", qPrintable(opened.error()));
    }
    ~Frame() {
        screen.reset();
        QTRY_VERIFY_WITH_TIMEOUT((!editor.isProcessing()), test::kStateTimeoutMs);
    }
    // The control a user (or assistive technology) knows by this name.
    QAbstractButton* named(const QString& name, QWidget* within = nullptr) const {
        if (within == nullptr) within = screen.get();
        for (QAbstractButton* w : within->findChildren<QAbstractButton*>())
            if (w->accessibleName() == name && w->isVisibleTo(screen.get())) return w;
        qFatal("nothing named \"%s\"", qPrintable(name));
    }
    ui::CropController& crop() const { return screen->cropController(); }
    bool barsShown() const {
        return screen->cropControlsBar()->isVisible() && screen->cropConfirmBar()->isVisible();
    }
    void enterCrop() {
        QTest::mouseClick(named("Crop / Free Rotate"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(barsShown(), test::kStateTimeoutMs);
    }
};

QJsonObject cropRotateOf(const FakeCoreCall& c) {
    return QJsonDocument::fromJson(Calls::textAt(c).toUtf8()).object()["CropRotate"].toObject();
}

}  // namespace

class CropFlowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeCore> fake_;
    QTemporaryDir config_;

private slots:
    void initTestCase() {
        qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());  // the settings of this run only
        fake_ = test::startFakeCore();
    }
    void init() {
        fake_->reset();
        test::ordinaryEditorAnswers(*fake_, test::previewReply(40, 30));
        fake_->byDefault(fn::execute_command, ok().text("cmd_1"));
    }
    void cleanup() { test::finishCalls(); }

    void theBarsSendWhatTheyShowOnApply() {
        Frame f;
        QVERIFY(!f.barsShown());
        f.enterCrop();
        QVERIFY(f.crop().isActive());
        // Under the top bar, and under the main row at the bottom of the window.
        QCOMPARE(f.screen->cropControlsBar()->geometry().top(), f.screen->topBar()->geometry().bottom() + 1);
        QCOMPARE(f.screen->cropConfirmBar()->geometry().bottom(), f.screen->height() - 1);

        QWidget* bar = f.screen->cropControlsBar();  // the top bar has a quick rotate of the same name
        QTest::mouseClick(f.named("3:2", bar), Qt::LeftButton);
        QTest::mouseClick(f.named("Rotate 90° CW", bar), Qt::LeftButton);
        QTest::mouseClick(f.named("Flip Vertical (⇅)", bar), Qt::LeftButton);
        QCOMPARE(f.screen->cropControlsBar()->angleReadout()->text(), QStringLiteral("+90.0°"));
        QAbstractButton* apply = f.named("Apply");
        apply->setFocus(Qt::MouseFocusReason);
        QTest::mouseClick(apply, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!f.barsShown(), test::kStateTimeoutMs);
        QVERIFY(!f.crop().isActive());
        // The focus that was on Apply goes to the picture.
        QCOMPARE(f.screen->focusWidget(), f.screen->findChild<ui::DevelopViewport*>());
        QCOMPARE(f.editor.image().activeTool(), models::EditorTool::pointer);

        Calls calls(*fake_);
        QCOMPARE(calls.count(fn::execute_command), 1);
        const QJsonObject command = cropRotateOf(calls.last(fn::execute_command));
        const QJsonObject rect = command["new_crop"].toObject();
        // 3:2 out of the 4:3 photo: its whole width, 8/9 of its height about the middle.
        QCOMPARE(rect["x"].toDouble(), 0.0);
        QVERIFY(std::abs(rect["y"].toDouble() - 1.0 / 18) < 1e-9);
        QCOMPARE(rect["width"].toDouble(), 1.0);
        QVERIFY(std::abs(rect["height"].toDouble() - 8.0 / 9) < 1e-9);
        const QJsonObject turn = command["new_rotation"].toObject();
        QCOMPARE(turn["degrees"].toDouble(), 90.0);
        QCOMPARE(turn["flip_horizontal"].toBool(), false);
        QCOMPARE(turn["flip_vertical"].toBool(), true);
        QCOMPARE(f.editor.image().appliedCrop().degrees, 90.0);
    }

    void aRejectedApplyKeepsTheBars() {
        Frame f;
        f.enterCrop();
        fake_->script(fn::execute_command, test::Wire().u8(1).text("Command execution failed: database is locked"));
        QTest::mouseClick(f.named("Apply"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(ui::VornSnackBar::current(f.screen.get()) != nullptr, test::kStateTimeoutMs);
        QCOMPARE(ui::VornSnackBar::current(f.screen.get())->text(),
                 QStringLiteral("Crop failed: Command execution failed: database is locked"));
        QVERIFY(f.barsShown());
        QVERIFY(f.crop().isActive());
        QCOMPARE(f.editor.image().activeTool(), models::EditorTool::crop);
    }

    // Cancel, or the crop button tapped again, leaves crop mode and sends nothing.
    void leavingWithoutApplyingSendsNothing_data() {
        QTest::addColumn<QString>("control");
        QTest::newRow("cancel") << "Cancel";
        QTest::newRow("crop button") << "Crop / Free Rotate";
    }
    void leavingWithoutApplyingSendsNothing() {
        QFETCH(QString, control);
        Frame f;
        f.enterCrop();
        QTest::mouseClick(f.named("1:1"), Qt::LeftButton);
        QTest::mouseClick(f.named(control), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!f.barsShown(), test::kStateTimeoutMs);
        QVERIFY(!f.crop().isActive());
        QCOMPARE(f.editor.image().activeTool(), models::EditorTool::pointer);
        test::settle();
        QCOMPARE(Calls(*fake_).count(fn::execute_command), 0);
        // Back in, the frame starts from the applied (uncropped) photo again.
        f.enterCrop();
        QCOMPARE(f.crop().ratio(), ui::CropRatio::original);
        QCOMPARE(f.crop().cropRect(), f.crop().imageBounds());
    }
};

QTEST_MAIN(CropFlowTest)
#include "crop_flow_test.moc"
