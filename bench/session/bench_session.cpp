// The session's cache tier and preview slot against the plain operations they wrap, side by side in
// one run on one thread:
// - a tier against a std::unordered_map holding the same pixel buffers: putting 32 images of the
//   720 tier's size (720 x 540 RGBA floats) in and taking them out again, and looking each up and
//   reading its first and last value (the tier counts each look-up as a use);
// - a tier at its entry limit, each insertion evicting the least recently used of 64 small images,
//   against a map that erases its oldest key;
// - publishing a 1920 x 1440 RGBA8 preview and reading it out (one copy, as the API's preview
//   reader does) against one memcpy of a frame made the same way; publishing alone against the
//   same memcpy;
// - the editor session's own figures, from editor_bench.cpp.
#include <benchmark/benchmark.h>

#include <cstring>
#include <unordered_map>
#include <vector>

#include "application/image_cache/image_cache_tier.hpp"
#include "application/image_cache/preview_slot.hpp"
#include "ratio_report.hpp"

namespace {

using namespace corlith::image_cache;

constexpr std::uint32_t kPreviewW = 720, kPreviewH = 540;
constexpr std::size_t kImages = 32;
constexpr std::uint64_t kBytes = std::uint64_t{kPreviewW} * kPreviewH * 4 * sizeof(float);

std::vector<std::vector<float>> make_buffers() {
    std::vector<std::vector<float>> pool(kImages);
    for (std::size_t i = 0; i < kImages; ++i) pool[i].assign(std::size_t{kPreviewW} * kPreviewH * 4, static_cast<float>(i));
    return pool;
}

void BM_tier_put_take(benchmark::State& state) {
    auto pool = make_buffers();
    ImageCacheTier tier;
    for (auto _ : state) {
        for (std::size_t i = 0; i < kImages; ++i) tier.insert(i + 1, std::move(pool[i]), kPreviewW, kPreviewH, 4, kBytes);
        for (std::size_t i = 0; i < kImages; ++i) pool[i] = std::move(tier.remove(i + 1)->pixels);
    }
    if (tier.evicted_count() != 0) state.SkipWithError("the tier evicted");
    state.SetItemsProcessed(state.iterations() * kImages);
}

void BM_map_put_take(benchmark::State& state) {
    auto pool = make_buffers();
    std::unordered_map<ImageId, std::vector<float>> map;
    for (auto _ : state) {
        for (std::size_t i = 0; i < kImages; ++i) map.emplace(i + 1, std::move(pool[i]));
        for (std::size_t i = 0; i < kImages; ++i) pool[i] = std::move(map.extract(i + 1).mapped());
    }
    state.SetItemsProcessed(state.iterations() * kImages);
}

void BM_tier_read(benchmark::State& state) {
    auto pool = make_buffers();
    ImageCacheTier tier;
    for (std::size_t i = 0; i < kImages; ++i) tier.insert(i + 1, std::move(pool[i]), kPreviewW, kPreviewH, 4, kBytes);
    for (auto _ : state) {
        float sum = 0;
        for (std::size_t i = 0; i < kImages; ++i) {
            const CachedImage* e = tier.lookup_and_touch(i + 1);
            sum += e->pixels.front() + e->pixels.back();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kImages);
}

void BM_map_read(benchmark::State& state) {
    auto pool = make_buffers();
    std::unordered_map<ImageId, std::vector<float>> map;
    for (std::size_t i = 0; i < kImages; ++i) map.emplace(i + 1, std::move(pool[i]));
    for (auto _ : state) {
        float sum = 0;
        for (std::size_t i = 0; i < kImages; ++i) {
            const std::vector<float>& p = map.find(i + 1)->second;
            sum += p.front() + p.back();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kImages);
}

constexpr std::uint64_t kLimit = 64;

void BM_tier_evicting_insert(benchmark::State& state) {
    ImageCacheTier tier(kDefaultTierMaxBytes, kLimit);
    ImageId next = 1;
    for (; next <= kLimit; ++next) tier.insert(next, std::vector<float>(16), 2, 2, 4, 64);
    for (auto _ : state) tier.insert(next++, std::vector<float>(16), 2, 2, 4, 64);
    if (tier.size() != kLimit) state.SkipWithError("the tier did not hold its limit");
    state.SetItemsProcessed(state.iterations());
}

void BM_map_insert_erase_oldest(benchmark::State& state) {
    std::unordered_map<ImageId, std::vector<float>> map;
    ImageId next = 1;
    for (; next <= kLimit; ++next) map.emplace(next, std::vector<float>(16));
    for (auto _ : state) {
        map.emplace(next, std::vector<float>(16));
        map.erase(next - kLimit);
        ++next;
    }
    state.SetItemsProcessed(state.iterations());
}

constexpr std::uint32_t kPw = 1920, kPh = 1440;
constexpr std::size_t kFrameBytes = std::size_t{kPw} * kPh * 4;

const std::vector<std::uint8_t>& source_frame() {
    static const std::vector<std::uint8_t> src = [] {
        std::vector<std::uint8_t> v(kFrameBytes);
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(i * 31);
        return v;
    }();
    return src;
}

// A rendered frame is a fresh buffer each time; making it is the render's cost, not the slot's.
PreviewFrame next_frame(benchmark::State& state) {
    state.PauseTiming();
    PreviewFrame f{source_frame(), kPw, kPh};
    state.ResumeTiming();
    return f;
}

void BM_preview_publish_read(benchmark::State& state) {
    PreviewSlot slot;
    std::vector<std::uint8_t> out(kFrameBytes, 1);
    for (auto _ : state) {
        slot.publish(next_frame(state));
        PreviewReader reader = slot.subscribe();
        SharedPreviewFrame f = reader.current();
        std::memcpy(out.data(), f->rgba.data(), f->rgba.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}

void BM_preview_publish(benchmark::State& state) {
    PreviewSlot slot;
    for (auto _ : state) slot.publish(next_frame(state));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}

// Frames are made and let go in the slot's pattern (the previous one lives until the next is
// made), so both copies start from the same cache and heap state; letting go is not timed here.
void BM_frame_memcpy(benchmark::State& state) {
    std::vector<std::uint8_t> out(kFrameBytes, 1);
    PreviewFrame held;
    for (auto _ : state) {
        PreviewFrame f = next_frame(state);
        std::memcpy(out.data(), f.rgba.data(), f.rgba.size());
        benchmark::ClobberMemory();
        state.PauseTiming();
        held = std::move(f);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameBytes));
}

BENCHMARK(BM_tier_put_take)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_map_put_take)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_tier_read)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_map_read)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_tier_evicting_insert)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_map_insert_erase_oldest)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_preview_publish_read)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_preview_publish)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_frame_memcpy)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return velquin_bench::run(argc, argv,
                              {
                                  {"tier / unordered_map: put 32 images in, take them out", "BM_tier_put_take",
                                   "BM_map_put_take", 0},
                                  {"tier / unordered_map: look up 32 images, read each", "BM_tier_read", "BM_map_read",
                                   0},
                                  {"tier at 64 entries, evicting insert / map insert + erase", "BM_tier_evicting_insert",
                                   "BM_map_insert_erase_oldest", 0},
                                  {"preview 1920x1440: publish + read out / one memcpy", "BM_preview_publish_read",
                                   "BM_frame_memcpy", 0},
                                  {"preview 1920x1440: publish alone / one memcpy", "BM_preview_publish",
                                   "BM_frame_memcpy", 0},
                                  // The editor session on a decoded 24-megapixel image (editor_bench.cpp).
                                  {"execute_command AdjustTone to the 1920 frame / bare render 1920",
                                   "BM_execute_tone_1920:ratio", "", 1.15},
                                  {"apply_tone_preview 720 / bare render 720",
                                   "BM_tone_preview_720:ratio", "", 1.15},
                                  {"undo with 20 entries / one bare render 1920",
                                   "BM_undo_20:ratio", "", 1.3},
                                  {"open decoded 24 MP (tiers + first preview) / copy + render",
                                   "BM_open_decoded/iterations:8/real_time:ratio", "", 2.0},
                                  {"sync to 1,000 catalog images / 1,000 save_edit_settings",
                                   "BM_sync_1000_targets:ratio", "", 1.5},
                                  {"execute_command with the image's edits stored / without a catalog",
                                   "BM_execute_tone_1920_stored:ratio", "", 0},
                              });
}
