// Edit records against nlohmann::json on the same text in the same run: an EditSettings of about
// 6 MB (100 brush strokes of 2,000 points, every section filled) read by our text reader and written
// by our text writer, against nlohmann's parse into its tree and dump of that tree; like for like, our
// own tree parse and tree print of the same text against nlohmann's; twice the strokes for the growth
// check; a small AdjustTone command.
//
// Each benchmark times the two sides in alternation within every iteration (paired()), after a
// warm-up, so neither profits from running first or from a quiet moment of the machine; five
// repetitions give the median ratio.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <random>
#include <string>

#include "domain/edit/api_readers.hpp"
#include "domain/edit/edit_settings.hpp"
#include "domain/json/reader.hpp"
#include "domain/json/value.hpp"
#include "ratio_report.hpp"

namespace {

using namespace corlith::edit;

EditSettings make_settings(int strokes) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    auto params = [&] { return LocalAdjustmentParams{unit(rng), unit(rng), unit(rng), unit(rng), unit(rng),
                                                     unit(rng), unit(rng), unit(rng), unit(rng)}; };
    EditSettings s;
    s.basic_tone = {0.5f, 10, -20, 30, 5, -5, 12, 3, 8, -4};
    s.white_balance = {5500, 12};
    s.tone_curve.highlights = 10;
    for (auto* c : {&s.tone_curve.points, &s.tone_curve.points_r, &s.tone_curve.points_g, &s.tone_curve.points_b})
        for (int i = 0; i < 16; ++i) c->emplace_back(unit(rng), unit(rng));
    for (int i = 0; i < 8; ++i) {
        s.hsl.hue[i] = unit(rng) * 100;
        s.hsl.saturation[i] = -unit(rng) * 100;
        s.hsl.luminance[i] = unit(rng);
    }
    s.color_grading.shadows_hue = 210;
    s.detail = {40, 1, 25, 10, 5};
    s.lens_correction = {true, 1, 2, 0.5f, -0.5f};
    s.crop_rotation = {{0.1f, 0.1f, 0.8f, 0.8f}, 2.5f, false, true, 1.5f};
    s.metadata.rating = 4;
    s.metadata.keywords = {"sea", "dusk", "harbour"};
    s.metadata.caption = "Evening at the \"old\" pier";
    for (int i = 0; i < strokes; ++i) {
        BrushStroke b{{}, 0.05f, 0.8f, 1.0f, 0.3f, params()};
        b.points.reserve(2000);
        for (int j = 0; j < 2000; ++j) b.points.emplace_back(unit(rng), unit(rng), unit(rng));
        s.local_adjustments.brush_strokes.push_back(std::move(b));
    }
    for (int i = 0; i < 4; ++i) {
        s.local_adjustments.linear_gradients.push_back({unit(rng), unit(rng), unit(rng), unit(rng), 0.2f, params()});
        s.local_adjustments.radial_gradients.push_back({0.5f, 0.5f, 0.2f, 0.1f, 0.3f, i % 2 == 0, params()});
        s.local_adjustments.ai_masks.push_back({"mask-" + std::to_string(i), "Sky", params()});
    }
    s.extra_members["app_note"] = corlith::json::Value("kept");
    return s;
}

const std::string& settings_text(int scale) {
    static const std::string one = *serialize_edit_settings_json(make_settings(100));
    static const std::string two = *serialize_edit_settings_json(make_settings(200));
    return scale == 1 ? one : two;
}

void BM_read(benchmark::State& state) {
    const std::string& text = settings_text(1);
    velquin_bench::paired(
        state, "ours",
        [&] {
            auto s = edit_settings_from_text(text);
            if (!s) state.SkipWithError(s.error().c_str());
            benchmark::DoNotOptimize(s);
        },
        "nlohmann",
        [&] {
            auto v = nlohmann::json::parse(text);
            benchmark::DoNotOptimize(v);
        });
}

