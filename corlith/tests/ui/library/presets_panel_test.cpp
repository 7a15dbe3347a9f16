// The presets panel against the fake core: the search and the folding sections, a built-in look
// previewed on hover, put back on leave and applied on a click, user presets applied on a click and
// deleted only after the question, saving under a trimmed name, and importing XMP files.
#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QEnterEvent>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include "services/editor_state.hpp"
#include "support/fake_core.hpp"
#include "ui/library/library_support.hpp"
#include "ui/library/presets_panel.hpp"
#include "ui/library/presets_support.hpp"

using namespace corlith;
using corlith::test::Calls;
using corlith::test::FakeCore;
using corlith::test::ok;
using corlith::test::until;
using corlith::test::Wire;
using services::EditorState;
using ui::PresetsFilterModel;
using ui::PresetsModel;
using ui::PresetsPanel;

namespace {

// The tree as a model shows it: "Cinematic: teal_orange cyber_neon | User Presets: user_1".
QString tree(const QAbstractItemModel& m) {
    QStringList sections;
    for (int s = 0; s < m.rowCount(); ++s) {
        const QModelIndex section = m.index(s, 0);
        QStringList rows;
        // The expression strips "preset_" and, when present, one of the three look prefixes, so
        // "preset_cinematic_teal_orange" reads as "teal_orange" while "preset_user_65" keeps its
        // "user_65". A section without rows still prints as its title and a colon, so a filter
        // that leaves an empty section behind is caught.
        for (int r = 0; r < m.rowCount(section); ++r)
            rows << m.index(r, 0, section).data(PresetsModel::KeyRole).toString().remove(QRegularExpression("^preset_(cinematic_|portrait_|film_)?"));
        sections << section.data().toString() + ": " + rows.join(' ');
    }
    return sections.join(" | ");
}

// User presets with these names, each with its first letter's code as its id.
std::vector<models::PresetSummary> summaries(const QStringList& names) {
    std::vector<models::PresetSummary> out;
    // "A" gets id 65 and "Z" gets 90, which is where keys such as preset_user_65 come from. Names
    // must not be empty, because front() needs a character, and two names with the same first
    // letter would share an id.
    for (const QString& n : names) out.push_back({n.front().unicode(), n});
    return out;
}

}  // namespace

// Drives real panels and models with Qt Test while a fake core supplies the replies and a call
// record shows what was sent. A typical test builds an EditorState, puts a panel on a Stage, acts
// as a user would, then waits for a call count or a dialog, since the effects arrive through the
// event loop. The state is declared before the stage, so the panel, which the stage's window owns,
// is destroyed first.
class PresetsPanelTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeCore> fake_;
    // The tests compare absolute counts, such as exactly one apply_tone_preview, so they depend on
    // each test beginning with none recorded.
    std::unique_ptr<Calls> calls_;
    // One directory serves the whole run and is removed with the test object, so files written
    // under the same name replace each other.
    QTemporaryDir dir_;

    // Gives a reply to the calls the panel and the editor state are expected to make. A test that
    // needs another reply calls byDefault again, and must do so before the action that triggers
    // the call.
    void defaults() const {
        test::ordinaryEditorAnswers(*fake_, test::previewReply(2, 1));
        fake_->byDefault(fn::apply_tone_preview, ok());
        fake_->byDefault(fn::can_redo, ok().u8(0));
        fake_->byDefault(fn::can_undo, ok().u8(1));
        fake_->byDefault(fn::current_history_index, ok().u32(0));
        fake_->byDefault(fn::delete_preset, ok());
        fake_->byDefault(fn::execute_command, ok().text("cmd_1"));
        fake_->byDefault(fn::get_active_params, ok().u8(0));
        fake_->byDefault(fn::get_history_summary, ok().text("[]"));
        fake_->byDefault(fn::get_preview_rgba, test::previewReply(2, 1));
        // This single preset is the source of the "preset_user_7" key and of the name "Mine" in
        // the delete question. Tests that want no user section replace the reply with "[]" before
        // they refresh the list.
        fake_->byDefault(fn::list_presets, ok().text(R"([{"preset_id":7,"name":"Mine","updated_at":"2024-06-10T09:05:07+00:00"}])"));
        fake_->byDefault(fn::load_preset, ok().u8(1).text(R"({"preset":{"settings":{"basic_tone":{"exposure":0.7}}}})"));
        fake_->byDefault(fn::save_preset, ok().text("prs_8"));
        fake_->byDefault(fn::xmp_import, ok().text(R"({"settings":{"exposure":0.5,"contrast":10}})"));
    }

    // Returns the full path of the new file. The QFile is closed when it goes out of scope, so the
    // bytes are on disk before the panel opens the path.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = dir_.filePath(name);
        QFile f(path);
        // A failure here ends the whole run and not just one test. QVERIFY cannot be used, because
        // it returns without a value and this method has to return a path.
        if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
        f.write(bytes);
        return path;
    }

