// The Vorn kit on Qt's offscreen platform: the bundled icon font against its own code-point table,
// each control's key, size and colours by pixel probes on grabs, the focus ring after Tab and not
// after a click, the keyboard (Space and Enter on buttons, a slider's keys, arrows on menus,
// Escape), a slider's drag resolution, menu placement near the corners of an 800 x 600 window,
// panel drags beyond the limits, sections that fold, the snack bar, and the splash's life.
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QRawFont>
#include <QCheckBox>
#include <QRadioButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QVariantAnimation>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cmath>
#include <limits>
#include <memory>
#include <set>

#include "support/waits.hpp"
#include "ui/kit/catalog_item.hpp"
#include "ui/kit/icon_button.hpp"
#include "ui/kit/kit_assets.hpp"
#include "ui/kit/label.hpp"
#include "ui/kit/menu.hpp"
#include "ui/kit/module_section.hpp"
#include "ui/kit/panel_header.hpp"
#include "ui/kit/resizable_panel.hpp"
#include "ui/kit/search_field.hpp"
#include "ui/kit/slider.hpp"
#include "ui/kit/snack_bar.hpp"
#include "ui/kit/text_button.hpp"
#include "ui/kit/vorn_style.hpp"
#include "ui/kit/vornui_theme.hpp"
#include "ui/shell/splash_screen.hpp"

using namespace corlith;
using namespace corlith::ui;

namespace {

const VornuiTheme kTheme;

QRgb rgb(QRgb c) { return c | 0xFF000000; }

// `top` (with its alpha) over an opaque `bottom`.
QRgb over(QRgb top, QRgb bottom) {
    const double a = qAlpha(top) / 255.0;
    auto mix = [&](int t, int b) { return int(std::lround(t * a + b * (1 - a))); };
    return qRgb(mix(qRed(top), qRed(bottom)), mix(qGreen(top), qGreen(bottom)), mix(qBlue(top), qBlue(bottom)));
}

QRgb withOpacity(QRgb c, double opacity) { return (c & 0x00FFFFFF) | (QRgb(std::lround(qAlpha(c) * opacity)) << 24); }

bool near(QRgb a, QRgb b, int tolerance = 3) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

QString hex(QRgb c) { return QString::number(rgb(c), 16); }

#define QCOMPARE_COLOR(actual, expected)                                                                 \
    do {                                                                                                 \
        const QRgb got_ = (actual), want_ = (expected);                                                  \
        QVERIFY2(near(rgb(got_), rgb(want_)), qPrintable(QString("%1 is %2, not %3").arg(#actual, hex(got_), hex(want_)))); \
    } while (false)

// An 800 x 600 window on the theme's background, shown.
struct Stage {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    explicit Stage(QSize size = {800, 600}) {
        window->setObjectName("stage");
        window->resize(size);
    }
    // Shown with the pointer in its bottom-right corner, away from the controls.
    void show() {
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get())) qFatal("the stage is not exposed");
        QTest::mouseMove(window.get(), QPoint(window->width() - 1, window->height() - 1));
    }
    // A grab after the layouts have caught up.
    QImage shot() const {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();  // nested layouts take a round each
        return window->grab().toImage();
    }
    QRgb at(QPoint p) const { return rgb(shot().pixel(p)); }
    QRgb at(const QWidget* w, QPoint p) const { return at(w->mapTo(window.get(), p)); }
};

// The pointer onto a widget, as a user would move it.
void hover(QWidget* w) { QTest::mouseMove(w, w->rect().center()); }
void unhover(QWidget* window) { QTest::mouseMove(window, QPoint(window->width() - 1, window->height() - 1)); }

// The brightest pixel of a region: where a glyph's stroke is fully covered.
QRgb brightest(const QImage& image, QRect region) {
    QRgb best = 0;
    int bestSum = -1;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x) {
            const QRgb c = image.pixel(x, y);
            const int sum = qRed(c) + qGreen(c) + qBlue(c);
            if (sum > bestSum) bestSum = sum, best = c;
        }
    return rgb(best);
}

bool contains(const QImage& image, QRect region, QRgb color, int tolerance = 3) {
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            if (near(rgb(image.pixel(x, y)), color, tolerance)) return true;
    return false;
}

// A key press (and its release) with the focus widget as target.
void key(QWidget* w, Qt::Key k, bool release = true) {
    QTest::keyPress(w, k);
    if (release) QTest::keyRelease(w, k);
}

// What an open menu reports: spies on both its signals from the moment it opens.
class MenuAnswer {
public:
    explicit MenuAnswer(VornMenu* menu) : menu_(menu), chosen_(menu, &VornMenu::chosen), dismissed_(menu, &VornMenu::dismissed) {}
    // Waits for the report; true when the menu reported exactly once and then went.
    bool reported() {
        return QTest::qWaitFor([this] { return !menu_ && count() > 0; }, test::kStateTimeoutMs) && count() == 1;
    }
    // The chosen row's value; nothing when the menu was dismissed.
    std::optional<QVariant> value() const {
        if (chosen_.isEmpty()) return std::nullopt;
        return chosen_.at(0).at(0);
    }

private:
    int count() const { return int(chosen_.count() + dismissed_.count()); }
    QPointer<VornMenu> menu_;
    QSignalSpy chosen_, dismissed_;
};

// The name of an accessible child of a widget, as assistive technology reads it.
QString accessibleChildName(QWidget* w, int child) {
    QAccessibleInterface* parent = QAccessible::queryAccessibleInterface(w);
    QAccessibleInterface* c = parent ? parent->child(child) : nullptr;
    return c ? c->text(QAccessible::Name) : QString();
}

QJsonObject codepointsJson() {
    QFile f(LUCIDE_CODEPOINTS);
    if (!f.open(QIODevice::ReadOnly)) qFatal("cannot read %s", LUCIDE_CODEPOINTS);
    return QJsonDocument::fromJson(f.readAll()).object();
}

}  // namespace

class KitTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(loadKitFonts());
        installAppTheme(*qApp, buildVornuiTheme());
    }

    // --- fonts and glyphs ---

    // Every glyph the screens draw is the font's glyph of that name, and the bundled font has it.
    void theGlyphsAreTheFontsOwn() {
        const QJsonObject table = codepointsJson();
        QFile font(kIconFontResource);
        QVERIFY(font.open(QIODevice::ReadOnly));
        const QRawFont raw(font.readAll(), 16);
        QVERIFY(raw.isValid());
        QCOMPARE(raw.familyName(), QString("lucide"));
        for (const glyph::Named& g : glyph::all()) {
            QVERIFY2(table.contains(g.name), g.name);
            QCOMPARE(char32_t(table.value(g.name).toInt()), g.codePoint);
            QVERIFY2(raw.supportsCharacter(uint(g.codePoint)), g.name);
        }
        // The code points the screens name by number are among them.
        std::set<char32_t> named;
        for (const glyph::Named& g : glyph::all()) named.insert(g.codePoint);
        for (char32_t c : {0xE06C, 0xE06D, 0xE06E, 0xE06F, 0xE0D7, 0xE0F6, 0xE13D, 0xE151, 0xE1B2, 0xE412})
            QVERIFY2(named.count(c), qPrintable(QString::number(uint(c), 16)));
        // "Lucide" finds the bundled font.
        QVERIFY(QFontInfo(vorn::iconFont(14)).exactMatch());
    }

    // The texts the fallback fonts are there for: the splash tips' light bulb and the Thai title.
    void theFallbackFontsCoverTheirTexts_data() {
        QTest::addColumn<uint>("codePoint");
        QTest::newRow("light bulb of the tips") << 0x1F4A1u;
        QTest::newRow("Thai") << 0x0E09u;
    }
    void theFallbackFontsCoverTheirTexts() {
        QFETCH(uint, codePoint);
        bool covered = false;
        for (const QString& family : QFontDatabase::families()) {
            QFont f(family);
            f.setPixelSize(12);
            if (QRawFont::fromFont(f).supportsCharacter(codePoint)) covered = true;
        }
        QVERIFY2(covered, qPrintable(QString("no installed font covers U+%1").arg(codePoint, 4, 16, QChar('0'))));
    }

    void theProgramHasItsIcon() {
        const QImage icon(kAppIconResource);
        QCOMPARE(icon.size(), QSize(256, 256));
        QVERIFY(!appIcon().isNull());
        // The lens ring's gradient runs from the light accent at (48, 48) to the accent at (208, 208).
        QCOMPARE_COLOR(icon.pixel(128, 50), lerpColor(kTheme.accentLight, kTheme.accent, (80 + 2) / 320.0));
    }

    // --- VornIconButton ---

    void iconButtonStates_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("hovered");
        QTest::addColumn<bool>("pressed");
        QTest::addColumn<uint>("fill");     // the box's background
        QTest::addColumn<uint>("glyph");    // the glyph's fully covered pixels
        QTest::addColumn<int>("cursor");
        const QRgb bg = kTheme.background;
        QTest::newRow("idle") << true << false << false << uint(bg) << uint(kTheme.foreground) << int(Qt::PointingHandCursor);
        QTest::newRow("hovered") << true << true << false << uint(kTheme.hover) << uint(kTheme.foreground)
                                 << int(Qt::PointingHandCursor);
        QTest::newRow("pressed") << true << true << true << uint(kTheme.pressedFill) << uint(kTheme.foreground)
                                 << int(Qt::PointingHandCursor);
        QTest::newRow("disabled and hovered: no background, muted at 40 %")
            << false << true << false << uint(bg) << uint(over(withOpacity(kTheme.mutedForeground, 0.4), bg))
            << int(Qt::ForbiddenCursor);
    }
    void iconButtonStates() {
        QFETCH(bool, enabled);
        QFETCH(bool, hovered);
        QFETCH(bool, pressed);
        QFETCH(uint, fill);
        QFETCH(uint, glyph);
        QFETCH(int, cursor);
        Stage stage;
        auto* b = new VornIconButton(glyph::kPlus, "Import Folder", stage.window.get());
        b->move(100, 100);
        b->setGlyphSize(32);  // strokes wide enough to cover whole pixels
        b->setEnabled(enabled);
        stage.show();
        QCOMPARE(b->size(), QSize(48, 48));
        QCOMPARE(b->accessibleName(), QString("Import Folder"));
        QCOMPARE(b->toolTip(), QString("Import Folder"));
        QCOMPARE(int(b->cursor().shape()), cursor);
        QCOMPARE(b->focusPolicy(), enabled ? Qt::StrongFocus : Qt::NoFocus);
        if (hovered) hover(b);
        QCOMPARE(b->isHovered(), hovered);
        if (pressed) QTest::mousePress(b, Qt::LeftButton, {}, b->rect().center());
        QTRY_VERIFY_WITH_TIMEOUT(test::animationsDone(stage.window.get()), test::kStateTimeoutMs);
        const QImage shot = stage.shot();
        QCOMPARE_COLOR(shot.pixel(103, 124), fill);  // inside the box, clear of the glyph
        QCOMPARE_COLOR(brightest(shot, QRect(108, 108, 32, 32)), glyph);
        if (pressed) {
            // Scaled to 0.97 about its centre: the outermost pixel row is only partly covered.
            QVERIFY(!near(rgb(shot.pixel(124, 100)), kTheme.pressedFill, 1));
            QTest::mouseRelease(b, Qt::LeftButton, {}, b->rect().center());
        }
    }

    void iconButtonSizes_data() {
        QTest::addColumn<int>("glyphSize");
        QTest::addColumn<QMargins>("insets");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QSize>("size");
        QTest::newRow("default") << 16 << QMargins(8, 8, 8, 8) << QSize(32, 32) << QSize(32, 32);
        QTest::newRow("no insets, at least 24") << 14 << QMargins() << QSize(24, 24) << QSize(24, 24);
        QTest::newRow("a larger glyph grows it") << 24 << QMargins(8, 8, 8, 8) << QSize(32, 32) << QSize(40, 40);
    }
    void iconButtonSizes() {
        QFETCH(int, glyphSize);
        QFETCH(QMargins, insets);
        QFETCH(QSize, minimum);
        QFETCH(QSize, size);
        VornIconButton b(glyph::kX, "Close");
        b.setGlyphSize(glyphSize);
        b.setInsets(insets);
        b.setMinimumBoxSize(minimum);
        QCOMPARE(b.sizeHint(), size);
    }

    // Keyboard traversal shows the ring; a click gives focus without one.
    void theFocusRingShowsForKeyboardFocusOnly_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("ring");
        QTest::newRow("Tab") << "tab" << true;
        QTest::newRow("Shift+Tab") << "backtab" << true;
        QTest::newRow("click") << "click" << false;
        QTest::newRow("click, away, then Tab back") << "click-tab" << true;
    }
    void theFocusRingShowsForKeyboardFocusOnly() {
        QFETCH(QString, how);
        QFETCH(bool, ring);
        Stage stage;
        auto* a = new VornIconButton(glyph::kUndo, "Undo (Ctrl+Z)", stage.window.get());
        auto* b = new VornIconButton(glyph::kRedo, "Redo (Ctrl+Y)", stage.window.get());
        auto* c = new VornIconButton(glyph::kX, "Close Image", stage.window.get());
        a->move(100, 100);
        b->move(200, 100);
        c->move(300, 100);
        stage.show();
        stage.window->activateWindow();
        if (how == "tab") {
            a->setFocus();
            QTest::keyClick(a, Qt::Key_Tab);
        } else if (how == "backtab") {
            c->setFocus();
            QTest::keyClick(c, Qt::Key_Backtab);
        } else if (how == "click") {
            QTest::mouseClick(b, Qt::LeftButton);
        } else {
            QTest::mouseClick(b, Qt::LeftButton);
            QTest::keyClick(b, Qt::Key_Tab);
            QTest::keyClick(c, Qt::Key_Backtab);
        }
        QVERIFY(b->hasFocus());
        QCOMPARE(b->focusRingVisible(), ring);
        const QImage shot = stage.shot();
        // The hard ring: two pixels just outside the box; its glow beyond them.
        QCOMPARE_COLOR(shot.pixel(199, 116), ring ? kTheme.accent : kTheme.background);
        QCOMPARE_COLOR(shot.pixel(232, 116), ring ? kTheme.accent : kTheme.background);
        QVERIFY(near(rgb(shot.pixel(196, 116)), kTheme.background, 2) != ring);
        QVERIFY(!a->focusRingVisible() && !c->focusRingVisible());
        QCOMPARE_COLOR(shot.pixel(99, 116), kTheme.background);
        // Leaving takes the ring with it.
        QTest::keyClick(b, Qt::Key_Tab);
        QVERIFY(!b->focusRingVisible());
        QCOMPARE_COLOR(stage.at(QPoint(199, 116)), kTheme.background);
    }

    void buttonsActivateOnSpaceAndEnter_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Space") << int(Qt::Key_Space);
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
    }
    void buttonsActivateOnSpaceAndEnter() {
        QFETCH(int, key);
        Stage stage;
        auto* b = new VornIconButton(glyph::kCrop, "Crop / Free Rotate", stage.window.get());
        stage.show();
        QSignalSpy clicked(b, &QAbstractButton::clicked);
        b->setFocus(Qt::TabFocusReason);
        QTest::keyClick(b, Qt::Key(key));
        QTRY_COMPARE_WITH_TIMEOUT(clicked.count(), 1, test::kStateTimeoutMs);
        // Space clicks on its release; Enter with a modifier is no click, nor one on its way (an
        // animated click holds the button down until it comes).
        QTest::keyClick(b, Qt::Key(key), Qt::ShiftModifier);
        QCOMPARE(clicked.count(), key == Qt::Key_Space ? 2 : 1);
        QVERIFY(!b->isDown());
    }

    // The kit's other buttons (text buttons, section headers) take Enter and Return as a click too.
    void textButtonsClickOnEnter_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
    }
    void textButtonsClickOnEnter() {
        QFETCH(int, key);
        Stage stage;
        auto* button = new VornTextButton("Save Preset", VornTextButton::Look::filled, glyph::kPlus, stage.window.get());
        auto* section = new VornModuleSection("Basic", true, stage.window.get());
        section->move(0, 100);
        stage.show();
        stage.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(stage.window.get()));
        QSignalSpy clicked(button, &QAbstractButton::clicked);
        button->setFocus(Qt::TabFocusReason);
        QVERIFY(button->hasFocus());
        QTest::keyClick(button, Qt::Key(key));
        QCOMPARE(clicked.count(), 1);
        section->header()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(section->header(), Qt::Key(key));
        QVERIFY(!section->isExpanded());
    }

    void aDisabledButtonTakesNoFocusNorClicks() {
        Stage stage;
        auto* a = new VornIconButton(glyph::kUndo, "Undo (Ctrl+Z)", stage.window.get());
        auto* b = new VornIconButton(glyph::kRedo, "Redo (Ctrl+Y)", stage.window.get());
        auto* c = new VornIconButton(glyph::kX, "Close Image", stage.window.get());
        b->move(50, 0);
        c->move(100, 0);
        b->setEnabled(false);
        stage.show();
        QSignalSpy clicked(b, &QAbstractButton::clicked);
        a->setFocus();
        QTest::keyClick(a, Qt::Key_Tab);
        QVERIFY(c->hasFocus());
        QTest::mouseClick(b, Qt::LeftButton);
        QCOMPARE(clicked.count(), 0);
        QVERIFY(!b->focusRingVisible());
    }

    // --- VornSlider ---

    void sliderLooks() {
        Stage stage;
        auto* s = new VornSlider(stage.window.get());
        s->setGeometry(100, 100, 232, 32);
        s->setRange(0, 100);
        s->setValue(50);
        stage.show();
        const QPoint c = s->thumbCenter().toPoint();
        QCOMPARE(c, QPoint(116, 16));
        const QImage shot = s->grab().toImage();
        QCOMPARE_COLOR(shot.pixel(60, 16), kTheme.accent);        // the track before the thumb
        QCOMPARE_COLOR(shot.pixel(170, 16), kTheme.borderStrong);  // after it
        QCOMPARE_COLOR(shot.pixel(60, 12), kTheme.background);    // the track is 3 px high
        QCOMPARE_COLOR(shot.pixel(c.x(), c.y() - 4), kTheme.accent);  // the dot, radius 5.5
        QCOMPARE_COLOR(shot.pixel(c.x(), c.y() - 8), kTheme.background);
        // Hovered: the ring (radius 8.5, 2 px, 70 %) and the halo under it.
        hover(s);
        QTRY_VERIFY_WITH_TIMEOUT(test::animationsDone(stage.window.get()), test::kStateTimeoutMs);
        const QImage hovered = s->grab().toImage();
        QVERIFY(s->isHovered());
        const QRgb ring = rgb(hovered.pixel(c.x(), c.y() - 9));
        QVERIFY2(qBlue(ring) > 120 && qBlue(ring) < qBlue(kTheme.accent), qPrintable(hex(ring)));
        const QRgb halo = rgb(hovered.pixel(c.x(), c.y() - 12));
        QVERIFY2(qBlue(halo) > qBlue(kTheme.background) + 10 && qBlue(halo) < qBlue(ring), qPrintable(hex(halo)));
    }

    // A hovered or held thumb is drawn from a kept picture of its marks: wherever its centre falls
    // between pixels and at any scale, it looks as the marks drawn straight do (a painter with an
    // shear too small to see draws them so), to within an eighth of a pixel's antialiasing.
    void sliderThumbPictures_data() {
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("zoom");  // the painter's own scale, as a render into a larger picture has
        QTest::addColumn<bool>("held");
        for (double scale : {1.0, 1.25, 2.0})
            for (bool held : {false, true})
                QTest::addRow("%g%s", scale, held ? " held" : " hovered") << scale << 1.0 << held;
        QTest::addRow("1 zoomed 1.5 held") << 1.0 << 1.5 << true;
        QTest::addRow("2 zoomed 0.75 hovered") << 2.0 << 0.75 << false;
    }
    void sliderThumbPictures() {
        QFETCH(double, scale);
        QFETCH(double, zoom);
        QFETCH(bool, held);
        Stage stage;
        auto* s = new VornSlider(stage.window.get());
        s->setGeometry(100, 100, 232, 32);
        s->setRange(0, 100);
        stage.show();
        hover(s);
        if (held) QTest::mousePress(s, Qt::LeftButton, {}, s->thumbCenter().toPoint());
        QTRY_VERIFY_WITH_TIMEOUT(test::animationsDone(stage.window.get()), test::kStateTimeoutMs);
        auto draw = [&](bool straight) {
            QImage image((QSizeF(s->size()) * scale * zoom).toSize(), QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(scale);
            image.fill(kTheme.background);
            QPainter p(&image);
            p.scale(zoom, zoom);
            if (straight) p.shear(0, 1e-9);
            s->render(&p, {}, {}, QWidget::DrawChildren);
            return image;
        };
        for (double value : {50.0, 50.3, 50.55, 50.8, 3.0}) {
            s->setValue(value);
            const QImage kept = draw(false), straight = draw(true);
            int worst = 0;
            for (int y = 0; y < kept.height(); ++y)
                for (int x = 0; x < kept.width(); ++x) {
                    const QRgb a = kept.pixel(x, y), b = straight.pixel(x, y);
                    worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                      std::abs(qBlue(a) - qBlue(b))});
                }
            QVERIFY2(worst <= 12, qPrintable(QStringLiteral("at %1 a channel differs by %2").arg(value).arg(worst)));
        }
        if (held) QTest::mouseRelease(s, Qt::LeftButton, {}, s->thumbCenter().toPoint());
    }

    // A value outside the range shows at the nearer end and reports nothing.
    void sliderValuesOutsideTheRange_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("x");
        QTest::newRow("below") << -5.0 << 16;
        QTest::newRow("above") << 15.0 << 216;
        QTest::newRow("inside") << 2.5 << 66;
    }
    void sliderValuesOutsideTheRange() {
        QFETCH(double, value);
        QFETCH(int, x);
        VornSlider s;
        s.resize(232, 32);
        QSignalSpy changed(&s, &VornSlider::changed);
        s.setRange(0, 10);
        s.setValue(value);
        QCOMPARE(s.thumbCenter().x(), double(x));
        QCOMPARE(s.value(), value);
        QCOMPARE(changed.count(), 0);
    }

    // Assistive technology reads the slider as a slider with its name, value and range, and a
    // value it sets is one gesture, clamped and on the slider's steps; a disabled slider takes none.
    void sliderIsReadAndSetThroughAccessibility() {
        QWidget window;
        auto* s = new VornSlider(&window);
        s->setAccessibleName(QStringLiteral("Exposure"));
        s->setRange(-5, 5);
        s->setDivisions(100);
        s->setValue(1.5);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(s);
        QVERIFY(a);
        QCOMPARE(a->role(), QAccessible::Slider);
        QCOMPARE(a->text(QAccessible::Name), QString("Exposure"));
        QCOMPARE(a->text(QAccessible::Value), QString("1.5"));
        QAccessibleValueInterface* v = a->valueInterface();
        QVERIFY(v);
        QCOMPARE(v->minimumValue().toDouble(), -5.0);
        QCOMPARE(v->maximumValue().toDouble(), 5.0);
        QCOMPARE(v->currentValue().toDouble(), 1.5);
        QSignalSpy started(s, &VornSlider::changeStarted), ended(s, &VornSlider::changeEnded);
        v->setCurrentValue(2.04);
        QCOMPARE(started.count(), 1);
        QCOMPARE(started.first().first().toDouble(), 1.5);
        QCOMPARE(ended.count(), 1);
        QCOMPARE(s->value(), 2.0);  // on the slider's steps of 0.1
        v->setCurrentValue(50);
        QCOMPARE(s->value(), 5.0);
        s->setEnabled(false);
        v->setCurrentValue(0);
        QCOMPARE(s->value(), 5.0);
        QCOMPARE(ended.count(), 2);
    }

    // The slider's keys, with and without modifiers: the arrows one step, Page Up and Page Down
    // ten, Home and End the ends; a key held with a modifier is not the slider's.
    void sliderKeys_data() {
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<int>("divisions");  // 0: none
        QTest::addColumn<double>("start");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<double>("after");  // NaN: nothing reported
        QTest::addColumn<bool>("gesture");  // the key is the slider's: a gesture starts and ends
        const double none = std::nan("");
        const int plain = Qt::NoModifier;
        QTest::newRow("Right, 5 % of the range") << -100.0 << 100.0 << 0 << 0.0 << int(Qt::Key_Right) << plain << 10.0 << true;
        QTest::newRow("Left") << -100.0 << 100.0 << 0 << 0.0 << int(Qt::Key_Left) << plain << -10.0 << true;
        QTest::newRow("Up") << 0.0 << 1.0 << 0 << 0.5 << int(Qt::Key_Up) << plain << 0.55 << true;
        QTest::newRow("Down") << 0.0 << 1.0 << 0 << 0.5 << int(Qt::Key_Down) << plain << 0.45 << true;
        QTest::newRow("one division") << 1.0 << 100.0 << 99 << 95.0 << int(Qt::Key_Right) << plain << 96.0 << true;
        QTest::newRow("at the end, nothing") << 0.0 << 1.0 << 4 << 1.0 << int(Qt::Key_Right) << plain << none << true;
        QTest::newRow("clamped at the start") << 0.0 << 1.0 << 0 << 0.02 << int(Qt::Key_Left) << plain << 0.0 << true;
        QTest::newRow("keypad Right") << 0.0 << 10.0 << 10 << 5.0 << int(Qt::Key_Right) << int(Qt::KeypadModifier) << 6.0 << true;
        QTest::newRow("Page Up, ten steps") << -5.0 << 5.0 << 200 << 0.0 << int(Qt::Key_PageUp) << plain << 0.5 << true;
        QTest::newRow("Page Down, ten steps") << -5.0 << 5.0 << 200 << 0.0 << int(Qt::Key_PageDown) << plain << -0.5 << true;
        QTest::newRow("Page Up, clamped at the end") << -5.0 << 5.0 << 200 << 4.8 << int(Qt::Key_PageUp) << plain << 5.0 << true;
        QTest::newRow("Home, the start") << -100.0 << 100.0 << 200 << 12.0 << int(Qt::Key_Home) << plain << -100.0 << true;
        QTest::newRow("End, the end") << -100.0 << 100.0 << 200 << 12.0 << int(Qt::Key_End) << plain << 100.0 << true;
        QTest::newRow("Shift+Right is not the slider's") << 0.0 << 10.0 << 10 << 5.0 << int(Qt::Key_Right) << int(Qt::ShiftModifier) << none << false;
        QTest::newRow("Ctrl+Right is not the slider's") << 0.0 << 10.0 << 10 << 5.0 << int(Qt::Key_Right) << int(Qt::ControlModifier) << none << false;
        QTest::newRow("Ctrl+End is not the slider's") << 0.0 << 10.0 << 10 << 5.0 << int(Qt::Key_End) << int(Qt::ControlModifier) << none << false;
        QTest::newRow("a letter is not the slider's") << 0.0 << 10.0 << 10 << 5.0 << int(Qt::Key_A) << plain << none << false;
    }
    void sliderKeys() {
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(int, divisions);
        QFETCH(double, start);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(double, after);
        QFETCH(bool, gesture);
        Stage stage;
        auto* s = new VornSlider(stage.window.get());
        s->setRange(min, max);
        if (divisions) s->setDivisions(divisions);
        s->setValue(start);
        stage.show();
        s->setFocus(Qt::TabFocusReason);
        QSignalSpy started(s, &VornSlider::changeStarted), changed(s, &VornSlider::changed), ended(s, &VornSlider::changeEnded);
        QTest::keyPress(s, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTest::keyRelease(s, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        if (std::isnan(after)) {
            QCOMPARE(changed.count(), 0);
            QCOMPARE(s->value(), start);
        } else {
            QCOMPARE(changed.count(), 1);
            QVERIFY2(std::abs(changed[0][0].toDouble() - after) < 1e-9, qPrintable(QString::number(changed[0][0].toDouble())));
            QVERIFY(std::abs(s->value() - after) < 1e-9);
        }
        // A key gesture starts and ends, also when nothing changed.
        QCOMPARE(started.count(), gesture ? 1 : 0);
        if (gesture) QCOMPARE(started[0][0].toDouble(), start);
        QCOMPARE(ended.count(), gesture ? 1 : 0);
    }

    // A held key repeats: one gesture, ended by the release, or 500 ms after the last repeat.
    void aHeldArrowKeyIsOneGesture() {
        Stage stage;
        auto* s = new VornSlider(stage.window.get());
        s->setRange(0, 100);
        s->setValue(50);
        stage.show();
        s->setFocus(Qt::TabFocusReason);
        QSignalSpy started(s, &VornSlider::changeStarted), changed(s, &VornSlider::changed), ended(s, &VornSlider::changeEnded);
        auto press = [&](bool repeat) {
            QKeyEvent e(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier, QString(), repeat);
            QApplication::sendEvent(s, &e);
        };
        auto release = [&](bool repeat) {
            QKeyEvent e(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier, QString(), repeat);
            QApplication::sendEvent(s, &e);
        };
        press(false);
        release(true);
        press(true);
        release(true);
        press(true);
        QCOMPARE(changed.count(), 3);
        QCOMPARE(s->value(), 65.0);
        QCOMPARE(started.count(), 1);
        QCOMPARE(ended.count(), 0);
        release(false);
        QCOMPARE(ended.count(), 1);
        QCOMPARE(ended[0][0].toDouble(), 65.0);
        // A release that never comes: the gesture ends on its own, 500 ms after the press (the
        // timer is run out here rather than waited for).
        press(false);
        QCOMPARE(started.count(), 2);
        QTimer& end = s->keyGestureTimer();
        QVERIFY(end.isActive());
        QCOMPARE(end.interval(), VornSlider::kKeyGestureEndMs);
        QCOMPARE(ended.count(), 1);
        end.setInterval(0);
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 2, test::kStateTimeoutMs);
        QCOMPARE(ended[1][0].toDouble(), 70.0);
    }

    void sliderDrags() {
        Stage stage;
        auto* s = new VornSlider(stage.window.get());
        s->setGeometry(0, 0, 232, 32);
        s->setRange(0, 200);
        s->setValue(100);
        stage.show();
        QSignalSpy started(s, &VornSlider::changeStarted), changed(s, &VornSlider::changed), ended(s, &VornSlider::changeEnded);
        QTest::mousePress(s, Qt::LeftButton, {}, QPoint(16, 16));
        QVERIFY(s->isDragging());
        QTest::mouseMove(s, QPoint(66, 16));
        QTest::mouseMove(s, QPoint(400, 16));  // beyond the end
        QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(400, 16));
        QCOMPARE(started.count(), 1);
        QCOMPARE(started[0][0].toDouble(), 100.0);
        QCOMPARE(changed.count(), 3);
        QCOMPARE(changed[0][0].toDouble(), 0.0);
        QCOMPARE(changed[1][0].toDouble(), 50.0);
        QCOMPARE(changed[2][0].toDouble(), 200.0);
        QCOMPARE(ended.count(), 1);
        QCOMPARE(ended[0][0].toDouble(), 200.0);
        // Disabled: the pointer and the keys do nothing.
        s->setEnabled(false);
        QTest::mouseClick(s, Qt::LeftButton, {}, QPoint(16, 16));
        QCOMPARE(started.count(), 1);
        QCOMPARE(s->focusPolicy(), Qt::NoFocus);
    }

    // A drag moves the value by the pointer's travel: one division a pixel at most however narrow
    // the track (a wide track's thumb follows the pointer), ten times finer with Shift held, also
    // when Shift is pressed halfway. A press on the thumb takes it where it is.
    void sliderDragResolution_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<int>("divisions");  // 0: none
        QTest::addColumn<double>("perPixel");  // of a plain drag
        // 200 divisions on an 82 px track: one a pixel, not 2.4.
        QTest::newRow("narrow track, many steps") << 114 << -5.0 << 5.0 << 200 << 0.05;
        // 100 divisions on a 400 px track: the track's own scale.
        QTest::newRow("wide track, few steps") << 432 << 0.0 << 100.0 << 100 << 0.25;
        QTest::newRow("no divisions") << 232 << 0.0 << 1.0 << 0 << 0.005;
    }
    void sliderDragResolution() {
        QFETCH(int, width);
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(int, divisions);
        QFETCH(double, perPixel);
        Stage stage;
        auto* s = new VornSlider(stage.window.get());
        s->setGeometry(0, 0, width, 32);
        s->setRange(min, max);
        if (divisions) s->setDivisions(divisions);
        stage.show();
        QVERIFY(std::abs(s->dragPerPixel() - perPixel) < 1e-12);
        const double start = min + (max - min) * 0.3;
        auto send = [&](QEvent::Type type, double x, Qt::KeyboardModifiers modifiers) {
            const QPointF at(x, 16);
            QMouseEvent e(type, at, s->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, modifiers);
            QApplication::sendEvent(s, &e);
        };
        // Pixel by pixel from a press beside the thumb's centre, plain for `plain` pixels, then
        // with Shift for `fine`; the value moved.
        auto drag = [&](int plain, int fine) {
            s->setValue(start);
            QSignalSpy changed(s, &VornSlider::changed);
            double x = s->thumbCenter().x() + 3;
            send(QEvent::MouseButtonPress, x, Qt::NoModifier);
            if (s->value() != start || !changed.isEmpty()) return std::nan("");  // the thumb jumped
            for (int i = 0; i < plain + fine; ++i) send(QEvent::MouseMove, ++x, i < plain ? Qt::NoModifier : Qt::ShiftModifier);
            send(QEvent::MouseButtonRelease, x, Qt::NoModifier);
            return s->value() - start;
        };
        constexpr int kPixels = 40;
        const double plain = drag(kPixels, 0);
        const double fine = drag(0, kPixels);
        QVERIFY2(std::abs(plain - kPixels * perPixel) < 1e-9, qPrintable(QString::number(plain)));
        QVERIFY2(std::abs(fine - plain / VornSlider::kFineDrag) < 1e-9, qPrintable(QString::number(fine)));
        const double both = drag(kPixels, kPixels);
        QVERIFY2(std::abs(both - (plain + fine)) < 1e-9, qPrintable(QString::number(both)));
    }

    // --- VornSearchField ---

    void searchField() {
        Stage stage;
        auto* before = new QLineEdit(stage.window.get());
        before->move(0, 300);
        auto* f = new VornSearchField("Search images...", stage.window.get());
        f->setGeometry(100, 100, 240, 32);
        stage.show();
        QCOMPARE(f->objectName(), QString("vorn_search_ring"));
        QCOMPARE(f->height(), 32);
        QCOMPARE(f->lineEdit()->placeholderText(), QString("Search images..."));
        QCOMPARE(f->lineEdit()->accessibleName(), QString("Search images..."));
        QCOMPARE(int(f->cursor().shape()), int(Qt::IBeamCursor));
        QImage shot = stage.shot();
        QCOMPARE_COLOR(shot.pixel(220, 100), kTheme.border);  // the outline
        QCOMPARE_COLOR(shot.pixel(220, 110), kTheme.panel);   // the field
        QVERIFY(contains(shot, QRect(108, 109, 14, 14), kTheme.mutedForeground, 40));  // the search glyph
        hover(f);
        QTRY_VERIFY_WITH_TIMEOUT(test::animationsDone(stage.window.get()), test::kStateTimeoutMs);
        QCOMPARE_COLOR(stage.at(QPoint(220, 100)), kTheme.borderStrong);
        // Focused: the accent outline and the ring around the field, whatever gave the focus.
        QTest::mouseClick(f->lineEdit(), Qt::LeftButton);
        QVERIFY(f->isFocused());
        QTRY_VERIFY_WITH_TIMEOUT(test::animationsDone(stage.window.get()), test::kStateTimeoutMs);
        shot = stage.shot();
        QCOMPARE_COLOR(shot.pixel(220, 100), kTheme.accent);
        QCOMPARE_COLOR(shot.pixel(220, 99), kTheme.accent);
        QSignalSpy changed(f, &VornSearchField::changed);
        QTest::keyClicks(f->lineEdit(), "ab");
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed[1][0].toString(), QString("ab"));
        f->lineEdit()->setText("set by the caller");  // not an edit
        QCOMPARE(changed.count(), 2);
        before->setFocus();
        QVERIFY(!f->isFocused());
        unhover(stage.window.get());
        QTRY_VERIFY_WITH_TIMEOUT(test::animationsDone(stage.window.get()), test::kStateTimeoutMs);
        QCOMPARE_COLOR(stage.at(QPoint(220, 99)), kTheme.background);
        QCOMPARE_COLOR(stage.at(QPoint(220, 100)), kTheme.border);
    }

    // --- scroll bars ---

    // A scroll bar is all groove, no arrow buttons: the handle starts at the very top and the
    // groove runs to the very bottom; a click beside the handle pages, a drag to the end reaches
    // the last value.
    void scrollBarsAreAllGroove() {
        Stage stage({200, 300});
        auto* area = new QScrollArea(stage.window.get());
        area->setFrameShape(QFrame::NoFrame);
        area->setGeometry(0, 0, 200, 300);
        auto* content = new QWidget;
        content->setFixedSize(150, 1200);
        area->setWidget(content);
        stage.show();
        QScrollBar* bar = area->verticalScrollBar();
        QTRY_VERIFY_WITH_TIMEOUT(bar->isVisible(), test::kStateTimeoutMs);
        QCOMPARE(bar->width(), VornStyle::kScrollBarExtent);
        QCOMPARE(bar->height(), 300);
        const int handle = 300 * bar->pageStep() / (bar->maximum() + bar->pageStep());
        QImage shot = stage.shot();
        const int middle = bar->width() / 2;
        QCOMPARE_COLOR(shot.pixel(bar->mapTo(stage.window.get(), QPoint(middle, 3))), kTheme.borderStrong);
        QCOMPARE_COLOR(shot.pixel(bar->mapTo(stage.window.get(), QPoint(middle, handle + 4))), kTheme.panel);
        QCOMPARE_COLOR(shot.pixel(bar->mapTo(stage.window.get(), QPoint(middle, 298))), kTheme.panel);
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(middle, 290));
        QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->pageStep(), test::kStateTimeoutMs);
        bar->setValue(0);
        QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(middle, 10));
        QTest::mouseMove(bar, QPoint(middle, 10 + 300));
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(middle, 10 + 300));
        QCOMPARE(bar->value(), bar->maximum());
    }

    // A radio button's mark shows on the theme's dark panel: a ring when off, the accent's dot
    // when on.
    void choiceMarksShowOnThePanel_data() {
        QTest::addColumn<bool>("checkBox");
        QTest::newRow("radio button") << false;
        QTest::newRow("check box") << true;
    }
    void choiceMarksShowOnThePanel() {
        QFETCH(bool, checkBox);
        Stage stage({200, 80});
        auto make = [&](const char* text) -> QAbstractButton* {
            if (checkBox) return new QCheckBox(text, stage.window.get());
            return new QRadioButton(text, stage.window.get());
        };
        QAbstractButton* off = make("Off");
        QAbstractButton* on = make("On");
        off->setGeometry(10, 10, 120, 24);
        on->setGeometry(10, 44, 120, 24);
        on->setChecked(true);
        stage.show();
        const QImage shot = stage.shot();
        auto mark = [&](QAbstractButton* r) {
            QStyleOptionButton o;
            o.initFrom(r);
            const auto element = checkBox ? QStyle::SE_CheckBoxIndicator : QStyle::SE_RadioButtonIndicator;
            return r->style()->subElementRect(element, &o, r).translated(r->pos());
        };
        auto brightest = [&](const QRect& box) {
            int best = 0;
            for (int y = box.top(); y <= box.bottom(); ++y)
                for (int x = box.left(); x <= box.right(); ++x) best = std::max(best, qGray(shot.pixel(x, y)));
            return best;
        };
        const QRect offMark = mark(off), onMark = mark(on);
        QVERIFY2(brightest(offMark) >= qGray(kTheme.borderStrong) - 8, "the outline of an unchecked choice is not drawn");
        QVERIFY(qGray(shot.pixel(offMark.center())) < 40);  // hollow
        // The accent fills the checked mark: the dot's middle, or the box beside its check.
        const QRgb fill = shot.pixel(checkBox ? onMark.topLeft() + QPoint(3, onMark.height() - 4) : onMark.center());
        QVERIFY2(qBlue(fill) > qRed(fill) + 30, qPrintable(QString::number(fill, 16)));
    }

    // --- VornPanelHeader ---

    void panelHeader() {
        Stage stage;
        auto* column = new QVBoxLayout(stage.window.get());
        column->setContentsMargins(0, 0, 0, 0);
        auto* plain = new VornPanelHeader("History");
        auto* closable = new VornPanelHeader("Catalog");
        auto* action = new VornIconButton(glyph::kPlus, "Import Folder");
        closable->addAction(action);
        closable->setClosable(true);
        column->addWidget(plain);
        column->addWidget(closable);
        column->addStretch(1);
        stage.show();
        QCOMPARE(plain->height(), 36);
        QVERIFY(plain->closeButton() == nullptr);
        QVERIFY(plain->findChild<VornIconButton*>() == nullptr);
        QCOMPARE(plain->accessibleName(), QString("History"));
        const QImage shot = stage.shot();
        QCOMPARE_COLOR(shot.pixel(400, 35), vorn::kSeparator);  // the bottom border
        QCOMPARE_COLOR(shot.pixel(400, 20), kTheme.panel);
        QVERIFY(contains(shot, QRect(12, 8, 60, 20), kTheme.foreground, 60));  // the title
        VornIconButton* close = closable->closeButton();
        QVERIFY(close);
        QCOMPARE(close->size(), QSize(24, 24));
        QCOMPARE(close->toolTip(), QString("Close"));
        QCOMPARE(close->glyph(), glyph::kX);
        QVERIFY(action->x() < close->x());  // the actions, then the close button
        QCOMPARE(close->x() + close->width(), 800 - 12);
        QSignalSpy closed(closable, &VornPanelHeader::closeRequested);
        QTest::mouseClick(close, Qt::LeftButton);
        QCOMPARE(closed.count(), 1);
    }

    // --- VornLabel ---

    // A label is static text to assistive technology, named by its whole text, in its font and
    // the theme's colour; too narrow, it is cut with an ellipsis and its whole text is its tooltip.
    void labels() {
        Stage stage;
        const QString text = "Editor failed to start";
        auto* label = new VornLabel(text, vorn::textFont(vorn::font::heading), &VornuiTheme::mutedForeground, stage.window.get());
        stage.show();
        label->resize(label->sizeHint());
        QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(label);
        QCOMPARE(a11y->role(), QAccessible::StaticText);
        QCOMPARE(a11y->text(QAccessible::Name), text);
        QCOMPARE(label->palette().color(QPalette::WindowText).rgba(), kTheme.mutedForeground);
        QCOMPARE(QFontInfo(label->font()).pixelSize(), 14);
        QCOMPARE(label->QLabel::text(), text);
        QVERIFY(label->toolTip().isEmpty());
        label->resize(60, label->height());
        QVERIFY(label->QLabel::text().endsWith(QChar(0x2026)));
        QCOMPARE(label->text(), text);
        QCOMPARE(label->toolTip(), text);
        QCOMPARE(a11y->text(QAccessible::Name), text);
    }

    // --- the catalog row's box ---

    void catalogItemBox_data() {
        QTest::addColumn<bool>("selected");
        QTest::addColumn<double>("hovered");
        QTest::addColumn<uint>("fill");
        QTest::addColumn<uint>("border");
        QTest::newRow("idle") << false << 0.0 << uint(kTheme.background) << uint(vorn::kSubtleLine);
        QTest::newRow("hovered") << false << 1.0 << uint(kTheme.hover) << uint(kTheme.borderStrong);
        QTest::newRow("selected") << true << 0.0 << uint(over(kTheme.accentSoft, kTheme.background)) << uint(kTheme.accent);
        QTest::newRow("selected and hovered") << true << 1.0 << uint(over(kTheme.accentSoft, kTheme.background))
                                              << uint(kTheme.accent);
    }
    void catalogItemBox() {
        QFETCH(bool, selected);
        QFETCH(double, hovered);
        QFETCH(uint, fill);
        QFETCH(uint, border);
        QImage image(240, 80, QImage::Format_ARGB32_Premultiplied);
        image.fill(toColor(kTheme.background));
        QPainter p(&image);
        paintCatalogItemBox(p, QRectF(0, 0, 240, 80), selected, hovered, kTheme);
        p.end();
        QCOMPARE_COLOR(image.pixel(120, 0), border);
        QCOMPARE_COLOR(image.pixel(120, 3), fill);
        QCOMPARE_COLOR(image.pixel(0, 0), kTheme.background);  // the rounded corner
    }

    // --- Vorn menus ---

    void menuPlacement_data() {
        QTest::addColumn<QRect>("anchor");  // empty: none
        QTest::addColumn<QSize>("menu");
        QTest::addColumn<QPoint>("at");
        const QSize m(160, 120);
        QTest::newRow("no anchor") << QRect() << m << QPoint(0, 0);
        QTest::newRow("4 px below, left-aligned") << QRect(100, 50, 32, 32) << m << QPoint(100, 86);
        QTest::newRow("right edge: slides left") << QRect(760, 50, 32, 32) << m << QPoint(640, 86);
        QTest::newRow("bottom edge: slides up over the anchor") << QRect(100, 540, 32, 32) << m << QPoint(100, 480);
        QTest::newRow("taller than the window: top at 0") << QRect(100, 540, 32, 32) << QSize(160, 600) << QPoint(100, 0);
        QTest::newRow("anchor left of the window") << QRect(-50, 50, 32, 32) << m << QPoint(0, 86);
    }
    void menuPlacement() {
        QFETCH(QRect, anchor);
        QFETCH(QSize, menu);
        QFETCH(QPoint, at);
        QCOMPARE(vornMenuPosition(anchor.isNull() ? std::nullopt : std::optional(anchor), menu, QSize(800, 600)), at);
    }

    // Open menus near the four corners of an 800 x 600 window stay inside it.
    void menusNearTheCorners_data() {
        QTest::addColumn<QPoint>("button");
        QTest::addColumn<QString>("expect");
        QTest::newRow("top left") << QPoint(10, 10) << "below";
        QTest::newRow("top right") << QPoint(758, 10) << "below, right edge at the window's";
        QTest::newRow("bottom left") << QPoint(10, 558) << "bottom edge at the window's";
        QTest::newRow("bottom right") << QPoint(758, 558) << "both edges at the window's";
    }
    void menusNearTheCorners() {
        QFETCH(QPoint, button);
        QFETCH(QString, expect);
        Stage stage;
        auto* anchor = new VornIconButton(glyph::kDownload, "Export", stage.window.get());
        anchor->move(button);
        stage.show();
        MenuAnswer chosen(showVornMenu(anchor, vornMenuAnchorRect(anchor),
                                   {VornMenuEntry::item("jpg", "JPEG", glyph::kImage), VornMenuEntry::item("png", "PNG", glyph::kImage),
                                    VornMenuEntry::item("tiff", "TIFF", glyph::kImage), VornMenuEntry::separator(),
                                    VornMenuEntry::item("batch", "Batch Export…", glyph::kFolder, false, "export_batch_open")}));
        auto* box = stage.window->findChild<QWidget*>("vorn_menu");
        QVERIFY(box);
        const QRect r = box->geometry();
        QVERIFY2(QRect(0, 0, 800, 600).contains(r), qPrintable(QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())));
        QCOMPARE(r.height(), 4 + 4 * 32 + 9 + 4);
        if (button.y() < 300) QCOMPARE(r.top(), button.y() + 32 + 4);
        else QCOMPARE(r.bottom(), 599);
        if (button.x() < 400) QCOMPARE(r.left(), button.x());
        else QCOMPARE(r.right(), 799);
        QTRY_VERIFY_WITH_TIMEOUT(test::animationsDone(stage.window.get()), test::kStateTimeoutMs);
        const QImage shot = stage.shot();
        QCOMPARE_COLOR(shot.pixel(r.center().x(), r.top()), kTheme.borderStrong);
        QCOMPARE_COLOR(shot.pixel(r.right() - 3, r.top() + 20), kTheme.popover);
        auto* batch = box->findChild<QWidget*>("export_batch_open");
        QVERIFY(batch);
        QCOMPARE(batch->accessibleName(), QString("Batch Export…"));
        QTest::mouseClick(batch, Qt::LeftButton);
        QVERIFY(chosen.reported());
        QCOMPARE(chosen.value().value_or(QVariant()).toString(), QString("batch"));
        QTRY_VERIFY_WITH_TIMEOUT(!stage.window->findChild<QWidget*>("vorn_menu"), test::kStateTimeoutMs);
    }

    // The window's own Escape (crop mode binds one) waits while a menu is open.
    void aMenuTakesEscapeBeforeTheWindowsShortcut() {
        Stage stage;
        int cancelled = 0;
        auto* shortcut = new QShortcut(QKeySequence(Qt::Key_Escape), stage.window.get());
        connect(shortcut, &QShortcut::activated, [&] { ++cancelled; });
        stage.show();
        stage.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(stage.window.get()));
        MenuAnswer chosen(showVornMenu(stage.window.get(), QRect(10, 10, 20, 20), {VornMenuEntry::item(1, "JPEG")}));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(chosen.reported() && !chosen.value());
        QCOMPARE(cancelled, 0);
        QTest::keyClick(stage.window.get(), Qt::Key_Escape);
        QCOMPARE(cancelled, 1);
    }

    void aMenuLargerThanTheWindowIsLimitedToIt() {
        Stage stage({120, 90});
        stage.show();
        std::vector<VornMenuEntry> rows;
        for (int i = 0; i < 6; ++i) rows.push_back(VornMenuEntry::item(i, QString("A rather long label %1").arg(i)));
        MenuAnswer chosen(showVornMenu(stage.window.get(), QRect(10, 10, 20, 20), rows));
        auto* box = stage.window->findChild<QWidget*>("vorn_menu");
        QCOMPARE(box->geometry(), QRect(0, 0, 120, 90));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(chosen.reported() && !chosen.value());
    }

    // Dismissals answer nothing; a choice answers its value; the keyboard reaches every row.
    void menuDismissalsAndKeys_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QVariant>("answer");  // invalid: nothing
        QTest::newRow("Escape") << "escape" << QVariant();
        QTest::newRow("a click outside") << "barrier" << QVariant();
        QTest::newRow("Escape from a row") << "down-escape" << QVariant();
        QTest::newRow("Down, Enter: the first row") << "down-enter" << QVariant("name");
        QTest::newRow("Down, Down, Space: the second") << "down-down-space" << QVariant("date");
        QTest::newRow("Up: the last row") << "up-enter" << QVariant("oldest");
        QTest::newRow("Tab wraps within the menu") << "tab-tab-tab-tab-enter" << QVariant("name");
        QTest::newRow("a click on a row") << "click" << QVariant("date");
        QTest::newRow("the window goes away") << "window" << QVariant();
    }
    void menuDismissalsAndKeys() {
        QFETCH(QString, how);
        QFETCH(QVariant, answer);
        Stage stage;
        auto* anchor = new VornIconButton(glyph::kSearch, "Sort by Date", stage.window.get());
        anchor->move(100, 100);
        stage.show();
        anchor->setFocus(Qt::MouseFocusReason);
        MenuAnswer chosen(showVornMenu(anchor, vornMenuAnchorRect(anchor),
                                   {VornMenuEntry::item("name", "File name"), VornMenuEntry::item("date", "Date", {}, true),
                                    VornMenuEntry::separator(), VornMenuEntry::item("oldest", "Oldest first")}));
        auto* barrier = stage.window->findChild<QWidget*>("vorn_menu_barrier");
        QVERIFY(barrier);
        QCOMPARE(barrier->accessibleName(), QString("Close menu"));
        QCOMPARE(barrier->geometry(), QRect(0, 0, 800, 600));
        auto* box = barrier->findChild<QWidget*>("vorn_menu");
        QVERIFY(box->hasFocus());
        if (how == "barrier") {
            QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(700, 500));
        } else if (how == "click") {
            QTest::mouseClick(box->findChild<QWidget*>("vorn_menu_item_1"), Qt::LeftButton);
        } else if (how == "window") {
            stage.window.reset();
        } else {
            for (const QString& k : how.split('-')) {
                QWidget* target = QApplication::focusWidget();
                QVERIFY(target);
                const Qt::Key code = k == "escape" ? Qt::Key_Escape
                                     : k == "down" ? Qt::Key_Down
                                     : k == "up"   ? Qt::Key_Up
                                     : k == "tab"  ? Qt::Key_Tab
                                     : k == "space" ? Qt::Key_Space
                                                    : Qt::Key_Return;
                QTest::keyClick(target, code);
            }
        }
        QVERIFY(chosen.reported());
        const auto result = chosen.value();
        QCOMPARE(result.has_value(), answer.isValid());
        if (result) QCOMPARE(*result, answer);
        if (stage.window) {
            QTRY_VERIFY_WITH_TIMEOUT(!stage.window->findChild<QWidget*>("vorn_menu_barrier"), test::kStateTimeoutMs);
            QVERIFY(anchor->hasFocus());  // focus goes back where it was, still without a ring
            QVERIFY(!anchor->focusRingVisible());
        }
    }

    // A selected row shows the accent check mark in its slot, not its icon; keyboard focus shows the
    // row's ring, the pointer's hover only its background.
    void menuRowLooks() {
        Stage stage;
        stage.show();
        MenuAnswer chosen(showVornMenu(stage.window.get(), QRect(100, 100, 32, 32),
                                   {VornMenuEntry::item(1, "Date", glyph::kImage, true), VornMenuEntry::item(2, "Size", glyph::kImage)}));
        auto* box = stage.window->findChild<QWidget*>("vorn_menu");
        auto* first = box->findChild<QWidget*>("vorn_menu_item_0");
        auto* second = box->findChild<QWidget*>("vorn_menu_item_1");
        QCOMPARE(first->height(), 32);
        QTRY_VERIFY_WITH_TIMEOUT(test::animationsDone(stage.window.get()), test::kStateTimeoutMs);
        QImage shot = stage.shot();
        const QRect slot1(first->mapTo(stage.window.get(), QPoint(8, 9)), QSize(14, 14));
        const QRect slot2(second->mapTo(stage.window.get(), QPoint(8, 9)), QSize(14, 14));
        QVERIFY(contains(shot, slot1, kTheme.accent, 12));
        QVERIFY(!contains(shot, slot1, kTheme.mutedForeground, 12));
        QVERIFY(contains(shot, slot2, kTheme.mutedForeground, 30));
        QVERIFY(!contains(shot, slot2, kTheme.accent, 12));
        hover(second);
        QTRY_VERIFY_WITH_TIMEOUT(test::animationsDone(stage.window.get()), test::kStateTimeoutMs);
        shot = stage.shot();
        QCOMPARE_COLOR(shot.pixel(second->mapTo(stage.window.get(), QPoint(second->width() - 4, 16))), kTheme.hover);
        QCOMPARE_COLOR(shot.pixel(second->mapTo(stage.window.get(), QPoint(0, 16)) - QPoint(1, 0)), kTheme.popover);
        QTest::keyClick(box, Qt::Key_Down);
        QVERIFY(first->hasFocus());
        QTRY_VERIFY_WITH_TIMEOUT(test::animationsDone(stage.window.get()), test::kStateTimeoutMs);
        shot = stage.shot();
        QCOMPARE_COLOR(shot.pixel(first->mapTo(stage.window.get(), QPoint(0, 16)) - QPoint(1, 0)), kTheme.accent);
        QTest::keyClick(first, Qt::Key_Escape);
        QVERIFY(chosen.reported() && !chosen.value());
    }

    void anchorRects() {
        Stage stage;
        auto* holder = new QWidget(stage.window.get());
        holder->setGeometry(50, 60, 300, 200);
        auto* b = new VornIconButton(glyph::kDownload, "Export", holder);
        b->move(10, 20);
        QVERIFY(!vornMenuAnchorRect(b));  // not laid out yet
        stage.show();
        QCOMPARE(vornMenuAnchorRect(b).value_or(QRect()), QRect(60, 80, 32, 32));
        b->hide();
        QVERIFY(!vornMenuAnchorRect(b));
    }

    // --- the snack bar ---

    void snackBar() {
        Stage stage;
        auto* inner = new QWidget(stage.window.get());
        inner->setGeometry(200, 200, 100, 100);
        stage.show();
        const QPointer<QWidget> innerStays(inner);
        VornSnackBar* bar = VornSnackBar::show(inner, "Import failed: no such folder");
        QCOMPARE(bar->objectName(), QString("vorn_snack_bar"));
        QCOMPARE(bar->parentWidget(), stage.window.get());  // the window's, not the caller's
        QCOMPARE(bar->accessibleName(), QString("Import failed: no such folder"));
        QCOMPARE(bar->durationMs(), 4000);
        const QRect r = bar->geometry();
        QCOMPARE(r.left(), 15);
        QCOMPARE(r.right(), 800 - 15 - 1);
        QCOMPARE(r.bottom(), 600 - 10 - 1);
        // Its time is held while its looks are probed, whatever the machine's speed.
        QTimer* barTime = bar->findChild<QTimer*>();
        QVERIFY(barTime && barTime->isActive());
        QCOMPARE(barTime->interval(), 4000);
        barTime->stop();
        QTRY_VERIFY_WITH_TIMEOUT(test::animationsDone(stage.window.get()), test::kStateTimeoutMs);
        QImage shot = stage.shot();
        QCOMPARE_COLOR(shot.pixel(400, r.top()), kTheme.border);
        QCOMPARE_COLOR(shot.pixel(r.right() - 4, r.center().y()), kTheme.panel);
        QVERIFY(contains(shot, QRect(r.left() + 16, r.top() + 10, 100, r.height() - 20), kTheme.foreground, 60));
        // The next message takes its place; an accent one for a success.
        VornSnackBar* next = VornSnackBar::show(stage.window.get(), "Successfully imported 2 XMP preset(s)",
                                                300, kTheme.accent);
        QCOMPARE(VornSnackBar::current(stage.window.get()), next);
        QTimer* nextTime = next->findChild<QTimer*>();
        QVERIFY(nextTime && nextTime->isActive());
        QCOMPARE(nextTime->interval(), 300);
        nextTime->stop();
        QTRY_VERIFY_WITH_TIMEOUT(stage.window->findChildren<VornSnackBar*>().size() == 1, test::kStateTimeoutMs);
        QVERIFY(innerStays);  // only a message makes way for the next, never the window's other children
        QTRY_VERIFY_WITH_TIMEOUT(test::animationsDone(stage.window.get()), test::kStateTimeoutMs);
        QCOMPARE_COLOR(stage.at(QPoint(r.right() - 4, next->geometry().center().y())), kTheme.accent);
        // Its time runs out: it goes.
        nextTime->start(0);
        QTRY_VERIFY_WITH_TIMEOUT(stage.window->findChildren<VornSnackBar*>().isEmpty(), test::kStateTimeoutMs);
        // It follows the window's size.
        VornSnackBar* again = VornSnackBar::show(stage.window.get(), "Exported to /tmp/export.jpg", 1000);
        stage.window->resize(600, 400);
        QCOMPARE(again->geometry().right(), 600 - 15 - 1);
        QCOMPARE(again->geometry().bottom(), 400 - 10 - 1);
        // A message that comes while a menu is open stays under the menu's barrier.
        MenuAnswer menu(showVornMenu(stage.window.get(), QRect(10, 10, 20, 20), {VornMenuEntry::item(1, "JPEG")}));
        VornSnackBar* under = VornSnackBar::show(stage.window.get(), "Failed to open image: damaged file");
        QCOMPARE(stage.window->childAt(under->geometry().center())->objectName(), QString("vorn_menu_barrier"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(menu.reported() && !menu.value());
    }

    // --- VornModuleSection ---

    void aSectionFoldsAndUnfolds() {
        Stage stage({300, 400});
        auto* column = new QVBoxLayout(stage.window.get());
        column->setContentsMargins(0, 0, 0, 0);
        auto* section = new VornModuleSection("Basic", true);
        auto* content = new QLabel("Exposure");
        content->setFixedHeight(100);
        section->addContent(content);
        column->addWidget(section);
        column->addStretch(1);
        stage.show();
        // Created open: the content and the header's line at once.
        QVERIFY(content->isVisible());
        QCOMPARE(section->header()->height(), 32);
        QCOMPARE(section->header()->accessibleName(), QString("Basic"));
        QCOMPARE(content->geometry().topLeft(), QPoint(12, 12));
        QCOMPARE_COLOR(stage.at(QPoint(150, 31)), vorn::kSubtleLine);
        QCOMPARE_COLOR(stage.at(QPoint(150, 20)), kTheme.panel);
        QCOMPARE(section->body()->height(), 124);
        QTest::mouseClick(section->header(), Qt::LeftButton);
        QVERIFY(!section->isExpanded());
        // It shrinks through heights in between (the animation's clock driven here), then hides.
        QVariantAnimation* height = section->heightAnimation();
        QCOMPARE(height->state(), QAbstractAnimation::Running);
        QCOMPARE(height->duration(), vorn::kExpandMs);
        height->pause();
        height->setCurrentTime(vorn::kExpandMs / 2);
        const int halfway = section->body()->maximumHeight();
        QVERIFY2(halfway > 0 && halfway < 124, qPrintable(QString::number(halfway)));
        QVERIFY(!section->body()->isHidden());
        height->setCurrentTime(vorn::kExpandMs);
        QVERIFY(section->body()->isHidden());
        QCOMPARE_COLOR(stage.at(QPoint(150, 31)), kTheme.panel);  // no line while closed
        // Space on the focused header opens it again.
        section->header()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(section->header(), Qt::Key_Space);
        QVERIFY(section->isExpanded());
        QTRY_COMPARE_WITH_TIMEOUT(section->body()->height(), 124, test::kStateTimeoutMs);
        QVERIFY(content->isVisible());
    }

    // Opening a section low in a long panel scrolls it so that its header meets the top.
    void openingASectionScrollsItToTheTop() {
        Stage stage({320, 300});
        auto* area = new QScrollArea(stage.window.get());
        area->setGeometry(0, 0, 320, 300);
        area->setWidgetResizable(true);
        auto* panel = new QWidget;
        auto* column = new QVBoxLayout(panel);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        std::vector<VornModuleSection*> sections;
        for (int i = 0; i < 12; ++i) {
            auto* s = new VornModuleSection(QString("Section %1").arg(i), false);
            auto* body = new QWidget;
            body->setFixedHeight(200);
            s->addContent(body);
            column->addWidget(s);
            sections.push_back(s);
        }
        column->addStretch(1);
        area->setWidget(panel);
        stage.show();
        QCOMPARE(area->verticalScrollBar()->value(), 0);
        // The header of the tenth lies at the viewport's bottom edge.
        VornModuleSection* low = sections[9];
        QCOMPARE(low->y(), 9 * 32);
        QTest::mouseClick(low->header(), Qt::LeftButton, {}, QPoint(20, 5));
        // The body grows step by step (its clock driven here, not the machine's), and the area
        // follows; once it is done, the header stays at the top.
        QVariantAnimation* height = low->heightAnimation();
        QCOMPARE(height->state(), QAbstractAnimation::Running);
        height->pause();
        for (int t = 0; t <= vorn::kExpandMs; t += vorn::kExpandMs / 4) {
            height->setCurrentTime(t);
            QCoreApplication::processEvents();
        }
        QCOMPARE(height->state(), QAbstractAnimation::Stopped);
        QTRY_COMPARE_WITH_TIMEOUT(area->verticalScrollBar()->value(), 9 * 32, test::kStateTimeoutMs);
        QCOMPARE(low->mapTo(area->viewport(), QPoint(0, 0)).y(), 0);
        QCOMPARE(low->body()->height(), 200 + 2 * VornModuleSection::kBodyMargin);
        QCoreApplication::processEvents();
        QCOMPARE(area->verticalScrollBar()->value(), 9 * 32);
    }

    // --- VornResizablePanel ---

    void panelLimits_data() {
        QTest::addColumn<double>("initial");
        QTest::addColumn<QList<int>>("moves");  // pointer steps of one drag
        QTest::addColumn<QList<double>>("reported");
        QTest::newRow("asked for 200: starts at 240") << 200.0 << QList<int>{} << QList<double>{};
        QTest::newRow("asked for 400: starts at 360") << 400.0 << QList<int>{} << QList<double>{};
        QTest::newRow("far to the right: held at 360, each step reported")
            << 280.0 << QList<int>{30, 100, 200, -20} << QList<double>{310, 360, 360, 360};
        QTest::newRow("far to the left: held at 240") << 280.0 << QList<int>{-30, -300, 50} << QList<double>{250, 240, 240};
        QTest::newRow("out and back: the movement is summed") << 300.0 << QList<int>{200, -150} << QList<double>{360, 350};
    }
    void panelLimits() {
        QFETCH(double, initial);
        QFETCH(QList<int>, moves);
        QFETCH(QList<double>, reported);
        Stage stage;
        auto* panel = new VornResizablePanel(new QWidget, 240, 360, initial, VornResizablePanel::HandleSide::Right,
                                             stage.window.get());
        panel->setGeometry(0, 0, 400, 600);
        stage.show();
        QSignalSpy widths(panel, &VornResizablePanel::widthChanged);
        const double start = std::clamp(initial, 240.0, 360.0);
        QCOMPARE(panel->panelWidth(), start);
        QCOMPARE(panel->content()->width(), int(start));
        auto* handle = panel->findChild<QWidget*>("resizable_panel_handle");
        QVERIFY(handle);
        QPoint at(2, 300);
        QTest::mousePress(handle, Qt::LeftButton, {}, at);
        for (int dx : moves) {
            at += QPoint(dx, 0);
            QTest::mouseMove(handle, at);
        }
        QTest::mouseRelease(handle, Qt::LeftButton, {}, at);
        QList<double> got;
        for (const auto& w : widths) got << w[0].toDouble();
        QCOMPARE(got, reported);
        if (!reported.isEmpty()) QCOMPARE(panel->content()->width(), int(reported.back()));
    }

    void panelCollapseAndExpand() {
        Stage stage;
        auto* content = new QWidget;
        auto* panel = new VornResizablePanel(content, 240, 360, 280);
        auto* row = new QHBoxLayout(stage.window.get());
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(panel);
        row->addWidget(new QWidget, 1);  // the viewport beside it
        stage.show();
        auto* toggle = panel->findChild<VornIconButton*>();
        QVERIFY(!toggle);  // the strip is a bar of its own, not an icon button
        auto* strip = panel->findChild<QAbstractButton*>("resizable_panel_toggle");
        auto* handle = panel->findChild<QWidget*>("resizable_panel_handle");
        QVERIFY(strip && handle);
        QCOMPARE(strip->width(), 20);
        QCOMPARE(handle->width(), 4);
        QCOMPARE(strip->x(), 280);
        QCOMPARE(handle->x(), 300);
        QCOMPARE_COLOR(stage.at(QPoint(282, 50)), kTheme.panel);
        QCOMPARE_COLOR(stage.at(QPoint(301, 50)), vorn::kSubtleLine);
        QCOMPARE(int(handle->cursor().shape()), int(Qt::SplitHCursor));
        QCOMPARE(int(strip->cursor().shape()), int(Qt::PointingHandCursor));
        QSignalSpy widths(panel, &VornResizablePanel::widthChanged);
        // Drag to 300; collapse; expand: back at 300.
        QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(2, 100));
        QTest::mouseMove(handle, QPoint(22, 100));
        QCOMPARE_COLOR(stage.at(QPoint(321, 50)), kTheme.accent);  // dragging
        QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(22, 100));
        QTest::mouseClick(strip, Qt::LeftButton);
        QVERIFY(panel->isCollapsed());
        QVERIFY(!content->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(strip->x(), 0, test::kStateTimeoutMs);
        QCOMPARE(strip->accessibleName(), QString("Expand panel"));
        // Space on the focused strip expands it again.
        strip->setFocus(Qt::TabFocusReason);
        QTest::keyClick(strip, Qt::Key_Space);
        QCOMPARE(panel->panelWidth(), 300.0);
        QVERIFY(content->isVisible());
        QTest::mouseClick(strip, Qt::LeftButton);
        QCOMPARE(panel->panelWidth(), 0.0);
        // Dragging a collapsed panel's handle opens it from where it was before.
        QTRY_COMPARE_WITH_TIMEOUT(handle->x(), 20, test::kStateTimeoutMs);
        QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(2, 100));
        QTest::mouseMove(handle, QPoint(12, 100));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(12, 100));
        QCOMPARE(panel->panelWidth(), 310.0);
        QList<double> got;
        for (const auto& w : widths) got << w[0].toDouble();
        QCOMPARE(got, (QList<double>{300, 0, 300, 0, 310}));
        // Hovered, the handle shows borderStrong.
        hover(handle);
        QCOMPARE_COLOR(stage.at(handle, QPoint(1, 50)), kTheme.borderStrong);
    }

    // A panel on the window's right side: handle and strip on its inner edge, moving left widens.
    void aRightSidePanelMirrors() {
        Stage stage;
        auto* panel = new VornResizablePanel(new QWidget, 280, 420, 320, VornResizablePanel::HandleSide::Left);
        panel->setKeys("right_resizable_panel_toggle", "right_resizable_panel_handle");
        auto* row = new QHBoxLayout(stage.window.get());
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(new QWidget, 1);
        row->addWidget(panel);
        stage.show();
        QCOMPARE(panel->geometry(), QRect(800 - 344, 0, 344, 600));
        auto* handle = panel->findChild<QWidget*>("right_resizable_panel_handle");
        auto* strip = panel->findChild<QWidget*>("right_resizable_panel_toggle");
        QVERIFY(handle && strip);
        QCOMPARE(handle->x(), 0);
        QCOMPARE(strip->x(), 4);
        QCOMPARE(panel->content()->x(), 24);
        QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(2, 100));
        QTest::mouseMove(handle, QPoint(-38, 100));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(-38, 100));
        QCOMPARE(panel->panelWidth(), 360.0);
        QTRY_COMPARE_WITH_TIMEOUT(panel->geometry(), QRect(800 - 384, 0, 384, 600), test::kStateTimeoutMs);  // it grew toward the viewport
    }

    // --- the splash ---

    void theTipsAreTheProductsOwn() {
        const auto& tips = VelquinSplashScreen::tips();
        QCOMPARE(tips[0], QString::fromUtf8("💡 Tip: Use \"Select Subject\" to isolate portrait subjects with AI precision in seconds."));
        QCOMPARE(tips[3], QString::fromUtf8("💡 Tip: Hold Spacebar or use Middle-Click to pan around high-resolution images smoothly."));
        QCOMPARE(tips[6], QString::fromUtf8("💡 Tip: Color Grading: Cool shadows and warm highlights create a classic cinematic film look."));
        for (const QString& t : tips) {
            QVERIFY(t.startsWith(QString::fromUcs4(U"\U0001F4A1 Tip: ")));
            QVERIFY(!t.contains(QChar(0x201C)) && !t.contains(QChar(0x201D)));
        }
        // Each start picks one at random; every one can come.
        std::set<int> seen;
        for (int i = 0; i < 300 && seen.size() < tips.size(); ++i) {
            VelquinSplashScreen splash(new QWidget, 1000);
            QVERIFY(splash.tipIndex() >= 0 && splash.tipIndex() < 7);
            QCOMPARE(accessibleChildName(splash.overlay(), 2), tips[std::size_t(splash.tipIndex())]);
            seen.insert(splash.tipIndex());
        }
        QCOMPARE(seen.size(), tips.size());
    }

    // The card's texts are drawn, so assistive technology gets them from the overlay: static texts in
    // the order they are drawn, each where it is drawn.
    void theSplashTextsAreReadable() {
        Stage stage;
        auto* splash = new VelquinSplashScreen(new QLabel("editor"), 1000, stage.window.get());
        splash->setGeometry(stage.window->rect());
        stage.show();
        QAccessibleInterface* card = QAccessible::queryAccessibleInterface(splash->overlay());
        QVERIFY(card);
        QCOMPARE(card->text(QAccessible::Name), QString("Velquin"));
        QCOMPARE(card->childCount(), 3);
        const QStringList texts{"Velquin", "Professional AI Photo Workstation",
                                VelquinSplashScreen::tips()[std::size_t(splash->tipIndex())]};
        const QRect overlay(splash->overlay()->mapToGlobal(QPoint(0, 0)), splash->overlay()->size());
        int previousBottom = overlay.top();
        for (int i = 0; i < 3; ++i) {
            QAccessibleInterface* text = card->child(i);
            QVERIFY(text && text->isValid());
            QCOMPARE(text->role(), QAccessible::StaticText);
            QCOMPARE(text->text(QAccessible::Name), texts[i]);
            QCOMPARE(text->parent(), card);
            QCOMPARE(card->indexOfChild(text), i);
            const QRect r = text->rect();
            QVERIFY(!r.isEmpty() && overlay.contains(r));
            QVERIFY(r.top() >= previousBottom);  // one below the other
            previousBottom = r.bottom();
            QCOMPARE(card->childAt(r.center().x(), r.center().y()), text);
        }
    }

    // The card goes once both its time is up and start-up has ended, in either order; the content
    // is there under it from the start.
    void theSplashLife_data() {
        QTest::addColumn<bool>("startupFirst");
        QTest::newRow("start-up ends first: the card stays its time") << true;
        QTest::newRow("start-up ends later: the card waits for it") << false;
    }
    void theSplashLife() {
        QFETCH(bool, startupFirst);
        // The card's time is run out by the test, not waited for.
        constexpr int kDuration = 600;
        Stage stage;
        auto* content = new QLabel("editor");
        auto* splash = new VelquinSplashScreen(content, kDuration, stage.window.get());
        splash->setGeometry(stage.window->rect());
        QSignalSpy hidden(splash, &VelquinSplashScreen::splashHidden);
        QTimer* time = splash->displayTimer();
        QCOMPARE(time->interval(), kDuration);
        QVERIFY(!time->isActive());  // it runs from the first frame
        time->setInterval(std::numeric_limits<int>::max());
        stage.show();
        QVERIFY(time->isActive());
        QVERIFY(splash->isShowingSplash());
        QVERIFY(content->isVisible());
        QWidget* overlay = splash->overlay();
        QCOMPARE(overlay->objectName(), QString("splash_overlay"));
        QCOMPARE(overlay->geometry(), QRect(0, 0, 800, 600));
        QCOMPARE_COLOR(stage.at(QPoint(5, 5)), kTheme.background);  // opaque over the content
        if (startupFirst) splash->startupFinished();
        QVERIFY(splash->isShowingSplash());  // its time is not up
        time->setInterval(0);
        QTRY_VERIFY_WITH_TIMEOUT(!time->isActive(), test::kStateTimeoutMs);
        QCOMPARE(splash->isShowingSplash(), !startupFirst);
        if (!startupFirst) {
            QCOMPARE(hidden.count(), 0);
            splash->startupFinished();
        }
        QVERIFY(!splash->isShowingSplash());
        QCOMPARE(hidden.count(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!splash->findChild<QWidget*>("splash_overlay"), test::kStateTimeoutMs);
        splash->startupFinished();  // never back, never again
        QCOMPARE(hidden.count(), 1);
    }

    // Once the first frame is out nothing under the card is painted (the editor's repaints wait for
    // it to go), and the card's own frames leave the content alone too.
    void theContentUnderTheCardWaits() {
        struct Counted : QWidget {
            int paints = 0;
            void paintEvent(QPaintEvent*) override { ++paints; }
        };
        Stage stage;
        auto* content = new Counted;
        auto* splash = new VelquinSplashScreen(content, 300, stage.window.get());
        splash->setGeometry(stage.window->rect());
        stage.show();
        QTRY_VERIFY_WITH_TIMEOUT(content->paints > 0, test::kStateTimeoutMs);  // the first frame
        // From then on the card covers all it paints.
        QWidget* overlay = splash->overlay();
        QTRY_VERIFY_WITH_TIMEOUT(overlay->testAttribute(Qt::WA_OpaquePaintEvent), test::kStateTimeoutMs);
        const int first = content->paints;
        content->update();
        overlay->update();  // a frame of the card's own
        stage.window->repaint();  // every paint that is due, now
        QCOMPARE(content->paints, first);
        splash->startupFinished();
        if (splash->displayTimer()->isActive()) splash->displayTimer()->start(0);
        QTRY_VERIFY_WITH_TIMEOUT(!splash->isShowingSplash(), test::kStateTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(content->paints > first, test::kStateTimeoutMs);
    }

    // Gone before its time: its timer goes with it and fires into nothing.
    void aSplashDisposedEarly() {
        Stage stage;
        auto* splash = new VelquinSplashScreen(new QWidget, 100, stage.window.get());
        const QPointer<QTimer> time = splash->displayTimer();
        time->setInterval(std::numeric_limits<int>::max());
        stage.show();
        QVERIFY(time->isActive());
        splash->startupFinished();
        delete splash;
        QVERIFY(!time);
        QVERIFY(stage.window->findChildren<QWidget*>().isEmpty());
    }
};

QTEST_MAIN(KitTest)
#include "kit_test.moc"
