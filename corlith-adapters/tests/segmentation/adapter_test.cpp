// The segmentation adapter: targets, model masks, heuristic fall-backs with their error lines, mask
// ids and labels, and bad input.
#include <gtest/gtest.h>

#include <fstream>

#include "ai_runtime/birefnet.hpp"
#include "ai_runtime/face_parsing.hpp"
#include "ai_runtime/runtime.hpp"
#include "ai_test_support.hpp"
#include "segmentation/ai_segmentation_adapter.hpp"
#include "segmentation/heuristic_masks.hpp"

namespace corlith::segmentation {
namespace {

namespace fs = std::filesystem;
using ai_runtime::AiMask;

// Matching is case-sensitive and takes the whole word: "Subject" and "body skin" (a space instead
// of the underscore) both end up as Custom. The word "custom" itself has no entry of its own in
// the table and takes the same path as an unknown word.
TEST(MaskTargetWords, NamedTargetsAreExactAndEverythingElseIsCustomWithTheHint) {
    struct Case {
        const char* word;
        MaskTargetKind kind;
    } cases[] = {
        {"subject", MaskTargetKind::Subject}, {"sky", MaskTargetKind::Sky},
        {"background", MaskTargetKind::Background}, {"face", MaskTargetKind::Face},
        {"hair", MaskTargetKind::Hair}, {"eyes", MaskTargetKind::Eyes},
        {"lips", MaskTargetKind::Lips}, {"clothes", MaskTargetKind::Clothes},
        {"body_skin", MaskTargetKind::BodySkin},
    };
    // The hint goes in with every named word and must come out dropped: the expected text is
    // empty, so a stray "point:0,0" cannot turn up in a named target.
    for (const Case& c : cases) EXPECT_EQ(mask_target_from_word(c.word, "point:0,0"), (MaskTarget{c.kind, {}})) << c.word;
    for (const char* word : {"Subject", "custom", "body skin", ""})
        EXPECT_EQ(mask_target_from_word(word, "point:0.1,0.2"), (MaskTarget{MaskTargetKind::Custom, "point:0.1,0.2"})) << word;
    EXPECT_EQ(mask_target_from_word("custom", ""), (MaskTarget{MaskTargetKind::Custom, ""}));
}

// A working directory and user folders without model files, unless a test puts some in.
class Adapter : public testing::Test {
protected:
    // Members are built in declaration order, so dir_ has to stay declared before the three guards
    // that use its path here. It is also destroyed after them.
    Adapter()
        : cwd_(dir_.path()),
          xdg_("XDG_DATA_HOME", (dir_.path() / "xdg").string()),
          home_("HOME", (dir_.path() / "home").string()) {}

    // Puts a test model into models/ under the file name the adapter looks for, so a damaged file
    // can pose as a good one. copy_file throws if the destination exists, so a test can install
    // each name just once.
    void install(const char* test_model, const char* as) {
        fs::create_directories(dir_.path() / "models");
        fs::copy_file(ai_test::test_model(test_model), dir_.path() / "models" / as);
    }

    // Builds a new adapter for each request, so nothing held in an adapter object carries over
    // from one call to the next. The mask numbers go on counting across these calls all the same.
    std::expected<AiMask, errors::SegmentationError> mask(MaskTargetKind kind, std::string text = {}) {
        return AiSegmentationAdapter().generate_mask({kind, std::move(text)}, pixels_, w_, h_);
    }

