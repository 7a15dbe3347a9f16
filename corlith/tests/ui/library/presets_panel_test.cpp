// The presets panel against the fake core: the search and the folding sections, a built-in look
// previewed on hover, put back on leave and applied on a click, user presets applied on a click and
// deleted only after the question, saving under a trimmed name, and importing XMP files.
#include <QAbstractButton>
#include <QEnterEvent>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include "services/editor_state.hpp"
#include "support/fake_core.hpp"
#include "ui/library/library_support.hpp"
#include "ui/library/presets_panel.hpp"

using namespace corlith;
using corlith::test::Calls;
using corlith::test::FakeCore;
using corlith::test::ok;
using corlith::test::until;
using corlith::test::Wire;
using services::EditorState;
using ui::PresetsPanel;

namespace {

enum Fn {
    kApplyTonePreview = 8,
    kCanRedo = 10,
    kCanUndo = 11,
    kCurrentHistoryIndex = 18,
    kDeletePreset = 20,
    kExecuteCommand = 23,
    kActiveParams = 30,
    kHistorySummary = 31,
    kPreview = 33,
    kListPresets = 44,
    kLoadPreset = 46,
    kSavePreset = 57,
    kXmpImport = 68,
};

void enter(QWidget* w) {
    QEnterEvent e(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(w, &e);
}

void leave(QWidget* w) {
    QEvent e(QEvent::Leave);
    QCoreApplication::sendEvent(w, &e);
}

// The sections on show with their counts, and the rows on show: "Cinematic 3: teal_orange ...".
QString shown(const PresetsPanel& panel) {
    QStringList out;
    for (auto* b : panel.findChildren<QAbstractButton*>()) {
        if (!b->isVisibleTo(const_cast<PresetsPanel*>(&panel))) continue;
        const QString key = b->objectName();
        if (key.startsWith("preset_delete_")) continue;
        if (key.startsWith("presets_section_") || key.startsWith("preset_")) out << key;
    }
    return out.join(' ');
}

}  // namespace

class PresetsPanelTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeCore> fake_;
    std::unique_ptr<Calls> calls_;
    QTemporaryDir dir_;

    void defaults() const {
        test::ordinaryEditorAnswers(*fake_, test::previewReply(2, 1));
        fake_->byDefault(kApplyTonePreview, ok());
        fake_->byDefault(kCanRedo, ok().u8(0));
        fake_->byDefault(kCanUndo, ok().u8(1));
        fake_->byDefault(kCurrentHistoryIndex, ok().u32(0));
        fake_->byDefault(kDeletePreset, ok());
        fake_->byDefault(kExecuteCommand, ok().text("cmd_1"));
        fake_->byDefault(kActiveParams, ok().u8(0));
        fake_->byDefault(kHistorySummary, ok().text("[]"));
        fake_->byDefault(kPreview, test::previewReply(2, 1));
        fake_->byDefault(kListPresets, ok().text(R"([{"preset_id":7,"name":"Mine","updated_at":"2024-06-10T09:05:07+00:00"}])"));
        fake_->byDefault(kLoadPreset, ok().u8(1).text(R"({"preset":{"settings":{"basic_tone":{"exposure":0.7}}}})"));
        fake_->byDefault(kSavePreset, ok().text("prs_8"));
        fake_->byDefault(kXmpImport, ok().text(R"({"settings":{"exposure":0.5,"contrast":10}})"));
    }

    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = dir_.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
        f.write(bytes);
        return path;
    }

