// ColorProfileAdapter: profile descriptors, identity 3D lookup tables kept in a small cache, and
// the sRGB output curve.
#pragma once

#include <map>
#include <optional>
#include <memory>
#include <shared_mutex>
#include <tuple>

#include "domain/image/color_profile_port.hpp"

namespace corlith::adapters {

using image::Lut3d;
using image::LutSpec;
using image::ProfileDescriptor;
using image::ProfileError;

// Recent tables by key (two one-byte values and the size). At capacity the first table in key
// order goes; no recency is kept.
class LutCache3d {
public:
    using Key = std::tuple<std::uint8_t, std::uint8_t, std::uint32_t>;
    struct Table {
        std::vector<std::uint8_t> data;
        std::uint32_t size = 0;
    };

    explicit LutCache3d(std::size_t capacity = 16) : capacity_(capacity) {}

    std::optional<Table> find(const Key& key) const;
    void insert(const Key& key, Table table);
    std::size_t count() const;
    std::size_t capacity() const { return capacity_; }

private:
    mutable std::shared_mutex lock_;
    std::map<Key, Table> tables_;
    std::size_t capacity_;
};

// The largest grid a table may have: 512^3 entries of 8 bytes are 1 GiB.
inline constexpr std::uint32_t kMaxLutSize = 512;

// An empty cache of 16 tables.
std::shared_ptr<LutCache3d> new_lut_cache();

class ColorProfileAdapter final : public image::ColorProfilePort {
public:
    explicit ColorProfileAdapter(std::shared_ptr<LutCache3d> cache) : cache_(std::move(cache)) {}

    [[nodiscard]] std::expected<ProfileDescriptor, ProfileError> load_profile(const std::filesystem::path& path) const override;
    ProfileDescriptor srgb_profile() const override;
    ProfileDescriptor working_profile() const override;
    [[nodiscard]] std::expected<Lut3d, ProfileError> lut_for_conversion(const ProfileDescriptor& source,
                                                          const ProfileDescriptor& target,
                                                          const LutSpec& spec) const override;
    [[nodiscard]] std::expected<Lut3d, ProfileError> lut_from_working(const ProfileDescriptor& target,
                                                        const LutSpec& spec) const override;
    [[nodiscard]] std::expected<void, ProfileError> encode_srgb_in_place(std::span<float> pixels) const override;
    bool is_out_of_gamut(float r, float g, float b) const override;

    const LutCache3d& cache() const { return *cache_; }

private:
    std::shared_ptr<LutCache3d> cache_;
};

// f32 to binary16, truncating toward zero; NaN gives 0x7E00, values below the smallest subnormal 0.
std::uint16_t f32_to_f16_truncate(float v);

}  // namespace corlith::adapters
