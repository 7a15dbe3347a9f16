/*
 * Takes SVG text to packed RGBA8 in four steps: librsvg parses it from memory, the size is settled
 * and checked, cairo draws it into a premultiplied surface, and the pixels are copied out with
 * alpha divided back out. The size check comes before the surface is created, so an oversized
 * document costs no pixel memory. librsvg and cairo objects sit in owning pointers, so an early
 * return releases them. Failures come back as values that carry the caller's name for the
 * document.
 */
#include "watermark/svg_raster.hpp"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <charconv>
#include <cmath>
#include <memory>

namespace corlith::adapters::watermark {

namespace {

using errors::WatermarkError;

std::string decimal(std::uint64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// The negated test sends NaN to 0 along with zero and negatives, and the cap keeps the cast within
// range. 100.2 gives 101.
std::uint32_t ceil_u32(double v) {
    if (!(v > 0.0)) return 0;
    const double c = std::ceil(v);
    return c >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(c);
}

struct GObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
struct SurfaceDestroy {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoDestroy {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// Takes ownership of the error: the message is copied before the GError is freed, so the caller
// must not use the pointer again.
std::string take_message(GError* error, const char* fallback) {
    std::string m = error != nullptr && error->message != nullptr ? error->message : fallback;
    if (error != nullptr) g_error_free(error);
    return m;
}

}  // namespace

std::expected<ports::Rgba8Image, WatermarkError> rasterize_svg(std::string_view document, const std::string& name,
                                                               std::optional<std::uint32_t> max_side) {
    GError* error = nullptr;
    // The stream borrows the document's bytes without copying them, so they must stay alive until
    // the handle has finished with them.
    std::unique_ptr<GInputStream, GObjectUnref> stream(
        g_memory_input_stream_new_from_data(document.data(), static_cast<gssize>(document.size()), nullptr));
    std::unique_ptr<RsvgHandle, GObjectUnref> handle(
        rsvg_handle_new_from_stream_sync(stream.get(), nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, &error));
    if (!handle) return std::unexpected(WatermarkError::unsafe_svg(name, "parse failed: " + take_message(error, "unknown error")));
    // Fixes how physical units become pixels, so it must come before the size is asked for: a
    // width of 1in gives 96.
    rsvg_handle_set_dpi(handle.get(), 96.0);

    double width = 0, height = 0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &width, &height)) {
        // Relative sizes: the viewBox gives the document's size.
        gboolean has_w = FALSE, has_h = FALSE, has_box = FALSE;
        RsvgLength w, h;
        RsvgRectangle box{};
        rsvg_handle_get_intrinsic_dimensions(handle.get(), &has_w, &w, &has_h, &h, &has_box, &box);
        if (!has_box) {
            return std::unexpected(WatermarkError::unsafe_svg(name, "parse failed: the document has no size in pixels"));
        }
        width = box.width;
        height = box.height;
    }
    std::uint32_t W = ceil_u32(width), H = ceil_u32(height);
    // With a limit of 4096, a width of 4096.2 rounds up to 4097 and is refused.
    if (max_side && (W > *max_side || H > *max_side)) {
        return std::unexpected(WatermarkError::unsafe_svg(
            name, "rendered size " + decimal(W) + "x" + decimal(H) + " exceeds the " + decimal(*max_side) + "px limit"));
    }
    W = std::max<std::uint32_t>(W, 1);
    H = std::max<std::uint32_t>(H, 1);
    const auto alloc_failed = [&] {
        return std::unexpected(
            WatermarkError::unsafe_svg(name, "failed to allocate " + decimal(W) + "x" + decimal(H) + " pixmap"));
    };
    if (W > 32767 || H > 32767) return alloc_failed();  // cairo's image surfaces stop there
    std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(W), static_cast<int>(H)));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return alloc_failed();
    {
        // The inner scope ends the drawing context before the surface's pixels are read.
        std::unique_ptr<cairo_t, CairoDestroy> cr(cairo_create(surface.get()));
        // The viewport keeps the unrounded size so the drawing is not stretched: 100.2 units stay
        // 100.2 wide on a 101 pixel surface.
        const RsvgRectangle viewport{0, 0, width > 0 ? width : 1.0, height > 0 ? height : 1.0};
        if (!rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &error)) {
            return std::unexpected(WatermarkError::unsafe_svg(name, "render failed: " + take_message(error, "unknown error")));
        }
    }
    // Cairo requires a flush before its pixel memory is read directly.
    cairo_surface_flush(surface.get());

    ports::Rgba8Image out{std::vector<std::uint8_t>(static_cast<std::size_t>(W) * H * 4), W, H};
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (std::uint32_t y = 0; y < H; ++y) {
        // Cairo may pad its rows, so the source steps by stride while the output is packed at W *
        // 4 bytes.
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
        std::uint8_t* dst = out.pixels.data() + static_cast<std::size_t>(y) * W * 4;
        for (std::uint32_t x = 0; x < W; ++x) {
            const std::uint32_t p = row[x];  // premultiplied ARGB in a native-endian word
            const std::uint32_t a = p >> 24;
            if (a == 0) continue;  // stays all zero
            // Integer division truncates: colour 64 at alpha 128 gives 64 * 255 / 128 = 127. Zero
            // alpha was skipped above, so the divisor is at least 1.
            const auto straight = [a](std::uint32_t c) { return static_cast<std::uint8_t>(std::min<std::uint32_t>(c * 255 / a, 255)); };
            dst[x * 4 + 0] = straight((p >> 16) & 0xFF);
            dst[x * 4 + 1] = straight((p >> 8) & 0xFF);
            dst[x * 4 + 2] = straight(p & 0xFF);
            dst[x * 4 + 3] = static_cast<std::uint8_t>(a);
        }
    }
    return out;
}

}  // namespace corlith::adapters::watermark
