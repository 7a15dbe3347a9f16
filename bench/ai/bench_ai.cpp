// AI masks on a 1920 × 1280 preview: each pre- and post-processing stage and each heuristic mask
// against one memcpy pass over its output, and the runtime's run of a tiny model against ONNX
// Runtime's own Run of the same model on the same tensors, side by side in one run.
//
// The runtime writes its specified lines to stdout on every run; they go to /dev/null here and the
// report to the original stdout.
#include <benchmark/benchmark.h>
#include <onnxruntime_c_api.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>

#include "ai_runtime/birefnet.hpp"
#include "ai_runtime/face_parsing.hpp"
#include "ai_runtime/onnx_session.hpp"
#include "ai_runtime/worker_pool.hpp"
#include "ratio_report.hpp"
#include "segmentation/heuristic_masks.hpp"

namespace {

using namespace corlith;
using namespace corlith::ai_runtime;

constexpr std::uint32_t kW = 1920, kH = 1280, kS = 512;
constexpr std::size_t kN = std::size_t(kW) * kH;

const std::vector<float>& preview() {
    static const std::vector<float> px = [] {
        std::mt19937 gen(7);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        std::vector<float> p(4 * kN);
        for (std::size_t i = 0; i < kN; ++i) {
            const float x = float(i % kW) / kW, y = float(i / kW) / kH;
            p[4 * i] = 0.6f * x + 0.4f * u(gen);
            p[4 * i + 1] = 0.6f * y + 0.4f * u(gen);
            p[4 * i + 2] = 0.5f * u(gen) + 0.2f;
            p[4 * i + 3] = 1.0f;
        }
        return p;
    }();
    return px;
}

std::vector<float> logits(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<float> d(0.0f, 3.0f);
    std::vector<float> v(n);
    for (float& x : v) x = d(gen);
    return v;
}

void memcpy_pass(benchmark::State& state, std::size_t floats) {
    std::vector<float> src(floats, 0.5f), dst(floats);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), floats * sizeof(float));
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}
void BM_MemcpyMask(benchmark::State& s) { memcpy_pass(s, kN); }
void BM_MemcpyInputTensor(benchmark::State& s) { memcpy_pass(s, 3 * std::size_t(kS) * kS); }
// The preview's own size: the stages that read all of it cannot be quicker than one pass over it.
void BM_MemcpyPreview(benchmark::State& s) { memcpy_pass(s, 4 * kN); }

void BM_BuildInput(benchmark::State& state) {
    const auto& px = preview();
    for (auto _ : state) benchmark::DoNotOptimize(build_birefnet_input(px, kW, kH, kS, kS));
}

void BM_DecodeBirefnet(benchmark::State& state) {
    const std::vector<float> v = logits(std::size_t(kS) * kS, 1);
    for (auto _ : state) benchmark::DoNotOptimize(decode_birefnet_mask(v, kS, kS, kW, kH, false));
}

void BM_DecodeFaceParsing(benchmark::State& state) {
    const std::vector<float> v = logits(19 * 128 * 128, 2);
    for (auto _ : state) benchmark::DoNotOptimize(decode_face_parsing_logits(v, 128, 128, 19, kW, kH, FaceRegion::FaceSkin));
}

void BM_HeuristicSubject(benchmark::State& state) {
    const auto& px = preview();
    for (auto _ : state) benchmark::DoNotOptimize(segmentation::centre_colour_mask(px, kW, kH));
}

void BM_HeuristicSky(benchmark::State& state) {
    const auto& px = preview();
    for (auto _ : state) {
        std::vector<float> m = segmentation::centre_colour_mask(px, kW, kH);
        segmentation::invert_mask(m);
        benchmark::DoNotOptimize(m);
    }
}

void BM_HeuristicPoint(benchmark::State& state) {
    const auto& px = preview();
    for (auto _ : state) benchmark::DoNotOptimize(segmentation::point_mask(px, kW, kH, "0.4,0.6"));
}

void BM_HeuristicBox(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(segmentation::box_mask(kW, kH, "0.1,0.2,0.7,0.9"));
}

