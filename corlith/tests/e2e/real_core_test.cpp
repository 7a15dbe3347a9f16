// EditorState against the real core library (libcorlith_ffi.so of this build), on a catalog in a
// temporary XDG_DATA_HOME and images made by the fixture generator, doing what a photographer
// does: open a photo and see it, drag a slider, commit, undo, redo and jump, edit a curve, crop and
// rotate, switch to another photo and back, keep presets, export, import a folder with a RAW+JPEG
// pair and work with its stack, and read the jobs and the account. The slots run in order on one
// state, as one session.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "core_client/core_lib.hpp"
#include "image_fixtures.hpp"
#include "services/editor_state.hpp"
#include "support/fake_core.hpp"

using namespace corlith;
using services::EditorState;
namespace fx = velquin::fixtures;

namespace {

// A picture with some structure, so that edits change its pixels.
fx::Rgba8 picture(std::uint32_t w, std::uint32_t h, std::uint8_t tone) {
    fx::Rgba8 img = fx::gradient(w, h);
    for (std::size_t i = 0; i < img.rgba.size(); i += 4) img.rgba[i + 2] = tone;
    return img;
}

const models::CatalogEntry* entryNamed(const EditorState& e, const QString& name) {
    for (const auto& c : e.catalog().catalogEntries())
        if (c.fileName == name) return &c;
    return nullptr;
}

QRgb centre(const QImage& img) { return img.pixel(img.width() / 2, img.height() / 2); }

}  // namespace

class RealCoreTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<EditorState> editor_;
    QString photoA_, photoB_, importFolder_, exportFolder_;
    std::size_t historyOfA_ = 0;

    QString path(const QString& name) const { return dir_.filePath(name); }

    void write(const QString& file, const fx::Rgba8& img) {
        QDir().mkpath(QFileInfo(file).path());
        auto done = QFileInfo(file).suffix() == "png" ? fx::write_png(file.toStdString(), img)
                                                      : fx::write_jpeg(file.toStdString(), img);
        QVERIFY2(done, done ? "" : done.error().c_str());
    }

    static void idle(EditorState& e) { test::until([&] { return !e.isProcessing(); }, 60000); }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        qputenv("XDG_DATA_HOME", path("share").toUtf8());
        qputenv("CORE_LIBRARY_DIR", CORE_LIBRARY_DIR);
        auto loaded = core_client::CoreLib::instance().init();
        QVERIFY2(loaded.has_value(), loaded ? "" : qPrintable(loaded.error()));

        photoA_ = path("photos/a.jpg");
        photoB_ = path("photos/b.jpg");
        write(photoA_, picture(1600, 1200, 40));
        write(photoB_, picture(400, 300, 200));
        importFolder_ = path("card");
        write(importFolder_ + "/c.png", picture(48, 32, 90));
        // The JPEG a camera writes beside its RAW file: taken when the fixture's DNG file is.
        fx::Tagged camera;
        camera.exif = fx::CameraExif{};
        auto jpeg = fx::write_tagged((importFolder_ + "/IMG_0001.jpg").toStdString(), picture(64, 48, 120), camera);
        QVERIFY2(jpeg, jpeg ? "" : jpeg.error().c_str());
        auto dng = fx::write_dng((importFolder_ + "/IMG_0001.dng").toStdString(), fx::DngOptions{});
        QVERIFY2(dng, dng ? "" : dng.error().c_str());
        exportFolder_ = path("exports");

        editor_ = std::make_unique<EditorState>();
        auto init = test::await(editor_->initialize(path("data/catalog.db")), 60000);
        QVERIFY2(init.has_value(), init ? "" : qPrintable(init.error()));
        QVERIFY(editor_->catalog().catalogEntries().empty());
        QVERIFY(editor_->catalog().sortInitialized());
    }

    void cleanupTestCase() {
        editor_.reset();
        QThreadPool::globalInstance()->waitForDone();
        test::settle();
    }

    // Opening shows the photo; the core registers it in the catalog, where the state finds it by path.
    void openAPhotoAndSeeIt() {
        EditorState& e = *editor_;
        auto opened = test::await(e.image().openImage(photoA_), 60000);
        QVERIFY2(opened, opened ? "" : qPrintable(opened.error()));
        QCOMPARE(e.image().fileName().value_or(""), QString("a.jpg"));
        QVERIFY(e.image().activeImageId().value_or("").startsWith("img_"));
        QCOMPARE(e.image().previewImage().size(), QSize(1600, 1200));
        QCOMPARE(e.image().previewImage().pixelColor(800, 600).alpha(), 255);  // a photo is opaque
        QVERIFY(e.image().historyEntries().empty());
        QCOMPARE(e.image().historyIndex(), -1);
        QVERIFY(!e.image().canUndo());
        QVERIFY(e.catalog().activeCatalogEntry());
        QCOMPARE(e.catalog().activeCatalogEntry()->fileName, QString("a.jpg"));
        QVERIFY(!e.image().currentPalette().empty());
    }

    // The picture follows a drag at the live size; the commit is one history entry at full size;
    // undo, redo and jumps put every control back where the core has it.
    void dragCommitUndoRedoJump() {
        EditorState& e = *editor_;
        const QRgb before = centre(e.image().previewImage());
        e.image().startParamGesture("exposure");
        for (int i = 1; i <= 10; ++i) e.image().applyTonePreview({{"exposure", 0.1 * i}}, "Exposure");
        idle(e);
        test::until([&] { return e.image().previewImage().width() == 720; }, 60000);  // the live frame
        QCOMPARE(e.image().previewImage().height(), 540);
        QVERIFY(e.image().historyEntries().empty());  // live values are not history

        auto committed = test::await(e.image().adjustTone({{"exposure", 1.0}}, "Exposure"), 60000);
        QVERIFY2(committed, committed ? "" : qPrintable(committed.error()));
        QCOMPARE(e.image().previewImage().width(), 1600);
        QVERIFY(centre(e.image().previewImage()) != before);
        QCOMPARE(e.image().historyEntries().size(), std::size_t(1));
        QCOMPARE(e.image().historyEntries()[0].label, QString("Exposure"));
        QCOMPARE(e.image().historyIndex(), 0);
        QVERIFY(e.image().canUndo());

        QVERIFY(test::await(e.image().adjustTone({{"contrast", 20}}, "Contrast"), 60000));
        QCOMPARE(e.image().historyEntries().size(), std::size_t(2));
        QCOMPARE(e.image().historyIndex(), 1);

        test::await(e.image().undo(), 60000);
        QCOMPARE(e.image().historyIndex(), 0);
        QCOMPARE(e.image().paramValue(u"contrast"), 0.0);
        QCOMPARE(e.image().paramValue(u"exposure"), 1.0);
        QVERIFY(e.image().canRedo());
        test::await(e.image().redo(), 60000);
        QCOMPARE(e.image().paramValue(u"contrast"), 20.0);
        test::await(e.image().jumpToHistory(-1), 60000);
        QCOMPARE(e.image().historyIndex(), -1);
        QCOMPARE(e.image().paramValue(u"exposure"), 0.0);
        QCOMPARE(centre(e.image().previewImage()), before);
        test::await(e.image().jumpToHistory(1), 60000);
        QCOMPARE(e.image().historyIndex(), 1);
        QCOMPARE(e.image().paramValue(u"exposure"), 1.0);
        QCOMPARE(e.image().paramValue(u"contrast"), 20.0);
    }

    void editACurve() {
        EditorState& e = *editor_;
        const QRgb before = centre(e.image().previewImage());
        const models::CurvePoints curve{{0, 0}, {0.5, 0.65}, {1, 1}};
        e.image().applyToneCurvePreview(models::CurveChannel::rgb, curve);
        QVERIFY(test::await(e.image().commitToneCurve(models::CurveChannel::rgb, curve), 60000));
        QCOMPARE(e.image().historyEntries().back().label, QString("Tone Curve: RGB"));
        QVERIFY(centre(e.image().previewImage()) != before);
        // Read back from the core after an undo and a redo (32-bit values there).
        test::await(e.image().undo(), 60000);
        QCOMPARE(e.image().toneCurve(models::CurveChannel::rgb), models::identityCurve());
        test::await(e.image().redo(), 60000);
        const models::CurvePoints& read = e.image().toneCurve(models::CurveChannel::rgb);
        QCOMPARE(read.size(), std::size_t(3));
        QVERIFY(std::abs(read[1].y - 0.65) < 1e-6);
    }

    // A crop, then a quarter turn that keeps it; both read back from the core.
    void cropAndRotate() {
        EditorState& e = *editor_;
        QVERIFY(test::await(e.image().applyCropRotate(0.5, 0.5, 0.25, 0.25, 0), 60000));
        QVERIFY(test::await(e.image().quickRotateCw(), 60000));
        QCOMPARE(e.image().appliedCrop().degrees, 90.0);
        QCOMPARE(e.image().appliedCrop().x, 0.25);
        test::await(e.image().undo(), 60000);
        QCOMPARE(e.image().appliedCrop().degrees, 0.0);
        QCOMPARE(e.image().appliedCrop().width, 0.5);
        test::await(e.image().redo(), 60000);
        QCOMPARE(e.image().appliedCrop().degrees, 90.0);
        QCOMPARE(e.image().appliedCrop().height, 0.5);
        historyOfA_ = e.image().historyEntries().size();
        QCOMPARE(historyOfA_, std::size_t(5));
    }

    // Each photo keeps its own edits and history.
    void anotherPhotoAndBack() {
        EditorState& e = *editor_;
        QVERIFY(test::await(e.image().openImage(photoB_), 60000));
        QCOMPARE(e.image().fileName().value_or(""), QString("b.jpg"));
        QCOMPARE(e.image().previewImage().size(), QSize(400, 300));
        QCOMPARE(e.image().paramValue(u"exposure"), 0.0);
        QCOMPARE(e.image().paramValue(u"contrast"), 0.0);
        QCOMPARE(e.image().toneCurve(models::CurveChannel::rgb), models::identityCurve());
        QCOMPARE(e.image().appliedCrop(), models::CropState{});
        QVERIFY(e.image().historyEntries().empty());
        QCOMPARE(e.image().historyIndex(), -1);
        QVERIFY(test::await(e.image().adjustTone({{"saturation", -30}}, "Saturation"), 60000));

        QVERIFY(test::await(e.image().openImage(photoA_), 60000));
        QCOMPARE(e.image().paramValue(u"exposure"), 1.0);
        QCOMPARE(e.image().paramValue(u"contrast"), 20.0);
        QCOMPARE(e.image().paramValue(u"saturation"), 0.0);
        QCOMPARE(e.image().appliedCrop().degrees, 90.0);
        QCOMPARE(e.image().toneCurve(models::CurveChannel::rgb).size(), std::size_t(3));
        QCOMPARE(e.image().historyEntries().size(), historyOfA_);
        QCOMPARE(e.image().historyIndex(), int(historyOfA_) - 1);
        QCOMPARE(e.image().historyEntries()[0].label, QString("Exposure"));
        test::await(e.image().undo(), 60000);  // the history came back with the photo
        QCOMPARE(e.image().appliedCrop().degrees, 0.0);
        test::await(e.image().redo(), 60000);
    }

    void presets() {
        EditorState& e = *editor_;
        QVERIFY(test::await(e.presets().saveCurrentAsPreset("My Look"), 60000));
        auto saved = e.presets().userPresets();
        QCOMPARE(saved.size(), std::size_t(1));
        QCOMPARE(saved[0].name, QString("My Look"));

        // The look keeps the curve: applied to the other photo, it brings all of it.
        QVERIFY(test::await(e.image().openImage(photoB_), 60000));
        QVERIFY(test::await(e.presets().applyUserPreset(saved[0].presetId), 60000));
        QCOMPARE(e.image().historyEntries().back().label, QString("Apply Preset"));
        QCOMPARE(e.image().paramValue(u"exposure"), 1.0);
        QCOMPARE(e.image().toneCurve(models::CurveChannel::rgb).size(), std::size_t(3));

        test::await(e.presets().deleteUserPreset(saved[0].presetId), 60000);
        QVERIFY(e.presets().userPresets().empty());

        const QString xmp = QString::fromUtf8(
            "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
            "<rdf:Description rdf:about=\"\" xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\""
            " crs:Exposure2012=\"+0.50\" crs:Contrast2012=\"+15\" crs:Temperature=\"5500\"/></rdf:RDF></x:xmpmeta>");
        auto imported = test::await(e.presets().importXmpPreset("Film Look", xmp), 60000);
        QVERIFY2(imported, imported ? "" : qPrintable(imported.error()));
        QCOMPARE(e.presets().userPresets().size(), std::size_t(1));
        QCOMPARE(e.presets().userPresets()[0].name, QString("Film Look"));
        // The file's settings are what the preset brings.
        QVERIFY(test::await(e.presets().applyUserPreset(e.presets().userPresets()[0].presetId), 60000));
        QCOMPARE(e.image().paramValue(u"exposure"), 0.5);
        QCOMPARE(e.image().paramValue(u"contrast"), 15.0);
        QVERIFY(test::await(e.image().openImage(photoA_), 60000));
    }

    // The open photo exported by its catalog id (matched by path), in a batch and on its own.
    void exportThePhoto() {
        EditorState& e = *editor_;
        QVERIFY(e.catalog().activeCatalogEntry());
        const std::int64_t id = e.catalog().activeCatalogEntry()->imageId.toLongLong();
        models::ExportProfile profile;
        profile.format = models::ExportProfileFormat::jpeg;
        profile.quality = 85;
        auto job = test::await(e.output().sendExportBatch({id}, exportFolder_, profile.encodeJson()), 120000);
        QVERIFY2(job, job ? "" : qPrintable(job.error()));
        auto state = test::await(e.output().sendGetJobState(*job), 60000);
        QVERIFY(state && *state);
        QCOMPARE((*state)->status, QString("completed"));
        QVERIFY((*state)->isTerminal());
        QCOMPARE((*state)->completed, std::int64_t(1));
        QVERIFY(QFileInfo::exists(exportFolder_ + "/a.jpg"));

        // As the export dialog runs it: a job made first and passed to the batch, which runs under
        // it, then polled. The batch answers when it has run, so the first poll sees the end.
        auto created = test::await(e.output().sendCreateJob("export", 1), 60000);
        QVERIFY2(created, created ? "" : qPrintable(created.error()));
        const QString viaJob = exportFolder_ + "/via-job";
        auto batch = test::await(e.output().sendExportBatch({id}, viaJob, profile.encodeJson(), *created), 120000);
        QVERIFY2(batch, batch ? "" : qPrintable(batch.error()));
        QVERIFY(QFileInfo::exists(viaJob + "/a.jpg"));
        auto ran = test::await(e.output().sendGetJobState(*batch), 60000);
        QVERIFY(ran && *ran);
        QCOMPARE((*ran)->status, QString("completed"));
        QCOMPARE((*ran)->completed, std::int64_t(1));
        auto polled = test::await(e.output().sendGetJobState(*created), 60000);
        QVERIFY(polled && *polled);
        QCOMPARE(*batch, *created);
        QCOMPARE((*polled)->status, QString("completed"));

        // A job cancelled before its batch ran ends cancelled and the batch writes nothing (the job
        // list shows it too).
        auto doomed = test::await(e.output().sendCreateJob("export", 1), 60000);
        QVERIFY2(doomed, doomed ? "" : qPrintable(doomed.error()));
        auto cancelled = test::await(e.output().sendCancelJob(*doomed), 60000);
        QVERIFY2(cancelled, cancelled ? "" : qPrintable(cancelled.error()));
        const QString notRun = exportFolder_ + "/not-run";
        auto skipped = test::await(e.output().sendExportBatch({id}, notRun, profile.encodeJson(), *doomed), 120000);
        QVERIFY2(skipped, skipped ? "" : qPrintable(skipped.error()));
        QCOMPARE(*skipped, *doomed);
        QVERIFY(!QFileInfo::exists(notRun + "/a.jpg"));
        auto after = test::await(e.output().sendGetJobState(*doomed), 60000);
        QVERIFY(after && *after);
        QCOMPARE((*after)->status, QString("cancelled"));

        const QString single = exportFolder_ + "/single.png";
        auto exported = test::await(e.output().exportImage("png", *e.image().activeImageId(), single), 120000);
        QVERIFY2(exported, exported ? "" : qPrintable(exported.error()));
        QVERIFY(QFileInfo(single).size() > 0);
    }

    // A folder with a RAW+JPEG pair: one stack, the RAW file its primary; then search, sort, expand,
    // a new primary, a removal and clearing.
    void importAFolderWithAPair() {
        EditorState& e = *editor_;
        auto imported = test::await(e.catalog().importCatalogFolder(importFolder_), 120000);
        QVERIFY2(imported, imported ? "" : qPrintable(imported.error()));
        QCOMPARE(e.catalog().catalogEntries().size(), std::size_t(5));
        const models::CatalogEntry* raw = entryNamed(e, "IMG_0001.dng");
        const models::CatalogEntry* jpeg = entryNamed(e, "IMG_0001.jpg");
        QVERIFY(raw && jpeg);
        const QString rawId = raw->imageId, jpegId = jpeg->imageId;
        QCOMPARE(e.catalog().groups().size(), std::size_t(1));
        const QString groupId = e.catalog().groups()[0].groupId;
        QCOMPARE(e.catalog().groups()[0].primaryImageId, rawId);
        QCOMPARE(e.catalog().groups()[0].memberImageIds, std::vector<QString>{jpegId});
        QVERIFY(!e.catalog().groups()[0].expanded);

        test::await(e.catalog().refreshCatalog("IMG_0001"), 60000);
        QCOMPARE(e.catalog().catalogEntries().size(), std::size_t(2));
        test::await(e.catalog().setSortField(models::CatalogSortField::fileName, false, ""), 60000);
        QStringList names;
        for (const auto& c : e.catalog().catalogEntries()) names << c.fileName;
        QStringList sorted = names;
        // The catalog sorts names without regard to ASCII case.
        std::sort(sorted.begin(), sorted.end(),
                  [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
        QCOMPARE(names, sorted);
        QCOMPARE(names.size(), 5);

        QVERIFY(test::await(e.catalog().setStackState(groupId, true), 60000));
        test::await(e.catalog().refreshGroups(), 60000);
        QVERIFY(e.catalog().groups()[0].expanded);
        QVERIFY(test::await(e.catalog().setGroupPrimary(groupId, jpegId), 60000));
        QCOMPARE(e.catalog().groups()[0].primaryImageId, jpegId);
        QCOMPARE(e.catalog().groups()[0].memberImageIds, std::vector<QString>{rawId});

        const QString pngId = entryNamed(e, "c.png")->imageId;
        QVERIFY(test::await(e.catalog().removeCatalogEntry(pngId), 60000));
        QVERIFY(!entryNamed(e, "c.png"));
        QCOMPARE(e.catalog().catalogEntries().size(), std::size_t(4));
        QVERIFY(QFileInfo::exists(importFolder_ + "/c.png"));  // the file stays

        auto cleared = test::await(e.catalog().sendClearCatalog(), 60000);
        QVERIFY2(cleared, cleared ? "" : qPrintable(cleared.error()));
        QCOMPARE(*cleared, std::int64_t(4));
        QVERIFY(e.catalog().catalogEntries().empty());
        QVERIFY(e.catalog().groups().empty());
    }

    void jobsAndAccount() {
        EditorState& e = *editor_;
        auto jobs = test::await(e.output().sendListJobs(), 60000);
        QVERIFY(jobs);
        QVERIFY(std::any_of(jobs->begin(), jobs->end(),
                            [](const models::JobProgressInfo& j) { return j.kind == "export" && j.status == "completed"; }));
        QVERIFY(std::any_of(jobs->begin(), jobs->end(),
                            [](const models::JobProgressInfo& j) { return j.kind == "export" && j.status == "cancelled"; }));
        auto imports = test::await(e.output().sendListImportJobs(), 60000);
        QVERIFY(imports);
        QVERIFY(imports->empty());

        auto account = test::await(e.output().sendAccountState("GooglePhotos"), 60000);
        if (!account && qEnvironmentVariableIntValue("VELQUIN_REQUIRE_SECRET_SERVICE") != 1 &&
            account.error().startsWith("secure storage error"))
            QSKIP("no Secret Service to read the account from");
        QVERIFY2(account, account ? "" : qPrintable(account.error()));
        QVERIFY(!account->signedIn);
        QCOMPARE(*account, models::AccountState::signedOut());
    }
};

QTEST_MAIN(RealCoreTest)
#include "real_core_test.moc"
