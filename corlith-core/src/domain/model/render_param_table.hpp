// The render parameters: one row each, in the order of the NodeParams members, which is also the
// order of the flat parameter map. NodeParams, ParamId, set_param, the flat map and its flat names,
// the render cache key and the XMP rows of these settings are all generated from this table.
//
//   member  the NodeParams member; also its key in the flat parameter map
//   type    float, bool, CurvePoints, OutputProfile, RenderingIntent or OptionalText
//   value   its value in a new engine
//   group   the adjustment that reads it (ParamGroup); Unread: no stage reads it
//   key     its position in the render cache key, -1 when it is not hashed. Every member a stage
//           reads is hashed, or a changed value would return a stale render.
//   id      ID(enumerator, number, "name"[, "second name"]): the ParamId by which set_param,
//           commands and previews address it; NO_ID: written only directly (commands, history)
//   flat    FLAT(section.field): the EditSettings field that the id's name sets in the flat form,
//           and that the XMP attribute of the setting carries; NO_FLAT: none
//   range   RANGE(min, max): the span of the control that sets the id's number (the UI's slider);
//           NO_RANGE: no control sets it as a number. Only the controls use it: the values
//           themselves are limited nowhere (the stages clamp pixels, not parameters).
//
// A consumer defines ID and NO_ID, FLAT and NO_FLAT, or RANGE and NO_RANGE, for the column it
// expands.
#pragma once

