// The publish dialog and the Drive folder picker against the fake core: the request's texts (the
// album intent, the fingerprint, the image id, the artifact lookup) as tables of cases; the account
// of each destination, signed out and in, with quick switching answered out of order; the browser
// sign-in's failure and the pasted-credentials fallback; the start guards; a publish as a job made
// first, polled one poll at a time, cancelled, and its outcome; the picker's listing, breadcrumb,
// folder creation and out-of-order listings; answers after a close; the keyboard.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "services/catalog_state.hpp"
#include "services/editor_state.hpp"
#include "services/output_state.hpp"
#include "support/dialog_lookup.hpp"
#include "support/fake_core.hpp"
#include "support/panel_support.hpp"
#include "ui/dialogs/drive_folder_picker.hpp"
#include "ui/dialogs/publish_dialog.hpp"
#include "ui/dialogs/publish_request.hpp"
#include "ui/kit/label.hpp"
#include "ui/library/library_support.hpp"

using namespace corlith;
using corlith::test::key;
using corlith::test::shown;
using corlith::test::labelText;
using corlith::test::answerSignInFallback;
using corlith::test::click;
using corlith::test::topDialog;
using corlith::test::listed;
using corlith::test::Calls;
using corlith::test::FakeCore;
using corlith::test::ok;
using corlith::test::until;
using corlith::test::Wire;
using services::EditorState;
using ui::DriveFolderPicker;
using ui::PublishDialog;
namespace pub = ui::publish;

namespace {

// The account JSON of a signed-in provider. The two signed-in constants differ only in account_id,
// so a test can tell from the shown id which answer the dialog took.
constexpr const char* kSignedIn = R"({"SignedIn":{"account_id":"me@example.com","access_token_expires_at":null,"needs_refresh":false}})";
constexpr const char* kSignedInDrive = R"({"SignedIn":{"account_id":"drive@example.com","access_token_expires_at":null,"needs_refresh":false}})";

Wire text(const QString& s) { return ok().text(s.toStdString()); }
// A failed reply: status byte 1, then the message. The dialogs put their own words in front of
// that message, such as "Sign in failed: " or "Failed to load folders: ", so the tests compare the
// joined text.
Wire failure(const char* message) { return Wire().u8(1).text(message); }

// Builds the answer to one get_job_state poll. The order of the writes is the wire layout, so a
// field added or moved here has to match what the client reads.
Wire jobState(std::uint64_t id, const char* state, std::uint64_t completed, std::uint64_t total,
              std::vector<std::pair<const char*, const char*>> itemErrors = {}) {
    // The fraction follows the counts: 0 of 1 gives 0.0 and 1 of 1 gives 1.0. A total of 0 sends
    // 0.0, since 0 / 0 in floating point would send a NaN.
    Wire w = ok().u8(1).u64(id).text("publish").text(state).u64(completed).u64(total).f32(total ? float(completed) / float(total) : 0.f);
    // The count of item errors goes out just before the pairs, and the loop below must write
    // exactly that many.
    w.u8(0).u32(1).u8(0).i32(std::int32_t(itemErrors.size()));
    for (auto [item, message] : itemErrors) w.text(item).text(message);
    return w;
}

// Builds the JSON array of a folder listing, "[]" when given no pairs. Ids and names are inserted
// as they are, without escaping, so a quote or a backslash in one would break the JSON.
QString folders(std::initializer_list<std::pair<const char*, const char*>> idsAndNames) {
    QStringList parts;
    for (auto [id, name] : idsAndNames)
        parts << QStringLiteral(R"({"id":"%1","name":"%2","parent_id":null})").arg(id, name);
    return "[" + parts.join(',') + "]";
}

}  // namespace

