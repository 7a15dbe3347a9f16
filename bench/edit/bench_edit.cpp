// Edit records against nlohmann::json on the same text in the same run: an EditSettings of about
// 6 MB (100 brush strokes of 2,000 points, every section filled) read by our text reader and written
// by our text writer, against nlohmann's parse into its tree and dump of that tree; twice the strokes
// for the growth check; a small AdjustTone command.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <random>
#include <string>

#include "domain/edit/api_readers.hpp"
#include "domain/edit/edit_settings.hpp"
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

void set_bytes(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_read_ours(benchmark::State& state) {
    const std::string& text = settings_text(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto s = edit_settings_from_text(text);
        if (!s) state.SkipWithError(s.error().c_str());
        benchmark::DoNotOptimize(s);
    }
    set_bytes(state, text.size());
}

void BM_parse_nlohmann(benchmark::State& state) {
    const std::string& text = settings_text(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto v = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    set_bytes(state, text.size());
}

void BM_write_ours(benchmark::State& state) {
    const EditSettings s = *edit_settings_from_text(settings_text(1));
    std::size_t size = 0;
    for (auto _ : state) {
        auto text = serialize_edit_settings_json(s);
        size = text->size();
        benchmark::DoNotOptimize(text);
    }
    set_bytes(state, size);
}

void BM_dump_nlohmann(benchmark::State& state) {
    const nlohmann::json v = nlohmann::json::parse(settings_text(1));
    std::size_t size = 0;
    for (auto _ : state) {
        std::string text = v.dump();
        size = text.size();
        benchmark::DoNotOptimize(text);
    }
    set_bytes(state, size);
}

constexpr const char* kAdjustTone =
    R"({"AdjustTone":{"deltas":[{"param_id":"exposure","old_value":0.0,"new_value":0.35}],"label":"Exposure"}})";

void BM_command_ours(benchmark::State& state) {
    for (auto _ : state) {
        auto c = read_command_argument(kAdjustTone);
        benchmark::DoNotOptimize(c);
    }
}

void BM_command_nlohmann(benchmark::State& state) {
    for (auto _ : state) {
        auto v = nlohmann::json::parse(kAdjustTone);
        benchmark::DoNotOptimize(v);
    }
}

BENCHMARK(BM_read_ours)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parse_nlohmann)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_write_ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dump_nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_command_ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_command_nlohmann)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    std::printf("EditSettings text: %zu bytes (100 strokes), %zu bytes (200 strokes)\n", settings_text(1).size(),
                settings_text(2).size());
    return velquin_bench::run(argc, argv,
                              {
                                  {"read 6 MB: ours / nlohmann parse", "BM_read_ours/1", "BM_parse_nlohmann/1", 1 / 1.5},
                                  {"write 6 MB: ours / nlohmann dump", "BM_write_ours", "BM_dump_nlohmann", 1 / 1.5},
                                  {"read: 200 strokes / 100 strokes", "BM_read_ours/2", "BM_read_ours/1", 2.2},
                                  {"AdjustTone command: ours / nlohmann parse", "BM_command_ours", "BM_command_nlohmann", 0},
                              });
}
