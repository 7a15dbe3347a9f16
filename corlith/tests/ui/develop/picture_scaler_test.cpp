// The picture scaler: its vector code against its plain code and rows made in any strips against
// one run, on every format it reads, shrinking, growing, cut, clipped and mirrored; its pixels against Qt's
// smooth draw of a smooth picture; clear pixels premultiplied and reported.
#include <QPainter>
#include <QTest>

#include <cstring>
#include <vector>

#include "ui/develop/picture_scaler.hpp"

using corlith::ui::PictureScaler;

// The data tables below have a column of this type, and QTest::addColumn takes only types known to
// Qt's meta-type system.
Q_DECLARE_METATYPE(QImage::Format)

namespace {

// Random bytes; with `clearRows`, every third row holds translucent pixels, else all are opaque.
QImage noise(QSize size, QImage::Format format, bool clearRows) {
    // Filled as RGBA8888, whose bytes lie as red, green, blue, alpha on every platform, and
    // converted only at the end, so each format starts from the same picture.
    QImage rgba(size, QImage::Format_RGBA8888);
    // A fixed seed gives the same bytes on every run, so a mismatch can be reproduced. The
    // unsigned arithmetic wraps by definition.
    std::uint32_t seed = 7;
    for (int y = 0; y < size.height(); ++y) {
        uchar* line = rgba.scanLine(y);
        for (int i = 0; i < size.width() * 4; ++i) {
            seed = seed * 1664525u + 1013904223u;
            // The top byte is taken because the low bits of such a generator repeat after short
            // periods.
            line[i] = uchar(seed >> 24);
            // Byte 3 of each pixel is alpha. With `clearRows`, rows 1, 4, 7 and so on keep their
            // random alpha, and the rows between them are forced opaque.
            if (i % 4 == 3 && !(clearRows && y % 3 == 1)) line[i] = 255;
        }
    }
    return rgba.convertToFormat(format);
}

// Each device pixel as a word, in a canvas of `outside` words around the covered rectangle, so
// that a pixel written outside it shows.
struct Canvas {
    static constexpr int kMargin = 3;
    static constexpr std::uint32_t kUntouched = 0x5a5a5a5au;
    QRect covered;
    int width = 0;
    std::vector<std::uint32_t> words;

    // The margin lies on all four sides. A covered rectangle 10 wide and 4 high gets 16 x 10
    // words, all set to the untouched pattern.
    explicit Canvas(QRect c) : covered(c), width(c.width() + 2 * kMargin) {
        words.assign(std::size_t(width) * std::size_t(c.height() + 2 * kMargin), kUntouched);
    }
    // The address of the leftmost covered pixel of a row given in device coordinates. For a canvas
    // 16 words wide the top covered row starts at word 3 * 16 + 3 = 51. The pointer goes into
    // `words`, so that vector must not be resized while it is in use.
    uchar* row(int deviceRow) {
        return reinterpret_cast<uchar*>(words.data() + std::size_t(deviceRow - covered.top() + kMargin) * width + kMargin);
    }
    // In bytes, margins included, so stepping by it from one covered row lands on the same column
    // of the next.
    qsizetype stride() const { return qsizetype(width) * 4; }
    bool onlyCoveredWritten() const {
        for (int y = 0; y < covered.height() + 2 * kMargin; ++y)
            for (int x = 0; x < width; ++x) {
                const bool inside = y >= kMargin && y < covered.height() + kMargin && x >= kMargin && x < width - kMargin;
                if (!inside && words[std::size_t(y) * width + x] != kUntouched) return false;
            }
        return true;
    }
};

}  // namespace

