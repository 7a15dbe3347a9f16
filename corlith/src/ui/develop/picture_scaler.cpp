/*
 * Scales a cropped part of an image to device pixels by bilinear filtering, optionally mirrored,
 * writing premultiplied B, G, R, A bytes. The constructor turns the geometry into one table per
 * axis, giving each device pixel a source index and a weight in 64ths. scaleRows then works in two
 * passes: filterRow filters a source row across into 16-bit values, and a blend mixes two such
 * rows down to bytes. AVX2, SSSE3 and portable code share the same arithmetic, and each vector
 * loop passes its leftover pixels to the next simpler one. The table limits set in mapAxis are
 * what keep the vector loads and 16-bit multiplies within bounds.
 */
#include "ui/develop/picture_scaler.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The vector code relies on GCC and Clang features, the target attribute and the CPU check. SSE2
// belongs to every x86-64 processor and needs no check.
#define CORLITH_SCALER_X86 1
#include <immintrin.h>
#endif

namespace corlith::ui {

namespace {

// Channel weights are 64ths: a filtered channel (value times 64) fits 14 bits.
constexpr int kWeightOne = 64;

// Where each channel of the output (B, G, R, A in memory) lies in a source pixel.
struct Order {
    int at[4];
};
constexpr Order kFromRgba{{2, 1, 0, 3}};
constexpr Order kFromBgra{{0, 1, 2, 3}};

bool rowOpaquePortable(const uchar* line, int width) {
    // ANDing the pixels together leaves an alpha byte at 255 only if it was 255 in each of them,
    // so one test at the end covers the row.
    std::uint64_t all = ~std::uint64_t(0);
    int x = 0;
    for (; x + 2 <= width; x += 2) {
        std::uint64_t v;
        std::memcpy(&v, line + 4 * x, 8);
        all &= v;
    }
    bool opaque = (all & 0xff000000ff000000ull) == 0xff000000ff000000ull;
    // An odd width leaves one pixel that the steps of two did not reach.
    if (x < width) opaque = opaque && line[4 * x + 3] == 255;
    return opaque;
}

// Straight alpha to premultiplied, by Qt's own rounding; the bytes stay in RGBA order.
void premultiplyRgba(const uchar* from, int width, uchar* to) {
    for (int x = 0; x < width; ++x) {
        const uchar* p = from + 4 * x;
        const QRgb pm = qPremultiply(qRgba(p[0], p[1], p[2], p[3]));
        uchar* q = to + 4 * x;
        q[0] = uchar(qRed(pm));
        q[1] = uchar(qGreen(pm));
        q[2] = uchar(qBlue(pm));
        q[3] = uchar(qAlpha(pm));
    }
}

void filterPortable(const uchar* line, int width, const std::int32_t* index, const std::uint8_t* weight, int n,
                    const Order& order, std::int16_t* out) {
    for (int i = 0; i < n; ++i) {
        const uchar* p = line + 4 * index[i];
        // The clamp keeps the second sample inside the row; in a span one pixel wide both samples
        // are the same pixel.
        const uchar* q = line + 4 * std::min(index[i] + 1, width - 1);
        const int w1 = weight[i], w0 = kWeightOne - w1;
        // The result stays 64 times too large so that no precision is lost before the vertical
        // blend: 100 and 200 with weight 16 give 100 * 48 + 200 * 16 = 8000, which stands for 125.
        // The maximum is 255 * 64 = 16320.
        for (int c = 0; c < 4; ++c) out[4 * i + c] = std::int16_t(p[order.at[c]] * w0 + q[order.at[c]] * w1);
    }
}

// a + (b - a) * v / 64, rounded as the vector code's multiply rounds, then back to 8 bits.
void blendPortable(const std::int16_t* a, const std::int16_t* b, int v, int lanes, uchar* out) {
    // v / 64 as a 15-bit fraction. For a = 6400, b = 12800 and v = 16, m is 8192, the added part
    // 1600 and mixed 8000; (8000 + 32) >> 6 then gives 125.
    const int m = v * 512;
    for (int c = 0; c < lanes; ++c) {
        const int mixed = a[c] + ((int(b[c] - a[c]) * m + 16384) >> 15);
        out[c] = uchar((mixed + 32) >> 6);
    }
}

#if defined(CORLITH_SCALER_X86)

bool hasSsse3() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return has;
}

bool rowOpaqueSse2(const uchar* line, int width) {
    __m128i all = _mm_set1_epi8(-1);
    int x = 0;
    for (; x + 4 <= width; x += 4) all = _mm_and_si128(all, _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + 4 * x)));
    // The byte mask has one bit per byte, and 0x8888 selects bytes 3, 7, 11 and 15, the alphas of
    // four pixels.
    const bool opaque = (_mm_movemask_epi8(_mm_cmpeq_epi8(all, _mm_set1_epi8(-1))) & 0x8888) == 0x8888;
    return opaque && (x == width || rowOpaquePortable(line + 4 * x, width - x));
}

