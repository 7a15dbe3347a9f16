// The library's panels against the real core library, on a catalog in a temporary XDG_DATA_HOME,
// as one session: import a folder of JPEG, TIFF and a RAW+JPEG pair and see every thumbnail (the
// RAW file's too), pixel size and capture date, search, sort, open an image and see its row marked, fold the stack and make
// the JPEG its primary, remove an entry; import a card folder chosen through the dialogs and see
// its photos in the catalog; import two hand-written XMP packets and apply one, preview a built-in
// look and see the picture go back; then clear the catalog. Each panel is saved as a screenshot.
#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QEnterEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <cmath>
#include <ctime>
#include <memory>

#include "core_client/core_lib.hpp"
#include "image_fixtures.hpp"
#include "services/editor_state.hpp"
#include "services/import_state.hpp"
#include "support/fake_core.hpp"
#include "services/thumbnail_cache.hpp"
#include "ui/library/catalog_panel.hpp"
#include "ui/library/import_panel.hpp"
#include "ui/library/library_support.hpp"
#include "ui/library/presets_panel.hpp"
#include "ui/library/presets_support.hpp"

using namespace corlith;
using corlith::test::until;
using services::EditorState;
using services::ImportState;
using services::ThumbnailCache;
using services::CatalogModel;
using ui::CatalogPanel;
namespace fx = velquin::fixtures;

