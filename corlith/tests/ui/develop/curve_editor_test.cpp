// The tone curve editor: the drawn spline against the core's own curve evaluation at 256 inputs
// and at its limits; the hit test; the tap, drag and removal rules as a table of gestures on a
// 300 x 300 canvas with an injected clock; the same through real mouse events and keys; and the
// section against the fake core: the commands and labels it sends per channel, the reset, the
// curves read back from the core, and answers that arrive after the panel is gone.
#include <QAccessible>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QTest>

#include <cfloat>
#include <cmath>
#include <memory>

#include "develop_support.hpp"
#include "domain/dag/zone_a.hpp"
#include "ui/develop/curve_editor.hpp"
#include "ui/develop/curve_painter.hpp"
#include "ui/develop/curve_section.hpp"
#include "ui/develop/curve_spline.hpp"
#include "ui/develop/tone_panel.hpp"
#include "ui/kit/icon_button.hpp"
#include "ui/kit/module_section.hpp"

using namespace corlith;
using corlith::test::Calls;
using corlith::test::FakeCore;
using corlith::test::ok;
using models::CurveChannel;
using models::CurvePoints;
using services::EditorState;
using ui::CurveSpline;
using ui::ToneCurveEditor;
namespace dv = corlith::test::develop;

Q_DECLARE_METATYPE(models::CurvePoints)

namespace {

QString text(const CurvePoints& pts) {
    QStringList out;
    for (const auto& p : pts) out << QStringLiteral("%1,%2").arg(p.x, 0, 'g', 6).arg(p.y, 0, 'g', 6);
    return out.join(' ');
}

CurvePoints parse(const QString& s) {
    CurvePoints out;
    for (const QString& pair : s.split(' ', Qt::SkipEmptyParts)) {
        const QStringList xy = pair.split(',');
        out.push_back({xy[0].toDouble(), xy[1].toDouble()});
    }
    return out;
}

// Lists compared to 1e-9: the expectations are written with few decimals.
bool near(const CurvePoints& a, const CurvePoints& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::fabs(a[i].x - b[i].x) > 1e-9 || std::fabs(a[i].y - b[i].y) > 1e-9) return false;
    return true;
}

struct Sent {
    CurveChannel channel;
    CurvePoints points;
};

// An editor on a 300 x 300 canvas with a clock the test sets, recording what it hands out; its
// previews go back into it as the section's state would.
struct Rig {
    std::unique_ptr<ToneCurveEditor> editor = std::make_unique<ToneCurveEditor>();
    std::int64_t now = 1000;
    std::vector<Sent> previews, commits;
    std::vector<CurveChannel> resets, channels;

    explicit Rig(const CurvePoints& start = models::identityCurve()) {
        editor->canvas()->setFixedSize(300, 300);
        editor->setPoints(CurveChannel::rgb, start);
        editor->setClock([this] { return now; });
        editor->onPreview = [this](CurveChannel c, CurvePoints p) {
            editor->setPoints(c, p);
            previews.push_back({c, std::move(p)});
        };
        editor->onCommit = [this](CurveChannel c, CurvePoints p) {
            editor->setPoints(c, p);
            commits.push_back({c, std::move(p)});
        };
        editor->onReset = [this](CurveChannel c) { resets.push_back(c); };
        editor->onChannelChanged = [this](CurveChannel c) {
            channels.push_back(c);
            editor->setChannel(c);
        };
    }
};

QPointF at(const QString& xy) {
    const QStringList v = xy.split(',');
    return {v[0].toDouble(), v[1].toDouble()};
}

