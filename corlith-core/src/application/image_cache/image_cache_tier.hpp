// One of the session's three image caches: float images by id, bounded by a byte budget and an
// entry limit, least recently used out first, protected images pinned. No lock inside: the
// session holds each tier behind its own lock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "domain/image/image_info.hpp"

namespace corlith::image_cache {

using image::ImageId;

inline constexpr std::uint64_t kDefaultTierMaxBytes = 268'435'456;  // 256 MiB
inline constexpr std::uint64_t kDefaultTierMaxItems = 64;

struct CachedImage {
    std::vector<float> pixels;  // RGBA floats as the loader gives them
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t channels = 4;
    std::uint64_t bytes = 0;    // as stated by the inserter
    std::uint64_t recency = 0;  // the tier's clock at the last insertion or use
    bool is_protected = false;  // never evicted while set
};

struct TierReportEntry {
    ImageId key = 0;
    std::uint64_t bytes = 0;
    std::uint64_t recency = 0;
    bool is_protected = false;
    bool operator==(const TierReportEntry&) const = default;
};

struct TierReport {
    std::vector<TierReportEntry> entries;  // ascending id
    std::uint64_t max_bytes = 0;
    std::uint64_t max_items = 0;
    std::uint64_t total_bytes = 0;
    std::uint64_t item_count = 0;
    std::uint64_t protected_count = 0;
    std::uint64_t evicted_count = 0;
    bool over_budget = false;
    bool operator==(const TierReport&) const = default;
};

class ImageCacheTier {
public:
    explicit ImageCacheTier(std::uint64_t max_bytes = kDefaultTierMaxBytes,
                            std::uint64_t max_items = kDefaultTierMaxItems);
    ImageCacheTier(ImageCacheTier&& other) noexcept;
    ImageCacheTier& operator=(ImageCacheTier&& other) noexcept;
    void swap(ImageCacheTier& other) noexcept;

    // Adds or replaces the image (a replaced entry keeps its protection), then evicts the least
    // recently used unprotected entries while the tier is over a limit. The image just inserted
    // always stays (also when it alone exceeds the budget), so the tier can stay over its limits;
    // the report then says so.
    void insert(ImageId key, std::vector<float> pixels, std::uint32_t width, std::uint32_t height,
                std::uint32_t channels, std::uint64_t bytes);

    // The entry, counted as just used; nothing (and no use) when absent. The pointer is valid
    // until the tier changes.
    const CachedImage* lookup_and_touch(ImageId key);

    // Evicts the least recently used unprotected entries while the tier is over a limit: for an
    // entry that an insertion had to keep while it was protected, once it is not.
    void trim();

    // Takes the entry out without counting an eviction.
    std::optional<CachedImage> remove(ImageId key);

    // Protects exactly the listed ids that have an entry, each counted as just used in list
    // order; every other entry loses its protection. Nothing is evicted here.
    void apply_protection(std::span<const ImageId> protected_ids);

    TierReport report() const;

    std::uint64_t max_bytes() const { return max_bytes_; }
    std::uint64_t max_items() const { return max_items_; }
    std::uint64_t total_bytes() const { return total_bytes_; }
    std::uint64_t evicted_count() const { return evicted_count_; }
    std::size_t size() const { return entries_.size(); }
    bool contains(ImageId key) const { return entries_.contains(key); }

private:
    // The entries are linked from least to most recently used, so eviction walks from the old
    // end instead of searching. Map nodes keep their addresses, which the links rely on.
    struct Node {
        CachedImage image;
        ImageId key = 0;
        Node* older = nullptr;
        Node* newer = nullptr;
    };

    bool over_limits() const;
    void evict_for(std::optional<ImageId> kept);
    void unlink(Node& n);
    void link_newest(Node& n);

    std::unordered_map<ImageId, Node> entries_;
    Node* oldest_ = nullptr;
    Node* newest_ = nullptr;
    std::uint64_t max_bytes_;
    std::uint64_t max_items_;
    std::uint64_t clock_ = 0;
    std::uint64_t total_bytes_ = 0;
    std::uint64_t evicted_count_ = 0;
};

}  // namespace corlith::image_cache
