// A drag on the Exposure slider against the real core library (libcorlith_ffi.so of this build),
// on a catalog in a temporary XDG_DATA_HOME and a photo made by the fixture generator: the viewport
// shows the picture changing while the pointer moves, before any release; the release makes one
// history entry with the row's label and the sharp frame comes back; undo moves the slider back.
// The grabs are saved as PNG files for a person to look at.
#include <QDir>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <memory>

#include "core_client/core_lib.hpp"
#include "develop_support.hpp"
#include "image_fixtures.hpp"
#include "services/editor_state.hpp"
#include "support/fake_core.hpp"
#include "support/real_core.hpp"
#include "ui/develop/param_slider.hpp"
#include "ui/develop/tone_panel.hpp"
#include "ui/develop/viewport.hpp"
#include "ui/kit/kit_assets.hpp"
#include "ui/kit/slider.hpp"
#include "ui/kit/vornui_theme.hpp"

using namespace corlith;
using services::EditorState;
namespace dv = corlith::test::develop;
namespace fx = velquin::fixtures;

namespace {

// The mean luminance (0..255) of the picture's part of a grab.
double meanLuma(const QImage& grab, const QRectF& where) {
    const QRect r = where.toAlignedRect().intersected(grab.rect()).adjusted(4, 4, -4, -4);
    double sum = 0;
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); y += 3)
        for (int x = r.left(); x <= r.right(); x += 3) {
            const QRgb p = grab.pixel(x, y);
            sum += 0.2126 * qRed(p) + 0.7152 * qGreen(p) + 0.0722 * qBlue(p);
            ++n;
        }
    return n ? sum / n : 0;
}

}  // namespace

class DragRealCoreTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<EditorState> editor_;

private slots:
    void initTestCase() {
        test::startRealCore(dir_, CORE_LIBRARY_DIR, editor_, 60000);
    }

    void cleanupTestCase() { test::stopRealCore(editor_); }

    void thePictureFollowsTheDrag() {
        const QString photo = dir_.filePath("photo.jpg");
        EditorState& e = *editor_;
        test::openPhoto(e, photo, fx::gradient(1600, 1200), 95, 60000);
        if (QTest::currentTestFailed()) return;

        QWidget window;
        auto [viewport, panel] = dv::developWindow(window, e);
        window.resize(1200, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY_WITH_TIMEOUT((!e.isProcessing()), 60000);

        const QImage before = viewport->grab().toImage();
        const double lumaBefore = meanLuma(before, viewport->drawnRect());

        ui::ParamSlider* exposure = panel->row("exposure");
        ui::VornSlider* s = exposure->slider();
        const int y = s->height() / 2;
        const int from = int(s->thumbCenter().x());
        QTest::mousePress(s, Qt::LeftButton, {}, QPoint(from, y));
        std::vector<double> lumas;
        QImage during;
        // Eight steps of four pixels to the right (a step of the row each, 0.20 EV), each waiting
        // for the shown picture to change.
        constexpr int kStepPx = 4;
        for (int i = 1; i <= 8; ++i) {
            const qint64 shown = e.image().previewImage().cacheKey();
            QTest::mouseMove(s, QPoint(from + i * kStepPx, y));
            test::until([&] { return e.image().previewImage().cacheKey() != shown; }, 60000);
            QCoreApplication::processEvents();
            during = viewport->grab().toImage();
            lumas.push_back(meanLuma(during, viewport->drawnRect()));
        }
        QVERIFY(e.image().historyEntries().empty());  // nothing committed while dragging
        QCOMPARE(e.image().previewImage().width(), 720);  // the live frame
        QVERIFY2(lumas.front() > lumaBefore + 1, qPrintable(QString("%1 -> %2").arg(lumaBefore).arg(lumas.front())));
        QVERIFY2(lumas.back() > lumas.front() + 5, qPrintable(QString("%1 -> %2").arg(lumas.front()).arg(lumas.back())));

        QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(from + 8 * kStepPx, y));
        QTRY_VERIFY_WITH_TIMEOUT((!e.isProcessing() && e.image().previewImage().width() == 1600), 60000);
        const QImage after = viewport->grab().toImage();
        QCOMPARE(e.image().historyEntries().size(), std::size_t(1));
        const double value = e.image().paramValue(u"exposure");
        QCOMPARE(value, 1.6);
        QCOMPARE(e.image().historyEntries()[0].label, QString("Exposure ") + ui::formatFixed(value, 2));
        QCOMPARE(exposure->field()->text(), ui::formatFixed(value, 2));

        const QString artefacts = QStringLiteral(ARTEFACT_DIR);
        QDir().mkpath(artefacts);
        QVERIFY(before.save(artefacts + "/drag_before.png"));
        QVERIFY(during.save(artefacts + "/drag_during.png"));
        QVERIFY(after.save(artefacts + "/drag_after_release.png"));
        QVERIFY(window.grab().toImage().save(artefacts + "/drag_window.png"));

        test::await(e.image().undo(), 60000);
        QCOMPARE(s->value(), 0.0);
        QCOMPARE(exposure->field()->text(), QString("0.00"));

        // A RAW file shows too, fitted afresh, and a slider moves it.
        const QString raw = dir_.filePath("shot.dng");
        fx::DngOptions options;
        options.width = 640;
        options.height = 480;
        auto dng = fx::write_dng(raw.toStdString(), options);
        QVERIFY2(dng, dng ? "" : dng.error().c_str());
        QVERIFY(test::await(e.image().openImage(raw), 60000));
        QTRY_VERIFY_WITH_TIMEOUT((!e.isProcessing()), 60000);
        QVERIFY(viewport->geometry().isFitted());
        QCOMPARE(viewport->geometry().content(), QSizeF(e.image().previewImage().size()));
        const QImage rawShown = viewport->grab().toImage();
        QVERIFY(rawShown.save(artefacts + "/raw_open.png"));
        const double rawLuma = meanLuma(rawShown, viewport->drawnRect());
        QVERIFY(test::await(e.image().adjustTone({{"exposure", 1.5}}, "Exposure 1.50"), 60000));
        QCOMPARE(s->value(), 1.5);
        QVERIFY(meanLuma(viewport->grab().toImage(), viewport->drawnRect()) > rawLuma + 1);
    }
};

QTEST_MAIN(DragRealCoreTest)
#include "drag_real_core_test.moc"