// The sample pairs of device pixels i and i + 1 side by side: 8 bytes of two source pixels each.
inline __m128i loadPairs(const uchar* line, const std::int32_t* index, int i) {
    // Eight bytes are read from each index, the pixel there and the one after it. The index must
    // therefore be at most the span width less 2, which mapAxis ensures when asked for pairs.
    const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + 4 * index[i]));
    return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(first), reinterpret_cast<const double*>(line + 4 * index[i + 1])));
}

// A byte shuffle of two sample pairs that interleaves each pair channel by channel, in the
// output's order.
inline __m128i interleaveMask(bool rgbaOrder) {
    // In RGBA order, bytes 2 and 6 are the blues of a pair's two pixels, then come the greens,
    // reds and alphas; the last eight entries do the same for the second pair.
    return rgbaOrder ? _mm_setr_epi8(2, 6, 1, 5, 0, 4, 3, 7, 10, 14, 9, 13, 8, 12, 11, 15)
                     : _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
}

// Two device pixels a step: both sample pairs loaded side by side, their bytes interleaved, then
// one multiply-add per pair.
__attribute__((target("ssse3"))) void filterSsse3(const uchar* line, int width, const std::int32_t* index,
                                                   const std::uint8_t* weights, const std::uint8_t* weight, int n,
                                                   bool rgbaOrder, std::int16_t* out) {
    const __m128i interleave = interleaveMask(rgbaOrder);
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        const __m128i pairs = loadPairs(line, index, i);
        // Eight weight bytes belong to each device pixel, so this load covers two pixels.
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 8 * i));
        // The multiply-add takes unsigned pixel bytes first and signed weight bytes second. A
        // weight of 64 fits a signed byte, and sums of at most 16320 cannot saturate.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_maddubs_epi16(_mm_shuffle_epi8(pairs, interleave), w));
    }
    // An odd last pixel goes to the portable code, which takes the table with one weight per pixel
    // instead of eight.
    if (i < n) filterPortable(line, width, index + i, weight + i, n - i, rgbaOrder ? kFromRgba : kFromBgra, out + 4 * i);
}

__attribute__((target("ssse3"))) inline __m128i mixSsse3(const std::int16_t* a, const std::int16_t* b, __m128i m) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    // The rounding multiply computes (difference * m + 16384) >> 15, exactly as blendPortable
    // does, so the choice of code does not change the bytes.
    const __m128i mixed = _mm_add_epi16(x, _mm_mulhrs_epi16(_mm_sub_epi16(y, x), m));
    return _mm_srli_epi16(_mm_add_epi16(mixed, _mm_set1_epi16(32)), 6);
}

__attribute__((target("ssse3"))) void blendSsse3(const std::int16_t* a, const std::int16_t* b, int v, int lanes,
                                                  uchar* out) {
    // v must stay below 64: 63 * 512 = 32256 fits a signed 16-bit lane, but 64 * 512 = 32768 does
    // not.
    const __m128i m = _mm_set1_epi16(short(v * 512));
    int c = 0;
    for (; c + 16 <= lanes; c += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c),
                         _mm_packus_epi16(mixSsse3(a + c, b + c, m), mixSsse3(a + c + 8, b + c + 8, m)));
    if (c < lanes) blendPortable(a + c, b + c, v, lanes - c, out + c);
}

bool hasAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