// One fake core serves the whole run. A test scripts the replies it wants, opens a dialog, waits
// for it to settle, acts on its widgets, then checks the widgets, the dialog's state and the
// recorded calls. A scripted reply answers one call and the default answers the rest, so the order
// of scripting and acting matters: a reply scripted too early is taken by an earlier call.
class PublishDialogTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeCore> fake_;
    // The calls the core received, read by function. Tests take a held call from here and use its
    // reply port to answer it later.
    std::unique_ptr<Calls> calls_;
    // Shared by all tests. They only pass a path in it along as the catalog's file; the tests here
    // never write that file.
    QTemporaryDir dir_;

    // Answers a call that was left waiting. A failed QVERIFY returns from this helper only: the
    // test is marked as failed but its next lines still run. The same holds for the other helpers
    // that check something.
    void post(const FakeCoreCall& c, const Wire& reply) const { QVERIFY(fake_->post(c.reply_port, reply)); }

    // The catalog holds image 42, a file in the temporary folder.
    QString photoPath() const { return dir_.filePath("IMG_0042.CR2"); }
    // Loads the catalog and waits for it, so that a dialog opened afterwards can find the image's
    // path. Without it image 42 is unknown and the original source has no path to send.
    void listCatalog(EditorState& e) {
        fake_->script(fn::search_catalog, text(test::catalogJson({{42, photoPath()}})));
        test::await(e.catalog().refreshCatalog());
        QCOMPARE(e.catalog().catalogEntries().size(), std::size_t(1));
    }

    // Opens the dialog, for image 42 unless told otherwise. Callers keep the result in a QPointer
    // because a closed dialog deletes itself, and a plain pointer would then dangle.
    PublishDialog* open(EditorState& e, test::ScriptedDialogs& dialogs, QStringList ids = {QStringLiteral("42")}) {
        test::installTheme();
        return PublishDialog::show(nullptr, e, dialogs, std::move(ids));
    }

    // A picker on the state's Drive calls, as the publish dialog makes it.
    static DriveFolderPicker* picker(EditorState& e) {
        // The two functions hold a reference to the state's output, so the picker can make its
        // calls only while the EditorState lives.
        services::OutputState& out = e.output();
        return new DriveFolderPicker([&out](std::optional<QString> parent) { return out.sendDriveListFolders(parent); },
                                     [&out](QString name, std::optional<QString> parent) {
                                         return out.sendDriveCreateFolder(name, parent);
                                     });
    }

    // Waits until no account read and no account action is pending. A running publish is not
    // covered, and a test that holds back a sign-in cannot use this, since busy() stays true until
    // that call is answered.
    static void settled(PublishDialog* d) {
        QTRY_VERIFY_WITH_TIMEOUT(!d->accountLoading() && !d->busy(), test::kStateTimeoutMs);
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        // Fills both pointers, once for all tests; what a single test scripts is wiped by the
        // reset in init().
        test::startFakeCore(fake_, calls_);
    }

    // Runs before each test and sets what the core answers when a test scripts nothing. The
    // default account is signed out, so a test that needs an account must script one before it
    // opens the dialog.
    void init() {
        fake_->reset();
        // The text is JSON, so the quotes belong to the answer: the state is the JSON string
        // SignedOut, not a bare word.
        fake_->byDefault(fn::account_state_for_provider, ok().text("\"SignedOut\""));
        fake_->byDefault(fn::search_catalog, ok().text("[]"));
        // Job id 5 is the number the tests later expect in the batch request, in the polls and in
        // the cancel call.
        fake_->byDefault(fn::create_job, ok().u64(5));
        fake_->byDefault(fn::cancel_job, ok());
    }

    // Runs after a failed test too, which may have returned early with its dialogs still open.
    void cleanup() {
        // Parented dialogs go with their parent.
        QList<QPointer<QWidget>> windows;
        // The widgets are collected first and deleted afterwards, because deleting changes the
        // list of top-level widgets. The QPointers turn null if one deletion takes another window
        // with it, and deleting null does nothing.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog*>(w) && !w->parentWidget()) windows << w;
        for (const QPointer<QWidget>& w : windows) delete w.data();
        test::finishCalls();
    }

    // ---- the request's texts ----

    void albumIntentAndFingerprint_data() {
        // The enums travel through the table as int and are cast back in the test. A null
        // driveFolder stands for no folder chosen, which differs from an empty id.
        QTest::addColumn<int>("destination");
        QTest::addColumn<int>("album");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("albumId");
        QTest::addColumn<QString>("driveFolder");
        QTest::addColumn<QString>("intent");
        QTest::addColumn<QString>("fingerprint");
        const int photos = int(pub::Destination::photos), drive = int(pub::Destination::drive);
        const int none = int(pub::AlbumChoice::none), create = int(pub::AlbumChoice::createNew),
                  existing = int(pub::AlbumChoice::existing);
        // An existing album with the id "a" is chosen here, yet the intent is None: with Drive as
        // the destination the album fields are ignored and only the folder counts.
        QTest::newRow("drive root") << drive << existing << "t" << "a" << QString() << R"("None")" << "ui-edit-settings-v1::drive:root";
        // A Drive folder is sent in the same form as an existing album, with the folder's id as
        // album_id.
        QTest::newRow("drive folder") << drive << none << "" << "" << "fold9" << R"({"Existing":{"album_id":"fold9"}})"
                                      << "ui-edit-settings-v1::drive:fold9";
        // The opposite case: a title, an album id and a Drive folder are all filled in, and none
        // of them counts for Google Photos without an album.
        QTest::newRow("photos, no album") << photos << none << "Trip" << "al1" << "fold9" << R"("None")" << "ui-edit-settings-v1::none";
        QTest::newRow("photos, new album trimmed") << photos << create << "  Trip 2024 " << "" << QString()
                                                   << R"({"CreateNew":{"title":"Trip 2024"}})" << "ui-edit-settings-v1::create:Trip 2024";
        QTest::newRow("photos, existing album trimmed") << photos << existing << "" << "\tal1 " << QString()
                                                        << R"({"Existing":{"album_id":"al1"}})" << "ui-edit-settings-v1::existing:al1";
        // Blank input is trimmed to nothing and still builds a request; the builder does not
        // reject an empty title or an empty id.
        QTest::newRow("photos, blank title") << photos << create << "   " << "" << QString() << R"({"CreateNew":{"title":""}})"
                                             << "ui-edit-settings-v1::create:";
        QTest::newRow("photos, blank id") << photos << existing << "" << "  " << QString() << R"({"Existing":{"album_id":""}})"
                                          << "ui-edit-settings-v1::existing:";
    }
    void albumIntentAndFingerprint() {
        QFETCH(int, destination);
        QFETCH(int, album);
        QFETCH(QString, title);
        QFETCH(QString, albumId);
        QFETCH(QString, driveFolder);
        QFETCH(QString, intent);
        QFETCH(QString, fingerprint);
        pub::Choices c;
        c.destination = pub::Destination(destination);
        c.albumChoice = pub::AlbumChoice(album);
        c.albumTitle = title;
        c.albumId = albumId;
        // Only a non-null text sets the folder, so the "drive root" row leaves the optional empty.
        if (!driveFolder.isNull()) c.driveFolderId = driveFolder;
        QCOMPARE(pub::albumAwareFingerprint(c), fingerprint);
        auto json = pub::buildRequestJson(c, QStringLiteral("7"), QStringLiteral("/p/a.jpg"), std::nullopt);
        // error() is read only when there is no value, since the message can be evaluated even if
        // the check passes.
        QVERIFY2(json, json ? "" : qPrintable(json.error()));
        // Checking the end of the text also fixes the order: the album comes last, right after the
        // closed items array. Without an album the request ends in ],"album":"None"}.
        QVERIFY2(json->endsWith(QStringLiteral(R"(],"album":)") + intent + "}"), qPrintable(*json));
        // The key: path, fingerprint, account id (empty without one).
        QVERIFY2(json->contains(QStringLiteral(R"("idempotency_key":"/p/a.jpg::)") + fingerprint + "::\""), qPrintable(*json));
    }

    // The whole text of both sources, byte for byte.
    void requestJsonOfEachSource_data() {
        // The whole request is compared as text, so a changed key order, an added space or a
        // reworded summary fails here even if the JSON means the same.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        const QString kRendered =
            "Rendered artifact: the exported file\'s pixels are baked in and no separate edit-metadata record is sent to Google Photos.";
        const QString kOriginal =
            "Original asset: the file is uploaded as-is; no separate edit-metadata record is sent to Google Photos, "
            "which does not reproduce the app\'s adjustments.";
        // The raw string is split around the summary: the quote that opens the second part closes
        // the summary's JSON string. The path appears twice, as the artifact and as the start of
        // the idempotency key.
        QTest::newRow("rendered")
            << int(pub::SourceMode::rendered) << "/out/IMG_0042.jpg"
            << QString(R"({"items":[{"image_id":42,"source":{"Rendered":{"artifact_path":"/out/IMG_0042.jpg","explanation":{"summary":")" + kRendered + R"("}}},"idempotency_key":"/out/IMG_0042.jpg::ui-edit-settings-v1::none::me@example.com"}],"album":"None"})");
        // An original carries one more field than a rendered artifact: a metadata record whose
        // content is null.
        QTest::newRow("original")
            << int(pub::SourceMode::original) << "/photos/IMG_0042.CR2"
            << QString(R"({"items":[{"image_id":42,"source":{"Original":{"asset_path":"/photos/IMG_0042.CR2","metadata":{"format":"Xmp","content":null},"explanation":{"summary":")" + kOriginal + R"("}}},"idempotency_key":"/photos/IMG_0042.CR2::ui-edit-settings-v1::none::me@example.com"}],"album":"None"})");
        // A null path reaches the builder as "no source". The request is still built, with an
        // empty artifact_path and a key that starts with "::", so the builder does not stop a
        // publish without a file; the start guards do.
        QTest::newRow("no source file")
            << int(pub::SourceMode::rendered) << QString()
            << QString(R"({"items":[{"image_id":42,"source":{"Rendered":{"artifact_path":"","explanation":{"summary":")" + kRendered + R"("}}},"idempotency_key":"::ui-edit-settings-v1::none::me@example.com"}],"album":"None"})");
    }
    void requestJsonOfEachSource() {
        QFETCH(int, mode);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        pub::Choices c;
        c.sourceMode = pub::SourceMode(mode);
        // A null QString becomes nullopt here, because the table's column can only hold a QString.
        auto json = pub::buildRequestJson(c, QStringLiteral("42"), path.isNull() ? std::nullopt : std::optional(path),
                                          QStringLiteral("me@example.com"));
        QVERIFY(json);
        QCOMPARE(*json, expected);
    }

    void imageIdsAndStems() {
        // The first run of digits is the id: "12x34" gives 12, neither 1234 nor 34. Text without
        // digits, an empty text, no text and a number too big for 64 bits all give 0; the last
        // case has twenty nines, while the largest signed 64-bit number has nineteen digits.
        const std::pair<std::optional<QString>, std::int64_t> ids[] = {
            {QStringLiteral("42"), 42},        {QStringLiteral("img_7"), 7}, {QStringLiteral("12x34"), 12},
            {QStringLiteral("abc"), 0},        {std::nullopt, 0},            {QStringLiteral(""), 0},
            {QStringLiteral("99999999999999999999"), 0},
        };
        for (const auto& [t, want] : ids) QCOMPARE(pub::parseImageId(t), want);
        // Only the last dot cuts, so "a.b.c" keeps "a.b". A dot in first place starts the name and
        // not an extension, so ".hidden" stays whole.
        const std::pair<const char*, const char*> stems[] = {
            {"IMG_0042.CR2", "IMG_0042"}, {"a.b.c", "a.b"}, {"noext", "noext"}, {".hidden", ".hidden"}, {"", ""},
        };
        for (auto [name, stem] : stems) QCOMPARE(pub::fileStem(name), QString(stem));
    }

    // jpg wins over png, tif and webp, in this order; none without a folder or a file.
    void renderedArtifactLookup() {
        // A folder of its own, so that the first lookup surely finds it empty.
        QTemporaryDir out;
        models::CatalogEntry entry;
        entry.fileName = QStringLiteral("IMG_0042.CR2");
        // Opening for writing creates the file and leaving the lambda closes it. The files stay
        // empty, so the lookup is tested by name alone, whatever the content.
        auto touch = [&](const char* name) {
            QFile f(out.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        };
        QCOMPARE(pub::renderedArtifactPath(out.path(), &entry), std::nullopt);
        QCOMPARE(pub::renderedArtifactPath(std::nullopt, &entry), std::nullopt);
        // The files are added from the least wanted to the most wanted, so each lookup shows that
        // the newcomer takes over from what was already there.
        touch("IMG_0042.webp");
        QCOMPARE(pub::renderedArtifactPath(out.path(), &entry), out.filePath("IMG_0042.webp"));
        // tif and png arrive together: png has to win over both tif and webp at the next lookup.
        touch("IMG_0042.tif");
        touch("IMG_0042.png");
        QCOMPARE(pub::renderedArtifactPath(out.path(), &entry), out.filePath("IMG_0042.png"));
        touch("IMG_0042.jpg");
        QCOMPARE(pub::renderedArtifactPath(out.path(), &entry), out.filePath("IMG_0042.jpg"));
        // Without a catalog entry there is no stem to look for, so the answer is none although the
        // jpg lies in the folder.
        QCOMPARE(pub::renderedArtifactPath(out.path(), nullptr), std::nullopt);
    }

    // ---- the account ----

    // Signed out: "Signed out", "Sign in", Start disabled. Signed in: the id, Refresh and Revoke for
    // Google Photos only, Sign out for both; the title follows the destination.
    void accountOfEachDestination() {
        // Scripted before opening, because the dialog reads the account as it opens.
        fake_->script(fn::account_state_for_provider, ok().text(kSignedIn));
        EditorState e;
        test::ScriptedDialogs dialogs;
        QPointer<PublishDialog> d = open(e, dialogs);
        // This can be checked without waiting: the answer reaches the dialog through the event
        // loop, which has not run since the dialog opened.
        QVERIFY(shown(d, "publish_account_loading"));
        settled(d);
        QCOMPARE(Calls::textAt(calls_->last(fn::account_state_for_provider)), QString("GooglePhotos"));
        QCOMPARE(d->windowTitle(), QString("Publish to Google Photos"));
        QCOMPARE(labelText(d, "publish_account_id"), QString("me@example.com"));
        for (const char* k : {"publish_account_refresh", "publish_account_revoke", "publish_account_signout"}) QVERIFY2(shown(d, k), k);
        QVERIFY(!shown(d, "publish_sign_in"));
        QVERIFY(key<QAbstractButton>(d, "publish_start")->isEnabled());

        d->selectDestination(pub::Destination::drive);  // answered "SignedOut" by default
        settled(d);
        QCOMPARE(Calls::textAt(calls_->last(fn::account_state_for_provider)), QString("GoogleDrive"));
        QCOMPARE(d->windowTitle(), QString("Publish to Google Drive"));
        QVERIFY(shown(d, "publish_signed_out"));
        QVERIFY(shown(d, "publish_sign_in"));
        QVERIFY(!key<QAbstractButton>(d, "publish_start")->isEnabled());
        QVERIFY(shown(d, "publish_drive_folder_name"));
        QVERIFY(!shown(d, "publish_album_none"));

        // Back to Google Photos first, so that choosing Drive again is a change and reads the
        // account anew. The Drive answer is scripted only once this read has settled; otherwise
        // the Google Photos read would take it.
        d->selectDestination(pub::Destination::photos);
        settled(d);
        fake_->script(fn::account_state_for_provider, ok().text(kSignedInDrive));
        d->selectDestination(pub::Destination::drive);
        settled(d);
        QVERIFY(shown(d, "publish_account_signout"));
        QVERIFY(!shown(d, "publish_account_refresh"));
        QVERIFY(!shown(d, "publish_account_revoke"));
    }

    // Quick switching, answered out of order: only the last read shows; until it answers the
    // previous destination's account stays and Start follows it.
    void quickSwitchingShowsTheLastDestination() {
        // With -1 the call gets no answer until the test posts one, which lets the test choose the
        // order of the answers. It is set before opening so that the first read is held too.
        fake_->byDefault(fn::account_state_for_provider, Wire(), -1);
        EditorState e;
        test::ScriptedDialogs dialogs;
        QPointer<PublishDialog> d = open(e, dialogs);
        // The call has to be recorded before it can be answered; its reply port comes from that
        // record.
        QTRY_COMPARE_WITH_TIMEOUT(calls_->count(fn::account_state_for_provider), 1, test::kStateTimeoutMs);
        post(calls_->of(fn::account_state_for_provider)[0], ok().text(kSignedIn));
        settled(d);
        QVERIFY(d->account().signedIn);

        d->selectDestination(pub::Destination::drive);
        d->selectDestination(pub::Destination::photos);
        d->selectDestination(pub::Destination::drive);
        // One read from opening and one for each of the three switches. In reads, index 1 is the
        // first Drive read, 2 is Google Photos and 3 is the second Drive read.
        QTRY_COMPARE_WITH_TIMEOUT(calls_->count(fn::account_state_for_provider), 4, test::kStateTimeoutMs);
        QVERIFY(d->accountLoading());
        QVERIFY(d->account().signedIn);  // the previous destination's, still
        QVERIFY(key<QAbstractButton>(d, "publish_start")->isEnabled());
        auto reads = calls_->of(fn::account_state_for_provider);
        post(reads[3], ok().text(kSignedInDrive));  // the last first
        QTRY_VERIFY_WITH_TIMEOUT(!d->accountLoading(), test::kStateTimeoutMs);
        // This late answer is for Drive, the destination now selected, and says signed out.
        // Comparing destinations alone would let it through; the dialog has to know that a newer
        // read has replaced it.
        post(reads[1], ok().text("\"SignedOut\""));
        post(reads[2], ok().text(kSignedIn));
        // Lets the two late answers arrive before the checks, which would otherwise pass merely
        // because nothing had come yet.
        test::finishCalls();
        QCOMPARE(d->selectedDestination(), pub::Destination::drive);
        QCOMPARE(d->account().accountId, std::optional<QString>("drive@example.com"));
        QCOMPARE(labelText(d, "publish_account_id"), QString("drive@example.com"));
    }

    // The browser sign-in fails: the fallback opens with its error. Cancelling or confirming it
    // empty ends without a message; pasted credentials sign in (trimmed) or say why they did not.
    void signInFallback_data() {
        // Null and blank are different here: null presses Cancel, while blank text is confirmed
        // and then treated as nothing entered.
        QTest::addColumn<QString>("pasted");  // null: Cancel
        QTest::addColumn<bool>("signInCalled");
        QTest::addColumn<QString>("answer");  // null: the call fails
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("snack");
        QTest::newRow("cancelled") << QString() << false << QString() << false << QString();
        QTest::newRow("blank") << "  \n " << false << QString() << false << QString();
        QTest::newRow("pasted") << " {\"refresh_token\":\"r\"}\n" << true << kSignedIn << true << QString();
        // "{}" is not blank, so it is sent to the core, and the core's refusal ends up in the
        // message.
        QTest::newRow("refused") << "{}" << true << QString() << false
                                 << "Sign in failed: Invalid OAuth credentials JSON";
    }
    void signInFallback() {
        QFETCH(QString, pasted);
        QFETCH(bool, signInCalled);
        QFETCH(QString, answer);
        QFETCH(bool, signedIn);
        QFETCH(QString, snack);
        // The browser sign-in fails at once; its message must appear inside the brackets of the
        // fallback's text below.
        fake_->script(fn::sign_in_with_browser,
                      failure("this build has no OAuth client id; build with -DVELQUIN_OAUTH_CLIENT_ID=<id> to sign in through the browser"));
        fake_->script(fn::account_sign_in_for_provider,
                      answer.isNull() ? failure("Invalid OAuth credentials JSON") : ok().text(answer.toStdString()));
        EditorState e;
        test::ScriptedDialogs dialogs;
        QPointer<PublishDialog> d = open(e, dialogs);
        settled(d);
        click(d, "publish_sign_in");
        QDialog* fallback = nullptr;
        // The assignment sits inside the check, so the lookup is repeated on each try until the
        // dialog is there.
        QTRY_VERIFY_WITH_TIMEOUT((fallback = topDialog("publish_sign_in_fallback")), test::kStateTimeoutMs);
        // The sign-in still counts as pending while the fallback is open, which keeps the button
        // disabled and rules out a second sign-in beside it.
        QVERIFY(d->busy());
        QVERIFY(!key<QAbstractButton>(d, "publish_sign_in")->isEnabled());
        QCOMPARE(fallback->windowTitle(), QString("Sign in to Google Photos"));
        QCOMPARE(labelText(fallback, "publish_sign_in_text"),
                 QString("Automatic browser login was interrupted (this build has no OAuth client id; build with "
                         "-DVELQUIN_OAUTH_CLIENT_ID=<id> to sign in through the browser).\n\nYou can manually paste OAuth "
                         "credentials JSON below:"));
        answerSignInFallback(fallback, pasted);
        QTRY_VERIFY_WITH_TIMEOUT(!d->busy(), test::kStateTimeoutMs);
        QCOMPARE(calls_->count(fn::account_sign_in_for_provider), signInCalled ? 1 : 0);
        if (signInCalled) {
            const FakeCoreCall c = calls_->last(fn::account_sign_in_for_provider);
            QCOMPARE(Calls::textAt(c), pasted.trimmed());
            // Each text in the request has a 4-byte length before it, so the provider starts after
            // 4 plus the length of the credentials. For "{}" that is byte 6. The length is counted
            // in UTF-8 bytes, not in characters.
            QCOMPARE(Calls::textAt(c, 4 + int(pasted.trimmed().toUtf8().size())), QString("GooglePhotos"));
        }
        QCOMPARE(d->account().signedIn, signedIn);
        QCOMPARE(test::snackText(d), snack);
        // After a cancel or a refusal the user can try again. Once signed in, the state of this
        // button no longer matters.
        QVERIFY(key<QAbstractButton>(d, "publish_sign_in")->isEnabled() || signedIn);
    }

    // A sign-in answered after the user moved to the other destination does not show as that
    // destination's account.
    void aSignInAnsweredAfterASwitchStaysWithItsDestination() {
        // The sign-in is held open so that the destination can be changed while it is pending.
        fake_->script(fn::sign_in_with_browser, Wire(), -1);
        EditorState e;
        test::ScriptedDialogs dialogs;
        QPointer<PublishDialog> d = open(e, dialogs);
        settled(d);
        click(d, "publish_sign_in");
        QTRY_COMPARE_WITH_TIMEOUT(calls_->count(fn::sign_in_with_browser), 1, test::kStateTimeoutMs);
        d->selectDestination(pub::Destination::drive);
        // Only the account read is awaited; settled() would time out here, as the dialog stays
        // busy until the sign-in is answered.
        QTRY_VERIFY_WITH_TIMEOUT(!d->accountLoading(), test::kStateTimeoutMs);
        post(calls_->last(fn::sign_in_with_browser), ok().text(kSignedIn));
        // The answer still ends the busy state, even though its account is not shown.
        QTRY_VERIFY_WITH_TIMEOUT(!d->busy(), test::kStateTimeoutMs);
        QCOMPARE(d->selectedDestination(), pub::Destination::drive);
        QVERIFY(!d->account().signedIn);
        QVERIFY(shown(d, "publish_signed_out"));
    }

    // Sign out and revoke read the account again; a failed refresh says so.
    void accountActions() {
        fake_->script(fn::account_state_for_provider, ok().text(kSignedIn));
        EditorState e;
        test::ScriptedDialogs dialogs;
        QPointer<PublishDialog> d = open(e, dialogs);
        settled(d);
        fake_->script(fn::account_refresh, failure("HTTP 400: invalid_grant"));
        // If the account is read again after the failed refresh, it must still be signed in; the
        // default answer would sign it out and hide what the refresh did.
        fake_->script(fn::account_state_for_provider, ok().text(kSignedIn));
        click(d, "publish_account_refresh");
        QTRY_COMPARE_WITH_TIMEOUT(test::snackText(d), QString("Token refresh failed: HTTP 400: invalid_grant"), test::kStateTimeoutMs);
        settled(d);
        QVERIFY(d->account().signedIn);

        fake_->script(fn::account_revoke, ok());
        fake_->script(fn::account_state_for_provider, ok().text("\"SignedOut\""));
        click(d, "publish_account_revoke");
        QTRY_VERIFY_WITH_TIMEOUT(!d->account().signedIn && !d->busy(), test::kStateTimeoutMs);
        QCOMPARE(calls_->count(fn::account_revoke), 1);

        // The read made by the switch to Drive takes this answer. The read after signing out finds
        // nothing scripted and gets the signed-out default.
        fake_->script(fn::account_state_for_provider, ok().text(kSignedIn));
        d->selectDestination(pub::Destination::drive);
        settled(d);
        fake_->script(fn::account_sign_out_for_provider, ok());
        click(d, "publish_account_signout");
        QTRY_VERIFY_WITH_TIMEOUT(!d->account().signedIn && !d->busy(), test::kStateTimeoutMs);
        QCOMPARE(Calls::textAt(calls_->last(fn::account_sign_out_for_provider)), QString("GoogleDrive"));
    }

    // ---- starting, progress and outcome ----

    void startGuards_data() {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("original");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("imageId");
        QTest::addColumn<QString>("message");
        // There is no export folder in this row either, but the message is about the account, so
        // the account is checked before the folder.
        QTest::newRow("signed out") << false << false << false << "42" << "Sign in to Google Photos first";
        QTest::newRow("no export folder") << true << false << false << "42" << "Choose an export folder first";
        // The folder is chosen but empty, so the lookup of the rendered file finds nothing.
        QTest::newRow("nothing exported") << true << false << true << "42"
                                          << "Exported artifact not found — run Export for this image first";
        QTest::newRow("image not in the catalog, rendered") << true << false << true << "9"
                                                            << "Exported artifact not found — run Export for this image first";
        // An original needs no export folder. Its path comes from the catalog, which holds image
        // 42 and not 9.
        QTest::newRow("image not in the catalog, original") << true << true << false << "9" << "Original asset path not found";
    }
    void startGuards() {
        QFETCH(bool, signedIn);
        QFETCH(bool, original);
        QFETCH(bool, folder);
        QFETCH(QString, imageId);
        QFETCH(QString, message);
        if (signedIn) fake_->script(fn::account_state_for_provider, ok().text(kSignedIn));
        EditorState e;
        listCatalog(e);
        test::ScriptedDialogs dialogs;
        QTemporaryDir out;
        // The answer to the folder chooser is queued before the click that asks for it.
        if (folder) dialogs.folders.push_back(out.path());
        QPointer<PublishDialog> d = open(e, dialogs, {imageId});
        settled(d);
        // Rendered is the source a new dialog starts with, so only the other one needs a click.
        if (original) click(d, "publish_source_original");
        QCOMPARE(shown(d, "publish_metadata_limit"), original);
        if (folder) {
            click(d, "publish_choose_folder");
            QTRY_COMPARE_WITH_TIMEOUT(d->exportFolder(), std::optional<QString>(out.path()), test::kStateTimeoutMs);
            QCOMPARE(labelText(d, "publish_export_folder"), out.path());
        }
        // Called directly because the Start button is disabled while signed out, and a click could
        // not reach the first guard.
        d->startPublish();
        QCOMPARE(test::snackText(d), message);
        QVERIFY(!d->running());
        // A refused start must leave nothing behind: no job is made that nobody would run or poll.
        QCOMPARE(calls_->count(fn::create_job), 0);
        QCOMPARE(calls_->count(fn::publish_batch), 0);
    }

    // The job is made first and handed to the batch; the poll reads its state one poll at a time
    // while the batch runs, Cancel reaches the job, and the outcome lists the counts and each
    // item's error. The request sent is the dialog's.
    void publishRunsAsAPolledJob() {
        fake_->script(fn::account_state_for_provider, ok().text(kSignedIn));
        // The batch and the polls are held, so the dialog stays in each phase of the run until the
        // test moves it on.
        fake_->byDefault(fn::publish_batch, Wire(), -1);
        fake_->byDefault(fn::get_job_state, Wire(), -1);
        EditorState e;
        listCatalog(e);
        test::ScriptedDialogs dialogs;
        QPointer<PublishDialog> d = open(e, dialogs);
        settled(d);
        click(d, "publish_source_original");
        click(d, "publish_album_create_new");
        QVERIFY(shown(d, "publish_album_title"));
        key<QLineEdit>(d, "publish_album_title")->setText(" Trip ");
        // Taken before the start, to be compared with what the core receives.
        const QString request = *d->requestJson();
        click(d, "publish_start");
        QVERIFY(d->running());
        QVERIFY(!shown(d, "publish_start"));
        QCOMPARE(labelText(d, "publish_progress_text"), QString("Starting publish… (cannot cancel mid-upload)"));
        // Cancel needs a known job, and so far nothing has been reported about one; the first
        // answered poll enables it further down.
        QVERIFY(!key<QAbstractButton>(d, "publish_cancel")->isEnabled());
        for (const char* k : {"publish_album_title", "publish_choose_folder", "publish_source_rendered", "publish_destination"})
            QVERIFY2(!key(d, k)->isEnabled(), k);

        QTRY_COMPARE_WITH_TIMEOUT(calls_->count(fn::publish_batch), 1, test::kStateTimeoutMs);
        const FakeCoreCall batch = calls_->last(fn::publish_batch);
        QCOMPARE(Calls::textAt(batch), request);
        QVERIFY(request.contains(R"({"CreateNew":{"title":"Trip"}})"));
        QVERIFY(request.contains(photoPath()));
        const int after = 4 + int(request.toUtf8().size());
        // After the request, which is 4 bytes of length and its UTF-8 text, comes a byte that says
        // a job id follows, and then the id as 8 bytes.
        QCOMPARE(batch.data[after], std::uint8_t(1));
        QCOMPARE(Calls::u64At(batch, after + 1), std::uint64_t(5));  // the job made first
        QCOMPARE(Calls::textAt(calls_->last(fn::create_job)), QString("publish"));

        // Ticks go on while a poll is unanswered; no second poll starts.
        auto* timer = d->findChild<QTimer*>();
        QVERIFY(timer && timer->isActive());
        // Counts the ticks separately from the calls: three ticks with still a single call show
        // that the dialog skips a tick while a poll is open.
        QSignalSpy ticks(timer, &QTimer::timeout);
        QTRY_COMPARE_WITH_TIMEOUT(calls_->count(fn::get_job_state), 1, test::kStateTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 3, test::kStateTimeoutMs);
        QCOMPARE(calls_->count(fn::get_job_state), 1);
        QCOMPARE(Calls::u64At(calls_->last(fn::get_job_state)), std::uint64_t(5));
        // Answering the poll gives the first progress and also frees the next tick to poll again.
        post(calls_->last(fn::get_job_state), jobState(5, "running", 0, 1));
        QTRY_VERIFY_WITH_TIMEOUT(d->progress().has_value(), test::kStateTimeoutMs);
        QCOMPARE(labelText(d, "publish_progress_text"), QString("Running: 0 of 1"));
        QVERIFY(key<QAbstractButton>(d, "publish_cancel")->isEnabled());
        QVERIFY(d->grab().save(test::screenshotPath("publish_dialog_running.png")));

        click(d, "publish_cancel");
        // Cancelling only asks the job to stop. The dialog keeps running until a poll reports the
        // state "cancelled".
        QTRY_COMPARE_WITH_TIMEOUT(calls_->count(fn::cancel_job), 1, test::kStateTimeoutMs);
        QCOMPARE(Calls::u64At(calls_->last(fn::cancel_job)), std::uint64_t(5));
        post(batch, ok().u64(5));
        QTRY_VERIFY_WITH_TIMEOUT(calls_->count(fn::get_job_state) >= 2, test::kStateTimeoutMs);
        // The outcome is built from this last poll: the state and the counts give the first line,
        // and each item error adds a line with its image id. The batch's own answer carries only
        // the job id.
        post(calls_->last(fn::get_job_state), jobState(5, "cancelled", 0, 1, {{"42", "Upload failed: HTTP 503"}}));
        QTRY_VERIFY_WITH_TIMEOUT(!d->running(), test::kStateTimeoutMs);
        QVERIFY(!timer->isActive());
        QVERIFY(shown(d, "publish_outcome"));
        QCOMPARE(labelText(d, "publish_outcome"), QString("Cancelled: 0 of 1 published\n42: Upload failed: HTTP 503"));
        QVERIFY(d->grab().save(test::screenshotPath("publish_dialog_outcome.png")));
        QVERIFY(shown(d, "publish_start"));
        // An item's failure belongs to the outcome; error() is kept for a publish that failed to
        // start.
        QVERIFY(!d->error());
    }

    // A batch that fails to start stops the poll and shows the error; a completed one its count.
    void publishOutcomes() {
        fake_->script(fn::account_state_for_provider, ok().text(kSignedIn));
        // Each poll reports a finished job, so the second start below can end without posting
        // answers by hand.
        fake_->byDefault(fn::get_job_state, jobState(5, "completed", 1, 1));
        EditorState e;
        listCatalog(e);
        test::ScriptedDialogs dialogs;
        QPointer<PublishDialog> d = open(e, dialogs);
        settled(d);
        click(d, "publish_source_original");
        // The job was made but the batch refuses to run, so the poll timer started for that job
        // has to be stopped as well.
        fake_->script(fn::publish_batch, failure("Batch publish failed: Publisher for GooglePhotos is not configured"));
        click(d, "publish_start");
        QTRY_VERIFY_WITH_TIMEOUT(!d->running(), test::kStateTimeoutMs);
        QCOMPARE(d->error(), std::optional<QString>("Publish failed to start: Batch publish failed: Publisher for GooglePhotos is not configured"));
        QVERIFY(shown(d, "publish_error"));
        QVERIFY(!d->findChild<QTimer*>()->isActive());

        fake_->script(fn::publish_batch, ok().u64(5));
        click(d, "publish_start");
        // A new start clears the old error at once, before the core has answered.
        QVERIFY(!d->error());
        QTRY_VERIFY_WITH_TIMEOUT(!d->running(), test::kStateTimeoutMs);
        QCOMPARE(labelText(d, "publish_outcome"), QString("Published 1 of 1"));
        QVERIFY(!shown(d, "publish_error"));
    }

    // Closing with an account read, a sign-in, a publish, a poll or a listing pending: the late
    // answers are dropped (and nothing is touched that is gone).
    void closingWithCallsPending() {
        fake_->script(fn::account_state_for_provider, ok().text(kSignedIn));
        fake_->byDefault(fn::publish_batch, Wire(), -1);
        fake_->byDefault(fn::get_job_state, Wire(), -1);
        fake_->byDefault(fn::drive_list_folders, Wire(), -1);
        EditorState e;
        listCatalog(e);
        test::ScriptedDialogs dialogs;
        QPointer<PublishDialog> d = open(e, dialogs);
        settled(d);
        click(d, "publish_source_original");
        click(d, "publish_start");
        QTRY_VERIFY_WITH_TIMEOUT(calls_->count(fn::publish_batch) == 1 && calls_->count(fn::get_job_state) == 1, test::kStateTimeoutMs);
        // Set only now, after the first read was answered. A read wrongly made by the next line
        // would show up in the count, which must stay at 1.
        fake_->byDefault(fn::account_state_for_provider, Wire(), -1);
        d->selectDestination(pub::Destination::drive);  // ignored while running
        QCOMPARE(calls_->count(fn::account_state_for_provider), 1);
        d->close();
        // The dialog is deleted through the event loop and not inside close(), hence the wait.
        QTRY_VERIFY_WITH_TIMEOUT(d.isNull(), test::kStateTimeoutMs);
        post(calls_->last(fn::get_job_state), jobState(5, "running", 0, 1));
        post(calls_->last(fn::publish_batch), ok().u64(5));
        test::finishCalls();
        // A job still "running" would lead a living dialog to poll again, so an unchanged count
        // shows that polling ended with the dialog.
        QCOMPARE(calls_->count(fn::get_job_state), 1);

        // An account read and a picker listing, each left unanswered by a closing dialog.
        QPointer<PublishDialog> again = open(e, dialogs);
        QTRY_COMPARE_WITH_TIMEOUT(calls_->count(fn::account_state_for_provider), 2, test::kStateTimeoutMs);
        // Opens the picker while the account read is still unanswered, so that two different calls
        // are open when the dialog closes.
        again->pickDriveFolder();
        QTRY_COMPARE_WITH_TIMEOUT(calls_->count(fn::drive_list_folders), 1, test::kStateTimeoutMs);
        again->close();
        // The picker window has to go together with the dialog that opened it.
        QTRY_VERIFY_WITH_TIMEOUT(again.isNull() && !topDialog("drive_picker_dialog"), test::kStateTimeoutMs);
        post(calls_->last(fn::account_state_for_provider), ok().text(kSignedIn));
        post(calls_->last(fn::drive_list_folders), text(folders({{"a", "A"}})));
        test::finishCalls();
    }

    // ---- the Drive folder picker ----

    // At the root "My Drive" is disabled and the choice is none and "My Drive"; into a folder and
    // out by a middle breadcrumb; a failed listing shows its message and still confirms the end of
    // the trail.
    void pickerBrowsesByListAndBreadcrumb() {
        // Scripted before the picker is made, since it lists the root by itself on creation.
        fake_->script(fn::drive_list_folders, text(folders({{"a", "Alpha"}, {"b", "Beta"}})));
        test::installTheme();
        test::Stage stage({420, 480});
        EditorState e;
        auto* p = stage.hold(picker(e));
        QVERIFY(!key<QAbstractButton>(p, "drive_use_folder")->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!p->loading(), test::kStateTimeoutMs);
        // The request starts with a byte that says whether a parent id follows; 0 means none,
        // which is the root.
        QCOMPARE(calls_->last(fn::drive_list_folders).data[0], std::uint8_t(0));  // the root
        QCOMPARE(listed(p), QStringList({"Alpha", "Beta"}));
        QVERIFY(!key<QAbstractButton>(p, "drive_crumb_root")->isEnabled());
        QSignalSpy chosen(p, &DriveFolderPicker::selected);
        click(p, "drive_use_folder");
        QList<QVariant> choice = chosen.takeFirst();
        QVERIFY(!choice[0].value<std::optional<QString>>().has_value());
        QCOMPARE(choice[1].toString(), QString("My Drive"));

        // Into Alpha by a click on its row, then into Gamma.
        fake_->script(fn::drive_list_folders, text(folders({{"g", "Gamma"}})));
        auto* list = key<QListView>(p, "drive_folders");
        // The click goes to the viewport, where an item view receives its mouse events, at the
        // centre of the first row.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(p->model()->index(0)).center());
        QTRY_VERIFY_WITH_TIMEOUT(!p->loading(), test::kStateTimeoutMs);
        // The parent's id starts at byte 1, right after the byte that says it is present.
        QCOMPARE(Calls::textAt(calls_->last(fn::drive_list_folders), 1), QString("a"));
        QCOMPARE(listed(p), QStringList({"Gamma"}));
        fake_->script(fn::drive_list_folders, text("[]"));
        p->navigateInto(p->model()->folders()[0]);
        QTRY_VERIFY_WITH_TIMEOUT(!p->loading(), test::kStateTimeoutMs);
        QVERIFY(shown(p, "drive_picker_empty"));
        QCOMPARE(labelText(p, "drive_picker_empty"), QString("No subfolders"));
        // A crumb's name is built from its folder's id. Each crumb can be clicked except the one
        // the picker stands in.
        QVERIFY(key<QAbstractButton>(p, "drive_crumb_a")->isEnabled());
        QVERIFY(!key<QAbstractButton>(p, "drive_crumb_g")->isEnabled());  // the current one
        QVERIFY(key<QAbstractButton>(p, "drive_crumb_root")->isEnabled());

        // A middle crumb drops what follows it; its listing fails.
        fake_->script(fn::drive_list_folders, failure("HTTP 403: insufficient permissions"));
        click(p, "drive_crumb_a");
        QTRY_VERIFY_WITH_TIMEOUT(!p->loading(), test::kStateTimeoutMs);
        // The trail was Alpha, Gamma; going back to Alpha leaves one entry, although the listing
        // of Alpha failed.
        QCOMPARE(int(p->trail().size()), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!key(p, "drive_crumb_g"), test::kStateTimeoutMs);
        QVERIFY(shown(p, "drive_picker_error"));
        QCOMPARE(labelText(p, "drive_picker_error"), QString("Failed to load folders: HTTP 403: insufficient permissions"));
        // The choice is taken from the trail and not from the listing, so a folder whose
        // subfolders could not be loaded can still be used.
        click(p, "drive_use_folder");
        choice = chosen.takeFirst();
        QCOMPARE(choice[0].value<std::optional<QString>>().value_or("<none>"), QString("a"));
        QCOMPARE(choice[1].toString(), QString("Alpha"));
    }

    // Creating: blanks do nothing; surrounding blanks are trimmed; the picker then stands in the
    // new, empty folder; a failure keeps the trail and says why.
    void pickerCreatesFolders() {
        fake_->script(fn::drive_list_folders, text(folders({{"a", "Alpha"}})));
        test::installTheme();
        test::Stage stage({420, 480});
        EditorState e;
        auto* p = stage.hold(picker(e));
        QTRY_VERIFY_WITH_TIMEOUT(!p->loading(), test::kStateTimeoutMs);
        auto* name = key<QLineEdit>(p, "drive_new_folder_name");
        // The name is trimmed first, so three blanks count as no name and no call is made.
        name->setText("   ");
        click(p, "drive_new_folder_create");
        QCOMPARE(calls_->count(fn::drive_create_folder), 0);

        fake_->script(fn::drive_create_folder, failure("HTTP 500: backend error"));
        name->setText("Broken");
        // Return in the field does the same as the Create button used elsewhere in this test.
        QTest::keyClick(name, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!p->creating() && shown(p, "drive_picker_error"), test::kStateTimeoutMs);
        QCOMPARE(labelText(p, "drive_picker_error"), QString("Failed to create folder: HTTP 500: backend error"));
        QVERIFY(p->trail().empty());
        // The typed name stays after a failure, so the user can try again without entering it
        // anew.
        QCOMPARE(name->text(), QString("Broken"));

        fake_->script(fn::drive_create_folder, text(R"({"id":"n1","name":"Trip","parent_id":null})"));
        // For the listing of the new folder, which the picker enters once it has been created.
        fake_->script(fn::drive_list_folders, text("[]"));
        name->setText("  Trip  ");
        click(p, "drive_new_folder_create");
        QTRY_VERIFY_WITH_TIMEOUT(p->trail().size() == 1 && !p->loading() && !p->creating(), test::kStateTimeoutMs);
        const FakeCoreCall c = calls_->last(fn::drive_create_folder);
        QCOMPARE(Calls::textAt(c), QString("Trip"));
        // "Trip" takes 4 bytes of length and 4 of text, so byte 8 says whether a parent follows.
        QCOMPARE(c.data[8], std::uint8_t(0));  // under the root
        QCOMPARE(Calls::textAt(calls_->last(fn::drive_list_folders), 1), QString("n1"));
        QVERIFY(!key<QAbstractButton>(p, "drive_crumb_n1")->isEnabled());
        QVERIFY(shown(p, "drive_picker_empty"));
        QVERIFY(name->text().isEmpty());
    }

    // Two navigations before the first listing answers, the answers in reverse order: the body
    // shows the folder at the end of the breadcrumb.
    void pickerListingsAnsweredOutOfOrder() {
        fake_->script(fn::drive_list_folders, text(folders({{"a", "Alpha"}, {"b", "Beta"}})));
        test::installTheme();
        test::Stage stage({420, 480});
        EditorState e;
        auto* p = stage.hold(picker(e));
        QTRY_VERIFY_WITH_TIMEOUT(!p->loading(), test::kStateTimeoutMs);
        // From here on each listing waits for the test; the root's listing has already been
        // answered and stays in the model.
        fake_->byDefault(fn::drive_list_folders, Wire(), -1);
        const int before = calls_->count(fn::drive_list_folders);
        p->navigateInto(p->model()->folders()[0]);   // Alpha
        p->navigateToBreadcrumb(-1);                  // back to the root
        // The model still holds the root's folders, since no later listing has answered, so index
        // 1 is Beta.
        p->navigateInto(p->model()->folders()[1]);   // Beta
        QTRY_COMPARE_WITH_TIMEOUT(calls_->count(fn::drive_list_folders), before + 3, test::kStateTimeoutMs);
        auto all = calls_->of(fn::drive_list_folders);
        // The three held calls are Alpha, the root and Beta, in that order from index before.
        // Beta, the newest, is answered first and ends the loading; the other two are then out of
        // date.
        post(all[std::size_t(before + 2)], text(folders({{"bb", "Beta child"}})));
        QTRY_VERIFY_WITH_TIMEOUT(!p->loading(), test::kStateTimeoutMs);
        post(all[std::size_t(before)], text(folders({{"aa", "Alpha child"}})));
        post(all[std::size_t(before + 1)], text(folders({{"a", "Alpha"}})));
        test::finishCalls();
        QCOMPARE(p->currentFolderName(), QString("Beta"));
        QCOMPARE(listed(p), QStringList({"Beta child"}));
    }

    // Through the publish dialog: "Choose Drive Folder", a folder chosen, the request goes there.
    void driveFolderFromThePublishDialog() {
        fake_->script(fn::drive_list_folders, text(folders({{"f9", "Holidays"}})));
        EditorState e;
        test::ScriptedDialogs dialogs;
        QPointer<PublishDialog> d = open(e, dialogs);
        settled(d);
        // Drive is signed out here by default, and a folder can be chosen all the same.
        d->selectDestination(pub::Destination::drive);
        settled(d);
        QCOMPARE(labelText(d, "publish_drive_folder_name"), QString("My Drive"));
        click(d, "publish_drive_folder");
        QDialog* picker = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((picker = topDialog("drive_picker_dialog")), test::kStateTimeoutMs);
        QCOMPARE(picker->windowTitle(), QString("Choose Drive Folder"));
        auto* p = picker->findChild<DriveFolderPicker*>();
        QTRY_VERIFY_WITH_TIMEOUT(!p->loading(), test::kStateTimeoutMs);
        fake_->script(fn::drive_list_folders, text("[]"));
        p->navigateInto(p->model()->folders()[0]);
        QTRY_VERIFY_WITH_TIMEOUT(!p->loading(), test::kStateTimeoutMs);
        click(picker, "drive_use_folder");
        QTRY_VERIFY_WITH_TIMEOUT(!topDialog("drive_picker_dialog"), test::kStateTimeoutMs);
        QCOMPARE(labelText(d, "publish_drive_folder_name"), QString("Holidays"));
        QCOMPARE(d->driveFolderId(), std::optional<QString>("f9"));
        // The chosen folder goes into the request in the form of an existing album, which is how
        // the core is told where to upload.
        QVERIFY(d->requestJson()->endsWith(R"("album":{"Existing":{"album_id":"f9"}}})"));

        // Cancel leaves the choice as it was.
        fake_->script(fn::drive_list_folders, text("[]"));
        // Opening the picker again makes a new root listing, which is why one more reply is
        // scripted.
        click(d, "publish_drive_folder");
        QTRY_VERIFY_WITH_TIMEOUT((picker = topDialog("drive_picker_dialog")), test::kStateTimeoutMs);
        click(picker, "drive_picker_cancel");
        QTRY_VERIFY_WITH_TIMEOUT(!topDialog("drive_picker_dialog"), test::kStateTimeoutMs);
        QCOMPARE(d->driveFolderId(), std::optional<QString>("f9"));
    }

    // ---- the keyboard ----

    // Tab reaches every control on show, each with an accessible name; Enter in a field starts,
    // Escape closes.
    void keyboard() {
        fake_->script(fn::account_state_for_provider, ok().text(kSignedIn));
        EditorState e;
        listCatalog(e);
        test::ScriptedDialogs dialogs;
        QPointer<PublishDialog> d = open(e, dialogs);
        settled(d);
        // Choosing an existing album brings its id field on show, so the check below covers it and
        // the Return key can be tried in it.
        click(d, "publish_album_existing");
        QApplication::setActiveWindow(d);
        // Keyboard focus needs an active window; without one focusWidget() can be null and the key
        // clicks would have no target.
        QTRY_VERIFY_WITH_TIMEOUT(d->isActiveWindow(), test::kStateTimeoutMs);
        d->findChild<QTabBar*>("publish_destination")->setFocus(Qt::TabFocusReason);
        QSet<QWidget*> reached;
        // Tab goes round in a circle, so presses beyond the last control only add widgets already
        // in the set.
        for (int i = 0; i < 40; ++i) {
            reached.insert(QApplication::focusWidget());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        for (QWidget* w : d->findChildren<QWidget*>()) {
            const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QTabBar*>(w);
            // Controls that are hidden, disabled or take no focus are passed over, as Tab is not
            // meant to stop there.
            if (!control || !w->isVisibleTo(d) || !w->isEnabled() || w->focusPolicy() == Qt::NoFocus) continue;
            QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
            // Of a radio group, Tab reaches the checked one.
            if (auto* r = qobject_cast<QRadioButton*>(w); r && !r->isChecked()) continue;
            QVERIFY2(reached.contains(w), qPrintable(w->objectName()));
        }

        fake_->script(fn::publish_batch, ok().u64(5));
        fake_->byDefault(fn::get_job_state, jobState(5, "completed", 1, 1));
        // The original source needs no exported file, so the start is not stopped by a guard.
        click(d, "publish_source_original");
        auto* id = key<QLineEdit>(d, "publish_album_id");
        id->setFocus();
        id->setText("al1");
        // The field has the focus, so this shows that Return starts the publish from within a text
        // field and not only from the button.
        QTest::keyClick(id, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(calls_->count(fn::publish_batch), 1, test::kStateTimeoutMs);
        // Escape is tried only after the run has ended, so it meets an idle dialog.
        QTRY_VERIFY_WITH_TIMEOUT(!d->running(), test::kStateTimeoutMs);
        QTest::keyClick(d, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(d.isNull(), test::kStateTimeoutMs);
    }
};

// Makes the QApplication, runs each private slot as a test and supplies main(). The include after
// it is needed because the Q_OBJECT class is declared in a source file, so its moc output has to
// be compiled in here.
QTEST_MAIN(PublishDialogTest)
#include "publish_dialog_test.moc"