private slots:
    void initTestCase() {
        fake_ = corlith::test::startFakeCore();
        calls_ = std::make_unique<Calls>(*fake_);
        QVERIFY(dir_.isValid());
    }

    void init() {
        fake_->reset();
        defaults();
    }

    void cleanup() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog*>(w)) w->close();
        corlith::test::finishCalls();
    }

    // The search keeps the titles that hold it (ignoring case); the user presets are never filtered.
    void searchAndSections_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("rows");
        QTest::newRow("everything") << ""
                                    << "presets_section_Cinematic preset_cinematic_teal_orange preset_cinematic_cyber_neon "
                                       "preset_cinematic_emerald presets_section_Portrait preset_portrait_golden_hour "
                                       "preset_portrait_clean_studio presets_section_Film & Vintage preset_film_pastel_japan "
                                       "preset_film_timeless_bw preset_film_moody_earth presets_section_User Presets preset_user_7";
        QTest::newRow("TEAL") << "TEAL" << "presets_section_Cinematic preset_cinematic_teal_orange presets_section_User Presets preset_user_7";
        QTest::newRow("a word only descriptions hold") << "contrast" << "presets_section_User Presets preset_user_7";
    }
    void searchAndSections() {
        QFETCH(QString, query);
        EditorState e;
        test::await(e.presets().refreshUserPresets());
        test::Stage stage;
        auto* panel = stage.hold(new PresetsPanel(e));
        QTest::keyClicks(panel->findChild<QLineEdit*>("presets_search"), query);
        QTEST(shown(*panel), "rows");
        if (query == "TEAL") {
            auto* header = panel->findChild<QAbstractButton*>("presets_section_Cinematic");
            QVERIFY(header->accessibleName() == "Cinematic");
        }
    }

    // Folding a section hides its rows and keeps its header; no user presets, no section.
    void sectionsFold() {
        fake_->byDefault(kListPresets, ok().text("[]"));
        EditorState e;
        test::await(e.presets().refreshUserPresets());
        test::Stage stage;
        auto* panel = stage.hold(new PresetsPanel(e));
        QVERIFY(!panel->findChild<QAbstractButton*>("presets_section_User Presets")->isVisibleTo(panel));
        QTest::mouseClick(panel->findChild<QAbstractButton*>("presets_section_Cinematic"), Qt::LeftButton);
        QVERIFY(!panel->expandedSections().contains("Cinematic"));
        QVERIFY(shown(*panel).startsWith("presets_section_Cinematic presets_section_Portrait "));
        QTest::mouseClick(panel->findChild<QAbstractButton*>("presets_section_Cinematic"), Qt::LeftButton);
        QVERIFY(shown(*panel).startsWith("presets_section_Cinematic preset_cinematic_teal_orange"));
    }

    // Hover previews the look, leaving puts the image's own values back, a click applies it as one
    // history entry.
    void aBuiltInLookPreviewsAndApplies() {
        EditorState e;
        QVERIFY(test::await(e.image().openImage("/p/a.jpg")).has_value());
        e.image().setAllParams({{"contrast", 4}});
        test::Stage stage;
        auto* panel = stage.hold(new PresetsPanel(e));
        auto* row = panel->findChild<QWidget*>("preset_portrait_clean_studio");
        enter(row);
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(kApplyTonePreview) == 1), test::kStateTimeoutMs);
        QVERIFY(Calls::textAt(calls_->last(kApplyTonePreview)).contains(R"({"param_id":"contrast","old_value":4.0,"new_value":-5.0})"));
        QCOMPARE(e.image().paramValue(u"contrast"), 4.0);  // the mirror keeps the image's value
        leave(row);
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(kApplyTonePreview) == 2), test::kStateTimeoutMs);
        QVERIFY(Calls::textAt(calls_->last(kApplyTonePreview)).contains(R"({"param_id":"contrast","old_value":4.0,"new_value":4.0})"));
        QCOMPARE(calls_->count(kExecuteCommand), 0);

        QTest::mouseClick(row, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(kExecuteCommand) == 1), test::kStateTimeoutMs);
        const QString command = Calls::textAt(calls_->last(kExecuteCommand));
        QVERIFY(command.contains(R"("label":"Apply Preset")"));
        QVERIFY(command.contains(R"({"param_id":"shadows","old_value":0.0,"new_value":25.0})"));
    }

    // A user preset applies on a click; its delete asks first.
    void userPresetsApplyAndAskBeforeDeleting() {
        EditorState e;
        QVERIFY(test::await(e.image().openImage("/p/a.jpg")).has_value());
        test::await(e.presets().refreshUserPresets());
        test::Stage stage;
        auto* panel = stage.hold(new PresetsPanel(e));
        QTest::mouseClick(panel->findChild<QWidget*>("preset_user_7"), Qt::LeftButton, {}, QPoint(20, 10));
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(kExecuteCommand) == 1), test::kStateTimeoutMs);
        QCOMPARE(FakeCore::dataHex(calls_->last(kLoadPreset)), Wire().u64(7).hex());
        QVERIFY(Calls::textAt(calls_->last(kExecuteCommand)).contains(R"("label":"Apply Preset")"));

        QTest::mouseClick(panel->findChild<QAbstractButton*>("preset_delete_7"), Qt::LeftButton);
        QDialog* ask = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(((ask = test::dialogTitled("Delete Preset?")) != nullptr), test::kStateTimeoutMs);
        QCOMPARE(test::dialogText(ask), QString("This deletes the preset \"Mine\". It cannot be undone."));
        QTest::mouseClick(ask->findChild<QAbstractButton*>("library_dialog_cancel"), Qt::LeftButton);
        test::settle();
        QCOMPARE(calls_->count(kDeletePreset), 0);
        QTest::mouseClick(panel->findChild<QAbstractButton*>("preset_delete_7"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(((ask = test::dialogTitled("Delete Preset?")) != nullptr), test::kStateTimeoutMs);
        fake_->byDefault(kListPresets, ok().text("[]"));
        QTest::mouseClick(ask->findChild<QAbstractButton*>("preset_delete_confirm"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT((!panel->findChild<QWidget*>("preset_user_7")), test::kStateTimeoutMs);
        QCOMPARE(FakeCore::dataHex(calls_->last(kDeletePreset)), Wire().u64(7).hex());
    }

    // The name is trimmed; a blank one saves nothing.
    void saveUnderATrimmedName_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("saved");  // empty: nothing saved
        QTest::newRow("trimmed") << "  Warm Teal " << "Warm Teal";
        QTest::newRow("only blanks") << "   " << "";
    }
    void saveUnderATrimmedName() {
        QFETCH(QString, typed);
        QFETCH(QString, saved);
        EditorState e;
        test::Stage stage;
        auto* panel = stage.hold(new PresetsPanel(e));
        auto saving = panel->saveCurrentPreset();
        QDialog* ask = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(((ask = test::dialogTitled("Save as Preset")) != nullptr), test::kStateTimeoutMs);
        auto* field = ask->findChild<QLineEdit*>("preset_name");
        QCOMPARE(field->placeholderText(), QString("e.g. My Favorite Teal"));
        QTest::keyClicks(field, typed);
        QTest::mouseClick(ask->findChild<QAbstractButton*>("preset_save_confirm"), Qt::LeftButton);
        test::await(std::move(saving));
        if (saved.isEmpty()) {
            QCOMPARE(calls_->count(kSavePreset), 0);
            QVERIFY(test::snackText(panel).isEmpty());
            return;
        }
        QCOMPARE(Calls::textAt(calls_->last(kSavePreset)), saved);
        QCOMPARE(test::snackText(panel), "Saved preset \"" + saved + "\"");
    }

    // Each chosen file becomes a preset named after it; a failing or oversized file is skipped and
    // the message counts the others.
    void importXmpFiles() {
        const QByteArray packet = R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/" crs:Exposure2012="+0.50"/></rdf:RDF></x:xmpmeta>)";
        const QString warm = writeFile("Warm.XMP", packet);
        const QString cool = writeFile("cool.xml", packet);
        const QString broken = writeFile("broken.xmp", "<nope");
        const QString huge = writeFile("huge.xmp", QByteArray(ui::kMaxXmpFileBytes + 1, ' '));
        EditorState e;
        test::Stage stage;
        auto* panel = stage.hold(new PresetsPanel(e));
        panel->setXmpChooser([=](QWidget*) { return async::Future<QStringList>::ready(QStringList{warm, broken, huge, cool}); });
        fake_->script(kXmpImport, ok().text(R"({"settings":{"exposure":0.5}})"));
        fake_->script(kXmpImport, Wire().u8(1).text("not an XMP packet"));
        QTest::ignoreMessage(QtInfoMsg, "Failed to import XMP: not an XMP packet");
        QTest::ignoreMessage(QtInfoMsg, "Failed to import broken.xmp: not an XMP packet");
        QTest::ignoreMessage(QtInfoMsg, "Failed to import huge.xmp: the file is larger than 8 MiB");
        QTest::mouseClick(panel->findChild<QAbstractButton*>("presets_import_xmp"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT((!test::snackText(panel).isEmpty()), test::kStateTimeoutMs);
        QCOMPARE(test::snackText(panel), QString("Successfully imported 2 XMP preset(s)"));
        QCOMPARE(ui::VornSnackBar::current(panel)->background(), ui::VornuiTheme::of(panel).accent);
        QCOMPARE(calls_->count(kXmpImport), 3);
        QCOMPARE(Calls::textAt(calls_->of(kXmpImport)[0]), QString::fromUtf8(packet));
        const auto saves = calls_->of(kSavePreset);
        QCOMPARE(saves.size(), std::size_t(2));
        QCOMPARE(Calls::textAt(saves[0]), QString("Warm"));
        QCOMPARE(Calls::textAt(saves[1]), QString("cool"));
    }

    void xmpNames_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("name");
        QTest::newRow("capitals") << "Warm.XMP" << "Warm";
        QTest::newRow("xml") << "cool.xml" << "cool";
        QTest::newRow("mixed case") << "Look.xMl" << "Look";
        QTest::newRow("only the last suffix") << "look.xmp.xmp" << "look.xmp";
        QTest::newRow("another suffix stays") << "look.xmp.bak" << "look.xmp.bak";
    }
    void xmpNames() {
        QFETCH(QString, file);
        QTEST(ui::xmpPresetName(file), "name");
    }
};

QTEST_MAIN(PresetsPanelTest)
#include "presets_panel_test.moc"
