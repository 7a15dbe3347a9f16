// The tone panel against the fake core: the number formatting and field reading as tables, the
// double-press reset rule at its boundaries, and each row's gestures as the core sees them (the
// AdjustTone commands it receives, their values and labels): drags (every step reachable by the
// mouse), typed values, key nudges, resets, unchanged fields, and the rows following undo.
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTest>

#include <limits>
#include <memory>

#include "develop_support.hpp"
#include "ui/develop/param_format.hpp"
#include "ui/develop/param_slider.hpp"
#include "ui/develop/tone_panel.hpp"
#include "ui/kit/icon_button.hpp"
#include "ui/kit/module_section.hpp"
#include "ui/kit/slider.hpp"

using namespace corlith;
using corlith::test::Calls;
using corlith::test::FakeCore;
using corlith::test::until;
using services::EditorState;
using ui::ParamSlider;
using ui::TonePanel;
namespace dv = corlith::test::develop;

namespace {

// One tone change as the core received it: the first delta of an AdjustTone command together with
// the command's label. The tests compare these instead of raw JSON.
struct Commit {
    QString id;
    double oldValue = 0;
    double newValue = 0;
    QString label;
};

// Reads only the first delta, so it suits the rows' own commits, which change one parameter each.
// A key missing from the JSON reads as an empty string or 0, so an expected old value of 0.0 alone
// does not prove that the field was sent.
Commit commitOf(const FakeCoreCall& c) {
    const QJsonObject tone = dv::adjustToneOf(c);
    const QJsonObject d = tone["deltas"].toArray().first().toObject();
    return {d["param_id"].toString(), d["old_value"].toDouble(), d["new_value"].toDouble(), tone["label"].toString()};
}

// Sends a left-button event at once, with a timestamp the caller chooses, so the gap between two
// presses is exact however slowly the test runs. `buttons` is what is held after the event: the
// left button for a press, none for a release.
void send(QWidget* w, QEvent::Type type, QPointF at, ulong timestampMs, Qt::MouseButtons buttons) {
    QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    e.setTimestamp(timestampMs);
    QApplication::sendEvent(w, &e);
}

// Builds the event by hand because the auto-repeat flag has to be set on presses and releases
// alike. The event goes straight to the widget, whether or not it has focus.
void key(QWidget* w, QEvent::Type type, Qt::Key k, bool repeat = false) {
    QKeyEvent e(type, k, Qt::NoModifier, QString(), repeat);
    QApplication::sendEvent(w, &e);
}

}  // namespace

// One fake core serves the whole class, while each test that needs a panel calls makePanel() for a
// fresh editor state and panel. The usual course is gesture, settled(), then commits(), which
// holds what the core was sent.
class TonePanelTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeCore> fake_;
    std::unique_ptr<Calls> calls_;
    std::unique_ptr<EditorState> editor_;
    // Built on a reference to the editor state, so it must be destroyed before editor_. It is
    // declared last for that reason, and cleanup() keeps the same order.
    std::unique_ptr<TonePanel> panel_;

    // Reads the recorded calls anew each time and returns every commit of the running test, oldest
    // first. Counts in the tests are therefore running totals, not the number since the last
    // check.
    std::vector<Commit> commits() const { return dv::readCalls(*calls_, fn::execute_command, commitOf); }
    int previews() const { return calls_->count(fn::apply_tone_preview); }
    // Lets the editor state finish its work. Call it before reading commits(), above all where a
    // test expects that nothing was sent, since a command still on its way would be missed.
    void settled() { dv::idle(*editor_); }

