// The HSL and palette sections against the real core library (libcorlith_ffi.so of this build),
// on a catalog in a temporary XDG_DATA_HOME and a photo made by the fixture generator: the palette
// comes from the open image and a rescan; each look and the auto harmonizer make one history
// entry that undo takes back; an HSL drag previews, commits one entry with its label and changes
// the picture, undo and redo take the row and the picture back and forth; a double-click on a
// range's name resets it.
#include <QDir>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QToolButton>

#include <memory>

#include "core_client/core_lib.hpp"
#include "image_fixtures.hpp"
#include "services/editor_state.hpp"
#include "support/fake_core.hpp"
#include "support/real_core.hpp"
#include "ui/develop/hsl_section.hpp"
#include "ui/develop/palette_section.hpp"
#include "ui/develop/tone_panel.hpp"
#include "ui/kit/kit_assets.hpp"
#include "ui/kit/label.hpp"
#include "ui/kit/module_section.hpp"
#include "ui/kit/slider.hpp"
#include "ui/kit/vornui_theme.hpp"

using namespace corlith;
using services::EditorState;
namespace fx = velquin::fixtures;

namespace {

constexpr int kCoreMs = 60000;

// How many bytes of two pictures of one size differ.
int differing(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return -1;
    const QImage x = a.convertToFormat(QImage::Format_RGBA8888), y = b.convertToFormat(QImage::Format_RGBA8888);
    int n = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar* p = x.constScanLine(row);
        const uchar* q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 4; ++i) n += p[i] != q[i];
    }
    return n;
}

}  // namespace

class HslPaletteRealCoreTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<EditorState> editor_;
    std::unique_ptr<QWidget> window_;
    ui::TonePanel* panel_ = nullptr;

    ui::HslSection* hsl() const { return panel_->findChild<ui::HslSection*>(); }
    ui::PaletteSection* palette() const { return panel_->findChild<ui::PaletteSection*>(); }
    void idle() { QTRY_VERIFY_WITH_TIMEOUT(!editor_->isProcessing() && !editor_->image().editPending(), kCoreMs); }
    // The entries the picture shows (undone ones stay listed until a new edit drops them).
    int applied() const { return editor_->image().historyIndex() + 1; }
    QString lastLabel() const {
        const int i = editor_->image().historyIndex();
        return i >= 0 && i < int(editor_->image().historyEntries().size()) ? editor_->image().historyEntries()[std::size_t(i)].label
                                                                             : QString();
    }
    // Undoes everything of the current image, so that each case starts unedited.
    void undoAll() {
        idle();
        while (editor_->image().canUndo()) test::await(editor_->image().undo(), kCoreMs);
        idle();
    }