void BM_HeuristicFacePart(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(std::vector<float>(kN, 1.0f));
}

const std::string model_path = std::string(VELQUIN_AI_TEST_MODELS) + "/birefnet-lite.onnx";

const std::vector<float>& model_input() {
    static const std::vector<float> in = build_birefnet_input(preview(), kW, kH, kS, kS).data;
    return in;
}

// The runtime's whole run: input checks, session lookup, hand-off to the pool, the run and the
// copy of the outputs. The caller's copy of the input is not timed.
void BM_RuntimeRun(benchmark::State& state) {
    static const auto runtime = std::make_shared<AiRuntime>(std::make_shared<OnnxSessionFactory>(), true, 4);
    const ModelSpec spec{"birefnet-lite", model_path, {{"input_image", {1, 3, kS, kS}}}, ProviderPreference::Auto};
    const CancelFlag cancel = new_cancel_flag();
    for (int i = 0; i < 20; ++i) {
        auto warm = runtime->run_with_fallback(spec, {{"input_image", {1, 3, kS, kS}, model_input()}}, cancel);
        if (!warm) {
            state.SkipWithError(warm.error().display().c_str());  // nothing worth timing
            return;
        }
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<TensorData> inputs{{"input_image", {1, 3, kS, kS}, model_input()}};
        state.ResumeTiming();
        auto out = runtime->run_with_fallback(spec, std::move(inputs), cancel);
        if (!out) state.SkipWithError(out.error().display().c_str());
        benchmark::DoNotOptimize(out);
    }
}

// Breakdown of the runtime's run: the session alone on the caller's thread, and handed to a pool.
void BM_SessionRunDirect(benchmark::State& state) {
    static auto session = *OnnxSessionFactory().create_session(
        {"birefnet-lite", model_path, {{"input_image", {1, 3, kS, kS}}}, ProviderPreference::Cpu}, ExecutionProvider::Cpu);
    std::vector<TensorData> inputs{{"input_image", {1, 3, kS, kS}, model_input()}};
    for (int i = 0; i < 20; ++i) session->run(inputs);
    for (auto _ : state) benchmark::DoNotOptimize(session->run(inputs));
}
BENCHMARK(BM_SessionRunDirect);
void BM_SessionRunPool(benchmark::State& state) {
    static auto session = *OnnxSessionFactory().create_session(
        {"birefnet-lite", model_path, {{"input_image", {1, 3, kS, kS}}}, ProviderPreference::Cpu}, ExecutionProvider::Cpu);
    static WorkerPool pool(4, "bench-");
    std::vector<TensorData> inputs{{"input_image", {1, 3, kS, kS}, model_input()}};
    for (int i = 0; i < 20; ++i) pool.run([&] { session->run(inputs); });
    for (auto _ : state) pool.run([&] { benchmark::DoNotOptimize(session->run(inputs)); });
}
BENCHMARK(BM_SessionRunPool);

// ONNX Runtime alone: a session of the same model with default options, run on the caller's thread.
void BM_OrtRun(benchmark::State& state) {
    const OrtApi* api = *process_ort_api();
    static OrtEnv* env = nullptr;
    static OrtSession* session = nullptr;
    static OrtMemoryInfo* memory = nullptr;
    if (!session) {
        OrtSessionOptions* options = nullptr;
        if (api->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "bench", &env) || api->CreateSessionOptions(&options) ||
            api->CreateSession(env, model_path.c_str(), options, &session) ||
            api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory)) {
            state.SkipWithError("ONNX Runtime session");
            return;
        }
        api->ReleaseSessionOptions(options);
    }
    const std::int64_t shape[4] = {1, 3, kS, kS};
    OrtValue* input = nullptr;
    if (OrtStatus* st = api->CreateTensorWithDataAsOrtValue(memory, const_cast<float*>(model_input().data()), model_input().size() * 4, shape, 4,
                                                            ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &input)) {
        api->ReleaseStatus(st);
        state.SkipWithError("input tensor");
        return;
    }
    const char* in_names[] = {"input_image"};
    const char* out_names[] = {"aux", "output_image"};
    for (int i = 0; i < 20; ++i) {
        OrtValue* outs[2] = {nullptr, nullptr};
        if (OrtStatus* st = api->Run(session, nullptr, in_names, &input, 1, out_names, 2, outs)) api->ReleaseStatus(st);
        for (OrtValue* v : outs)
            if (v) api->ReleaseValue(v);
    }
    for (auto _ : state) {
        OrtValue* outs[2] = {nullptr, nullptr};
        if (OrtStatus* st = api->Run(session, nullptr, in_names, &input, 1, out_names, 2, outs)) {
            api->ReleaseStatus(st);
            state.SkipWithError("Run failed");
            break;
        }
        for (OrtValue* v : outs) api->ReleaseValue(v);
    }
    api->ReleaseValue(input);
}

