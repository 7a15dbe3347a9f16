#include "domain/dag/dag_engine.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <type_traits>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "domain/dag/composite.hpp"
#include "domain/dag/pixel_math.hpp"
#include "domain/dag/siphash.hpp"
#include "domain/dag/zone_a.hpp"
#include "domain/json/value.hpp"
#include "domain/image/srgb.hpp"
#include "domain/model/render_param_rows.hpp"
#include "image_fixtures.hpp"
#include "test_images.hpp"

namespace corlith::dag {
namespace {

using json::Array;
using json::Value;
using testing::random_image;

Value pair(double x, double y) { return Value{Array{Value{x}, Value{y}}}; }

TEST(SipHash, ReferenceVectors) {
    // The published SipHash-2-4 vector: key 00..0f, message 00..0e.
    SipHasher<2, 4> h24(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL);
    unsigned char msg[64];
    for (int i = 0; i < 64; ++i) msg[i] = static_cast<unsigned char>(i);
    h24.write(msg, 15);
    EXPECT_EQ(h24.finish(), 0xa129ca6149be45e5ULL);
    // SipHash-1-3 with both keys zero, messages 00, 00 01, ...
    struct Case {
        std::uint64_t digest;
        std::size_t len;
    };
    const Case cases[] = {
        {0x68a914128e01e473ULL, 1},  {0x2f098ab0c751325aULL, 7},  {0xead411e67ebe2eeaULL, 8},
        {0xf30eb725bb91c9eaULL, 15}, {0x8972188433a5c5b7ULL, 16}, {0x385d3e39e5f37359ULL, 63},
    };
    for (const Case& c : cases) {
        SipHasher13 whole;
        whole.write(msg, c.len);
        EXPECT_EQ(whole.finish(), c.digest) << c.len;
        // Fed in uneven pieces, the digest is the same.
        SipHasher13 pieces;
        for (std::size_t i = 0; i < c.len;) {
            const std::size_t n = std::min<std::size_t>(3, c.len - i);
            pieces.write(msg + i, n);
            i += n;
        }
        EXPECT_EQ(pieces.finish(), c.digest) << c.len;
    }
}

TEST(SetParam, NumbersFlagsAndCurves) {
    DagEngine e;
    ASSERT_TRUE(e.set_param(ParamId::Exposure, Value{1}).has_value());
    EXPECT_EQ(e.params.exposure, 1.0f);
    EXPECT_TRUE(e.dirty);
    ASSERT_TRUE(e.set_param(ParamId::Contrast, Value{-25}).has_value());
    EXPECT_EQ(e.params.contrast, -25.0f);
    ASSERT_TRUE(e.set_param(ParamId::Sharpening, Value{0.1}).has_value());
    EXPECT_EQ(e.params.sharpening_amount, 0.1f);
    // Nearest f32: the largest finite value stays, beyond halfway to 2^128 it is an infinity.
    ASSERT_TRUE(e.set_param(ParamId::Whites, Value{3.4028235e38}).has_value());
    EXPECT_EQ(e.params.whites, std::numeric_limits<float>::max());
    ASSERT_TRUE(e.set_param(ParamId::Whites, Value{-1e39}).has_value());
    EXPECT_EQ(e.params.whites, -std::numeric_limits<float>::infinity());

    EXPECT_FALSE(e.params.hsl_enabled);
    ASSERT_TRUE(e.set_param(ParamId::HslRedHue, Value{0}).has_value());
    EXPECT_TRUE(e.params.hsl_enabled);
    EXPECT_FALSE(e.params.color_grading_enabled);
    ASSERT_TRUE(e.set_param(ParamId::CgBalance, Value{20}).has_value());
    EXPECT_EQ(e.params.cg_balance, 20.0f);
    EXPECT_EQ(e.params.cg_blending, 50.0f);
    EXPECT_TRUE(e.params.color_grading_enabled);
    ASSERT_TRUE(e.set_param(ParamId::CgBlending, Value{70}).has_value());
    EXPECT_EQ(e.params.cg_blending, 70.0f);
    // Setting a value back to 0 does not clear a flag.
    ASSERT_TRUE(e.set_param(ParamId::HslRedHue, Value{0}).has_value());
    EXPECT_TRUE(e.params.hsl_enabled);

    DagEngine c;
    ASSERT_TRUE(c.set_param(ParamId::ToneCurveR, Value{Array{pair(0, 0), pair(0.5, 0.7)}}).has_value());
    EXPECT_EQ(c.params.tone_curve_r, (CurvePoints{{0, 0}, {0.5f, 0.7f}}));
    ASSERT_TRUE(c.set_param(ParamId::ToneCurveR, Value{Array{}}).has_value());
    EXPECT_TRUE(c.params.tone_curve_r.empty());
    EXPECT_TRUE(c.params.tone_curve_enabled);
    EXPECT_TRUE(c.dirty);
}

TEST(SetParam, EveryIdSetsItsMemberAndTheSwitchOfItsGroup) {
    for (std::size_t i = 0; i < kParamIdCount; ++i) {
        const auto id = static_cast<ParamId>(i);
        SCOPED_TRACE(std::string(param_id_name(id)));
        DagEngine e;
        NodeParams expected;
        if (is_curve_param(id)) {
            ASSERT_TRUE(e.set_param(id, Value{Array{pair(0.25, 0.5)}}).has_value());
            *curve_member(expected, id) = {{0.25f, 0.5f}};
        } else {
            ASSERT_TRUE(e.set_param(id, Value{3.5}).has_value());
            *numeric_member(expected, id) = 3.5f;
        }
        // Colour grading 15 to 24, the curves 25 to 28, HSL 29 to 52; the others set no switch.
        if (i >= 15 && i <= 24) expected.color_grading_enabled = true;
        if (i >= 25 && i <= 28) expected.tone_curve_enabled = true;
        if (i >= 29) expected.hsl_enabled = true;
        EXPECT_EQ(e.params, expected);
    }
}

TEST(SetParam, RejectedValuesChangeNothing) {
    struct Case {
        ParamId id;
        Value value;
        std::string param;
        std::string message;
    };
    const Case cases[] = {
        {ParamId::Exposure, Value{"1"}, "exposure", "expected a numeric value, got \"1\""},
        {ParamId::CgShadowsHue, Value{true}, "cg_shadows_hue", "expected a numeric value, got true"},
        {ParamId::HslBlueSaturation, Value{nullptr}, "hsl_blue_saturation", "expected a numeric value, got null"},
        {ParamId::Tint, Value{Array{Value{1}}}, "tint", "expected a numeric value, got [1]"},
        {ParamId::Clarity, Value{json::Object{{"a", Value{1}}}}, "clarity", "expected a numeric value, got {\"a\":1}"},
        {ParamId::ToneCurveR, Value{Array{pair(0, 0), Value{Array{Value{0.5}}}}}, "tone_curve_r",
         "expected [[x, y], ...], got item [0.5]"},
        {ParamId::ToneCurveR, Value{3}, "tone_curve_r", "expected array of points, got 3"},
    };
    for (const Case& c : cases) {
        DagEngine e;
        e.params.tone_curve_r = {{0.1f, 0.2f}};
        const NodeParams before = e.params;
        const auto r = e.set_param(c.id, c.value);
        ASSERT_FALSE(r.has_value()) << c.message;
        EXPECT_EQ(r.error().param, c.param);
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_EQ(e.params, before) << c.message;
        EXPECT_FALSE(e.dirty) << c.message;
    }
}

PixelBuffer fresh_render(const NodeParams& p, const std::vector<LocalAdjustmentLayer>& layers,
                                const std::vector<float>& src, std::uint32_t w, std::uint32_t h) {
    DagEngine e;
    e.params = p;
    e.layers = layers;
    return e.render(src, w, h);
}

AiMask mask_layer(const std::string& id) {
    AiMask l;
    l.id = id;
    l.mask = {1.0f, 0.0f, 0.5f, 1.0f};
    l.mask_width = 2;
    l.mask_height = 2;
    l.params.exposure = 1.0f;
    return l;
}

TEST(Render, IsTheThreeStagesInOrder) {
    // The engine runs the stages row by row (or piece of row); every combination of passes and
    // layers must give exactly what the stages give one after another. The wide frame splits the
    // clarity pass into strips of columns. The second source of each size holds NaN, an infinity and
    // a huge value, whose windows the clarity pass sums apart before the later stages see them.
    for (const auto& [w, h, odd] : {std::tuple<std::uint32_t, std::uint32_t, bool>{70, 140, false}, {70, 140, true},
                                    {1100, 60, false}, {1100, 60, true}}) {
        auto src = random_image(w, h, 1, -0.1f, 1.2f);
        if (odd) {
            src[(std::size_t{h / 2} * w + w / 2) * 4] = std::numeric_limits<float>::quiet_NaN();
            src[(std::size_t{h / 3} * w + w - 3) * 4 + 1] = std::numeric_limits<float>::infinity();
            src[(std::size_t{h - 1} * w + 5) * 4 + 2] = -1e30f;
        }
        struct Case {
            float sharpening;
            float clarity;
            bool layers;
            OutputProfile profile;
        };
        const Case cases[] = {
            {0, 0, false, OutputProfile::SRgb},  {0, 0, true, OutputProfile::AdobeRgb},
            {50, 0, false, OutputProfile::SRgb}, {50, 0, true, OutputProfile::ProPhotoRgb},
            {0, 30, false, OutputProfile::SRgb}, {0, -30, true, OutputProfile::SRgb},
            {50, 30, false, OutputProfile::DisplayP3}, {50, 30, true, OutputProfile::SRgb},
        };
        for (const Case& c : cases) {
            DagEngine e;
            e.params.exposure = 0.5f;
            e.params.vibrance = 20.0f;
            e.params.sharpening_amount = c.sharpening;
            e.params.clarity = c.clarity;
            e.params.output_profile = c.profile;
            if (c.layers) {
                e.layers.push_back(mask_layer("m"));
                LinearGradient g;
                g.gradient.end_y = 1.0f;
                g.gradient.feather = 0.3f;
                g.gradient.adjustment_params.saturation = 40.0f;
                e.layers.push_back(g);
            }
            const auto expected =
                run_composite(run_zone_b(e.layers, run_zone_a(src, w, h, e.params), w, h), w, h, e.params);
            const auto out = e.render(src, w, h);
            ASSERT_EQ(out.size(), expected.size());
            EXPECT_EQ(std::memcmp(out.data(), expected.data(), out.size() * sizeof(float)), 0)
                << w << "x" << h << " " << odd << " " << c.sharpening << " " << c.clarity << " " << c.layers;
            EXPECT_FALSE(e.dirty);
            // Over its own source: the same output where every stage is per pixel, else untouched.
            std::vector<float> over = src;
            const bool in_place = e.render_in_place(over, w, h);
            EXPECT_EQ(in_place, c.sharpening == 0 && c.clarity == 0);
            const std::vector<float>& want = in_place ? expected : src;
            EXPECT_EQ(std::memcmp(over.data(), want.data(), over.size() * sizeof(float)), 0)
                << "in place: " << w << "x" << h << " " << odd << " " << c.sharpening << " " << c.clarity << " " << c.layers;
        }
    }
}

// A photograph's linear light, as the loader gives it (its bytes are sRGB-encoded).
std::vector<float> linear_photo(std::uint32_t w, std::uint32_t h) {
    const velquin::fixtures::Rgba8 photo = velquin::fixtures::photo(w, h, 3);
    std::vector<float> px(photo.rgba.size());
    for (std::size_t i = 0; i < px.size(); ++i) {
        px[i] = i % 4 == 3 ? image::unit_table_u8()[photo.rgba[i]] : image::srgb_table_u8()[photo.rgba[i]];
    }
    return px;
}

// The looks that a photographer judges on the screen keep a photo's shadows: Contrast +10 moves
// their mean display brightness by less than 30 %, and the black-and-white look with its stronger
// contrast and deeper blacks darkens them without blacking them out. The shadows are the darkest
// quarter of the source's pixels; brightness is the luminance of the display values.
TEST(Render, ContrastAndTheBlackAndWhiteLookKeepAPhotosShadows) {
    const std::uint32_t w = 300, h = 200;
    const std::vector<float> src = linear_photo(w, h);
    DagEngine plain;
    const PixelBuffer original = plain.render(src, w, h);
    const std::size_t n = std::size_t{w} * h;
    auto brightness = [](const float* px) { return luminance(px[0], px[1], px[2]); };
    std::vector<std::pair<float, std::size_t>> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = {brightness(&original[i * 4]), i};
    std::sort(order.begin(), order.end());
    const std::size_t quarter = n / 4;
    auto shadows_mean = [&](const PixelBuffer& out) {
        double sum = 0;
        for (std::size_t k = 0; k < quarter; ++k) sum += brightness(&out[order[k].second * 4]);
        return sum / double(quarter);
    };
    const double before = shadows_mean(original);
    ASSERT_GT(before, 0.05);  // a photo's shadows, not black

    struct Look {
        std::string name;
        std::function<void(NodeParams&)> set;
        double lowest, highest;  // the shadows' mean as a share of the source's
    };
    const Look looks[] = {
        {"contrast +10", [](NodeParams& p) { p.contrast = 10; }, 0.7, 1.3},
        {"black and white", [](NodeParams& p) {
             p.saturation = -100;
             p.contrast = 30;
             p.blacks = -15;
             p.whites = 15;
             p.clarity = 20;
         }, 0.2, 1.0},
    };
    for (const Look& look : looks) {
        DagEngine e;
        look.set(e.params);
        const double after = shadows_mean(e.render(src, w, h));
        EXPECT_GE(after / before, look.lowest) << look.name << ": " << after << " from " << before;
        EXPECT_LE(after / before, look.highest) << look.name << ": " << after << " from " << before;
    }
}

// A raised stop flag ends a render within a piece: pieces not begun are left undone, nothing is
// kept and the engine is still dirty; once the flag is down the render is whole again.
TEST(Render, ARaisedStopFlagLeavesPiecesUndoneAndKeepsNothing) {
    const std::uint32_t w = 90, h = 70;
    const auto src = random_image(w, h, 4);
    for (float clarity : {0.0f, 25.0f}) {
        DagEngine e;
        e.params.exposure = 0.4f;
        e.params.clarity = clarity;
        e.layers.push_back(mask_layer("m"));
        e.dirty = true;
        std::atomic<bool> stop{true};
        e.stop = &stop;
        const PixelBuffer stopped = e.render(src, w, h);
        EXPECT_EQ(e.cached_outputs(), 0u) << clarity;
        EXPECT_TRUE(e.dirty) << clarity;
        const PixelBuffer whole = fresh_render(e.params, e.layers, src, w, h);
        EXPECT_NE(stopped, whole) << clarity;
        if (clarity == 0.0f) {
            std::vector<float> over = src;
            ASSERT_TRUE(e.render_in_place(over, w, h));
            EXPECT_EQ(over, src);  // not one piece rendered
            const std::optional<PieceRender> piece = e.piece_render(w, h);
            ASSERT_TRUE(piece);
            stop = false;
            piece->run(0, over.data(), std::size_t{w} * h);  // the flag is read as each piece starts
            EXPECT_NE(over, src);
            stop = true;
        }
        bool given = false;
        EXPECT_TRUE(e.render_rgba8_bands(src, w, h, 1, [&](std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) {
            given = true;
        }));
        EXPECT_FALSE(given) << clarity;
        stop = false;
        EXPECT_EQ(e.render(src, w, h), whole) << clarity;
        EXPECT_EQ(e.cached_outputs(), 1u) << clarity;
    }
}

TEST(Render, TheSourceDigestTakenDuringARenderFindsItsOutputAgain) {
    // The first render hashes the source while the kernel reads it, chunk by chunk; the next one
    // hashes it on its own. Both must agree, or the second misses and stores a second entry.
    struct Case {
        std::uint32_t w, h;
    };
    for (const Case c : {Case{3, 2}, Case{128, 128}, Case{131, 129}}) {  // one chunk, exactly one, a tail
        const auto src = random_image(c.w, c.h, 8);
        DagEngine e;
        e.params.saturation = 20;
        const auto first = e.render(src, c.w, c.h);
        EXPECT_EQ(e.render(src, c.w, c.h), first);
        EXPECT_EQ(e.cached_outputs(), 1u) << c.w << "x" << c.h;
    }
}

TEST(Render, CachedOutputsAreReturnedOnlyForTheSameInputs) {
    const std::uint32_t w = 12, h = 8;
    const auto src = random_image(w, h, 2);
    DagEngine e;
    e.params.exposure = 0.3f;
    const auto first = e.render(src, w, h);
    EXPECT_EQ(e.cached_outputs(), 1u);
    EXPECT_EQ(e.render(src, w, h), first);
    EXPECT_EQ(e.cached_outputs(), 1u);
    const auto small_src = random_image(6, 4, 3);
    const auto small_before = e.render(small_src, 6, 4);

    // Each change, followed by renders at the sizes cached before it.
    const std::vector<std::pair<std::string, std::function<void(DagEngine&)>>> changes = {
        {"set_param", [](DagEngine& x) { ASSERT_TRUE(x.set_param(ParamId::Contrast, Value{30}).has_value()); }},
        {"direct write without dirty", [](DagEngine& x) { x.params.temperature = 40.0f; }},
        {"direct write of the transfer", [](DagEngine& x) { x.params.output_profile = OutputProfile::AdobeRgb; }},
        {"curve point", [](DagEngine& x) { x.params.tone_curve_enabled = true; x.params.tone_curve_b = {{0.5f, 0.2f}}; }},
        {"sharpening radius", [](DagEngine& x) { x.params.sharpening_amount = 50; x.params.sharpening_radius = 2; }},
        {"layer added", [](DagEngine& x) { x.layers.push_back(mask_layer("a")); }},
        {"layer inverted", [](DagEngine& x) { std::get<AiMask>(x.layers.back()).invert = true; }},
        {"mask value", [](DagEngine& x) { std::get<AiMask>(x.layers.back()).mask[1] = 0.75f; }},
        {"layer disabled", [](DagEngine& x) { std::get<AiMask>(x.layers.back()).enabled = false; }},
        {"layer removed", [](DagEngine& x) { x.remove_local_adjustment("a"); }},
    };
    for (const auto& [name, change] : changes) {
        change(e);
        EXPECT_EQ(e.render(src, w, h), fresh_render(e.params, e.layers, src, w, h)) << name;
        EXPECT_EQ(e.render(small_src, 6, 4), fresh_render(e.params, e.layers, small_src, 6, 4)) << name;
    }
    // Same size, different source content.
    auto other = src;
    for (std::size_t i = 0; i < other.size(); i += 4) other[i] *= 0.5f;
    EXPECT_EQ(e.render(other, w, h), fresh_render(e.params, e.layers, other, w, h));
    EXPECT_NE(e.render(other, w, h), e.render(src, w, h));
}

TEST(Render, CachedCopyIsTheOutputOnEveryPath) {
    // The cached copy is written as each row is finished; a hit must return the output bit for bit
    // whichever passes ran.
    const std::uint32_t w = 61, h = 47;
    const auto src = random_image(w, h, 6, -0.1f, 1.2f);
    const std::pair<float, float> passes[] = {{0, 0}, {40, 0}, {0, 25}, {40, 25}};
    for (const auto& [sharpening, clarity] : passes) {
        for (bool layers : {false, true}) {
            DagEngine e;
            e.params.exposure = 0.4f;
            e.params.sharpening_amount = sharpening;
            e.params.clarity = clarity;
            if (layers) e.layers.push_back(mask_layer("m"));
            const auto first = e.render(src, w, h);
            const auto hit = e.render(src, w, h);
            ASSERT_EQ(hit.size(), first.size());
            EXPECT_EQ(std::memcmp(hit.data(), first.data(), first.size() * sizeof(float)), 0)
                << sharpening << " " << clarity << " " << layers;
        }
    }
}

TEST(Render, BytesAreTheConvertedOutputOnEveryPath) {
    // The bytes are written piece by piece as the last pass finishes them, or from the cache on a
    // hit, into storage that may hold an older frame of another size: each must equal the
    // conversion of the float output.
    const std::uint32_t w = 61, h = 47;
    const auto src = random_image(w, h, 6, -0.1f, 1.2f);
    const std::pair<float, float> passes[] = {{0, 0}, {40, 0}, {0, 25}, {40, 25}};
    for (const auto& [sharpening, clarity] : passes) {
        for (bool layers : {false, true}) {
            for (std::size_t spare : {std::size_t{0}, std::size_t{7}, std::size_t{w} * h * 4 + 100}) {
                DagEngine e;
                e.params.exposure = 0.4f;
                e.params.sharpening_amount = sharpening;
                e.params.clarity = clarity;
                if (layers) e.layers.push_back(mask_layer("m"));
                const auto expected = rgba_f32_to_u8_image(e.render(src, w, h), w, h);
                e.dirty = true;  // the stages again, then a hit
                for (const char* path : {"stages", "hit"}) {
                    std::vector<std::uint8_t> bytes(spare, 0xAB);
                    e.render_rgba8(src, w, h, bytes);
                    EXPECT_EQ(bytes, expected) << sharpening << " " << clarity << " " << layers << " " << spare << " "
                                               << path;
                }
            }
        }
    }
}

// The bands of the RGBA8 form are the whole render's bytes, whatever the stages and wherever a band
// ends. With one worker a clarity band is one chunk of rows, with more several, and either way its
// edges fall within the window's reach of the next band; sharpening reaches one row across. Odd
// values (NaN, infinities, huge values) sit in the rows at and around the edges, where the windows
// that hold them are summed directly. Images shorter than one chunk, or than the clarity window
// (which then copies its input), are one band.
TEST(Render, BandsAreTheWholeRendersBytes) {
    struct Case {
        const char* what;
        std::uint32_t w, h;
        float sharpening, clarity, exposure;
        bool layers, odd;
    };
    const Case cases[] = {
        {"clarity", 1100, 200, 0, 30, 0, false, false},
        {"sharpening", 1100, 200, 50, 0, 0, false, false},
        {"both", 1100, 200, 50, 30, 0, false, false},
        {"both, exposure and layers", 1100, 200, 50, -30, 0.7f, true, false},
        {"exposure and layers alone", 300, 150, 0, 0, 0.7f, true, false},
        {"odd values at the edges", 1100, 200, 50, 30, 0.5f, false, true},
        {"odd values, clarity alone", 1100, 200, 0, -25, 0, true, true},
        {"narrow, many chunks a band", 70, 300, 40, 25, 0.2f, true, true},
        {"shorter than one chunk", 70, 20, 40, 25, 0, false, true},
        {"shorter than the clarity window", 1100, 30, 40, 25, 0, true, false},
    };
    tbb::task_arena one(1), three(3), every;
    for (const Case& c : cases) {
        auto src = random_image(c.w, c.h, 9, -0.1f, 1.2f);
        if (c.odd) {
            // Rows about the edges of one-chunk bands (45 rows at this width, 32 below 150 columns),
            // of the sharpening pass's pieces (32 rows) and of the clarity window's reach (22 rows).
            const float inf = std::numeric_limits<float>::infinity();
            const std::tuple<std::uint32_t, std::uint32_t, float> odd[] = {
                {44, 0, std::numeric_limits<float>::quiet_NaN()}, {45, 1, inf}, {66, 2, -1e30f}, {67, 0, 3e25f},
                {112, 1, -inf}, {31, 2, inf}, {32, 0, 5e21f}, {63, 1, -2e22f}, {64, 2, std::numeric_limits<float>::quiet_NaN()}};
            for (const auto& [row, ch, v] : odd) {
                if (row < c.h) src[(std::size_t{row} * c.w + c.w / 2 + row % 7) * 4 + ch] = v;
            }
        }
        DagEngine e;
        e.params.exposure = c.exposure;
        e.params.sharpening_amount = c.sharpening;
        e.params.clarity = c.clarity;
        if (c.layers) {
            e.layers.push_back(mask_layer("m"));
            LinearGradient g;
            g.gradient.end_y = 1.0f;
            g.gradient.feather = 0.3f;
            g.gradient.adjustment_params.exposure = -0.8f;
            e.layers.push_back(g);
        }
        const auto expected = rgba_f32_to_u8_image(fresh_render(e.params, e.layers, src, c.w, c.h), c.w, c.h);
        for (tbb::task_arena* arena : {&one, &three, &every}) {
            for (std::uint32_t align : {1u, 16u, 7u}) {
                std::vector<std::uint8_t> got;
                bool in_steps = true;
                arena->execute([&] {
                    ASSERT_TRUE(e.render_rgba8_bands(
                        src, c.w, c.h, align,
                        [&](std::uint32_t first, std::uint32_t count, std::span<const std::uint8_t> bytes) {
                            in_steps = in_steps && first * std::size_t{c.w} * 4 == got.size() && first % align == 0 &&
                                       (count % align == 0 || first + count == c.h) &&
                                       bytes.size() == std::size_t{count} * c.w * 4;
                            got.insert(got.end(), bytes.begin(), bytes.end());
                        }));
                });
                EXPECT_TRUE(in_steps) << c.what << " align " << align << " workers " << arena->max_concurrency();
                EXPECT_TRUE(got == expected) << c.what << " align " << align << " workers " << arena->max_concurrency();
            }
        }
        EXPECT_EQ(e.cached_outputs(), 0u) << c.what;
    }
}

TEST(Render, CacheKeepsSixteenOutputsAndItsByteBudget) {
    const auto small = random_image(5, 5, 3);
    const auto src = random_image(8, 8, 4);
    DagEngine e;
    EXPECT_EQ(e.cache_capacity, 16u);
    EXPECT_EQ(e.cache_budget_bytes, std::size_t{256} << 20);
    for (std::uint32_t i = 1; i <= 20; ++i) {
        e.params.exposure = 0.01f * static_cast<float>(i);
        e.render(small, 5, 5);
        EXPECT_EQ(e.cached_outputs(), std::min<std::size_t>(i, 16));
    }
    EXPECT_EQ(e.cached_bytes(), 16u * 5 * 5 * 16);
    // Rendering the latest state again is answered from the cache: a store would first have made
    // room by evicting an entry, leaving 15 unless the arbitrary victim was that very entry.
    ASSERT_FALSE(e.dirty);
    const auto again = e.render(small, 5, 5);
    EXPECT_EQ(e.cached_outputs(), 16u);
    EXPECT_EQ(again, fresh_render(e.params, {}, small, 5, 5));

    // A budget of three 8 x 8 outputs (1 KiB each): older entries give way to stay within it.
    DagEngine b;
    b.cache_budget_bytes = 3 * 8 * 8 * 16;
    for (int i = 0; i < 6; ++i) {
        b.params.exposure = static_cast<float>(i);
        const auto out = b.render(src, 8, 8);
        EXPECT_EQ(out, fresh_render(b.params, {}, src, 8, 8));
        EXPECT_LE(b.cached_bytes(), b.cache_budget_bytes);
        EXPECT_EQ(b.cached_outputs(), std::min(i + 1, 3));
    }
    // An output larger than the whole budget is returned but not kept.
    b.params.exposure = 9.0f;
    const auto src_big = random_image(15, 15, 5);
    const auto big = b.render(src_big, 15, 15);
    EXPECT_EQ(big, fresh_render(b.params, {}, src_big, 15, 15));
    EXPECT_EQ(b.cached_outputs(), 3u);
    EXPECT_LE(b.cached_bytes(), b.cache_budget_bytes);
    EXPECT_EQ(b.render(src_big, 15, 15), big);
}

TEST(PixelBuffer, FreedLargeBlockIsReusedForOneBufferOnly) {
    const std::size_t n = detail::kRecycleMinFloats + 12;
    const float* freed = nullptr;
    {
        PixelBuffer a(n);
        freed = a.data();
    }
    PixelBuffer b(n);
    PixelBuffer c(n);
    EXPECT_EQ(b.data(), freed);
    EXPECT_NE(c.data(), b.data());
    std::fill(b.begin(), b.end(), 1.0f);
    std::fill(c.begin(), c.end(), 2.0f);
    EXPECT_EQ(b[n - 1], 1.0f);
    EXPECT_EQ(c[0], 2.0f);
    // Another size never gets the block.
    const float* kept = b.data();
    b = PixelBuffer();
    PixelBuffer d(n + 1);
    EXPECT_NE(d.data(), kept);
}

TEST(Render, RendersIntoRecycledOutputsMatchFreshEngines) {
    // Large enough for the output blocks to be recycled between renders, which must leave no
    // trace of the previous content.
    const std::uint32_t w = 300, h = 240;
    const auto src = random_image(w, h, 8, -0.1f, 1.2f);
    ASSERT_GE(std::size_t{w} * h * 4, detail::kRecycleMinFloats);
    DagEngine e;
    for (int i = 0; i < 4; ++i) {
        e.params.exposure = 0.25f * static_cast<float>(i) - 0.3f;
        e.params.clarity = i == 2 ? 20.0f : 0.0f;
        e.params.output_profile = i == 3 ? OutputProfile::AdobeRgb : OutputProfile::SRgb;
        const auto expected = run_composite(run_zone_a(src, w, h, e.params), w, h, e.params);
        const auto out = e.render(src, w, h);
        ASSERT_EQ(out.size(), expected.size());
        // Bits, as negative inputs encode to NaN.
        EXPECT_EQ(std::memcmp(out.data(), expected.data(), out.size() * sizeof(float)), 0) << i;
    }
}

TEST(Render, SourceOfAnotherLengthIsNeverReadPastItsEnd) {
    DagEngine e;
    const std::vector<float> src = {0.5f, 0.5f, 0.5f, 1.0f};
    const auto out = e.render(src, 2, 2);
    ASSERT_EQ(out.size(), 16u);
    EXPECT_EQ(out[0], encode_output(0.5f, OutputProfile::SRgb));
    EXPECT_EQ(out[4], 0.0f);
    EXPECT_EQ(out[7], 1.0f);
    // A longer source is taken as its first width x height pixels.
    auto longer = random_image(2, 2, 7);
    const auto exact = fresh_render(NodeParams{}, {}, longer, 2, 2);
    longer.insert(longer.end(), {9.0f, 9.0f, 9.0f, 9.0f});
    EXPECT_EQ(DagEngine{}.render(longer, 2, 2), exact);
}

TEST(Render, DegenerateSizes) {
    struct Case {
        std::uint32_t w, h;
    };
    for (const Case c : {Case{0, 0}, Case{0, 5}, Case{5, 0}, Case{1, 1}, Case{1, 9}, Case{9, 1}}) {
        DagEngine e;
        e.params.sharpening_amount = 50;
        e.params.clarity = 50;
        e.params.hsl_enabled = true;
        e.layers.push_back(mask_layer("m"));
        const auto src = random_image(c.w, c.h, 8);
        const auto out = e.render(src, c.w, c.h);
        ASSERT_EQ(out.size(), src.size()) << c.w << "x" << c.h;
        EXPECT_EQ(out, fresh_render(e.params, e.layers, src, c.w, c.h));
    }
}

TEST(Render, ParallelRenderEqualsSerialRenderBitForBit) {
    const std::uint32_t w = 200, h = 90;
    const auto src = random_image(w, h, 6, -0.05f, 1.1f);
    NodeParams p;
    p.exposure = 0.3f;
    p.contrast = 15;
    p.highlights = -20;
    p.shadows = 30;
    p.vibrance = 20;
    p.tone_curve_enabled = true;
    p.tone_curve_points = {{0, 0}, {0.4f, 0.5f}, {1, 1}};
    p.hsl_enabled = true;
    p.hsl_yellow_hue = -10;
    p.color_grading_enabled = true;
    p.cg_midtone_saturation = 25;
    p.sharpening_amount = 60;
    p.clarity = -40;
    const std::vector<LocalAdjustmentLayer> layers = {mask_layer("a"), mask_layer("b")};
    PixelBuffer serial;
    tbb::task_arena one(1);
    one.execute([&] { serial = fresh_render(p, layers, src, w, h); });
    const auto parallel = fresh_render(p, layers, src, w, h);
    ASSERT_EQ(serial.size(), parallel.size());
    EXPECT_EQ(std::memcmp(serial.data(), parallel.data(), serial.size() * sizeof(float)), 0);
}

TEST(RenderCacheKey, EveryInputChangesTheKey) {
    DagEngine base;
    base.layers.push_back(mask_layer("m"));
    const std::uint64_t k0 = base.render_cache_key(10, 20);
    EXPECT_EQ(base.render_cache_key(10, 20), k0);
    EXPECT_NE(base.render_cache_key(20, 10), k0);
    EXPECT_NE(base.render_cache_key(10, 21), k0);
    const std::vector<std::pair<std::string, std::function<void(DagEngine&)>>> changes = {
        {"negative zero", [](DagEngine& e) { e.params.exposure = -0.0f; }},
        {"noise reduction", [](DagEngine& e) { e.params.noise_reduction_color = 1; }},
        {"grading flag", [](DagEngine& e) { e.params.color_grading_enabled = true; }},
        {"balance", [](DagEngine& e) { e.params.cg_balance = 1; }},
        {"curve flag", [](DagEngine& e) { e.params.tone_curve_enabled = true; }},
        {"master curve", [](DagEngine& e) { e.params.tone_curve_points = {{0, 0}}; }},
        {"green curve", [](DagEngine& e) { e.params.tone_curve_g = {{0, 0}}; }},
        {"hsl flag", [](DagEngine& e) { e.params.hsl_enabled = true; }},
        {"hsl member", [](DagEngine& e) { e.params.hsl_magenta_luminance = 1; }},
        {"sharpening radius", [](DagEngine& e) { e.params.sharpening_radius = 2; }},
        {"transfer", [](DagEngine& e) { e.params.output_profile = OutputProfile::ProPhotoRgb; }},
        {"layer params", [](DagEngine& e) { std::get<AiMask>(e.layers[0]).params.clarity = 1; }},
        {"layer mask", [](DagEngine& e) { std::get<AiMask>(e.layers[0]).mask[3] = 0.5f; }},
        {"layer invert", [](DagEngine& e) { std::get<AiMask>(e.layers[0]).invert = true; }},
        {"layer enabled", [](DagEngine& e) { std::get<AiMask>(e.layers[0]).enabled = false; }},
        {"another layer kind", [](DagEngine& e) { e.layers.push_back(LinearGradient{}); }},
        {"gradient geometry", [](DagEngine& e) {
             RadialGradient r;
             r.gradient.radius_x = 1;
             e.layers.push_back(r);
         }},
        {"brush stroke", [](DagEngine& e) {
             Brush b;
             b.strokes.emplace_back().points = {{0, 0, 1}};
             e.layers.push_back(b);
         }},
        {"source", [](DagEngine& e) { const std::vector<float> s(10 * 20 * 4, 0.5f); e.render(s, 10, 20); }},
    };
    for (const auto& [name, change] : changes) {
        DagEngine e = base;
        change(e);
        EXPECT_NE(e.render_cache_key(10, 20), k0) << name;
    }
}

TEST(RenderCacheKey, KeyBytesAreStable) {
    // Keys of three states as the engine has always computed them: a change of the key's layout
    // (the order or the form in which members are fed) shows here.
    DagEngine a;
    EXPECT_EQ(a.render_cache_key(10, 20), 0x376b34604873ac19ULL);
    DagEngine b;
    NodeParams& p = b.params;
    for (std::size_t i = 0; i < kParamIdCount; ++i) {
        if (float* f = numeric_member(p, static_cast<ParamId>(i))) *f = static_cast<float>(i) * 0.5f;
    }
    p.temperature = 1, p.tint = 2, p.exposure = 3, p.contrast = 4, p.highlights = 5, p.shadows = 6, p.whites = 7;
    p.blacks = 8, p.vibrance = 9, p.saturation = 10, p.clarity = 11, p.dehaze = 12, p.sharpening_amount = 13;
    p.noise_reduction_luminance = 14, p.noise_reduction_color = 15, p.cg_shadow_hue = 16, p.cg_shadow_saturation = 17;
    p.cg_midtone_hue = 18, p.cg_midtone_saturation = 19, p.cg_highlight_hue = 20, p.cg_highlight_saturation = 21;
    p.cg_global_hue = 22, p.cg_global_saturation = 23, p.cg_blending = 24, p.cg_balance = 25;
    p.color_grading_enabled = p.tone_curve_enabled = p.hsl_enabled = true;
    p.tone_curve_points = {{0, 0.1f}, {1, 0.9f}};
    p.tone_curve_r = {{0.5f, 0.25f}};
    p.tone_curve_b = {{0.2f, 0.3f}, {0.4f, 0.5f}, {0.6f, 0.7f}};
    p.sharpening_radius = 2.5f;
    p.output_profile = OutputProfile::DisplayP3;
    EXPECT_EQ(b.render_cache_key(640, 480), 0xd8d7c6eef2cafb25ULL);
    AiMask m;
    m.id = "m";
    m.mask = {0.1f, 0.2f, 0.3f, 0.4f};
    m.mask_width = m.mask_height = 2;
    m.params.clarity = 3;
    RadialGradient r;
    r.gradient.radius_x = 0.3f;
    r.gradient.invert = true;
    Brush brush;
    brush.strokes.emplace_back().points = {{0.1f, 0.2f, 1.0f}, {0.3f, 0.4f, 0.5f}};
    b.layers = {m, r, brush, LinearGradient{}};
    EXPECT_EQ(b.render_cache_key(640, 480), 0x870a27349ecddc8dULL);
}

// A value other than the member's default, of the member's type.
template <class T> T changed(const T& v) {
    if constexpr (std::is_same_v<T, float>) return v + 37.5f;
    else if constexpr (std::is_same_v<T, bool>) return !v;
    else if constexpr (std::is_same_v<T, CurvePoints>) return CurvePoints{{0.2f, 0.8f}, {0.7f, 0.3f}};
    else if constexpr (std::is_same_v<T, model::OptionalText>) return std::string("proof");
    else return static_cast<T>(2);
}

TEST(RenderCacheKey, EveryMemberChangesTheKeyOrCannotChangeTheOutput) {
    const std::uint32_t w = 12, h = 9;
    const auto src = random_image(w, h, 11, -0.05f, 1.1f);
    // Every stage on, so that a member read anywhere has a way into the output.
    NodeParams base;
    base.exposure = 0.2f;
    base.tone_curve_enabled = base.hsl_enabled = base.color_grading_enabled = true;
    base.tone_curve_points = {{0, 0.05f}, {1, 0.95f}};
    base.hsl_red_saturation = 10;
    base.cg_midtone_hue = 40, base.cg_midtone_saturation = 20;
    base.sharpening_amount = 40;
    base.clarity = 15;
    DagEngine reference;
    reference.params = base;
    const std::uint64_t key = reference.render_cache_key(w, h);
    const PixelBuffer out = reference.render(src, w, h);
    model::for_each_param([&](const model::ParamRow& row, auto member) {
        SCOPED_TRACE(std::string(row.member));
        DagEngine e;
        e.params = base;
        e.params.*member = changed(e.params.*member);
        if (row.key != model::kNotHashed) {
            EXPECT_NE(e.render_cache_key(w, h), key);
            return;
        }
        EXPECT_EQ(e.render_cache_key(w, h), key);
        const PixelBuffer other = e.render(src, w, h);
        ASSERT_EQ(other.size(), out.size());
        EXPECT_EQ(std::memcmp(other.data(), out.data(), out.size() * sizeof(float)), 0)
            << "a stage reads a member the cache key leaves out";
    });
}

TEST(RemoveLocalAdjustment, RemovesTheFirstMatchAndKeepsOrder) {
    DagEngine e;
    e.layers = {mask_layer("a"), mask_layer("b"), mask_layer("a"), mask_layer("c")};
    std::get<AiMask>(e.layers[0]).label = "first";
    const auto removed = e.remove_local_adjustment("a");
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(std::get<AiMask>(*removed).label, "first");
    ASSERT_EQ(e.layers.size(), 3u);
    EXPECT_EQ(layer_id(e.layers[0]), "b");
    EXPECT_EQ(layer_id(e.layers[1]), "a");
    EXPECT_EQ(layer_id(e.layers[2]), "c");
    EXPECT_FALSE(e.dirty);
    EXPECT_FALSE(e.remove_local_adjustment("A").has_value());
    EXPECT_FALSE(e.remove_local_adjustment(std::string_view("c\0", 2)).has_value());
    EXPECT_EQ(e.layers.size(), 3u);
}

}  // namespace
}  // namespace corlith::dag