// Four device pixels a step, as the SSSE3 code does two.
__attribute__((target("avx2"))) void filterAvx2(const uchar* line, int width, const std::int32_t* index,
                                                 const std::uint8_t* weights, const std::uint8_t* weight, int n,
                                                 bool rgbaOrder, std::int16_t* out) {
    // The 256-bit shuffle works within each 128-bit half, so both halves get the same mask.
    const __m256i interleave = _mm256_broadcastsi128_si256(interleaveMask(rgbaOrder));
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        // Pixels i and i + 1 fill the low half, i + 2 and i + 3 the high half. The filtered values
        // thus come out in device order and need no permutation.
        const __m256i pairs =
            _mm256_inserti128_si256(_mm256_castsi128_si256(loadPairs(line, index, i)), loadPairs(line, index, i + 2), 1);
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + 8 * i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), _mm256_maddubs_epi16(_mm256_shuffle_epi8(pairs, interleave), w));
    }
    // Up to three pixels remain; the SSSE3 code takes two of them and passes a last one on.
    if (i < n) filterSsse3(line, width, index + i, weights + 8 * i, weight + i, n - i, rgbaOrder, out + 4 * i);
}

__attribute__((target("avx2"))) inline __m256i mixAvx2(const std::int16_t* a, const std::int16_t* b, __m256i m) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
    const __m256i mixed = _mm256_add_epi16(x, _mm256_mulhrs_epi16(_mm256_sub_epi16(y, x), m));
    return _mm256_srli_epi16(_mm256_add_epi16(mixed, _mm256_set1_epi16(32)), 6);
}

__attribute__((target("avx2"))) void blendAvx2(const std::int16_t* a, const std::int16_t* b, int v, int lanes,
                                                uchar* out) {
    const __m256i m = _mm256_set1_epi16(short(v * 512));
    int c = 0;
    for (; c + 32 <= lanes; c += 32) {
        // Packing works within each 128-bit half: the four 8-byte pieces come out in the order
        // 0, 2, 1, 3 and are put back.
        const __m256i packed = _mm256_packus_epi16(mixAvx2(a + c, b + c, m), mixAvx2(a + c + 16, b + c + 16, m));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c), _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)));
    }
    if (c < lanes) blendSsse3(a + c, b + c, v, lanes - c, out + c);
}

#endif

}  // namespace

bool PictureScaler::runs(Code code) {
#if defined(CORLITH_SCALER_X86)
    if (code == Code::avx2) return hasAvx2();
    if (code == Code::ssse3) return hasSsse3();
#endif
    return code == Code::best || code == Code::portable;
}

PictureScaler::Code PictureScaler::resolve(Code code) {
    // Never returns best, nor a code this processor cannot run: an unsupported request falls back
    // to portable, so callers can branch on the result directly.
    if (code == Code::best) {
        if (runs(Code::avx2)) return Code::avx2;
        if (runs(Code::ssse3)) return Code::ssse3;
        return Code::portable;
    }
    return runs(code) ? code : Code::portable;
}

bool PictureScaler::reads(QImage::Format format) {
    // All four formats use four bytes a pixel with alpha or filler last in memory. Straight-alpha
    // ARGB32 is refused, because filterRow premultiplies only rows in RGBA order.
    return format == QImage::Format_RGBA8888 || format == QImage::Format_RGBX8888 || format == QImage::Format_RGB32 ||
           format == QImage::Format_ARGB32_Premultiplied;
}

PictureScaler::Axis PictureScaler::mapAxis(double cropStart, double cropEnd, int lo, int hi, double targetStart,
                                           double targetEnd, int clipStart, int clipEnd, bool pairs, bool mirrored) {
    Axis a;
    // Edges rounded half away from zero, as the raster engine rounds a rectangle it fills.
    a.first = std::max(clipStart, int(std::lround(targetStart)));
    const int last = std::min(clipEnd, int(std::lround(targetEnd)));
    if (last <= a.first || hi <= lo || !(targetEnd > targetStart)) return a;
    // Source pixels per device pixel. A crop of 0 to 200 on a target of 0 to 100 gives 2, so
    // device pixel 0 samples position 1.0.
    const double step = (cropEnd - cropStart) / (targetEnd - targetStart);
    a.index.reserve(std::size_t(last - a.first));
    a.weight.reserve(std::size_t(last - a.first));
    for (int i = a.first; i < last; ++i) {
        const double along = (i + 0.5 - targetStart) * step;
        // The half is taken off because pixel k has its centre at k + 0.5. In that example s is
        // 0.5, giving index 0 and weight 32, an even mix of pixels 0 and 1; mirrored, s is 198.5,
        // giving index 198.
        const double s = (mirrored ? cropEnd - along : cropStart + along) - 0.5;
        const double whole = std::floor(s);
        int at = int(whole);
        int w = int(std::lround((s - whole) * kWeightOne));
        // A fraction such as 0.995 rounds up to 64, which is the next pixel taken whole. Carrying
        // it over keeps weights at 0 to 63 here.
        if (w == kWeightOne) {
            ++at;
            w = 0;
        }
        // Beyond either end the edge pixel is repeated, so nothing from outside the crop is mixed
        // in.
        if (at < lo) {
            at = lo;
            w = 0;
        }
        if (at >= hi - 1) {
            at = hi - 1;
            w = 0;
            // The last pixel has no right neighbour to load. With hi = 10, pixel 9 is expressed as
            // the pair 8 and 9 with weight 64, which is all of pixel 9, and the load stays inside
            // the span.
            if (pairs) {
                at = hi - 2;
                w = kWeightOne;
            }
        }
        // Stored relative to lo, so the same index works on the image row and on a premultiplied
        // copy of the span.
        a.index.push_back(at - lo);
        a.weight.push_back(std::uint8_t(w));
    }
    return a;
}

