// 8-bit RGB pictures for previews: the fit rule and an area-averaging resample, whole or fed one
// source row at a time.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace corlith::image {

// 8-bit RGB, three bytes per pixel, rows top to bottom.
struct Rgb8Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgb;

    bool operator==(const Rgb8Image&) const = default;
};

// The size that fits width x height into edge x edge with the same aspect ratio (small images
// grow): factor = min(edge / width, edge / height), each side rounded, at least 1.
std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t edge);

// Area-averaging resample to exactly width x height.
Rgb8Image resize_area(const Rgb8Image& src, std::uint32_t width, std::uint32_t height);

// The area resample of resize_area, fed one source row at a time: each row is resampled across and
// added into the destination rows it covers, so no full-height intermediate is kept. The sums run
// in the same order as in resize_area, so the result is the same to the bit.
class RowResampler {
public:
    RowResampler(std::uint32_t src_w, std::uint32_t src_h, std::uint32_t dst_w, std::uint32_t dst_h);

    // The next source row: src_w pixels of RGB.
    void add_row(const std::uint8_t* rgb);
    // The picture; rows never fed count as black.
    Rgb8Image finish();

private:
    struct FlatTaps {
        std::vector<std::uint32_t> first;
        std::vector<std::uint32_t> count;
        std::vector<std::uint32_t> offset;
        std::vector<float> weights;
    };

    void resample_across(const std::uint8_t* in);
    void finish_row(std::uint32_t d);

    std::uint32_t dst_w_;
    std::uint32_t dst_h_;
    FlatTaps xt_;
    FlatTaps yt_;
    std::vector<float> across_;
    std::vector<float> sums_;
    Rgb8Image out_;
    std::uint32_t next_row_ = 0;
    std::uint32_t open_ = 0;  // the first destination row still taking source rows
};

}  // namespace corlith::image
