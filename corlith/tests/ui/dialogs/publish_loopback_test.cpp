// The publish dialog and the Drive folder picker against the real core library of this tree, whose
// services file points the accounts, Google Photos and Google Drive at a scripted service on
// 127.0.0.1 that speaks TLS under a CA of this test's own, with a private Secret Service: the
// browser sign-in's errors and the pasted-credential fallback, a stored token shown as the signed-in
// account, refresh, revoke and sign-out at the token endpoints, Drive folders listed and created
// through the picker, and a publish's progress and outcome. Nothing reaches the network.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "fake_http_server.hpp"
#include "scripted_routes.hpp"
#include "services/catalog_state.hpp"
#include "services/editor_state.hpp"
#include "services/output_state.hpp"
#include "support/dialog_lookup.hpp"
#include "support/real_core.hpp"
#include "test_ca.hpp"
#include "ui/dialogs/drive_folder_picker.hpp"
#include "ui/dialogs/publish_dialog.hpp"
#include "ui/kit/label.hpp"
#include "ui/library/library_support.hpp"

using namespace corlith;
using corlith::test::key;
using corlith::test::labelText;
using corlith::test::answerSignInFallback;
using corlith::test::click;
using corlith::test::topDialog;
using corlith::test::listed;
namespace net = corlith::testing;
using services::EditorState;
using ui::DriveFolderPicker;
using ui::PublishDialog;
using Destination = ui::publish::Destination;
using net::Reply;
using net::Request;
namespace fx = velquin::fixtures;

namespace {

constexpr const char* kAccount = "loop@example.com";

// Builds the credentials JSON that a user would paste. The three values go in with one
// multi-argument arg() call, so a "%2" inside a token is not taken for a placeholder. Nothing is
// escaped: tokens must be free of quotes and backslashes. An empty `refresh` still writes the
// field, as "", which is what the "no refresh token" row needs.
QString credentials(const QString& access, const QString& refresh) {
    return QStringLiteral(R"({"access_token":"%1","refresh_token":"%2","account_id":"%3","expires_in_secs":3600,"token_type":"Bearer"})")
        .arg(access, refresh, QString::fromLatin1(kAccount));
}

// Saves a picture of the widget into SCREENSHOT_DIR, which must be a string literal because it is
// joined to "/" at compile time. A failed QVERIFY here returns from this helper alone: the failure
// is recorded, but the calling test goes on.
void shoot(QWidget* w, const QString& name) {
    QDir().mkpath(SCREENSHOT_DIR);
    QVERIFY(w->grab().save(QStringLiteral(SCREENSHOT_DIR "/") + name));
}

// The decoded value of `name` in a query or form text.
std::string param(const std::string& text, const std::string& name) {
    // A request target is read from after its first '?'; a form body has none and is read from the
    // start. "/auth?state=a" and "state=a" both give "a" for "state".
    const std::string query = text.substr(text.find('?') == std::string::npos ? 0 : text.find('?') + 1);
    for (const QString& pair : QString::fromStdString(query).split(u'&')) {
        const qsizetype eq = pair.indexOf(u'=');
        // '+' becomes a space before percent-decoding, so that an encoded plus survives: "a%2Bb+c"
        // gives "a+b c". In the other order the decoded '+' would turn into a space too. Pairs
        // without '=' or with an empty name are passed over.
        if (eq > 0 && pair.left(eq).toStdString() == name)
            return QUrl::fromPercentEncoding(pair.mid(eq + 1).replace(u'+', u' ').toUtf8()).toStdString();
    }
    // A missing name and an empty value look the same to the caller.
    return {};
}

// Holds the service's answer to one path until the test lets it go, so that the dialog can be
// seen while the core waits.
class Gate {
public:
    // Call this before the action that causes the request, or the service may answer before the
    // gate is closed. One path is held at a time; arming again replaces the former path and
    // forgets that it was reached.
    void arm(std::string path) {
        std::lock_guard lock(mutex_);
        path_ = std::move(path);
        reached_ = false;
    }
    // On the server's thread, before it answers `path`.
    void pass(const std::string& path) {
        // A unique_lock, because the wait below has to give up the mutex while it blocks;
        // otherwise reached() and release() on the test's thread would block as well.
        std::unique_lock lock(mutex_);
        if (path != path_) return;
        reached_ = true;
        // The predicate is checked before sleeping, so a release that came first is not lost, and
        // a spurious wake-up goes back to waiting. It asks for an empty path: arming again before
        // the woken thread has run would keep that thread here.
        opened_.wait(lock, [this] { return path_.empty(); });
    }
    // True from the moment the held request has arrived, and still true after release(), until the
    // next arm().
    bool reached() {
        std::lock_guard lock(mutex_);
        return reached_;
    }
    // Harmless when nothing is held, so the set-up and tear-down can call it without asking. The
    // path is cleared under the mutex and the notice sent after the inner block has unlocked it,
    // so the woken thread can take the mutex at once.
    void release() {
        {
            std::lock_guard lock(mutex_);
            path_.clear();
        }
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    std::string path_;  // empty: nothing held
    bool reached_ = false;
};

// The Drive folders the fake service holds, by parent id ("root" at the top).
class DriveTree {
public:
    // Answers a listing by cutting the parent id out of the search text. For
    // "mimeType='application/vnd.google-apps.folder' and 'root' in parents", `from` is 46 and `to`
    // is 55; skipping the 5 characters of "and '" leaves 55 - 46 - 5 = 4 characters, "root". A
    // query of another shape gets a 400.
    Reply list(const Request& r) {
        const std::string q = param(r.target, "q");
        const std::size_t from = q.find("and '"), to = q.find("' in parents");
        if (from == std::string::npos || to == std::string::npos) return Reply::json(400, R"({"error":"bad query"})");
        const std::string parent = q.substr(from + 5, to - from - 5);
        std::lock_guard lock(mutex_);
        std::string files;
        // operator[] adds an empty entry for a parent not seen before, so an unknown folder lists
        // as empty rather than as an error. It also means that a listing changes the map and needs
        // the mutex. Folders come out in the order they were added.
        for (const auto& [id, name] : children_[parent])
            files += (files.empty() ? "" : ",") + std::string(R"({"id":")") + id + R"(","name":")" + name +
                     R"(","parents":[")" + parent + R"("]})";
        return Reply::json(200, R"({"files":[)" + files + "]}");
    }
    // Adds the folder under the first parent named in the body, or under "root" if none is given,
    // and replies with the new id. A body that is not JSON reads as an empty object and would make
    // a nameless folder at the top.
    Reply create(const Request& r) {
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
        const QJsonArray parents = body.value("parents").toArray();
        const std::string parent = parents.isEmpty() ? "root" : parents.first().toString().toStdString();
        const std::string name = body.value("name").toString().toStdString();
        std::lock_guard lock(mutex_);
        // Ids run "f-1", "f-2" and so on, apart from the worded ids such as "f-trips" that the
        // test adds itself.
        const std::string id = "f-" + std::to_string(++made_);
        children_[parent].emplace_back(id, name);
        return Reply::json(200, R"({"id":")" + id + R"(","name":")" + name + R"(","parents":[")" + parent + R"("]})");
    }
    // Puts a folder in place without a request, so nothing shows in the server's log. Duplicates
    // are not looked for: adding the same folder twice lists it twice.
    void add(const std::string& parent, const std::string& id, const std::string& name) {
        std::lock_guard lock(mutex_);
        children_[parent].emplace_back(id, name);
    }

private:
    // Guards both members below: requests are answered on the server's thread while the test adds
    // folders from its own.
    std::mutex mutex_;
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> children_;
    int made_ = 0;
};

}  // namespace