// Runs a script of gestures: "tap x,y @ms", "start x,y", "move x,y", "end".
void run(Rig& rig, const QString& script) {
    for (const QString& step : script.split(';', Qt::SkipEmptyParts)) {
        const QStringList w = step.trimmed().split(' ', Qt::SkipEmptyParts);
        if (w[0] == u"tap") {
            rig.now = 1000 + w[2].mid(1).toLongLong();
            rig.editor->handleTap(at(w[1]));
        } else if (w[0] == u"start") {
            rig.editor->handlePanStart(at(w[1]));
        } else if (w[0] == u"move") {
            rig.editor->handlePanUpdate(at(w[1]));
        } else if (w[0] == u"end") {
            rig.editor->handlePanEnd();
        } else {
            QFAIL(qPrintable("unknown step " + step));
        }
    }
}

struct Command {
    QString id;
    CurvePoints points;
    QString label;
};

CurvePoints pointsOf(const QJsonValue& v) {
    CurvePoints out;
    for (const QJsonValue& p : v.toArray()) out.push_back({p.toArray()[0].toDouble(), p.toArray()[1].toDouble()});
    return out;
}

Command commandOf(const FakeCoreCall& c) {
    const QJsonObject tone = dv::adjustToneOf(c);
    const QJsonObject d = tone["deltas"].toArray().first().toObject();
    return {d["param_id"].toString(), pointsOf(d["new_value"]), tone["label"].toString()};
}

