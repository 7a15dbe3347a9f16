/*
 * Computes a 64-bit digest of a float buffer from its raw bytes. buffer_digest cuts the buffer
 * into fixed chunks, runs digest_chunk on them in parallel, and hands the results in chunk order
 * to fold_digest. A caller that digests chunks itself must keep the same chunk size, indices and
 * order to get the same value.
 */
#include "domain/dag/siphash.hpp"

#include <algorithm>
#include <vector>

#include "domain/dag/parallel.hpp"

namespace corlith::dag {
namespace {

constexpr std::uint64_t kP1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kP2 = 0xC2B2AE3D27D4EB4FULL;

inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

}  // namespace

// Eight independent multiply-rotate lanes over the chunk's 64-bit words, folded into one value;
// independent lanes keep the multiplier busy instead of waiting on one chain.
std::uint64_t digest_chunk(const float* data, std::size_t count, std::uint64_t seed) {
    std::uint64_t lane[8];
    // The seed is the chunk index, which sets apart equal content at different positions.
    for (int k = 0; k < 8; ++k) lane[k] = seed * kP1 + std::uint64_t(k) * kP2;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    const std::size_t nbytes = count * sizeof(float);
    std::size_t i = 0;
    for (; i + 64 <= nbytes; i += 64) {
        std::uint64_t w[8];
        std::memcpy(w, bytes + i, 64);
        for (int k = 0; k < 8; ++k) lane[k] = rotl(lane[k] + w[k] * kP2, 31) * kP1;
    }
    // Fewer than 64 bytes remain, so k ends at 7 at most. With 19 floats (76 bytes), one block is
    // taken, one word goes to lane 0 and the last 4 bytes go to lane 1.
    std::size_t k = 0;
    for (; i + 8 <= nbytes; i += 8, ++k) {
        std::uint64_t w;
        std::memcpy(&w, bytes + i, 8);
        lane[k] = rotl(lane[k] + w * kP2, 31) * kP1;
    }
    std::uint64_t tail = 0;
    for (std::size_t shift = 0; i < nbytes; ++i, shift += 8) tail |= std::uint64_t{bytes[i]} << shift;
    // This step runs even when no bytes are left; the byte count hashed below tells a missing tail
    // from a zero one.
    lane[k & 7] = rotl(lane[k & 7] + tail * kP2, 31) * kP1;
    SipHasher13 h;
    for (std::uint64_t l : lane) h.write_u64(l);
    h.write_u64(nbytes);
    return h.finish();
}

std::uint64_t fold_digest(std::size_t total_floats, std::span<const std::uint64_t> chunk_digests) {
    SipHasher13 h;
    h.write_u64(total_floats);
    for (std::uint64_t p : chunk_digests) h.write_u64(p);
    return h.finish();
}

std::uint64_t buffer_digest(std::span<const float> data) {
    // Rounds up: 20000 floats make chunks of 16384 and 3616, and an empty buffer makes none.
    const std::size_t chunks = (data.size() + kDigestChunkFloats - 1) / kDigestChunkFloats;
    std::vector<std::uint64_t> parts(chunks);
    for_each_chunk(chunks, [&](std::size_t c) {
        const std::size_t begin = c * kDigestChunkFloats;
        const std::size_t count = std::min(kDigestChunkFloats, data.size() - begin);
        // Each chunk writes its own slot, so no lock is needed and completion order does not
        // matter.
        parts[c] = digest_chunk(data.data() + begin, count, c);
    });
    return fold_digest(data.size(), parts);
}

}  // namespace corlith::dag
