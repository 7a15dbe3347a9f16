// The merge of one sync target, section by section under each policy, and the carrying of local
// masks to an image of another size.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "application/mod/settings_sync.hpp"

namespace corlith::session {
namespace {

using edit::EditSettings;
using edit::SyncPolicy;
using edit::SyncSelection;

// The UTF-8 bytes of an em dash. The warning texts below are compared as whole strings, so this
// must match the dash in the messages byte for byte.
const std::string kDash = "\xE2\x80\x94";

// Sets all nine values to the same number, so a mask can be recognised in a failed comparison by
// that number: in the two records below, 1 marks strokes, 2 and 3 the source's gradients, 4 and 5
// the AI masks of source and target.
edit::LocalAdjustmentParams params(float v) { return {v, v, v, v, v, v, v, v, v}; }

// Each point is x, y and pressure, with x and y as fractions of the image. Only size and feather
// can be chosen; the other values are fixed so that two strokes with the same points and sizes
// compare equal.
edit::BrushStroke stroke(std::vector<edit::StrokePoint> points, float size = 0.1f, float feather = 0.2f) {
    return {std::move(points), size, 0.5f, 0.7f, feather, params(1)};
}

// Every number of the source differs from the target's, so each rule shows in the result.
EditSettings source_settings() {
    EditSettings s;
    // Runs from exposure, 1, to saturation, 10, so a value added to the wrong member gives a wrong
    // sum.
    s.basic_tone = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    s.white_balance = {100, 5};
    // The four region values are followed by the master curve and then three channel curves. Merge
    // treats the master curve and the channel curves differently, so all four have points here.
    s.tone_curve = {1, 2, 3, 4, {{0, 0.1f}, {1, 0.9f}}, {{0.5f, 0.6f}}, {{0.4f, 0.4f}}, {{0.3f, 0.2f}}};
    for (int i = 0; i < 8; ++i) {
        // Hue runs 1 to 8, saturation 10 to 17 and luminance 20 to 27. No number occurs twice, so
        // a swapped band or channel shows.
        s.hsl.hue[i] = static_cast<float>(i + 1);
        s.hsl.saturation[i] = static_cast<float>(10 + i);
        s.hsl.luminance[i] = static_cast<float>(20 + i);
    }
    // The last two members are balance, 9, and blending, 10.
    s.color_grading = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    s.detail = {1, 2, 3, 4, 5};
    s.lens_correction = {true, 1, 2, 3, 4};
    s.crop_rotation = {{0.1f, 0.2f, 0.5f, 0.6f}, 3, true, false, 1.5f};
    // "sky" is listed twice on purpose: overwrite copies the list as it is, while merge may add
    // the word only once. The last value is absent, so overwrite has to clear the target's caption
    // and merge has to keep it.
    s.metadata = {4, 2, true, {"sky", "sea", "sky"}, "(c) source", std::nullopt};
    s.local_adjustments.brush_strokes = {stroke({{0.2f, 0.3f, 1.0f}})};
    s.local_adjustments.linear_gradients = {{0.1f, 0.1f, 0.9f, 0.9f, 0.3f, params(2)}};
    s.local_adjustments.radial_gradients = {{0.5f, 0.5f, 0.25f, 0.25f, 0.1f, true, params(3)}};
    s.local_adjustments.ai_masks = {{"m1", "Sky", params(4)}};
    return s;
}

EditSettings target_settings() {
    EditSettings t;
    // One half is exact in binary, so the sums 1.5 to 10.5 can be compared with plain equality.
    t.basic_tone = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    t.white_balance = {-20, 1};
    t.tone_curve = {10, 20, 30, 40, {{0.2f, 0.2f}}, {{0.1f, 0.1f}}, {}, {{0.9f, 0.8f}}};
    // Only hue is filled. Saturation and luminance keep their defaults, so after a merge they
    // equal the source's values.
    t.hsl.hue.fill(100);
    t.color_grading.blending = 50;
    t.color_grading.balance = -5;
    t.detail = {10, 1, 25, 0, 0};
    t.lens_correction = {false, 10, 10, 10, 10};
    t.crop_rotation = {{0.3f, 0.3f, 0.4f, 0.4f}, -1, false, true, std::nullopt};
    // Shares "sea" with the source and has "dune" alone, which shows both the removal of repeats
    // and the order of the merged keywords.
    t.metadata = {std::nullopt, std::nullopt, false, {"sea", "dune"}, std::nullopt, "target caption"};
    // The target has a stroke and an AI mask but no gradients, so merged gradients are exactly the
    // source's.
    t.local_adjustments.brush_strokes = {stroke({{0.9f, 0.9f, 0.5f}})};
    t.local_adjustments.ai_masks = {{"t1", "Face", params(5)}};
    // A member outside the known sections. Each expected record starts as a copy of the target, so
    // every case also requires this one to survive the merge.
    t.extra_members.emplace("x_unknown", json::Value(7.0));
    return t;
}

// One row of the table. The callback edits a copy of the target, so whatever it leaves alone must
// come out of the merge unchanged.
struct MergeCase {
    std::string name;
    SyncSelection selection;
    SyncPolicy policy;
    // The target's record with the section as the rule makes it.
    std::function<void(EditSettings& expected, const EditSettings& source)> expect;
};

// Takes a pointer to member, so a table row can name its single section; the other flags keep
// their defaults.
SyncSelection only(bool SyncSelection::*section) {
    SyncSelection s;
    s.*section = true;
    return s;
}

TEST(MergeIntoTarget, EachSectionUnderOverwriteAndMerge) {
    using S = SyncSelection;
    // Apart from the final skip row, each row selects a single section. The whole record is
    // compared, so a change that spills into another section fails too.
    const std::vector<MergeCase> cases = {
        {"basic_tone overwrite", only(&S::basic_tone), SyncPolicy::Overwrite,
         [](EditSettings& e, const EditSettings& s) { e.basic_tone = s.basic_tone; }},
        {"basic_tone merge", only(&S::basic_tone), SyncPolicy::Merge,
         [](EditSettings& e, const EditSettings&) { e.basic_tone = {1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f, 8.5f, 9.5f, 10.5f}; }},
        {"white_balance overwrite", only(&S::white_balance), SyncPolicy::Overwrite,
         [](EditSettings& e, const EditSettings& s) { e.white_balance = s.white_balance; }},
        {"white_balance merge", only(&S::white_balance), SyncPolicy::Merge,
         [](EditSettings& e, const EditSettings&) { e.white_balance = {80, 6}; }},
        {"tone_curve overwrite", only(&S::tone_curve), SyncPolicy::Overwrite,
         [](EditSettings& e, const EditSettings& s) { e.tone_curve = s.tone_curve; }},
        {"tone_curve merge: sums, the source's master curve, the target's channel curves", only(&S::tone_curve),
         SyncPolicy::Merge,
         [](EditSettings& e, const EditSettings& s) {
             // The four region values are sums: 10 + 1, 20 + 2, 30 + 3 and 40 + 4.
             e.tone_curve.highlights = 11;
             e.tone_curve.lights = 22;
             e.tone_curve.darks = 33;
             e.tone_curve.shadows = 44;
             // The master curve is replaced, not combined. The channel curves stay the target's,
             // even the empty one, although the source has a point for it.
             e.tone_curve.points = s.tone_curve.points;
         }},
        {"hsl overwrite", only(&S::hsl), SyncPolicy::Overwrite, [](EditSettings& e, const EditSettings& s) { e.hsl = s.hsl; }},
        {"hsl merge", only(&S::hsl), SyncPolicy::Merge,
         [](EditSettings& e, const EditSettings&) {
             for (int i = 0; i < 8; ++i) {
                 // The target's 100 plus the source's i + 1, so band 0 gives 101 and band 7 gives
                 // 108.
                 e.hsl.hue[i] = 101.0f + static_cast<float>(i);
                 e.hsl.saturation[i] = 10.0f + static_cast<float>(i);
                 e.hsl.luminance[i] = 20.0f + static_cast<float>(i);
             }
         }},
        {"color_grading overwrite", only(&S::color_grading), SyncPolicy::Overwrite,
         [](EditSettings& e, const EditSettings& s) { e.color_grading = s.color_grading; }},
        {"color_grading merge, balance and blending added too", only(&S::color_grading), SyncPolicy::Merge,
         [](EditSettings& e, const EditSettings&) { e.color_grading = {1, 2, 3, 4, 5, 6, 7, 8, 4, 60}; }},
        {"detail overwrite", only(&S::detail), SyncPolicy::Overwrite,
         [](EditSettings& e, const EditSettings& s) { e.detail = s.detail; }},
        {"detail merge", only(&S::detail), SyncPolicy::Merge,
         [](EditSettings& e, const EditSettings&) { e.detail = {11, 3, 28, 4, 5}; }},
        {"lens_correction overwrite", only(&S::lens_correction), SyncPolicy::Overwrite,
         [](EditSettings& e, const EditSettings& s) { e.lens_correction = s.lens_correction; }},
        {"lens_correction merge: flag OR, values added", only(&S::lens_correction), SyncPolicy::Merge,
         [](EditSettings& e, const EditSettings&) { e.lens_correction = {true, 11, 12, 13, 14}; }},
        {"crop_rotation overwrite", only(&S::crop_rotation), SyncPolicy::Overwrite,
         [](EditSettings& e, const EditSettings& s) { e.crop_rotation = s.crop_rotation; }},
        {"crop_rotation merge: the source's crop, angles added, flips OR, the source's aspect",
         only(&S::crop_rotation), SyncPolicy::Merge,
         [](EditSettings& e, const EditSettings&) { e.crop_rotation = {{0.1f, 0.2f, 0.5f, 0.6f}, 2, true, true, 1.5f}; }},
        {"metadata overwrite, absent values included", only(&S::metadata), SyncPolicy::Overwrite,
         [](EditSettings& e, const EditSettings& s) { e.metadata = s.metadata; }},
        {"metadata merge: present values win, new keywords appended once", only(&S::metadata), SyncPolicy::Merge,
         [](EditSettings& e, const EditSettings&) {
             // The target's keywords keep their order and come first. "sea" is already present and
             // is not added again, and the doubled "sky" goes in once. The source has no caption,
             // so the target's stays.
             e.metadata = {4, 2, true, {"sea", "dune", "sky"}, "(c) source", "target caption"};
         }},
        {"local_adjustments overwrite: the source's strokes and gradients, no AI masks", only(&S::local_adjustments),
         SyncPolicy::Overwrite,
         [](EditSettings& e, const EditSettings& s) {
             e.local_adjustments = s.local_adjustments;
             // Overwrite removes the target's "Face" mask and does not bring over the source's
             // "Sky" mask, so no AI mask is left.
             e.local_adjustments.ai_masks.clear();
         }},
        {"local_adjustments merge: appended after the target's, the target's AI masks stay",
         only(&S::local_adjustments), SyncPolicy::Merge,
         [](EditSettings& e, const EditSettings& s) {
             // Plain assignment is enough for the gradients because the target has none; the
             // stroke goes after the target's own. The AI masks are not touched, so "Face" stays.
             auto& l = e.local_adjustments;
             l.brush_strokes.push_back(s.local_adjustments.brush_strokes[0]);
             l.linear_gradients = s.local_adjustments.linear_gradients;
             l.radial_gradients = s.local_adjustments.radial_gradients;
         }},
        {"skip changes nothing", all_sections(), SyncPolicy::Skip, [](EditSettings&, const EditSettings&) {}},
    };
    const EditSettings source = source_settings();
    const EditSettings target = target_settings();
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EditSettings expected = target;
        c.expect(expected, source);
        // Both images have the same size, so the masks keep their coordinates and can be compared
        // with the source's directly.
        auto [merged, warnings] = merge_into_target(source, target, c.selection, c.policy, 3000, 2000, 3000, 2000);
        EXPECT_EQ(merged, expected);
        // Overwrite and merge both warn about the AI mask that stays behind. Skip selects all
        // sections too, yet must return no warnings.
        if (c.selection.local_adjustments && c.policy != SyncPolicy::Skip) {
            // The warning quotes the mask's label, "Sky", not its id, "m1".
            EXPECT_EQ(warnings, std::vector<std::string>{"AI mask \"Sky\" could not be transferred " + kDash +
                                                          " regenerate it on the target image"});
        } else {
            EXPECT_TRUE(warnings.empty());
        }
    }
}

// A full-frame crop and an empty master curve count as "none" in the source, so merging them must
// not wipe out what the target has.
TEST(MergeIntoTarget, MergeKeepsTheTargetsCropAndCurveWhenTheSourceHasNone) {
    EditSettings source = source_settings();
    source.crop_rotation.crop = {0, 0, 1, 1};  // exactly the full frame
    source.crop_rotation.aspect_ratio.reset();
    source.tone_curve.points.clear();
    SyncSelection sel;
    sel.crop_rotation = sel.tone_curve = true;
    const EditSettings target = target_settings();
    auto [merged, warnings] = merge_into_target(source, target, sel, SyncPolicy::Merge, 1, 1, 1, 1);
    EXPECT_EQ(merged.crop_rotation.crop, target.crop_rotation.crop);
    // Neither side has an aspect ratio here, so none may appear.
    EXPECT_EQ(merged.crop_rotation.aspect_ratio, std::nullopt);
    EXPECT_EQ(merged.tone_curve.points, target.tone_curve.points);

    // A height only 0.001 short of the full frame already counts as a real crop, so the full-frame
    // check cannot be loosened that far.
    source.crop_rotation.crop = {0, 0, 1, 0.999f};  // anything else replaces it
    EXPECT_EQ(merge_into_target(source, target, sel, SyncPolicy::Merge, 1, 1, 1, 1).first.crop_rotation.crop,
              source.crop_rotation.crop);
}

// With the same record on both sides each additive value must double, for example luminance of the
// last band, 27 + 27 = 54, and rotation, 3 + 3 = 6.
TEST(MergeIntoTarget, MergeOntoItselfDoublesEveryAdditiveValue) {
    const EditSettings s = source_settings();
    auto [merged, warnings] = merge_into_target(s, s, all_sections(), SyncPolicy::Merge, 3000, 2000, 3000, 2000);
    EXPECT_EQ(merged.basic_tone.exposure, 2.0f);
    EXPECT_EQ(merged.basic_tone.saturation, 20.0f);
    EXPECT_EQ(merged.white_balance.temperature, 200.0f);
    EXPECT_EQ(merged.hsl.luminance[7], 54.0f);
    EXPECT_EQ(merged.color_grading.blending, 20.0f);
    EXPECT_EQ(merged.detail.noise_reduction_color, 10.0f);
    EXPECT_EQ(merged.crop_rotation.rotation_degrees, 6.0f);
    // The list still holds "sky" twice: merge avoids adding repeats but does not tidy up those the
    // target already has.
    EXPECT_EQ(merged.metadata.keywords, s.metadata.keywords) << "every keyword is already there";
    // Strokes are appended without looking for equal ones, so merging the same source again stacks
    // its masks.
    EXPECT_EQ(merged.local_adjustments.brush_strokes.size(), 2u);
    EXPECT_EQ(merged.local_adjustments.ai_masks, s.local_adjustments.ai_masks);
}

TEST(TransferLocalMasks, UnknownSizesCarryNothing) {
    // One stroke, one linear gradient, one radial gradient and one AI mask. The count in the
    // warning includes the AI mask, which then gets no warning of its own.
    edit::LocalAdjustments source = source_settings().local_adjustments;  // four items
    const std::string warning = "Target image dimensions unknown " + kDash + " 4 local mask(s) could not be transferred";
    // Each round sets one of the four dimensions to zero; a single zero is enough to make the fit
    // impossible.
    for (auto [sw, sh, tw, th] : {std::array<std::uint32_t, 4>{0, 2000, 3000, 2000}, {3000, 0, 3000, 2000},
                                  {3000, 2000, 0, 2000}, {3000, 2000, 3000, 0}}) {
        SCOPED_TRACE(std::to_string(sw) + "x" + std::to_string(sh) + " onto " + std::to_string(tw) + "x" + std::to_string(th));
        auto [carried, warnings] = transfer_local_masks(source, sw, sh, tw, th);
        EXPECT_EQ(carried, edit::LocalAdjustments{});
        EXPECT_EQ(warnings, std::vector<std::string>{warning});
    }
    auto [carried, warnings] = transfer_local_masks({}, 0, 0, 0, 0);
    EXPECT_TRUE(warnings.empty()) << "nothing to carry, nothing to warn about";

    // Under overwrite the target's own local adjustments go all the same.
    SyncSelection sel;
    sel.local_adjustments = true;
    EditSettings empty_source;
    // The target's stroke and AI mask are removed although the source has nothing to put in their
    // place and its size is unknown.
    auto [merged, merge_warnings] = merge_into_target(empty_source, target_settings(), sel, SyncPolicy::Overwrite, 0, 0, 10, 10);
    EXPECT_EQ(merged.local_adjustments, edit::LocalAdjustments{});
    EXPECT_TRUE(merge_warnings.empty());
}

TEST(TransferLocalMasks, LandscapeOntoPortraitFitsAndCentres) {
    // The source is scaled to the target's full width: 2000 rows shrink by 2/3 to 1333.3, which is
    // 4/9 of 3000. The remaining 5/9 is split evenly above and below, giving an offset of 5/18.
    // The turned case is the same with the axes exchanged.
    const MaskFit fit = mask_fit(3000, 2000, 2000, 3000);
    EXPECT_EQ(fit.sx, 1.0f);
    EXPECT_FLOAT_EQ(fit.sy, 4.0f / 9.0f);
    EXPECT_EQ(fit.ox, 0.0f);
    EXPECT_FLOAT_EQ(fit.oy, 5.0f / 18.0f);
    const MaskFit turned = mask_fit(2000, 3000, 3000, 2000);
    EXPECT_FLOAT_EQ(turned.sx, 4.0f / 9.0f);
    EXPECT_EQ(turned.sy, 1.0f);
    EXPECT_FLOAT_EQ(turned.ox, 5.0f / 18.0f);
    EXPECT_EQ(turned.oy, 0.0f);

    edit::LocalAdjustments source;
    source.brush_strokes = {stroke({{0.5f, 0.5f, 0.8f}, {0.5f, 0.0f, 0.4f}}, 0.2f, 0.1f)};
    source.radial_gradients = {{0.5f, 0.5f, 0.3f, 0.3f, 0.05f, false, params(1)}};
    auto [carried, warnings] = transfer_local_masks(source, 3000, 2000, 2000, 3000);
    EXPECT_TRUE(warnings.empty());
    ASSERT_EQ(carried.brush_strokes.size(), 1u);
    const auto& points = carried.brush_strokes[0].points;
    EXPECT_FLOAT_EQ(std::get<0>(points[0]), 0.5f);
    // The centre stays the centre: 5/18 + 0.5 * 4/9 = 0.5. The second point lies on the source's
    // top edge and lands on the offset itself, 5/18.
    EXPECT_FLOAT_EQ(std::get<1>(points[0]), 0.5f);
    EXPECT_FLOAT_EQ(std::get<1>(points[1]), 0.2777778f);
    EXPECT_EQ(std::get<2>(points[1]), 0.4f) << "pressure stays";
    // Brush size follows the horizontal factor, which is 1 here, so using the vertical or the
    // smaller factor would fail.
    EXPECT_EQ(carried.brush_strokes[0].size, 0.2f * fit.sx);
    ASSERT_EQ(carried.radial_gradients.size(), 1u);
    // Each radius is scaled by its own axis, which keeps the shape in pixels: 900 by 600 on the
    // source becomes 600 by 400 on the target.
    EXPECT_EQ(carried.radial_gradients[0].radius_x, 0.3f * fit.sx);
    EXPECT_EQ(carried.radial_gradients[0].radius_y, 0.3f * fit.sy);
}

TEST(TransferLocalMasks, NearlyEqualAspectKeepsCoordinatesAndDropsWhatLiesOutside) {
    edit::LocalAdjustments source;
    // The accepted range reaches 0.01 beyond the frame on each side. A single point outside it
    // drops the whole stroke; the stroke is not trimmed.
    source.brush_strokes = {
        stroke({{-0.01f, 1.01f, 1}}),            // on the bounds: kept
        stroke({{0.5f, 0.5f, 1}, {1.02f, 0.5f, 1}}),  // one point outside: dropped
        stroke({}),                               // no point: dropped
        stroke({{0.25f, 0.75f, 1}}, 0.3f, 0.4f),
    };
    // The second gradient ends at y = 1.5, outside the range, so it is dropped although its start
    // is inside.
    source.linear_gradients = {{0, 0, 1, 1, 0.2f, params(1)}, {0, 0, 1, 1.5f, 0.2f, params(1)}};
    // A radial gradient is judged by its extent, not its centre. The first spans 0 to 1 vertically
    // and stays; the second reaches 0.9 + 0.25 = 1.15 horizontally and goes.
    source.radial_gradients = {{0.5f, 0.5f, 0.25f, 0.5f, 0.1f, true, params(1)},
                               {0.9f, 0.5f, 0.25f, 0.1f, 0.1f, false, params(1)}};
    // The quotes in the second label go into the warning unescaped.
    source.ai_masks = {{"a", "Sky", params(1)}, {"b", "Face \"left\"", params(1)}};
    // 3000 x 2000 onto 3001 x 2000 differs by 0.03 %.
    auto [carried, warnings] = transfer_local_masks(source, 3000, 2000, 3001, 2000);
    ASSERT_EQ(carried.brush_strokes.size(), 2u);
    // Compared exactly: with nearly equal aspects the points are neither rescaled nor clamped, so
    // -0.01 and 1.01 come through as they were.
    EXPECT_EQ(carried.brush_strokes[0], source.brush_strokes[0]);
    EXPECT_EQ(carried.brush_strokes[1], source.brush_strokes[3]);
    EXPECT_EQ(carried.linear_gradients, std::vector<edit::GradientDef>{source.linear_gradients[0]});
    EXPECT_EQ(carried.radial_gradients, std::vector<edit::RadialGradientDef>{source.radial_gradients[0]});
    EXPECT_TRUE(carried.ai_masks.empty());
    // Only the AI masks are reported, in their order in the source. The strokes and gradients
    // dropped for lying outside leave no warning.
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "AI mask \"Sky\" could not be transferred " + kDash + " regenerate it on the target image",
                            "AI mask \"Face \"left\"\" could not be transferred " + kDash +
                                " regenerate it on the target image",
                        }));
}

TEST(SyncError, DisplayTexts) {
    SyncError unrestored = SyncError::catalog("Database error: disk I/O error");
    // Images whose old settings could not be put back, each as an id and its error text. They are
    // appended to the message in this order; with none, as in the second case below, the message
    // ends after the catalog error.
    unrestored.unrestored = {{7, "Database error: locked"}, {9, "Not found: image 9"}};
    const std::vector<std::pair<SyncError, std::string>> cases = {
        {SyncError::source_has_no_settings(42), "Source image 42 has no saved edit settings"},
        {SyncError::catalog("Not found: x"), "Catalog error: Not found: x"},
        {SyncError::no_categories(), "No categories selected for sync"},
        {unrestored,
         "Catalog error: Database error: disk I/O error; could not restore image 7: Database error: locked; "
         "could not restore image 9: Not found: image 9"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
}

}  // namespace
}  // namespace corlith::session
