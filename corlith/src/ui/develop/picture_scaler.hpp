// PictureScaler: the develop picture scaled smoothly onto device pixels for the viewport's kept
// frame. It reads the preview's bytes as the core sends them (RGBA, straight alpha) and writes
// premultiplied ARGB rows in the same pass, so a new picture is never converted whole before it
// is shown; rows are independent, so strips of one frame can be made side by side.
//
// Sampling is bilinear between pixel centres, clamped to the shown part of the picture, and the
// device pixels made are those inside the target's rounded edges and the clip, as a smooth
// QPainter::drawImage of that part samples and fills. Positions are kept to a 64th of a pixel.
#pragma once

#include <QImage>
#include <QRect>
#include <QRectF>

#include <cstdint>
#include <vector>

namespace corlith::ui {

class PictureScaler {
public:
    // Which code makes the rows: the widest the processor runs, that of one vector width, or plain
    // C++, the reference every vector code matches byte for byte. A width the processor lacks
    // falls back to plain C++.
    enum class Code { best, avx2, ssse3, portable };
    static bool runs(Code code);

    // The pixel formats it reads: RGBA8888 and RGBX8888 (straight alpha), RGB32 and
    // ARGB32_Premultiplied.
    static bool reads(QImage::Format format);

    // `crop` (picture pixels, within the image) drawn into `target` (device pixels), made only
    // inside `clip`; mirrored, the crop's first column (row) lands at the target's last. The image
    // must outlive the scaler.
    PictureScaler(const QImage& image, const QRectF& crop, const QRectF& target, const QRect& clip,
                  bool mirrorColumns = false, bool mirrorRows = false);

    // The device pixels it makes; empty when nothing shows.
    QRect covered() const { return covered_; }

    // Whether it was made for this drawing: an image of this size, format and row length, and
    // the same crop, target, clip and mirroring. Such a scaler serves another image of the kind
    // through repoint(), without mapping its rows and columns again.
    bool madeFor(const QImage& image, const QRectF& crop, const QRectF& target, const QRect& clip, bool mirrorColumns,
                 bool mirrorRows) const;
    // Reads `image` from now on; it is of the kind madeFor() accepts and must outlive the scaler.
    void repoint(const QImage& image) { bits_ = image.constBits(); }

    // Makes the device rows [first, last) of covered() into `out`, which points at the pixel
    // (covered().left(), first), rows `stride` bytes apart. True when every picture pixel of the
    // rows it read is opaque. Calls may run side by side.
    bool scaleRows(int first, int last, uchar* out, qsizetype stride, Code code = Code::best) const;

private:
    struct Axis {
        int first = 0;                      // the first device pixel made
        std::vector<std::int32_t> index;    // per device pixel: its first sample, from the span's start
        std::vector<std::uint8_t> weight;   // per device pixel: 64ths on the sample after it
    };
    // Device pixels from the rounded targetStart up to the rounded targetEnd and in [clipStart, clipEnd), sampling
    // the picture's [cropStart, cropEnd), whose whole pixels are [lo, hi). With `pairs`, every
    // pixel's two samples lie in the span, the last one taken as the second of its neighbour.
    static Axis mapAxis(double cropStart, double cropEnd, int lo, int hi, double targetStart, double targetEnd,
                        int clipStart, int clipEnd, bool pairs, bool mirrored);

    static Code resolve(Code code);
    // One picture row, premultiplied when it is not opaque already, filtered across into 14-bit
    // channels in the output's order; false when a pixel of it is not opaque.
    bool filterRow(int row, std::int16_t* out, std::vector<std::uint8_t>& scratch, Code code) const;

    // What it was made for.
    QSize imageSize_;
    QImage::Format format_ = QImage::Format_Invalid;
    QRectF crop_;
    QRectF target_;
    QRect clip_;
    bool mirrorColumns_ = false;
    bool mirrorRows_ = false;

    const uchar* bits_ = nullptr;
    qsizetype stride_ = 0;
    bool rgbaOrder_ = false;    // bytes R, G, B, A with straight alpha; else premultiplied B, G, R, A
    bool mayBeClear_ = false;   // whether the format can hold pixels that are not opaque
    int spanStart_ = 0;         // the picture columns read: [spanStart_, spanStart_ + spanWidth_)
    int spanWidth_ = 0;
    int rowStart_ = 0;          // the picture rows read start here
    QRect covered_;
    Axis columns_;
    Axis rows_;
    // Per device column, 8 bytes: the two samples' weights, once for each channel.
    std::vector<std::uint8_t> columnWeights_;
};

}  // namespace corlith::ui