// One service, one core and one exported photo serve all the cases: initTestCase builds them and
// init resets the accounts, the gate and the consent before each data row. The server's request
// log runs on through the cases, so tests compare counts with one taken earlier or look at the
// latest entry. Private slots without a special role are the tests, run in the order of
// declaration.
class PublishLoopbackTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<net::TestCa> ca_;
    net::ScriptedRoutes routes_;
    DriveTree drive_;
    Gate gate_;
    // Atomic because the test's thread sets it and the /auth handler reads it while serving a
    // request.
    std::atomic<bool> refuseConsent_{false};
    // Declared after the routes, the folders and the gate, which its handler uses through `this`:
    // members are destroyed in reverse order, so the server would go before them.
    std::unique_ptr<net::FakeHttpServer> server_;
    std::unique_ptr<EditorState> editor_;
    test::ScriptedDialogs dialogs_;
    QString exports_;
    QString imageId_;

    // Requests to `path` so far.
    std::vector<Request> requestsTo(const std::string& path) const {
        // Copies in the order of the log. Callers use back() for the latest request and must know
        // that there is one, since back() on an empty vector is undefined.
        std::vector<Request> out;
        for (const Request& r : server_->requests())
            if (r.path() == path) out.push_back(r);
        return out;
    }

    // Scripts the service's default answers and writes the services file that points the core at
    // them. It needs the server's address and the CA's file, so both must exist, and it runs
    // before the core starts.
    void routeServices() {
        const std::string base = server_->url();
        // The identity provider: consent sends the browser back with a code; the token endpoint
        // exchanges codes and refresh tokens.
        routes_.on("/auth", [this](const Request& r, int) {
            // The redirect goes to the address the core asked for and gives back its `state`,
            // which lets the core match the answer to its request. A refused consent differs just
            // in carrying error=access_denied in place of the code.
            const std::string answer = refuseConsent_ ? "error=access_denied" : "code=code-1";
            return Reply::redirect(param(r.target, "redirect_uri") + "?" + answer + "&state=" + param(r.target, "state"));
        });
        // Tells a refresh from a code exchange by grant_type. The refresh answer carries no new
        // refresh token, so the stored one has to stay in use; refreshRevokeAndSignOut relies on
        // this when it expects "rt-photos" again at the revocation.
        routes_.on("/token", [](const Request& r, int n) {
            if (param(r.body, "grant_type") == "refresh_token")
                return Reply::json(200, R"({"access_token":"at-refreshed-)" + std::to_string(n) + R"(","expires_in":3600})");
            return Reply::json(200, R"({"access_token":"at-browser","refresh_token":"rt-browser","expires_in":3600})");
        });
        routes_.on("/userinfo", [](const Request&, int) { return Reply::json(200, R"({"email":"browser@example.com"})"); });
        routes_.on("/revoke", [](const Request&, int) { return Reply::text(200, ""); });
        // Listing and creating share one path and differ by method, so both count in
        // requestsTo("/drive/v3/files").
        routes_.on("/drive/v3/files", [this](const Request& r, int) {
            return r.method == "GET" ? drive_.list(r) : drive_.create(r);
        });
        // Makes a handler that waits at the gate before it answers; with the gate not armed for
        // its path it answers at once. `path` and `reply` are captured by value because the
        // handler outlives this function.
        auto held = [this](const std::string& path, Reply reply) {
            return [this, path, reply](const Request&, int) {
                gate_.pass(path);
                return reply;
            };
        };
        routes_.on("/upload/drive/v3/files", held("/upload/drive/v3/files", Reply::json(200, R"({"id":"file-1","name":"IMG_0042.jpg"})")));
        routes_.on("/v1/albums", held("/v1/albums", Reply::json(200, R"({"id":"album-1","title":"Trip"})")));
        routes_.on("/v1/uploads", held("/v1/uploads", Reply::text(200, "upload-token-1")));
        routes_.on("/v1/mediaItems:batchCreate", [](const Request&, int) {
            return Reply::json(200, R"({"newMediaItemResults":[{"mediaItem":{"id":"mi-1"}}]})");
        });
        routes_.on("/v1/albums:batchAddMediaItems", [](const Request&, int) { return Reply::json(200, "{}"); });

        // QFile::open does not create directories, so the folder has to be there first.
        QVERIFY(QDir().mkpath(dir_.filePath("data")));
        QFile settings(dir_.filePath("data/services.json"));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        const QString url = QString::fromStdString(base);
        // The one base address fills each "%1", so the endpoints differ by path alone and meet the
        // routes above. extra_ca_file is what lets the core accept the server's certificate, which
        // no public authority signed.
        settings.write(QStringLiteral(R"({"oauth_authorize_url":"%1/auth","oauth_token_url":"%1/token",)"
                                      R"("oauth_revoke_url":"%1/revoke","oauth_userinfo_url":"%1/userinfo",)"
                                      R"("photos_base_url":"%1","drive_base_url":"%1","extra_ca_file":"%2"})")
                           .arg(url, QString::fromStdString(ca_->certificate_file().string()))
                           .toUtf8());
    }

    // The browser: a program that follows the authorization address as a user who consents would,
    // trusting the test's CA.
    void writeBrowser() {
        const QString path = dir_.filePath("browser.sh");
        QFile script(path);
        QVERIFY(script.open(QIODevice::WriteOnly));
        // -L makes curl follow the redirect from /auth to the core's own redirect address, which
        // is how the code gets back to the core. The address is quoted so that the shell does not
        // treat its '?' as a file pattern. The time limit ends a visit that gets no answer.
        script.write(QStringLiteral("#!/bin/sh\nexec curl -s -L --max-time 20 --cacert '%1' -o /dev/null \"$1\"\n")
                         .arg(QString::fromStdString(ca_->certificate_file().string()))
                         .toUtf8());
        // Closing writes out the buffered text and gives up the write handle, since Linux refuses
        // to run a file that is still open for writing. A new file is not executable, hence the
        // permissions that follow.
        script.close();
        QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        qputenv("BROWSER", path.toUtf8());
    }

    // A dialog on `destination`, its account read.
    QPointer<PublishDialog> openDialog(Destination destination) {
        // A QPointer turns null when the dialog is deleted, which closeDialog waits for. The
        // dialog opens on Photos, so just the other destination has to be selected.
        QPointer<PublishDialog> d = PublishDialog::show(nullptr, *editor_, dialogs_, {imageId_});
        if (destination != Destination::photos) d->selectDestination(destination);
        // The QTRY macros contain a plain `return;`, which does not compile in a function that
        // returns a value, so the wait sits in a lambda without one. If it times out, the failure
        // is recorded and the dialog is returned all the same.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!d->accountLoading() && d->selectedDestination() == destination, test::kStateTimeoutMs); }();
        return d;
    }

    // Waits until the dialog is really deleted, not just hidden, so that the next one opened
    // starts alone. The waiting also runs the event loop, which a deferred deletion needs.
    void closeDialog(QPointer<PublishDialog>& d) {
        d->close();
        QTRY_VERIFY_WITH_TIMEOUT(d.isNull(), test::kStateTimeoutMs);
    }

    // Runs before each data row, so signing out has to succeed for a provider without an account
    // too.
    void signOutEverywhere() {
        for (const char* provider : {"GooglePhotos", "GoogleDrive"})
            QVERIFY(test::await(editor_->output().sendAccountSignOut(provider), test::kStateTimeoutMs));
    }

    // Stores the credentials through the core's own sign-in, without a dialog. A dialog reads the
    // account when it opens or changes destination, so call this before openDialog.
    void storeToken(const char* provider, const QString& access, const QString& refresh) {
        auto stored = test::await(editor_->output().sendAccountSignIn(credentials(access, refresh), provider), test::kStateTimeoutMs);
        // The message is chosen with a condition because error() may be asked for only when the
        // call failed.
        QVERIFY2(stored && stored->signedIn, stored ? "" : qPrintable(stored.error()));
    }

    // Writes the active image to the path that the publish dialog later finds in the export
    // folder. The publish test calls it again for each row, because one row deletes the file.
    void exportImage() {
        QVERIFY(test::await(editor_->output().exportImage("jpg", *editor_->image().activeImageId(), exports_ + "/IMG_0042.jpg"),
                            test::kStateTimeoutMs));
    }

