#include "domain/dag/dag_engine.hpp"

#include <algorithm>

#include <cstring>
#include <memory>

#include <tbb/task_arena.h>

#include "domain/dag/composite.hpp"
#include "domain/dag/neighbourhood.hpp"
#include "domain/dag/parallel.hpp"
#include "domain/dag/pixel_math.hpp"
#include "domain/dag/siphash.hpp"
#include "domain/dag/zone_a_lanes.hpp"
#include "domain/dag/zone_a.hpp"
#include "domain/json/value.hpp"
#include "domain/model/render_param_rows.hpp"

namespace corlith::dag {
namespace {

// The hashed parameters by their type: floats by their bit patterns, flags and enumerations as one
// byte, point lists with their length first.
void hash_value(SipHasher13& h, float f) { h.write_f32(f); }
void hash_value(SipHasher13& h, bool b) { h.write_u8(b ? 1 : 0); }
void hash_value(SipHasher13& h, OutputProfile v) { h.write_u8(static_cast<std::uint8_t>(v)); }
void hash_value(SipHasher13& h, const CurvePoints& pts) {
    h.write_u64(pts.size());
    for (const CurvePoint& p : pts) {
        h.write_f32(p.x);
        h.write_f32(p.y);
    }
}

void hash_local_params(SipHasher13& h, const LocalAdjustmentParams& p) {
    for (float f : {p.exposure, p.temperature, p.tint, p.saturation, p.sharpness, p.clarity, p.noise_reduction,
                    p.highlights, p.shadows}) {
        h.write_f32(f);
    }
}

void hash_layer(SipHasher13& h, const LocalAdjustmentLayer& layer) {
    h.write_u8(static_cast<std::uint8_t>(layer.index()));
    struct Visitor {
        SipHasher13& h;
        void operator()(const Brush& l) const {
            h.write_u64(l.strokes.size());
            for (const BrushStroke& s : l.strokes) {
                h.write_u64(s.points.size());
                for (const StrokePoint& p : s.points) {
                    h.write_f32(point_x(p));
                    h.write_f32(point_y(p));
                    h.write_f32(point_pressure(p));
                }
                for (float f : {s.size, s.flow, s.density, s.feather}) h.write_f32(f);
            }
            hash_local_params(h, l.params);
            h.write_u8(l.enabled);
        }
        void operator()(const LinearGradient& l) const {
            const GradientDef& g = l.gradient;
            for (float f : {g.start_x, g.start_y, g.end_x, g.end_y, g.feather}) h.write_f32(f);
            hash_local_params(h, g.adjustment_params);
            h.write_u8(l.enabled);
        }
        void operator()(const RadialGradient& l) const {
            const RadialGradientDef& g = l.gradient;
            for (float f : {g.center_x, g.center_y, g.radius_x, g.radius_y, g.feather}) h.write_f32(f);
            h.write_u8(g.invert);
            hash_local_params(h, g.adjustment_params);
            h.write_u8(l.enabled);
        }
        void operator()(const AiMask& l) const {
            h.write_u32(l.mask_width);
            h.write_u32(l.mask_height);
            h.write_u64(buffer_digest(l.mask));
            hash_local_params(h, l.params);
            h.write_u8(l.invert);
            h.write_u8(l.enabled);
        }
    };
    std::visit(Visitor{h}, layer);
}

void copy_in_parallel(const float* from, float* to, std::size_t count) {
    if (count == 0) return;
    for_each_pixel_range((count + 3) / 4, [&](std::size_t b, std::size_t e) {
        const std::size_t lo = std::min(b * 4, count);
        const std::size_t hi = std::min(e * 4, count);
        std::memcpy(to + lo, from + lo, (hi - lo) * sizeof(float));
    });
}

PixelBuffer parallel_copy(const PixelBuffer& from) {
    PixelBuffer to(from.size());
    copy_in_parallel(from.data(), to.data(), from.size());
    return to;
}

// Pixels between two looks at a stop flag: a few milliseconds of the costliest stages.
constexpr std::size_t kStopCheckPixels = 2048;

// f on pixels first .. first + count - 1 in parts of kStopCheckPixels, until `stopped` says so.
template <typename Stopped, typename F>
void in_parts(std::size_t first, std::size_t count, Stopped&& stopped, F&& f) {
    for (std::size_t done = 0; done < count; done += kStopCheckPixels) {
        if (stopped()) return;
        f(first + done, std::min(kStopCheckPixels, count - done));
    }
}

// The stages after zone A's kernel, on a finished piece of `count` pixels from pixel `first`.
void finish_pixels(const ZoneBPlan& zone_b, OutputProfile profile, std::size_t first, float* px, std::size_t count) {
    if (!zone_b.empty()) zone_b.apply(first, px, count);
    composite_in_place(px, count, profile);
}

}  // namespace

std::expected<void, ParamError> DagEngine::set_param(ParamId id, const json::Value& value) {
    bool NodeParams::*const on = model::param_switch(id);
    if (CurvePoints* curve = curve_member(params, id)) {
        auto pts = parse_curve_points(value, id);
        if (!pts) return std::unexpected(std::move(pts.error()));
        *curve = std::move(*pts);
    } else {
        float* member = numeric_member(params, id);
        double d = 0.0;
        if (member == nullptr || !value.as_f64(d)) {
            return std::unexpected(
                ParamError{std::string(param_id_name(id)), "expected a numeric value, got " + json::to_text(value)});
        }
        *member = nearest_f32(d);
    }
    if (on != nullptr) params.*on = true;
    dirty = true;
    return {};
}

// Zone A, zone B and the composite stage, with the per-pixel stages run on each row as soon as the
// stage before has finished it; every pixel gets exactly the operations of the stages run one by one.
PixelBuffer DagEngine::run_stages(std::span<const float> source, std::uint32_t width, std::uint32_t height,
                                  float* also, std::uint8_t* rgba8, std::uint64_t* digest) const {
    const std::size_t n = std::size_t{width} * height;
    // Only the bytes are wanted: per-pixel stages need no full-size float output beside them.
    const bool bytes_only = rgba8 != nullptr && per_pixel_only();
    PixelBuffer out(bytes_only ? 0 : n * 4);
    if (n == 0) {
        if (digest != nullptr) *digest = buffer_digest(source);
        return out;
    }
    const detail::KernelPlan plan(params);
    const OutputProfile profile = params.output_profile;
    const ZoneBPlan zone_b(layers, width, height);
    auto stopped_now = [this] { return stopped(); };
    const bool sharpen = params.sharpening_amount > 0.0f;
    const bool clarity = params.clarity != 0.0f;
    // The clarity pass works on display-encoded values: its input is encoded as it is made and
    // its output decoded before zone B (unless the image is too small for its window).
    const bool clarity_display = clarity && detail::ClarityPlan(width, height, params).active;
    // The stop flag is read every few thousand pixels, so a raised flag ends the render within
    // milliseconds.
    auto finish_with = [&](bool decode) {
        return [&, decode](std::size_t first, float* px, std::size_t count) {
            in_parts(first, count, stopped_now, [&](std::size_t b, std::size_t n) {
                float* p = px + (b - first) * 4;
                if (decode) decode_srgb_pixels(p, n);
                finish_pixels(zone_b, profile, b, p, n);
                if (also != nullptr) std::memcpy(also + b * 4, p, n * 4 * sizeof(float));
                if (rgba8 != nullptr) rgba_f32_to_u8_range(p, rgba8 + b * 4, n);
            });
        };
    };
    auto finish = finish_with(false);
    auto kernel_into = [&](float* dst, bool then_finish, bool encode) {
        const float* in = source.data();
        auto range = [&](std::size_t b, std::size_t e) {
            in_parts(b, e - b, stopped_now, [&](std::size_t first, std::size_t n) {
                // Without a full-size output, each piece goes through a small buffer of its thread.
                thread_local std::vector<float> piece;
                if (dst == nullptr && piece.size() < kStopCheckPixels * 4) piece.resize(kStopCheckPixels * 4);
                float* const px = dst != nullptr ? dst + first * 4 : piece.data();
                detail::apply_kernel_range(plan, in + first * 4, px, n);
                if (encode) encode_srgb_pixels(px, n);
                if (then_finish) finish(first, px, n);
            });
        };
        if (digest == nullptr) {
            for_each_pixel_range(n, range);
            return;
        }
        // Items of one digest chunk each: the chunk is hashed, then read again from cache.
        constexpr std::size_t kChunkPixels = kDigestChunkFloats / 4;
        std::vector<std::uint64_t> parts((n + kChunkPixels - 1) / kChunkPixels);
        for_each_chunk(parts.size(), [&](std::size_t c) {
            const std::size_t b = c * kChunkPixels;
            const std::size_t e = std::min(n, b + kChunkPixels);
            parts[c] = digest_chunk(in + b * 4, (e - b) * 4, c);
            range(b, e);
        });
        *digest = fold_digest(n * 4, parts);
    };
    if (per_pixel_only()) {
        kernel_into(bytes_only ? nullptr : out.data(), true, false);
        return out;
    }
    // One scratch buffer, left uninitialised (the kernel pass writes every float, on all workers);
    // a pixel buffer, so a render after a render reuses pages that are already mapped. The last
    // pass writes `out` and runs the per-pixel stages on each piece it finishes.
    PixelBuffer scratch_buffer(n * 4);
    float* const scratch = scratch_buffer.data();
    auto clarity_finish = finish_with(clarity_display);
    if (sharpen && clarity) {
        kernel_into(out.data(), false, false);
        // Each sharpened row is encoded for the clarity pass as it is written.
        auto encode_rows = [clarity_display](std::size_t, float* px, std::size_t count) {
            if (clarity_display) encode_srgb_pixels(px, count);
        };
        detail::sharpen_rows(out.data(), scratch, width, height, params, encode_rows);
        detail::clarity_rows(scratch, out.data(), width, height, params, clarity_finish);
    } else if (sharpen) {
        kernel_into(scratch, false, false);
        detail::sharpen_rows(scratch, out.data(), width, height, params, finish);
    } else {
        kernel_into(scratch, false, clarity_display);
        detail::clarity_rows(scratch, out.data(), width, height, params, clarity_finish);
    }
    return out;
}

std::uint64_t DagEngine::render_cache_key(std::uint32_t width, std::uint32_t height) const {
    const NodeParams& p = params;
    SipHasher13 h;
    // Every member a stage reads, and the two noise-reduction amounts, in the table's key order.
    model::for_each_hashed_param([&](const model::ParamRow&, auto member) { hash_value(h, p.*member); });
    h.write_u64(layers.size());
    for (const LocalAdjustmentLayer& layer : layers) hash_layer(h, layer);
    h.write_u64(source_digest_);
    h.write_u32(width);
    h.write_u32(height);
    return h.finish();
}

PixelBuffer DagEngine::render(std::span<const float> source, std::uint32_t width, std::uint32_t height) {
    return render_into(source, width, height, nullptr);
}

void DagEngine::render_rgba8(std::span<const float> source, std::uint32_t width, std::uint32_t height,
                             std::vector<std::uint8_t>& rgba8) {
    rgba8 = rgba8_storage(std::size_t{width} * height, std::move(rgba8));
    (void)render_into(source, width, height, rgba8.data());
}

PixelBuffer DagEngine::render_into(std::span<const float> source, std::uint32_t width, std::uint32_t height,
                                   std::uint8_t* rgba8) {
    const std::size_t floats = std::size_t{width} * height * 4;
    // The stages read exactly width × height pixels: a source of another length is taken as its
    // first width × height pixels, zero-extended when it is short, never read past its end.
    std::vector<float> padded;
    if (source.size() != floats) {
        padded.assign(floats, 0.0f);
        std::copy_n(source.begin(), std::min(source.size(), floats), padded.begin());
        source = padded;
    }
    bool digest_known = false;
    if (!dirty && !cache_.empty()) {
        source_digest_ = buffer_digest(source);
        digest_known = true;
        const auto hit = cache_.find(render_cache_key(width, height));
        if (hit != cache_.end()) {
            if (rgba8 == nullptr) return parallel_copy(hit->second);
            const float* cached = hit->second.data();
            for_each_pixel_range(floats / 4, [&](std::size_t b, std::size_t e) {
                rgba_f32_to_u8_range(cached + b * 4, rgba8 + b * 4, e - b);
            });
            return {};
        }
    }

    // The source is hashed while the kernel reads it; the key is known once the stages are done.
    std::optional<PixelBuffer> copy = make_room(floats);
    std::uint64_t digest = source_digest_;
    // An engine that keeps nothing never looks a source up again: its sources are not hashed.
    const bool hash_source = !digest_known && cache_capacity > 0;
    PixelBuffer out = run_stages(source, width, height, copy ? copy->data() : nullptr, rgba8,
                                 hash_source ? &digest : nullptr);
    if (stopped()) return out;  // part of it left undone: neither kept nor taken as rendered
    source_digest_ = digest;
    dirty = false;
    if (copy) {
        const std::uint64_t key = render_cache_key(width, height);
        if (auto same = cache_.find(key); same != cache_.end()) {
            cache_bytes_ -= same->second.size() * sizeof(float);
            cache_.erase(same);
        }
        cache_bytes_ += floats * sizeof(float);
        cache_.emplace(key, std::move(*copy));
    }
    return out;
}

bool DagEngine::per_pixel_only() const { return !(params.sharpening_amount > 0.0f) && params.clarity == 0.0f; }

struct PieceRender::Plan {
    detail::KernelPlan kernel;
    OutputProfile profile;
    ZoneBPlan zone_b;
    const std::atomic<bool>* stop;
};

bool PieceRender::stopped() const { return plan_->stop != nullptr && plan_->stop->load(std::memory_order_relaxed); }

void PieceRender::run(std::size_t first, float* px, std::size_t count) const {
    // The steps of run_stages' per-pixel path, read and written in place.
    in_parts(first, count, [this] { return stopped(); }, [&](std::size_t b, std::size_t n) {
        float* p = px + (b - first) * 4;
        detail::apply_kernel_range(plan_->kernel, p, n);
        finish_pixels(plan_->zone_b, plan_->profile, b, p, n);
    });
}

std::optional<PieceRender> DagEngine::piece_render(std::uint32_t width, std::uint32_t height) const {
    if (!per_pixel_only()) return std::nullopt;
    return PieceRender(std::make_shared<const PieceRender::Plan>(
        PieceRender::Plan{detail::KernelPlan(params), params.output_profile, ZoneBPlan(layers, width, height), stop}));
}

namespace {

// Rows [lo, hi) of an image's floats, one after another, moved down the image as a band render
// goes: the rows still needed stay, new ones are filled in below them.
class RowWindow {
public:
    RowWindow(std::uint32_t width, std::size_t most_rows) : stride_(std::size_t{width} * 4), rows_(stride_ * most_rows) {}