private slots:
    void initTestCase() { test::startFakeCore(fake_, calls_); }
    // Qt Test runs this before each test function and again before each data row, so no calls or
    // scripted answers pass from one row to the next.
    void init() {
        fake_->reset();
        dv::defaults(*fake_);
    }
    // A panel on a fresh state with an image open (without one the rows take no input), shown.
    void makePanel() {
        QVERIFY(dv::newEditor(editor_));
        panel_ = std::make_unique<TonePanel>(*editor_);
        panel_->resize(320, 1400);
        panel_->show();
        // The gesture tests work out their points from the sliders' widths and heights, so the
        // window has to be up and laid out before they start.
        QVERIFY(QTest::qWaitForWindowExposed(panel_.get()));
    }
    // Runs after a failed test too, so a check that returns early still leaves nothing behind for
    // the next one.
    void cleanup() {
        panel_.reset();
        dv::dropEditor(editor_);
    }

    // ---- texts ----

    void formatting_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("decimals");
        QTest::addColumn<QString>("text");
        QTest::newRow("exposure label") << 0.35 << 2 << "0.35";
        QTest::newRow("one decimal") << 12.0 << 1 << "12.0";
        QTest::newRow("negative") << -15.0 << 1 << "-15.0";
        // 0.125 is stored exactly, so this is a true tie: rounding half to even would give 0.12.
        QTest::newRow("half away from zero") << 0.125 << 2 << "0.13";
        QTest::newRow("negative half away from zero") << -0.125 << 2 << "-0.13";
        // The double nearest 1.005 lies slightly below it, so rounding the stored value as it is
        // would give 1.00. The text has to follow the decimal number the user sees.
        QTest::newRow("a decimal half stored below it") << 1.005 << 2 << "1.01";
        // -0.04 rounds to -0.0 at one decimal, and the sign must go, or a row at rest would show a
        // minus.
        QTest::newRow("rounds to zero: no minus") << -0.04 << 1 << "0.0";
        QTest::newRow("negative zero") << -0.0 << 2 << "0.00";
        QTest::newRow("small fraction") << 0.05 << 2 << "0.05";
        QTest::newRow("no decimals") << 2.5 << 0 << "3";
        QTest::newRow("the range's end") << -100.0 << 2 << "-100.00";
    }
    void formatting() {
        QFETCH(double, value);
        QFETCH(int, decimals);
        QFETCH(QString, text);
        QCOMPARE(ui::formatFixed(value, decimals), text);
    }

    // The rows fix the scale at 6000 + 40 × value: -100 gives 2000, 12.5 gives 6500 and 100 gives
    // 10000.
    void kelvin_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("coldest") << -100.0 << "2000K";
        QTest::newRow("neutral") << 0.0 << "6000K";
        QTest::newRow("warmest") << 100.0 << "10000K";
        // 0.0125 × 40 is half a Kelvin, so 6000.5 goes up to 6001.
        QTest::newRow("half up") << 0.0125 << "6001K";
        // Here the sum is 5999.5, which goes up to 6000. Rounding the offset of -0.5 away from
        // zero before adding it would give 5999.
        QTest::newRow("half below") << -0.0125 << "6000K";
        QTest::newRow("12.5") << 12.5 << "6500K";
    }
    void kelvin() {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(ui::formatKelvin(value), text);
    }

    // The inverse of the two formatters. Where `read` is false the value column is only a filler
    // and is not compared.
    void reading_data() {
        QTest::addColumn<bool>("kelvin");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("read");
        QTest::addColumn<double>("value");
        QTest::newRow("Kelvin") << true << "6500K" << true << 12.5;
        QTest::newRow("Kelvin, blanks, no K") << true << "  6500 " << true << 12.5;
        // (1000 - 6000) / 40 is -125, outside the parameter's range: reading does not clamp. The
        // row does that later, as the "Kelvin clamped" case of typedValues shows.
        QTest::newRow("Kelvin below the range") << true << "1000K" << true << -125.0;
        QTest::newRow("every K removed") << true << "65K00K" << true << 12.5;
        QTest::newRow("only K") << true << "K" << false << 0.0;
        QTest::newRow("Kelvin words") << true << "warm" << false << 0.0;
        QTest::newRow("plain") << false << "7" << true << 7.0;
        QTest::newRow("plain, blanks and sign") << false << " -1.25 " << true << -1.25;
        QTest::newRow("letters") << false << "abc" << false << 0.0;
        QTest::newRow("empty") << false << "" << false << 0.0;
        QTest::newRow("trailing junk") << false << "5x" << false << 0.0;
        QTest::newRow("infinity") << false << "inf" << false << 0.0;
        QTest::newRow("not a number") << false << "nan" << false << 0.0;
    }
    void reading() {
        QFETCH(bool, kelvin);
        QFETCH(QString, text);
        QFETCH(bool, read);
        QFETCH(double, value);
        const auto got = kelvin ? ui::parseKelvin(text) : ui::parseNumber(text);
        // A failed comparison leaves the function here, so the value below is never taken from an
        // empty optional.
        QCOMPARE(got.has_value(), read);
        if (read) QCOMPARE(*got, value);
    }

    // A row has two texts for one value: the history label, with the parameter's own number of
    // decimals, and the field text, with two decimals or in Kelvin. Temperature at -15 is "-15.0"
    // in the label and 6000 - 15 × 40 = "5400K" in the field.
    void commitLabels() {
        const auto& basic = ui::basicParams();
        const auto& detail = ui::detailParams();
        // The checks below pick parameters by position, so the sizes are compared first. A
        // parameter inserted into either table shifts these indices, and they must be changed with
        // it.
        QCOMPARE(int(basic.size()), 12);
        QCOMPARE(int(detail.size()), 3);
        QCOMPARE(basic[0].commitLabel(0.35), QString("Exposure 0.35"));
        QCOMPARE(basic[1].commitLabel(12), QString("Contrast 12.0"));
        QCOMPARE(basic[6].commitLabel(-15), QString("Temperature -15.0"));
        QCOMPARE(basic[6].fieldText(-15), QString("5400K"));
        QCOMPARE(basic[7].fieldText(3), QString("3.00"));
        QCOMPARE(detail[1].commitLabel(20), QString("NR Lum 20.0"));
        QCOMPARE(detail[2].commitLabel(7), QString("NR Color 7.0"));
    }

    void doubleTapRule_data() {
        QTest::addColumn<long long>("gapUs");
        QTest::addColumn<double>("distance");
        QTest::addColumn<bool>("resets");
        // Both limits are inclusive: exactly 300 ms and exactly 100 px still count as a double
        // press. The next two rows pass one limit each and keep well within the other.
        QTest::newRow("300 ms, 100 px") << 300000LL << 100.0 << true;
        QTest::newRow("301 ms") << 301000LL << 0.0 << false;
        QTest::newRow("101 px") << 1000LL << 101.0 << false;
        QTest::newRow("same place at once") << 0LL << 0.0 << true;
        // A negative gap is smaller than 300 ms, so a test of the upper limit alone would take it
        // for a double press.
        QTest::newRow("clock going back") << -1000LL << 0.0 << false;
    }
    // The first press never resets, whatever its time. After a reset the third press comes 1 ms
    // later and at most 100 px away, within both limits, so it is refused only because the rule
    // has forgotten the pair.
    void doubleTapRule() {
        QFETCH(long long, gapUs);
        QFETCH(double, distance);
        QFETCH(bool, resets);
        ui::DoubleTapRule rule;
        QVERIFY(!rule.press(1000000, QPointF(10, 10)));
        QCOMPARE(rule.press(1000000 + gapUs, QPointF(10 + distance, 10)), resets);
        // A third quick press after a reset starts a new pair.
        if (resets) QVERIFY(!rule.press(1000000 + gapUs + 1000, QPointF(10, 10)));
    }

    // ---- the panel ----

    void sectionsInOrderOnlyBasicOpen() {
        makePanel();
        QStringList titles, open;
        for (auto* s : panel_->sections()) {
            titles << s->title();
            if (s->isExpanded()) open << s->title();
        }
        // The order is compared before the sections are picked by index below: 0 is Histogram, 2
        // is Basic and 8 is Effects.
        QCOMPARE(titles, QStringList({"Histogram", "Masking", "Basic", "Tone Curve", "HSL", "Grading",
                                      "Palette & Harmony", "Detail", "Effects"}));
        QCOMPARE(open, QStringList({"Basic"}));
        QVERIFY(panel_->sections()[0]->dimTitle());
        QVERIFY(panel_->sections()[8]->dimTitle());
        QVERIFY(!panel_->sections()[2]->dimTitle());
        auto* soon = panel_->sections()[0]->body()->findChild<QLabel*>();
        QVERIFY(soon);
        QCOMPARE(soon->text(), QString("Coming soon"));
        QVERIFY(panel_->findChild<QScrollArea*>("tone_panel_scroll"));
        // The sliders' object names carry the shown name ("nr luminance"), while the fields' names
        // below carry the parameter id ("noise_reduction_luminance"). A lookup by the wrong one
        // finds nothing.
        for (const char* key : {"slider_exposure", "slider_nr luminance", "slider_nr color", "slider_dehaze"})
            QVERIFY2(panel_->findChild<ui::VornSlider*>(key), key);
        for (const char* key : {"param_input_exposure", "param_input_noise_reduction_luminance", "param_input_temperature"})
            QVERIFY2(panel_->findChild<QLineEdit*>(key), key);
        // Each widget that can take focus and is not hidden within the panel needs a name for
        // screen readers. Widgets inside closed sections are passed over, so this covers what is
        // open at the start.
        for (auto* w : panel_->findChildren<QWidget*>())
            if (w->focusPolicy() != Qt::NoFocus && w->isVisibleTo(panel_.get()))
                QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
        QCOMPARE(panel_->row("temperature")->field()->text(), QString("6000K"));
        QCOMPARE(panel_->row("exposure")->field()->text(), QString("0.00"));
    }

    // A drag previews every value under the live label and commits one entry on release, its old
    // value the value before the drag.
    void aDragPreviewsThenCommitsOnce() {
        makePanel();
        ParamSlider* row = panel_->row("contrast");
        ui::VornSlider* s = row->slider();
        const int y = s->height() / 2;
        QTest::mousePress(s, Qt::LeftButton, {}, QPoint(s->width() / 2, y));
        for (int x = s->width() / 2 + 4; x <= s->width() - 30; x += 4) QTest::mouseMove(s, QPoint(x, y));
        QVERIFY(editor_->image().paramValue(u"contrast") > 10);
        // The state has already moved, but the preview call reaches the core later, so its arrival
        // is waited for. The check after it shows that no command went out during the drag.
        QTRY_VERIFY_WITH_TIMEOUT((previews() > 0), test::kStateTimeoutMs);
        QCOMPARE(calls_->count(fn::execute_command), 0);
        QVERIFY(Calls::textAt(calls_->last(fn::apply_tone_preview)).contains(R"("label":"Contrast")"));
        QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(s->width() - 30, y));
        settled();
        const auto c = commits();
        QCOMPARE(int(c.size()), 1);
        QCOMPARE(c[0].id, QString("contrast"));
        QCOMPARE(c[0].oldValue, 0.0);
        // The value reached depends on the slider's width, so the commit is compared with the
        // state rather than with a fixed number. The label then shows it with one decimal and the
        // field with two.
        QCOMPARE(c[0].newValue, editor_->image().paramValue(u"contrast"));
        QCOMPARE(c[0].label, QString("Contrast ") + ui::formatFixed(c[0].newValue, 1));
        QCOMPARE(row->field()->text(), ui::formatFixed(c[0].newValue, 2));
    }

    // Typed values: read, clamped, committed under the row's label; text that is no number, or
    // that did not change, sends nothing.
    void typedValues_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("byFocusLoss");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<double>("committed");  // NaN: nothing
        QTest::addColumn<QString>("label");
        // Any ordinary number, 0 included, could be a committed value, so NaN marks the rows that
        // send nothing. NaN equals nothing, itself included, so the test must ask with std::isnan.
        const double none = std::nan("");
        QTest::newRow("not a number") << "exposure" << "abc" << false << "0.00" << none << "";
        QTest::newRow("clamped into the range") << "exposure" << "7" << false << "5.00" << 5.0 << "Exposure 5.00";
        QTest::newRow("Kelvin") << "temperature" << "6500K" << false << "6500K" << 12.5 << "Temperature 12.5";
        QTest::newRow("Kelvin with blanks") << "temperature" << " 6500 " << true << "6500K" << 12.5 << "Temperature 12.5";
        QTest::newRow("Kelvin clamped") << "temperature" << "1000K" << false << "2000K" << -100.0 << "Temperature -100.0";
        QTest::newRow("detail") << "sharpening" << "50" << false << "50.00" << 50.0 << "Sharpening 50.0";
        QTest::newRow("on focus loss") << "noise_reduction_luminance" << "20" << true << "20.00" << 20.0 << "NR Lum 20.0";
        QTest::newRow("unchanged text") << "exposure" << "0.00" << true << "0.00" << none << "";
        QTest::newRow("unchanged with blanks") << "tint" << " 0.00 " << false << "0.00" << none << "";
        // "0" differs from "0.00" as text, so comparing texts would not stop this one: the value
        // read has to be compared as well. The field goes back to its usual form.
        QTest::newRow("another text, the same value") << "tint" << "0" << false << "0.00" << none << "";
    }
    void typedValues() {
        makePanel();
        QFETCH(QString, id);
        QFETCH(QString, typed);
        QFETCH(bool, byFocusLoss);
        QFETCH(QString, shown);
        QFETCH(double, committed);
        QFETCH(QString, label);
        // Detail starts closed, and the sharpening and noise rows can only be clicked once it is
        // open. It is opened for each data row, as this does not disturb the rows of Basic.
        for (auto* s : panel_->sections())
            if (s->title() == u"Detail") s->toggle();
        ParamSlider* row = panel_->row(id);
        // An opened section may need time to reach its size, and a click on a field without height
        // would miss it.
        QTRY_VERIFY_WITH_TIMEOUT((row->field()->isVisible() && row->field()->height() > 0), test::kStateTimeoutMs);
        QTest::mouseClick(row->field(), Qt::LeftButton);
        QVERIFY(row->field()->hasFocus());
        QVERIFY(row->isEditing());
        // The field already holds a text such as "0.00". Selecting it makes the typed text replace
        // it instead of being inserted into it.
        row->field()->selectAll();
        QTest::keyClicks(row->field(), typed);
        // Another row's slider takes the focus, which ends the edit without Return. No case in the
        // table edits contrast, so the row under test always loses its focus.
        if (byFocusLoss) panel_->row("contrast")->slider()->setFocus();
        else QTest::keyClick(row->field(), Qt::Key_Return);
        // Checked before settled(): the edit is over as soon as the key or the focus change is
        // handled, without waiting for the core.
        QVERIFY(!row->isEditing());
        settled();
        QCOMPARE(row->field()->text(), shown);
        const auto c = commits();
        if (std::isnan(committed)) {
            QCOMPARE(int(c.size()), 0);
            return;
        }
        QCOMPARE(int(c.size()), 1);
        QCOMPARE(c[0].newValue, committed);
        QCOMPARE(c[0].label, label);
        QCOMPARE(editor_->image().paramValue(id), committed);
    }

    // Arrow presses step and preview; each press's release commits; a held key's repeats step too
    // and commit once. Escape restores the field's text and keeps focus.
    void arrowNudges() {
        makePanel();
        ParamSlider* row = panel_->row("exposure");
        // A nudge without a release commits 500 ms after its last repeat; here that timer runs out
        // when the test says so, not while it waits for the state.
        QTimer& commitLater = row->keyCommitTimer();
        // The real delay is checked first, because the next line replaces it with one of over
        // three weeks.
        QCOMPARE(commitLater.interval(), 500);
        commitLater.setInterval(std::numeric_limits<int>::max());
        row->slider()->setFocus();
        key(row->slider(), QEvent::KeyPress, Qt::Key_Right);
        QCOMPARE(editor_->image().paramValue(u"exposure"), 0.05);
        QCOMPARE(row->field()->text(), QString("0.05"));
        key(row->slider(), QEvent::KeyRelease, Qt::Key_Right);
        settled();
        // One press and two repeats make three steps, from 0.05 to 0.20. The count checked before
        // the true release is still 1, from the earlier Right key.
        key(row->slider(), QEvent::KeyPress, Qt::Key_Up);
        key(row->slider(), QEvent::KeyPress, Qt::Key_Up, true);
        key(row->slider(), QEvent::KeyRelease, Qt::Key_Up, true);  // a repeat's release: still held
        key(row->slider(), QEvent::KeyPress, Qt::Key_Up, true);
        settled();
        QCOMPARE(calls_->count(fn::execute_command), 1);
        key(row->slider(), QEvent::KeyRelease, Qt::Key_Up);
        settled();
        auto c = commits();
        QCOMPARE(int(c.size()), 2);
        QCOMPARE(c[0].label, QString("Exposure 0.05"));
        QCOMPARE(c[1].oldValue, 0.05);
        // Adding 0.05 repeatedly does not give exactly 0.2 in binary, hence the tolerance. The
        // label is rounded and can be compared exactly.
        QVERIFY(std::abs(c[1].newValue - 0.2) < 1e-9);
        QCOMPARE(c[1].label, QString("Exposure 0.20"));

        // Without a release (a platform that sends none), the nudge commits when the timer ends.
        key(row->field(), QEvent::KeyPress, Qt::Key_Down);
        settled();
        // The Down key went to the number field, not the slider, and stepped all the same, from
        // 0.20 to 0.15. The nudge is pending: the timer runs and there are still two commits.
        QVERIFY(commitLater.isActive());
        QCOMPARE(int(commits().size()), 2);
        // Changing the interval of a running QTimer restarts it with the new one, so the commit
        // comes on the next turn of the event loop.
        commitLater.setInterval(0);
        QTRY_VERIFY_WITH_TIMEOUT((commits().size() == 3), test::kStateTimeoutMs);
        QCOMPARE(commits()[2].label, QString("Exposure 0.15"));

        // Against the end of the range nothing changes and nothing is committed.
        panel_->row("sharpening")->slider()->setFocus();
        // Sharpening stands at 0, the start of its range, so Left has nowhere to go. Its section
        // is closed here, but the key is sent straight to the slider and arrives anyway.
        key(panel_->row("sharpening")->slider(), QEvent::KeyPress, Qt::Key_Left);
        key(panel_->row("sharpening")->slider(), QEvent::KeyRelease, Qt::Key_Left);
        settled();
        QCOMPARE(int(commits().size()), 3);

        QTest::mouseClick(row->field(), Qt::LeftButton);
        row->field()->selectAll();
        QTest::keyClicks(row->field(), "3");
        QTest::keyClick(row->field(), Qt::Key_Escape);
        QCOMPARE(row->field()->text(), QString("0.15"));
        QVERIFY(row->field()->hasFocus());
        QVERIFY(!row->isEditing());
        panel_->row("contrast")->slider()->setFocus();  // leaving now commits nothing
        settled();
        QCOMPARE(int(commits().size()), 3);
    }

    // A drag pixel by pixel meets every step of the row, from a press on the thumb (which moves
    // nothing): +0.3 EV is set by the mouse on the sidebar's Exposure row, and with Shift held ten
    // pixels make a step.
    void everyStepIsSetByTheMouse() {
        makePanel();
        ParamSlider* row = panel_->row("exposure");
        ui::VornSlider* s = row->slider();
        const double y = s->height() / 2.0;
        ulong timestamp = 10000;  // the drags' presses are seconds apart: no double press
        // Replaces the file's send() inside this test, since these events need modifiers. A move
        // carries no button of its own, only the one held, as Qt delivers it.
        auto send = [&](QEvent::Type type, double x, Qt::KeyboardModifiers modifiers) {
            QMouseEvent e(type, QPointF(x, y), s->mapToGlobal(QPointF(x, y)), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, modifiers);
            // Each event comes a second after the one before, far beyond the 300 ms of a double
            // press, so the second drag's press cannot reset the row.
            e.setTimestamp(timestamp += 1000);
            QApplication::sendEvent(s, &e);
        };
        struct Drag {
            Qt::KeyboardModifiers modifiers;
            int pixelsPerStep;
            int steps;
            double committed;
            const char* label;
        };
        // The number of commits so far: each drag must add exactly one.
        int pressedAt = 0;
        // The second drag starts where the first ended: six single pixels take the value from 0 to
        // 0.30, then thirty pixels with Shift make three steps, to 0.45.
        for (const Drag& d : {Drag{Qt::NoModifier, 1, 6, 0.3, "Exposure 0.30"}, Drag{Qt::ShiftModifier, 10, 3, 0.45, "Exposure 0.45"}}) {
            const double from = editor_->image().paramValue(u"exposure");
            double x = s->thumbCenter().x();
            send(QEvent::MouseButtonPress, x, d.modifiers);
            QCOMPARE(editor_->image().paramValue(u"exposure"), from);
            QList<double> met{from};  // each value the drag passed through
            for (int i = 0; i < d.steps * d.pixelsPerStep; ++i) {
                send(QEvent::MouseMove, ++x, d.modifiers);
                const double v = editor_->image().paramValue(u"exposure");
                // Pixels that do not change the value add nothing, so with Shift ten moves leave
                // one new entry. The tolerance keeps rounding noise from counting as a step.
                if (std::abs(v - met.back()) > 1e-9) met << v;
            }
            // Neither a skipped step nor an extra one passes. It also makes sure that the indices
            // used in the loop below exist.
            QCOMPARE(met.size(), d.steps + 1);
            for (int k = 1; k <= d.steps; ++k)
                QVERIFY2(std::abs(met[k] - (from + 0.05 * k)) < 1e-9, qPrintable(QString::number(met[k])));
            send(QEvent::MouseButtonRelease, x, d.modifiers);
            settled();
            const auto c = commits();
            QCOMPARE(int(c.size()), ++pressedAt);
            QVERIFY(std::abs(c.back().newValue - d.committed) < 1e-6);
            QCOMPARE(c.back().label, QString(d.label));
            QCOMPARE(row->field()->text(), ui::formatFixed(d.committed, 2));
        }
    }

    // The row's keys with and without modifiers, on the slider and in the number field: each
    // press previews, its release commits one entry; Home and End in the field move its cursor.
    void rowKeys_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("inField");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("label");  // empty: nothing committed
        const int plain = Qt::NoModifier;
        QTest::newRow("Right") << "exposure" << false << int(Qt::Key_Right) << plain << "Exposure 0.05";
        // Qt sets the keypad modifier on arrow keys on macOS, so a row that accepted only bare
        // keys would ignore the arrows there.
        QTest::newRow("keypad Up") << "exposure" << false << int(Qt::Key_Up) << int(Qt::KeypadModifier) << "Exposure 0.05";
        // A page is ten of the row's steps: 10 × 0.05 here, and 10 × 1 in the contrast row below.
        QTest::newRow("Page Up") << "exposure" << false << int(Qt::Key_PageUp) << plain << "Exposure 0.50";
        QTest::newRow("Page Down") << "exposure" << false << int(Qt::Key_PageDown) << plain << "Exposure -0.50";
        QTest::newRow("Home") << "exposure" << false << int(Qt::Key_Home) << plain << "Exposure -5.00";
        QTest::newRow("End") << "exposure" << false << int(Qt::Key_End) << plain << "Exposure 5.00";
        QTest::newRow("Page Up, step 1") << "contrast" << false << int(Qt::Key_PageUp) << plain << "Contrast 10.0";
        QTest::newRow("Home at the start") << "sharpening" << false << int(Qt::Key_Home) << plain << "";
        // Shift and Ctrl, unlike the keypad modifier, take the key away from the row: nothing
        // steps and nothing is committed.
        QTest::newRow("Shift+Right") << "exposure" << false << int(Qt::Key_Right) << int(Qt::ShiftModifier) << "";
        QTest::newRow("Ctrl+Page Up") << "exposure" << false << int(Qt::Key_PageUp) << int(Qt::ControlModifier) << "";
        QTest::newRow("field: Down") << "exposure" << true << int(Qt::Key_Down) << plain << "Exposure -0.05";
        QTest::newRow("field: Page Up") << "exposure" << true << int(Qt::Key_PageUp) << plain << "Exposure 0.50";
        QTest::newRow("field: Home") << "exposure" << true << int(Qt::Key_Home) << plain << "";
        QTest::newRow("field: End") << "exposure" << true << int(Qt::Key_End) << plain << "";
        QTest::newRow("field: Shift+Left") << "exposure" << true << int(Qt::Key_Left) << int(Qt::ShiftModifier) << "";
    }
    void rowKeys() {
        QFETCH(QString, id);
        QFETCH(bool, inField);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, label);
        makePanel();
        for (auto* s : panel_->sections())
            if (s->title() == u"Detail") s->toggle();
        ParamSlider* row = panel_->row(id);
        // The two branches have different pointer types, so one is cast to the common base to let
        // the conditional compile.
        QWidget* target = inField ? static_cast<QWidget*>(row->field()) : row->slider();
        QTRY_VERIFY_WITH_TIMEOUT((target->isVisible() && target->height() > 0), test::kStateTimeoutMs);
        target->setFocus(Qt::TabFocusReason);
        // Puts the cursor in the middle of a text such as "0.00", so that Home and End both have
        // somewhere to move it. At either end one of the two checks would prove nothing.
        row->field()->setCursorPosition(2);
        const QString text = row->field()->text();
        QTest::keyPress(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTest::keyRelease(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        settled();
        const auto c = commits();
        if (label.isEmpty()) {
            QCOMPARE(int(c.size()), 0);
            // Every parameter in the table starts at 0, so 0 here means that the key did not even
            // preview a change.
            QCOMPARE(editor_->image().paramValue(id), 0.0);
            QCOMPARE(row->field()->text(), text);
            if (inField && key == Qt::Key_Home) QCOMPARE(row->field()->cursorPosition(), 0);
            if (inField && key == Qt::Key_End) QCOMPARE(row->field()->cursorPosition(), int(text.size()));
            return;
        }
        QCOMPARE(int(c.size()), 1);
        QCOMPARE(c[0].label, label);
        QCOMPARE(c[0].oldValue, 0.0);
        QCOMPARE(editor_->image().paramValue(id), c[0].newValue);
        QCOMPARE(row->slider()->value(), c[0].newValue);
    }

    // Two presses on the slider within 300 ms reset; the second press moves nothing. Apart, each
    // press is a tap. A double-click on the reset icon or on the label resets too.
    void resets() {
        makePanel();
        ParamSlider* row = panel_->row("blacks");
        ui::VornSlider* s = row->slider();
        // Three quarters along the track gives a value well away from 0, so the reset that follows
        // has something to undo. The exact value depends on the width, hence the loose bound and
        // the label compared only by its start.
        const QPointF at(s->width() * 0.75, s->height() / 2.0);
        send(s, QEvent::MouseButtonPress, at, 10000, Qt::LeftButton);
        send(s, QEvent::MouseButtonRelease, at, 10080, Qt::NoButton);
        settled();
        QVERIFY(editor_->image().paramValue(u"blacks") > 40);
        // Qt delivers the second press of a quick pair as a double-click event, so the row must
        // treat it as a press. The gap runs from press to press, 10000 to 10300, which is exactly
        // the limit; the release at 10080 plays no part.
        send(s, QEvent::MouseButtonDblClick, at, 10300, Qt::LeftButton);
        // Had this press begun a drag, the release after it could commit a tap over the reset.
        QVERIFY(!s->isDragging());
        send(s, QEvent::MouseButtonRelease, at, 10350, Qt::NoButton);
        settled();
        auto c = commits();
        QCOMPARE(int(c.size()), 2);
        QCOMPARE(c[0].label.left(7), QString("Blacks "));
        QCOMPARE(c[1].label, QString("Reset blacks"));
        QCOMPARE(c[1].newValue, 0.0);
        QCOMPARE(s->value(), 0.0);
        QCOMPARE(row->field()->text(), QString("0.00"));

        // 301 ms apart: two taps.
        send(s, QEvent::MouseButtonPress, at, 20000, Qt::LeftButton);
        send(s, QEvent::MouseButtonRelease, at, 20050, Qt::NoButton);
        settled();
        // 20 px is well within the double press distance, so only the 301st millisecond keeps the
        // two apart. The shift also gives the second tap a different value, since an unchanged one
        // would commit nothing.
        send(s, QEvent::MouseButtonPress, at + QPointF(-20, 0), 20301, Qt::LeftButton);
        send(s, QEvent::MouseButtonRelease, at + QPointF(-20, 0), 20350, Qt::NoButton);
        settled();
        c = commits();
        QCOMPARE(int(c.size()), 4);
        QVERIFY(c[3].label.startsWith("Blacks "));

        QTest::mouseDClick(row->resetButton(), Qt::LeftButton);
        settled();
        QCOMPARE(commits().back().label, QString("Reset blacks"));
        // Tint was never moved in this test, so this also shows that a reset commits its entry
        // when the value is already 0.
        QTest::mouseDClick(panel_->row("tint")->label(), Qt::LeftButton);
        settled();
        QCOMPARE(commits().back().label, QString("Reset tint"));
    }

    // Undo puts the rows back from the core's values; a field being edited keeps its text.
    void rowsFollowUndo() {
        makePanel();
        // One command with two changes, so that a single undo has to put both rows back.
        QVERIFY(test::await(editor_->image().adjustTone({{"exposure", 1.5}, {"contrast", 30}}, "Two")));
        ParamSlider* exposure = panel_->row("exposure");
        ParamSlider* contrast = panel_->row("contrast");
        QCOMPARE(exposure->slider()->value(), 1.5);
        QCOMPARE(exposure->field()->text(), QString("1.50"));
        QTest::mouseClick(contrast->field(), Qt::LeftButton);
        // The click above began the edit; setText only fills in what would have been typed.
        // Nothing is committed, so the undo arrives in the middle of an edit.
        contrast->field()->setText("4");
        // The fake does not work out an undo itself. This is its answer when the state asks for
        // the parameters again, and the zeros the rows show below come from here.
        fake_->script(fn::get_active_params, test::ok().u8(1).text(R"({"exposure":0.0,"contrast":0.0})"));
        test::await(editor_->image().undo());
        QCOMPARE(exposure->slider()->value(), 0.0);
        QCOMPARE(exposure->field()->text(), QString("0.00"));
        // The slider follows the core even while its field is being edited; only the field's text
        // is held back.
        QCOMPARE(contrast->slider()->value(), 0.0);
        QCOMPARE(contrast->field()->text(), QString("4"));  // still being typed
    }
};

// Supplies main() with a QApplication, which widgets need. The class with Q_OBJECT is defined in
// this .cpp, so its moc output has to be included after it.
QTEST_MAIN(TonePanelTest)
#include "tone_panel_test.moc"