// The tests build on each other: the first holds the vector code and the strips to the portable
// code word for word, the second holds scaleRows with its default code to Qt's own draw within two
// levels, and the third checks exact values where no scaling blurs them.
class PictureScalerTest : public QObject {
    Q_OBJECT

private slots:
    void vectorCodeAndStripsMatchThePlainCode_data() {
        QTest::addColumn<QImage::Format>("format");
        QTest::addColumn<bool>("clearRows");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRectF>("crop");
        QTest::addColumn<QRectF>("target");
        QTest::addColumn<QRect>("clip");
        QTest::addColumn<bool>("mirrored");
        const QImage::Format rgba = QImage::Format_RGBA8888;
        QTest::newRow("fitted, a third smaller") << rgba << false << QSize(300, 200) << QRectF(0, 0, 300, 200)
                                                 << QRectF(1, 7.67, 238.5, 159) << QRect(0, 0, 240, 180) << false;
        // 100.75 / 403 and 75.25 / 301 are both exactly 0.25, so one device pixel spans four
        // source pixels each way.
        QTest::newRow("a quarter") << rgba << false << QSize(403, 301) << QRectF(0, 0, 403, 301)
                                   << QRectF(0.25, 0, 100.75, 75.25) << QRect(0, 0, 120, 90) << false;
        QTest::newRow("grown, clear rows") << rgba << true << QSize(61, 40) << QRectF(0, 0, 61, 40)
                                           << QRectF(3.3, 2.2, 103.7, 68) << QRect(0, 0, 120, 80) << false;
        // The crop starts and ends between source pixels, so the pixels on its border are only
        // partly inside it.
        QTest::newRow("a cut with fractional edges") << rgba << false << QSize(200, 120) << QRectF(10.5, 7.25, 100.3, 60.6)
                                                     << QRectF(0, 0, 150, 91) << QRect(0, 0, 150, 91) << false;
        // The last column of the picture, one pixel wide: there is no neighbour to blend with
        // inside the crop, and reading to the right of it would leave the row.
        QTest::newRow("one column") << rgba << false << QSize(40, 30) << QRectF(39, 0, 1, 30) << QRectF(0, 0, 17, 45)
                                    << QRect(0, 0, 17, 45) << false;
        // Row 28 is one of the translucent ones, as 28 % 3 is 1. The crop must hold such a row,
        // since the test expects a clear pixel to be reported whenever `clearRows` is set.
        QTest::newRow("one row") << rgba << true << QSize(40, 30) << QRectF(0, 28, 40, 1) << QRectF(0, 0, 77, 9)
                                 << QRect(0, 0, 77, 9) << false;
        // The target runs from -20.5 to 379.5 across and from -10 to 250 down, past the clip on
        // each side, so the first pixel drawn lies well inside the scaled picture.
        QTest::newRow("clipped on every side") << rgba << false << QSize(300, 200) << QRectF(0, 0, 300, 200)
                                               << QRectF(-20.5, -10, 400, 260) << QRect(13, 9, 211, 130) << false;
        QTest::newRow("RGBX") << QImage::Format_RGBX8888 << false << QSize(99, 70) << QRectF(0, 0, 99, 70)
                              << QRectF(0, 0, 64.5, 45.5) << QRect(0, 0, 70, 50) << false;
        QTest::newRow("RGB32") << QImage::Format_RGB32 << false << QSize(99, 70) << QRectF(0, 0, 99, 70)
                               << QRectF(0, 0, 64.5, 45.5) << QRect(0, 0, 70, 50) << false;
        QTest::newRow("premultiplied, clear rows") << QImage::Format_ARGB32_Premultiplied << true << QSize(99, 70)
                                                   << QRectF(0, 0, 99, 70) << QRectF(0, 0, 150, 101) << QRect(0, 0, 150, 101) << false;
        // The flag goes to both axes. The target also starts left of the clip, so mirroring and
        // clipping have to agree on which source columns are cut off.
        QTest::newRow("mirrored both ways, cut") << rgba << true << QSize(200, 120) << QRectF(10.5, 7.25, 100.3, 60.6)
                                                 << QRectF(-3.5, 2.25, 150, 91) << QRect(0, 0, 150, 91) << true;
    }
    void vectorCodeAndStripsMatchThePlainCode() {
        QFETCH(QImage::Format, format);
        QFETCH(bool, clearRows);
        QFETCH(QSize, size);
        QFETCH(QRectF, crop);
        QFETCH(QRectF, target);
        QFETCH(QRect, clip);
        QFETCH(bool, mirrored);
        const QImage image = noise(size, format, clearRows);
        const PictureScaler scaler(image, crop, target, clip, mirrored, mirrored);
        const QRect covered = scaler.covered();
        // An empty rectangle would let the comparisons below pass without a pixel drawn.
        QVERIFY(!covered.isEmpty());
        QVERIFY(clip.contains(covered));

        Canvas plain(covered);
        // The end row is exclusive, while QRect::bottom() is the last row itself, hence the + 1.
        const bool opaque = scaler.scaleRows(covered.top(), covered.bottom() + 1, plain.row(covered.top()), plain.stride(),
                                             PictureScaler::Code::portable);
        // Checked before this canvas serves as the reference: the comparisons below include the
        // margins, so a clean margin here demands one of the vector code too.
        QVERIFY(plain.onlyCoveredWritten());
        QCOMPARE(opaque, !clearRows);
        for (const auto code : {PictureScaler::Code::avx2, PictureScaler::Code::ssse3}) {
            // Code that cannot run here is skipped, so a machine with neither kind checks the
            // portable pass alone.
            if (!PictureScaler::runs(code)) continue;
            // From single rows up to the whole height in one call. The last strip may ask for rows
            // past the end: with 100 covered rows and strips of 32 it starts at offset 96 and ends
            // at 128, and scaleRows has to stop at 100 by itself, or the margin words differ.
            for (int strip : {1, 7, 32, covered.height()}) {
                Canvas made(covered);
                // Gathers the answers of the strips. The call stands left of the && so that it
                // still runs, and draws, after another strip has reported a clear pixel.
                bool allOpaque = true;
                // Strips in reverse order: no strip may lean on rows another made before it.
                for (int first = covered.top() + (covered.height() - 1) / strip * strip; first >= covered.top();
                     first -= strip)
                    allOpaque = scaler.scaleRows(first, first + strip, made.row(first), made.stride(), code) && allOpaque;
                QVERIFY2(made.words == plain.words,
                         qPrintable(QString("%1, strips of %2 rows").arg(code == PictureScaler::Code::avx2 ? "AVX2" : "SSSE3").arg(strip)));
                QCOMPARE(allOpaque, opaque);
            }
        }
    }