bool PictureScaler::madeFor(const QImage& image, const QRectF& crop, const QRectF& target, const QRect& clip,
                            bool mirrorColumns, bool mirrorRows) const {
    // Geometry and layout are compared but not the pixels or their address, so true says that the
    // tables fit, not that bits_ points into this image.
    return image.size() == imageSize_ && image.format() == format_ && image.bytesPerLine() == stride_ &&
           crop == crop_ && target == target_ && clip == clip_ && mirrorColumns == mirrorColumns_ &&
           mirrorRows == mirrorRows_;
}

PictureScaler::PictureScaler(const QImage& image, const QRectF& crop, const QRectF& target, const QRect& clip,
                             bool mirrorColumns, bool mirrorRows)
    : imageSize_(image.size()), format_(image.format()), crop_(crop), target_(target), clip_(clip),
      mirrorColumns_(mirrorColumns), mirrorRows_(mirrorRows), stride_(image.bytesPerLine()) {
    if (image.isNull() || !reads(image.format())) return;
    const QRectF part = crop.intersected(QRectF(0, 0, image.width(), image.height()));
    if (part.isEmpty() || target.isEmpty() || clip.isEmpty()) return;
    const QImage::Format format = image.format();
    rgbaOrder_ = format == QImage::Format_RGBA8888 || format == QImage::Format_RGBX8888;
    mayBeClear_ = format == QImage::Format_RGBA8888 || format == QImage::Format_ARGB32_Premultiplied;
    // Points into the image's own memory without a copy, so those pixels must stay in place for as
    // long as rows are scaled from them.
    bits_ = image.constBits();
    // Widened to whole pixels so that partly covered ones count: a part from 10.3 to 20.2 uses
    // columns 10 to 20, with right = 21 exclusive.
    const int left = std::max(0, int(std::floor(part.left()))), right = std::min(image.width(), int(std::ceil(part.right())));
    const int top = std::max(0, int(std::floor(part.top()))), bottom = std::min(image.height(), int(std::ceil(part.bottom())));
    // QRect's right is its last column, while mapAxis expects an exclusive end, hence the + 1.
    // Pairs need a span of at least two pixels.
    columns_ = mapAxis(part.left(), part.right(), left, right, target.left(), target.right(), clip.left(),
                       clip.right() + 1, right - left >= 2, mirrorColumns);
    // Rows are mapped without pairs, which keeps their weights below 64 as the 16-bit blends
    // require.
    rows_ = mapAxis(part.top(), part.bottom(), top, bottom, target.top(), target.bottom(), clip.top(), clip.bottom() + 1,
                    false, mirrorRows);
    if (columns_.index.empty() || rows_.index.empty()) return;
    spanStart_ = left;
    spanWidth_ = right - left;
    rowStart_ = top;
    covered_ = QRect(columns_.first, rows_.first, int(columns_.index.size()), int(rows_.index.size()));
    // Each weight is spread to four (left, right) byte pairs, one per channel, for the vector
    // multiply-add: weight 16 becomes 48, 16 four times over.
    columnWeights_.resize(columns_.weight.size() * 8);
    for (std::size_t i = 0; i < columns_.weight.size(); ++i)
        for (int c = 0; c < 4; ++c) {
            columnWeights_[i * 8 + 2 * c] = std::uint8_t(kWeightOne - columns_.weight[i]);
            columnWeights_[i * 8 + 2 * c + 1] = columns_.weight[i];
        }
}