// clang-format off
#define CORLITH_RENDER_PARAMS(X)                                                                                                                                                                                                                 \
/*    member                        type             value                                  group              key id                                                              flat                                        range */          \
    X(temperature,                  float,           0.0f,                                  WhiteBalance,       6, ID(Temperature, 6, "temperature"),                              FLAT(white_balance.temperature),            RANGE(-100, 100)) \
    X(tint,                         float,           0.0f,                                  WhiteBalance,       7, ID(Tint, 7, "tint"),                                            FLAT(white_balance.tint),                   RANGE(-100, 100)) \
    X(exposure,                     float,           0.0f,                                  Exposure,           0, ID(Exposure, 0, "exposure"),                                    FLAT(basic_tone.exposure),                  RANGE(-5, 5))     \
    X(contrast,                     float,           0.0f,                                  Contrast,           1, ID(Contrast, 1, "contrast"),                                    FLAT(basic_tone.contrast),                  RANGE(-100, 100)) \
    X(highlights,                   float,           0.0f,                                  HighlightsShadows,  2, ID(Highlights, 2, "highlights"),                                FLAT(basic_tone.highlights),                RANGE(-100, 100)) \
    X(shadows,                      float,           0.0f,                                  HighlightsShadows,  3, ID(Shadows, 3, "shadows"),                                      FLAT(basic_tone.shadows),                   RANGE(-100, 100)) \
    X(whites,                       float,           0.0f,                                  WhitesBlacks,       4, ID(Whites, 4, "whites"),                                        FLAT(basic_tone.whites),                    RANGE(-100, 100)) \
    X(blacks,                       float,           0.0f,                                  WhitesBlacks,       5, ID(Blacks, 5, "blacks"),                                        FLAT(basic_tone.blacks),                    RANGE(-100, 100)) \
    X(vibrance,                     float,           0.0f,                                  Vibrance,           8, ID(Vibrance, 8, "vibrance"),                                    FLAT(basic_tone.vibrance),                  RANGE(-100, 100)) \
    X(saturation,                   float,           0.0f,                                  Saturation,         9, ID(Saturation, 9, "saturation"),                                FLAT(basic_tone.saturation),                RANGE(-100, 100)) \
    X(clarity,                      float,           0.0f,                                  Clarity,           10, ID(Clarity, 10, "clarity"),                                     FLAT(basic_tone.clarity),                   RANGE(-100, 100)) \
    X(dehaze,                       float,           0.0f,                                  Dehaze,            11, ID(Dehaze, 11, "dehaze"),                                       FLAT(basic_tone.dehaze),                    RANGE(-100, 100)) \
    X(tone_curve_enabled,           bool,            false,                                 ToneCurve,         30, NO_ID,                                                          NO_FLAT,                                    NO_RANGE)         \
    X(tone_curve_points,            CurvePoints,     {},                                    ToneCurve,         26, ID(ToneCurvePoints, 25, "tone_curve_points", "tone_curve_rgb"), NO_FLAT,                                    NO_RANGE)         \
    X(tone_curve_r,                 CurvePoints,     {},                                    ToneCurve,         27, ID(ToneCurveR, 26, "tone_curve_r", "tone_curve_red"),           NO_FLAT,                                    NO_RANGE)         \
    X(tone_curve_g,                 CurvePoints,     {},                                    ToneCurve,         28, ID(ToneCurveG, 27, "tone_curve_g", "tone_curve_green"),         NO_FLAT,                                    NO_RANGE)         \
    X(tone_curve_b,                 CurvePoints,     {},                                    ToneCurve,         29, ID(ToneCurveB, 28, "tone_curve_b", "tone_curve_blue"),          NO_FLAT,                                    NO_RANGE)         \
    X(hsl_enabled,                  bool,            false,                                 Hsl,               31, NO_ID,                                                          NO_FLAT,                                    NO_RANGE)         \
    X(hsl_red_hue,                  float,           0.0f,                                  Hsl,               32, ID(HslRedHue, 29, "hsl_red_hue"),                               NO_FLAT,                                    RANGE(-100, 100)) \
    X(hsl_red_saturation,           float,           0.0f,                                  Hsl,               33, ID(HslRedSaturation, 30, "hsl_red_saturation"),                 NO_FLAT,                                    RANGE(-100, 100)) \
    X(hsl_red_luminance,            float,           0.0f,                                  Hsl,               34, ID(HslRedLuminance, 31, "hsl_red_luminance"),                   NO_FLAT,                                    RANGE(-100, 100)) \
    X(hsl_orange_hue,               float,           0.0f,                                  Hsl,               35, ID(HslOrangeHue, 32, "hsl_orange_hue"),                         NO_FLAT,                                    RANGE(-100, 100)) \
    X(hsl_orange_saturation,        float,           0.0f,                                  Hsl,               36, ID(HslOrangeSaturation, 33, "hsl_orange_saturation"),           NO_FLAT,                                    RANGE(-100, 100)) \
    X(hsl_orange_luminance,         float,           0.0f,                                  Hsl,               37, ID(HslOrangeLuminance, 34, "hsl_orange_luminance"),             NO_FLAT,                                    RANGE(-100, 100)) \
    X(hsl_yellow_hue,               float,           0.0f,                                  Hsl,               38, ID(HslYellowHue, 35, "hsl_yellow_hue"),                         NO_FLAT,                                    RANGE(-100, 100)) \
    X(hsl_yellow_saturation,        float,           0.0f,                                  Hsl,               39, ID(HslYellowSaturation, 36, "hsl_yellow_saturation"),           NO_FLAT,                                    RANGE(-100, 100)) \
    X(hsl_yellow_luminance,         float,           0.0f,                                  Hsl,               40, ID(HslYellowLuminance, 37, "hsl_yellow_luminance"),             NO_FLAT,                                    RANGE(-100, 100)) \
    X(hsl_green_hue,                float,           0.0f,                                  Hsl,               41, ID(HslGreenHue, 38, "hsl_green_hue"),                           NO_FLAT,                                    RANGE(-100, 100)) \
    X(hsl_green_saturation,         float,           0.0f,                                  Hsl,               42, ID(HslGreenSaturation, 39, "hsl_green_saturation"),             NO_FLAT,                                    RANGE(-100, 100)) \
    X(hsl_green_luminance,          float,           0.0f,                                  Hsl,               43, ID(HslGreenLuminance, 40, "hsl_green_luminance"),               NO_FLAT,                                    RANGE(-100, 100)) \
    X(hsl_aqua_hue,                 float,           0.0f,                                  Hsl,               44, ID(HslAquaHue, 41, "hsl_aqua_hue"),                             NO_FLAT,                                    RANGE(-100, 100)) \
    X(hsl_aqua_saturation,          float,           0.0f,                                  Hsl,               45, ID(HslAquaSaturation, 42, "hsl_aqua_saturation"),               NO_FLAT,                                    RANGE(-100, 100)) \
    X(hsl_aqua_luminance,           float,           0.0f,                                  Hsl,               46, ID(HslAquaLuminance, 43, "hsl_aqua_luminance"),                 NO_FLAT,                                    RANGE(-100, 100)) \
    X(hsl_blue_hue,                 float,           0.0f,                                  Hsl,               47, ID(HslBlueHue, 44, "hsl_blue_hue"),                             NO_FLAT,                                    RANGE(-100, 100)) \
    X(hsl_blue_saturation,          float,           0.0f,                                  Hsl,               48, ID(HslBlueSaturation, 45, "hsl_blue_saturation"),               NO_FLAT,                                    RANGE(-100, 100)) \
    X(hsl_blue_luminance,           float,           0.0f,                                  Hsl,               49, ID(HslBlueLuminance, 46, "hsl_blue_luminance"),                 NO_FLAT,                                    RANGE(-100, 100)) \
    X(hsl_purple_hue,               float,           0.0f,                                  Hsl,               50, ID(HslPurpleHue, 47, "hsl_purple_hue"),                         NO_FLAT,                                    RANGE(-100, 100)) \
    X(hsl_purple_saturation,        float,           0.0f,                                  Hsl,               51, ID(HslPurpleSaturation, 48, "hsl_purple_saturation"),           NO_FLAT,                                    RANGE(-100, 100)) \
    X(hsl_purple_luminance,         float,           0.0f,                                  Hsl,               52, ID(HslPurpleLuminance, 49, "hsl_purple_luminance"),             NO_FLAT,                                    RANGE(-100, 100)) \
    X(hsl_magenta_hue,              float,           0.0f,                                  Hsl,               53, ID(HslMagentaHue, 50, "hsl_magenta_hue"),                       NO_FLAT,                                    RANGE(-100, 100)) \
    X(hsl_magenta_saturation,       float,           0.0f,                                  Hsl,               54, ID(HslMagentaSaturation, 51, "hsl_magenta_saturation"),         NO_FLAT,                                    RANGE(-100, 100)) \
    X(hsl_magenta_luminance,        float,           0.0f,                                  Hsl,               55, ID(HslMagentaLuminance, 52, "hsl_magenta_luminance"),           NO_FLAT,                                    RANGE(-100, 100)) \
    X(color_grading_enabled,        bool,            false,                                 ColorGrading,      15, NO_ID,                                                          NO_FLAT,                                    NO_RANGE)         \
    X(cg_shadow_hue,                float,           0.0f,                                  ColorGrading,      16, ID(CgShadowsHue, 15, "cg_shadows_hue"),                         FLAT(color_grading.shadows_hue),            RANGE(0, 360))    \
    X(cg_shadow_saturation,         float,           0.0f,                                  ColorGrading,      17, ID(CgShadowsSaturation, 16, "cg_shadows_saturation"),           FLAT(color_grading.shadows_saturation),     RANGE(0, 100))    \
    X(cg_midtone_hue,               float,           0.0f,                                  ColorGrading,      18, ID(CgMidtonesHue, 17, "cg_midtones_hue"),                       FLAT(color_grading.midtones_hue),           RANGE(0, 360))    \
    X(cg_midtone_saturation,        float,           0.0f,                                  ColorGrading,      19, ID(CgMidtonesSaturation, 18, "cg_midtones_saturation"),         FLAT(color_grading.midtones_saturation),    RANGE(0, 100))    \
    X(cg_highlight_hue,             float,           0.0f,                                  ColorGrading,      20, ID(CgHighlightsHue, 19, "cg_highlights_hue"),                   FLAT(color_grading.highlights_hue),         RANGE(0, 360))    \
    X(cg_highlight_saturation,      float,           0.0f,                                  ColorGrading,      21, ID(CgHighlightsSaturation, 20, "cg_highlights_saturation"),     FLAT(color_grading.highlights_saturation),  RANGE(0, 100))    \
    X(cg_global_hue,                float,           0.0f,                                  GradingGlobal,     22, ID(CgGlobalHue, 21, "cg_global_hue"),                           FLAT(color_grading.global_hue),             RANGE(0, 360))    \
    X(cg_global_saturation,         float,           0.0f,                                  GradingGlobal,     23, ID(CgGlobalSaturation, 22, "cg_global_saturation"),             FLAT(color_grading.global_saturation),      RANGE(0, 100))    \
    X(cg_blending,                  float,           50.0f,                                 ColorGrading,      24, ID(CgBlending, 24, "cg_blending"),                              FLAT(color_grading.blending),               RANGE(0, 100))    \
    X(cg_balance,                   float,           0.0f,                                  ColorGrading,      25, ID(CgBalance, 23, "cg_balance"),                                FLAT(color_grading.balance),                RANGE(-100, 100)) \
    X(sharpening_amount,            float,           0.0f,                                  Sharpening,        12, ID(Sharpening, 12, "sharpening"),                               FLAT(detail.sharpening),                    RANGE(0, 150))    \
    X(sharpening_radius,            float,           1.0f,                                  Sharpening,        56, NO_ID,                                                          NO_FLAT,                                    NO_RANGE)         \
    X(sharpening_detail,            float,           25.0f,                                 Unread,            -1, NO_ID,                                                          NO_FLAT,                                    NO_RANGE)         \
    X(sharpening_masking,           float,           0.0f,                                  Unread,            -1, NO_ID,                                                          NO_FLAT,                                    NO_RANGE)         \
    X(noise_reduction_luminance,    float,           0.0f,                                  Unread,            13, ID(NoiseReductionLuminance, 13, "noise_reduction_luminance"),   FLAT(detail.noise_reduction_luminance),     RANGE(0, 100))    \
    X(noise_reduction_color,        float,           0.0f,                                  Unread,            14, ID(NoiseReductionColor, 14, "noise_reduction_color"),           FLAT(detail.noise_reduction_color),         RANGE(0, 100))    \
    X(noise_reduction_detail,       float,           50.0f,                                 Unread,            -1, NO_ID,                                                          NO_FLAT,                                    NO_RANGE)         \
    X(enable_lens_profile,          bool,            true,                                  Unread,            -1, NO_ID,                                                          NO_FLAT,                                    NO_RANGE)         \
    X(enable_distortion_correction, bool,            true,                                  Unread,            -1, NO_ID,                                                          NO_FLAT,                                    NO_RANGE)         \
    X(enable_vignetting_correction, bool,            true,                                  Unread,            -1, NO_ID,                                                          NO_FLAT,                                    NO_RANGE)         \
    X(enable_ca_correction,         bool,            true,                                  Unread,            -1, NO_ID,                                                          NO_FLAT,                                    NO_RANGE)         \
    X(crop_left,                    float,           0.0f,                                  Unread,            -1, NO_ID,                                                          NO_FLAT,                                    NO_RANGE)         \
    X(crop_top,                     float,           0.0f,                                  Unread,            -1, NO_ID,                                                          NO_FLAT,                                    NO_RANGE)         \
    X(crop_right,                   float,           1.0f,                                  Unread,            -1, NO_ID,                                                          NO_FLAT,                                    NO_RANGE)         \
    X(crop_bottom,                  float,           1.0f,                                  Unread,            -1, NO_ID,                                                          NO_FLAT,                                    NO_RANGE)         \
    X(rotation,                     float,           0.0f,                                  Unread,            -1, NO_ID,                                                          NO_FLAT,                                    NO_RANGE)         \
    X(flip_horizontal,              bool,            false,                                 Unread,            -1, NO_ID,                                                          NO_FLAT,                                    NO_RANGE)         \
    X(flip_vertical,                bool,            false,                                 Unread,            -1, NO_ID,                                                          NO_FLAT,                                    NO_RANGE)         \
    X(output_profile,               OutputProfile,   OutputProfile::SRgb,                   Output,            57, NO_ID,                                                          NO_FLAT,                                    NO_RANGE)         \
    X(soft_proofing_enabled,        bool,            false,                                 Unread,            -1, NO_ID,                                                          NO_FLAT,                                    NO_RANGE)         \
    X(soft_proof_profile,           OptionalText,    {},                                    Unread,            -1, NO_ID,                                                          NO_FLAT,                                    NO_RANGE)         \
    X(gamut_warning_enabled,        bool,            false,                                 Unread,            -1, NO_ID,                                                          NO_FLAT,                                    NO_RANGE)         \
    X(rendering_intent,             RenderingIntent, RenderingIntent::RelativeColorimetric, Unread,            -1, NO_ID,                                                          NO_FLAT,                                    NO_RANGE)
// clang-format on