    // Drops the rows above `lo`, then fills rows up to `hi` with fill(first_row, count, storage).
    // Neither end ever moves up.
    template <typename Fill>
    void advance(std::int64_t lo, std::int64_t hi, Fill&& fill) {
        if (lo >= hi_) {
            lo_ = hi_ = lo;
        } else if (lo > lo_) {
            const std::size_t shift = std::size_t(lo - lo_) * stride_, keep = std::size_t(hi_ - lo) * stride_;
            float* const d = rows_.data();
            if (keep <= shift) copy_in_parallel(d + shift, d, keep);
            else std::memmove(d, d + shift, keep * sizeof(float));
            lo_ = lo;
        }
        if (hi > hi_) {
            fill(hi_, hi - hi_, row(hi_));
            hi_ = hi;
        }
    }
    float* row(std::int64_t y) { return rows_.data() + std::size_t(y - lo_) * stride_; }

private:
    std::size_t stride_;
    PixelBuffer rows_;
    std::int64_t lo_ = 0, hi_ = 0;
};

// The calling thread's storage of at least `floats` floats: slot 0 for an output row, slot 1 for
// the kernel's rows of a piece of the sharpening pass. Kept by each thread from render to render:
// its pages stay mapped.
float* thread_floats(int slot, std::size_t floats) {
    thread_local std::vector<float> storage[2];
    std::vector<float>& v = storage[slot];
    if (v.size() < floats) v.resize(floats);
    return v.data();
}

// Rows per band where every stage is per pixel.
constexpr std::int64_t kBandRows = 64;
// Rows per piece of the sharpening pass: each piece renders the kernel's rows it reads, its own and
// one on either side, so the kernel renders two rows in this many twice.
constexpr std::int64_t kSharpenPiece = 32;
// Most bytes of the clarity pass's input window in the image's floats, where one chunk of rows and
// its reach fit: a 24-megapixel frame's window is then a fifth of its floats.
constexpr std::size_t kBandWindowBytes = std::size_t{72} << 20;

}  // namespace

bool DagEngine::render_rgba8_bands(std::span<const float> source, std::uint32_t width, std::uint32_t height,
                                   std::uint32_t align, const BandRows& rows) const {
    const std::size_t n = std::size_t{width} * height;
    if (source.size() != n * 4) return false;
    if (n == 0) return true;
    const std::int64_t h = height;
    const std::size_t stride = std::size_t{width} * 4;
    const std::int64_t step = std::max<std::uint32_t>(align, 1);
    const detail::KernelPlan kernel(params);
    const OutputProfile profile = params.output_profile;
    const ZoneBPlan zone_b(layers, width, height);
    const bool sharpen = params.sharpening_amount > 0.0f;
    const bool clarity = params.clarity != 0.0f;
    auto stopped_now = [this] { return stopped(); };
    const float* const in = source.data();

    // The bytes of rows from stage_lo on: the last pass's rows go in as it finishes them, and after
    // each band the whole multiples of `align` rows go out; the rest waits for the next band.
    std::int64_t stage_lo = 0;
    std::vector<std::uint8_t> stage;
    auto finish_with = [&](bool decode) {
        return [&, decode](std::size_t first, float* px, std::size_t count) {
            std::uint8_t* const bytes = stage.data() + (first - std::size_t(stage_lo) * width) * 4;
            in_parts(first, count, stopped_now, [&](std::size_t b, std::size_t m) {
                float* p = px + (b - first) * 4;
                if (decode) decode_srgb_pixels(p, m);
                finish_pixels(zone_b, profile, b, p, m);
                rgba_f32_to_u8_range(p, bytes + (b - first) * 4, m);
            });
        };
    };
    auto finish = finish_with(false);
    // After the band that ends before row y1; false once the flag is raised.
    auto hand_on = [&](std::int64_t y1) {
        if (stopped()) return false;
        const std::int64_t end = y1 == h ? h : stage_lo + (y1 - stage_lo) / step * step;
        const std::size_t out = std::size_t(end - stage_lo) * width * 4;
        if (end > stage_lo) rows(std::uint32_t(stage_lo), std::uint32_t(end - stage_lo), std::span(stage.data(), out));
        std::memmove(stage.data(), stage.data() + out, std::size_t(y1 - end) * width * 4);
        stage_lo = end;
        return true;
    };
    auto kernel_rows = [&](std::int64_t y, std::int64_t count, float* dst, bool encode) {
        const std::size_t first = std::size_t(y) * width;
        for_each_pixel_range(std::size_t(count) * width, [&](std::size_t b, std::size_t e) {
            in_parts(b, e - b, stopped_now, [&](std::size_t p, std::size_t m) {
                detail::apply_kernel_range(kernel, in + (first + p) * 4, dst + p * 4, m);
                if (encode) encode_srgb_pixels(dst + p * 4, m);
            });
        });
    };
    auto own_row = [stride](std::int64_t) { return thread_floats(0, stride); };

    if (!sharpen && !clarity) {
        stage.resize(std::size_t(kBandRows + step - 1) * width * 4);
        PixelBuffer band(std::size_t(kBandRows) * stride);
        for (std::int64_t y0 = 0; y0 < h; y0 += kBandRows) {
            const std::int64_t y1 = std::min(y0 + kBandRows, h);
            kernel_rows(y0, y1 - y0, band.data(), false);
            for_each_pixel_range(std::size_t(y1 - y0) * width, [&](std::size_t b, std::size_t e) {
                finish(std::size_t(y0) * width + b, band.data() + b * 4, e - b);
            });
            if (!hand_on(y1)) return true;
        }
        return true;
    }

    // The sharpening pass on rows [y, y + count): pieces of rows, each on its thread's own storage,
    // so that the kernel and the pass run in one go over the rows without a barrier between them;
    // into(row) is where each row goes, for `ep`.
    const detail::SharpenPlan sharp(width, height, params);
    const std::size_t workers = std::size_t(std::max(1, tbb::this_task_arena::max_concurrency()));
    auto sharpen_pieces = [&](std::int64_t y, std::int64_t count, auto&& into, auto& ep) {
        for_each_chunk(std::size_t((count + kSharpenPiece - 1) / kSharpenPiece), [&](std::size_t k) {
            const std::int64_t a = y + std::int64_t(k) * kSharpenPiece, b = std::min(a + kSharpenPiece, y + count);
            const std::int64_t lo = std::max<std::int64_t>(0, a - 1), hi = std::min(h, b + 1);
            float* const rows = thread_floats(1, std::size_t(hi - lo) * stride);
            const std::size_t first = std::size_t(lo) * width;
            in_parts(first, std::size_t(hi - lo) * width, stopped_now, [&](std::size_t p, std::size_t m) {
                detail::apply_kernel_range(kernel, in + p * 4, rows + (p - first) * 4, m);
            });
            auto from = [&](std::int64_t q) -> const float* { return rows + std::size_t(q - lo) * stride; };
            for (std::int64_t q = a; q < b; ++q) detail::sharpen_row(sharp, q, from, into, ep);
        });
    };

    if (!clarity) {
        // No floats held between the passes: bands of a few pieces per worker, for the bytes alone.
        const std::int64_t band_rows = std::int64_t(2 * workers) * kSharpenPiece;
        stage.resize(std::size_t(band_rows + step - 1) * width * 4);
        for (std::int64_t y0 = 0; y0 < h; y0 += band_rows) {
            const std::int64_t y1 = std::min(y0 + band_rows, h);
            sharpen_pieces(y0, y1 - y0, own_row, finish);
            if (!hand_on(y1)) return true;
        }
        return true;
    }

    // Clarity: bands of whole chunks, each item run as the whole pass runs it, from a window of its
    // input holding the band's rows and the window radius on either side. Enough chunks per band for
    // about four items per worker, so the band's items keep every worker busy, as long as the window
    // stays within kBandWindowBytes (one chunk at least).
    const detail::ClarityPlan plan(width, height, params);
    const std::int64_t r = plan.r;
    // The clarity pass works on display-encoded values, as run_stages gives them to it.
    const bool display = plan.active;
    const std::int64_t window_rows = std::int64_t(kBandWindowBytes / (stride * sizeof(float)));
    std::size_t per_band =
        std::clamp<std::size_t>((4 * workers + plan.strips - 1) / plan.strips, 1,
                                std::size_t(std::max<std::int64_t>(1, (window_rows - 2 * r) / plan.rows_per_chunk)));
    // As many chunks in each band as the others, so the last band is not a short one.
    const std::size_t bands = (plan.chunks + per_band - 1) / per_band;
    per_band = (plan.chunks + bands - 1) / bands;
    const std::int64_t band_rows = std::int64_t(per_band) * plan.rows_per_chunk;
    stage.resize(std::size_t(band_rows + step - 1) * width * 4);
    RowWindow input(width, std::size_t(std::min(h, band_rows + 2 * r)));
    auto encode_rows = [display](std::size_t, float* px, std::size_t count) {
        if (display) encode_srgb_pixels(px, count);
    };
    auto input_rows = [&](std::int64_t y, std::int64_t count, float* dst) {
        if (!sharpen) return kernel_rows(y, count, dst, display);
        sharpen_pieces(y, count, [&](std::int64_t q) { return dst + std::size_t(q - y) * stride; }, encode_rows);
    };
    auto clarity_finish = finish_with(display);
    auto input_row = [&](std::int64_t y) -> const float* { return input.row(y); };
    for (std::size_t c = 0; c < plan.chunks; c += per_band) {
        const std::int64_t y0 = std::int64_t(c) * plan.rows_per_chunk;
        const std::int64_t y1 = std::min(y0 + band_rows, h);
        input.advance(std::max<std::int64_t>(0, y0 - r), std::min(h, y1 + r), input_rows);
        const std::size_t chunks = std::min(per_band, plan.chunks - c);
        for_each_chunk(chunks * plan.strips, [&](std::size_t item) {
            detail::clarity_item(plan, c + item / plan.strips, item % plan.strips, input_row, own_row, clarity_finish);
        });
        if (!hand_on(y1)) return true;
    }
    return true;
}

bool DagEngine::render_in_place(std::span<float> pixels, std::uint32_t width, std::uint32_t height) const {
    const std::size_t n = std::size_t{width} * height;
    if (pixels.size() != n * 4 || !per_pixel_only()) return false;
    if (n == 0) return true;
    const std::optional<PieceRender> render = piece_render(width, height);
    float* const px = pixels.data();
    for_each_pixel_range(n, [&](std::size_t b, std::size_t e) { render->run(b, px + b * 4, e - b); });
    return true;
}

std::optional<PixelBuffer> DagEngine::make_room(std::size_t floats) {
    const std::size_t bytes = floats * sizeof(float);
    if (bytes > cache_budget_bytes || cache_capacity == 0) return std::nullopt;
    // An evicted entry's storage is reused for the copy when it is large enough: its pages are
    // already mapped. (The key is not known yet: an entry under the same key, replaced after the
    // render, may cost one eviction more than needed.)
    PixelBuffer spare;
    auto evict = [&](std::unordered_map<std::uint64_t, PixelBuffer>::iterator it) {
        cache_bytes_ -= it->second.size() * sizeof(float);
        if (it->second.capacity() >= floats && spare.capacity() < floats) spare = std::move(it->second);
        cache_.erase(it);
    };
    if (cache_.size() >= cache_capacity) evict(cache_.begin());
    while (!cache_.empty() && cache_bytes_ + bytes > cache_budget_bytes) evict(cache_.begin());
    spare.resize(floats);
    return spare;
}

std::optional<LocalAdjustmentLayer> DagEngine::remove_local_adjustment(std::string_view layer_id_text) {
    for (auto it = layers.begin(); it != layers.end(); ++it) {
        if (layer_id(*it) == layer_id_text) {
            LocalAdjustmentLayer removed = std::move(*it);
            layers.erase(it);
            return removed;
        }
    }
    return std::nullopt;
}

}  // namespace corlith::dag
