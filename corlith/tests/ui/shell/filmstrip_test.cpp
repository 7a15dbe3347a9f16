// The filmstrip alone against the fake core, with thumbnails decoded from generated files: the
// thumbnail box and its borders by pixel probes on grab(), a click and Enter opening the image,
// the open image marked, rows created and thumbnails asked for only where the strip shows them,
// updates only on real changes, the arrows' scrolling and the placeholder of an unreadable file.
#include <QApplication>
#include <QFile>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantAnimation>

#include <memory>

#include "image_fixtures.hpp"
#include "services/editor_state.hpp"
#include "services/thumbnail_cache.hpp"
#include "support/panel_support.hpp"
#include "ui/kit/icon_button.hpp"
#include "ui/kit/kit_assets.hpp"
#include "ui/kit/vornui_theme.hpp"
#include "ui/shell/filmstrip.hpp"

using namespace corlith;
using namespace corlith::test;
using services::EditorState;
using services::ThumbnailCache;
using ui::Filmstrip;
using ui::FilmstripModel;

namespace {

const ui::VornuiTheme kTheme;

// Distinct colours, so that a probe tells one thumbnail from its neighbour and from the borders.
const QRgb kColours[] = {qRgb(200, 60, 40), qRgb(40, 170, 80), qRgb(230, 200, 40), qRgb(140, 60, 190),
                         qRgb(30, 160, 200), qRgb(240, 130, 170)};

}  // namespace

class FilmstripTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeCore> fake_;
    std::unique_ptr<Calls> calls_;
    QTemporaryDir dir_;
    std::vector<ListedFile> photos_;
    QString junk_;

    // Lists the files as the catalog and waits for the listing.
    static void list(EditorState& editor, const FakeCore& fake, const std::vector<ListedFile>& files) {
        fake.script(fn::search_catalog, ok().text(catalogJson(files).toStdString()));
        test::await(editor.catalog().refreshCatalog());
    }

    // A strip on screen at a known size, its visible thumbnails loaded.
    static void showLoaded(Filmstrip& strip, ThumbnailCache& cache, int width = 640) {
        strip.resize(width, Filmstrip::kHeight);
        strip.show();
        QVERIFY(QTest::qWaitForWindowExposed(&strip));
        auto* model = strip.model();
        until([&] {
            QApplication::processEvents();
            for (int r = 0; r < model->rowCount(); ++r) {
                if (strip.thumbRect(r).isEmpty()) continue;
                const auto& row = model->row(r);
                const auto status = cache.status(row.imageId, row.filePath);
                if (status != ThumbnailCache::Status::ready && status != ThumbnailCache::Status::failed) return false;
            }
            return true;
        });
        QCoreApplication::processEvents();  // the views take the changes they were told of
    }

