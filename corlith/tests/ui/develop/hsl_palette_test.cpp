// The HSL and palette sections against the fake core: their texts as tables (a row's value, the
// history label, the swatch's text colour and tooltip), the tabs and the rows each shows, the
// commands a drag, a key gesture and a reset send, the strip's swatches and their copy, the
// buttons' states with and without colours, and answers that arrive after the panel is gone.
#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <set>

#include "develop_support.hpp"
#include "ui/develop/hsl_section.hpp"
#include "ui/develop/palette_section.hpp"
#include "ui/develop/tone_panel.hpp"
#include "ui/kit/label.hpp"
#include "ui/kit/module_section.hpp"
#include "ui/kit/slider.hpp"
#include "ui/kit/snack_bar.hpp"

using namespace corlith;
using corlith::test::Calls;
using corlith::test::FakeCore;
using corlith::test::Wire;
using corlith::test::ok;
using services::EditorState;
using ui::HslColorChannel;
using ui::HslDimension;
namespace dv = corlith::test::develop;

namespace {

// One parameter change out of a command's JSON, with the command's label beside it. A key the JSON
// lacks reads as an empty string or 0, so it is the id and label checks that show a delta was
// really there.
struct Delta {
    QString id;
    double oldValue = 0;
    double newValue = 0;
    QString label;
};

// The first delta of an AdjustTone command (a commit or a live preview) and its label.
Delta deltaOf(const FakeCoreCall& c) {
    // The label sits on the command, the values inside its deltas. Only the first delta is read,
    // which suits an HSL gesture that moves one parameter; with no deltas the id comes out empty.
    const QJsonObject tone = dv::adjustToneOf(c);
    const QJsonObject d = tone["deltas"].toArray().first().toObject();
    return {d["param_id"].toString(), d["old_value"].toDouble(), d["new_value"].toDouble(), tone["label"].toString()};
}

// One palette entry, its fields in the order the reply carries them. The share is a percentage:
// 12.345 shows as 12.3% in the tooltip.
struct Colour {
    int r, g, b;
    const char* hex;
    double share;
};

// Builds a successful palette answer: the count as an i32, then for each colour three single
// bytes, the hex text and the share as an f64. The reader takes the fields in this order, so one
// moved or resized here shifts all that follow. The channels are cast to a byte and must lie in
// 0..255.
Wire paletteReply(const std::vector<Colour>& colours) {
    Wire w = ok().i32(std::int32_t(colours.size()));
    for (const Colour& c : colours) w.u8(std::uint8_t(c.r)).u8(std::uint8_t(c.g)).u8(std::uint8_t(c.b)).text(c.hex).f64(c.share);
    return w;
}

// The tests address these by index: 0 is light and 1 is dark for the ink colour, 2 has a share
// that needs rounding, 3 reappears in the rescan, and 4 is the last one, reached by key. A change
// of order changes what those tests check.
const std::vector<Colour> kFive = {{250, 250, 250, "#FAFAFA", 60.0},
                                   {0, 0, 139, "#00008B", 20.0},
                                   {200, 40, 40, "#C82828", 12.345},
                                   {40, 160, 60, "#28A03C", 5.6},
                                   {230, 200, 30, "#E6C81E", 2.0}};

}  // namespace

// One fake core serves the whole run, while init(), makePanel() and cleanup() give each data row
// its own editor state and panel. The tests act on the widgets and then compare three things: what
// the panel shows, what the state holds and which calls the core got.
class HslPaletteTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeCore> fake_;
    // Reads back the calls the fake core received, so a command is judged by what was sent and not
    // by what the panel shows.
    std::unique_ptr<Calls> calls_;
    // Stands before panel_ because members are destroyed in reverse order: the panel then goes
    // before the state it was built on.
    std::unique_ptr<EditorState> editor_;
    std::unique_ptr<ui::TonePanel> panel_;

    // Looked up at each call and not kept, so it still finds the right section after a test has
    // replaced the panel. panel_ must not be null here.
    ui::HslSection* hsl() const { return panel_->findChild<ui::HslSection*>(); }
    ui::PaletteSection* palette() const { return panel_->findChild<ui::PaletteSection*>(); }
    // A commit and a live preview carry the same AdjustTone JSON, so one decoder serves both and
    // the function called tells them apart.
    std::vector<Delta> commits() const { return dv::readCalls(*calls_, fn::execute_command, deltaOf); }
    std::vector<Delta> previews() const { return dv::readCalls(*calls_, fn::apply_tone_preview, deltaOf); }
    // Waits on the state and not on the panel, so it also works when panel_ is empty, as in
    // answersAfterThePanelIsGone().
    void settled() { dv::idle(*editor_); }

    // A tone panel on a fresh state, an image open when asked, the two sections opened.
    void makePanel(bool withImage = true) {
        QVERIFY(dv::newEditor(editor_, withImage));
        panel_ = std::make_unique<ui::TonePanel>(*editor_);
        // toggle() flips a section, so the isExpanded() check keeps one that is already open from
        // being closed. The tests need both open, since a row in a closed section is not visible.
        for (ui::VornModuleSection* s : panel_->sections())
            if ((s->title() == u"HSL" || s->title() == u"Palette & Harmony") && !s->isExpanded()) s->toggle();
        // The width matters to thePresetsWrapAsTheWidthNeeds(), which takes its narrow layout from
        // these 320 px and expects at least two lines of buttons.
        panel_->resize(320, 2400);
        panel_->show();
        QVERIFY(QTest::qWaitForWindowExposed(panel_.get()));
        // The tests read positions such as tabRect() and thumbCenter() and click there. While a
        // section is still unfolding, those places could move between the reading and the click.
        QTRY_VERIFY_WITH_TIMEOUT(test::animationsDone(panel_.get()), test::kStateTimeoutMs);
        QVERIFY(hsl() != nullptr && palette() != nullptr);
    }

