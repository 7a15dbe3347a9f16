/*
 * Reads profile files into memory, builds half-float lookup tables and applies the sRGB transfer
 * to pixels. A table request goes to the shared LutCache3d first; on a miss lut_for_conversion
 * computes the grid, stores a copy and returns the original under the caller's tag.
 * lut_from_working takes the same path, so both draw on one set of tables. The cache does its own
 * locking, shared for lookups and exclusive for inserts.
 */
#include "color_profile/color_profile_adapter.hpp"

#include <bit>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "domain/image/srgb.hpp"
#include "domain/text/utf8.hpp"

namespace corlith::adapters {

namespace {

std::string decimal(std::uint32_t v) {
    char buf[16];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

}  // namespace

std::optional<LutCache3d::Table> LutCache3d::find(const Key& key) const {
    std::shared_lock guard(lock_);
    auto it = tables_.find(key);
    if (it == tables_.end()) return std::nullopt;
    // The copy is made while the shared lock is still held, so a later eviction cannot touch what
    // the caller got.
    return it->second;
}

void LutCache3d::insert(const Key& key, Table table) {
    std::unique_lock guard(lock_);
    // The map is ordered by key, and lut_for_conversion varies just the size, so the smallest grid
    // goes first. The empty check keeps a capacity of 0 from erasing from an empty map.
    if (tables_.size() >= capacity_ && !tables_.empty()) tables_.erase(tables_.begin());
    tables_.insert_or_assign(key, std::move(table));
}

std::size_t LutCache3d::count() const {
    std::shared_lock guard(lock_);
    return tables_.size();
}

std::shared_ptr<LutCache3d> new_lut_cache() { return std::make_shared<LutCache3d>(16); }

std::uint16_t f32_to_f16_truncate(float v) {
    // Every NaN becomes one pattern; its sign and payload are dropped.
    if (std::isnan(v)) return 0x7E00;
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
    const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000);
    const int exp = static_cast<int>((bits >> 23) & 0xFF) - 127;
    const std::uint32_t mant = bits & 0x7FFFFF;
    if (exp == 128) return sign | 0x7C00;      // infinity
    if (exp > 15) return sign | 0x7BFF;        // toward zero: the largest finite value
    if (exp >= -14) {
        // Rebiases the exponent from 127 to 15 and cuts the low 13 mantissa bits. For 1/3
        // (0x3EAAAAAB) exp is -2 and mant >> 13 is 0x155, which gives 0x3555.
        return static_cast<std::uint16_t>(sign | ((exp + 15) << 10) | (mant >> 13));
    }
    // With exp -15 the shift is 14, and 0x800000 >> 14 is 512 units, which is 2^-15.
    const int shift = -exp - 1;                // subnormal: units of 2^-24
    // Exponent -127 covers zero and float subnormals, which have no implicit leading bit.
    // Returning here also keeps the shift below the 32-bit width.
    if (exp == -127 || shift >= 24) return sign;
    return static_cast<std::uint16_t>(sign | ((mant | 0x800000) >> shift));
}

std::expected<ProfileDescriptor, ProfileError> ColorProfileAdapter::load_profile(
    const std::filesystem::path& path) const {
    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    // A status error of another kind, such as a directory that may not be searched, is also
    // reported as NotFound.
    if (ec || st.type() == std::filesystem::file_type::not_found) {
        return std::unexpected(ProfileError{ProfileError::Kind::NotFound, text::repair_utf8(path.native())});
    }
    auto read_failed = [](int err) {
        return std::unexpected(
            ProfileError{ProfileError::Kind::ReadFailed, std::string("Cannot read profile: ") + std::strerror(err)});
    };
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return read_failed(errno);
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, f);
        bytes.insert(bytes.end(), chunk, chunk + n);
        // A short read means end of file or an error; ferror tells them apart after the loop.
        if (n < sizeof chunk) break;
    }
    const bool failed = std::ferror(f) != 0;
    // Kept before fclose, which may change errno.
    const int err = errno;
    std::fclose(f);
    if (failed) return read_failed(err);

    const std::string& native = path.native();
    const auto slash = native.find_last_of('/');
    std::string name = slash == std::string::npos ? native : native.substr(slash + 1);
    std::string stem = name;
    // Cuts at the last dot: "display.v2.icc" gives "display.v2". A leading dot does not count, so
    // ".icc" stays whole.
    if (const auto dot = name.find_last_of('.'); dot != std::string::npos && dot != 0) stem = name.substr(0, dot);
    if (name == "..") stem = name;
    // A path ending in a slash leaves an empty name and takes the fallback too.
    std::string description = !stem.empty() && text::is_valid_utf8(stem) ? stem : "Unknown Profile";
    return ProfileDescriptor{std::move(description), "RGB", std::move(bytes)};
}