    ai_test::TempDir dir_;
    ai_test::ScopedCwd cwd_;
    ai_test::ScopedEnv xdg_, home_;
    // The size is written twice, here and in the random_pixels call below. The two must agree,
    // because mask() passes w_ and h_ along with pixels_: 12 · 8 = 96 pixels of four floats, 384
    // values.
    std::uint32_t w_ = 12, h_ = 8;
    std::vector<float> pixels_ = ai_test::random_pixels(12, 8, 21);
};

// Sky gets number 3, not 2, because its fall-back first asks for a whole subject mask, which uses
// up number 2, and then inverts it.
TEST_F(Adapter, WithoutModelsTheFirstMasksOfAProcessAreNumberedFromOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: the counter starts at 1
    // The child process can report back only through its exit code, so the checks are gathered in
    // one bool instead of EXPECT lines, whose failures the parent would not count.
    EXPECT_EXIT(
        {
            auto subject = mask(MaskTargetKind::Subject);
            auto sky = mask(MaskTargetKind::Sky);
            const bool ok = subject && sky && subject->mask_id == "mask_1" && subject->label == "Subject" &&
                            sky->mask_id == "mask_3" && sky->label == "Sky";
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Pins which fall-back serves which target. Face shares the subject's mask but is labelled
// "Object", sky and background share the inverse, the other named parts select the whole image,
// and a Custom target without a usable hint selects nothing.
TEST_F(Adapter, WithoutModelsEachTargetGetsItsHeuristicMask) {
    // The expected masks come from the same heuristic functions the adapter is to call, so this
    // test checks the choice of function and label, while the formulas are tested with the
    // heuristics themselves.
    const model::MaskValues subject = centre_colour_mask(pixels_, w_, h_);
    model::MaskValues inverted = subject;
    invert_mask(inverted);
    const model::MaskValues ones(w_ * h_, 1.0f), zeros(w_ * h_, 0.0f);
    struct Case {
        MaskTargetKind kind;
        // The full hint with its prefix, as the adapter receives it. The mask functions get only
        // what follows the colon: "point:0.3,0.6" becomes "0.3,0.6".
        std::string text;
        std::string label;
        model::MaskValues expected;
    } cases[] = {
        {MaskTargetKind::Subject, "", "Subject", subject},
        {MaskTargetKind::Face, "", "Object", subject},
        {MaskTargetKind::Sky, "", "Sky", inverted},
        {MaskTargetKind::Background, "", "Background", inverted},
        {MaskTargetKind::Hair, "", "Object", ones},
        {MaskTargetKind::Eyes, "", "Object", ones},
        {MaskTargetKind::Lips, "", "Object", ones},
        {MaskTargetKind::Clothes, "", "Object", ones},
        {MaskTargetKind::BodySkin, "", "Object", ones},
        {MaskTargetKind::Custom, "", "Object", zeros},
        {MaskTargetKind::Custom, "lasso:1,2", "Object", zeros},
        {MaskTargetKind::Custom, "point:", "Object", zeros},
        {MaskTargetKind::Custom, "point:0.3,0.6", "Object", point_mask(pixels_, w_, h_, "0.3,0.6")},
        {MaskTargetKind::Custom, "box:0,0,0.5,1", "Object", box_mask(w_, h_, "0,0,0.5,1")},
        {MaskTargetKind::Custom, "box:", "Object", zeros},
    };
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        auto m = mask(c.kind, c.text);
        ASSERT_TRUE(m) << c.text;
        EXPECT_EQ(m->label, c.label) << c.text;
        // Exact float equality is right here, since both sides are results of the same functions
        // on the same pixels.
        EXPECT_EQ(m->mask, c.expected) << c.label << " " << c.text;
        EXPECT_EQ(m->made_by, ai_runtime::MaskMaker::Heuristic) << c.text;
        EXPECT_EQ(m->width, w_);
        EXPECT_EQ(m->height, h_);
        EXPECT_TRUE(ai_test::is_mask_id(m->mask_id, 1)) << m->mask_id;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // a missing model is no error
    auto a = mask(MaskTargetKind::Subject), b = mask(MaskTargetKind::Sky), c = mask(MaskTargetKind::Hair);
    // substr(5) cuts off "mask_". Only differences are compared, because the counter's value
    // depends on what ran earlier in the process: if subject is 40, the sky's inner subject takes
    // 41, sky 42 and hair 43.
    EXPECT_EQ(std::stoull(b->mask_id.substr(5)), std::stoull(a->mask_id.substr(5)) + 2);
    EXPECT_EQ(std::stoull(c->mask_id.substr(5)), std::stoull(a->mask_id.substr(5)) + 3);
}

// Four values are needed per pixel, so 3 × 2 takes 24: 23 is refused, while a surplus is accepted.
// A size with a zero side needs no values and gives an empty mask, not an error.
TEST_F(Adapter, TooFewPixelsIsTheOnlyError) {
    struct Case {
        // In 32 bits 65536 · 65536 wraps to 0, and a check done that way would find 16 values
        // plenty. The count has to be formed in a wider type before it is compared.
        std::uint32_t w, h;
        std::size_t values;
        bool ok;
    } cases[] = {
        {3, 2, 24, true}, {3, 2, 23, false}, {3, 2, 100, true}, {0, 0, 0, true}, {0, 7, 0, true},
        {65536, 65536, 16, false},  // the pixel count does not fit 32 bits
        {4294967295u, 2, 64, false},
    };
    for (const Case& c : cases) {
        for (MaskTargetKind kind : {MaskTargetKind::Subject, MaskTargetKind::Sky, MaskTargetKind::Custom}) {
            const std::vector<float> px(c.values, 0.5f);
            // Each kind gets the same readable point hint, so the Custom runs, 0 × 0 and 0 × 7
            // included, have a real seed to place and do not stop at an empty hint.
            auto m = AiSegmentationAdapter().generate_mask({kind, "point:0.5,0.5"}, px, c.w, c.h);
            // This must be an ASSERT: the branches below read either the mask or the error, and
            // the wrong one must not be touched after a mismatch.
            ASSERT_EQ(m.has_value(), c.ok) << c.w << "x" << c.h << " " << c.values;
            if (m) {
                EXPECT_EQ(m->mask.size(), std::size_t(c.w) * c.h);
            } else {
                EXPECT_EQ(m.error().display(), "Segmentation failed: insufficient pixels");
            }
        }
    }
}

// Fills in what the run functions need to use a model file directly, bypassing the adapter.
// init_ai_runtime() is called anew for each context, so it has to bear repeated calls in one
// process.
ai_runtime::ModelContext context_at(const fs::path& p) { return {p, 512, ai_runtime::init_ai_runtime()}; }

// Each target goes through the adapter and then straight to the model function expected to serve
// it, and the two masks must be equal. The labels tell the sources apart too: a sky mask from the
// model is called "Background", the heuristic one "Sky".
TEST_F(Adapter, FoundModelsServeTheirTargetsAndTheirMasksArePassedOnUnchanged) {
    install("birefnet-lite.onnx", "birefnet-lite.onnx");
    install("face-parsing.onnx", "face-parsing.onnx");
    const fs::path birefnet = dir_.path() / "models/birefnet-lite.onnx";
    const fs::path face = dir_.path() / "models/face-parsing.onnx";
    testing::internal::CaptureStdout();
    // An empty stderr at the end shows that no request failed in a model and slipped through on
    // its fall-back.
    testing::internal::CaptureStderr();
    struct Case {
        MaskTargetKind kind;
        const char* label;
    } cases[] = {
        {MaskTargetKind::Subject, "Subject"}, {MaskTargetKind::Sky, "Background"},
        {MaskTargetKind::Background, "Background"}, {MaskTargetKind::Face, "Face Skin"},
        {MaskTargetKind::Hair, "Hair"}, {MaskTargetKind::Eyes, "Eyes"}, {MaskTargetKind::Lips, "Lips"},
        {MaskTargetKind::Clothes, "Clothes"}, {MaskTargetKind::BodySkin, "Body Skin"},
    };
    for (const Case& c : cases) {
        auto m = mask(c.kind);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->label, c.label);
        EXPECT_TRUE(ai_test::is_mask_id(m->mask_id, 2)) << m->mask_id;
        // Starts out holding an empty AiMask, not an error, so the ASSERT further down is
        // meaningful only because both branches of the switch assign it.
        std::expected<AiMask, errors::SegmentationError> direct;
        switch (c.kind) {
            case MaskTargetKind::Subject:
            case MaskTargetKind::Sky:
            case MaskTargetKind::Background:
                // BiRefNet receives the target kind itself, whereas face parsing needs the kind
                // translated into a region first.
                direct = ai_runtime::run_birefnet(context_at(birefnet), {c.kind, {}}, pixels_, w_, h_, ai_runtime::new_cancel_flag());
                break;
            default: {
                // The last branch takes whatever is left, which among these cases is BodySkin
                // alone. A further kind added to the table needs its own branch here.
                const ai_runtime::FaceRegion region = c.kind == MaskTargetKind::Face ? ai_runtime::FaceRegion::FaceSkin
                    : c.kind == MaskTargetKind::Hair ? ai_runtime::FaceRegion::Hair
                    : c.kind == MaskTargetKind::Eyes ? ai_runtime::FaceRegion::Eyes
                    : c.kind == MaskTargetKind::Lips ? ai_runtime::FaceRegion::Lips
                    : c.kind == MaskTargetKind::Clothes ? ai_runtime::FaceRegion::Clothes
                                                       : ai_runtime::FaceRegion::BodySkin;
                direct = ai_runtime::run_face_parsing(context_at(face), region, pixels_, w_, h_, ai_runtime::new_cancel_flag());
            }
        }
        ASSERT_TRUE(direct);
        EXPECT_EQ(m->mask, direct->mask) << c.label;
        EXPECT_EQ(m->made_by, ai_runtime::MaskMaker::Model) << c.label;
    }
    // Captured over the whole loop, so the provider lines are searched for rather than compared as
    // the complete output.
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(printed.find("[InferenceRuntime] Model: birefnet-lite, selected provider: Cpu\n"), std::string::npos);
    EXPECT_NE(printed.find("[InferenceRuntime] Model: face-parsing, selected provider: Cpu\n"), std::string::npos);
    // Custom targets never use a model.
    auto point = mask(MaskTargetKind::Custom, "point:0.5,0.5");
    EXPECT_EQ(point->mask, point_mask(pixels_, w_, h_, "0.5,0.5"));
    EXPECT_EQ(point->made_by, ai_runtime::MaskMaker::Heuristic);
}

// The two files fail at different stages: the truncated one cannot be loaded at all, while the
// other runs but yields no output named "logits". Both must end in a usable mask, not an error to
// the caller.
TEST_F(Adapter, AFailingModelIsReportedOnStderrAndReplacedByTheHeuristic) {
    install("truncated.onnx", "birefnet-lite.onnx");
    install("face-parsing-wrong-name.onnx", "face-parsing.onnx");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto sky = mask(MaskTargetKind::Sky);
    const std::string sky_lines = testing::internal::GetCapturedStderr();
    // Reading the captured text ends the capture, so a second one is started. That way each
    // request's error lines can be checked apart.
    testing::internal::CaptureStderr();
    auto hair = mask(MaskTargetKind::Hair);
    const std::string hair_lines = testing::internal::GetCapturedStderr();
    // The last capture is closed before the first ASSERT, since a failing ASSERT leaves the
    // function at once and would leave the stream redirected.
    testing::internal::GetCapturedStdout();

    ASSERT_TRUE(sky);
    model::MaskValues expected = centre_colour_mask(pixels_, w_, h_);
    invert_mask(expected);
    EXPECT_EQ(sky->mask, expected);
    // The fall-back's own label. A model mask for the same target would have said "Background".
    EXPECT_EQ(sky->label, "Sky");
    EXPECT_EQ(sky->made_by, ai_runtime::MaskMaker::Heuristic);
    // One line for the sky request and one for the subject request inside it.
    const std::string head = "[AiSegmentationAdapter] BiRefNet inference error (Segmentation failed: Provider: "
                             "commit_from_file: ";
    // Between head and tail stands the detail of the load failure, which is not pinned, so only
    // the two ends are compared.
    const std::string tail = "), falling back to heuristic";
    std::vector<std::string> lines;
    // Cuts the text at each newline and moves on to the character after it. Text without a final
    // newline fails the ASSERT, so a half-written line cannot pass.
    for (std::size_t at = 0; at < sky_lines.size();) {
        const std::size_t nl = sky_lines.find('\n', at);
        ASSERT_NE(nl, std::string::npos) << sky_lines;
        lines.push_back(sky_lines.substr(at, nl - at));
        at = nl + 1;
    }
    ASSERT_EQ(lines.size(), 2u) << sky_lines;
    for (const std::string& l : lines) {
        // rfind with position 0 can match only at the very start, which makes this a starts-with
        // check.
        EXPECT_EQ(l.rfind(head, 0), 0u) << l;
        // The strict comparison of lengths demands at least one character of detail between head
        // and tail.
        EXPECT_TRUE(l.size() > head.size() + tail.size() && l.ends_with(tail)) << l;
    }

    ASSERT_TRUE(hair);
    EXPECT_EQ(hair->mask, model::MaskValues(w_ * h_, 1.0f));
    EXPECT_EQ(hair->label, "Object");
    EXPECT_EQ(hair->made_by, ai_runtime::MaskMaker::Heuristic);
    // Exactly one line, unlike sky: the hair fall-back fills the mask with ones and asks for no
    // inner subject mask that would try a model again.
    EXPECT_EQ(hair_lines,
              "[AiSegmentationAdapter] FaceParsing inference error (Segmentation failed: Missing logits tensor in "
              "face parsing result), falling back to heuristic\n");
}

// Every target, with and without model files, through the bytes of a preview and through the
// floats b / 255 of the same bytes: the same labels and the same masks, bit for bit.
TEST_F(Adapter, ThePreviewsBytesGiveTheMasksOfTheirFloatsForEveryTarget) {
    // A width of 37 is no multiple of 4, 8 or 16, so code that works through a row in such blocks
    // has a remainder to handle.
    const std::uint32_t w = 37, h = 23;
    const std::vector<std::uint8_t> bytes = ai_test::random_bytes(w, h, 4);
    const std::vector<float> floats = ai_test::byte_floats(bytes);
    const MaskTarget targets[] = {
        {MaskTargetKind::Subject, {}}, {MaskTargetKind::Sky, {}},      {MaskTargetKind::Background, {}},
        {MaskTargetKind::Face, {}},    {MaskTargetKind::Hair, {}},     {MaskTargetKind::Eyes, {}},
        {MaskTargetKind::Lips, {}},    {MaskTargetKind::Clothes, {}},  {MaskTargetKind::BodySkin, {}},
        {MaskTargetKind::Custom, "point:0.3,0.6"}, {MaskTargetKind::Custom, "point:1,0"},
        {MaskTargetKind::Custom, "box:0.1,0.2,0.7,0.9"}, {MaskTargetKind::Custom, ""},
    };
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The pass without models must come first, because installed files stay for the rest of the
    // test. The second pass also shows that files added after earlier requests are picked up by
    // later ones.
    for (const bool models : {false, true}) {
        if (models) {
            install("birefnet-lite.onnx", "birefnet-lite.onnx");
            install("face-parsing.onnx", "face-parsing.onnx");
        }
        for (const MaskTarget& t : targets) {
            SCOPED_TRACE(testing::Message() << (models ? "models, " : "no models, ") << int(t.kind) << " " << t.text);
            auto from_bytes = AiSegmentationAdapter().generate_mask(t, bytes, w, h);
            auto from_floats = AiSegmentationAdapter().generate_mask(t, floats, w, h);
            ASSERT_TRUE(from_bytes && from_floats);
            EXPECT_EQ(from_bytes->label, from_floats->label);
            EXPECT_EQ(from_bytes->width, w);
            EXPECT_EQ(from_bytes->height, h);
            EXPECT_TRUE(ai_test::same_bits(from_bytes->mask, from_floats->mask));
            // Guards against a comparison of two heuristic masks in the models pass: only the
            // model gives the label "Face Skin".
            if (t.kind == MaskTargetKind::Face) {
                EXPECT_EQ(from_bytes->label, models ? "Face Skin" : "Object");
            }
        }
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // The pixel count in the same units: one byte short of 4 · w · h fails.
    const std::vector<std::uint8_t> short_list(bytes.begin(), bytes.end() - 1);
    auto m = AiSegmentationAdapter().generate_mask({MaskTargetKind::Subject, {}}, short_list, w, h);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().display(), "Segmentation failed: insufficient pixels");
}

// Four odd runs with both files present: an output of the wrong type, one of the wrong rank, an
// image one pixel wide, and no pixels at all. Only the first has to fall back.
TEST_F(Adapter, EmptyThinAndWrongShapedInputNeverBreaksAModelRun) {
    install("birefnet-int64.onnx", "birefnet-lite.onnx");
    install("face-parsing-rank2.onnx", "face-parsing.onnx");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto subject = mask(MaskTargetKind::Subject);  // int64 output: heuristic
    auto lips = mask(MaskTargetKind::Lips);        // rank-2 output: read with the usual map size
    const std::vector<float> thin = ai_test::random_pixels(1, 5000, 9);
    auto tall = AiSegmentationAdapter().generate_mask({MaskTargetKind::Eyes, {}}, thin, 1, 5000);
    auto empty = AiSegmentationAdapter().generate_mask({MaskTargetKind::Face, {}}, std::span<const float>{}, 0, 0);
    testing::internal::GetCapturedStdout();
    const std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(subject);
    EXPECT_EQ(subject->mask, centre_colour_mask(pixels_, w_, h_));
    // Looked up as a part of the text, since the capture spans all four requests and the message
    // goes on after this prefix.
    EXPECT_NE(errors.find("BiRefNet inference error (Segmentation failed: Provider: output extract: "), std::string::npos);
    ASSERT_TRUE(lips);
    EXPECT_EQ(lips->label, "Lips");
    // Together with the label this shows that the model's result was used: the heuristic for lips
    // would be all ones and labelled "Object".
    EXPECT_EQ(lips->mask, model::MaskValues(w_ * h_, 0.0f));
    ASSERT_TRUE(tall);
    EXPECT_EQ(tall->mask.size(), 5000u);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->mask.empty());
    // Even at 0 × 0 the label is the model path's, so an empty image is answered there and not by
    // the fall-back, which would say "Object".
    EXPECT_EQ(empty->label, "Face Skin");
}

}  // namespace
}  // namespace corlith::segmentation