private slots:
    // Qt Test runs this once, but init() and cleanup() around each data row, so answers and panels
    // never carry over from row to row.
    void initTestCase() { test::startFakeCore(fake_, calls_); }
    void init() {
        // The reset comes first so that the common answers are laid on a clean core. A test that
        // needs another answer then replaces it with byDefault(), before makePanel() if the
        // opening image has to see it.
        fake_->reset();
        dv::defaults(*fake_);
    }
    // The panel refers to the editor, so it goes first. A test that has already dropped the panel
    // does no harm, as reset() on an empty pointer does nothing.
    void cleanup() {
        panel_.reset();
        dv::dropEditor(editor_);
    }

    // ---- texts ----

    void hslTexts_data() {
        // Id and value go in; "shown" is the row's read-out and "label" the text for the history.
        QTest::addColumn<QString>("id");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("label");
        QTest::newRow("zero") << "hsl_red_hue" << 0.0 << "+0" << "Red Hue +0";
        QTest::newRow("positive") << "hsl_red_hue" << 25.0 << "+25" << "Red Hue +25";
        QTest::newRow("negative") << "hsl_blue_luminance" << -25.0 << "-25" << "Blue Luminance -25";
        QTest::newRow("rounded down") << "hsl_red_hue" << 12.4 << "+12" << "Red Hue +12";
        // A tie on the negative side: -29.5 must go to -30, where floor(x + 0.5) would give -29.
        QTest::newRow("half away from zero") << "hsl_aqua_saturation" << -29.5 << "-30" << "Aqua Saturation -30";
        // The sign has to come from the rounded value. -0.4 rounds to zero, and a sign taken
        // before the rounding would show "-0".
        QTest::newRow("a small negative reads zero") << "hsl_green_hue" << -0.4 << "+0" << "Green Hue +0";
        QTest::newRow("the end") << "hsl_magenta_luminance" << 100.0 << "+100" << "Magenta Luminance +100";
        // An id that does not split into three parts at its underscores is kept whole, and its
        // label then leaves out the plus: 1.6 gives "exposure 2", though the row's own text is
        // still "+2".
        QTest::newRow("not three parts") << "exposure" << 1.6 << "+2" << "exposure 2";
        QTest::newRow("four parts") << "a_b_c_d" << -3.0 << "-3" << "a_b_c_d -3";
    }
    void hslTexts() {
        QFETCH(QString, id);
        QFETCH(double, value);
        QFETCH(QString, shown);
        QFETCH(QString, label);
        QCOMPARE(ui::formatHslValue(value), shown);
        QCOMPARE(ui::formatHslLabel(id, value), label);
    }

    // Builds the id of each channel in each dimension, 8 × 3 = 24, and looks it up among the
    // model's parameters. The lists are spelled out in the UI, so a misspelt id would otherwise
    // show up only as a slider with no effect.
    void theTwentyFourIdsAreTheCoresOwn() {
        std::set<QString> ids;
        for (HslColorChannel c : ui::kHslChannels)
            for (HslDimension d : ui::kHslDimensions) {
                const QString id = ui::paramIdFor(c, d);
                QVERIFY2(models::paramIndex(id) >= 0, qPrintable(id));
                ids.insert(id);
            }
        // A set drops repeats, so a size of 24 also proves that no two pairs share an id.
        QCOMPARE(ids.size(), std::size_t(24));
        QCOMPARE(ui::paramIdFor(HslColorChannel::magenta, HslDimension::luminance), QString("hsl_magenta_luminance"));
    }

    // Each row is a swatch's fill and whether its text is to be dark. The choice falls at a
    // relative luminance of 0.5.
    void swatchTextColour_data() {
        QTest::addColumn<int>("r");
        QTest::addColumn<int>("g");
        QTest::addColumn<int>("b");
        QTest::addColumn<bool>("dark");
        QTest::newRow("white") << 255 << 255 << 255 << true;
        QTest::newRow("dark blue") << 0 << 0 << 139 << false;
        QTest::newRow("black") << 0 << 0 << 0 << false;
        // Red and green together carry about 0.93 of the luminance, so yellow takes dark text;
        // blue alone carries about 0.07 and takes white, although its channel is just as full.
        QTest::newRow("pure yellow") << 255 << 255 << 0 << true;
        QTest::newRow("pure blue") << 0 << 0 << 255 << false;
        // Grey 188 lies just above 0.5 in linear light, 187 just below: the rule is on linear
        // luminance, not on the 0..255 value.
        QTest::newRow("grey 188") << 188 << 188 << 188 << true;
        // By the sRGB curve 187 comes to about 0.497 and 188 to about 0.503, so these two rows
        // hold the limit from both sides.
        QTest::newRow("grey 187") << 187 << 187 << 187 << false;
        // Just over half of 255, yet only about 0.216 in linear light, so the text is white.
        QTest::newRow("mid grey 128") << 128 << 128 << 128 << false;
    }
    void swatchTextColour() {
        QFETCH(int, r);
        QFETCH(int, g);
        QFETCH(int, b);
        const QRgb ink = ui::swatchTextColor(r, g, b);
        QFETCH(bool, dark);
        if (dark) {
            // The dark ink is translucent. Rebuilding it with qRgb() sets the alpha to 255 on both
            // sides, so this line compares the colour alone and the next one the alpha.
            QCOMPARE(qRgb(qRed(ink), qGreen(ink), qBlue(ink)), qRgb(0, 0, 0));
            // 0.87 × 255 = 221.85, which rounds to 222.
            QCOMPARE(qAlpha(ink), 222);  // 87 %
        } else {
            QCOMPARE(ink, qRgba(255, 255, 255, 255));
        }
    }

    // Black and white pin the two ends of the scale, and pure green gives its own weight, 0.7152.
    // White and green are compared with a tolerance, because a sum of weighted doubles may miss
    // the value in its last bits.
    void relativeLuminanceEnds() {
        QCOMPARE(ui::relativeLuminance(0, 0, 0), 0.0);
        QVERIFY(qFuzzyCompare(ui::relativeLuminance(255, 255, 255), 1.0));
        QVERIFY(qFuzzyCompare(ui::relativeLuminance(0, 255, 0), 0.7152));
    }

    void swatchToolTips_data() {
        QTest::addColumn<double>("share");
        QTest::addColumn<QString>("tip");
        QTest::newRow("one decimal") << 12.345 << "#AABBCC (12.3%)\nClick to copy Hex";
        QTest::newRow("whole") << 60.0 << "#AABBCC (60.0%)\nClick to copy Hex";
        // 2.25 is exact in binary and therefore a true tie. Rounding half to even would give 2.2,
        // so this row fixes that ties go up.
        QTest::newRow("half up") << 2.25 << "#AABBCC (2.3%)\nClick to copy Hex";
        QTest::newRow("tiny") << 0.04 << "#AABBCC (0.0%)\nClick to copy Hex";
    }
    void swatchToolTips() {
        QFETCH(double, share);
        QFETCH(QString, tip);
        QCOMPARE(ui::swatchToolTip("#AABBCC", share), tip);
        // The message does not depend on the share, so it is simply checked again with each row.
        QCOMPARE(ui::copiedMessage("#AABBCC"), QString("Copied #AABBCC to clipboard"));
    }

    // ---- HSL ----

    void tabsShowTheirRows_data() {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QStringList>("firstAndLast");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("headings");
        QTest::newRow("Hue") << 0 << QStringList{"hsl_red_hue", "hsl_magenta_hue"} << 8 << false;
        QTest::newRow("Saturation") << 1 << QStringList{"hsl_red_saturation", "hsl_magenta_saturation"} << 8 << false;
        QTest::newRow("Luminance") << 2 << QStringList{"hsl_red_luminance", "hsl_magenta_luminance"} << 8 << false;
        // All holds 8 channels × 3 dimensions = 24 rows and is the one tab that shows the
        // headings.
        QTest::newRow("All") << 3 << QStringList{"hsl_red_hue", "hsl_magenta_luminance"} << 24 << true;
    }
    void tabsShowTheirRows() {
        QFETCH(int, tab);
        QFETCH(QStringList, firstAndLast);
        makePanel();
        ui::HslSection* s = hsl();
        // A new section starts on Hue. In the Hue row the click below therefore lands on the tab
        // that is already current and must leave it so.
        QCOMPARE(s->dimension(), HslDimension::hue);
        const QStringList texts{"Hue", "Saturation", "Luminance", "All"};
        const QStringList keys{"hsl_dimension_tab_hue", "hsl_dimension_tab_saturation", "hsl_dimension_tab_luminance",
                               "hsl_dimension_tab_all"};
        QCOMPARE(s->tabs()->count(), 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(s->tabs()->tabText(i), texts[i]);
            QCOMPARE(s->tabs()->tabData(i).toString(), keys[i]);
        }
        // The tab bar is a single widget, so the click aims at the middle of one tab's rectangle
        // in the bar's own coordinates.
        QTest::mouseClick(s->tabs(), Qt::LeftButton, {}, s->tabs()->tabRect(tab).center());
        // kHslTabs is indexed by a tab's place in the bar, so the two must keep the same order.
        QCOMPARE(s->dimension(), ui::kHslTabs[std::size_t(tab)]);
        const auto shown = s->shownRows();
        QFETCH(int, rows);
        QFETCH(bool, headings);
        QCOMPARE(int(shown.size()), rows);
        QCOMPARE(shown.front()->id(), firstAndLast[0]);
        QCOMPARE(shown.back()->id(), firstAndLast[1]);
        QCOMPARE(shown.front()->label()->text(), QString("Red"));
        QCOMPARE(shown.back()->label()->text(), QString("Magenta"));
        // shownRows() is the section's own account; isVisible() checks it against the widgets, and
        // would be false if a parent were hidden.
        for (ui::HslRow* r : shown) QVERIFY(r->isVisible());
        for (QWidget* h : s->headings()) QCOMPARE(h->isVisible(), headings);
        // The keyboard moves between the tabs too.
        s->tabs()->setFocus();
        // The key needs a neighbour to go to: the first tab moves right to 1, the others move
        // left, so 3 goes to 2.
        QTest::keyClick(s->tabs(), tab == 0 ? Qt::Key_Right : Qt::Key_Left);
        QCOMPARE(s->dimension(), ui::kHslTabs[std::size_t(tab == 0 ? 1 : tab - 1)]);
    }

    void rowsShowTheStatesValues() {
        // Set before makePanel() so that the image opens with these values. hsl_red_hue is left
        // out of the JSON on purpose of the last check below: a parameter without a value shows
        // +0.
        fake_->byDefault(fn::get_active_params,
                         ok().u8(1).text(R"({"hsl_orange_saturation":25.0,"hsl_blue_hue":-25.0})"));
        makePanel();
        ui::HslSection* s = hsl();
        // The values may reach the rows after the panel is on screen, so the first read waits for
        // them.
        QTRY_COMPARE_WITH_TIMEOUT(s->row("hsl_orange_saturation")->valueText()->text(), QString("+25"),
                                  test::kStateTimeoutMs);
        QCOMPARE(s->row("hsl_orange_saturation")->slider()->value(), 25.0);
        QCOMPARE(s->row("hsl_blue_hue")->valueText()->text(), QString("-25"));
        QCOMPARE(s->row("hsl_red_hue")->valueText()->text(), QString("+0"));
        // Closing the image leaves no input to the rows.
        test::await(editor_->image().closeActiveImage());
        QTRY_VERIFY_WITH_TIMEOUT(!s->row("hsl_red_hue")->isEnabled(), test::kStateTimeoutMs);
        // The +25 seen above belonged to the closed image and must not stay behind in the disabled
        // row.
        QCOMPARE(s->row("hsl_orange_saturation")->valueText()->text(), QString("+0"));
    }

    void aDragPreviewsThenCommitsOnce() {
        makePanel();
        ui::HslSection* s = hsl();
        // The section opens on Hue, so the saturation row has to be brought on screen before its
        // slider can be dragged.
        s->setDimension(HslDimension::saturation);
        ui::HslRow* orange = s->row("hsl_orange_saturation");
        ui::VornSlider* slider = orange->slider();
        const int y = slider->height() / 2;
        // The press lands on the thumb where it stands at 0, so the drag starts from the value
        // that the commit must later give as the old one.
        const int from = int(slider->thumbCenter().x());
        QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(from, y));
        // Six moves of 4 px make 24 px to the right, and the release is at the same spot as the
        // last move, so it brings no new position.
        for (int i = 1; i <= 6; ++i) QTest::mouseMove(slider, QPoint(from + i * 4, y));
        QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(from + 24, y));
        settled();
        // The value is taken from the state and not worked out from pixels, so the test holds for
        // another slider width; what it fixes is the direction and that all parts agree.
        const double v = editor_->image().paramValue(u"hsl_orange_saturation");
        QVERIFY(v > 0);
        QCOMPARE(slider->value(), v);
        QCOMPARE(orange->valueText()->text(), ui::formatHslValue(v));
        const auto live = previews();
        QVERIFY(!live.empty());
        // The number of previews is left open, but each must name this parameter and carry a label
        // made from its own value, not from the final one.
        for (const Delta& d : live) {
            QCOMPARE(d.id, QString("hsl_orange_saturation"));
            QCOMPARE(d.label, ui::formatHslLabel(d.id, d.newValue));
            QVERIFY(d.label.startsWith("Orange Saturation +"));
        }
        const auto done = commits();
        QCOMPARE(done.size(), std::size_t(1));
        QCOMPARE(done[0].id, QString("hsl_orange_saturation"));
        QCOMPARE(done[0].oldValue, 0.0);  // the start's value, so that undo brings it back
        QCOMPARE(done[0].newValue, v);
        QCOMPARE(done[0].label, ui::formatHslLabel("hsl_orange_saturation", v));
    }

    // Two presses with one release between them and the end stand for a held key: both steps
    // belong to one gesture, and the release makes its single commit.
    void keysStepAndCommitOnRelease() {
        makePanel();
        ui::HslRow* row = hsl()->row("hsl_red_hue");
        ui::VornSlider* slider = row->slider();
        slider->setFocus();
        QTest::keyPress(slider, Qt::Key_Right);
        QTest::keyPress(slider, Qt::Key_Right, {}, -1);
        QTest::keyRelease(slider, Qt::Key_Right);
        settled();
        const double v = editor_->image().paramValue(u"hsl_red_hue");
        QVERIFY(v > 0);
        const auto done = commits();
        QCOMPARE(done.size(), std::size_t(1));
        QCOMPARE(done[0].newValue, v);
        QCOMPARE(done[0].label, "Red Hue " + ui::formatHslValue(v));
    }

    void aDoubleClickOnTheNameResets_data() {
        // The id must be on show in the given tab, because the test double-clicks that row's
        // label.
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("id");
        QTest::newRow("Magenta in Luminance") << 2 << "hsl_magenta_luminance";
        QTest::newRow("Red in Hue") << 0 << "hsl_red_hue";
        QTest::newRow("Aqua Saturation in All") << 3 << "hsl_aqua_saturation";
    }
    void aDoubleClickOnTheNameResets() {
        QFETCH(QString, id);
        // The row starts at 40, so a later +0 can come only from the reset and not from the
        // starting value.
        fake_->byDefault(fn::get_active_params, ok().u8(1).text(QString(R"({"%1":40.0})").arg(id).toStdString()));
        makePanel();
        QFETCH(int, tab);
        hsl()->setDimension(ui::kHslTabs[std::size_t(tab)]);
        ui::HslRow* row = hsl()->row(id);
        QVERIFY(row->isVisible());
        // Waits until the 40 has arrived; a double-click before that would reset a row that still
        // stands at 0.
        QTRY_COMPARE_WITH_TIMEOUT(row->valueText()->text(), QString("+40"), test::kStateTimeoutMs);
        QTest::mouseDClick(row->label(), Qt::LeftButton);
        settled();
        const auto done = commits();
        QCOMPARE(done.size(), std::size_t(1));
        QCOMPARE(done[0].id, id);
        QCOMPARE(done[0].newValue, 0.0);
        // A reset is labelled with the raw id, as in "Reset hsl_red_hue", and not with the
        // readable name that formatHslLabel() makes.
        QCOMPARE(done[0].label, "Reset " + id);
        QCOMPARE(row->valueText()->text(), QString("+0"));
        QCOMPARE(row->slider()->value(), 0.0);
    }

    void everyControlIsNamed() {
        makePanel();
        // With all rows on show, the check of names covers the three dimensions at once.
        hsl()->setDimension(HslDimension::all);
        std::set<QString> names;
        for (ui::HslRow* r : hsl()->rows()) {
            QVERIFY(!r->slider()->accessibleName().isEmpty());
            names.insert(r->slider()->accessibleName());
        }
        QCOMPARE(names.size(), std::size_t(24));  // "Red Hue", "Red Saturation", ...
        QVERIFY(names.count("Orange Saturation"));
        fake_->byDefault(fn::extract_image_palette, paletteReply(kFive));
        // The palette is filled here because swatches().front() below needs at least one swatch to
        // exist.
        test::await(editor_->image().refreshPalette());
        for (ui::PaletteSwatch* sw : palette()->swatches()) QCOMPARE(sw->text(), sw->hex());
        QCOMPARE(palette()->rescanButton()->accessibleName(), QString("Rescan"));
        QCOMPARE(palette()->autoHarmonizeButton()->text(), QString("Auto Harmonize Balance"));
        // The casts give the braced list one element type, without which the loop over it would
        // not compile.
        for (QWidget* w : {static_cast<QWidget*>(palette()->rescanButton()), static_cast<QWidget*>(palette()->autoHarmonizeButton()),
                           static_cast<QWidget*>(palette()->swatches().front()),
                           static_cast<QWidget*>(palette()->presetButtons().front()), static_cast<QWidget*>(hsl()->tabs()),
                           static_cast<QWidget*>(hsl()->rows().front()->slider())})
            QVERIFY2(w->focusPolicy() & Qt::TabFocus, qPrintable(w->objectName()));
    }

    // ---- palette ----

    void fiveColoursGiveFiveEqualSwatches() {
        // The answer has to be in place before makePanel(), since opening the image brings the
        // first scan.
        fake_->byDefault(fn::extract_image_palette, paletteReply(kFive));
        makePanel();
        ui::PaletteSection* p = palette();
        QTRY_COMPARE_WITH_TIMEOUT(p->swatches().size(), std::size_t(5), test::kStateTimeoutMs);
        QVERIFY(p->strip()->isVisible());
        QVERIFY(!p->placeholder()->isVisible());
        QCOMPARE(p->strip()->height(), 48);
        QTRY_VERIFY_WITH_TIMEOUT(p->swatches().back()->width() > 0, test::kStateTimeoutMs);
        // The first swatch's width is the measure for the rest. A strip that does not divide by
        // five leaves spare pixels, say 303 = 60 + 60 + 61 + 61 + 61, hence the tolerance of 1.
        // The shares, from 60% down to 2%, have no say in the width.
        const int w = p->swatches().front()->width();
        for (std::size_t i = 0; i < kFive.size(); ++i) {
            ui::PaletteSwatch* sw = p->swatches()[i];
            QCOMPARE(sw->hex(), QString(kFive[i].hex));
            QCOMPARE(sw->fill(), qRgb(kFive[i].r, kFive[i].g, kFive[i].b));
            QCOMPARE(sw->toolTip(), ui::swatchToolTip(kFive[i].hex, kFive[i].share));
            QVERIFY2(std::abs(sw->width() - w) <= 1, qPrintable(QString("%1 vs %2").arg(sw->width()).arg(w)));
        }
        QCOMPARE(p->swatches()[0]->textColor(), ui::swatchTextColor(250, 250, 250));  // near-black on white
        QCOMPARE(p->swatches()[1]->textColor(), qRgba(255, 255, 255, 255));           // white on dark blue
        QCOMPARE(p->swatches()[2]->toolTip(), QString("#C82828 (12.3%)\nClick to copy Hex"));
        QVERIFY(p->autoHarmonizeButton()->isEnabled());
        // A rescan with fewer colours shows fewer swatches.
        fake_->byDefault(fn::extract_image_palette, paletteReply({kFive[1], kFive[3]}));
        QTest::mouseClick(p->rescanButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(p->swatches().size(), std::size_t(2), test::kStateTimeoutMs);
        // Place 1 held #00008B before the rescan and now holds kFive[3], so the swatches were
        // refilled and not just cut down to two.
        QCOMPARE(p->swatches()[1]->hex(), QString("#28A03C"));
    }

    void aClickCopiesTheHex_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("byKey");
        QTest::newRow("first, clicked") << 0 << false;
        QTest::newRow("third, clicked") << 2 << false;
        QTest::newRow("last, Space") << 4 << true;
    }
    void aClickCopiesTheHex() {
        fake_->byDefault(fn::extract_image_palette, paletteReply(kFive));
        makePanel();
        ui::PaletteSection* p = palette();
        QTRY_COMPARE_WITH_TIMEOUT(p->swatches().size(), std::size_t(5), test::kStateTimeoutMs);
        QFETCH(int, index);
        ui::PaletteSwatch* sw = p->swatches()[std::size_t(index)];
        // Other text goes in first, so a hex left on the clipboard by an earlier row cannot pass
        // for this copy.
        QGuiApplication::clipboard()->setText("something else");
        QFETCH(bool, byKey);
        if (byKey) {
            sw->setFocus();
            QTest::keyClick(sw, Qt::Key_Space);
        } else {
            QTest::mouseClick(sw, Qt::LeftButton);
        }
        QCOMPARE(QGuiApplication::clipboard()->text(), QString(kFive[std::size_t(index)].hex));
        ui::VornSnackBar* bar = ui::VornSnackBar::current(panel_.get());
        QVERIFY(bar != nullptr);
        QCOMPARE(bar->text(), "Copied " + QString(kFive[std::size_t(index)].hex) + " to clipboard");
        QCOMPARE(bar->durationMs(), 1000);
        QCOMPARE(calls_->count(fn::execute_command), 0);  // a copy is no edit
    }

    // Without an image there is no scan and no palette: the placeholder takes the strip's place
    // and Auto Harmonize is disabled, while the presets, which need no colours, stay enabled.
    void withoutColoursOnlyThePresetsPress() {
        makePanel(false);
        ui::PaletteSection* p = palette();
        QVERIFY(p->swatches().empty());
        QVERIFY(!p->strip()->isVisible());
        QVERIFY(p->placeholder()->isVisible());
        QVERIFY(p->placeholder()->findChild<ui::VornLabel*>()->text() == u"Open an image to analyze palette");
        QVERIFY(!p->autoHarmonizeButton()->isEnabled());
        QTest::mouseClick(p->autoHarmonizeButton(), Qt::LeftButton);
        // The count covers the whole row: neither building the panel without an image nor the
        // click on the disabled button may ask for a scan.
        QCOMPARE(calls_->count(fn::extract_image_palette), 0);
        QCOMPARE(p->presetButtons().size(), std::size_t(5));
        for (QPushButton* b : p->presetButtons()) QVERIFY(b->isEnabled());
        // The HSL rows wait for an image too.
        QVERIFY(!hsl()->rows().front()->isEnabled());
        // A preset without an image sends nothing the core takes, and nothing changes on screen.
        QTest::mouseClick(p->presetButtons().front(), Qt::LeftButton);
        settled();
        QVERIFY(p->swatches().empty());
        // A preset that could not be applied must not leave an entry in the history.
        QVERIFY(editor_->image().historyEntries().empty());
    }

    void presetsAndAutoHarmonizeAreOneCommandEach_data() {
        // The first column is the object name by which the button is found, the second the
        // command's label in the history, the third the text on the button. A preset's label ends
        // in the same key as its object name.
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("text");
        QTest::newRow("Teal & Orange") << "harmony_preset_teal_orange" << "Harmony: teal_orange" << "Teal & Orange";
        QTest::newRow("Moody Warm") << "harmony_preset_moody_warm" << "Harmony: moody_warm" << "Moody Warm";
        QTest::newRow("Pastel Film") << "harmony_preset_pastel_film" << "Harmony: pastel_film" << "Pastel Film";
        QTest::newRow("Cyber Neon") << "harmony_preset_cyber_neon" << "Harmony: cyber_neon" << "Cyber Neon";
        QTest::newRow("Emerald Forest") << "harmony_preset_emerald_forest" << "Harmony: emerald_forest"
                                        << "Emerald Forest";
        QTest::newRow("auto") << "palette_auto_harmonize_btn" << "Auto Harmonize" << "Auto Harmonize Balance";
    }
    void presetsAndAutoHarmonizeAreOneCommandEach() {
        QFETCH(QString, button);
        fake_->byDefault(fn::extract_image_palette, paletteReply(kFive));
        makePanel();
        QTRY_COMPARE_WITH_TIMEOUT(palette()->swatches().size(), std::size_t(5), test::kStateTimeoutMs);
        auto* b = palette()->findChild<QPushButton*>(button);
        QVERIFY(b != nullptr);
        QFETCH(QString, text);
        QFETCH(QString, label);
        QCOMPARE(b->text(), text);
        // Read after the swatches are there, so the opening scan is already counted and a later
        // rise comes from the button.
        const int scans = calls_->count(fn::extract_image_palette);
        QTest::mouseClick(b, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(calls_->count(fn::execute_command), 1, test::kStateTimeoutMs);
        settled();
        // The edit changes the picture's colours, so the palette has to be scanned again. The
        // number of scans is left open.
        QTRY_VERIFY_WITH_TIMEOUT(calls_->count(fn::extract_image_palette) > scans, test::kStateTimeoutMs);
        const auto all = calls_->of(fn::execute_command);
        // Counted again once the state is idle, which also catches a second command sent after the
        // first.
        QCOMPARE(all.size(), std::size_t(1));
        const QJsonObject tone = dv::adjustToneOf(all[0]);
        QCOMPARE(tone["label"].toString(), label);
        QVERIFY(tone["deltas"].toArray().size() >= 2);  // several values, one entry
    }

    void thePresetsWrapAsTheWidthNeeds() {
        makePanel();
        const auto& buttons = palette()->presetButtons();
        // Counts lines by the distinct tops of the buttons, as those in one line share the same y.
        auto lines = [&] {
            std::set<int> tops;
            for (QPushButton* b : buttons) tops.insert(b->y());
            return tops.size();
        };
        QTRY_VERIFY_WITH_TIMEOUT(buttons.back()->width() > 0, test::kStateTimeoutMs);
        const std::size_t narrow = lines();
        panel_->resize(900, 2400);
        // The second condition ends the wait at once if there was a single line to begin with; the
        // next check then fails for the real reason and not by a timeout.
        QTRY_VERIFY_WITH_TIMEOUT(lines() < narrow || narrow == 1, test::kStateTimeoutMs);
        QVERIFY(narrow >= 2);  // five buttons do not fit one 300 px line
        for (std::size_t i = 1; i < buttons.size(); ++i) {
            const QRect a = buttons[i - 1]->geometry(), b = buttons[i]->geometry();
            // QRect::right() is the last pixel inside, hence the -1: a right edge of 99 and a left
            // edge of 106 leave 106 - 99 - 1 = 6 px. Buttons on different lines are held only to
            // the check for overlap.
            if (a.y() == b.y()) QCOMPARE(b.left() - a.right() - 1, 6);
            QVERIFY(!a.intersects(b));
        }
    }

    // ---- answers after the panel is gone ----

    void answersAfterThePanelIsGone_data() {
        // Four ways to start a call whose answer finds no panel: three buttons and the
        // double-click on an HSL label.
        QTest::addColumn<QString>("button");
        QTest::newRow("rescan") << "palette_rescan";
        QTest::newRow("preset") << "harmony_preset_cyber_neon";
        QTest::newRow("auto harmonize") << "palette_auto_harmonize_btn";
        QTest::newRow("hsl reset") << "hsl_label_hsl_red_hue";
    }
    void answersAfterThePanelIsGone() {
        QFETCH(QString, button);
        fake_->byDefault(fn::extract_image_palette, paletteReply(kFive));
        makePanel();
        QTRY_COMPARE_WITH_TIMEOUT(palette()->swatches().size(), std::size_t(5), test::kStateTimeoutMs);
        // Every answer from now on comes late.
        fake_->byDefault(fn::extract_image_palette, paletteReply({kFive[2]}), 300);
        // The delay lets panel_.reset() below run while the call is still open.
        fake_->byDefault(fn::execute_command, ok().text("cmd_2"), 300);
        QWidget* w = panel_->findChild<QWidget*>(button);
        QVERIFY(w != nullptr);
        if (button.startsWith("hsl_label")) QTest::mouseDClick(w, Qt::LeftButton);
        else QTest::mouseClick(w, Qt::LeftButton);
        // From here on, an answer handled by a widget of the old panel would touch freed memory;
        // the state alone may take it.
        panel_.reset();
        settled();
        // The opening scan already counts as one, so a sum above 1 means that the call under test
        // has gone out.
        QTRY_VERIFY_WITH_TIMEOUT(calls_->count(fn::execute_command) + calls_->count(fn::extract_image_palette) > 1,
                                 test::kStateTimeoutMs);
        settled();
        // The state took the answers; a new panel shows them.
        panel_ = std::make_unique<ui::TonePanel>(*editor_);
        // A rescan brings the one new colour directly, a preset or Auto Harmonize through the scan
        // that follows its edit. The HSL reset is judged by its command instead.
        if (button != u"hsl_label_hsl_red_hue") {
            QTRY_COMPARE_WITH_TIMEOUT(editor_->image().currentPalette().size(), std::size_t(1), test::kStateTimeoutMs);
            QCOMPARE(palette()->swatches().size(), std::size_t(1));
        } else {
            QCOMPARE(commits().back().label, QString("Reset hsl_red_hue"));
        }
    }
};

// Makes a main() with a QApplication, which the widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_MAIN(HslPaletteTest)
#include "hsl_palette_test.moc"
