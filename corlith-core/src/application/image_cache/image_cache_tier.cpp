#include "application/image_cache/image_cache_tier.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "domain/image/pixel_buffer.hpp"

namespace corlith::image_cache {
namespace {

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

ImageCacheTier::ImageCacheTier(std::uint64_t max_bytes, std::uint64_t max_items)
    : max_bytes_(max_bytes), max_items_(max_items) {}

// Moves go through swap, which keeps every node where it is.
ImageCacheTier::ImageCacheTier(ImageCacheTier&& other) noexcept : max_bytes_(0), max_items_(0) { swap(other); }

ImageCacheTier& ImageCacheTier::operator=(ImageCacheTier&& other) noexcept {
    ImageCacheTier taken(std::move(other));
    swap(taken);
    return *this;
}

void ImageCacheTier::swap(ImageCacheTier& other) noexcept {
    entries_.swap(other.entries_);
    std::swap(oldest_, other.oldest_);
    std::swap(newest_, other.newest_);
    std::swap(max_bytes_, other.max_bytes_);
    std::swap(max_items_, other.max_items_);
    std::swap(clock_, other.clock_);
    std::swap(total_bytes_, other.total_bytes_);
    std::swap(evicted_count_, other.evicted_count_);
}

void ImageCacheTier::unlink(Node& n) {
    (n.older ? n.older->newer : oldest_) = n.newer;
    (n.newer ? n.newer->older : newest_) = n.older;
    n.older = n.newer = nullptr;
}

void ImageCacheTier::link_newest(Node& n) {
    n.older = newest_;
    n.newer = nullptr;
    (newest_ ? newest_->newer : oldest_) = &n;
    newest_ = &n;
}

void ImageCacheTier::insert(ImageId key, std::vector<float> pixels, std::uint32_t width, std::uint32_t height,
                            std::uint32_t channels, std::uint64_t bytes) {
    ++clock_;
    auto [it, added] = entries_.try_emplace(key);
    Node& n = it->second;
    if (added) {
        n.key = key;
    } else {
        unlink(n);
        total_bytes_ = saturating_sub(total_bytes_, n.image.bytes);
    }
    CachedImage& e = n.image;
    e.pixels = std::move(pixels);
    e.width = width;
    e.height = height;
    e.channels = channels;
    e.bytes = bytes;
    e.recency = clock_;
    link_newest(n);
    total_bytes_ = saturating_add(total_bytes_, bytes);
    evict_for(key);
}

bool ImageCacheTier::over_limits() const {
    return total_bytes_ > max_bytes_ || entries_.size() > max_items_;
}

void ImageCacheTier::trim() { evict_for(std::nullopt); }

void ImageCacheTier::evict_for(std::optional<ImageId> kept) {
    // The walk goes from the least recently used entry up. What it passes over (protected, the
    // entry just inserted) stays passed over, so one walk visits the victims in the order a fresh
    // search for the oldest candidate would pick them. An entry larger than the whole budget is
    // kept only while it is the newest or pinned: kept for good, every full-size photo of a
    // modern camera would stay in memory until it is released.
    Node* n = oldest_;
    while (over_limits()) {
        while (n && (n->image.is_protected || n->key == kept)) n = n->newer;
        if (!n) return;  // only pinned entries left: stay over the limits
        Node* next = n->newer;
        unlink(*n);
        total_bytes_ = saturating_sub(total_bytes_, n->image.bytes);
        // A full-size image's buffer serves the next decode.
        image::recycle_pixels(std::move(n->image.pixels));
        entries_.erase(n->key);
        ++evicted_count_;
        n = next;
    }
}

const CachedImage* ImageCacheTier::lookup_and_touch(ImageId key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    Node& n = it->second;
    n.image.recency = ++clock_;
    if (&n != newest_) {  // the active image is looked up again and again
        unlink(n);
        link_newest(n);
    }
    return &n.image;
}

std::optional<CachedImage> ImageCacheTier::remove(ImageId key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    unlink(it->second);
    CachedImage out = std::move(it->second.image);
    entries_.erase(it);
    total_bytes_ = saturating_sub(total_bytes_, out.bytes);
    return out;
}

void ImageCacheTier::apply_protection(std::span<const ImageId> protected_ids) {
    for (ImageId id : protected_ids) {
        auto it = entries_.find(id);
        if (it == entries_.end()) continue;
        Node& n = it->second;
        n.image.is_protected = true;
        n.image.recency = ++clock_;
        unlink(n);
        link_newest(n);
    }
    for (auto& [id, n] : entries_)
        if (std::find(protected_ids.begin(), protected_ids.end(), id) == protected_ids.end())
            n.image.is_protected = false;
}

TierReport ImageCacheTier::report() const {
    TierReport r;
    r.entries.reserve(entries_.size());
    for (const auto& [id, n] : entries_) {
        r.entries.push_back({id, n.image.bytes, n.image.recency, n.image.is_protected});
        if (n.image.is_protected) ++r.protected_count;
    }
    std::sort(r.entries.begin(), r.entries.end(),
              [](const TierReportEntry& a, const TierReportEntry& b) { return a.key < b.key; });
    r.max_bytes = max_bytes_;
    r.max_items = max_items_;
    r.total_bytes = total_bytes_;
    r.item_count = entries_.size();
    r.evicted_count = evicted_count_;
    r.over_budget = over_limits();
    return r;
}

}  // namespace corlith::image_cache
