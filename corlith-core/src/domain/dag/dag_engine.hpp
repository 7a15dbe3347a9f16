// The render engine: parameters, local-adjustment layers and a small cache of recent outputs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "domain/dag/node_params.hpp"
#include "domain/dag/pixel_buffer.hpp"
#include "domain/dag/zone_b.hpp"

namespace corlith::json {
class Value;
}

namespace corlith::dag {

// The per-pixel stages of one render, prepared once for an image of a fixed size and run on pieces of
// it in any order, on any number of threads at once: a caller that gets an image a band of rows at a
// time renders each band as it arrives.
class PieceRender {
public:
    struct Plan;
    explicit PieceRender(std::shared_ptr<const Plan> plan) : plan_(std::move(plan)) {}
    // Pixels first .. first + count - 1 (row-major), stored contiguously at `px`, rendered in place:
    // exactly the values render gives them. Nothing is done once the engine's stop flag was raised.
    void run(std::size_t first, float* px, std::size_t count) const;
    bool stopped() const;

private:
    std::shared_ptr<const Plan> plan_;
};

// Most bytes the render cache holds in all; a larger output is returned but not kept.
inline constexpr std::size_t kRenderCacheBudgetBytes = std::size_t{256} << 20;

class DagEngine {
public:
    DagEngine() = default;

    // Applied in list order by zone B.
    std::vector<LocalAdjustmentLayer> layers;
    NodeParams params;

private:
    std::unordered_map<std::uint64_t, PixelBuffer> cache_;
    std::size_t cache_bytes_ = 0;
    // Identity of the source of the latest render, part of every cache key.
    std::uint64_t source_digest_ = 0;

public:
    std::size_t cache_capacity = 16;
    // Most bytes of all cached outputs together.
    std::size_t cache_budget_bytes = kRenderCacheBudgetBytes;
    // Set by every change of params or layers, cleared by a render that ran the stages.
    bool dirty = false;
    // While it points to a raised flag, a render (and a piece render made meanwhile) stops early:
    // pieces not begun yet are left undone, the output is not kept and `dirty` stays. Whoever raises
    // it drops that output.
    const std::atomic<bool>* stop = nullptr;

    // Numbers for every id but the curves, which take a list of [x, y] pairs. Nothing changes on error.
    [[nodiscard]] std::expected<void, ParamError> set_param(ParamId id, const json::Value& value);

    // The composite output of zone A, then zone B, on `source` (width × height RGBA floats, linear).
    PixelBuffer render(std::span<const float> source, std::uint32_t width, std::uint32_t height);

    // The same render as RGBA8, byte for byte rgba_f32_to_u8_image of render's output, written into
    // `rgba8` (its storage reused when large enough). Each piece is converted as soon as the
    // stages finish it, while it is still in cache.
    void render_rgba8(std::span<const float> source, std::uint32_t width, std::uint32_t height,
                      std::vector<std::uint8_t>& rgba8);

    // The same output as render, written over `pixels` (width × height RGBA floats) when every
    // stage is per pixel (no sharpening, no clarity): a caller done with its source maps no second
    // full-size buffer. Nothing is cached and `dirty` stays. False, with the pixels untouched, when
    // the stages need a separate output or the size does not match.
    bool render_in_place(std::span<float> pixels, std::uint32_t width, std::uint32_t height) const;

    // The stages render_in_place runs, for pieces of a width × height image; none when they need
    // neighbouring pixels (sharpening, clarity).
    std::optional<PieceRender> piece_render(std::uint32_t width, std::uint32_t height) const;

    // The RGBA8 form of render's output a band of rows at a time, from the top, for a caller that
    // passes the bytes on as they come: rows(first_row, count, bytes) gets rows first_row ..
    // first_row + count - 1 of what render_rgba8 writes, byte for byte, first_row and count
    // multiples of `align` (count not for the last band); the bytes are valid during the call only.
    // Whatever the stages, only a few bands' floats are held (with the rows sharpening and clarity
    // read on either side), never a full-size output. Nothing is cached and `dirty` stays; once the
    // stop flag is raised no further band is given. False, nothing given, when `source` is not
    // width × height pixels.
    using BandRows =
        std::function<void(std::uint32_t first_row, std::uint32_t count, std::span<const std::uint8_t> rgba8)>;
    bool render_rgba8_bands(std::span<const float> source, std::uint32_t width, std::uint32_t height,
                            std::uint32_t align, const BandRows& rows) const;

    // The key of the current parameters, layers and latest source at this size. An engine that keeps
    // no output (capacity 0) does not hash its sources.
    std::uint64_t render_cache_key(std::uint32_t width, std::uint32_t height) const;

    // Removes and returns the first layer with this id; does not set `dirty`.
    std::optional<LocalAdjustmentLayer> remove_local_adjustment(std::string_view layer_id);

    std::size_t cached_outputs() const { return cache_.size(); }
    std::size_t cached_bytes() const { return cache_bytes_; }

private:
    // With `also`, every finished pixel is written there too, and with `rgba8` as bytes, while it
    // is still in cache. With `digest`, the source's buffer_digest is stored there, taken while the
    // source is read anyway. With `rgba8` and stages all per pixel, the returned buffer is empty:
    // each piece is rendered in a small buffer of its thread, and no full-size output is written.
    PixelBuffer run_stages(std::span<const float> source, std::uint32_t width, std::uint32_t height,
                           float* also, std::uint8_t* rgba8, std::uint64_t* digest) const;
    // render, also writing the bytes to `rgba8` when given; the returned buffer is then empty
    // where the output came from the cache or the stages are all per pixel.
    PixelBuffer render_into(std::span<const float> source, std::uint32_t width, std::uint32_t height,
                            std::uint8_t* rgba8);
    // Neither sharpening nor clarity, the passes that read neighbouring pixels.
    bool per_pixel_only() const;
    bool stopped() const { return stop != nullptr && stop->load(std::memory_order_relaxed); }
    // Evicts what a new entry of `floats` floats displaces (by count and by bytes) and returns its
    // storage, or nothing when such an output is not kept.
    std::optional<PixelBuffer> make_room(std::size_t floats);
};

}  // namespace corlith::dag