private slots:
    void initTestCase() {
        // The CA and the server report trouble by throwing; catching it here turns it into a
        // normal test failure with its reason.
        try {
            ca_ = std::make_unique<net::TestCa>();
            server_ = std::make_unique<net::FakeHttpServer>([this](const Request& r) { return routes_.answer(r); }, ca_->loopback());
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
        routeServices();
        // A failed check inside a helper leaves just that helper, so the set-up asks after each
        // one whether to go on. The order matters as well: the services file and BROWSER are in
        // place before the core starts.
        if (QTest::currentTestFailed()) return;
        writeBrowser();
        if (QTest::currentTestFailed()) return;
        test::startRealCore(dir_, CORE_LIBRARY_DIR, editor_, test::kStateTimeoutMs);
        if (QTest::currentTestFailed()) return;
        QVERIFY(QDir().mkpath(dir_.filePath("photos")));
        test::openPhoto(*editor_, dir_.filePath("photos/IMG_0042.jpg"), fx::gradient(96, 64), 90, test::kStateTimeoutMs);
        exports_ = dir_.filePath("exports");
        QVERIFY(QDir().mkpath(exports_));
        exportImage();
        // The refresh's own result is not looked at; the check below fails if it brought no active
        // entry. That entry's id is what openDialog hands to the publish dialog.
        test::await(editor_->catalog().refreshCatalog(), test::kStateTimeoutMs);
        QVERIFY(editor_->catalog().activeCatalogEntry());
        imageId_ = editor_->catalog().activeCatalogEntry()->imageId;
    }

    // The gate opens first, so that a request still held can be answered and neither the core nor
    // the server's thread is left waiting. The core stops before the server it talks to.
    void cleanupTestCase() {
        gate_.release();
        test::stopRealCore(editor_);
        server_.reset();
    }

    // QtTest calls this before each data row. A test that failed halfway may have left the gate
    // armed, consent refused or an account signed in, and the next row must not inherit that.
    void init() {
        gate_.release();
        refuseConsent_ = false;
        signOutEverywhere();
    }

    // The browser sign-in through the loopback identity provider, in a build with a client id (a
    // build without one ends in the fallback at once, as the pasted-credential cases show): the
    // consent signs in as the user information's account; a refused code offers the fallback with
    // the reason.
    void browserSignIn_data() {
        QTest::addColumn<QString>("tokenReply");  // empty: the service's default
        QTest::addColumn<QString>("fallbackSays");
        QTest::addColumn<QString>("account");     // empty: still signed out
        QTest::newRow("consented") << QString() << QString() << QString("browser@example.com");
        QTest::newRow("code refused") << QString(R"({"error":"invalid_grant"})")
                                      << QString("Sign in failed: OAuth token exchange failed: HTTP 400: {\"error\":\"invalid_grant\"}")
                                      << QString();
    }
    void browserSignIn() {
#if !VELQUIN_HAS_OAUTH_CLIENT_ID
        QSKIP("this build has no OAuth client id: the pasted-credential cases cover its fallback");
#endif
        QFETCH(QString, tokenReply);
        QFETCH(QString, fallbackSays);
        QFETCH(QString, account);
        // The scripted 400 is used up by the next request to /token; later ones get the default
        // answer again.
        if (!tokenReply.isEmpty()) routes_.script("/token", {Reply::json(400, tokenReply.toStdString())});
        QPointer<PublishDialog> d = openDialog(Destination::drive);
        d->signIn();
        if (fallbackSays.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(!d->busy(), test::kStateTimeoutMs);
            // No longer busy and no fallback open: the browser sign-in ended by itself.
            QVERIFY(!topDialog("publish_sign_in_fallback"));
        } else {
            QDialog* fallback = nullptr;
            // The inner parentheses hold an assignment: each try looks the dialog up again and
            // keeps the pointer once it is found.
            QTRY_VERIFY_WITH_TIMEOUT((fallback = topDialog("publish_sign_in_fallback")), test::kStateTimeoutMs);
            QVERIFY2(labelText(fallback, "publish_sign_in_text").contains(fallbackSays),
                     qPrintable(labelText(fallback, "publish_sign_in_text")));
            // The sign-in stays open until the fallback is answered; cancelling it lets the dialog
            // leave its busy state.
            click(fallback, "publish_sign_in_cancel");
            QTRY_VERIFY_WITH_TIMEOUT(!d->busy(), test::kStateTimeoutMs);
        }
        QCOMPARE(d->account().signedIn, !account.isEmpty());
        if (!account.isEmpty()) QCOMPARE(labelText(d, "publish_account_id"), account);
        // The code went to the token endpoint with the verifier, never to the browser's history.
        const Request exchange = requestsTo("/token").back();
        // Both rows get as far as the exchange, even the refused one, so the log has at least one
        // /token request and back() is valid.
        QCOMPARE(param(exchange.body, "code"), std::string("code-1"));
        QVERIFY(!param(exchange.body, "code_verifier").empty());
        closeDialog(d);
    }

    // A browser sign-in that fails ends in the fallback (without a client id at once, and it says
    // how to build with one; with one, the user refuses consent); what is pasted there is checked
    // by the core and stored in the Secret Service.
    void pastedCredentials_data() {
        QTest::addColumn<QString>("pasted");  // null: Cancel
        QTest::addColumn<QString>("snack");
        QTest::addColumn<bool>("signedIn");
        // Cancelling is no error: the row expects no message and no account.
        QTest::newRow("cancelled") << QString() << QString() << false;
        QTest::newRow("not JSON") << QString("at-123")
                                  << QString("Sign in failed: Invalid OAuth credentials JSON; paste credentials captured "
                                             "from the OAuth handshake")
                                  << false;
        QTest::newRow("no refresh token")
            << credentials("at-photos", "")
            << QString("Sign in failed: account error: credentials must include a non-empty access_token and refresh_token")
            << false;
        QTest::newRow("whole") << credentials("at-photos", "rt-photos") << QString() << true;
    }
    void pastedCredentials() {
        // With a client id this sends the browser back with access_denied and so forces the
        // fallback. init() sets it back for the next row.
        refuseConsent_ = true;
        QFETCH(QString, pasted);
        QFETCH(QString, snack);
        QFETCH(bool, signedIn);
        // Taken before the dialog opens, since earlier cases have already added /token requests to
        // the log.
        const std::size_t exchanges = requestsTo("/token").size();
        QPointer<PublishDialog> d = openDialog(Destination::photos);
        QVERIFY(!d->account().signedIn);
        click(d, "publish_sign_in");
        QDialog* fallback = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((fallback = topDialog("publish_sign_in_fallback")), test::kStateTimeoutMs);
#if VELQUIN_HAS_OAUTH_CLIENT_ID
        const QString why = QStringLiteral("OAuth handshake was cancelled");
#else
        const QString why = QStringLiteral("this build has no OAuth client id; build with -DVELQUIN_OAUTH_CLIENT_ID=<id> "
                                           "to sign in through the browser");
#endif
        QCOMPARE(labelText(fallback, "publish_sign_in_text"),
                 "Automatic browser login was interrupted (Sign in failed: " + why +
                     ").\n\nYou can manually paste OAuth credentials JSON below:");
        answerSignInFallback(fallback, pasted);
        QTRY_VERIFY_WITH_TIMEOUT(!d->busy(), test::kStateTimeoutMs);
        QCOMPARE(d->account().signedIn, signedIn);
        // Comparing with an empty text also proves that a cancelled or successful sign-in leaves
        // no message.
        QCOMPARE(test::snackText(d), snack);
        if (signedIn) {
            QCOMPARE(labelText(d, "publish_account_id"), QString(kAccount));
            shoot(d, "publish_loopback_signed_in.png");
        }
        // Nothing of it went to the identity provider: pasted tokens are stored as they are.
        QCOMPARE(requestsTo("/token").size(), exchanges);
        closeDialog(d);
    }

    // Refresh and revoke reach the token and revocation endpoints with the stored refresh token;
    // a refused refresh says so and keeps the account; revoking signs out.
    void refreshRevokeAndSignOut() {
        storeToken("GooglePhotos", "at-photos", "rt-photos");
        QPointer<PublishDialog> d = openDialog(Destination::photos);
        QVERIFY(d->account().signedIn);
        QCOMPARE(labelText(d, "publish_account_id"), QString(kAccount));

        // Scripts one refusal, so the first click on refresh fails and the second meets the
        // default answer.
        routes_.script("/token", {Reply::json(400, R"({"error":"invalid_grant"})")});
        const std::size_t before = requestsTo("/token").size();
        click(d, "publish_account_refresh");
        // The count shows that the request arrived and !busy() that its answer was dealt with;
        // neither alone would show both.
        QTRY_VERIFY_WITH_TIMEOUT(!d->busy() && requestsTo("/token").size() == before + 1, test::kStateTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(test::snackText(d).startsWith("Token refresh failed: "), test::kStateTimeoutMs);
        QVERIFY2(test::snackText(d).contains("invalid_grant"), qPrintable(test::snackText(d)));
        // The message quotes the service's reply but must not show the stored token.
        QVERIFY(!test::snackText(d).contains("rt-photos"));
        QVERIFY(d->account().signedIn);

        click(d, "publish_account_refresh");
        QTRY_VERIFY_WITH_TIMEOUT(!d->busy() && requestsTo("/token").size() == before + 2, test::kStateTimeoutMs);
        const Request refreshed = requestsTo("/token").back();
        QCOMPARE(param(refreshed.body, "grant_type"), std::string("refresh_token"));
        // The refused refresh has not cost the account its token: the second try sends the same
        // one.
        QCOMPARE(param(refreshed.body, "refresh_token"), std::string("rt-photos"));
        QVERIFY(d->account().signedIn);

        click(d, "publish_account_revoke");
        QTRY_VERIFY_WITH_TIMEOUT(!d->busy() && !requestsTo("/revoke").empty(), test::kStateTimeoutMs);
        // The revocation names the refresh token, and still the first one, because the refresh in
        // between returned no replacement.
        QCOMPARE(param(requestsTo("/revoke").back().body, "token"), std::string("rt-photos"));
        QTRY_VERIFY_WITH_TIMEOUT(!d->account().signedIn, test::kStateTimeoutMs);
        QVERIFY(key(d, "publish_signed_out")->isVisibleTo(d));

        // Drive has no refresh or revoke of its own in the dialog: sign-out forgets its account.
        d->selectDestination(Destination::drive);
        // Lets the account of the newly selected destination load before the dialog closes. The
        // token is then stored with no dialog open, and a new dialog has to find it.
        QTRY_VERIFY_WITH_TIMEOUT(!d->accountLoading(), test::kStateTimeoutMs);
        closeDialog(d);
        storeToken("GoogleDrive", "at-drive", "rt-drive");
        d = openDialog(Destination::drive);
        QVERIFY(d->account().signedIn);
        click(d, "publish_account_signout");
        QTRY_VERIFY_WITH_TIMEOUT(!d->busy() && !d->account().signedIn, test::kStateTimeoutMs);
        closeDialog(d);
    }

    // With a stored token the picker lists Drive's folders from the service, goes down and back by
    // the breadcrumb, creates a folder where it stands, says why a listing failed, and hands the
    // chosen folder to the dialog.
    void driveFoldersThroughThePicker() {
        // Put in before the picker opens. "Trips" comes first, and the folders()[0] steps below
        // count on that order.
        drive_.add("root", "f-trips", "Trips");
        drive_.add("root", "f-work", "Work");
        storeToken("GoogleDrive", "at-drive", "rt-drive");
        QPointer<PublishDialog> d = openDialog(Destination::drive);
        QVERIFY(d->account().signedIn);
        QCOMPARE(labelText(d, "publish_account_id"), QString(kAccount));
        // With no folder chosen yet, the dialog shows the top of the Drive.
        QCOMPARE(labelText(d, "publish_drive_folder_name"), QString("My Drive"));

        d->pickDriveFolder();
        QDialog* pickerDialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((pickerDialog = topDialog("drive_picker_dialog")), test::kStateTimeoutMs);
        auto* p = pickerDialog->findChild<DriveFolderPicker*>();
        QTRY_VERIFY_WITH_TIMEOUT(!p->loading(), test::kStateTimeoutMs);
        QCOMPARE(listed(p), QStringList({"Trips", "Work"}));
        const Request first = requestsTo("/drive/v3/files").back();
        // The stored access token is sent as it was pasted.
        QCOMPARE(first.header("Authorization"), std::string("Bearer at-drive"));
        QCOMPARE(param(first.target, "q"), std::string("mimeType='application/vnd.google-apps.folder' and 'root' in parents"));
        shoot(pickerDialog, "drive_picker_loopback.png");

        p->navigateInto(p->model()->folders()[0]);
        QTRY_VERIFY_WITH_TIMEOUT(!p->loading(), test::kStateTimeoutMs);
        QCOMPARE(listed(p), QStringList());
        QVERIFY(key(p, "drive_picker_empty")->isVisibleTo(p));

        key<QLineEdit>(p, "drive_new_folder_name")->setText("Iceland");
        click(p, "drive_new_folder_create");
        // Creating a folder also enters it: the trail grows from Trips to Trips and Iceland, hence
        // 2. Waiting for loading() as well makes sure that the new folder's own listing is in the
        // log.
        QTRY_VERIFY_WITH_TIMEOUT(!p->creating() && !p->loading() && p->trail().size() == 2, test::kStateTimeoutMs);
        QCOMPARE(p->currentFolderName(), QString("Iceland"));
        // The log now ends with the POST that created the folder and the GET that listed it, so
        // the creation is at size - 2 and the listing at back().
        const Request created = requestsTo("/drive/v3/files")[requestsTo("/drive/v3/files").size() - 2];
        QCOMPARE(created.method, std::string("POST"));
        // Compared as whole text, so the order of the fields counts too. The parent is "f-trips",
        // the folder the picker stood in, not the top.
        QCOMPARE(created.body, std::string(R"({"name":"Iceland","mimeType":"application/vnd.google-apps.folder","parents":["f-trips"]})"));
        const std::string icelandId = p->currentFolderId()->toStdString();
        QCOMPARE(param(requestsTo("/drive/v3/files").back().target, "q"),
                 "mimeType='application/vnd.google-apps.folder' and '" + icelandId + "' in parents");

        // A listing the service fails shows why; the next one shows the folders again.
        routes_.script("/drive/v3/files", {Reply::text(500, "backend down")});
        // -1 stands for the top, above the first entry of the trail. The scripted 500 meets just
        // this listing; asking for the same place again below sends a new request and gets the
        // folders.
        p->navigateToBreadcrumb(-1);
        QTRY_VERIFY_WITH_TIMEOUT(!p->loading(), test::kStateTimeoutMs);
        QCOMPARE(labelText(p, "drive_picker_error"),
                 QString("Failed to load folders: List Drive folders failed: provider error: drive api returned HTTP 500: "
                         "backend down"));
        p->navigateToBreadcrumb(-1);
        QTRY_VERIFY_WITH_TIMEOUT(!p->loading(), test::kStateTimeoutMs);
        QCOMPARE(listed(p), QStringList({"Trips", "Work"}));
        // Walks down again through fresh listings, which shows that the service really holds
        // Iceland under Trips. "Use folder" takes the folder the picker stands in, so the walk has
        // to end inside Iceland.
        p->navigateInto(p->model()->folders()[0]);
        QTRY_VERIFY_WITH_TIMEOUT(!p->loading(), test::kStateTimeoutMs);
        QCOMPARE(listed(p), QStringList({"Iceland"}));
        p->navigateInto(p->model()->folders()[0]);
        QTRY_VERIFY_WITH_TIMEOUT(!p->loading(), test::kStateTimeoutMs);
        click(p, "drive_use_folder");
        QTRY_VERIFY_WITH_TIMEOUT(!topDialog("drive_picker_dialog"), test::kStateTimeoutMs);
        QCOMPARE(d->driveFolderId(), std::optional<QString>(QString::fromStdString(icelandId)));
        QCOMPARE(labelText(d, "publish_drive_folder_name"), QString("Iceland"));
        closeDialog(d);
    }

    // A publish through the service: the running job's progress while the service holds one
    // answer, then the outcome with its counts and each item's error.
    void publishShowsProgressAndOutcome_data() {
        QTest::addColumn<int>("destination");
        QTest::addColumn<QString>("album");       // Photos: a new album's title; empty: none
        QTest::addColumn<QString>("heldPath");    // the answer held while the progress is read
        QTest::addColumn<bool>("fileGoes");       // the export is removed while the answer is held
        QTest::addColumn<QString>("failWith");    // empty: the held answer succeeds
        // The outcome of the batch ("{item}" and "{path}": the image's id and its export), or the
        // error of one the service ended, which shows alone.
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("error");
        // The upload itself is held, so the file must stay: its bytes are compared with the
        // request afterwards.
        QTest::newRow("drive") << int(Destination::drive) << QString() << QString("/upload/drive/v3/files") << false
                               << QString() << QString("Published 1 of 1") << QString();
        // The album's creation is held because it comes before the file is read; removing the
        // export during that wait makes the read fail. The expected text keeps the count and adds
        // the item's error on a line of its own.
        QTest::newRow("photos album, export gone")
            << int(Destination::photos) << QString("Trip") << QString("/v1/albums") << true << QString()
            << QString("Published 1 of 1\n{item}: could not read source file {path}: No such file or directory") << QString();
        // A 403 ends the batch, so there is an error and no outcome. The message names the account
        // to authorize again, taken from the stored credentials.
        QTest::newRow("photos denied")
            << int(Destination::photos) << QString() << QString("/v1/uploads") << false << QString("denied")
            << QString()
            << QString("Publish failed to start: Batch publish failed: provider error: Google Photos denied access (HTTP "
                       "403); re-authorize the account (loop@example.com) to continue: denied");
    }
    void publishShowsProgressAndOutcome() {
        QFETCH(int, destination);
        QFETCH(QString, album);
        QFETCH(QString, heldPath);
        QFETCH(bool, fileGoes);
        QFETCH(QString, failWith);
        QFETCH(QString, outcome);
        QFETCH(QString, error);
        const auto where = Destination(destination);
        storeToken(where == Destination::drive ? "GoogleDrive" : "GooglePhotos", "at-pub", "rt-pub");
        // Brings the file back after a row that removed it.
        exportImage();
        const QString artifact = exports_ + "/IMG_0042.jpg";
        // The scripted 403 takes the place of the handler that waits at the gate, which is why the
        // failing row below neither waits for reached() nor sees progress.
        if (!failWith.isEmpty()) routes_.script(heldPath.toStdString(), {Reply::text(403, failWith.toStdString())});
        // Closed before the publish starts, so that the answer cannot slip out before the progress
        // is read.
        gate_.arm(heldPath.toStdString());

        QPointer<PublishDialog> d = openDialog(where);
        // The scripted dialogs answer from this list, so the folder must be queued before the
        // chooser opens. The dialog then finds the image's export in it by itself.
        dialogs_.folders.push_back(exports_);
        d->chooseExportFolder();
        QTRY_VERIFY_WITH_TIMEOUT(d->sourceFilePath() == std::optional<QString>(artifact), test::kStateTimeoutMs);
        if (!album.isEmpty()) {
            click(d, "publish_album_create_new");
            key<QLineEdit>(d, "publish_album_title")->setText(album);
        }
        // Rows share paths with earlier ones in the log, so the later check is for one more
        // request than now.
        const std::size_t before = requestsTo(heldPath.toStdString()).size();
        click(d, "publish_start");
        if (failWith.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(gate_.reached(), test::kStateTimeoutMs);
            // Retried, since the request can reach the service before the progress reaches the
            // dialog. While the answer is held the text stays at 0 of 1.
            QTRY_COMPARE_WITH_TIMEOUT(labelText(d, "publish_progress_text"), QString("Running: 0 of 1"), test::kStateTimeoutMs);
            QVERIFY(d->running());
            QVERIFY(!key(d, "publish_outcome")->isVisibleTo(d));
            // This has to happen between reached() and release(): the job is under way but has not
            // read the file yet.
            if (fileGoes) QVERIFY(QFile::remove(artifact));
            gate_.release();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!d->running(), test::kStateTimeoutMs);
        QCOMPARE(labelText(d, "publish_error"), error);
        const bool outcomeShown = key(d, "publish_outcome")->isVisibleTo(d);
        // Outcome and error exclude each other: a batch that ran shows its outcome and progress
        // text, one that was ended shows the error alone.
        QCOMPARE(outcomeShown, error.isEmpty());
        QCOMPARE(key(d, "publish_progress_text")->isVisibleTo(d), error.isEmpty());
        QVERIFY(!labelText(d, "publish_error").contains("at-pub"));
        QString expected = outcome;
        // The item's id comes from the first error in the progress. Without progress or errors it
        // is empty, which does no harm because the rows without item errors have no "{item}" in
        // their text.
        expected.replace("{path}", artifact).replace("{item}", d->progress() && d->progress()->itemErrors && !d->progress()->itemErrors->empty()
                                                                   ? d->progress()->itemErrors->front().itemId()
                                                                   : QString());
        if (outcomeShown) QCOMPARE(labelText(d, "publish_outcome"), expected);
        QVERIFY(!labelText(d, "publish_outcome").contains("at-pub"));
        // The row's name becomes a file name: "photos album, export gone" gives
        // publish_loopback_photos_album_export_gone.png.
        shoot(d, QStringLiteral("publish_loopback_%1.png").arg(QString(QTest::currentDataTag()).replace(u' ', u'_').remove(u',')));

        const std::vector<Request> held = requestsTo(heldPath.toStdString());
        // Exactly one more request: neither a success nor the 403 led to a second try.
        QCOMPARE(held.size(), before + 1);
        QCOMPARE(held.back().header("Authorization"), std::string("Bearer at-pub"));
        if (where == Destination::drive) {
            QFile file(artifact);
            QVERIFY(file.open(QIODevice::ReadOnly));
            // The upload's body may hold more than the file, so the file's bytes are searched for
            // in it, not compared with the whole.
            QVERIFY(held.back().body.find(file.readAll().toStdString()) != std::string::npos);
        }
        // The failing row did not open the gate above; the other rows did, and a second release
        // changes nothing.
        gate_.release();
        closeDialog(d);
    }
};

// Supplies main() with the QApplication that widgets need. The .moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(PublishLoopbackTest)
#include "publish_loopback_test.moc"
