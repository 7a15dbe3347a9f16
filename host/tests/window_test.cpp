// The main window's place: the fitting rules on a table of screens, then the window itself on Qt's
// offscreen platform with one 1920 x 1080 screen at twice the scale (as ctest runs it): the first
// start fits the screen, a window comes back where it was closed, and a place off every screen
// falls back to the first start's.
#include <QApplication>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <optional>
#include <vector>

#include "main_window.hpp"
#include "window_place.hpp"

Q_DECLARE_METATYPE(std::optional<QRect>)
Q_DECLARE_METATYPE(std::vector<QRect>)

using corlith::host::MainWindow;
using corlith::host::windowPlace;

namespace {

const QRect kFirstStart(10, 10, 1280, 720);
// How long a wait for the window's frame may last on a loaded machine; a frame that comes ends it.
constexpr int kStateTimeoutMs = 30000;

// A window made as the program makes it, on a data folder without a UI module (so it stays
// empty), then shown.
struct Shown {
    MainWindow window;
    explicit Shown(const QString& dataDir) : window(dataDir, {}, QElapsedTimer()) {
        window.createWindow("Velquin", kFirstStart.topLeft(), kFirstStart.size());
        window.showWindow();
        if (!QTest::qWaitForWindowExposed(&window)) qFatal("the window was not shown");
    }
};

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    static QRect available() { return QGuiApplication::primaryScreen()->availableGeometry(); }
    static void forget() { QSettings().clear(); }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        // The settings of this run only, under the program's own names.
        qputenv("XDG_CONFIG_HOME", dir_.filePath("config").toUtf8());
        QApplication::setOrganizationName("Velquin");
        QApplication::setApplicationName("Velquin");
    }
    void init() { forget(); }

    void places_data() {
        QTest::addColumn<std::optional<QRect>>("saved");
        QTest::addColumn<std::vector<QRect>>("areas");
        QTest::addColumn<QRect>("place");
        const std::vector<QRect> fullHd{QRect(0, 0, 1920, 1040)};          // a panel along the bottom
        const std::vector<QRect> doubled{QRect(0, 0, 960, 540)};           // 1920 x 1080 at scale 2
        const std::vector<QRect> two{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
        QTest::newRow("first start on a large screen") << std::optional<QRect>() << fullHd << kFirstStart;
        QTest::newRow("first start larger than the screen") << std::optional<QRect>() << doubled << QRect(0, 0, 960, 540);
        QTest::newRow("saved, on the screen") << std::optional<QRect>(QRect(300, 200, 1000, 600)) << fullHd
                                              << QRect(300, 200, 1000, 600);
        QTest::newRow("saved, partly past the panel") << std::optional<QRect>(QRect(1200, 800, 1000, 600)) << fullHd
                                                      << QRect(920, 440, 1000, 600);
        QTest::newRow("saved, larger than the screen now") << std::optional<QRect>(QRect(0, 0, 2400, 1400)) << doubled
                                                           << QRect(0, 0, 960, 540);
        QTest::newRow("saved on the second screen") << std::optional<QRect>(QRect(2000, 100, 800, 600)) << two
                                                    << QRect(2000, 100, 800, 600);
        QTest::newRow("saved across two screens: the one showing most") << std::optional<QRect>(QRect(1800, 100, 800, 600))
                                                                        << two << QRect(1920, 100, 800, 600);
        QTest::newRow("saved off every screen") << std::optional<QRect>(QRect(-3000, 2000, 800, 600)) << two << kFirstStart;
        QTest::newRow("saved off every screen, a small screen") << std::optional<QRect>(QRect(5000, 0, 800, 600)) << doubled
                                                                << QRect(0, 0, 960, 540);
        QTest::newRow("an empty saved frame") << std::optional<QRect>(QRect()) << fullHd << kFirstStart;
    }
    void places() {
        QFETCH(std::optional<QRect>, saved);
        QFETCH(std::vector<QRect>, areas);
        QFETCH(QRect, place);
        QCOMPARE(windowPlace(saved, kFirstStart, areas), place);
    }

    // At twice the scale the 1280 x 720 of the first start would need 2560 x 1440 pixels of the
    // 1920 x 1080 screen: the window fits it instead.
    void theFirstWindowFitsTheScreen() {
        QCOMPARE(QGuiApplication::primaryScreen()->geometry().size() * QGuiApplication::primaryScreen()->devicePixelRatio(),
                 QSize(1920, 1080));
        Shown s(dir_.filePath("no-ui"));
        QTRY_VERIFY_WITH_TIMEOUT(available().contains(s.window.frameGeometry()), kStateTimeoutMs);
        QCOMPARE(s.window.frameGeometry().size(), available().size());
    }

    // Moved and resized, closed, made again: the same frame. A frame off every screen is not
    // taken: the window opens at the first start's place.
    void theWindowComesBackWhereItWasClosed() {
        const QRect moved(40, 30, 700, 400);
        {
            Shown s(dir_.filePath("no-ui"));
            s.window.move(moved.topLeft());
            s.window.resize(moved.size() - (s.window.frameGeometry().size() - s.window.size()));
            QTRY_COMPARE_WITH_TIMEOUT(s.window.frameGeometry(), moved, kStateTimeoutMs);
            s.window.close();
        }
        QCOMPARE(QSettings().value(MainWindow::kFrameKey).toRect(), moved);
        {
            Shown s(dir_.filePath("no-ui"));
            QTRY_COMPARE_WITH_TIMEOUT(s.window.frameGeometry(), moved, kStateTimeoutMs);
            s.window.close();
        }
        QSettings().setValue(MainWindow::kFrameKey, QRect(4000, 3000, 700, 400));
        Shown s(dir_.filePath("no-ui"));
        QTRY_COMPARE_WITH_TIMEOUT(s.window.frameGeometry(), QRect(QPoint(0, 0), available().size()), kStateTimeoutMs);
    }
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