void BM_write(benchmark::State& state) {
    const EditSettings s = *edit_settings_from_text(settings_text(1));
    const nlohmann::json v = nlohmann::json::parse(settings_text(1));
    velquin_bench::paired(
        state, "ours",
        [&] {
            auto text = serialize_edit_settings_json(s);
            benchmark::DoNotOptimize(text);
        },
        "nlohmann",
        [&] {
            std::string text = v.dump();
            benchmark::DoNotOptimize(text);
        });
}

// Like for like: both generic trees of the same text.
void BM_tree_parse(benchmark::State& state) {
    const std::string& text = settings_text(1);
    velquin_bench::paired(
        state, "ours",
        [&] {
            auto v = corlith::json::parse(text);
            if (!v) state.SkipWithError(v.error().c_str());
            benchmark::DoNotOptimize(v);
        },
        "nlohmann",
        [&] {
            auto v = nlohmann::json::parse(text);
            benchmark::DoNotOptimize(v);
        });
}

void BM_tree_print(benchmark::State& state) {
    const corlith::json::Value ours = *corlith::json::parse(settings_text(1));
    const nlohmann::json theirs = nlohmann::json::parse(settings_text(1));
    velquin_bench::paired(
        state, "ours",
        [&] {
            std::string text = corlith::json::to_text(ours);
            benchmark::DoNotOptimize(text);
        },
        "nlohmann",
        [&] {
            std::string text = theirs.dump();
            benchmark::DoNotOptimize(text);
        });
}

// Our text reader on twice the strokes against the record once.
void BM_read_growth(benchmark::State& state) {
    velquin_bench::paired(
        state, "twice",
        [&] {
            auto s = edit_settings_from_text(settings_text(2));
            benchmark::DoNotOptimize(s);
        },
        "once",
        [&] {
            auto s = edit_settings_from_text(settings_text(1));
            benchmark::DoNotOptimize(s);
        });
}

constexpr const char* kAdjustTone =
    R"({"AdjustTone":{"deltas":[{"param_id":"exposure","old_value":0.0,"new_value":0.35}],"label":"Exposure"}})";

// A batch of calls per timed side, so the clock's own cost stays out of the figure.
void BM_command(benchmark::State& state) {
    constexpr int kBatch = 1000;
    velquin_bench::paired(
        state, "ours",
        [&] {
            for (int i = 0; i < kBatch; ++i) {
                auto c = read_command_argument(kAdjustTone);
                benchmark::DoNotOptimize(c);
            }
        },
        "nlohmann",
        [&] {
            for (int i = 0; i < kBatch; ++i) {
                auto v = nlohmann::json::parse(kAdjustTone);
                benchmark::DoNotOptimize(v);
            }
        });
}

#define VELQUIN_PAIRED(fn) BENCHMARK(fn)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5)->MinTime(1.0)->Repetitions(5)
VELQUIN_PAIRED(BM_read);
VELQUIN_PAIRED(BM_write);
VELQUIN_PAIRED(BM_tree_parse);
VELQUIN_PAIRED(BM_tree_print);
VELQUIN_PAIRED(BM_read_growth);
VELQUIN_PAIRED(BM_command);

}  // namespace

int main(int argc, char** argv) {
    std::printf("EditSettings text: %zu bytes (100 strokes), %zu bytes (200 strokes)\n", settings_text(1).size(),
                settings_text(2).size());
    return velquin_bench::run(argc, argv,
                              {
                                  {"read 6 MB: ours (typed) / nlohmann parse", "BM_read:ratio", "", 1 / 1.5},
                                  {"write 6 MB: ours (typed) / nlohmann dump", "BM_write:ratio", "", 1 / 1.5},
                                  {"tree parse 6 MB: ours / nlohmann", "BM_tree_parse:ratio", "", 1 / 1.5},
                                  {"tree print 6 MB: ours / nlohmann", "BM_tree_print:ratio", "", 1 / 1.5},
                                  {"read: 200 strokes / 100 strokes", "BM_read_growth:ratio", "", 2.2},
                                  {"AdjustTone command: ours / nlohmann parse", "BM_command:ratio", "", 0},
                              });
}
