// The Drive folder picker's breadcrumb as a user reads it, against the fake core: going down,
// back by a middle crumb and down again, and back to "My Drive", the row shows the trail in order,
// each folder once, the current one bold and disabled, none left over from an earlier trail.
#include <QAbstractButton>
#include <QApplication>
#include <QLayout>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include "services/editor_state.hpp"
#include "services/output_state.hpp"
#include "support/fake_core.hpp"
#include "ui/dialogs/drive_folder_picker.hpp"
#include "ui/kit/label.hpp"
#include "ui/library/library_support.hpp"

using namespace corlith;
using corlith::test::Calls;
using corlith::test::FakeCore;
using corlith::test::ok;
using services::EditorState;
using ui::DriveFolderPicker;

namespace {

// Builds the JSON array that a folder listing answers with. The parent is null in each entry, so
// where a folder lies comes from the way the test walks to it and not from the listing. Ids and
// names go in unescaped, so they must hold no quotes or backslashes.
QString folders(std::initializer_list<std::pair<const char*, const char*>> idsAndNames) {
    QStringList parts;
    for (auto [id, name] : idsAndNames)
        parts << QStringLiteral(R"({"id":"%1","name":"%2","parent_id":null})").arg(id, name);
    return "[" + parts.join(',') + "]";
}

// The breadcrumb row left to right, as shown: each crumb's text, "*" after the current folder's
// (bold and disabled), "-" after any other disabled one.
QString crumbRow(DriveFolderPicker* p) {
    auto* area = p->findChild<QScrollArea*>(QStringLiteral("drive_breadcrumb"));
    if (!area || !area->widget() || !area->widget()->layout()) return QStringLiteral("<no breadcrumb>");
    QStringList shown;
    QLayout* row = area->widget()->layout();
    for (int i = 0; i < row->count(); ++i) {
        QWidget* w = row->itemAt(i)->widget();
        // Spacers in the layout have no widget, and a hidden crumb is not something the user
        // reads. Visibility is asked relative to the scroll area, so the answer does not hang on
        // whether the window itself is on screen.
        if (!w || !w->isVisibleTo(area)) continue;
        if (auto* b = qobject_cast<QToolButton*>(w)) {
            QString crumb = b->text();
            // An enabled bold crumb gets a mark of its own, so a folder that stays bold after the
            // user has gone below it fails the comparison. The root crumb is exempt from that.
            if (!b->isEnabled()) crumb += b->font().bold() ? QStringLiteral("*") : QStringLiteral("-");
            else if (b->font().bold() && b->objectName() != QLatin1String("drive_crumb_root")) crumb += QStringLiteral("(bold)");
            shown << crumb;
        } else if (auto* l = qobject_cast<ui::VornLabel*>(w)) {
            shown << l->text();
        }
    }
    return shown.join(' ');
}

}  // namespace

class DriveFolderPickerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeCore> fake_;
    std::unique_ptr<Calls> calls_;

private slots:
    void initTestCase() { test::startFakeCore(fake_, calls_); }

    void init() { fake_->reset(); }

    void cleanup() { test::finishCalls(); }

    void breadcrumbFollowsTheTrail() {
        const QString root = folders({{"a", "Alpha"}, {"b", "Beta"}});
        const QString inAlpha = folders({{"g", "Gamma"}, {"h", "Eta"}});
        const QString inGamma = folders({{"d", "Delta"}});
        // Scripted before the picker is built, because the picker asks for the root listing
        // without being told to.
        fake_->script(fn::drive_list_folders, ok().text(root.toStdString()));
        test::Stage stage({420, 480});
        EditorState e;
        services::OutputState& out = e.output();
        auto* p = stage.hold(new DriveFolderPicker(
            [&out](std::optional<QString> parent) { return out.sendDriveListFolders(parent); },
            [&out](QString name, std::optional<QString> parent) { return out.sendDriveCreateFolder(name, parent); }));
        QTRY_VERIFY_WITH_TIMEOUT(!p->loading(), test::kStateTimeoutMs);
        QCOMPARE(crumbRow(p), QString("My Drive*"));

        struct Step {
            const char* what;
            std::function<void()> act;
            QString listing;
            QString crumbs;
        };
        // The row is looked up when the step runs, in the listing the step before it loaded:
        // into(0) three times in a row opens Alpha, then Gamma, then Delta.
        const auto into = [p](int row) { return [p, row] { p->navigateInto(p->model()->folders()[std::size_t(row)]); }; };
        const auto back = [p](const char* key) {
            return [p, key] {
                // A folder's crumb is found by the folder's id, "a" for Alpha. QVERIFY2 returns
                // from this lambda only, which is why the loop asks after each step whether the
                // test has failed.
                auto* b = p->findChild<QAbstractButton*>(QString::fromLatin1(key));
                QVERIFY2(b, key);
                b->click();
            };
        };
        const Step steps[] = {
            {"into Alpha", into(0), inAlpha, "My Drive › Alpha*"},
            {"into Gamma", into(0), inGamma, "My Drive › Alpha › Gamma*"},
            {"into Delta", into(0), "[]", "My Drive › Alpha › Gamma › Delta*"},
            {"back to Alpha by its crumb", back("drive_crumb_a"), inAlpha, "My Drive › Alpha*"},
            {"into Eta", into(1), "[]", "My Drive › Alpha › Eta*"},
            {"back to My Drive", back("drive_crumb_root"), root, "My Drive*"},
            {"into Beta", into(1), "[]", "My Drive › Beta*"},
        };
        for (const Step& s : steps) {
            // The answer must be in place before the step acts, since acting sends the request.
            fake_->script(fn::drive_list_folders, ok().text(s.listing.toStdString()));
            s.act();
            QTRY_VERIFY_WITH_TIMEOUT(!p->loading(), test::kStateTimeoutMs);
            // Crumbs dropped by going back leave the row once they are deleted.
            QTRY_COMPARE_WITH_TIMEOUT(crumbRow(p), s.crumbs, test::kStateTimeoutMs);
            // This count takes in hidden buttons too, which crumbRow skips. The trail leaves out
            // the root, hence the one more: at Delta it holds three folders and the picker four
            // buttons. A further tool button anywhere in the picker would upset the sum.
            QTRY_COMPARE_WITH_TIMEOUT(p->findChildren<QToolButton*>().size(), qsizetype(p->trail().size() + 1),
                                      test::kStateTimeoutMs);
            QVERIFY2(!QTest::currentTestFailed(), s.what);
        }
    }
};

QTEST_MAIN(DriveFolderPickerTest)
#include "drive_folder_picker_test.moc"