BENCHMARK(BM_MemcpyMask);
BENCHMARK(BM_MemcpyInputTensor);
BENCHMARK(BM_MemcpyPreview);
BENCHMARK(BM_BuildInput);
BENCHMARK(BM_DecodeBirefnet);
BENCHMARK(BM_DecodeFaceParsing);
BENCHMARK(BM_HeuristicSubject);
BENCHMARK(BM_HeuristicSky);
BENCHMARK(BM_HeuristicPoint);
BENCHMARK(BM_HeuristicBox);
BENCHMARK(BM_HeuristicFacePart);
BENCHMARK(BM_RuntimeRun);
BENCHMARK(BM_OrtRun);

}  // namespace

int main(int argc, char** argv) {
    // The report goes to the original stdout; the runtime's lines to /dev/null.
    const int report_fd = dup(STDOUT_FILENO);
    std::fflush(stdout);
    if (FILE* null = std::fopen("/dev/null", "w")) dup2(fileno(null), STDOUT_FILENO);
    std::ofstream report("/dev/fd/" + std::to_string(report_fd));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    velquin_bench::RatioReporter reporter;
    reporter.SetOutputStream(&report);
    reporter.SetErrorStream(&report);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);
    dup2(report_fd, STDOUT_FILENO);
    reporter.print({
        {"build_birefnet_input / memcpy of its output", "BM_BuildInput", "BM_MemcpyInputTensor", 3.0},
        {"decode_birefnet_mask / memcpy of the mask", "BM_DecodeBirefnet", "BM_MemcpyMask", 3.0},
        {"decode_face_parsing_logits / memcpy of the mask", "BM_DecodeFaceParsing", "BM_MemcpyMask", 3.0},
        {"heuristic subject (centre and colour) / memcpy", "BM_HeuristicSubject", "BM_MemcpyMask", 3.0},
        {"heuristic sky and background / memcpy", "BM_HeuristicSky", "BM_MemcpyMask", 3.0},
        {"heuristic point / memcpy", "BM_HeuristicPoint", "BM_MemcpyMask", 3.0},
        {"heuristic box / memcpy", "BM_HeuristicBox", "BM_MemcpyMask", 3.0},
        {"heuristic face part (all ones) / memcpy", "BM_HeuristicFacePart", "BM_MemcpyMask", 3.0},
        {"runtime run / ONNX Runtime's own Run (tiny model, 512^2)", "BM_RuntimeRun", "BM_OrtRun", 1.5},
        {"  session run on the caller / ONNX Runtime's own Run", "BM_SessionRunDirect", "BM_OrtRun", 0},
        {"  session run handed to a pool / ONNX Runtime's own Run", "BM_SessionRunPool", "BM_OrtRun", 0},
        {"build_birefnet_input / memcpy of the preview", "BM_BuildInput", "BM_MemcpyPreview", 0},
        {"heuristic subject / memcpy of the preview", "BM_HeuristicSubject", "BM_MemcpyPreview", 0},
        {"heuristic point / memcpy of the preview", "BM_HeuristicPoint", "BM_MemcpyPreview", 0},
    });
    benchmark::Shutdown();
    return 0;
}
