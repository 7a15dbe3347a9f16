// The kit on a real X server (run under xvfb-run): a gallery of every control in its states, and the
// splash card over a window of the program's size, each taken from the screen and saved under
// build/screenshots (kit_gallery.png, kit_splash.png) for a person to look at. The probes check that
// the screen shows what the controls paint.
#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <limits>

#include "ui/kit/catalog_item.hpp"
#include "ui/kit/icon_button.hpp"
#include "ui/kit/kit_assets.hpp"
#include "ui/kit/menu.hpp"
#include "ui/kit/module_section.hpp"
#include "ui/kit/panel_header.hpp"
#include "ui/kit/resizable_panel.hpp"
#include "ui/kit/search_field.hpp"
#include "ui/kit/slider.hpp"
#include "ui/kit/snack_bar.hpp"
#include "ui/kit/vornui_theme.hpp"
#include "ui/shell/splash_screen.hpp"

#include "support/waits.hpp"

using namespace corlith;
using namespace corlith::ui;

namespace {

// Hover without moving the one pointer: what the control gets when the pointer enters it.
void pretendHovered(QWidget* w) {
    // The same point, two pixels inside the top left corner, is given in the three coordinate
    // systems the event wants: the widget's, its window's and the screen's. sendEvent delivers it
    // before returning, so the event can live on the stack.
    QEnterEvent e(QPointF(2, 2), w->mapTo(w->window(), QPointF(2, 2)), w->mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(w, &e);
}

// The label is made without a parent; the layout that takes it gives it one, and with that an
// owner. A caption that is never added to a layout would leak.
QLabel* caption(const QString& text) {
    auto* l = new QLabel(text);
    l->setFont(vorn::textFont(vorn::font::captionMedium));
    return l;
}

// Pending events run first so that repaints already queued reach the window before its pixels are
// read back. Unlike QWidget::grab(), which renders the widgets anew, this reads what the display
// holds.
QImage fromScreen(QWidget* window) {
    QApplication::processEvents();
    return window->screen()->grabWindow(window->winId()).toImage();
}

// Forces the alpha byte to opaque so that two colours compare by red, green and blue alone:
// 0x00102030 and 0xFF102030 both become 0xFF102030. Images from different sources may fill that
// byte differently.
QRgb rgb(QRgb c) { return c | 0xFF000000; }

// A catalog row's box around a label, in one of its states, as the catalog's list paints it.
class CatalogBoxSample : public QWidget {
public:
    // The state is fixed at construction. The margins keep the label inside the painted box by the
    // padding constant that belongs to catalog items.
    CatalogBoxSample(const QString& text, bool selected, bool hovered) : selected_(selected), hovered_(hovered) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(kCatalogItemPadding, kCatalogItemPadding, kCatalogItemPadding, kCatalogItemPadding);
        column->addWidget(new QLabel(text));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Hover is passed as a full 1 or 0, with no steps between, so a sample looks the same from
        // its first paint on. The label is a child widget and is drawn over the box afterwards.
        paintCatalogItemBox(p, rect(), selected_, hovered_ ? 1 : 0, VornuiTheme::of(this));
    }

private:
    bool selected_, hovered_;
};

}  // namespace