    // On a smooth picture the rounding of weights does not matter: each pixel is Qt's, and so is
    // the set of pixels drawn.
    void aSmoothPictureIsQtsSmoothDraw_data() {
        QTest::addColumn<QRectF>("crop");
        QTest::addColumn<QRectF>("target");
        QTest::addColumn<bool>("mirrorColumns");
        QTest::addColumn<bool>("mirrorRows");
        QTest::newRow("shrunk") << QRectF(0, 0, 320, 240) << QRectF(1.4, 7.67, 211.3, 158.5) << false << false;
        // The target reaches beyond the 240 x 180 device on all four sides, so this row also
        // covers clipping.
        QTest::newRow("grown") << QRectF(0, 0, 320, 240) << QRectF(-30.5, -12.25, 500, 375) << false << false;
        QTest::newRow("a cut part") << QRectF(40.5, 30.25, 120, 90) << QRectF(2.5, 3.5, 230.75, 171.2) << false << false;
        QTest::newRow("mirrored across") << QRectF(40.5, 30.25, 120, 90) << QRectF(2.5, 3.5, 230.75, 171.2) << true << false;
        QTest::newRow("mirrored both ways") << QRectF(0, 0, 320, 240) << QRectF(1.4, 7.67, 211.3, 158.5) << true << true;
    }
    void aSmoothPictureIsQtsSmoothDraw() {
        QFETCH(QRectF, crop);
        QFETCH(QRectF, target);
        QFETCH(bool, mirrorColumns);
        QFETCH(bool, mirrorRows);
        QImage picture(320, 240, QImage::Format_RGBA8888);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixel(x, y, qRgb(x * 255 / 319, y * 255 / 239, (x + y) * 255 / 558));
        const QRect device(0, 0, 240, 180);
        QImage qt(device.size(), QImage::Format_ARGB32_Premultiplied);
        qt.fill(Qt::transparent);
        {
            QPainter p(&qt);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            // Flips about the target's centre, so the target maps onto itself. With a left edge of
            // 2.5 and a width of 230.75 the centre is 117.875, and 2.5 goes to 233.25, the right
            // edge.
            p.translate(target.center());
            p.scale(mirrorColumns ? -1 : 1, mirrorRows ? -1 : 1);
            p.translate(-target.center());
            p.drawImage(target, picture, crop);
        }
        QImage mine(device.size(), QImage::Format_ARGB32_Premultiplied);
        mine.fill(Qt::transparent);
        const PictureScaler scaler(picture, crop, target, device, mirrorColumns, mirrorRows);
        const QRect c = scaler.covered();
        // The output pointer must address the first covered pixel, not the start of the row, hence
        // 4 bytes for each column to its left.
        scaler.scaleRows(c.top(), c.bottom() + 1, mine.scanLine(c.top()) + 4 * c.left(), mine.bytesPerLine());
        int worst = 0;
        for (int y = 0; y < device.height(); ++y)
            for (int x = 0; x < device.width(); ++x) {
                const QRgb a = qt.pixel(x, y), b = mine.pixel(x, y);
                // The source is opaque and both images start transparent, so alpha 0 means that
                // the pixel was not drawn.
                QVERIFY2((qAlpha(a) == 0) == (qAlpha(b) == 0), qPrintable(QString("pixel %1, %2 drawn by one only").arg(x).arg(y)));
                worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                  std::abs(qBlue(a) - qBlue(b))});
            }
        QVERIFY2(worst <= 2, qPrintable(QString("off by %1").arg(worst)));
    }

    // Straight alpha is premultiplied as Qt premultiplies it; a clear pixel counts only in the rows
    // read.
    void clearPixelsArePremultipliedAndReported() {
        QImage picture(8, 6, QImage::Format_RGBA8888);
        picture.fill(QColor(10, 200, 30));
        // The one translucent pixel, in row 4. Premultiplied by 77 / 255 its colour comes to about
        // 60, 30, 15.
        picture.setPixelColor(5, 4, QColor(200, 100, 50, 77));
        const QImage premultiplied = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        for (const auto code : {PictureScaler::Code::best, PictureScaler::Code::portable}) {
            // Left unfilled, so the comparison with Qt's conversion also requires that every pixel
            // is written.
            QImage out(8, 6, QImage::Format_ARGB32_Premultiplied);
            const PictureScaler whole(picture, QRectF(0, 0, 8, 6), QRectF(0, 0, 8, 6), out.rect());
            QVERIFY(!whole.scaleRows(0, 6, out.bits(), out.bytesPerLine(), code));
            QCOMPARE(out, premultiplied);
            // The top four rows alone, drawn one to one.
            const PictureScaler top(picture, QRectF(0, 0, 8, 4), QRectF(0, 0, 8, 4), QRect(0, 0, 8, 4));
            // Rows 0 to 3 do not include the translucent pixel in row 4, so the same picture now
            // counts as opaque.
            QVERIFY(top.scaleRows(0, 4, out.bits(), out.bytesPerLine(), code));
        }
        QVERIFY(!PictureScaler::reads(QImage::Format_RGB888));
        // A format that cannot be read yields an empty covered rectangle. The crop, target and
        // clip are ones that draw the whole picture above, so only the format can be the cause.
        QVERIFY(PictureScaler(picture.convertToFormat(QImage::Format_RGB888), QRectF(0, 0, 8, 6), QRectF(0, 0, 8, 6),
                              QRect(0, 0, 8, 6))
                    .covered()
                    .isEmpty());
    }
};

QTEST_MAIN(PictureScalerTest)
#include "picture_scaler_test.moc"