private slots:
    void initTestCase() {
        test::startFakeCore(fake_, calls_);
        QVERIFY(ui::loadKitFonts());
        ui::installAppTheme(*qApp, ui::buildVornuiTheme());
        QVERIFY(dir_.isValid());
        // Wide and tall pictures: covering the square box crops them, never letterboxes.
        for (int i = 0; i < 6; ++i) {
            QImage image(i % 2 ? QSize(300, 200) : QSize(150, 260), QImage::Format_RGB32);
            image.fill(kColours[i]);
            const QString path = dir_.filePath(QString("photo_%1.%2").arg(i).arg(i % 2 ? "jpg" : "png"));
            QVERIFY(image.save(path));
            photos_.push_back({101 + i, path});
        }
        junk_ = dir_.filePath("broken.jpg");
        QFile f(junk_);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("this is not a picture");
    }

    void init() {
        fake_->reset();
        ordinaryEditor(*fake_);
    }

    void cleanup() {
        corlith::test::finishCalls();
    }

    // The box, its border and the bar around it, by probes on a grab; the open image (the third)
    // has the 2 px accent border on its picture, the others a 1 px line.
    void thumbnailsLook() {
        EditorState editor;
        ThumbnailCache cache(editor);
        list(editor, *fake_, photos_);
        Filmstrip strip(editor, cache);
        QVERIFY(test::await(editor.image().openImage(photos_[2].path)));
        QCOMPARE(strip.model()->selectedRow(), 2);
        showLoaded(strip, cache);
        const QImage shot = strip.grab().toImage();
        QVERIFY(shot.save(screenshotPath("filmstrip.png")));

        QCOMPARE(shot.height(), Filmstrip::kHeight);
        QCOMPARE(shot.pixel(300, 0), ui::vorn::kSubtleLine);  // the top line
        QCOMPARE(shot.pixel(300, 1), kTheme.surface);
        for (int row = 0; row < 6; ++row) {
            const QRect box = strip.thumbRect(row);
            QCOMPARE(box.size(), QSize(64, 64));
            const int midY = box.center().y();
            const int midX = box.center().x();
            const bool open = row == 2;
            const QRgb border = open ? kTheme.accent : ui::vorn::kSubtleLine;
            const int width = open ? 2 : 1;
            for (int i = 0; i < width; ++i) {
                QCOMPARE(hex(shot.pixel(box.left() + i, midY)), hex(border));
                QCOMPARE(hex(shot.pixel(box.right() - i, midY)), hex(border));
                QCOMPARE(hex(shot.pixel(midX, box.top() + i)), hex(border));
                QCOMPARE(hex(shot.pixel(midX, box.bottom() - i)), hex(border));
            }
            // The picture fills the box right inside the border, and nothing lies outside it.
            for (QPoint inside : {QPoint(box.left() + width, midY), QPoint(midX, box.top() + width), box.center(),
                                  QPoint(box.right() - width, box.bottom() - 8)})
                QVERIFY2(near(shot.pixel(inside), kColours[row], 12),
                         qPrintable(QString("row %1 at %2,%3: %4").arg(row).arg(inside.x()).arg(inside.y()).arg(hex(shot.pixel(inside)))));
            QCOMPARE(hex(shot.pixel(box.left() - 1, midY)), hex(kTheme.surface));
            QCOMPARE(hex(shot.pixel(midX, box.top() - 1)), hex(kTheme.surface));
        }
        // 4 px around each box: 8 px between neighbours.
        QCOMPARE(strip.thumbRect(1).left() - strip.thumbRect(0).right() - 1, 8);
        // The arrows: "Previous" and "Next", enabled, at the ends.
        QCOMPARE(strip.previousButton()->accessibleName(), QString("Previous"));
        QCOMPARE(strip.nextButton()->accessibleName(), QString("Next"));
        QVERIFY(strip.previousButton()->isEnabled() && strip.nextButton()->isEnabled());
        QVERIFY(strip.previousButton()->geometry().right() < strip.thumbRect(0).left());
        QCOMPARE(strip.objectName(), QString("filmstrip"));
        QCOMPARE(strip.model()->index(4).data(FilmstripModel::KeyRole).toString(), QString("filmstrip_thumb_4"));
        QCOMPARE(strip.model()->index(4).data(Qt::AccessibleTextRole).toString(), QString("photo_4.png"));
    }

    // A click opens the entry's file; once it is open, that thumbnail is the marked one, matched by
    // path. Enter opens the keyboard's current thumbnail.
    void clickAndKeyboardOpen() {
        EditorState editor;
        ThumbnailCache cache(editor);
        list(editor, *fake_, photos_);
        Filmstrip strip(editor, cache);
        showLoaded(strip, cache);
        QCOMPARE(strip.model()->selectedRow(), -1);

        QTest::mouseClick(strip.list()->viewport(), Qt::LeftButton, {},
                          strip.list()->viewport()->mapFrom(&strip, strip.thumbRect(3).center()));
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(fn::open_image) == 1), test::kStateTimeoutMs);
        QCOMPARE(Calls::textAt(calls_->last(fn::open_image)), photos_[3].path);
        QTRY_VERIFY_WITH_TIMEOUT((!editor.isProcessing() && editor.image().hasImage()), test::kStateTimeoutMs);
        QCOMPARE(strip.model()->selectedRow(), 3);
        QCoreApplication::processEvents();  // the views take the changes they were told of
        QCOMPARE(hex(strip.grab().toImage().pixel(strip.thumbRect(3).left() + 1, strip.thumbRect(3).center().y())),
                 hex(kTheme.accent));

        strip.list()->setFocus(Qt::TabFocusReason);
        strip.list()->setCurrentIndex(strip.model()->index(0));
        QTest::keyClick(strip.list(), Qt::Key_Right);
        QTest::keyClick(strip.list(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT((calls_->count(fn::open_image) == 2), test::kStateTimeoutMs);
        QCOMPARE(Calls::textAt(calls_->last(fn::open_image)), photos_[1].path);
        QTRY_VERIFY_WITH_TIMEOUT((!editor.isProcessing()), test::kStateTimeoutMs);
        QCOMPARE(strip.model()->selectedRow(), 1);

        // Closed: no mark.
        test::await(editor.image().closeActiveImage());
        QCOMPARE(strip.model()->selectedRow(), -1);
    }

    // The keyboard's thumbnail shows the focus ring (2 px outside its box) after Tab, not after a
    // click.
    void focusRing_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("ring");
        QTest::newRow("Tab, then Right") << "tab" << true;
        QTest::newRow("a click") << "click" << false;
    }
    void focusRing() {
        QFETCH(QString, how);
        QFETCH(bool, ring);
        EditorState editor;
        ThumbnailCache cache(editor);
        list(editor, *fake_, photos_);
        Filmstrip strip(editor, cache);
        showLoaded(strip, cache);
        strip.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&strip));
        QListView* view = strip.list();
        if (QApplication::focusWidget() != nullptr) QApplication::focusWidget()->clearFocus();
        if (how == "tab") {
            view->setFocus(Qt::TabFocusReason);
            view->setCurrentIndex(strip.model()->index(0));
            QTest::keyClick(view, Qt::Key_Right);
        } else {
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->viewport()->mapFrom(&strip, strip.thumbRect(1).center()));
        }
        QVERIFY(view->hasFocus());
        QCOMPARE(view->currentIndex().row(), 1);
        QCoreApplication::processEvents();  // the views take the changes they were told of
        const QImage shot = strip.grab().toImage();
        const QRect box = strip.thumbRect(1);
        QCOMPARE(hex(shot.pixel(box.left() - 3, box.center().y())) == hex(kTheme.ring), ring);
        QCOMPARE(hex(shot.pixel(box.center().x(), box.bottom() + 3)) == hex(kTheme.ring), ring);
    }

    // A catalog of 2000 entries: the rows are data, not widgets, and only the thumbnails on screen
    // are asked for and loaded; scrolled to the end, the last ones are.
    void onlyVisibleThumbnailsLoad() {
        EditorState editor;
        ThumbnailCache cache(editor);
        std::vector<ListedFile> many;
        for (int i = 0; i < 2000; ++i) many.push_back({1 + i, photos_[std::size_t(i % 6)].path});
        list(editor, *fake_, many);
        Filmstrip strip(editor, cache);
        const int childrenBefore = int(strip.findChildren<QWidget*>().size());
        QSignalSpy repainted(strip.model(), &QAbstractItemModel::dataChanged);
        showLoaded(strip, cache, 800);
        // Each thumbnail that arrived repaints its own row.
        QCOMPARE(repainted.count(), cache.loadsStarted());
        QCOMPARE(strip.model()->rowCount(), 2000);
        QCOMPARE(int(strip.findChildren<QWidget*>().size()), childrenBefore);  // no widget per row

        int visible = 0;
        for (int r = 0; r < 2000; ++r) visible += strip.thumbRect(r).isEmpty() ? 0 : 1;
        QVERIFY2(visible >= 9 && visible <= 12, qPrintable(QString::number(visible)));
        QVERIFY2(cache.loadsStarted() <= visible, qPrintable(QString::number(cache.loadsStarted())));
        QCOMPARE(cache.status("2000", many.back().path), ThumbnailCache::Status::missing);
        QCOMPARE(calls_->count(fn::get_thumbnail), cache.loadsStarted());

        strip.list()->horizontalScrollBar()->setValue(strip.list()->horizontalScrollBar()->maximum());
        QTRY_VERIFY_WITH_TIMEOUT((cache.status("2000", many.back().path) == ThumbnailCache::Status::ready), test::kStateTimeoutMs);
        QVERIFY2(cache.loadsStarted() <= 2 * visible, qPrintable(QString::number(cache.loadsStarted())));
        QCOMPARE(cache.status("1000", many[999].path), ThumbnailCache::Status::missing);
    }

    // Notifications that leave the list and the open image as they were change nothing in the strip;
    // a listing that differs resets it once.
    void updatesOnlyOnRealChanges() {
        EditorState editor;
        ThumbnailCache cache(editor);
        list(editor, *fake_, photos_);
        Filmstrip strip(editor, cache);
        showLoaded(strip, cache);
        QSignalSpy resets(strip.model(), &QAbstractItemModel::modelReset);
        QSignalSpy rows(strip.model(), &QAbstractItemModel::dataChanged);

        editor.image().setActiveTool(models::EditorTool::crop);
        editor.setInitError("x");
        list(editor, *fake_, photos_);  // the same listing again
        QCOMPARE(resets.count(), 0);
        QCOMPARE(rows.count(), 0);

        std::vector<ListedFile> fewer(photos_.begin(), photos_.begin() + 4);
        list(editor, *fake_, fewer);
        QCOMPARE(resets.count(), 1);
        QCOMPARE(strip.model()->rowCount(), 4);

        QVERIFY(test::await(editor.image().openImage(photos_[1].path)));
        QCOMPARE(resets.count(), 1);
        QCOMPARE(strip.model()->selectedRow(), 1);

        // An empty catalog hides the strip; a listing shows it again.
        list(editor, *fake_, {});
        QVERIFY(strip.isHidden());
        QVERIFY(!strip.previousButton()->isEnabled() && !strip.nextButton()->isEnabled());
        list(editor, *fake_, photos_);
        QVERIFY(!strip.isHidden());
        QVERIFY(strip.previousButton()->isEnabled() && strip.nextButton()->isEnabled());
    }

    // The arrows move the list by 360 px, clamped into its extent.
    void arrowsScroll_data() {
        QTest::addColumn<int>("entries");
        QTest::addColumn<QString>("start");  // "begin" or "end"
        QTest::addColumn<QString>("arrow");
        QTest::addColumn<QString>("expected");  // "same", "+360", "end", "begin"
        QTest::newRow("Previous at the start stays") << 60 << "begin" << "Previous" << "same";
        QTest::newRow("Next from the start moves 360") << 60 << "begin" << "Next" << "+360";
        QTest::newRow("Next at the end stays") << 60 << "end" << "Next" << "same";
        QTest::newRow("Previous from the end moves back 360") << 60 << "end" << "Previous" << "-360";
        QTest::newRow("everything fits: Next does nothing") << 3 << "begin" << "Next" << "same";
        QTest::newRow("a short list: Next stops at the end") << 12 << "begin" << "Next" << "end";
    }
    void arrowsScroll() {
        QFETCH(int, entries);
        QFETCH(QString, start);
        QFETCH(QString, arrow);
        QFETCH(QString, expected);
        EditorState editor;
        ThumbnailCache cache(editor);
        std::vector<ListedFile> files;
        for (int i = 0; i < entries; ++i) files.push_back({1 + i, photos_[std::size_t(i % 6)].path});
        list(editor, *fake_, files);
        Filmstrip strip(editor, cache);
        showLoaded(strip, cache, 640);
        QScrollBar* bar = strip.list()->horizontalScrollBar();
        if (start == "end") bar->setValue(bar->maximum());
        const int before = bar->value();
        QTest::mouseClick(arrow == "Next" ? strip.nextButton() : strip.previousButton(), Qt::LeftButton);
        auto* glide = strip.findChild<QVariantAnimation*>();
        QVERIFY(glide != nullptr);
        QTRY_VERIFY_WITH_TIMEOUT((glide->state() == QAbstractAnimation::Stopped), test::kStateTimeoutMs);
        const int want = expected == "same"   ? before
                         : expected == "+360" ? before + 360
                         : expected == "-360" ? before - 360
                         : expected == "end"  ? bar->maximum()
                                              : 0;
        QCOMPARE(bar->value(), want);
        if (expected == "end") QVERIFY(bar->maximum() > 0 && bar->maximum() < 360);
    }

    // Photographs through the whole road (files, the cache's decode, the cover crop): the open one
    // keeps its exact 2 px accent border over a busy picture, a hovered one takes `borderStrong`.
    // The grab is kept to be looked at.
    void photographs() {
        namespace fx = velquin::fixtures;
        std::vector<ListedFile> files;
        for (int i = 0; i < 9; ++i) {
            const QString path = dir_.filePath(QString("IMG_%1.jpg").arg(2000 + i));
            auto written = fx::write_jpeg(path.toStdString(), fx::photo(i % 3 ? 1200 : 800, i % 3 ? 800 : 1200, 7 + i), 90);
            QVERIFY2(written, written ? "" : written.error().c_str());
            files.push_back({500 + i, path});
        }
        EditorState editor;
        ThumbnailCache cache(editor);
        list(editor, *fake_, files);
        Filmstrip strip(editor, cache);
        QVERIFY(test::await(editor.image().openImage(files[3].path)));
        showLoaded(strip, cache, 760);
        QWidget* viewport = strip.list()->viewport();
        QTest::mouseMove(viewport, viewport->mapFrom(&strip, strip.thumbRect(5).center()));
        until([&] {
            const QImage shot = strip.grab().toImage();
            return shot.pixel(strip.thumbRect(5).left(), strip.thumbRect(5).center().y()) == kTheme.borderStrong;
        }, 2000);
        const QImage shot = strip.grab().toImage();
        QVERIFY(shot.save(screenshotPath("filmstrip_photos.png")));
        const QRect open = strip.thumbRect(3);
        for (int y = open.top() + 6; y < open.bottom() - 5; y += 7)
            for (int x : {open.left(), open.left() + 1, open.right() - 1, open.right()})
                QCOMPARE(hex(shot.pixel(x, y)), hex(kTheme.accent));
        const QRect plain = strip.thumbRect(4);
        QCOMPARE(hex(shot.pixel(plain.left(), plain.center().y())), hex(ui::vorn::kSubtleLine));
        QVERIFY(shot.pixel(plain.left() + 1, plain.center().y()) != ui::vorn::kSubtleLine);  // the picture
    }

    // A file the decoder cannot read shows the placeholder: the dark box with the image glyph.
    void unreadableFileShowsThePlaceholder() {
        EditorState editor;
        ThumbnailCache cache(editor);
        list(editor, *fake_, {{7, junk_}, photos_[0]});
        Filmstrip strip(editor, cache);
        showLoaded(strip, cache);
        QCOMPARE(cache.status("7", junk_), ThumbnailCache::Status::failed);
        const QImage shot = strip.grab().toImage();
        const QRect box = strip.thumbRect(0);
        QCOMPARE(hex(shot.pixel(box.left() + 3, box.top() + 3)), hex(ui::vorn::kPlaceholderFill));
        int glyph = 0;
        for (int y = box.top() + 2; y < box.bottom() - 1; ++y)
            for (int x = box.left() + 2; x < box.right() - 1; ++x) glyph += near(shot.pixel(x, y), ui::vorn::kPlaceholderGlyph, 8) ? 1 : 0;
        QVERIFY2(glyph > 20, qPrintable(QString::number(glyph)));
        // Only the middle: 20 px glyph in a 64 px box.
        QCOMPARE(hex(shot.pixel(box.left() + 10, box.center().y())), hex(ui::vorn::kPlaceholderFill));
    }
};

QTEST_MAIN(FilmstripTest)
#include "filmstrip_test.moc"