namespace {

// In milliseconds, so two minutes: the limit for waits that depend on real work such as decoding,
// importing and listing. Waits for interface state alone use the shorter test::kStateTimeoutMs.
constexpr int kSlow = 120000;

// (Plain literals: the meta-object compiler misreads this raw string.)
const char* const kXmp =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "  <rdf:Description rdf:about=\"\" xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"\n"
    "    crs:Exposure2012=\"+0.80\" crs:Contrast2012=\"+25\" crs:Saturation=\"-30\"/>\n"
    " </rdf:RDF>\n"
    "</x:xmpmeta>\n"
    "<?xpacket end=\"w\"?>";

// The catalog's rows on show, as the list shows them.
QStringList names(const ui::CatalogPanel& panel) {
    QStringList out;
    // The key tells a row's role as well as its file: "catalog_item_" for a top-level row and
    // "catalog_member_" for a row inside an open stack.
    for (const QModelIndex& i : test::shownRows(*panel.listView())) out << i.data(CatalogModel::KeyRole).toString();
    return out;
}

// Gives -1 when the row is not on show, which the tests use both to wait for a row and to prove
// that one is gone. Positions change with sorting and folding, so look them up again after either.
int rowKeyed(const ui::CatalogPanel& panel, const QString& key) { return names(panel).indexOf(key); }

// The image must not be empty, since pixel() needs a valid position.
QRgb centre(const QImage& img) { return img.pixel(img.width() / 2, img.height() / 2); }

void screenshot(QWidget* w, const QString& name) {
    QDir().mkpath(SCREENSHOT_DIR);
    // The path is also the failure message, so a screenshot that could not be saved names its
    // file. The failed check leaves this helper and not the calling test.
    const QString path = QString(SCREENSHOT_DIR) + "/" + name + ".png";
    QVERIFY2(w->grab().save(path), qPrintable(path));
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, and these share one catalog: a
// slot starts from what the ones before it left, so moving or removing one changes the row counts
// and names the later ones expect.
class LibraryRealCoreTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // The order of these members matters: the thumbnail cache is built on the editor, and the
    // panel inside the stage uses both. The temporary folder is declared before them and so is
    // destroyed last, after what has files open in it.
    std::unique_ptr<EditorState> editor_;
    std::unique_ptr<ThumbnailCache> thumbnails_;
    std::unique_ptr<ImportState> imports_;
    test::ScriptedDialogs dialogs_;
    std::unique_ptr<test::Stage> stage_;
    // Not owned here: the stage holds the panel, and the pointer is no longer valid once stage_ is
    // reset.
    CatalogPanel* panel_ = nullptr;

    QString path(const QString& name) const { return dir_.filePath(name); }

    // Creates the parent folders first, so that callers can name nested paths. The suffix picks
    // the format without regard to case: "tif" is written as TIFF and anything else as JPEG.
    void write(const QString& file, const fx::Rgba8& img) {
        QDir().mkpath(QFileInfo(file).path());
        const QString suffix = QFileInfo(file).suffix().toLower();
        auto done = suffix == "tif" ? fx::write_tiff(file.toStdString(), img)
                                    : fx::write_jpeg(file.toStdString(), img);
        QVERIFY2(done, done ? "" : done.error().c_str());
    }

    // The row on show at the place.
    QModelIndex at(int row) const { return test::shownRows(*panel_->listView()).at(std::size_t(row)); }
    // Counts the rows on show, so the members of an open stack are included and those of a folded
    // one are not.
    int shownCount() const { return int(test::shownRows(*panel_->listView()).size()); }

    // Gives a point to click in the row: its badge, its star, or its text when neither is asked
    // for. If both are asked for, the badge wins.
    QPoint inRow(int row, bool badge = false, bool star = false) const {
        const QModelIndex index = at(row);
        // Scrolling comes before visualRect(), because the rectangle is relative to the viewport
        // and moves with it.
        panel_->listView()->scrollTo(index);
        const QRect rect = panel_->listView()->visualRect(index);
        // The places come from the delegate's own geometry, so the clicks follow the layout the
        // rows are drawn with.
        const auto g = ui::CatalogItemDelegate::geometry(rect, index.data(CatalogModel::TopLevelRole).toBool(),
                                                         index.data(CatalogModel::BadgeCountRole).toInt(), star);
        return badge ? g.badge.center() : star ? g.star.center() : g.text.center();
    }

    // Every row on show has its thumbnail (none failed).
    void thumbnailsShown() {
        // repaint() paints at once instead of queueing, so the delegate has drawn the visible rows
        // before the wait begins.
        panel_->listView()->viewport()->repaint();
        until([&] {
            // The rows are read anew on each try. A failed thumbnail never becomes ready, so it
            // makes the wait run out instead of passing unnoticed.
            for (int r = 0; r < shownCount(); ++r) {
                const QModelIndex i = at(r);
                if (thumbnails_->status(i.data(CatalogModel::ImageIdRole).toString(),
                                        i.data(CatalogModel::FilePathRole).toString()) != ThumbnailCache::Status::ready)
                    return false;
            }
            return true;
        }, kSlow);
        // Draws the finished thumbnails, so that a screenshot taken next shows them.
        panel_->listView()->viewport()->repaint();
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        // Set before the core is loaded and initialised, so that its data goes into the temporary
        // folder and not into the user's own.
        qputenv("XDG_DATA_HOME", path("share").toUtf8());
        test::loadCoreFrom(CORE_LIBRARY_DIR);

        write(path("photos/harbour.jpg"), fx::photo(1200, 800, 1));
        write(path("photos/field.tif"), fx::photo(600, 400, 2));
        // A RAW file and the JPEG the camera wrote beside it, each with the camera's clock: a day east
        // of UTC the capture date stays the one the camera recorded.
        qputenv("TZ", "<+14>-14");
        // Makes the C library take up the new zone. POSIX zone strings count westwards, so "-14"
        // is fourteen hours east of UTC. 13:03:20 on 21 July is then 23:03:20 on 20 July in UTC,
        // and the same clock time read as UTC would be 22 July here: a conversion either way would
        // change the expected date.
        tzset();
        // The JPEG and the RAW file share their base name, camera and time, and are expected to
        // end up as one stack.
        fx::Tagged camera;
        camera.exif = fx::CameraExif{};
        camera.exif->make = "Canon";
        camera.exif->model = "Canon EOS 30D";
        camera.exif->date_time = "2009:07:21 13:03:20";
        auto jpeg = fx::write_tagged(path("photos/IMG_0001.jpg").toStdString(), fx::photo(640, 480, 3), camera);
        QVERIFY2(jpeg, jpeg ? "" : jpeg.error().c_str());
        fx::DngOptions dng;
        // The embedded preview is 160×120, far larger than the 32×24 sensor picture, so later
        // checks can tell which of the two a size or a thumbnail came from.
        dng.preview_picture = fx::photo(160, 120, 3);
        dng.make = "Canon";
        dng.model = "Canon EOS 30D";
        dng.iso = 640;
        dng.fnumber = 22;
        dng.exposure = 1.0f / 400;
        dng.date_time = "2009:07:21 13:03:20";
        auto raw = fx::write_dng(path("photos/IMG_0001.dng").toStdString(), dng);
        QVERIFY2(raw, raw ? "" : raw.error().c_str());
        write(path("card/DCIM/100CAMERA/DSC_0101.jpg"), fx::photo(800, 600, 4));
        write(path("card/DCIM/100CAMERA/DSC_0102.jpg"), fx::photo(800, 600, 5));

        editor_ = std::make_unique<EditorState>();
        // The editor has to be initialised before the services and the panel below are put to use,
        // as they work on its catalog.
        auto init = test::await(editor_->initialize(path("data/catalog.db")), kSlow);
        QVERIFY2(init.has_value(), init ? "" : qPrintable(init.error()));
        thumbnails_ = std::make_unique<ThumbnailCache>(*editor_);
        imports_ = std::make_unique<ImportState>();
        test::await(imports_->initialize(), kSlow);
        // As the program does: what a camera or card import registers is listed again.
        connect(imports_.get(), &ImportState::importFinished, editor_.get(), [this] {
            // A signal handler cannot wait, so both listings run detached and tests must wait for
            // their rows. Passing the current query keeps the search in force when the catalog is
            // listed again.
            async::detach(editor_->catalog().refreshCatalog(editor_->catalog().query()));
            async::detach(editor_->catalog().refreshGroups());
        });
        stage_ = std::make_unique<test::Stage>(QSize(300, 900));
        panel_ = stage_->hold(new CatalogPanel(*editor_, *thumbnails_));
        // The import services are handed over separately from the constructor. The scripted
        // dialogs go with them, so the panel's folder questions are answered without a real
        // dialog.
        panel_->setImportServices(imports_.get(), &dialogs_);
    }

    void cleanupTestCase() {
        // Users go before what they use: the stage with its panel, then the thumbnails, which
        // refer to the editor, then the imports, and the editor last. Waiting for the thread pool
        // and settling then lets work that was still under way finish.
        stage_.reset();
        thumbnails_.reset();
        imports_.reset();
        editor_.reset();
        QThreadPool::globalInstance()->waitForDone();
        test::settle();
    }

    void importAFolderAndSeeEveryThumbnail() {
        // Taken before the import, while the catalog is still empty.
        screenshot(stage_->window.get(), "library_catalog_empty");
        dialogs_.folders = {path("photos")};
        QTest::mouseClick(panel_->findChild<QAbstractButton*>("catalog_import"), Qt::LeftButton);
        // Four files give three rows, because the RAW and JPEG pair folds into one. The groups are
        // waited for as well, since the listing and the grouping are separate results.
        QTRY_VERIFY_WITH_TIMEOUT((shownCount() == 3 && !editor_->catalog().groups().empty()), kSlow);
        QStringList shown = names(*panel_);
        // Sorted so that the comparison does not depend on the panel's sort order. The sort is
        // case-sensitive, which puts "IMG" before "field".
        shown.sort();
        QCOMPARE(shown, (QStringList{"catalog_item_IMG_0001.dng", "catalog_item_field.tif", "catalog_item_harbour.jpg"}));
        const int harbour = rowKeyed(*panel_, "catalog_item_harbour.jpg");
        // Each row shows the pixel size registration read; files without EXIF carry their file
        // time as the date.
        const auto sizeLabel = [&](const char* key) {
            return at(rowKeyed(*panel_, key)).data(CatalogModel::SizeLabelRole).toString();
        };
        QCOMPARE(sizeLabel("catalog_item_harbour.jpg"), QString("1200×800"));
        QCOMPARE(sizeLabel("catalog_item_field.tif"), QString("600×400"));
        QCOMPARE(sizeLabel("catalog_item_IMG_0001.dng"), QString("32×24"));  // the sensor's, not the preview's
        QVERIFY(at(harbour).data(CatalogModel::CaptureLabelRole).toString().endsWith(" (file time)"));
        QVERIFY(at(harbour).data(CatalogModel::FallbackRole).toBool());
        const int raw = rowKeyed(*panel_, "catalog_item_IMG_0001.dng");
        // The camera's capture date, read at registration, without the file-time mark.
        QCOMPARE(at(raw).data(CatalogModel::CaptureLabelRole).toString(), QString("2009-07-21"));
        QVERIFY(!at(raw).data(CatalogModel::FallbackRole).toBool());
        // The badge counts the files in the stack, here the RAW file and its JPEG.
        QCOMPARE(at(raw).data(CatalogModel::BadgeCountRole).toInt(), 2);
        thumbnailsShown();
        const QModelIndex r = at(raw);
        const QImage rawThumb = thumbnails_->thumbnail(r.data(CatalogModel::ImageIdRole).toString(),
                                                       r.data(CatalogModel::FilePathRole).toString());
        QVERIFY(!rawThumb.isNull());
        // The sensor picture is just 32 pixels wide, so a width of 100 or more shows that the
        // thumbnail was made from the embedded preview.
        QVERIFY(rawThumb.width() >= 100);
        screenshot(stage_->window.get(), "library_catalog");
    }

    void searchSortAndOpen() {
        auto* field = panel_->findChild<QLineEdit*>("catalog_search");
        QTest::keyClicks(field, "harbour");
        // Both conditions are needed: the query can change before the filtered rows have arrived.
        QTRY_VERIFY_WITH_TIMEOUT((editor_->catalog().query() == "harbour" && shownCount() == 1), kSlow);
        QCOMPARE(names(*panel_), QStringList{"catalog_item_harbour.jpg"});
        field->selectAll();
        // Removes the selected text in one edit, which empties the search and brings all three
        // rows back.
        QTest::keyClick(field, Qt::Key_Backspace);
        QTRY_VERIFY_WITH_TIMEOUT((shownCount() == 3), kSlow);

        QTest::mouseClick(panel_->findChild<QAbstractButton*>("catalog_sort"), Qt::LeftButton);
        QWidget* byName = nullptr;
        // The menu opens over the stage's window, so its entry is looked up there and waited for.
        // The assignment inside the condition keeps the pointer found by the last try.
        QTRY_VERIFY_WITH_TIMEOUT(((byName = stage_->window->findChild<QWidget*>("catalog_sort_file_name")) != nullptr), test::kStateTimeoutMs);
        QTest::mouseClick(byName, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT((editor_->catalog().sortField() == models::CatalogSortField::fileName), test::kStateTimeoutMs);
        // The sort field changes before the new rows arrive. Without this wait the order noted
        // next could still be the old one.
        test::await(editor_->catalog().refreshCatalog(), kSlow);  // the listing the sort asked for has landed
        const QStringList descending = names(*panel_);
        until([&] {  // the closed menu has gone
            // Deferred deletions are pushed through by hand. The first menu's barrier has to be
            // gone before the sort button is clicked again, or the click would land on the
            // barrier.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !stage_->window->findChild<QWidget*>("vorn_menu_barrier");
        });
        QTest::mouseClick(panel_->findChild<QAbstractButton*>("catalog_sort"), Qt::LeftButton);
        QWidget* direction = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(((direction = stage_->window->findChild<QWidget*>("catalog_sort_direction")) != nullptr), test::kStateTimeoutMs);
        QTest::mouseClick(direction, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT((!editor_->catalog().sortDescending()), test::kStateTimeoutMs);
        // The direction also changes ahead of the rows. Three different names cannot read the same
        // backwards, so a changed order is a usable sign that the new listing is there.
        QTRY_VERIFY_WITH_TIMEOUT((names(*panel_) != descending), kSlow);
        QStringList reversed = descending;
        std::reverse(reversed.begin(), reversed.end());
        QCOMPARE(names(*panel_), reversed);

        const int harbour = rowKeyed(*panel_, "catalog_item_harbour.jpg");
        QTest::mouseClick(panel_->listView()->viewport(), Qt::LeftButton, {}, inRow(harbour));
        // Opening has finished when there is an image and processing has stopped; the image alone
        // can be there earlier.
        QTRY_VERIFY_WITH_TIMEOUT((editor_->image().hasImage() && !editor_->isProcessing()), kSlow);
        QCOMPARE(editor_->image().fileName().value_or(""), QString("harbour.jpg"));
        const int marked = rowKeyed(*panel_, "catalog_item_harbour.jpg");
        QVERIFY(at(marked).data(CatalogModel::SelectedRole).toBool());
        // Exactly one row may be marked, so the others are checked too.
        for (int r = 0; r < shownCount(); ++r)
            if (r != marked) QVERIFY(!at(r).data(CatalogModel::SelectedRole).toBool());
    }

    void foldTheStackAndChangeItsPrimary() {
        const int raw = rowKeyed(*panel_, "catalog_item_IMG_0001.dng");
        // A click on the badge opens the stack instead of opening the image.
        QTest::mouseClick(panel_->listView()->viewport(), Qt::LeftButton, {}, inRow(raw, true));
        // Opening adds the one hidden member, 3 + 1 = 4, and is checked without waiting because it
        // takes effect at once.
        QCOMPARE(shownCount(), 4);
        const int member = rowKeyed(*panel_, "catalog_member_IMG_0001.jpg");
        QCOMPARE(member, raw + 1);
        thumbnailsShown();
        screenshot(stage_->window.get(), "library_catalog_stack_open");
        // The star on a member row makes that file the primary. The two then swap roles, which
        // shows in their keys: the JPEG becomes the item and the RAW file the member.
        QTest::mouseClick(panel_->listView()->viewport(), Qt::LeftButton, {}, inRow(member, false, true));
        QTRY_VERIFY_WITH_TIMEOUT((rowKeyed(*panel_, "catalog_item_IMG_0001.jpg") >= 0), kSlow);
        QVERIFY(rowKeyed(*panel_, "catalog_member_IMG_0001.dng") >= 0);
        // Folded again, the stack is one row.
        const int primary = rowKeyed(*panel_, "catalog_item_IMG_0001.jpg");
        QTest::mouseClick(panel_->listView()->viewport(), Qt::LeftButton, {}, inRow(primary, true));
        QCOMPARE(shownCount(), 3);
    }

    void removeAnEntry() {
        // The future is kept and not awaited yet, because it cannot finish until the dialog it
        // opens has been answered below.
        auto removing = panel_->removeEntry(at(rowKeyed(*panel_, "catalog_item_field.tif")));
        QDialog* ask = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(((ask = test::dialogTitled("Remove from Catalog?")) != nullptr), test::kStateTimeoutMs);
        screenshot(ask, "library_remove_dialog");
        QTest::mouseClick(ask->findChild<QAbstractButton*>("catalog_remove_confirm"), Qt::LeftButton);
        test::await(std::move(removing), kSlow);
        QCOMPARE(rowKeyed(*panel_, "catalog_item_field.tif"), -1);
        // Removing an entry takes it out of the catalog and leaves the photo on disk.
        QVERIFY(QFileInfo::exists(path("photos/field.tif")));
    }

    // A card folder chosen through the dialogs, a destination, the default template: the photos
    // are copied and appear in the catalog.
    void importACard() {
        // Given out in order: the card folder answers the source button and "library" the
        // destination button, so the two clicks must keep this order.
        dialogs_.folders = {path("card"), path("library")};
        QTest::mouseClick(panel_->findChild<QAbstractButton*>("catalog_import_device"), Qt::LeftButton);
        QDialog* dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(((dialog = test::dialogTitled("Import from Camera / Card")) != nullptr), kSlow);
        auto* importPanel = dialog->findChild<ui::ImportPanel*>("import_panel");
        QTest::mouseClick(importPanel->findChild<QAbstractButton*>("import_choose_folder"), Qt::LeftButton);
        QTest::mouseClick(importPanel->findChild<QAbstractButton*>("import_dest_root"), Qt::LeftButton);
        // The chosen folders may arrive after the clicks, and the start button needs both.
        QTRY_VERIFY_WITH_TIMEOUT((imports_->hasSource() && imports_->destRoot()), test::kStateTimeoutMs);
        QTest::mouseClick(importPanel->findChild<QAbstractButton*>("import_start"), Qt::LeftButton);
        // Waiting for a summary or an error lets a failed import end the wait at once and be
        // reported by the next check, instead of running into the time limit.
        QTRY_VERIFY_WITH_TIMEOUT((imports_->lastSummary().has_value() || imports_->error().has_value()), kSlow);
        QVERIFY2(!imports_->error(), qPrintable(imports_->error().value_or("")));
        QCOMPARE(imports_->lastSummary()->imported, std::int64_t(2));
        QTRY_VERIFY_WITH_TIMEOUT((!imports_->activity().empty()), kSlow);
        // The real core assigns the job's id, so the row's name is built from the latest activity
        // entry.
        const QString activity = "import_activity_job_" + QString::number(imports_->activity().back().jobId);
        QVERIFY(importPanel->findChild<QLabel*>(activity));
        screenshot(dialog, "library_import_panel");
        // The catalog is listed again by the detached handler connected in initTestCase(), so the
        // rows may come later than the summary.
        until([&] { return rowKeyed(*panel_, "catalog_item_DSC_0101.jpg") >= 0 && rowKeyed(*panel_, "catalog_item_DSC_0102.jpg") >= 0; },
              kSlow);
        // A card's photos are registered as a folder's are, with their sizes.
        QCOMPARE(at(rowKeyed(*panel_, "catalog_item_DSC_0101.jpg")).data(CatalogModel::SizeLabelRole).toString(),
                 QString("800×600"));
        dialog->close();
    }

    // Two hand-written XMP packets become presets; one applies as one history entry; a built-in
    // look changes the picture while hovered and the picture goes back when the pointer leaves.
    void presetsFromXmpAndBuiltInLooks() {
        // The two suffixes differ in kind and in case, ".XMP" and ".xml", and both must be
        // accepted. The base names become the preset names.
        const QString warm = path("xmp/Warm.XMP");
        const QString bright = path("xmp/bright.xml");
        QDir().mkpath(path("xmp"));
        for (const QString& f : {warm, bright}) {
            QFile out(f);
            QVERIFY(out.open(QIODevice::WriteOnly));
            // The file is closed when it goes out of scope at the end of the loop's pass, so the
            // packet is on disk before the import reads it.
            out.write(kXmp);
        }
        test::Stage stage({300, 900});
        auto* presets = stage.hold(new ui::PresetsPanel(*editor_));
        // Replaces the file dialog with an answer that is ready at once.
        presets->setXmpChooser([=](QWidget*) { return async::Future<QStringList>::ready(QStringList{warm, bright}); });
        QTest::mouseClick(presets->findChild<QAbstractButton*>("presets_import_xmp"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT((!test::snackText(presets).isEmpty()), kSlow);
        QCOMPARE(test::snackText(presets), QString("Successfully imported 2 XMP preset(s)"));
        QTRY_VERIFY_WITH_TIMEOUT((editor_->presets().userPresets().size() == 2), kSlow);
        QStringList presetNames;
        for (const auto& p : editor_->presets().userPresets()) presetNames << p.name;
        presetNames.sort();
        QCOMPARE(presetNames, (QStringList{"Warm", "bright"}));

        // The history is counted once processing has stopped, so that the applied preset accounts
        // for the single entry added afterwards.
        QTRY_VERIFY_WITH_TIMEOUT((!editor_->isProcessing()), kSlow);
        const std::size_t history = editor_->image().historyEntries().size();
        // One copy is searched, so both iterators belong to the same vector. The result is
        // dereferenced without a check, which holds because the names were compared above.
        const std::vector<models::PresetSummary> user = editor_->presets().userPresets();
        const auto warmId = std::find_if(user.begin(), user.end(), [](const models::PresetSummary& p) { return p.name == "Warm"; })->presetId;
        const QString row = "preset_user_" + QString::number(warmId);
        QVERIFY(test::presetRow(*presets, row).isValid());
        test::clickPreset(*presets, row, QPoint(20, 10));
        QTRY_VERIFY_WITH_TIMEOUT((editor_->image().historyEntries().size() == history + 1 && !editor_->isProcessing()), kSlow);
        QCOMPARE(editor_->image().historyEntries().back().label, QString("Apply Preset"));
        // Comes from Contrast2012="+25" in the packet.
        QCOMPARE(editor_->image().paramValue(u"contrast"), 25.0);

        QTRY_VERIFY_WITH_TIMEOUT((!editor_->image().previewImage().isNull()), kSlow);
        const QRgb before = centre(editor_->image().previewImage());
        // The centre must have some colour before the hover; a grey one would satisfy the
        // black-and-white check with no look applied.
        QVERIFY(qRed(before) != qGreen(before) || qGreen(before) != qBlue(before));
        // The hover shows the look as a preview. The checks at the end confirm that it added no
        // history entry and left the applied preset's saturation of -30 in place.
        test::hoverPreset(*presets, "preset_film_timeless_bw");
        until([&] {
            const QRgb c = centre(editor_->image().previewImage());
            return qRed(c) == qGreen(c) && qGreen(c) == qBlue(c);  // black and white
        }, kSlow);
        screenshot(stage.window.get(), "library_presets");
        // Moves the pointer away, which must bring back the picture from before the hover without
        // a click or an undo.
        test::leavePresets(*presets);
        until([&] {
            // The look is gone: the picture is the applied preset's again (at the live frame's size,
            // so compared within a small tolerance).
            const QRgb c = centre(editor_->image().previewImage());
            return !editor_->isProcessing() && std::abs(qRed(c) - qRed(before)) <= 6 &&
                   std::abs(qGreen(c) - qGreen(before)) <= 6 && std::abs(qBlue(c) - qBlue(before)) <= 6;
        }, kSlow);
        QCOMPARE(editor_->image().historyEntries().size(), history + 1);
        QCOMPARE(editor_->image().paramValue(u"saturation"), -30.0);
    }

    void clearTheCatalog() {
        // Read before clearing, because both the question and the closing message name the number
        // of entries there were.
        const int total = int(editor_->catalog().catalogEntries().size());
        QTest::mouseClick(panel_->findChild<QAbstractButton*>("catalog_clear"), Qt::LeftButton);
        QDialog* ask = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(((ask = test::dialogTitled("Clear Catalog?")) != nullptr), kSlow);
        QVERIFY(test::dialogText(ask).startsWith(QString("Remove all %1 entries").arg(total)));
        // The box is ticked before the confirm button is clicked, as a user has to acknowledge the
        // removal first.
        ask->findChild<QCheckBox*>("catalog_clear_checkbox")->click();
        screenshot(ask, "library_clear_dialog");
        QTest::mouseClick(ask->findChild<QAbstractButton*>("catalog_clear_confirm"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT((!test::snackText(panel_).isEmpty()), kSlow);
        QCOMPARE(test::snackText(panel_), QString("Cleared %1 items").arg(total));
        QCOMPARE(shownCount(), 0);
        // The empty view must really be visible, and not merely exist among the panel's children.
        QVERIFY(panel_->findChild<QWidget*>("catalog_empty")->isVisible());
    }
};

// Creates the application object and runs the slots in order, between initTestCase() and
// cleanupTestCase().
QTEST_MAIN(LibraryRealCoreTest)
#include "library_real_core_test.moc"