ProfileDescriptor ColorProfileAdapter::srgb_profile() const { return {"sRGB IEC61966-2.1", "RGB", {}}; }

ProfileDescriptor ColorProfileAdapter::working_profile() const { return {"Linear ProPhoto RGB", "RGB", {}}; }

std::expected<Lut3d, ProfileError> ColorProfileAdapter::lut_for_conversion(const ProfileDescriptor&,
                                                                           const ProfileDescriptor&,
                                                                           const LutSpec& spec) const {
    const LutCache3d::Key key{0, 1, spec.size};
    // The tag is not part of the key: it comes from this call's spec. The hit is a private copy,
    // so its data can be moved out.
    if (auto hit = cache_->find(key)) return Lut3d{std::move(hit->data), hit->size, spec.tag};

    // n^3 x 8 bytes overflows 64 bits past n = 2^21 and cannot be allocated long before: refuse
    // sizes whose table would pass 1 GiB instead of crashing.
    if (spec.size > kMaxLutSize) {
        return std::unexpected(ProfileError{ProfileError::Kind::ReadFailed,
                                            "Cannot read profile: lookup table size " + decimal(spec.size) +
                                                " is larger than " + decimal(kMaxLutSize)});
    }
    // Built without the lock; two threads that miss together both build, the later insert wins.
    const std::uint64_t n = spec.size;
    // Dividing by size - 1 puts the last index at exactly 1: with size 33, index 16 gives 0.5,
    // stored as 0x3800.
    const float d = static_cast<float>(spec.size - 1);
    std::vector<std::uint8_t> data(n * n * n * 8);
    auto put = [&](std::size_t at, float v) {
        const std::uint16_t h = f32_to_f16_truncate(v);
        // Low byte first, whatever the byte order of the machine.
        data[at] = static_cast<std::uint8_t>(h);
        data[at + 1] = static_cast<std::uint8_t>(h >> 8);
    };
    for (std::uint64_t r = 0; r < n; ++r) {
        for (std::uint64_t g = 0; g < n; ++g) {
            for (std::uint64_t b = 0; b < n; ++b) {
                // Blue runs fastest and red slowest: with n = 2, entry r=1, g=0, b=0 starts at
                // byte 32.
                const std::size_t at = static_cast<std::size_t>((b + n * g + n * n * r) * 8);
                put(at, static_cast<float>(r) / d);
                put(at + 2, static_cast<float>(g) / d);
                put(at + 4, static_cast<float>(b) / d);
                put(at + 6, 0.0f);
            }
        }
    }
    // The cache gets a copy here, because the next line moves the original out.
    cache_->insert(key, LutCache3d::Table{data, spec.size});
    return Lut3d{std::move(data), spec.size, spec.tag};
}

std::expected<Lut3d, ProfileError> ColorProfileAdapter::lut_from_working(const ProfileDescriptor& target,
                                                                         const LutSpec& spec) const {
    return lut_for_conversion(working_profile(), target, spec);
}

std::expected<void, ProfileError> ColorProfileAdapter::encode_srgb_in_place(std::span<float> pixels) const {
    // The shared transfer every conversion to sRGB uses.
    for (std::size_t i = 0; i + 3 <= pixels.size(); i += 4) {
        for (std::size_t c = i; c < i + 3; ++c) pixels[c] = image::encode_srgb(pixels[c]);
    }
    return {};
}

bool ColorProfileAdapter::is_out_of_gamut(float r, float g, float b) const {
    // Written as a negation so that NaN counts as outside.
    auto outside = [](float v) { return !(v >= 0.0f && v <= 1.0f); };
    return outside(r) || outside(g) || outside(b);
}

}  // namespace corlith::adapters