bool PictureScaler::filterRow(int row, std::int16_t* out, std::vector<std::uint8_t>& scratch, Code code) const {
    const uchar* line = bits_ + qsizetype(rowStart_ + row) * stride_ + qsizetype(spanStart_) * 4;
    const int n = int(columns_.index.size());
    // Vector loads take two pixels at once, so a span one pixel wide always uses the portable
    // filter.
    const Code use = spanWidth_ >= 2 ? resolve(code) : Code::portable;
    bool opaque = true;
    if (mayBeClear_) {
#if defined(CORLITH_SCALER_X86)
        opaque = code != Code::portable ? rowOpaqueSse2(line, spanWidth_) : rowOpaquePortable(line, spanWidth_);
#else
        opaque = rowOpaquePortable(line, spanWidth_);
#endif
        // Only straight-alpha RGBA gets here with a clear pixel. It has to be premultiplied before
        // filtering, or the colour of transparent pixels would bleed into their neighbours.
        if (!opaque && rgbaOrder_) {
            scratch.resize(std::size_t(spanWidth_) * 4);
            premultiplyRgba(line, spanWidth_, scratch.data());
            line = scratch.data();
        }
    }
#if defined(CORLITH_SCALER_X86)
    if (use == Code::avx2) {
        filterAvx2(line, spanWidth_, columns_.index.data(), columnWeights_.data(), columns_.weight.data(), n,
                   rgbaOrder_, out);
        return opaque;
    }
    if (use == Code::ssse3) {
        filterSsse3(line, spanWidth_, columns_.index.data(), columnWeights_.data(), columns_.weight.data(), n,
                    rgbaOrder_, out);
        return opaque;
    }
#endif
    filterPortable(line, spanWidth_, columns_.index.data(), columns_.weight.data(), n,
                   rgbaOrder_ ? kFromRgba : kFromBgra, out);
    return opaque;
}

bool PictureScaler::scaleRows(int first, int last, uchar* out, qsizetype stride, Code code) const {
    // Rows are clamped to the covered area, and out receives the clamped first row, not the one
    // passed in. Each line starts at the first covered column. The working buffers are local, so a
    // call changes nothing in the scaler.
    first = std::max(first, covered_.top());
    last = std::min(last, covered_.bottom() + 1);
    if (last <= first) return true;
    const int n = int(columns_.index.size());
    const std::size_t lanes = std::size_t(n) * 4;
    const Code use = resolve(code);
    // The two filtered picture rows last made: neighbouring device rows mostly share one.
    std::vector<std::int16_t> held(2 * lanes);
    std::int16_t* slot[2] = {held.data(), held.data() + lanes};
    int heldRow[2] = {-1, -1};
    std::vector<std::uint8_t> scratch;
    bool opaque = true;
    auto filtered = [&](int row, int keep) -> const std::int16_t* {
        for (int s = 0; s < 2; ++s)
            if (heldRow[s] == row) return slot[s];
        // Overwrites the slot that does not hold the other row of the current pair. Going from
        // rows 5 and 6 to 6 and 7, row 6 is found and row 7 replaces row 5.
        const int s = heldRow[0] == keep ? 1 : 0;
        // The call stands before the && on purpose: the other way round, one row with transparency
        // would stop all later rows from being filtered.
        opaque = filterRow(row, slot[s], scratch, code) && opaque;
        heldRow[s] = row;
        return slot[s];
    };
    for (int y = first; y < last; ++y) {
        const std::size_t k = std::size_t(y - rows_.first);
        const int r0 = rows_.index[k], v = rows_.weight[k];
        // With weight 0 a single row is enough, and r0 + 1 is not touched; at the bottom edge it
        // would lie past the last row of the crop.
        const int r1 = v != 0 ? r0 + 1 : r0;
        const std::int16_t* a = filtered(r0, r1);
        const std::int16_t* b = r1 == r0 ? a : filtered(r1, r0);
        uchar* line = out + qsizetype(y - first) * stride;
#if defined(CORLITH_SCALER_X86)
        if (use == Code::avx2) {
            blendAvx2(a, b, v, int(lanes), line);
            continue;
        }
        if (use == Code::ssse3) {
            blendSsse3(a, b, v, int(lanes), line);
            continue;
        }
#endif
        blendPortable(a, b, v, int(lanes), line);
    }
    // True when no source row used had transparency within the span, or when the format cannot
    // carry any.
    return opaque;
}

}  // namespace corlith::ui
