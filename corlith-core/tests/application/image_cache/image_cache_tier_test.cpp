#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "application/image_cache/image_cache_tier.hpp"

namespace corlith::image_cache {
namespace {

// Pixel buffers stay tiny; the byte count is what the inserter states.
void put(ImageCacheTier& t, ImageId id, std::uint64_t bytes) {
    t.insert(id, std::vector<float>(4, static_cast<float>(id)), 1, 1, 4, bytes);
}

std::vector<ImageId> keys(const ImageCacheTier& t) {
    std::vector<ImageId> k;
    for (const TierReportEntry& e : t.report().entries) k.push_back(e.key);
    return k;
}

std::map<ImageId, TierReportEntry> by_key(const TierReport& r) {
    std::map<ImageId, TierReportEntry> m;
    for (const TierReportEntry& e : r.entries) m[e.key] = e;
    return m;
}

TEST(ImageCacheTier, FreshTierReport) {
    const ImageCacheTier t;
    EXPECT_EQ(t.report(), (TierReport{{}, 268'435'456, 64, 0, 0, 0, 0, false}));
}

TEST(ImageCacheTier, ReportOfASequence) {
    ImageCacheTier t(100, 3);
    put(t, 1, 40);                      // clock 1
    put(t, 2, 30);                      // 2
    ASSERT_NE(t.lookup_and_touch(1), nullptr);  // 3
    put(t, 3, 20);                      // 4
    EXPECT_EQ(t.report(), (TierReport{{{1, 40, 3, false}, {2, 30, 2, false}, {3, 20, 4, false}}, 100, 3, 90, 3, 0, 0,
                                      false}));
    put(t, 4, 20);  // 5: four entries and 110 bytes; 2 is the least recently used
    const ImageId protect[] = {3};
    t.apply_protection(protect);  // 6
    EXPECT_EQ(t.report(), (TierReport{{{1, 40, 3, false}, {3, 20, 6, true}, {4, 20, 5, false}}, 100, 3, 80, 3, 1, 1,
                                      false}));
}

TEST(ImageCacheTier, LookupGivesTheCachedImage) {
    ImageCacheTier t;
    t.insert(7, {1, 2, 3, 4, 5, 6, 7, 8}, 2, 1, 4, 32);
    const CachedImage* e = t.lookup_and_touch(7);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->pixels, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(e->width, 2u);
    EXPECT_EQ(e->height, 1u);
    EXPECT_EQ(e->channels, 4u);
    EXPECT_EQ(e->bytes, 32u);
    EXPECT_FALSE(e->is_protected);
    EXPECT_EQ(t.lookup_and_touch(8), nullptr);
}

// Three entries fill a tier of three; one operation runs, then a fourth insertion evicts the least
// recently used entry. What counts as a use decides which one goes.
TEST(ImageCacheTier, WhatCountsAsAUse) {
    struct Case {
        const char* name;
        std::function<void(ImageCacheTier&)> op;
        ImageId evicted;
        std::uint64_t fourth_recency;  // shows whether the operation advanced the clock
    };
    const ImageId one[] = {1};
    const Case cases[] = {
        {"nothing", [](ImageCacheTier&) {}, 1, 4},
        {"lookup of 1", [](ImageCacheTier& t) { t.lookup_and_touch(1); }, 2, 5},
        {"lookup of 2 then 1", [](ImageCacheTier& t) { t.lookup_and_touch(2); t.lookup_and_touch(1); }, 3, 6},
        {"insert of 1 again", [](ImageCacheTier& t) { put(t, 1, 10); }, 2, 5},
        {"protect then unprotect 1",
         [&](ImageCacheTier& t) {
             t.apply_protection(one);
             t.apply_protection({});
         },
         2, 5},
        {"lookup of a missing id", [](ImageCacheTier& t) { t.lookup_and_touch(9); }, 1, 4},
        {"report and queries",
         [](ImageCacheTier& t) {
             (void)t.report();
             (void)t.contains(1);
         },
         1, 4},
        {"removal of a missing id", [](ImageCacheTier& t) { t.remove(9); }, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageCacheTier t(1000, 3);
        put(t, 1, 10);
        put(t, 2, 10);
        put(t, 3, 10);
        c.op(t);
        put(t, 4, 10);
        const auto entries = by_key(t.report());
        EXPECT_EQ(entries.size(), 3u);
        EXPECT_FALSE(entries.contains(c.evicted));
        EXPECT_EQ(entries.at(4).recency, c.fourth_recency);
        EXPECT_EQ(t.evicted_count(), 1u);
    }
}

TEST(ImageCacheTier, LimitsAreInclusive) {
    ImageCacheTier t(100, 4);
    put(t, 1, 25);
    put(t, 2, 25);
    put(t, 3, 25);
    put(t, 4, 25);
    EXPECT_EQ(t.report().total_bytes, 100u);
    EXPECT_FALSE(t.report().over_budget) << "exactly the budget and exactly the entry limit";
    EXPECT_EQ(t.evicted_count(), 0u);

    // One byte more evicts the least recently used entry.
    put(t, 4, 26);
    EXPECT_EQ(keys(t), (std::vector<ImageId>{2, 3, 4}));
    EXPECT_EQ(t.total_bytes(), 76u);

    // One large insertion evicts as many as it takes, oldest first.
    put(t, 5, 90);
    EXPECT_EQ(keys(t), (std::vector<ImageId>{5}));
    EXPECT_EQ(t.evicted_count(), 4u);
    EXPECT_FALSE(t.report().over_budget);
}

TEST(ImageCacheTier, ReplacingAnEntryRestatesItsBytes) {
    ImageCacheTier t(100, 4);
    put(t, 1, 60);
    const ImageId one[] = {1};
    t.apply_protection(one);
    t.insert(1, {9, 9, 9, 9}, 1, 1, 4, 30);
    const TierReport r = t.report();
    EXPECT_EQ(r.total_bytes, 30u);
    EXPECT_EQ(r.item_count, 1u);
    EXPECT_TRUE(r.entries.at(0).is_protected) << "a replaced entry keeps its protection";
    EXPECT_EQ(t.lookup_and_touch(1)->pixels, (std::vector<float>{9, 9, 9, 9}));
}

TEST(ImageCacheTier, PinnedEntriesStayAndTheTierStaysOver) {
    ImageCacheTier t(100, 2);
    put(t, 1, 60);
    put(t, 2, 30);
    const ImageId both[] = {1, 2};
    t.apply_protection(both);  // 1 touched at 3, 2 at 4
    put(t, 3, 50);             // only pinned entries and the new one: nothing can go
    TierReport r = t.report();
    EXPECT_EQ(r.item_count, 3u);
    EXPECT_EQ(r.total_bytes, 140u);
    EXPECT_EQ(r.protected_count, 2u);
    EXPECT_TRUE(r.over_budget);
    EXPECT_EQ(r.evicted_count, 0u);

    // Dropping the protection evicts nothing by itself.
    t.apply_protection({});
    EXPECT_EQ(t.report().item_count, 3u);
    EXPECT_EQ(t.report().protected_count, 0u);

    // The next insertion goes back within both limits, least recently used first.
    put(t, 4, 10);
    EXPECT_EQ(keys(t), (std::vector<ImageId>{3, 4}));
    EXPECT_EQ(t.evicted_count(), 2u);
    EXPECT_FALSE(t.report().over_budget);
}

// What an insertion had to keep while it was pinned goes at a trim once the pin has moved; a tier
// within its limits keeps everything.
TEST(ImageCacheTier, ATrimEvictsWhatAPinKeptOnceThePinMoves) {
    ImageCacheTier t(100, 8);
    const ImageId first[] = {1}, second[] = {2};
    put(t, 1, 150);
    t.apply_protection(first);
    put(t, 2, 150);  // 1 pinned, 2 just inserted: both stay
    t.apply_protection(second);
    EXPECT_EQ(keys(t), (std::vector<ImageId>{1, 2}));
    t.trim();
    EXPECT_EQ(keys(t), (std::vector<ImageId>{2}));
    EXPECT_EQ(t.evicted_count(), 1u);
    EXPECT_TRUE(t.report().over_budget) << "the pinned entry alone is over the budget and stays";

    ImageCacheTier within(100, 8);
    put(within, 1, 30);
    put(within, 2, 30);
    within.trim();
    EXPECT_EQ(keys(within), (std::vector<ImageId>{1, 2}));
    EXPECT_EQ(within.evicted_count(), 0u);
}

TEST(ImageCacheTier, ProtectionTouchesInListOrderAndSkipsUncachedIds) {
    ImageCacheTier t;
    put(t, 1, 1);
    put(t, 2, 1);
    const ImageId list[] = {2, 7, 1};
    t.apply_protection(list);
    const auto e = by_key(t.report());
    EXPECT_EQ(e.at(2).recency, 3u);
    EXPECT_EQ(e.at(1).recency, 4u);
    EXPECT_TRUE(e.at(1).is_protected && e.at(2).is_protected);
    EXPECT_EQ(t.report().item_count, 2u) << "an uncached id adds no entry";
    put(t, 7, 1);
    EXPECT_FALSE(by_key(t.report()).at(7).is_protected) << "protected only once protection runs again";
}

// Sizes of a 4000 x 3000 image in the full-size tier, with protection moving from image to image
// as opening does.
TEST(ImageCacheTier, FullTierWithLargeImages) {
    constexpr std::uint64_t kFull = 192'000'000;
    ImageCacheTier t;
    auto open = [&](ImageId id) {
        put(t, id, kFull);
        const ImageId active[] = {id};
        t.apply_protection(active);
    };
    put(t, 1, kFull);
    const ImageId first[] = {1};
    t.apply_protection(first);
    put(t, 2, kFull);  // the first is still protected
    TierReport r = t.report();
    EXPECT_EQ(r.total_bytes, 384'000'000u);
    EXPECT_TRUE(r.over_budget);
    const ImageId second[] = {2};
    t.apply_protection(second);
    EXPECT_EQ(t.report().item_count, 2u) << "still both until the next insertion";
    open(3);
    r = t.report();
    EXPECT_EQ(keys(t), (std::vector<ImageId>{2, 3}));
    EXPECT_EQ(r.evicted_count, 1u);

    // An image larger than the whole budget: every other unprotected entry goes.
    ImageCacheTier u;
    put(u, 1, 1000);
    put(u, 2, 1000);
    put(u, 3, 1000);
    put(u, 4, 300ull << 20);
    r = u.report();
    EXPECT_EQ(keys(u), (std::vector<ImageId>{4}));
    EXPECT_EQ(r.evicted_count, 3u);
    EXPECT_TRUE(r.over_budget);
}

TEST(ImageCacheTier, SixtyFiveSmallImagesKeepSixtyFour) {
    ImageCacheTier t;
    for (ImageId id = 1; id <= 65; ++id) {
        put(t, id, 100 * 100 * 4 * 4);
        const ImageId active[] = {id};
        t.apply_protection(active);
    }
    const TierReport r = t.report();
    EXPECT_EQ(r.item_count, 64u);
    EXPECT_FALSE(t.contains(1));
    EXPECT_EQ(r.evicted_count, 1u);
    EXPECT_EQ(r.protected_count, 1u);
}

// An entry larger than the whole budget stays while it is the one just inserted or pinned, and goes
// like any other entry afterwards: ten full-size photos opened in turn never stay together.
TEST(ImageCacheTier, EntriesLargerThanTheBudgetGoOnceTheyAreNeitherNewestNorPinned) {
    ImageCacheTier t(100, 8);
    put(t, 1, 150);  // alone over the budget; the entry just inserted stays
    EXPECT_TRUE(t.report().over_budget);
    put(t, 2, 30);  // 1 is the oldest and may go now
    EXPECT_EQ(keys(t), (std::vector<ImageId>{2}));
    EXPECT_EQ(t.evicted_count(), 1u);
    EXPECT_FALSE(t.report().over_budget);

    const ImageId pinned[] = {3};
    put(t, 3, 150);
    t.apply_protection(pinned);
    EXPECT_EQ(keys(t), (std::vector<ImageId>{3}));
    put(t, 4, 150);  // 3 is pinned: both stay until the pin moves
    EXPECT_EQ(keys(t), (std::vector<ImageId>{3, 4}));
    EXPECT_TRUE(t.report().over_budget);
    const ImageId next[] = {4};
    t.apply_protection(next);
    put(t, 5, 150);
    EXPECT_EQ(keys(t), (std::vector<ImageId>{4, 5})) << "the pinned one stays, the newest stays";
    EXPECT_EQ(t.evicted_count(), 3u);

    // Also when the entry limit is what is exceeded.
    ImageCacheTier u(100, 1);
    put(u, 1, 150);
    put(u, 2, 10);
    EXPECT_EQ(keys(u), (std::vector<ImageId>{2}));
    EXPECT_FALSE(u.report().over_budget);
}

TEST(ImageCacheTier, RemovalIsNotAnEviction) {
    ImageCacheTier t(100, 4);
    t.insert(1, {1, 2, 3, 4}, 1, 1, 4, 40);
    put(t, 2, 30);
    const std::optional<CachedImage> out = t.remove(1);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->pixels, (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(out->bytes, 40u);
    EXPECT_FALSE(t.remove(1).has_value());
    EXPECT_FALSE(t.remove(99).has_value());
    EXPECT_EQ(t.report(), (TierReport{{{2, 30, 2, false}}, 100, 4, 30, 1, 0, 0, false}));
}

// The session replaces its tiers by assignment; a moved tier keeps its order of use.
TEST(ImageCacheTier, MovedTiersKeepTheirOrderOfUse) {
    ImageCacheTier a(1000, 3);
    put(a, 1, 10);
    put(a, 2, 10);
    put(a, 3, 10);
    a.lookup_and_touch(1);
    ImageCacheTier b(std::move(a));
    EXPECT_EQ(a.report().item_count, 0u);
    put(b, 4, 10);
    EXPECT_EQ(keys(b), (std::vector<ImageId>{1, 3, 4}));

    ImageCacheTier c(5, 5);
    put(c, 9, 1);
    c = std::move(b);
    EXPECT_EQ(c.max_items(), 3u);
    c.lookup_and_touch(3);
    put(c, 5, 10);
    EXPECT_EQ(keys(c), (std::vector<ImageId>{3, 4, 5}));
    EXPECT_EQ(c.evicted_count(), 2u);
    EXPECT_EQ(c.total_bytes(), 30u);
}

// The bookkeeping every report must satisfy.
void check_accounting(const TierReport& r) {
    std::uint64_t sum = 0, pinned = 0;
    std::set<std::uint64_t> recencies;
    for (const TierReportEntry& e : r.entries) {
        sum += e.bytes;
        pinned += e.is_protected;
        recencies.insert(e.recency);
    }
    EXPECT_EQ(r.total_bytes, sum);
    EXPECT_EQ(r.item_count, r.entries.size());
    EXPECT_EQ(r.protected_count, pinned);
    EXPECT_EQ(recencies.size(), r.entries.size()) << "two entries share a recency";
    EXPECT_EQ(r.over_budget, r.total_bytes > r.max_bytes || r.item_count > r.max_items);
}

// After an insertion: whatever left was unpinned, within the budget and used before everything
// that could have gone instead; the tier is over only when nothing else could go.
void check_insertion(const TierReport& before, const TierReport& after, ImageId inserted) {
    const auto was = by_key(before);
    const auto now = by_key(after);
    ASSERT_TRUE(now.contains(inserted));
    std::vector<TierReportEntry> gone;
    for (const auto& [id, e] : was)
        if (!now.contains(id)) gone.push_back(e);
    EXPECT_EQ(after.evicted_count - before.evicted_count, gone.size());
    for (const TierReportEntry& g : gone) {
        EXPECT_FALSE(g.is_protected);
        for (const auto& [id, s] : now) {
            if (id != inserted && !s.is_protected) {
                EXPECT_LT(g.recency, s.recency) << "evicted " << g.key << " before " << id;
            }
        }
    }
    if (after.over_budget) {
        for (const auto& [id, s] : now) {
            EXPECT_TRUE(id == inserted || s.is_protected)
                << "over the limits although " << id << " could go";
        }
    }
    for (const auto& [id, s] : now) EXPECT_LE(s.recency, now.at(inserted).recency);
}

TEST(ImageCacheTier, RandomSequencesStayWithinTheLimits) {
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const std::uint64_t max_bytes = 200 + rng() % 800;
        const std::uint64_t max_items = 1 + rng() % 8;
        ImageCacheTier t(max_bytes, max_items);
        for (int step = 0; step < 400; ++step) {
            const ImageId id = rng() % 16;
            switch (rng() % 4) {
                case 0:
                case 1: put(t, id, 1 + rng() % max_bytes); break;
                case 2: t.lookup_and_touch(id); break;
                case 3: t.remove(id); break;
            }
            const TierReport r = t.report();
            check_accounting(r);
            ASSERT_FALSE(r.over_budget) << "step " << step;
            ASSERT_LE(r.total_bytes, max_bytes);
            ASSERT_LE(r.item_count, max_items);
        }
    }
}

TEST(ImageCacheTier, RandomSequencesWithPinsAndOversizedEntries) {
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        const std::uint64_t max_bytes = 200 + rng() % 800;
        const std::uint64_t max_items = 1 + rng() % 8;
        ImageCacheTier t(max_bytes, max_items);
        for (int step = 0; step < 400; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            const ImageId id = rng() % 16;
            const TierReport before = t.report();
            switch (rng() % 5) {
                case 0:
                case 1: {
                    // Now and then larger than the whole budget.
                    const std::uint64_t bytes = rng() % 10 == 0 ? max_bytes + 1 + rng() % max_bytes : 1 + rng() % max_bytes;
                    put(t, id, bytes);
                    check_insertion(before, t.report(), id);
                    break;
                }
                case 2: t.lookup_and_touch(id); break;
                case 3: t.remove(id); break;
                case 4: {
                    std::vector<ImageId> pins;
                    for (int n = rng() % 3; n > 0; --n) pins.push_back(rng() % 16);
                    t.apply_protection(pins);
                    for (const TierReportEntry& e : t.report().entries)
                        EXPECT_EQ(e.is_protected, std::find(pins.begin(), pins.end(), e.key) != pins.end());
                    break;
                }
            }
            check_accounting(t.report());
            if (::testing::Test::HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace corlith::image_cache
