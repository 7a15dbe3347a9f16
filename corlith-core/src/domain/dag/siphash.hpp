// SipHash with c compression and d finalisation rounds, fed incrementally.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace corlith::dag {

template <int C, int D>
class SipHasher {
public:
    explicit SipHasher(std::uint64_t k0 = 0, std::uint64_t k1 = 0)
        : v0_(0x736f6d6570736575ULL ^ k0),
          v1_(0x646f72616e646f6dULL ^ k1),
          v2_(0x6c7967656e657261ULL ^ k0),
          v3_(0x7465646279746573ULL ^ k1) {}

    void write(const void* data, std::size_t len) {
        const auto* p = static_cast<const unsigned char*>(data);
        total_ += len;
        if (fill_ > 0) {
            while (fill_ < 8 && len > 0) {
                buf_[fill_++] = *p++;
                --len;
            }
            if (fill_ < 8) return;
            compress(load(buf_));
            fill_ = 0;
        }
        while (len >= 8) {
            compress(load(p));
            p += 8;
            len -= 8;
        }
        while (len > 0) {
            buf_[fill_++] = *p++;
            --len;
        }
    }

    void write_u8(std::uint8_t v) { write(&v, 1); }
    void write_u32(std::uint32_t v) {
        const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                    static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
        write(b, 4);
    }
    void write_u64(std::uint64_t v) {
        write_u32(static_cast<std::uint32_t>(v));
        write_u32(static_cast<std::uint32_t>(v >> 32));
    }
    // A float by its bit pattern, so 0.0 and -0.0 differ.
    void write_f32(float f) {
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        write_u32(bits);
    }

    std::uint64_t finish() const {
        SipHasher s = *this;
        std::uint64_t last = (total_ & 0xff) << 56;
        for (std::size_t i = 0; i < s.fill_; ++i) last |= std::uint64_t{s.buf_[i]} << (8 * i);
        s.compress(last);
        s.v2_ ^= 0xff;
        for (int i = 0; i < D; ++i) s.round();
        return s.v0_ ^ s.v1_ ^ s.v2_ ^ s.v3_;
    }

private:
    static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
    static std::uint64_t load(const unsigned char* p) {
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
        return v;
    }
    void round() {
        v0_ += v1_;
        v1_ = rotl(v1_, 13);
        v1_ ^= v0_;
        v0_ = rotl(v0_, 32);
        v2_ += v3_;
        v3_ = rotl(v3_, 16);
        v3_ ^= v2_;
        v0_ += v3_;
        v3_ = rotl(v3_, 21);
        v3_ ^= v0_;
        v2_ += v1_;
        v1_ = rotl(v1_, 17);
        v1_ ^= v2_;
        v2_ = rotl(v2_, 32);
    }
    void compress(std::uint64_t m) {
        v3_ ^= m;
        for (int i = 0; i < C; ++i) round();
        v0_ ^= m;
    }

    std::uint64_t v0_, v1_, v2_, v3_;
    unsigned char buf_[8] = {};
    std::size_t fill_ = 0;
    std::uint64_t total_ = 0;
};

using SipHasher13 = SipHasher<1, 3>;

// A 64-bit digest of a large float buffer, at memory speed and in parallel; the split into chunks is
// fixed, so the digest does not depend on the number of workers.
std::uint64_t buffer_digest(std::span<const float> data);

// The same digest built by a caller that reads the buffer anyway: the digest of each chunk of
// kDigestChunkFloats floats (the last may be shorter) with its index, then all of them folded.
inline constexpr std::size_t kDigestChunkFloats = std::size_t{1} << 14;
std::uint64_t digest_chunk(const float* data, std::size_t count, std::uint64_t index);
std::uint64_t fold_digest(std::size_t total_floats, std::span<const std::uint64_t> chunk_digests);

}  // namespace corlith::dag
