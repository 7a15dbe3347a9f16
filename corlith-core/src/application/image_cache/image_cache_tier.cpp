#include "application/image_cache/image_cache_tier.hpp"

#include <algorithm>
#include <limits>

namespace corlith::image_cache {
namespace {

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

ImageCacheTier::ImageCacheTier(std::uint64_t max_bytes, std::uint64_t max_items)
    : max_bytes_(max_bytes), max_items_(max_items) {}

void ImageCacheTier::insert(ImageId key, std::vector<float> pixels, std::uint32_t width, std::uint32_t height,
                            std::uint32_t channels, std::uint64_t bytes) {
    ++clock_;
    auto [it, added] = entries_.try_emplace(key);
    CachedImage& e = it->second;
    if (!added) total_bytes_ = saturating_sub(total_bytes_, e.bytes);
    e.pixels = std::move(pixels);
    e.width = width;
    e.height = height;
    e.channels = channels;
    e.bytes = bytes;
    e.recency = clock_;
    total_bytes_ = saturating_add(total_bytes_, bytes);
    evict_for(key);
}

bool ImageCacheTier::over_limits() const {
    return total_bytes_ > max_bytes_ || entries_.size() > max_items_;
}

void ImageCacheTier::evict_for(ImageId kept) {
    // Entries larger than the whole budget are passed over; no entry is ever evicted for them.
    std::vector<ImageId> skipped;
    while (over_limits()) {
        auto victim = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            const CachedImage& e = it->second;
            if (e.is_protected || it->first == kept ||
                std::find(skipped.begin(), skipped.end(), it->first) != skipped.end())
                continue;
            if (victim == entries_.end() || e.recency < victim->second.recency) victim = it;
        }
        if (victim == entries_.end()) return;  // only pinned entries left: stay over the limits
        if (victim->second.bytes > max_bytes_) {
            skipped.push_back(victim->first);
            continue;
        }
        total_bytes_ = saturating_sub(total_bytes_, victim->second.bytes);
        entries_.erase(victim);
        ++evicted_count_;
    }
}

const CachedImage* ImageCacheTier::lookup_and_touch(ImageId key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    it->second.recency = ++clock_;
    return &it->second;
}

std::optional<CachedImage> ImageCacheTier::remove(ImageId key) {
    auto node = entries_.extract(key);
    if (node.empty()) return std::nullopt;
    total_bytes_ = saturating_sub(total_bytes_, node.mapped().bytes);
    return std::move(node.mapped());
}

void ImageCacheTier::apply_protection(std::span<const ImageId> protected_ids) {
    for (ImageId id : protected_ids) {
        auto it = entries_.find(id);
        if (it == entries_.end()) continue;
        it->second.is_protected = true;
        it->second.recency = ++clock_;
    }
    for (auto& [id, e] : entries_)
        if (std::find(protected_ids.begin(), protected_ids.end(), id) == protected_ids.end()) e.is_protected = false;
}

TierReport ImageCacheTier::report() const {
    TierReport r;
    r.entries.reserve(entries_.size());
    for (const auto& [id, e] : entries_) {
        r.entries.push_back({id, e.bytes, e.recency, e.is_protected});
        if (e.is_protected) ++r.protected_count;
    }
    r.max_bytes = max_bytes_;
    r.max_items = max_items_;
    r.total_bytes = total_bytes_;
    r.item_count = entries_.size();
    r.evicted_count = evicted_count_;
    r.over_budget = over_limits();
    return r;
}

}  // namespace corlith::image_cache
