// The publish dialog against the real core library of this tree, on a fresh catalog and a private
// Secret Service: both destinations signed out; a build without an OAuth client id ends the
// browser sign-in at once in the fallback, which says how to build with one; Start asks for a
// sign-in; the rendered artifact is the image's export in the chosen folder; the Drive picker,
// signed out, shows why it cannot list. The dialogs are grabbed as screenshots on the way.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

#include "services/catalog_state.hpp"
#include "services/editor_state.hpp"
#include "services/output_state.hpp"
#include "support/dialog_lookup.hpp"
#include "support/real_core.hpp"
#include "ui/dialogs/drive_folder_picker.hpp"
#include "ui/dialogs/publish_dialog.hpp"
#include "ui/kit/label.hpp"
#include "ui/library/library_support.hpp"

using namespace corlith;
using corlith::test::labelText;
using corlith::test::topDialog;
using services::EditorState;
using ui::PublishDialog;
namespace fx = velquin::fixtures;

namespace {

constexpr int kTimeoutMs = 120000;

void shoot(QWidget* w, const QString& name) {
    QDir().mkpath(SCREENSHOT_DIR);
    QVERIFY(w->grab().save(QStringLiteral(SCREENSHOT_DIR "/") + name));
}

}  // namespace

class PublishRealCoreTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<EditorState> editor_;
    test::ScriptedDialogs dialogs_;
    QString exports_;

private slots:
    void initTestCase() {
        // Should a build carry a client id, no browser may start from a test.
        qputenv("BROWSER", "false");
        test::startRealCore(dir_, CORE_LIBRARY_DIR, editor_, kTimeoutMs);
        if (QTest::currentTestFailed()) return;
        QVERIFY(QDir().mkpath(dir_.filePath("photos")));
        test::openPhoto(*editor_, dir_.filePath("photos/IMG_0042.jpg"), fx::gradient(96, 64), 90, kTimeoutMs);
        exports_ = dir_.filePath("exports");
        QVERIFY(QDir().mkpath(exports_));
        test::await(editor_->catalog().refreshCatalog(), kTimeoutMs);
        QVERIFY(editor_->catalog().activeCatalogEntry());
    }

    void cleanupTestCase() { test::stopRealCore(editor_); }

    void signedOutWithoutAClientId() {
        const QString id = editor_->catalog().activeCatalogEntry()->imageId;
        QPointer<PublishDialog> d = PublishDialog::show(nullptr, *editor_, dialogs_, {id});
        QTRY_VERIFY_WITH_TIMEOUT(!d->accountLoading(), kTimeoutMs);
        QVERIFY(!d->account().signedIn);
        QVERIFY(d->findChild<QWidget*>("publish_signed_out")->isVisibleTo(d));
        QVERIFY(!d->findChild<QAbstractButton*>("publish_start")->isEnabled());
        d->startPublish();
        QCOMPARE(test::snackText(d), QString("Sign in to Google Photos first"));
        shoot(d, "publish_dialog_signed_out.png");

        // The export of the image in the chosen folder is the rendered source.
        QVERIFY(test::await(editor_->output().exportImage("jpg", *editor_->image().activeImageId(), exports_ + "/IMG_0042.jpg"), kTimeoutMs));
        dialogs_.folders.push_back(exports_);
        d->chooseExportFolder();
        QTRY_VERIFY_WITH_TIMEOUT(d->exportFolder().has_value(), kTimeoutMs);
        QCOMPARE(d->sourceFilePath(), std::optional<QString>(exports_ + "/IMG_0042.jpg"));
        QVERIFY(d->requestJson()->contains("\"artifact_path\":\"" + exports_ + "/IMG_0042.jpg\""));

        d->signIn();
        QDialog* fallback = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((fallback = topDialog("publish_sign_in_fallback")), kTimeoutMs);
#if !VELQUIN_HAS_OAUTH_CLIENT_ID
        QVERIFY2(labelText(fallback, "publish_sign_in_text").contains("build with -DVELQUIN_OAUTH_CLIENT_ID=<id>"),
                 qPrintable(labelText(fallback, "publish_sign_in_text")));
#endif
        shoot(fallback, "publish_sign_in_fallback.png");
        fallback->reject();
        QTRY_VERIFY_WITH_TIMEOUT(!d->busy(), kTimeoutMs);
        QVERIFY(!d->account().signedIn);

        d->selectDestination(ui::publish::Destination::drive);
        QTRY_VERIFY_WITH_TIMEOUT(!d->accountLoading(), kTimeoutMs);
        QVERIFY(!d->account().signedIn);
        shoot(d, "publish_dialog_drive.png");

        // Signed out, the picker cannot list; it says why and still offers the root.
        d->pickDriveFolder();
        QDialog* pickerDialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((pickerDialog = topDialog("drive_picker_dialog")), kTimeoutMs);
        auto* picker = pickerDialog->findChild<ui::DriveFolderPicker*>();
        QTRY_VERIFY_WITH_TIMEOUT(!picker->loading(), kTimeoutMs);
        QVERIFY2(labelText(picker, "drive_picker_error").startsWith("Failed to load folders: "),
                 qPrintable(labelText(picker, "drive_picker_error")));
        QVERIFY(picker->findChild<QAbstractButton*>("drive_use_folder")->isEnabled());
        shoot(pickerDialog, "drive_picker_signed_out.png");
        pickerDialog->reject();
        d->close();
        QTRY_VERIFY_WITH_TIMEOUT(d.isNull(), kTimeoutMs);
    }
};

QTEST_MAIN(PublishRealCoreTest)
#include "publish_real_core_test.moc"
