// The salient-object and face-parsing pipelines: input preparation, output decoding, output choice
// and whole runs of the generated test models, against the formulas evaluated directly in double.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ai_runtime/birefnet.hpp"
#include "ai_runtime/face_parsing.hpp"
#include "ai_runtime/onnx_session.hpp"
#include "ai_test_support.hpp"

namespace corlith::ai_runtime {
namespace {

using ai_test::bilinear;
using ai_test::reference_input;
using ai_test::sigmoid;

// Absolute tolerance between the float pipelines and the double reference. It serves normalised
// inputs, which lie between about -2.12 and 2.64, as well as mask values in 0..1.
constexpr double kTol = 2e-5;

// The cases cover enlarging, shrinking, equal sizes and a single output pixel, which reads the
// top-left corner because its step is 0. With 37 values for a 5 × 3 image, nine pixels are whole
// and the tenth has its red value alone; its green and blue read 0, as do all later pixels.
TEST(BirefnetInput, BilinearWithAlignedCornersThenNormalisedPlanes) {
    struct Case {
        std::uint32_t W, H, w, h;
        std::size_t pixel_values;  // given values (fewer than 4 W H: the rest read 0)
    } cases[] = {
        {1, 1, 4, 3, 4}, {7, 5, 4, 6, 140}, {4, 6, 7, 5, 96}, {8, 8, 8, 8, 256}, {5, 3, 9, 9, 37},
        {3, 2, 1, 1, 24}, {640, 480, 32, 32, 4 * 640 * 480},
    };
    for (const Case& c : cases) {
        // The seed comes from the size, so a failing case gives the same pixels on the next run.
        std::vector<float> px = ai_test::random_pixels(c.W, c.H, c.W * 31 + c.H);
        px.resize(c.pixel_values);
        const TensorData t = build_birefnet_input(px, c.W, c.H, c.w, c.h);
        EXPECT_EQ(t.name, "input_image");
        EXPECT_EQ(t.shape, (std::vector<std::int64_t>{1, 3, c.h, c.w}));
        const std::vector<double> expected = reference_input(px, c.W, c.H, c.w, c.h);
        ASSERT_EQ(t.data.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_NEAR(t.data[i], expected[i], kTol) << c.W << "x" << c.H << " -> " << c.w << "x" << c.h << " at " << i;
    }
}

// The byte input must take the same rounding steps as the float input, not just come close, hence
// the comparison of bits. A change to one of the two paths has to keep the other in step.
TEST(ModelInput, ThePreviewsBytesGiveTheTensorOfTheirFloatsBitForBit) {
    // Shrunk and enlarged along each axis (the right edge's taps coincide), one pixel, and byte
    // lists that stop short (the rest reads 0). Then the preview's own shrink to the model's size;
    // a shrink by about 4.16, where the taps of some blocks of 16 columns fit within 64 pixels and
    // those of others do not; and widths that are no multiple of 16, whose last block's pixels
    // reach the row's end.
    struct Case {
        // For 413 to 100 columns the step is 412 / 99, about 4.16. Fifteen steps cover 62.4
        // pixels, so the first taps of a block lie 62 or 63 pixels apart, and with the last
        // right-hand tap the block needs 64 or 65 pixels. Width 333 leaves a last block of 13
        // columns, width 33 one of a single column. The list of 222 bytes ends inside pixel 55,
        // after its green value.
        std::uint32_t W, H, w, h;
        std::size_t bytes;
    } cases[] = {
        {1920, 1280, 64, 48, 4 * 1920 * 1280}, {37, 23, 512, 512, 4 * 37 * 23}, {700, 3, 50, 9, 4 * 700 * 3},
        {2, 300, 17, 11, 4 * 2 * 300},         {1, 1, 5, 4, 4},                 {9, 7, 5, 5, 4 * 9 * 7 - 30},
        {9, 7, 5, 5, 0},
        {1920, 1280, 512, 512, 4 * 1920 * 1280}, {413, 5, 100, 4, 4 * 413 * 5},  {1000, 3, 333, 2, 4 * 1000 * 3},
        {70, 2, 33, 3, 4 * 70 * 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " -> " << c.w << "x" << c.h << ", " << c.bytes);
        std::vector<std::uint8_t> bytes = ai_test::random_bytes(c.W, c.H, c.W + c.H);
        bytes.resize(c.bytes);
        const std::vector<float> floats = ai_test::byte_floats(bytes);
        // The element type picks the overload: bytes here, floats in the comparison below.
        const TensorData b = build_birefnet_input(bytes, c.W, c.H, c.w, c.h);
        EXPECT_EQ(b.shape, (std::vector<std::int64_t>{1, 3, c.h, c.w}));
        EXPECT_TRUE(ai_test::same_bits(b.data, build_birefnet_input(floats, c.W, c.H, c.w, c.h).data));
        // The face-parsing input shares the resampling and normalisation and differs in the
        // tensor's name, so its data must match bit for bit too.
        const TensorData f = build_face_parsing_input(bytes, c.W, c.H, c.w, c.h);
        EXPECT_EQ(f.name, "pixel_values");
        EXPECT_TRUE(ai_test::same_bits(f.data, b.data));
    }
}

TEST(BirefnetInput, CornersMapExactlyAndEmptyImagesReadZero) {
    // The sizes are chosen so that the steps, 8 / 4 = 2 and 6 / 4 = 1.5, are exact in float. The
    // last sample then lands exactly on the last pixel and the corners can be compared with ==;
    // other sizes could round slightly off it.
    const std::uint32_t W = 9, H = 7, S = 5;
    const std::vector<float> px = ai_test::random_pixels(W, H, 3);
    const TensorData t = build_birefnet_input(px, W, H, S, S);
    const float mean[3] = {0.485f, 0.456f, 0.406f}, sd[3] = {0.229f, 0.224f, 0.225f};
    // Written in float with the float constants, since a result computed in double could differ in
    // the last bit.
    auto normalised = [&](std::uint32_t y, std::uint32_t x, int k) { return (px[(y * W + x) * 4 + k] - mean[k]) / sd[k]; };
    for (int k = 0; k < 3; ++k) {
        const float* plane = t.data.data() + k * S * S;
        EXPECT_EQ(plane[0], normalised(0, 0, k));
        EXPECT_EQ(plane[S - 1], normalised(0, W - 1, k));
        EXPECT_EQ(plane[(S - 1) * S], normalised(H - 1, 0, k));
        EXPECT_EQ(plane[S * S - 1], normalised(H - 1, W - 1, k));
    }
    // With no pixels to read, the output still has its full 3 · 2 · 2 = 12 values, those of black
    // pixels: -0.485 / 0.229, about -2.118, in the first plane. Index k · 4 + 3 is the last value
    // of plane k.
    for (auto [w, h] : {std::pair{0u, 0u}, {0u, 3u}, {3u, 0u}}) {
        const TensorData empty = build_birefnet_input(std::span<const float>{}, w, h, 2, 2);
        ASSERT_EQ(empty.data.size(), 12u);
        for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(empty.data[k * 4 + 3], (0.0f - mean[k]) / sd[k]);
    }
}

// The order matters. Halfway between logits 0 and 6 the resampled logit is 3 and the mask 0.953;
// taking the sigmoid first and mixing afterwards would give about 0.749.
TEST(BirefnetDecode, LogitsAreResampledThenPassedThroughTheSigmoid) {
    struct Case {
        std::uint32_t w, h, W, H;
        std::size_t values;
        bool invert;
    } cases[] = {
        {4, 4, 1, 1, 16, false}, {4, 4, 7, 3, 16, false}, {6, 5, 3, 8, 30, true},
        {8, 8, 8, 8, 10, false},  // values past the end read as 0
        {3, 3, 640, 480, 9, true},
        // Maps wide enough that whole blocks of outputs take their taps from one window of the row.
        {40, 6, 97, 11, 240, false}, {64, 3, 250, 5, 192, true},
    };
    for (const Case& c : cases) {
        std::vector<double> logits(c.values);
        std::vector<float> values(c.values);
        // The reference takes the value after its rounding to float, so both sides start from the
        // same numbers. The range of ±6 gives sigmoids from about 0.0025 to 0.9975, clear of
        // saturation.
        for (std::size_t i = 0; i < c.values; ++i) values[i] = static_cast<float>(std::sin(i * 1.7) * 6.0), logits[i] = values[i];
        const model::MaskValues m = decode_birefnet_mask(values, c.w, c.h, c.W, c.H, c.invert);
        ASSERT_EQ(m.size(), std::size_t(c.W) * c.H);
        for (std::uint32_t r = 0; r < c.H; ++r)
            for (std::uint32_t col = 0; col < c.W; ++col) {
                // Inversion comes last, on the finished mask value. In the case with 10 values for
                // 64 cells, the cells without a value have logit 0 and so mask 0.5.
                double e = sigmoid(bilinear(logits, c.w, c.h, c.W, c.H, r, col));
                if (c.invert) e = 1 - e;
                ASSERT_NEAR(m[r * c.W + col], e, kTol) << r << "," << col;
            }
    }
    // A 1 × 1 mask is the sigmoid of the first logit; values beyond the map are ignored.
    const model::MaskValues one = decode_birefnet_mask(std::vector<float>{2.0f, 9.0f, 9.0f, 9.0f, 100.0f}, 2, 2, 1, 1, false);
    // A single output pixel has step 0 along both axes, so it takes cell (0, 0) with full weight:
    // sigmoid(2), about 0.881. The 9s and the fifth value must not enter.
    EXPECT_NEAR(one[0], sigmoid(2.0), 1e-7);
    // An output without columns is an empty mask, not an error.
    EXPECT_TRUE(decode_birefnet_mask(std::vector<float>(4, 1.0f), 2, 2, 0, 5, false).empty());
    // A NaN logit gives 0, never a NaN in the mask.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(decode_birefnet_mask(std::vector<float>{nan}, 1, 1, 1, 1, false)[0], 0.0f);
    // The sigmoid of -200 vanishes in float, so the inverted mask must be exactly 1.
    EXPECT_EQ(decode_birefnet_mask(std::vector<float>{-200.0f}, 1, 1, 1, 1, true)[0], 1.0f);
}

TEST(BirefnetDecode, EveryLogitGivesItsSigmoidWithinAFewUnitsInTheLastPlace) {
    // One row of logits resampled to its own width reads each logit as it is. The logits sweep the
    // whole range in fine steps (sigmoids near 1/2 and near 0 and 1, and far beyond the float
    // range); widths cut the row into whole vectors and a partial one.
    std::vector<float> sweep;
    // An integer counter scaled by 0.01 keeps the step's rounding error from adding up over the
    // 24001 values from -120 to 120.
    for (int i = -12000; i <= 12000; ++i) sweep.push_back(static_cast<float>(i) * 0.01f);
    for (float x : {1e-30f, -1e-30f, 5e-8f, -5e-8f, 87.0f, -87.0f, 89.0f, -89.0f, 200.0f, -200.0f, 3e38f, -3e38f})
        sweep.push_back(x);
    // The full row has 24013 logits. All three widths are odd, so a remainder is left over for any
    // even number of lanes. The short widths take the front of the sweep, -120 and a little above,
    // where the sigmoid is below the smallest positive float.
    for (const std::size_t width : {sweep.size(), std::size_t{37}, std::size_t{5}}) {
        const model::MaskValues values(sweep.begin(), sweep.begin() + static_cast<std::ptrdiff_t>(width));
        const auto w = static_cast<std::uint32_t>(width);
        for (const bool invert : {false, true}) {
            // Equal widths make the step exactly 1 and a height of 1 makes it 0, so no sample
            // falls between two logits.
            const model::MaskValues m = decode_birefnet_mask(values, w, 1, w, 1, invert);
            ASSERT_EQ(m.size(), width);
            for (std::size_t i = 0; i < width; ++i) {
                const double s = sigmoid(values[i]);
                const double want = invert ? 1.0 - s : s;
                // The tolerance below would accept a value slightly outside 0..1, so the bounds
                // are checked separately and exactly.
                ASSERT_GE(m[i], 0.0f) << values[i];
                ASSERT_LE(m[i], 1.0f) << values[i];
                // A few units in the last place of the sigmoid (1 - s has the absolute error of s).
                ASSERT_NEAR(m[i], want, 3e-7 * s + 1.2e-7) << values[i] << (invert ? " inverted" : "");
            }
        }
    }
}

// Names must match exactly, including case. Where several outputs qualify, their position in the
// model's list decides: "logits" after "output" loses, and of two outputs with the same name the
// first is taken.
TEST(ModelOutputs, EachPipelineTakesTheFirstOutputOfItsNames) {
    auto named = [](std::vector<std::string> names) {
        std::vector<TensorData> t;
        // The value stored in a tensor is its own index, so the result tells which one was picked.
        for (std::size_t i = 0; i < names.size(); ++i) t.push_back({names[i], {1}, {float(i)}});
        return t;
    };
    EXPECT_EQ(select_birefnet_output(named({"aux", "output_image", "output_image"}))->data[0], 1.0f);
    EXPECT_FALSE(select_birefnet_output(named({"Output_image", "output"})));
    EXPECT_EQ(select_face_parsing_output(named({"x", "output", "logits"}))->data[0], 1.0f);
    EXPECT_EQ(select_face_parsing_output(named({"output_0", "logits"}))->data[0], 0.0f);
    EXPECT_FALSE(select_face_parsing_output(named({"output_image", "logit"})));
}

// The pixels of the test images: smooth gradients with some noise, so masks vary.
std::vector<float> test_image(std::uint32_t w, std::uint32_t h) {
    // Blue and alpha stay pure noise; red and green are overwritten below with a gradient plus 0.3
    // of their noise.
    std::vector<float> px = ai_test::random_pixels(w, h, w * h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            float* p = &px[(std::size_t(y) * w + x) * 4];
            // Red rises from left to right and green from top to bottom, with 0.7 + 0.3 · noise at
            // the far edge, so values stay within 0..1. The max keeps a one-pixel side from
            // dividing 0 by 0.
            p[0] = 0.7f * x / std::max(w - 1, 1u) + 0.3f * p[0];
            p[1] = 0.7f * y / std::max(h - 1, 1u) + 0.3f * p[1];
        }
    return px;
}

ModelContext context_for(const std::string& model, std::uint32_t side) {
    // One runtime for all tests that come through here, created at the first call. Sessions it has
    // loaded can therefore be reused from test to test, so no expectation here may depend on a
    // model being loaded afresh.
    static const auto runtime = std::make_shared<AiRuntime>(std::make_shared<OnnxSessionFactory>(), true, 4);
    return {ai_test::test_model(model), side, runtime};
}

// The test model's mask: a fixed mix of the normalised channels, resampled back, sigmoid.
std::vector<double> expected_birefnet(const std::vector<float>& px, std::uint32_t W, std::uint32_t H, std::uint32_t S,
                                      bool invert) {
    // The reference follows the whole path: pixels to an S × S input, the model's mix per cell,
    // back to W × H, then the sigmoid.
    const std::vector<double> in = reference_input(px, W, H, S, S);
    std::vector<double> logits(S * S);
    // The three planes lie one after another, S · S values each, and the weights are those checked
    // on the bare session in the session tests.
    for (std::size_t q = 0; q < logits.size(); ++q)
        logits[q] = 0.8 * in[q] - 0.5 * in[S * S + q] + 0.3 * in[2 * S * S + q] + 0.1;
    std::vector<double> m(std::size_t(W) * H);
    for (std::uint32_t r = 0; r < H; ++r)
        for (std::uint32_t c = 0; c < W; ++c) {
            const double v = sigmoid(bilinear(logits, S, S, W, H, r, c));
            m[r * W + c] = invert ? 1 - v : v;
        }
    return m;
}

// Subject and Face give the same kind of mask and the same label "Subject". Sky and Background
// both give its inverse, labelled "Background". The last case enlarges a small image to a 512 ×
// 512 input, the others stay tiny.
TEST(BirefnetRun, TheModelsMaskForEachTargetWithItsLabel) {
    struct Case {
        MaskTargetKind kind;
        const char* label;
        bool invert;
        std::uint32_t W, H, S;
    } cases[] = {
        {MaskTargetKind::Subject, "Subject", false, 6, 4, 8},
        {MaskTargetKind::Face, "Subject", false, 3, 9, 5},
        {MaskTargetKind::Sky, "Background", true, 6, 4, 8},
        {MaskTargetKind::Background, "Background", true, 1, 1, 4},
        {MaskTargetKind::Subject, "Subject", false, 37, 23, 512},
    };
    std::string previous_id;
    for (const Case& c : cases) {
        const std::vector<float> px = test_image(c.W, c.H);
        testing::internal::CaptureStdout();
        auto mask = run_birefnet(context_for("birefnet-lite.onnx", c.S), {c.kind, {}}, px, c.W, c.H, new_cancel_flag());
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(mask) << mask.error().display();
        EXPECT_EQ(mask->label, c.label);
        EXPECT_EQ(mask->width, c.W);
        EXPECT_EQ(mask->height, c.H);
        EXPECT_TRUE(ai_test::is_mask_id(mask->mask_id, 2)) << mask->mask_id;
        // Compared with the run just before, so two runs in a row must not share an id, even with
        // the same target.
        EXPECT_NE(mask->mask_id, previous_id);
        previous_id = mask->mask_id;
        const std::vector<double> expected = expected_birefnet(px, c.W, c.H, c.S, c.invert);
        ASSERT_EQ(mask->mask.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(mask->mask[i], expected[i], kTol) << i;
    }
}

// Whatever goes wrong, the caller sees the kind Failed and the detail carries the cause. Errors of
// the runtime keep their own kind as a first word, such as "Provider: " or "ModelNotFound: ",
// followed by the stage's message.
TEST(BirefnetRun, EveryFailureIsASegmentationFailureWithItsDetail) {
    const std::vector<float> px = test_image(4, 4);
    CancelFlag raised = new_cancel_flag();
    // Raised before the pipeline starts, which gives the bare text "Cancelled". A flag raised
    // during the run gives a longer text, checked in the last test.
    raised->store(true);
    struct Case {
        const char* model;
        MaskTargetKind kind;
        CancelFlag cancel;
        std::string detail;  // a prefix of the detail
    } cases[] = {
        {"birefnet-lite.onnx", MaskTargetKind::Hair, new_cancel_flag(), "Target not supported by BiRefNet pipeline"},
        {"birefnet-lite.onnx", MaskTargetKind::Custom, new_cancel_flag(), "Target not supported by BiRefNet pipeline"},
        {"birefnet-lite.onnx", MaskTargetKind::Subject, raised, "Cancelled"},
        {"birefnet-wrong-name.onnx", MaskTargetKind::Subject, new_cancel_flag(), "Missing output_image tensor in model result"},
        {"birefnet-int64.onnx", MaskTargetKind::Sky, new_cancel_flag(), "Provider: output extract: "},
        {"truncated.onnx", MaskTargetKind::Subject, new_cancel_flag(), "Provider: commit_from_file: "},
        {"birefnet-1024.onnx", MaskTargetKind::Subject, new_cancel_flag(), "Provider: run: "},
        {"nowhere.onnx", MaskTargetKind::Subject, new_cancel_flag(),
         "ModelNotFound: model file not found: " + ai_test::test_model("nowhere.onnx").string()},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        auto mask = run_birefnet(context_for(c.model, 16), {c.kind, {}}, px, 4, 4, c.cancel);
        testing::internal::GetCapturedStdout();
        ASSERT_FALSE(mask) << c.model;
        EXPECT_EQ(mask.error().kind, errors::SegmentationError::Kind::Failed);
        EXPECT_EQ(mask.error().text.rfind(c.detail, 0), 0u) << mask.error().text;
        // The pipeline's own texts must match in full. The others may end in wording of ONNX
        // Runtime, so the prefix has to do for them.
        if (c.detail == "Cancelled" || c.detail.starts_with("Target") || c.detail.starts_with("Missing")) {
            EXPECT_EQ(mask.error().text, c.detail);
        }
    }
}

// Region probabilities p at model resolution, then the resampling and the sharpening, in double.
std::vector<double> expected_face(const std::vector<double>& logits, std::uint64_t W, std::uint64_t H, std::uint64_t K,
                                  std::uint32_t iw, std::uint32_t ih, FaceRegion region) {
    std::vector<double> p(W * H, 0.0);
    // With no classes the loop does not run and the probabilities stay 0.
    for (std::uint64_t q = 0; q < W * H && K > 0; ++q) {
        auto logit = [&](std::uint64_t c) {
            const std::uint64_t i = c * W * H + q;
            // A missing logit is minus infinity here, so its class gets no probability. Reading it
            // as 0, as the resampling does past the end of a map, would give it a real share.
            return i < logits.size() ? logits[i] : -INFINITY;
        };
        double m = -INFINITY;
        for (std::uint64_t c = 0; c < K; ++c) m = std::max(m, logit(c));
        // Without any logit there is no maximum to subtract: minus infinity less itself is NaN,
        // which would spread through the sums.
        if (m == -INFINITY) continue;
        double sum = 0, part = 0;
        for (std::uint64_t c = 0; c < K; ++c) {
            // Subtracting the maximum makes the largest term exactly 1, so the exponential cannot
            // overflow and the sum is never 0; the quotient is unchanged.
            const double e = std::exp(logit(c) - m);
            sum += e;
            if (region_has_class(region, c)) part += e;
        }
        p[q] = part / sum;
    }
    std::vector<double> out(std::size_t(iw) * ih);
    for (std::uint32_t r = 0; r < ih; ++r)
        for (std::uint32_t c = 0; c < iw; ++c) {
            // Here the probabilities are resampled, not the logits, unlike the salient-object
            // mask. The curve is 0.5 at p = 0.35. It cuts to 0 below p of about 0.107 and to 1
            // above about 0.593, since 16 · 0.243 is ln 49.
            const double s = sigmoid(16 * (bilinear(p, W, H, iw, ih, r, c) - 0.35));
            out[r * iw + c] = s < 0.02 ? 0 : (s > 0.98 ? 1 : s);
        }
    return out;
}

// Compares away from the two cut-offs, where a rounding step may fall on either side.
void expect_face_mask(std::span<const float> got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        // At the cut-off the mask jumps: 0.01999 becomes 0 while 0.02001 stays. A tiny difference
        // in p can thus turn into an error of 0.02, a thousand times the tolerance.
        if (std::abs(want[i] - 0.02) < 1e-4 || std::abs(want[i] - 0.98) < 1e-4) continue;
        ASSERT_NEAR(got[i], want[i], kTol) << i;
    }
}

// In the case with 19 values for 128 × 128 maps, all of them fall into the map of class 0, and the
// remaining cells have no logit at all. In the shortened case 284 values are 17 whole maps of 16
// and 12 cells of class 17, so class 18 is missing entirely.
TEST(FaceParsingDecode, SoftmaxRegionSumsResampledAndSharpened) {
    struct Case {
        std::uint64_t W, H, K;
        std::size_t values;
        std::uint32_t iw, ih;
    } cases[] = {
        {4, 4, 19, 19 * 16, 9, 7}, {5, 3, 19, 19 * 15, 1, 1}, {8, 8, 14, 14 * 64, 8, 8},
        {128, 128, 19, 19, 6, 5},   // a rank-2 output: 19 values read as 128 × 128 maps
        {4, 4, 19, 19 * 16 - 20, 5, 5},  // the last maps are cut short
        {4, 4, 0, 0, 3, 3},
    };
    for (const Case& c : cases) {
        std::vector<float> values(c.values);
        std::vector<double> logits(c.values);
        // The assignment passes through the float first, so the double holds the rounded value the
        // decoder sees.
        for (std::size_t i = 0; i < c.values; ++i) logits[i] = values[i] = static_cast<float>(std::cos(i * 0.37) * 5.0);
        for (FaceRegion region : {FaceRegion::FaceSkin, FaceRegion::Hair, FaceRegion::Eyes, FaceRegion::Lips,
                                  FaceRegion::Clothes, FaceRegion::BodySkin}) {
            SCOPED_TRACE(std::string(region_label(region)) + " " + std::to_string(c.W) + "x" + std::to_string(c.H));
            expect_face_mask(decode_face_parsing_logits(values, c.W, c.H, c.K, c.iw, c.ih, region),
                             expected_face(logits, c.W, c.H, c.K, c.iw, c.ih, region));
        }
    }
}

TEST(FaceParsingDecode, TheSharpeningCutsOffAndBodySkinNeverExceedsFaceSkin) {
    // Class 13 alone decides hair: p = e^L / (18 + e^L).
    auto hair_mask = [](float logit) {
        // Eighteen logits of 0 contribute 1 each to the softmax sum, which gives the 18 in the
        // formula.
        std::vector<float> v(19, 0.0f);
        v[13] = logit;
        return decode_face_parsing_logits(v, 1, 1, 19, 1, 1, FaceRegion::Hair)[0];
    };
    // The logit is solved for p = 0.35: e^L is about 9.69 and 9.69 / 27.69 = 0.35, the middle of
    // the curve.
    EXPECT_NEAR(hair_mask(std::log(0.35f * 18.0f / 0.65f)), 0.5f, 1e-5);
    // At -20 and 20 the probability is practically 0 or 1. The cut-offs make the mask exactly 0 or
    // 1, where the curve alone would leave about 0.004 and 0.99997.
    EXPECT_EQ(hair_mask(-20.0f), 0.0f);
    EXPECT_EQ(hair_mask(20.0f), 1.0f);

    std::vector<float> v(19 * 64);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(std::sin(i * 2.3) * 4.0);
    const auto face = decode_face_parsing_logits(v, 8, 8, 19, 13, 11, FaceRegion::FaceSkin);
    const auto body = decode_face_parsing_logits(v, 8, 8, 19, 13, 11, FaceRegion::BodySkin);
    // Both regions are decoded from the same logits and must keep their order at each pixel, after
    // resampling and sharpening too.
    for (std::size_t i = 0; i < face.size(); ++i) EXPECT_LE(body[i], face[i]) << i;

    // Non-finite logits at one position: a NaN in any class, or an infinite maximum, leaves no
    // probability; a class at minus infinity has none. One region present beside the NaN shows that
    // the NaN is not lost along the way.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct NonFinite {
        std::size_t at;
        float value, hair_logit;
    } non_finite[] = {{0, nan, 20.0f}, {13, nan, 0.0f}, {5, inf, 20.0f}, {13, inf, 0.0f}, {13, -inf, 0.0f}};
    for (const NonFinite& c : non_finite) {
        std::vector<float> one(19, 0.0f);
        one[13] = c.hair_logit;
        // Written after the hair logit, so it replaces it where the position is 13. In the rows
        // with a hair logit of 20 the mask would be 1 without the non-finite value, so a result of
        // 0 shows that the value took effect.
        one[c.at] = c.value;
        EXPECT_EQ(decode_face_parsing_logits(one, 1, 1, 19, 1, 1, FaceRegion::Hair)[0], 0.0f) << c.at << " " << c.value;
    }
    std::vector<float> all_minus_inf(19, -inf);
    EXPECT_EQ(decode_face_parsing_logits(all_minus_inf, 1, 1, 19, 1, 1, FaceRegion::Hair)[0], 0.0f);

    // Maps without rows or columns, or a shape far larger than the values, leave zeros.
    for (auto [w, h] : {std::pair<std::uint64_t, std::uint64_t>{0, 128}, {128, 0}, {1ull << 40, 1ull << 40}}) {
        const auto m = decode_face_parsing_logits(v, w, h, 19, 4, 3, FaceRegion::Hair);
        ASSERT_EQ(m.size(), 12u);
        for (float x : m) EXPECT_EQ(x, 0.0f);
    }
}

TEST(FaceParsingRun, TheModelsLogitsGiveTheRegionsMask) {
    const std::uint32_t W = 11, H = 7;
    const std::vector<float> px = test_image(W, H);
    // The model's maps are a quarter of the input side, so these sides give 4 × 4 and 128 × 128
    // maps.
    for (std::uint32_t S : {16u, 512u}) {
        // The test model: 4 × 4 average pool of the input, then fixed class weights.
        const std::vector<double> in = reference_input(px, W, H, S, S);
        const std::uint32_t M = S / 4;
        // Classes that get no value below keep logit 0. They still count in the softmax, with e^0
        // = 1 each before scaling, so leaving them out would raise the other probabilities.
        std::vector<double> logits(19 * M * M, 0.0);
        for (std::uint32_t y = 0; y < M; ++y)
            for (std::uint32_t x = 0; x < M; ++x) {
                double avg[3] = {0, 0, 0};
                for (int k = 0; k < 3; ++k) {
                    // The pool's cells do not overlap: cell (y, x) averages the 16 inputs from row
                    // 4y and column 4x on, separately in each plane.
                    for (std::uint32_t dy = 0; dy < 4; ++dy)
                        for (std::uint32_t dx = 0; dx < 4; ++dx) avg[k] += in[k * S * S + (4 * y + dy) * S + 4 * x + dx];
                    avg[k] /= 16;
                }
                const std::size_t q = y * M + x;
                logits[1 * M * M + q] = 4 * avg[0];
                logits[13 * M * M + q] = 4 * avg[1];
                logits[18 * M * M + q] = 4 * avg[2];
                // Class 17 gets half the sum of the logits of classes 1 and 18.
                logits[17 * M * M + q] = 2 * avg[0] + 2 * avg[2];
            }
        for (FaceRegion region : {FaceRegion::FaceSkin, FaceRegion::Hair, FaceRegion::Clothes, FaceRegion::BodySkin}) {
            testing::internal::CaptureStdout();
            auto mask = run_face_parsing(context_for("face-parsing.onnx", S), region, px, W, H, new_cancel_flag());
            const std::string printed = testing::internal::GetCapturedStdout();
            ASSERT_TRUE(mask) << mask.error().display();
            EXPECT_EQ(mask->label, region_label(region));
            EXPECT_EQ(mask->width, W);
            EXPECT_EQ(mask->height, H);
            EXPECT_NE(printed.find("Model: face-parsing, selected provider: Cpu"), std::string::npos);
            // The printed shape shows that the context's side, and not the image's 11 × 7, set the
            // model's input size.
            EXPECT_NE(printed.find("'pixel_values', shape: [1, 3, " + std::to_string(S) + ", " + std::to_string(S) + "]"),
                      std::string::npos);
            expect_face_mask(mask->mask, expected_face(logits, M, M, 19, W, H, region));
        }
    }
}

// A rank-2 output named like the logits is accepted and decodes to a mask of 5 · 4 = 20 zeros for
// the lips, while an output under another name is an error. The third run is cancelled before it
// starts.
TEST(FaceParsingRun, OtherOutputsGiveZerosOrTheMissingLogitsError) {
    const std::vector<float> px = test_image(5, 4);
    testing::internal::CaptureStdout();
    auto rank2 = run_face_parsing(context_for("face-parsing-rank2.onnx", 16), FaceRegion::Lips, px, 5, 4, new_cancel_flag());
    auto wrong = run_face_parsing(context_for("face-parsing-wrong-name.onnx", 16), FaceRegion::Hair, px, 5, 4, new_cancel_flag());
    CancelFlag raised = new_cancel_flag();
    raised->store(true);
    auto cancelled = run_face_parsing(context_for("face-parsing.onnx", 16), FaceRegion::Hair, px, 5, 4, raised);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(rank2) << rank2.error().display();
    EXPECT_EQ(rank2->label, "Lips");
    EXPECT_EQ(rank2->mask, model::MaskValues(20, 0.0f));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().display(), "Segmentation failed: Missing logits tensor in face parsing result");
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().display(), "Segmentation failed: Cancelled");
}

