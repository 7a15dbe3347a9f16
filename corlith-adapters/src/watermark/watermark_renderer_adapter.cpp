/*
 * Draws a list of watermark layers onto a copy of a picture. Each layer is turned into
 * straight-alpha RGBA8 from a text template, a raster file or an SVG file, then sized against the
 * picture's width, anchored, optionally tiled, and blended. Layers go on in list order, each over
 * the result of the ones before, and the first error ends the render without returning a partial
 * picture. The limits on file size and dimensions are applied while the layer's source is loaded,
 * and later steps clip to the picture.
 */
#include "watermark/watermark_renderer_adapter.hpp"

#include <fontconfig/fontconfig.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "domain/export/lanczos.hpp"
#include "domain/image/image_loader.hpp"
#include "domain/image/srgb.hpp"
#include "domain/name_template/name_template.hpp"
#include "watermark/svg_raster.hpp"
#include "watermark/svg_safety.hpp"

namespace corlith::adapters {

namespace {

namespace fs = std::filesystem;
using errors::IoError;
using errors::WatermarkError;
using ports::Rgba8Image;

// Stands where an asset's path would go in errors from the generated document.
const std::string kTextLayerName = "<text-layer>";

std::string decimal(std::uint64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string lower_ascii(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// Picks a family by preference: Arial, then DejaVu Sans, then the first listed family with "sans"
// in its name, and last the generic name. The whole list is read before choosing, so the order in
// which fontconfig reports faces does not affect the first two choices.
std::string choose_sans_serif_family() {
    FcInit();
    std::vector<std::string> families;  // the first family name of each face, in listing order
    bool arial = false, dejavu = false;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    if (set != nullptr) {
        for (int i = 0; i < set->nfont; ++i) {
            FcChar8* name = nullptr;
            // A face can carry several family names. All are compared with the two preferred
            // names, but only the first is kept for the later search.
            for (int k = 0; FcPatternGetString(set->fonts[i], FC_FAMILY, k, &name) == FcResultMatch; ++k) {
                const std::string family = lower_ascii(reinterpret_cast<const char*>(name));
                if (family == "arial") arial = true;
                if (family == "dejavu sans") dejavu = true;
                // The string belongs to the font set, so it is copied before the set is destroyed
                // below.
                if (k == 0) families.emplace_back(reinterpret_cast<const char*>(name));
            }
        }
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    if (arial) return "Arial";
    if (dejavu) return "DejaVu Sans";
    for (const auto& f : families) {
        if (lower_ascii(f).find("sans") != std::string::npos) return f;
    }
    return "sans-serif";
}

// Drops the fraction, so callers round first in the direction they need. NaN and negatives give 0,
// and values too large for the type give its maximum.
std::uint32_t saturate_u32(double v) {
    if (!(v > 0.0)) return 0;
    return v >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(v);
}

std::size_t scalar_count(std::string_view s) {
    std::size_t n = 0;
    // Counts the bytes that do not continue a UTF-8 sequence, which gives one per code point: a
    // two-byte accented letter counts once, while a separate combining mark adds one of its own.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

std::string escape_xml(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        // Each input character is handled once, so an ampersand written as part of a replacement
        // is not escaped again.
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

// The shortest decimal form of an f32 without an exponent: 48, 12.5.
std::string shortest(float v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

// width = max(ceil(n * size * 0.65 + size), 1), height = max(ceil(size * 1.6), 1), in f32.
void text_canvas(std::size_t n, float size, std::uint32_t& w, std::uint32_t& h) {
    // An estimate made from the character count, not from font metrics. Ten characters at size 48
    // give 312 + 48 = 360 wide, and 76.8 rounds up to 77 high.
    const float fw = std::ceil(static_cast<float>(n) * size * 0.65f + size);
    const float fh = std::ceil(size * 1.6f);
    w = std::max<std::uint32_t>(saturate_u32(fw), 1);
    h = std::max<std::uint32_t>(saturate_u32(fh), 1);
}

// The smallest rectangle holding every pixel with alpha; the whole image when there is none.
Rgba8Image crop_to_alpha(Rgba8Image img) {
    // The bounds start inside out, so they stay that way when no pixel has alpha, and the test
    // after the loop sees it. The right and bottom edges are exclusive: visible columns 3 to 7
    // give x0 = 3, x1 = 8 and a width of 5.
    std::uint32_t x0 = img.width, y0 = img.height, x1 = 0, y1 = 0;
    for (std::uint32_t y = 0; y < img.height; ++y) {
        const std::uint8_t* row = img.pixels.data() + static_cast<std::size_t>(y) * img.width * 4;
        for (std::uint32_t x = 0; x < img.width; ++x) {
            if (row[x * 4 + 3] == 0) continue;
            x0 = std::min(x0, x);
            x1 = std::max(x1, x + 1);
            y0 = std::min(y0, y);
            y1 = std::max(y1, y + 1);
        }
    }
    if (x1 <= x0 || y1 <= y0) return img;
    if (x0 == 0 && y0 == 0 && x1 == img.width && y1 == img.height) return img;
    Rgba8Image out{std::vector<std::uint8_t>(static_cast<std::size_t>(x1 - x0) * (y1 - y0) * 4), x1 - x0, y1 - y0};
    for (std::uint32_t y = y0; y < y1; ++y) {
        std::copy_n(img.pixels.data() + (static_cast<std::size_t>(y) * img.width + x0) * 4, static_cast<std::size_t>(out.width) * 4,
                    out.pixels.data() + static_cast<std::size_t>(y - y0) * out.width * 4);
    }
    return out;
}

// The loader's linear light back to the 8-bit sRGB samples (exact for 8-bit sources).
std::uint8_t linear_to_byte(float v, const float* table) {
    // Finds the first table entry not below the value, so the table must be in ascending order.
    // The nearer of that entry and the one before it wins, and a tie goes to the higher byte.
    // Values beyond the ends give 0 or 255.
    const float* hit = std::lower_bound(table, table + 256, v);
    if (hit == table) return 0;
    if (hit == table + 256) return 255;
    const auto i = static_cast<std::uint8_t>(hit - table);
    return (*hit - v) <= (v - *(hit - 1)) ? i : static_cast<std::uint8_t>(i - 1);
}

std::uint8_t unit_to_byte(float v) {
    // Rounds to the nearest step, so 0.5 becomes 128. NaN fails the next test and becomes 0.
    const float r = std::round(v * 255.0f);
    if (!(r > 0.0f)) return 0;
    return r >= 255.0f ? 255 : static_cast<std::uint8_t>(r);
}

// Cropping to the visible pixels makes scale and anchor apply to the lettering itself and not to
// the estimated canvas, which usually has blank space around it.
std::expected<Rgba8Image, WatermarkError> text_layer(const ports::WatermarkText& t, const ports::NameTemplateContext& ctx) {
    const std::string expanded = name_template::render_name_template(t.text, ctx);
    const watermark::TextDocument doc =
        watermark::text_document(expanded, t.font_size, WatermarkRendererAdapter::kMaxSvgSide);
    // No side limit is passed, because text_document has already fitted the canvas to kMaxSvgSide.
    auto raster = watermark::rasterize_svg(doc.svg, kTextLayerName, std::nullopt);
    if (!raster) return std::unexpected(WatermarkError::text_render(raster.error().display()));
    return crop_to_alpha(std::move(*raster));
}

std::expected<std::uint64_t, WatermarkError> asset_size(const std::string& path) {
    std::error_code ec;
    // The error_code form reports a missing or unreadable file as a value where the other overload
    // would throw.
    const std::uint64_t size = fs::file_size(path, ec);
    if (ec) return std::unexpected(WatermarkError::asset_read(path, IoError::from(ec)));
    return size;
}

// The byte limit is applied before decoding; the side limit has to wait until the decoder has
// reported the dimensions.
std::expected<Rgba8Image, WatermarkError> raster_layer(const std::string& path) {
    auto size = asset_size(path);
    if (!size) return std::unexpected(size.error());
    if (*size > WatermarkRendererAdapter::kMaxRasterBytes) {
        return std::unexpected(WatermarkError::asset_too_large(path, WatermarkRendererAdapter::kMaxRasterBytes));
    }
    auto loaded = image::ImageFileLoader{}.decode_image_file(path);
    if (!loaded) return std::unexpected(WatermarkError::asset_decode(path, loaded.error().text));
    if (loaded->width > WatermarkRendererAdapter::kMaxRasterSide || loaded->height > WatermarkRendererAdapter::kMaxRasterSide) {
        return std::unexpected(WatermarkError::asset_dimensions(path, WatermarkRendererAdapter::kMaxRasterSide));
    }
    Rgba8Image out{std::vector<std::uint8_t>(loaded->pixels.size()), loaded->width, loaded->height};
    const float* curve = image::srgb_table_u8();
    // Each pixel writes only its own four bytes, so the ranges can run side by side without
    // locking.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, out.pixels.size() / 4), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            for (int c = 0; c < 3; ++c) out.pixels[i * 4 + c] = linear_to_byte(loaded->pixels[i * 4 + c], curve);
            // Alpha is a plain fraction and not sRGB-encoded, so it is scaled directly and does
            // not go through the table.
            out.pixels[i * 4 + 3] = unit_to_byte(loaded->pixels[i * 4 + 3]);
        }
    });
    return out;
}

std::expected<Rgba8Image, WatermarkError> svg_layer(const std::string& path) {
    const auto too_large = [&](std::uint64_t bytes) {
        return std::unexpected(WatermarkError::unsafe_svg(path, "file is " + decimal(bytes) + " bytes, exceeding the " +
                                                                    decimal(WatermarkRendererAdapter::kMaxSvgBytes) +
                                                                    " byte limit"));
    };
    // The size is known before reading, so a huge file is never read whole.
    auto size = asset_size(path);
    if (!size) return std::unexpected(size.error());
    if (*size > WatermarkRendererAdapter::kMaxSvgBytes) return too_large(*size);
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(WatermarkError::asset_read(path, IoError::from(std::make_error_code(std::errc::io_error))));
    std::string bytes;
    // One byte more than the limit is requested, so a file that grew after its size was taken is
    // still noticed, without reading all of it.
    bytes.resize(WatermarkRendererAdapter::kMaxSvgBytes + 1);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the buffer sets the end and fail bits, which is the normal case here;
    // only bad() means a read error. gcount then gives the true length.
    if (in.bad()) return std::unexpected(WatermarkError::asset_read(path, IoError::from(std::make_error_code(std::errc::io_error))));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > WatermarkRendererAdapter::kMaxSvgBytes) return too_large(bytes.size());
    // This has to pass before the bytes reach the renderer.
    if (auto problem = watermark::svg_safety_problem(bytes)) return std::unexpected(WatermarkError::unsafe_svg(path, *problem));
    return watermark::rasterize_svg(bytes, path, WatermarkRendererAdapter::kMaxSvgSide);
}

// Visitor that picks the loader for a layer's source. It holds the context by reference, so it
// must not outlive the render call; only text layers use it.
struct LayerSource {
    const ports::NameTemplateContext& ctx;
    std::expected<Rgba8Image, WatermarkError> operator()(const ports::WatermarkText& t) const { return text_layer(t, ctx); }
    std::expected<Rgba8Image, WatermarkError> operator()(const ports::WatermarkRaster& r) const { return raster_layer(r.path); }
    std::expected<Rgba8Image, WatermarkError> operator()(const ports::WatermarkSvg& s) const { return svg_layer(s.path); }
};

// The top-left corners of every copy that reaches into the picture.
std::vector<watermark::Point> copies(const ports::WatermarkTiling& tiling, watermark::Point at, std::uint32_t W, std::uint32_t H,
                                     std::uint32_t w, std::uint32_t h) {
    const auto* tile = std::get_if<ports::WatermarkTile>(&tiling);
    // An untiled layer gives its one point even when that lies outside the picture, and blend then
    // draws nothing.
    if (tile == nullptr) return {at};
    // Steps are at least one pixel: sizes are at least 1 and the gaps unsigned.
    const std::int64_t sx = static_cast<std::int64_t>(w) + tile->horizontal_gap;
    const std::int64_t sy = static_cast<std::int64_t>(h) + tile->vertical_gap;
    // The first copy whose far edge lies past 0; copies before it cannot show.
    const auto first = [](std::int64_t start, std::int64_t size, std::int64_t step) {
        // With start -250, size 100 and step 120 the far edge is at -150, so two steps are added
        // and the first copy begins at -10. A far edge exactly on 0 shows nothing and also moves
        // on. A start that already shows is kept, so the grid runs right and down from the anchor.
        return start + size > 0 ? start : start + ((-start - size) / step + 1) * step;
    };
    std::vector<watermark::Point> out;
    for (std::int64_t y = first(at.y, h, sy); y < H; y += sy) {
        for (std::int64_t x = first(at.x, w, sx); x < W; x += sx) out.push_back({x, y});
    }
    return out;
}

}  // namespace

namespace watermark {

// Builds a one-line SVG for the text and shrinks the font when the canvas would pass max_side. The
// returned size is the one actually used, which can be smaller than the one asked for.
TextDocument text_document(const std::string& expanded_text, float font_size, std::uint32_t max_side) {
    // NaN is tested by itself because std::max would hand it back. Other sizes below 1 are raised
    // to 1.
    float size = std::isnan(font_size) ? 1.0f : std::max(font_size, 1.0f);
    const std::size_t n = scalar_count(expanded_text);
    std::uint32_t w = 0, h = 0;
    text_canvas(n, size, w, h);
    if (w > max_side || h > max_side) {
        const float side = static_cast<float>(max_side);
        // Solves the canvas formulas for the font size, aiming one pixel under the limit to leave
        // room for rounding up. With a limit of 1000 and ten characters, 999 / 7.5 gives 133.2,
        // and the height rule would allow about 624, so the width decides.
        size = std::min({size, (side - 1.0f) / (static_cast<float>(n) * 0.65f + 1.0f), (side - 1.0f) / 1.6f});
        text_canvas(n, size, w, h);
        // Float rounding can still leave a side just over the limit, so the size goes down by a
        // thousandth at a time until both fit.
        while ((w > max_side || h > max_side) && size > 0.0f) {
            size *= 0.999f;
            text_canvas(n, size, w, h);
        }
    }
    TextDocument doc;
    doc.width = w;
    doc.height = h;
    doc.font_size = size;
    const std::string s = shortest(size);
    // The baseline sits one font size below the top, which leaves about 0.6 of the size for
    // descenders: at 48, the canvas is 77 high with 29 below the baseline. The text must be
    // escaped, or a character such as & would break the markup.
    doc.svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + decimal(w) + "\" height=\"" + decimal(h) +
              "\"><text x=\"0\" y=\"" + s + "\" font-family=\"Arial, Helvetica, sans-serif\" font-size=\"" + s +
              "px\" fill=\"black\">" + escape_xml(expanded_text) + "</text></svg>";
    return doc;
}

Point anchor_point(ports::WatermarkAnchor anchor, std::uint32_t W, std::uint32_t H, std::uint32_t w, std::uint32_t h,
                   ports::WatermarkOffset offset) {
    using A = ports::WatermarkAnchor;
    // Signed 64-bit, because the difference is negative when the layer is larger than the picture;
    // the layer then overhangs the edges.
    const std::int64_t dx = static_cast<std::int64_t>(W) - w, dy = static_cast<std::int64_t>(H) - h;
    // Halves round toward zero, as integer division does.
    Point p;
    switch (anchor) {
        case A::TopLeft: p = {0, 0}; break;
        case A::TopCenter: p = {dx / 2, 0}; break;
        case A::TopRight: p = {dx, 0}; break;
        case A::Center: p = {dx / 2, dy / 2}; break;
        case A::BottomLeft: p = {0, dy}; break;
        case A::BottomCenter: p = {dx / 2, dy}; break;
        case A::BottomRight: p = {dx, dy}; break;
    }
    // The offset is added the same way for every anchor, so positive values move right and down. A
    // layer 300 wide at the right of a 1000 wide picture starts at 700, and an offset of -20
    // brings it to 680.
    p.x += offset.x;
    p.y += offset.y;
    return p;
}

Size scaled_size(float scale, std::uint32_t picture_width, std::uint32_t lw, std::uint32_t lh) {
    // The scale is a fraction of the picture's width, not of the layer's own size. At 0.25 on a
    // picture 2000 wide, a 300x120 layer becomes 500x200.
    const double tw = std::max(1.0, static_cast<double>(saturate_u32(std::round(static_cast<double>(scale) * picture_width))));
    // The height follows from the rounded width, and the lower bound of 1 on lw avoids dividing by
    // zero.
    const double th = std::round(static_cast<double>(lh) * tw / static_cast<double>(std::max<std::uint32_t>(lw, 1)));
    return {static_cast<std::uint32_t>(tw), std::max<std::uint32_t>(saturate_u32(th), 1)};
}

// Source-over blending on straight alpha, done directly on the 8-bit sample values. The layer may
// lie partly or wholly outside the picture.
void blend(Rgba8Image& picture, const Rgba8Image& layer, std::int64_t x, std::int64_t y, float opacity) {
    const std::int64_t W = picture.width, H = picture.height;
    const std::int64_t x0 = std::max<std::int64_t>(x, 0), y0 = std::max<std::int64_t>(y, 0);
    // The overlap is found first, so the pixel loop needs no bounds checks. Both far edges are
    // exclusive.
    const std::int64_t x1 = std::min<std::int64_t>(x + layer.width, W), y1 = std::min<std::int64_t>(y + layer.height, H);
    if (x1 <= x0 || y1 <= y0) return;
    const auto byte = [](float v) {
        const float r = std::round(v);
        if (!(r > 0.0f)) return std::uint8_t{0};
        return r >= 255.0f ? std::uint8_t{255} : static_cast<std::uint8_t>(r);
    };
    const auto rows = [&](std::int64_t from, std::int64_t to) {
        for (std::int64_t py = from; py < to; ++py) {
            std::uint8_t* d = picture.pixels.data() + (static_cast<std::size_t>(py) * W + x0) * 4;
            // The source position is counted from the layer's own corner: for x = -10, column 0 of
            // the picture takes column 10 of the layer.
            const std::uint8_t* s = layer.pixels.data() + (static_cast<std::size_t>(py - y) * layer.width + (x0 - x)) * 4;
            for (std::int64_t px = x0; px < x1; ++px, d += 4, s += 4) {
                const float alpha = static_cast<float>(s[3]) / 255.0f * opacity;
                // Also keeps the division below sound, since a positive alpha makes out positive.
                if (alpha <= 0.0f) continue;
                const float a = static_cast<float>(d[3]) / 255.0f;
                const float out = (1.0f - alpha) * a + alpha;
                for (int c = 0; c < 3; ++c) {
                    // Each colour is weighted by its own coverage and divided by the combined
                    // alpha, because the stored samples are not premultiplied. For 200 at alpha
                    // 0.5 over an opaque 100, this gives (50 + 100) / 1 = 150.
                    d[c] = byte((a * static_cast<float>(d[c]) * (1.0f - alpha) + alpha * static_cast<float>(s[c])) / out);
                }
                d[3] = byte(out * 255.0f);
            }
        }
    };
    // Overlaps under 65536 pixels, less than a 256x256 square, stay on the calling thread. Larger
    // ones are split by rows, so no two tasks write the same pixel.
    if ((x1 - x0) * (y1 - y0) < (1 << 16)) return rows(y0, y1);
    tbb::parallel_for(tbb::blocked_range<std::int64_t>(y0, y1),
                      [&](const tbb::blocked_range<std::int64_t>& r) { rows(r.begin(), r.end()); });
}

}  // namespace watermark

// Fontconfig's list is walked once for each adapter built, not on each render.
WatermarkRendererAdapter::WatermarkRendererAdapter() : sans_serif_family_(choose_sans_serif_family()) {}

std::expected<Rgba8Image, WatermarkError> WatermarkRendererAdapter::render(const Rgba8Image& image,
                                                                           const std::vector<ports::WatermarkLayer>& layers,
                                                                           const ports::NameTemplateContext& context) const {
    Rgba8Image out = image;
    const std::uint32_t W = out.width, H = out.height;
    // A buffer shorter than its dimensions imply is filled up with transparent black, because
    // blend relies on all the rows being there.
    if (out.pixels.size() < static_cast<std::size_t>(W) * H * 4) out.pixels.resize(static_cast<std::size_t>(W) * H * 4, 0);
    for (const ports::WatermarkLayer& layer : layers) {
        // Written as a negated range so that NaN is refused as well.
        if (!(layer.opacity >= 0.0f && layer.opacity <= 1.0f)) return std::unexpected(WatermarkError::invalid_opacity(layer.opacity));
        if (!(std::isfinite(layer.scale) && layer.scale > 0.0f)) return std::unexpected(WatermarkError::invalid_scale(layer.scale));
        // Comes after both checks, so an invisible layer with a bad scale is still an error, but
        // its source is neither loaded nor rendered.
        if (layer.opacity == 0.0f) continue;
        auto source = std::visit(LayerSource{context}, layer.source);
        if (!source) return std::unexpected(source.error());
        const watermark::Size size = watermark::scaled_size(layer.scale, W, source->width, source->height);
        // Anchoring needs the scaled size, so it follows scaled_size and not the source's own
        // dimensions.
        const watermark::Point at = watermark::anchor_point(layer.position, W, H, size.width, size.height, layer.offset);
        const std::vector<watermark::Point> places = copies(layer.tiling, at, W, H, size.width, size.height);
        if (size.width == source->width && size.height == source->height) {
            for (const auto& p : places) watermark::blend(out, *source, p.x, p.y, layer.opacity);
        } else if (size.width <= W && size.height <= H) {
            // Resampled once and shared by all the copies.
            const Rgba8Image scaled = exporting::resample_lanczos3(*source, size.width, size.height);
            for (const auto& p : places) watermark::blend(out, scaled, p.x, p.y, layer.opacity);
        } else {
            // Larger than the picture: only the part of each copy that shows is made.
            for (const auto& p : places) {
                // The window is in the scaled layer's coordinates. For a copy 1500 wide at -300 on
                // a picture 1000 wide, it runs from 300 to 1300.
                const std::int64_t x0 = std::max<std::int64_t>(0, -p.x), y0 = std::max<std::int64_t>(0, -p.y);
                const std::int64_t x1 = std::min<std::int64_t>(size.width, static_cast<std::int64_t>(W) - p.x);
                const std::int64_t y1 = std::min<std::int64_t>(size.height, static_cast<std::int64_t>(H) - p.y);
                if (x1 <= x0 || y1 <= y0) continue;
                const exporting::Window win{static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0),
                                            static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)};
                const Rgba8Image part = exporting::resample_lanczos3_window(*source, size.width, size.height, win);
                // Adding the window's start to the copy's corner puts the part back in place: in
                // that example, -300 + 300 = 0.
                watermark::blend(out, part, p.x + x0, p.y + y0, layer.opacity);
            }
        }
    }
    return out;
}

}  // namespace corlith::adapters
