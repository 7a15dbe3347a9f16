// An embedded ICC profile as the readers apply it: per-channel decoding curves at the rows (in
// place of the sRGB curve), then the profile's primaries to the working space's (linear sRGB) over
// the decoded pixels. Little CMS reads the profile; this header stays free of its headers.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "domain/image/codec.hpp"

namespace corlith::image::codec {

class InputProfile {
public:
    // The conversion for a profile embedded in an image whose colours are RGB (`rgb_image`); none
    // when the profile is sRGB (nothing to do), and none with a warning to the source's sink when
    // it cannot be read, does not describe RGB colours or cannot be converted: the colours are then
    // taken as sRGB, as in a file without a profile.
    static std::shared_ptr<const InputProfile> from_icc(Bytes icc, bool rgb_image, const Source& source);

    ~InputProfile();
    InputProfile(const InputProfile&) = delete;
    InputProfile& operator=(const InputProfile&) = delete;

    // The decoding curve of a channel (0 to 2) over the 8-bit and the 16-bit code values.
    const float* table_u8(int channel) const { return u8_[channel]; }
    const float* table_u16(int channel) const;
    float decode_f32(int channel, float v) const;

    // Decoded values (the curves applied) to linear sRGB, in place; negative results become 0.
    // Any thread, several at once.
    void finish(float* rgba, std::size_t pixels) const;
    // The same over a whole image, on the TBB workers.
    void finish_all(std::vector<float>& rgba) const;

    struct Impl;

private:
    explicit InputProfile(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    const float* u8_[3] = {nullptr, nullptr, nullptr};
};

}  // namespace corlith::image::codec