// A session that raises the request's flag while it runs: the run's outputs are dropped.
TEST(PipelineCancel, AFlagRaisedDuringTheRunFailsBothPipelines) {
    // The run succeeds and still raises the flag, so the failure can come only from a look at the
    // flag after the session returns.
    struct Raising final : ModelSession {
        CancelFlag flag;
        ExecutionProvider provider() const override { return ExecutionProvider::Cpu; }
        std::expected<std::vector<TensorData>, InferenceError> run(const std::vector<TensorData>&) override {
            flag->store(true);
            // Both pipelines' output names are present, so neither can fail for a missing tensor
            // and hide the cancellation.
            return std::vector<TensorData>{{"output_image", {1}, {1.0f}}, {"logits", {1}, {1.0f}}};
        }
    };
    struct Factory final : ModelSessionFactory {
        std::shared_ptr<Raising> session = std::make_shared<Raising>();
        std::expected<std::shared_ptr<ModelSession>, InferenceError> create_session(const ModelSpec&, ExecutionProvider) override {
            // The same session each time, so the test can reach in and set the flag it will raise.
            return session;
        }
    };
    auto factory = std::make_shared<Factory>();
    // The path need not exist, because this factory ignores the spec.
    const ModelContext context{"/fake.onnx", 4, std::make_shared<AiRuntime>(factory, true, 1)};
    const std::vector<float> px(16, 0.5f);
    testing::internal::CaptureStdout();
    factory->session->flag = new_cancel_flag();
    auto a = run_birefnet(context, {MaskTargetKind::Subject, {}}, px, 2, 2, factory->session->flag);
    // The first run left its flag raised. Reusing it would cancel the second pipeline before its
    // run, and the text would be the bare "Cancelled" instead of the one expected below.
    factory->session->flag = new_cancel_flag();
    auto b = run_face_parsing(context, FaceRegion::Hair, px, 2, 2, factory->session->flag);
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().text, "Cancelled: inference cancelled");
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().text, "Cancelled: inference cancelled");
}

}  // namespace
}  // namespace corlith::ai_runtime