private slots:
    // Qt Test runs this once before the first test, so the fake core and the directory are shared
    // by all of them.
    void initTestCase() {
        test::startFakeCore(fake_, calls_);
        QVERIFY(dir_.isValid());
    }

    // Runs before each test and before each data row of a test. The defaults go in after the
    // reset, so a reply an earlier test replaced, such as an empty preset list, is put back.
    void init() {
        fake_->reset();
        defaults();
    }

    // Runs after each test or data row, failed ones included. dialogTitled searches the
    // application's visible top-level windows, so a question left open by one test could be taken
    // for the next test's own.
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
        // The capitals check that case is ignored, and preset_user_7 stays although "Mine" does
        // not contain the query.
        QTest::newRow("TEAL") << "TEAL" << "presets_section_Cinematic preset_cinematic_teal_orange presets_section_User Presets preset_user_7";
        QTest::newRow("a word only descriptions hold") << "contrast" << "presets_section_User Presets preset_user_7";
    }
    void searchAndSections() {
        QFETCH(QString, query);
        EditorState e;
        // The user presets are fetched before the panel is built, so this covers a list that is
        // already there. sectionsKeepTheirFolding covers one that arrives later.
        test::await(e.presets().refreshUserPresets());
        test::Stage stage;
        auto* panel = stage.hold(new PresetsPanel(e));
        // An empty query sends no key at all, so the "everything" row checks the panel just as it
        // was built, with its sections open.
        QTest::keyClicks(panel->findChild<QLineEdit*>("presets_search"), query);
        QTEST(test::shownPresetRows(*panel), "rows");
        if (query == "TEAL") {
            const QModelIndex header = test::presetRow(*panel, "presets_section_Cinematic");
            QVERIFY(header.data(Qt::AccessibleTextRole) == "Cinematic");
        }
    }

    // The search keeps the looks whose title holds it and every user preset; a section stays
    // while a row of it is left, whatever its own name (presets given after the query too).
    void theFilter_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("users");
        QTest::addColumn<QString>("shown");
        QTest::newRow("nothing typed, no user presets")
            << "" << QStringList{}
            << "Cinematic: teal_orange cyber_neon emerald | Portrait: golden_hour clean_studio | "
               "Film & Vintage: pastel_japan timeless_bw moody_earth";
        QTest::newRow("capitals") << "TEAL" << QStringList{"A"} << "Cinematic: teal_orange | User Presets: user_65";
        QTest::newRow("a letter in many titles")
            << "o" << QStringList{"A", "B"}
            << "Cinematic: teal_orange cyber_neon emerald | Portrait: golden_hour clean_studio | "
               "Film & Vintage: timeless_bw moody_earth | User Presets: user_65 user_66";
        // The query matches a section's title and the keys below it, but no look's title, so
        // nothing is left. This shows that neither a section's name nor a key counts as a match.
        QTest::newRow("a section's name only") << "portrait" << QStringList{} << "";
        QTest::newRow("descriptions are not searched") << "contrast" << QStringList{"Z"} << "User Presets: user_90";
    }
    void theFilter() {
        QFETCH(QString, query);
        QFETCH(QStringList, users);
        PresetsModel model;
        PresetsFilterModel filter;
        filter.setSourceModel(&model);
        // The testers recheck the models' structure and signals on each change and report a
        // mistake as a test failure. They have to exist before the query and the presets are set,
        // or those changes would go unchecked.
        QAbstractItemModelTester checkModel(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester checkFilter(&filter, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The query is set first so that the user rows arrive through an active filter. With
        // "TEAL" and the preset "A", the User Presets section has to appear at that moment with
        // user_65 in it.
        filter.setQuery(query);
        model.setUserPresets(summaries(users));
        QTEST(tree(filter), "shown");
        // Clearing the query must bring back the looks it had removed, whichever data row ran.
        filter.setQuery("");
        QVERIFY(tree(filter).startsWith("Cinematic: teal_orange cyber_neon emerald | Portrait"));
    }

    // The user rows follow the list: rows that stay keep their place (and the view's hold on them),
    // the others change, go or come.
    void userRowsFollowTheList() {
        PresetsModel model;
        PresetsFilterModel filter;
        filter.setSourceModel(&model);
        QAbstractItemModelTester checkModel(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester checkFilter(&filter, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QModelIndex section = model.sectionIndex(PresetsModel::kUserSection);
        model.setUserPresets(summaries({"A", "B", "C"}));
        // A persistent index follows its row through inserts and removals but becomes invalid when
        // the model is reset. It therefore proves that "A" is kept in place and not rebuilt with
        // the rest.
        const QPersistentModelIndex first = model.index(0, 0, section);
        // Starting from A B C, the steps remove a row from the middle, put Z where C was, append
        // Q, and finally drop two rows at the end. "A" is in each list, so the persistent index
        // stays meaningful throughout.
        const std::vector<std::pair<QStringList, QString>> steps{
            {{"A", "C"}, "A C"}, {{"A", "Z"}, "A Z"}, {{"A", "Z", "Q"}, "A Z Q"}, {{"A"}, "A"}};
        for (const auto& [names, shown] : steps) {
            model.setUserPresets(summaries(names));
            QStringList rows;
            for (int r = 0; r < model.rowCount(section); ++r) rows << model.index(r, 0, section).data().toString();
            QCOMPARE(rows.join(' '), shown);
            // If setUserPresets reset the model, the index would be invalid and row() would give
            // -1, even though the names above would still match.
            QCOMPARE(first.row(), 0);
            QCOMPARE(first.data(PresetsModel::KeyRole).toString(), QString("preset_user_65"));
        }
        // With an empty list the filter has to drop the section's header too, not only its rows.
        model.setUserPresets({});
        QVERIFY(!tree(filter).contains("User Presets"));
    }

    // What a row tells: its key, its title as its accessible name, a look's description as its
    // tooltip; looks are enabled only while an image is open, user rows always (for deleting).
    void rowsAndRoles() {
        PresetsModel model;
        model.setUserPresets(summaries({"Mine"}));
        const QModelIndex look = model.index(0, 0, model.sectionIndex("Portrait"));
        const QModelIndex user = model.index(0, 0, model.sectionIndex(PresetsModel::kUserSection));
        QCOMPARE(look.data(PresetsModel::KeyRole).toString(), QString("preset_portrait_golden_hour"));
        QCOMPARE(look.data(Qt::AccessibleTextRole).toString(), QString("Golden Hour Glow"));
        QCOMPARE(look.data(Qt::ToolTipRole).toString(), QString("Warm sunset radiance with soft skin tones"));
        QCOMPARE(model.builtInAt(look)->settings.front().first, QString("temperature"));
        QCOMPARE(user.data(Qt::AccessibleTextRole).toString(), QString("Mine"));
        // The id is the code of the first letter, so "Mine" gives 77.
        QCOMPARE(user.data(PresetsModel::PresetIdRole).toLongLong(), qint64('M'));
        // builtInAt returns null for a user row, so callers have to check the result before they
        // read its settings.
        QCOMPARE(model.builtInAt(user), nullptr);
        for (bool open : {false, true}) {
            model.setImageOpen(open);
            QCOMPARE(look.flags().testFlag(Qt::ItemIsEnabled), open);
            QVERIFY(user.flags().testFlag(Qt::ItemIsEnabled));
            // A user row stays enabled without an image, so its enabled flag does not tell whether
            // it can be applied. ApplicableRole carries that.
            QCOMPARE(user.data(PresetsModel::ApplicableRole).toBool(), open);
        }
    }

    // A section that the search takes away comes back folded or open as it was; presets that
    // arrive after the panel was built show in an open section.
    void sectionsKeepTheirFolding() {
        // The list is empty at first so that the panel is built without a User Presets section,
        // which the last step then makes appear.
        fake_->byDefault(fn::list_presets, ok().text("[]"));
        EditorState e;
        test::await(e.presets().refreshUserPresets());
        test::Stage stage;
        auto* panel = stage.hold(new PresetsPanel(e));
        test::clickPreset(*panel, "presets_section_Portrait");
        auto* search = panel->findChild<QLineEdit*>("presets_search");
        QTest::keyClicks(search, "teal");
        QCOMPARE(test::shownPresetRows(*panel), QString("presets_section_Cinematic preset_cinematic_teal_orange"));
        // Selecting the text and pressing Backspace empties the field in one edit, so the whole
        // tree returns at once.
        search->selectAll();
        QTest::keyClick(search, Qt::Key_Backspace);
        // Portrait comes back as a header only, since it was folded before the search, while Film
        // & Vintage, which the search also took away, comes back open.
        QCOMPARE(test::shownPresetRows(*panel),
                 QString("presets_section_Cinematic preset_cinematic_teal_orange preset_cinematic_cyber_neon "
                         "preset_cinematic_emerald presets_section_Portrait presets_section_Film & Vintage "
                         "preset_film_pastel_japan preset_film_timeless_bw preset_film_moody_earth"));
        fake_->byDefault(fn::list_presets, ok().text(R"([{"preset_id":7,"name":"Mine"},{"preset_id":9,"name":"Yours"}])"));
        test::await(e.presets().refreshUserPresets());
        QVERIFY(test::shownPresetRows(*panel).endsWith("presets_section_User Presets preset_user_7 preset_user_9"));
    }

    // A previewed look that goes out of sight under the pointer (a search, its section folded)
    // gives the picture back.
    void aHiddenLookEndsItsPreview_data() {
        QTest::addColumn<bool>("bySearch");
        QTest::newRow("search") << true;
        QTest::newRow("folded") << false;
    }
    void aHiddenLookEndsItsPreview() {
        QFETCH(bool, bySearch);
        EditorState e;
        // Looks are enabled only while an image is open, so the hover needs one.
        QVERIFY(test::await(e.image().openImage("/p/a.jpg")).has_value());
        test::Stage stage;
        auto* panel = stage.hold(new PresetsPanel(e));
        test::hoverPreset(*panel, "preset_film_timeless_bw");
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(fn::apply_tone_preview) == 1), test::kStateTimeoutMs);
        if (bySearch) QTest::keyClicks(panel->findChild<QLineEdit*>("presets_search"), "teal");
        else panel->view()->collapse(test::presetRow(*panel, "presets_section_Film & Vintage"));
        // The first preview showed the look, and the second is the one that puts the image's
        // values back.
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(fn::apply_tone_preview) == 2), test::kStateTimeoutMs);
        // Old and new value are both 0, the image's own saturation, so this preview undoes the
        // look instead of showing it again.
        QVERIFY(Calls::textAt(calls_->last(fn::apply_tone_preview)).contains(R"({"param_id":"saturation","old_value":0.0,"new_value":0.0})"));
    }

    // On the keyboard: Space applies the current look, Delete asks to delete the current user preset.
    void theKeyboard() {
        EditorState e;
        QVERIFY(test::await(e.image().openImage("/p/a.jpg")).has_value());
        // The Delete step needs a user row, and without this refresh preset_user_7 would not be in
        // the tree.
        test::await(e.presets().refreshUserPresets());
        test::Stage stage;
        auto* panel = stage.hold(new PresetsPanel(e));
        QTreeView* view = panel->view();
        view->setFocus(Qt::TabFocusReason);
        view->setCurrentIndex(test::presetRow(*panel, "preset_portrait_golden_hour"));
        QTest::keyClick(view, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(fn::execute_command) == 1), test::kStateTimeoutMs);
        // Applying sends the whole change as one command, here temperature from the image's 0 to
        // the look's 14.
        QVERIFY(Calls::textAt(calls_->last(fn::execute_command)).contains(R"({"param_id":"temperature","old_value":0.0,"new_value":14.0})"));
        view->setCurrentIndex(test::presetRow(*panel, "preset_user_7"));
        QTest::keyClick(view, Qt::Key_Delete);
        QTRY_VERIFY_WITH_TIMEOUT((test::dialogTitled("Delete Preset?") != nullptr), test::kStateTimeoutMs);
        QCOMPARE(calls_->count(fn::load_preset), 0);  // asked, not applied
    }

    // Folding a section hides its rows and keeps its header; no user presets, no section.
    void sectionsFold() {
        fake_->byDefault(fn::list_presets, ok().text("[]"));
        EditorState e;
        test::await(e.presets().refreshUserPresets());
        test::Stage stage;
        auto* panel = stage.hold(new PresetsPanel(e));
        // presetRow searches the model and ignores folding, so an invalid result means the section
        // is absent and not merely closed.
        QVERIFY(!test::presetRow(*panel, "presets_section_User Presets").isValid());
        test::clickPreset(*panel, "presets_section_Cinematic");
        QVERIFY(!panel->expandedSections().contains("Cinematic"));
        // The Portrait header follows the Cinematic header directly, which shows that the rows
        // between them are hidden.
        QVERIFY(test::shownPresetRows(*panel).startsWith("presets_section_Cinematic presets_section_Portrait "));
        test::clickPreset(*panel, "presets_section_Cinematic");
        QVERIFY(test::shownPresetRows(*panel).startsWith("presets_section_Cinematic preset_cinematic_teal_orange"));
    }

    // Hover previews the look, leaving puts the image's own values back, a click applies it as one
    // history entry.
    void aBuiltInLookPreviewsAndApplies() {
        EditorState e;
        QVERIFY(test::await(e.image().openImage("/p/a.jpg")).has_value());
        // The image starts with contrast 4 because a value other than 0 separates putting the
        // image's value back from resetting it. The look's preview goes from 4 to -5, and leaving
        // sends 4 to 4.
        e.image().setAllParams({{"contrast", 4}});
        test::Stage stage;
        auto* panel = stage.hold(new PresetsPanel(e));
        const QString row = "preset_portrait_clean_studio";
        test::hoverPreset(*panel, row);
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(fn::apply_tone_preview) == 1), test::kStateTimeoutMs);
        QVERIFY(Calls::textAt(calls_->last(fn::apply_tone_preview)).contains(R"({"param_id":"contrast","old_value":4.0,"new_value":-5.0})"));
        QCOMPARE(e.image().paramValue(u"contrast"), 4.0);  // the mirror keeps the image's value
        test::leavePresets(*panel);
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(fn::apply_tone_preview) == 2), test::kStateTimeoutMs);
        QVERIFY(Calls::textAt(calls_->last(fn::apply_tone_preview)).contains(R"({"param_id":"contrast","old_value":4.0,"new_value":4.0})"));
        // Two previews have been sent by now and no command, so hovering leaves no entry in the
        // history.
        QCOMPARE(calls_->count(fn::execute_command), 0);

        test::clickPreset(*panel, row);
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(fn::execute_command) == 1), test::kStateTimeoutMs);
        const QString command = Calls::textAt(calls_->last(fn::execute_command));
        QVERIFY(command.contains(R"("label":"Apply Preset")"));
        // The image has no value set for shadows, so the old value is 0, and 25 comes from the
        // look.
        QVERIFY(command.contains(R"({"param_id":"shadows","old_value":0.0,"new_value":25.0})"));
    }

    // A user preset applies on a click; its delete asks first.
    void userPresetsApplyAndAskBeforeDeleting() {
        EditorState e;
        QVERIFY(test::await(e.image().openImage("/p/a.jpg")).has_value());
        test::await(e.presets().refreshUserPresets());
        test::Stage stage;
        auto* panel = stage.hold(new PresetsPanel(e));
        test::clickPreset(*panel, "preset_user_7", QPoint(20, 10));
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(fn::execute_command) == 1), test::kStateTimeoutMs);
        // The request consists of the preset's id alone, written as an unsigned 64-bit 7.
        QCOMPARE(FakeCore::dataHex(calls_->last(fn::load_preset)), Wire().u64(7).hex());
        QVERIFY(Calls::textAt(calls_->last(fn::execute_command)).contains(R"("label":"Apply Preset")"));

        test::clickPresetDelete(*panel, "preset_user_7");
        QDialog* ask = nullptr;
        // The lookup sits inside the condition, so each retry searches again and `ask` ends up
        // pointing at the dialog that was found.
        QTRY_VERIFY_WITH_TIMEOUT(((ask = test::dialogTitled("Delete Preset?")) != nullptr), test::kStateTimeoutMs);
        QCOMPARE(test::dialogText(ask), QString("This deletes the preset \"Mine\". It cannot be undone."));
        QTest::mouseClick(ask->findChild<QAbstractButton*>("library_dialog_cancel"), Qt::LeftButton);
        // A count of zero read straight after the click could pass before a wrong call had been
        // made, so the event loop gets time to run first.
        test::settle();
        QCOMPARE(calls_->count(fn::delete_preset), 0);
        test::clickPresetDelete(*panel, "preset_user_7");
        QTRY_VERIFY_WITH_TIMEOUT(((ask = test::dialogTitled("Delete Preset?")) != nullptr), test::kStateTimeoutMs);
        // The new list has to be in place before the confirming click. A list fetched after the
        // deletion would otherwise still hold preset 7, and the row would come back.
        fake_->byDefault(fn::list_presets, ok().text("[]"));
        QTest::mouseClick(ask->findChild<QAbstractButton*>("preset_delete_confirm"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT((!test::presetRow(*panel, "preset_user_7").isValid()), test::kStateTimeoutMs);
        QCOMPARE(FakeCore::dataHex(calls_->last(fn::delete_preset)), Wire().u64(7).hex());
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
        // The returned future finishes only once the dialog has been answered, so it is kept here
        // and awaited after the click. Awaiting it at once would wait for an answer that nobody
        // gives.
        auto saving = panel->saveCurrentPreset();
        QDialog* ask = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(((ask = test::dialogTitled("Save as Preset")) != nullptr), test::kStateTimeoutMs);
        auto* field = ask->findChild<QLineEdit*>("preset_name");
        QCOMPARE(field->placeholderText(), QString("e.g. My Favorite Teal"));
        QTest::keyClicks(field, typed);
        QTest::mouseClick(ask->findChild<QAbstractButton*>("preset_save_confirm"), Qt::LeftButton);
        test::await(std::move(saving));
        if (saved.isEmpty()) {
            // A blank name makes no call to the core and shows no message either.
            QCOMPARE(calls_->count(fn::save_preset), 0);
            QVERIFY(test::snackText(panel).isEmpty());
            return;
        }
        // Only the outer blanks go: "  Warm Teal " is saved as "Warm Teal" with its inner space
        // kept.
        QCOMPARE(Calls::textAt(calls_->last(fn::save_preset)), saved);
        QCOMPARE(test::snackText(panel), "Saved preset \"" + saved + "\"");
    }

    // Each chosen file becomes a preset named after it; a failing or oversized file is skipped and
    // the message counts the others.
    void importXmpFiles() {
        const QByteArray packet = R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/" crs:Exposure2012="+0.50"/></rdf:RDF></x:xmpmeta>)";
        const QString warm = writeFile("Warm.XMP", packet);
        const QString cool = writeFile("cool.xml", packet);
        const QString broken = writeFile("broken.xmp", "<nope");
        // One byte over the limit is the smallest size that is refused.
        const QString huge = writeFile("huge.xmp", QByteArray(ui::kMaxXmpFileBytes + 1, ' '));
        EditorState e;
        test::Stage stage;
        auto* panel = stage.hold(new PresetsPanel(e));
        panel->setXmpChooser([=](QWidget*) { return async::Future<QStringList>::ready(QStringList{warm, broken, huge, cool}); });
        // Scripted replies are used up in call order: the first answers Warm.XMP and the second, a
        // failure, answers broken.xmp. cool.xml then gets the default reply. Changing the order of
        // the chosen files would move the failure to another file.
        fake_->script(fn::xmp_import, ok().text(R"({"settings":{"exposure":0.5}})"));
        fake_->script(fn::xmp_import, Wire().u8(1).text("not an XMP packet"));
        // The expected messages are registered before the click, and one that never arrives fails
        // the test. broken.xmp logs two, the second with its file name, while huge.xmp logs one.
        QTest::ignoreMessage(QtInfoMsg, "Failed to import XMP: not an XMP packet");
        QTest::ignoreMessage(QtInfoMsg, "Failed to import broken.xmp: not an XMP packet");
        QTest::ignoreMessage(QtInfoMsg, "Failed to import huge.xmp: the file is larger than 8 MiB");
        QTest::mouseClick(panel->findChild<QAbstractButton*>("presets_import_xmp"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT((!test::snackText(panel).isEmpty()), test::kStateTimeoutMs);
        QCOMPARE(test::snackText(panel), QString("Successfully imported 2 XMP preset(s)"));
        QCOMPARE(ui::VornSnackBar::current(panel)->background(), ui::VornuiTheme::of(panel).accent);
        // Warm.XMP, broken.xmp and cool.xml reach the core. huge.xmp is refused for its size
        // before any call, so four files make three calls.
        QCOMPARE(calls_->count(fn::xmp_import), 3);
        QCOMPARE(Calls::textAt(calls_->of(fn::xmp_import)[0]), QString::fromUtf8(packet));
        const auto saves = calls_->of(fn::save_preset);
        // The two saves follow the order in which the files were chosen, and the failures between
        // them do not stop the later file.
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
        // One suffix is removed and the result is not examined again, so "look.xmp.xmp" keeps its
        // first ".xmp".
        QTest::newRow("only the last suffix") << "look.xmp.xmp" << "look.xmp";
        // The suffix counts only at the end of the name, so ".xmp" in the middle changes nothing.
        QTest::newRow("another suffix stays") << "look.xmp.bak" << "look.xmp.bak";
    }
    void xmpNames() {
        QFETCH(QString, file);
        QTEST(ui::xmpPresetName(file), "name");
    }
};

// Supplies main() and the application object that the widgets need. The generated moc file is
// included below because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(PresetsPanelTest)
#include "presets_panel_test.moc"