private slots:
    void initTestCase() {
        test::startRealCore(dir_, CORE_LIBRARY_DIR, editor_, kCoreMs);
        if (QTest::currentTestFailed()) return;
        test::openPhoto(*editor_, dir_.filePath("photo.jpg"), fx::photo(1600, 1200, 3), 95, kCoreMs);
        if (QTest::currentTestFailed()) return;

        window_ = std::make_unique<QWidget>();
        auto* row = new QHBoxLayout(window_.get());
        panel_ = new ui::TonePanel(*editor_, window_.get());
        panel_->setFixedWidth(320);
        row->addWidget(panel_);
        for (ui::VornModuleSection* s : panel_->sections())
            if ((s->title() == u"HSL" || s->title() == u"Palette & Harmony") && !s->isExpanded()) s->toggle();
        window_->resize(320, 2000);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        QTRY_VERIFY_WITH_TIMEOUT(test::animationsDone(window_.get()), kCoreMs);
        idle();
    }

    void cleanupTestCase() {
        window_.reset();
        test::stopRealCore(editor_);
    }

    void init() { undoAll(); }

    void thePaletteIsTheOpenImages() {
        const auto colours = editor_->image().currentPalette();
        QVERIFY(!colours.empty());
        QVERIFY(colours.size() <= 5);
        ui::PaletteSection* p = palette();
        QCOMPARE(p->swatches().size(), colours.size());
        for (std::size_t i = 0; i < colours.size(); ++i) {
            QCOMPARE(p->swatches()[i]->hex(), colours[i].hex());
            QCOMPARE(p->swatches()[i]->toolTip(), ui::swatchToolTip(colours[i].hex(), colours[i].share()));
            QCOMPARE(p->swatches()[i]->textColor(), ui::swatchTextColor(colours[i].r(), colours[i].g(), colours[i].b()));
            if (i > 0) QVERIFY(colours[i - 1].share() >= colours[i].share());  // largest share first
        }
        QVERIFY(p->autoHarmonizeButton()->isEnabled());
        // A rescan asks the core again and shows what it answers.
        QSignalSpy shown(p, &ui::PaletteSection::swatchesShown);
        QTest::mouseClick(p->rescanButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(shown.count() > 0, kCoreMs);
        QCOMPARE(p->swatches().size(), editor_->image().currentPalette().size());
    }

    void eachLookIsOneHistoryEntry_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("changed");
        QTest::newRow("Teal & Orange") << "harmony_preset_teal_orange" << "Harmony: teal_orange" << "cg_shadows_saturation";
        QTest::newRow("Moody Warm") << "harmony_preset_moody_warm" << "Harmony: moody_warm" << "temperature";
        QTest::newRow("Pastel Film") << "harmony_preset_pastel_film" << "Harmony: pastel_film" << "cg_highlights_saturation";
        QTest::newRow("Cyber Neon") << "harmony_preset_cyber_neon" << "Harmony: cyber_neon" << "cg_shadows_saturation";
        QTest::newRow("Emerald Forest") << "harmony_preset_emerald_forest" << "Harmony: emerald_forest"
                                        << "cg_shadows_saturation";
        QTest::newRow("Auto Harmonize") << "palette_auto_harmonize_btn" << "Auto Harmonize" << "cg_shadows_saturation";
    }
    void eachLookIsOneHistoryEntry() {
        QFETCH(QString, button);
        QFETCH(QString, changed);
        QCOMPARE(applied(), 0);
        const QImage before = editor_->image().previewImage();
        auto* b = palette()->findChild<QPushButton*>(button);
        QVERIFY(b != nullptr && b->isEnabled());
        QTest::mouseClick(b, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(applied(), 1, kCoreMs);
        idle();
        QCOMPARE(applied(), 1);
        QFETCH(QString, label);
        QCOMPARE(lastLabel(), label);
        QVERIFY2(editor_->image().paramValue(changed) != models::paramDefault(changed), qPrintable(changed));
        QVERIFY(differing(before, editor_->image().previewImage()) > 0);
        QVERIFY(!palette()->swatches().empty());  // rescanned after the look
        test::await(editor_->image().undo(), kCoreMs);
        idle();
        QCOMPARE(editor_->image().paramValue(changed), models::paramDefault(changed));
        QCOMPARE(differing(before, editor_->image().previewImage()), 0);
    }

    void anHslDragIsOneEntryAndUndoes_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("labelStart");
        QTest::newRow("red saturation") << "hsl_red_saturation" << 1 << "Red Saturation +";
        QTest::newRow("orange hue") << "hsl_orange_hue" << 0 << "Orange Hue +";
        QTest::newRow("blue luminance in All") << "hsl_blue_luminance" << 3 << "Blue Luminance +";
        QTest::newRow("green saturation") << "hsl_green_saturation" << 1 << "Green Saturation +";
    }
    void anHslDragIsOneEntryAndUndoes() {
        QFETCH(QString, id);
        ui::HslSection* s = hsl();
        QFETCH(int, tab);
        QFETCH(QString, labelStart);
        QTest::mouseClick(s->tabs(), Qt::LeftButton, {}, s->tabs()->tabRect(tab).center());
        ui::HslRow* row = s->row(id);
        QTRY_VERIFY_WITH_TIMEOUT(row->isVisible() && row->slider()->width() > 0, kCoreMs);
        ui::VornSlider* slider = row->slider();
        const QImage before = editor_->image().previewImage();
        const int y = slider->height() / 2;
        const int from = int(slider->thumbCenter().x());
        QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(from, y));
        for (int i = 1; i <= 10; ++i) QTest::mouseMove(slider, QPoint(from + i * 6, y));
        QCOMPARE(applied(), 0);  // nothing committed while dragging
        QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(from + 60, y));
        QTRY_COMPARE_WITH_TIMEOUT(applied(), 1, kCoreMs);
        idle();
        const double v = editor_->image().paramValue(id);
        QVERIFY(v > 10);
        QCOMPARE(lastLabel(), ui::formatHslLabel(id, v));
        QVERIFY(lastLabel().startsWith(labelStart));
        QCOMPARE(row->valueText()->text(), ui::formatHslValue(v));
        QTRY_VERIFY_WITH_TIMEOUT(editor_->image().previewImage().size() == before.size(), kCoreMs);
        QVERIFY(differing(before, editor_->image().previewImage()) > 0);

        // Undo brings the row and the picture back.
        test::await(editor_->image().undo(), kCoreMs);
        idle();
        QCOMPARE(editor_->image().paramValue(id), 0.0);
        QCOMPARE(slider->value(), 0.0);
        QCOMPARE(row->valueText()->text(), QString("+0"));
        QCOMPARE(differing(before, editor_->image().previewImage()), 0);
        // Redo shows the dragged value again (the core keeps its values in single precision).
        test::await(editor_->image().redo(), kCoreMs);
        idle();
        QCOMPARE(float(slider->value()), float(v));
        QCOMPARE(row->valueText()->text(), ui::formatHslValue(v));
        QVERIFY(differing(before, editor_->image().previewImage()) > 0);
    }

    void aDoubleClickOnTheNameResets() {
        const QString id = QStringLiteral("hsl_purple_hue");
        const QImage before = editor_->image().previewImage();
        QVERIFY(test::await(editor_->image().adjustTone({{id, 40.0}}, ui::formatHslLabel(id, 40)), kCoreMs));
        idle();
        ui::HslRow* row = hsl()->row(id);
        hsl()->setDimension(ui::HslDimension::hue);
        QTRY_VERIFY_WITH_TIMEOUT(row->isVisible(), kCoreMs);
        QCOMPARE(row->valueText()->text(), QString("+40"));
        const QImage atForty = editor_->image().previewImage();
        QVERIFY(differing(before, atForty) > 0);
        QTest::mouseDClick(row->label(), Qt::LeftButton);
        // The core folds a reset into the entry of the same parameter's change before it.
        QTRY_COMPARE_WITH_TIMEOUT(lastLabel(), "Reset " + id, kCoreMs);
        idle();
        QCOMPARE(editor_->image().paramValue(id), 0.0);
        QCOMPARE(row->slider()->value(), 0.0);
        QCOMPARE(row->valueText()->text(), QString("+0"));
        // The +40 look is gone (the picture is not byte for byte the unedited one: the core keeps its
        // HSL pass on at zero).
        QVERIFY(differing(atForty, editor_->image().previewImage()) > 0);
    }

    void savedGrabs() {
        QDir().mkpath(QStringLiteral(ARTEFACT_DIR));
        hsl()->setDimension(ui::HslDimension::all);
        QTRY_VERIFY_WITH_TIMEOUT(test::animationsDone(window_.get()), kCoreMs);
        QVERIFY(window_->grab().toImage().save(QStringLiteral(ARTEFACT_DIR) + "/hsl_palette_panel.png"));
    }
};

QTEST_MAIN(HslPaletteRealCoreTest)
#include "hsl_palette_real_core_test.moc"