void mouse(QWidget* w, QEvent::Type type, QPointF pos, Qt::MouseButtons buttons) {
    QMouseEvent e(type, pos, w->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void key(QWidget* w, QEvent::Type type, Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent e(type, k, mods);
    QApplication::sendEvent(w, &e);
}

}  // namespace

class CurveEditorTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeCore> fake_;
    std::unique_ptr<Calls> calls_;
    std::unique_ptr<EditorState> editor_;
    std::unique_ptr<ui::ToneCurveSection> section_;

    std::vector<Command> commands() const { return dv::readCalls(*calls_, fn::execute_command, commandOf); }

    void makeSection() {
        QVERIFY(dv::newEditor(editor_));
        section_ = std::make_unique<ui::ToneCurveSection>(*editor_);
        section_->resize(300, 340);
        section_->show();
        QVERIFY(QTest::qWaitForWindowExposed(section_.get()));
        QTRY_VERIFY_WITH_TIMEOUT(section_->editor()->canvas()->width() > 200, test::kStateTimeoutMs);
    }

private slots:
    void initTestCase() { test::startFakeCore(fake_, calls_); }
    void init() {
        fake_->reset();
        dv::defaults(*fake_);
    }
    void cleanup() {
        section_.reset();
        dv::dropEditor(editor_);
        test::finishCalls();
    }

    // ---- the spline ----

    // The drawn curve is the curve the core renders: both evaluations of the same (float) points
    // agree to float rounding at every 8-bit input level, and at the 101 drawn samples.
    void splineIsTheCoresCurve_data() {
        QTest::addColumn<QString>("points");
        QTest::newRow("identity") << "0,0 1,1";
        QTest::newRow("lifted mid") << "0,0 0.5,0.8 1,1";
        QTest::newRow("S curve") << "0,0 0.25,0.15 0.5,0.5 0.75,0.85 1,1";
        QTest::newRow("flat shoulder") << "0,0 0.25,0.5 0.5,0.5 1,1";
        QTest::newRow("steep: the monotone limit") << "0,0 0.1,0.9 0.2,0.95 1,1";
        QTest::newRow("falling and rising") << "0,0 0.3,0.8 0.6,0.2 1,1";
        QTest::newRow("inverted") << "0,1 0.5,0.4 1,0";
        QTest::newRow("ends inside the square") << "0.1,0.2 0.5,0.6 0.9,0.7";
        QTest::newRow("two points, raised black") << "0,0.2 1,0.9";
        QTest::newRow("two points on one x") << "0.5,0.2 0.5,0.8";
        QTest::newRow("one point") << "0.4,0.7";
        QTest::newRow("repeated x inside") << "0,0 0.5,0.3 0.5,0.7 1,1";
        QTest::newRow("many points") << "0,0.05 0.1,0.1 0.2,0.3 0.3,0.35 0.4,0.5 0.55,0.52 0.7,0.8 0.85,0.82 1,0.95";
    }
    void splineIsTheCoresCurve() {
        QFETCH(QString, points);
        // Both take the same float values: the core stores the points as floats.
        model::CurvePoints core;
        CurvePoints ui;
        for (const auto& p : parse(points)) {
            core.push_back({float(p.x), float(p.y)});
            ui.push_back({double(float(p.x)), double(float(p.y))});
        }
        double worst = 0;
        for (int i = 0; i < 256; ++i) {
            const float x = float(i) / 255.0f;
            const double a = CurveSpline::evaluate(ui, x);
            const double b = dag::eval_curve(x, core);
            worst = std::max(worst, std::fabs(a - b));
        }
        QVERIFY2(worst <= 8 * FLT_EPSILON, qPrintable(QString::number(worst)));
        const CurvePoints drawn = CurveSpline::computeSplinePoints(ui);
        QCOMPARE(int(drawn.size()), 101);
        for (int i = 0; i <= 100; ++i) {
            QCOMPARE(drawn[std::size_t(i)].x, i / 100.0);
            QVERIFY(std::fabs(drawn[std::size_t(i)].y - dag::eval_curve(float(i / 100.0), core)) <= 8 * FLT_EPSILON);
        }
    }

    void splineLimits() {
        // No points: the input clamped, drawn as the diagonal's ends.
        QCOMPARE(CurveSpline::evaluate({}, -0.5), 0.0);
        QCOMPARE(CurveSpline::evaluate({}, 0.3), 0.3);
        QCOMPARE(CurveSpline::evaluate({}, 1.5), 1.0);
        QVERIFY(CurveSpline::computeSplinePoints({}) == models::identityCurve());
        // One point: its level everywhere, clamped.
        QCOMPARE(CurveSpline::evaluate({{0.4, 1.7}}, 0.1), 1.0);
        QCOMPARE(CurveSpline::evaluate({{0.4, 0.7}}, 0.9), 0.7);
        // Outside the ends: the end's level.
        QCOMPARE(CurveSpline::evaluate(parse("0.2,0.3 0.8,0.6"), 0.1), 0.3);
        QCOMPARE(CurveSpline::evaluate(parse("0.2,0.3 0.5,0.5 0.8,0.6"), 0.95), 0.6);
        // The identity is y = x, its drawing the diagonal.
        for (const auto& p : CurveSpline::computeSplinePoints(models::identityCurve())) QCOMPARE(p.y, p.x);
        // A lifted mid rises monotonically and never overshoots.
        const CurvePoints lifted = parse("0,0 0.5,0.8 1,1");
        double last = -1;
        for (int i = 0; i <= 1000; ++i) {
            const double y = CurveSpline::evaluate(lifted, i / 1000.0);
            QVERIFY(y >= last && y <= 1.0);
            last = y;
        }
        QCOMPARE(CurveSpline::evaluate(lifted, 0.5), 0.8);
        // The secants 2 and 0 meet at (0.25, 0.5): the tangent there is flat.
        const CurvePoints shoulder = parse("0,0 0.25,0.5 0.5,0.5 1,1");
        const double e = 1e-4;
        QVERIFY(std::fabs(CurveSpline::evaluate(shoulder, 0.25 - e) - 0.5) < 1e-6);
        QCOMPARE(CurveSpline::evaluate(shoulder, 0.4), 0.5);
        // The steep rise is limited: no value above its right neighbour's level.
        const CurvePoints steep = parse("0,0 0.1,0.9 0.2,0.95 1,1");
        for (int i = 100; i <= 200; ++i) QVERIFY(CurveSpline::evaluate(steep, i / 1000.0) <= 0.95 + 1e-12);
    }

    // ---- hit test and gestures ----

    void hitTest_data() {
        QTest::addColumn<QString>("where");
        QTest::addColumn<int>("hit");  // -1: none
        // Points at pixels (0, 300), (150, 150), (156, 144) and (300, 0).
        QTest::newRow("on a point") << "0,300" << 0;
        QTest::newRow("exactly 24 px") << "126,150" << 1;
        QTest::newRow("just beyond 24 px") << "125.9,150" << -1;
        QTest::newRow("two in reach: the earlier") << "153,147" << 1;
        QTest::newRow("only the later in reach") << "178,144" << 2;
        QTest::newRow("empty canvas") << "60,60" << -1;
    }
    void hitTest() {
        QFETCH(QString, where);
        QFETCH(int, hit);
        Rig rig(parse("0,0 0.5,0.5 0.52,0.52 1,1"));
        const auto got = rig.editor->hitTestPoint(at(where));
        QCOMPARE(got.value_or(-1), hit);
    }

    void gestures_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("previews");
        QTest::addColumn<int>("commits");
        QTest::addColumn<QString>("committed");  // the last commit
        QTest::addColumn<int>("selected");       // -1: none
        const QString id = "0,0 1,1";
        const QString mid = "0,0 0.5,0.5 1,1";
        QTest::newRow("a tap on empty canvas adds and commits") << id << "tap 150,90 @0" << 1 << 1 << "0,0 0.5,0.7 1,1" << 1;
        QTest::newRow("a tap on a point selects it only") << mid << "tap 150,150 @0" << 0 << 0 << "" << 1;
        QTest::newRow("a second tap removes an interior point")
            << mid << "tap 150,150 @0; tap 160,150 @349" << 1 << 1 << id << -1;
        QTest::newRow("350 ms later it only selects") << mid << "tap 150,150 @0; tap 150,150 @350" << 0 << 0 << "" << 1;
        QTest::newRow("25 px from the first tap it only selects")
            << mid << "tap 140,150 @0; tap 160,165 @100" << 0 << 0 << "" << 1;
        QTest::newRow("the first point is never removed") << id << "tap 0,300 @0; tap 0,300 @100" << 0 << 0 << "" << 0;
        QTest::newRow("the last point is never removed") << id << "tap 300,0 @0; tap 300,0 @100" << 0 << 0 << "" << 1;
        QTest::newRow("a removal's tap does not pair with the next")
            << "0,0 0.5,0.5 0.52,0.52 1,1" << "tap 150,150 @0; tap 150,150 @100; tap 156,144 @200" << 1 << 1
            << "0,0 0.52,0.52 1,1" << 1;
        QTest::newRow("a tap that added a point pairs with the next")
            << id << "tap 150,90 @0; tap 150,90 @200" << 2 << 2 << id << -1;
        QTest::newRow("the first point moves only vertically")
            << id << "start 2,298; move 100,150; end" << 1 << 1 << "0,0.5 1,1" << 0;
        QTest::newRow("the last point moves only vertically")
            << id << "start 300,0; move 200,60; end" << 1 << 1 << "0,0 1,0.8" << 1;
        QTest::newRow("an interior point stops 0.01 short of its neighbour")
            << "0,0 0.5,0.5 0.7,0.7 1,1" << "start 150,150; move 270,150; end" << 1 << 1
            << "0,0 0.69,0.5 0.7,0.7 1,1" << 1;
        QTest::newRow("a drag from empty canvas adds the point and moves it")
            << id << "start 90,210; move 90,120; end" << 2 << 1 << "0,0 0.3,0.6 1,1" << 1;
        QTest::newRow("41 px below removes it; the rest of the drag changes nothing")
            << mid << "start 150,150; move 150,341; move 150,150; end" << 1 << 1 << id << -1;
        QTest::newRow("41 px above removes it") << mid << "start 150,150; move 150,-41; end" << 1 << 1 << id << -1;
        QTest::newRow("40 px below keeps it at the bottom")
            << mid << "start 150,150; move 150,340; end" << 1 << 1 << "0,0 0.5,0 1,1" << 1;
        QTest::newRow("sideways off the canvas keeps it")
            << mid << "start 150,150; move 420,150; end" << 1 << 1 << "0,0 0.99,0.5 1,1" << 1;
        QTest::newRow("neighbours 0.01 apart keep it between them")
            << "0,0 0.3,0.3 0.305,0.9 0.31,0.31 1,1" << "start 91.5,30; move 250,60; end" << 1 << 1
            << "0,0 0.3,0.3 0.305,0.8 0.31,0.31 1,1" << 2;
        QTest::newRow("an end point dragged far below stays")
            << id << "start 0,300; move 0,400; end" << 1 << 1 << "0,0 1,1" << 0;
    }
    void gestures() {
        QFETCH(QString, start);
        QFETCH(QString, script);
        QFETCH(int, previews);
        QFETCH(int, commits);
        QFETCH(QString, committed);
        QFETCH(int, selected);
        Rig rig(parse(start));
        run(rig, script);
        QCOMPARE(int(rig.previews.size()), previews);
        QCOMPARE(int(rig.commits.size()), commits);
        if (commits > 0) QVERIFY2(near(rig.commits.back().points, parse(committed)), qPrintable(text(rig.commits.back().points)));
        QCOMPARE(rig.editor->selectedIndex().value_or(-1), selected);
        QVERIFY(!rig.editor->dragging());
        QVERIFY(!rig.editor->dragIndex());
    }

    // During a drag the editor draws its working copy, whatever the owner gives it meanwhile.
    void aDragDrawsItsWorkingCopy() {
        Rig rig(parse("0,0 0.5,0.5 1,1"));
        rig.editor->onPreview = [&](CurveChannel c, CurvePoints p) { rig.previews.push_back({c, std::move(p)}); };
        run(rig, "start 150,150; move 150,60");
        QVERIFY(near(rig.editor->currentPoints(), parse("0,0 0.5,0.8 1,1")));
        QVERIFY(near(rig.editor->canvas()->painter().points, parse("0,0 0.5,0.8 1,1")));
        run(rig, "end");
        QVERIFY(near(rig.commits.back().points, parse("0,0 0.5,0.8 1,1")));
    }

    // Disabled mid-drag (the image closed), the editor drops its working copy unsent and shows
    // the owner's curve again.
    void disabledMidDrag() {
        Rig rig(parse("0,0 0.5,0.5 1,1"));
        rig.editor->onPreview = [&](CurveChannel c, CurvePoints p) { rig.previews.push_back({c, std::move(p)}); };
        run(rig, "start 150,150; move 150,60");
        rig.editor->setEnabled(false);
        QVERIFY(!rig.editor->dragging());
        QVERIFY(near(rig.editor->canvas()->painter().points, parse("0,0 0.5,0.5 1,1")));
        QVERIFY(rig.commits.empty());
    }

    // Real mouse events: a press and release within the drag distance is a tap; a double click
    // removes an interior point; a drag pulled far below the canvas removes it through the grab;
    // hovering lights the point under the pointer and leaving clears it.
    void mouseEvents() {
        Rig rig(parse("0,0 0.5,0.5 1,1"));
        QWidget* canvas = rig.editor->canvas();
        rig.editor->show();
        QVERIFY(QTest::qWaitForWindowExposed(rig.editor.get()));
        QCOMPARE(canvas->cursor().shape(), Qt::CrossCursor);

        mouse(canvas, QEvent::MouseMove, {152, 150}, Qt::NoButton);
        QCOMPARE(rig.editor->hoverIndex().value_or(-1), 1);
        QCOMPARE(rig.editor->canvas()->painter().hoverIndex.value_or(-1), 1);
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(canvas, &leave);
        QVERIFY(!rig.editor->hoverIndex());

        mouse(canvas, QEvent::MouseButtonPress, {150, 90}, Qt::LeftButton);
        mouse(canvas, QEvent::MouseMove, {151, 90}, Qt::LeftButton);
        mouse(canvas, QEvent::MouseButtonRelease, {150, 90}, Qt::NoButton);
        QCOMPARE(int(rig.commits.size()), 1);
        QCOMPARE(int(rig.commits.back().points.size()), 4);  // tapped, not dragged

        rig.now += 1000;
        mouse(canvas, QEvent::MouseButtonPress, {150, 150}, Qt::LeftButton);
        mouse(canvas, QEvent::MouseButtonRelease, {150, 150}, Qt::NoButton);
        rig.now += 120;
        mouse(canvas, QEvent::MouseButtonDblClick, {150, 150}, Qt::LeftButton);
        mouse(canvas, QEvent::MouseButtonRelease, {150, 150}, Qt::NoButton);
        QCOMPARE(int(rig.commits.size()), 2);
        QVERIFY(near(rig.commits.back().points, parse("0,0 0.5,0.7 1,1")));

        rig.now += 1000;
        mouse(canvas, QEvent::MouseButtonPress, {150, 90}, Qt::LeftButton);
        for (int y = 100; y <= 400; y += 20) mouse(canvas, QEvent::MouseMove, {150, double(y)}, Qt::LeftButton);
        mouse(canvas, QEvent::MouseButtonRelease, {150, 400}, Qt::NoButton);
        QVERIFY(near(rig.commits.back().points, models::identityCurve()));
    }

    // Keys: Page Down / Page Up walk the points, an arrow moves the selected one (previewing each
    // step) and its release commits once; Delete removes an interior point; Home and End select
    // the end points, which never move sideways nor go.
    void keys() {
        Rig rig(parse("0,0 0.5,0.5 1,1"));
        QWidget* canvas = rig.editor->canvas();
        key(canvas, QEvent::KeyPress, Qt::Key_Up);
        QVERIFY(rig.previews.empty());  // nothing selected yet
        key(canvas, QEvent::KeyPress, Qt::Key_PageDown);
        key(canvas, QEvent::KeyPress, Qt::Key_PageDown);
        QCOMPARE(rig.editor->selectedIndex().value_or(-1), 1);
        for (int i = 0; i < 3; ++i) key(canvas, QEvent::KeyPress, Qt::Key_Up);
        key(canvas, QEvent::KeyPress, Qt::Key_Right, Qt::ShiftModifier);
        QCOMPARE(int(rig.previews.size()), 4);
        QVERIFY(rig.commits.empty());
        key(canvas, QEvent::KeyRelease, Qt::Key_Right, Qt::ShiftModifier);
        QCOMPARE(int(rig.commits.size()), 1);
        QVERIFY(near(rig.commits.back().points, parse("0,0 0.501,0.53 1,1")));
        key(canvas, QEvent::KeyPress, Qt::Key_Home);
        key(canvas, QEvent::KeyPress, Qt::Key_Right);
        key(canvas, QEvent::KeyPress, Qt::Key_Delete);
        key(canvas, QEvent::KeyRelease, Qt::Key_Right);
        QCOMPARE(int(rig.commits.size()), 1);  // the first point neither moved nor went
        key(canvas, QEvent::KeyPress, Qt::Key_PageDown);
        key(canvas, QEvent::KeyPress, Qt::Key_Delete);
        QCOMPARE(int(rig.commits.size()), 2);
        QVERIFY(near(rig.commits.back().points, models::identityCurve()));
        key(canvas, QEvent::KeyPress, Qt::Key_End);
        QCOMPARE(rig.editor->selectedIndex().value_or(-1), 1);
    }

    // The canvas tells assistive technology its channel and the selected point.
    void accessibleNameAndValue() {
        Rig rig(parse("0,0 0.5,0.7 1,1"));
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(rig.editor->canvas());
        QVERIFY(a);
        QCOMPARE(a->role(), QAccessible::Canvas);
        QCOMPARE(a->text(QAccessible::Name), QString("RGB Curve"));
        QCOMPARE(a->text(QAccessible::Value), QString("3 points"));
        run(rig, "tap 150,90 @0");
        QCOMPARE(a->text(QAccessible::Value), QString("Point 2 of 3: input 0.50, output 0.70"));
        rig.editor->channelButton(CurveChannel::blue)->click();
        QCOMPARE(a->text(QAccessible::Name), QString("Blue Curve"));
        QCOMPARE(rig.editor->resetButton()->accessibleName(), QString("Reset Blue Curve"));
        for (CurveChannel c : models::kCurveChannels)
            QCOMPARE(rig.editor->channelButton(c)->accessibleName(), models::curveLabel(c));
    }

    // Channel buttons: a tap asks for the channel; the shown one is checked; showing another
    // clears the selected point; the reset button resets the shown channel.
    void channelsAndReset() {
        Rig rig(parse("0,0 0.5,0.5 1,1"));
        run(rig, "tap 150,150 @0");
        QCOMPARE(rig.editor->selectedIndex().value_or(-1), 1);
        rig.editor->channelButton(CurveChannel::red)->click();
        QCOMPARE(rig.channels, std::vector<CurveChannel>{CurveChannel::red});
        QCOMPARE(rig.editor->channel(), CurveChannel::red);
        QVERIFY(!rig.editor->selectedIndex());
        for (CurveChannel c : models::kCurveChannels)
            QCOMPARE(rig.editor->channelButton(c)->isChecked(), c == CurveChannel::red);
        // Red has no list yet: it shows the identity.
        QVERIFY(rig.editor->currentPoints() == models::identityCurve());
        rig.editor->channelButton(CurveChannel::red)->click();
        QVERIFY(rig.editor->channelButton(CurveChannel::red)->isChecked());
        rig.editor->resetButton()->click();
        QCOMPARE(rig.resets, std::vector<CurveChannel>{CurveChannel::red});
        QVERIFY(rig.editor->resetButton()->minimumSizeHint().width() >= 24);
    }

    // ---- the section against the fake core ----

    // What the core receives: live previews and one command per gesture, labelled with the
    // channel; a reset commits the identity under its own label; the mirror keeps the lists.
    void sectionSendsPerChannel() {
        makeSection();
        ui::ToneCurveEditor* ed = section_->editor();
        ed->channelButton(CurveChannel::red)->click();
        QCOMPARE(section_->channel(), CurveChannel::red);
        QCOMPARE(ed->channel(), CurveChannel::red);
        const QSizeF size = ed->canvas()->size();
        ed->handleTap(ui::curveToPixel({0.5, 0.7}, size));
        dv::idle(*editor_);
        auto sent = commands();
        QCOMPARE(int(sent.size()), 1);
        QCOMPARE(sent[0].id, QString("tone_curve_r"));
        QCOMPARE(sent[0].label, QString("Tone Curve: Red"));
        QCOMPARE(int(sent[0].points.size()), 3);
        QVERIFY(std::fabs(sent[0].points[1].y - 0.7) < 0.01);
        QVERIFY(Calls::textAt(calls_->last(fn::apply_tone_preview)).contains(R"("label":"Tone Curve: Red")"));
        QVERIFY(editor_->image().toneCurve(CurveChannel::red) == sent[0].points);
        QVERIFY(editor_->image().toneCurve(CurveChannel::rgb) == models::identityCurve());

        // A drag: previews while it moves, one command when it ends.
        ed->channelButton(CurveChannel::rgb)->click();
        const int before = calls_->count(fn::apply_tone_preview);
        ed->handlePanStart(ui::curveToPixel({0.25, 0.25}, size));
        for (int i = 1; i <= 10; ++i) ed->handlePanUpdate(ui::curveToPixel({0.25, 0.25 + i * 0.02}, size));
        QCOMPARE(int(commands().size()), 1);
        QTRY_VERIFY_WITH_TIMEOUT(calls_->count(fn::apply_tone_preview) > before, test::kStateTimeoutMs);
        ed->handlePanEnd();
        dv::idle(*editor_);
        sent = commands();
        QCOMPARE(int(sent.size()), 2);
        QCOMPARE(sent[1].id, QString("tone_curve_points"));
        QCOMPARE(sent[1].label, QString("Tone Curve: RGB"));
        QVERIFY(std::fabs(sent[1].points[1].y - 0.45) < 0.01);

        ed->channelButton(CurveChannel::red)->click();
        QCOMPARE(ed->resetButton()->toolTip(), QString("Reset Red Curve"));
        ed->resetButton()->click();
        dv::idle(*editor_);
        sent = commands();
        QCOMPARE(int(sent.size()), 3);
        QCOMPARE(sent[2].id, QString("tone_curve_r"));
        QCOMPARE(sent[2].label, QString("Reset Tone Curve: Red"));
        QVERIFY(sent[2].points == models::identityCurve());
        QVERIFY(ed->currentPoints() == models::identityCurve());
    }

    // The curves the core reports (on open, after undo) are the ones the editor shows; without an
    // image it takes no input.
    void sectionFollowsTheCore() {
        fake_->byDefault(fn::get_active_params,
                         ok().u8(1).text(R"({"tone_curve_points":[[0,0],[0.4,0.6],[1,1]],"tone_curve_b":[[0,0.1],[1,0.9]]})"));
        makeSection();
        ui::ToneCurveEditor* ed = section_->editor();
        QTRY_VERIFY_WITH_TIMEOUT(ed->points(CurveChannel::rgb) && ed->points(CurveChannel::rgb)->size() == 3,
                                 test::kStateTimeoutMs);
        QVERIFY(near(*ed->points(CurveChannel::blue), parse("0,0.1 1,0.9")));
        QVERIFY(near(ed->canvas()->painter().points, parse("0,0 0.4,0.6 1,1")));
        QVERIFY(ed->isEnabled());
        // Undo: the core's curves read back, the canvas draws them.
        fake_->byDefault(fn::get_active_params, ok().u8(1).text(R"({"tone_curve_points":[[0,0],[1,1]]})"));
        test::await(editor_->image().undo());
        QTRY_VERIFY_WITH_TIMEOUT(ed->canvas()->painter().points == models::identityCurve(), test::kStateTimeoutMs);
        test::await(editor_->image().closeActiveImage());
        QTRY_VERIFY_WITH_TIMEOUT(!ed->isEnabled(), test::kStateTimeoutMs);
    }

    // The panel goes while its commit and preview are still on their way: their answers land in
    // the state alone, and the state keeps the list it was handed.
    void answersAfterThePanelIsGone() {
        fake_->byDefault(fn::execute_command, ok().text("cmd_1"), 300);
        fake_->byDefault(fn::apply_tone_preview, ok(), 300);
        QVERIFY(dv::newEditor(editor_));
        auto panel = std::make_unique<ui::TonePanel>(*editor_);
        panel->resize(320, 1400);
        panel->show();
        ui::ToneCurveSection* section = panel->findChild<ui::ToneCurveSection*>();
        QVERIFY(section);
        ui::ToneCurveEditor* ed = section->editor();
        ed->canvas()->setFixedSize(280, 280);
        ed->handlePanStart(ui::curveToPixel({0.5, 0.5}, QSizeF(280, 280)));
        ed->handlePanUpdate(ui::curveToPixel({0.5, 0.8}, QSizeF(280, 280)));
        ed->handlePanEnd();
        panel.reset();
        dv::idle(*editor_);
        QTRY_COMPARE_WITH_TIMEOUT(calls_->count(fn::execute_command), 1, test::kStateTimeoutMs);
        QVERIFY(near(editor_->image().toneCurve(CurveChannel::rgb), parse("0,0 0.5,0.8 1,1")));
        QCOMPARE(commandOf(calls_->last(fn::execute_command)).label, QString("Tone Curve: RGB"));
    }
};

QTEST_MAIN(CurveEditorTest)
#include "curve_editor_test.moc"