// Qt Test runs initTestCase first and the other private slots in the order declared, and skips
// those if it fails. Each picture builds its own window on the stack, so what the slots share is
// the application's theme and fonts and the screenshot folder.
class KitGalleryTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // A failed QVERIFY leaves the slot at once, so no picture is taken with substitute fonts.
        QVERIFY(loadKitFonts());
        installAppTheme(*qApp, buildVornuiTheme());
        // QImage::save does not create missing folders, so the folder has to exist before the
        // first picture.
        QDir().mkpath(SCREENSHOT_DIR);
    }

    void gallery() {
        // The colour probes below take their expected values from this default theme, while the
        // widgets paint with the one installed in initTestCase; accent and hover have to agree in
        // both.
        const VornuiTheme theme;
        // The window owns every widget placed in its layouts, so the early return of a failing
        // QVERIFY still frees them all.
        QWidget window;
        window.setWindowTitle("Vorn kit");
        window.resize(1100, 720);
        auto* outer = new QHBoxLayout(&window);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->setSpacing(0);

        // A sidebar with folding sections.
        auto* sidebar = new QWidget;
        auto* sideColumn = new QVBoxLayout(sidebar);
        sideColumn->setContentsMargins(0, 0, 0, 0);
        sideColumn->setSpacing(0);
        auto* header = new VornPanelHeader("Tone & Color");
        header->setClosable(true);
        sideColumn->addWidget(header);
        auto* basic = new VornModuleSection("Basic", true);
        for (const char* name : {"Exposure", "Contrast"}) {
            auto* row = new QWidget;
            auto* r = new QVBoxLayout(row);
            r->setContentsMargins(0, 0, 0, 0);
            r->addWidget(caption(name));
            auto* s = new VornSlider;
            s->setRange(-100, 100);
            // One value on each side of zero: Exposure starts with E and gets 35, Contrast gets
            // -20.
            s->setValue(name[0] == 'E' ? 35 : -20);
            s->setAccessibleName(name);
            r->addWidget(s);
            basic->addContent(row);
        }
        sideColumn->addWidget(basic);
        sideColumn->addWidget(new VornModuleSection("Tone Curve", false));
        auto* dim = new VornModuleSection("Detail", false);
        dim->setDimTitle(true);
        sideColumn->addWidget(dim);
        sideColumn->addStretch(1);
        auto* left = new VornResizablePanel(sidebar, 240, 360, 280);
        outer->addWidget(left);

        auto* main = new QWidget;
        auto* grid = new QGridLayout(main);
        grid->setContentsMargins(24, 24, 24, 24);
        grid->setHorizontalSpacing(16);
        grid->setVerticalSpacing(18);
        outer->addWidget(main, 1);
        // The next free grid row. A widget alone on its row advances it in the call; where several
        // share a row, it moves on only after the last. The slider caption is thus in row 4, the
        // four sliders in row 5 and the search caption in row 6.
        int row = 0;

        // Icon buttons in their states.
        grid->addWidget(caption("Icon buttons: idle, hovered, pressed, disabled, keyboard focus, accent"), row++, 0, 1, 4);
        auto* buttons = new QWidget;
        auto* b = new QHBoxLayout(buttons);
        b->setContentsMargins(10, 10, 10, 10);
        // The gaps leave room for the focus ring, which a probe below reads one pixel outside the
        // focused button's left edge.
        b->setSpacing(16);
        auto* idle = new VornIconButton(glyph::kUndo, "Undo (Ctrl+Z)");
        auto* hovered = new VornIconButton(glyph::kRedo, "Redo (Ctrl+Y)");
        auto* pressed = new VornIconButton(glyph::kCrop, "Crop / Free Rotate");
        auto* disabled = new VornIconButton(glyph::kX, "Close Image");
        disabled->setEnabled(false);
        auto* focused = new VornIconButton(glyph::kDownload, "Export");
        auto* accent = new VornIconButton(glyph::kMirrorLeftRight, "Flip Horizontal (⇄)");
        accent->setGlyphColor(theme.accent);
        for (auto* w : {idle, hovered, pressed, disabled, focused, accent}) b->addWidget(w);
        b->addStretch(1);
        grid->addWidget(buttons, row++, 0, 1, 4);

        grid->addWidget(caption("The screens' glyphs"), row++, 0, 1, 4);
        auto* tools = new QWidget;
        auto* toolRow = new QHBoxLayout(tools);
        toolRow->setContentsMargins(0, 0, 0, 0);
        toolRow->setSpacing(0);
        for (char32_t g : {glyph::kFolderInput, glyph::kFolderOpen, glyph::kRotateCw, glyph::kFlipHorizontal,
                           glyph::kCloudUpload, glyph::kImage, glyph::kSparkles, glyph::kFolder, glyph::kPlus, glyph::kSearch,
                           glyph::kStar, glyph::kTrash, glyph::kEye, glyph::kEyeOff, glyph::kRefresh, glyph::kImageOff})
            toolRow->addWidget(new VornIconButton(g, QString::number(uint(g), 16)));
        // Left alignment keeps the strip at its own width; otherwise it would be stretched over
        // all four columns.
        grid->addWidget(tools, row++, 0, 1, 4, Qt::AlignLeft);

        // Sliders.
        grid->addWidget(caption("Sliders: idle, hovered, idle, disabled"), row++, 0, 1, 4);
        VornSlider* sliders[4];
        for (int i = 0; i < 4; ++i) {
            sliders[i] = new VornSlider;
            sliders[i]->setRange(0, 100);
            // Gives 20, 40, 60 and 80, so each handle stands at a different place.
            sliders[i]->setValue(20 + 20 * i);
            sliders[i]->setMinimumWidth(150);
            grid->addWidget(sliders[i], row, i);
        }
        sliders[3]->setEnabled(false);
        ++row;

        // Search fields.
        grid->addWidget(caption("Search fields: empty, with text"), row++, 0, 1, 4);
        auto* search = new VornSearchField("Search images...");
        auto* typing = new VornSearchField("Search presets...");
        typing->lineEdit()->setText("portrait");
        grid->addWidget(search, row, 0, 1, 2);
        grid->addWidget(typing, row++, 2, 1, 2);

        // Catalog items.
        grid->addWidget(caption("Catalog items: idle, hovered, selected"), row++, 0, 1, 4);
        QWidget* items[3];
        const char* names[] = {"IMG_0001.CR2", "IMG_0002.CR2", "DSC_4410.NEF"};
        for (int i = 0; i < 3; ++i) {
            // The second sample is hovered and the third selected, in the order the caption names
            // them.
            items[i] = new CatalogBoxSample(QString("%1\n6000×4000 · 2024-06-10").arg(names[i]), i == 2, i == 1);
            grid->addWidget(items[i], row, i);
        }
        ++row;

        // A header with actions, and the menu's anchor.
        grid->addWidget(caption("Panel header with actions; an open menu"), row++, 0, 1, 4);
        auto* catalog = new VornPanelHeader("Catalog");
        auto* sort = new VornIconButton(glyph::kChevronDown, "Sort by Date");
        catalog->addAction(sort);
        catalog->addAction(new VornIconButton(glyph::kPlus, "Import Folder"));
        grid->addWidget(catalog, row++, 0, 1, 2);
        // row is now one past the last used row. That empty row takes the spare height, so the
        // rows above are not pulled apart.
        grid->setRowStretch(row, 1);

        window.move(0, 0);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Keyboard focus takes effect only in an active window, so both the focus ring and the key
        // clicks further down depend on this.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // The one pointer holds the pressed button down; the other hovers are told.
        QTest::mouseMove(pressed, pressed->rect().center());
        QTRY_VERIFY_WITH_TIMEOUT(pressed->underMouse(), test::kStateTimeoutMs);  // the server's own motion event
        pretendHovered(hovered);
        pretendHovered(disabled);
        pretendHovered(sliders[1]);
        pretendHovered(search);
        // The reason matters: the control is told that focus came by the Tab key, as it would from
        // the keyboard, and the check of focusRingVisible() below relies on it.
        focused->setFocus(Qt::TabFocusReason);
        // Held down while another control keeps the focus (a button that loses focus is let go).
        pressed->setFocusPolicy(Qt::NoFocus);
        // No release follows until the picture and the probes are done, so the button stays down
        // throughout.
        QTest::mousePress(pressed, Qt::LeftButton, {}, pressed->rect().center());
        QVERIFY(pressed->isDown());
        QVERIFY(focused->focusRingVisible());
        // A colour caught halfway through a transition would fail the exact comparisons below. The
        // wait runs the event loop, which could let the button go, hence the second isDown() check
        // after it.
        QTRY_VERIFY_WITH_TIMEOUT(test::animationsDone(&window), test::kStateTimeoutMs);
        QVERIFY(pressed->isDown());
        const QImage shot = fromScreen(&window);
        QVERIFY(shot.save(SCREENSHOT_DIR "/kit_gallery.png"));
        // What the screen shows is what the controls painted.
        const QImage painted = window.grab().toImage();
        // The list's type is spelled out because the pointers are of different classes and no
        // common type could be deduced.
        for (QWidget* w : std::initializer_list<QWidget*>{hovered, pressed, items[2], header}) {
            // Three pixels in from the left edge at half height, a spot meant to show the box's
            // fill and not its content. The widget position indexes the image directly, which
            // holds at a device pixel ratio of 1.
            const QPoint p = w->mapTo(&window, QPoint(3, w->height() / 2));
            QCOMPARE(rgb(shot.pixel(p)), rgb(painted.pixel(p)));
        }
        QCOMPARE(rgb(shot.pixel(hovered->mapTo(&window, QPoint(3, 16)))), rgb(theme.hover));
        QCOMPARE(rgb(shot.pixel(focused->mapTo(&window, QPoint(-1, 16)))), rgb(theme.accent));
        // Ends the press before the menu opens, so the second picture does not show a button held
        // down.
        QTest::mouseRelease(pressed, Qt::LeftButton, {}, pressed->rect().center());

        // A menu open from its anchor, a row reached with the keyboard, and a message below it.
        VornSnackBar::show(&window, "Exported to /home/user/Pictures/export.jpg", 10000);
        window.findChild<VornSnackBar*>()->findChild<QTimer*>()->stop();  // it stays for the picture
        showVornMenu(sort, vornMenuAnchorRect(sort),
                     {VornMenuEntry::item(0, "File name"), VornMenuEntry::item(1, "Date", std::nullopt, true),
                      VornMenuEntry::item(2, "Size"), VornMenuEntry::separator(),
                      VornMenuEntry::item(3, "Newest first", glyph::kChevronDown)});
        // The keys go to whatever has the focus, looked up again for each click, so the menu must
        // have taken it by the time showVornMenu returns.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QTRY_VERIFY_WITH_TIMEOUT(test::animationsDone(&window), test::kStateTimeoutMs);
        const QImage withMenu = fromScreen(&window);
        QVERIFY(withMenu.save(SCREENSHOT_DIR "/kit_gallery_menu.png"));
        // Sent only after the picture is saved, so choosing the row cannot change what it shows.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    }

    void splash() {
        QWidget window;
        window.setWindowTitle("Velquin");
        window.resize(1280, 720);
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        auto* splash = new VelquinSplashScreen(new QLabel("editor"));
        // The largest int is 2147483647 ms, almost 25 days, so the timer cannot end the splash
        // during the test.
        splash->displayTimer()->setInterval(std::numeric_limits<int>::max());  // it stays for the picture
        column->addWidget(splash);
        window.move(0, 0);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY_WITH_TIMEOUT(test::animationsDone(&window), test::kStateTimeoutMs);  // the card has grown in
        QVERIFY(splash->isShowingSplash());
        const QImage shot = fromScreen(&window);
        QVERIFY(shot.save(SCREENSHOT_DIR "/kit_splash.png"));
        // A point near the window's corner, well away from the card, shows the plain background.
        QCOMPARE(rgb(shot.pixel(5, 5)), rgb(VornuiTheme().background));
    }
};

// Creates the QApplication that qApp refers to in initTestCase, then runs the slots. The moc file
// is included below it because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(KitGalleryTest)
#include "kit_gallery_test.moc"
