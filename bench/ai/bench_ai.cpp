// AI masks on a 1920 × 1280 preview: each pre- and post-processing stage and each heuristic mask
// against one memcpy pass over its output (on as many threads, alternating within each iteration;
// also both on one thread), and the runtime's run of a tiny model against ONNX Runtime's own Run of
// the same model on the same tensors, side by side in one run. Run with --benchmark_repetitions=3
// or more for medians.
//
// The runtime writes its specified lines to stdout on every run; they go to /dev/null here and the
// report to the original stdout.
#include <benchmark/benchmark.h>
#include <onnxruntime_c_api.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <streambuf>

#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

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

// The program's preview is 8-bit RGBA; the stages that read it take its bytes. The float preview
// holds the same colours (b / 255) for the float variants, which are reported only.
const std::vector<std::uint8_t>& preview_bytes() {
    static const std::vector<std::uint8_t> px = [] {
        std::mt19937 gen(7);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        auto byte = [](float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
        std::vector<std::uint8_t> p(4 * kN);
        for (std::size_t i = 0; i < kN; ++i) {
            const float x = float(i % kW) / kW, y = float(i / kW) / kH;
            p[4 * i] = byte(0.6f * x + 0.4f * u(gen));
            p[4 * i + 1] = byte(0.6f * y + 0.4f * u(gen));
            p[4 * i + 2] = byte(0.5f * u(gen) + 0.2f);
            p[4 * i + 3] = 255;
        }
        return p;
    }();
    return px;
}

const std::vector<float>& preview() {
    static const std::vector<float> px = [] {
        const std::vector<std::uint8_t>& b = preview_bytes();
        std::vector<float> p(b.size());
        for (std::size_t i = 0; i < b.size(); ++i) p[i] = static_cast<float>(b[i]) / 255.0f;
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

// The bound each stage is measured against: one memcpy pass over a buffer of its output's size,
// split over the same data-parallel pool the stage runs on (so both sides use as many threads),
// into a buffer allocated afresh on every call as the stage's output is (so both write memory in
// the same state: the allocator hands back the pages of the last call's buffer). With `threads` 1
// the pool has one thread for both sides.
void memcpy_pass(const std::vector<float>& src, float* warm) {
    const std::size_t n = src.size();
    std::unique_ptr<float[]> fresh(warm ? nullptr : new float[n]);
    float* dst = warm ? warm : fresh.get();
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 64 * 1024), [&](const tbb::blocked_range<std::size_t>& r) {
        std::memcpy(dst + r.begin(), src.data() + r.begin(), r.size() * sizeof(float));
    });
    benchmark::DoNotOptimize(dst);
    benchmark::ClobberMemory();
}

// A stage and the memcpy of its output, alternating within every iteration (paired()). The float
// variants of the stages that read the whole preview are also measured against a memcpy of the
// float preview (the second argument 1): the traffic of reading that input alone is more than three
// copies of their output.
// That copy goes to one warm buffer, as the preview the stages read is warm (a fresh buffer of that
// size would be new pages on every call).
template <class Stage>
void stage_vs_memcpy(benchmark::State& state, std::size_t output_floats, Stage&& stage) {
    const bool preview_bound = state.range(1) == 1;
    const std::vector<float> src(preview_bound ? 4 * kN : output_floats, 0.5f);
    std::vector<float> warm(preview_bound ? src.size() : 0);
    float* dst = preview_bound ? warm.data() : nullptr;
    const int threads = static_cast<int>(state.range(0));
    std::optional<tbb::global_control> limit;
    if (threads > 0) limit.emplace(tbb::global_control::max_allowed_parallelism, threads);
    for (int i = 0; i < 3; ++i) {
        benchmark::DoNotOptimize(stage());
        memcpy_pass(src, dst);
    }
    velquin_bench::paired(
        state, "ours", [&] { benchmark::DoNotOptimize(stage()); }, "memcpy", [&] { memcpy_pass(src, dst); });
}

void BM_BuildInput(benchmark::State& state) {
    const auto& px = preview_bytes();
    stage_vs_memcpy(state, 3 * std::size_t(kS) * kS, [&] { return build_birefnet_input(px, kW, kH, kS, kS); });
}

void BM_BuildInputFloat(benchmark::State& state) {
    const auto& px = preview();
    stage_vs_memcpy(state, 3 * std::size_t(kS) * kS, [&] { return build_birefnet_input(px, kW, kH, kS, kS); });
}

void BM_DecodeBirefnet(benchmark::State& state) {
    const std::vector<float> v = logits(std::size_t(kS) * kS, 1);
    stage_vs_memcpy(state, kN, [&] { return decode_birefnet_mask(v, kS, kS, kW, kH, false); });
}

void BM_DecodeFaceParsing(benchmark::State& state) {
    const std::vector<float> v = logits(19 * 128 * 128, 2);
    stage_vs_memcpy(state, kN, [&] { return decode_face_parsing_logits(v, 128, 128, 19, kW, kH, FaceRegion::FaceSkin); });
}

void BM_HeuristicSubject(benchmark::State& state) {
    const auto& px = preview_bytes();
    stage_vs_memcpy(state, kN, [&] { return segmentation::centre_colour_mask(px, kW, kH); });
}

void BM_HeuristicSubjectFloat(benchmark::State& state) {
    const auto& px = preview();
    stage_vs_memcpy(state, kN, [&] { return segmentation::centre_colour_mask(px, kW, kH); });
}

// Sky and background: the subject mask made inverted in its own pass, as the adapter makes it.
void BM_HeuristicSky(benchmark::State& state) {
    const auto& px = preview_bytes();
    stage_vs_memcpy(state, kN, [&] { return segmentation::centre_colour_mask(px, kW, kH, true); });
}

void BM_HeuristicSkyFloat(benchmark::State& state) {
    const auto& px = preview();
    stage_vs_memcpy(state, kN, [&] { return segmentation::centre_colour_mask(px, kW, kH, true); });
}

void BM_HeuristicPoint(benchmark::State& state) {
    const auto& px = preview_bytes();
    stage_vs_memcpy(state, kN, [&] { return segmentation::point_mask(px, kW, kH, "0.4,0.6"); });
}

void BM_HeuristicPointFloat(benchmark::State& state) {
    const auto& px = preview();
    stage_vs_memcpy(state, kN, [&] { return segmentation::point_mask(px, kW, kH, "0.4,0.6"); });
}

void BM_HeuristicBox(benchmark::State& state) {
    stage_vs_memcpy(state, kN, [&] { return segmentation::box_mask(kW, kH, "0.1,0.2,0.7,0.9"); });
}

void BM_HeuristicFacePart(benchmark::State& state) {
    stage_vs_memcpy(state, kN, [&] { return segmentation::filled_mask(kW, kH, 1.0f); });
}

// In the program every mask is kept (it becomes a layer of the edit), so each new one lands on
// pages the process has never touched. Here each output is kept to the end of the run too, for a
// fixed number of iterations; the memcpy side copies into one warm buffer.
void BM_SubjectKeptOutput(benchmark::State& state) {
    const auto& px = preview_bytes();
    const std::vector<float> src(kN, 0.5f);
    std::vector<float> warm(kN);
    std::vector<model::MaskValues> kept;
    kept.reserve(state.max_iterations);
    velquin_bench::paired(
        state, "ours", [&] { kept.push_back(segmentation::centre_colour_mask(px, kW, kH)); }, "memcpy",
        [&] {
            std::memcpy(warm.data(), src.data(), kN * sizeof(float));
            benchmark::ClobberMemory();
        });
}

const std::string model_path = std::string(VELQUIN_AI_TEST_MODELS) + "/birefnet-lite.onnx";

const model::MaskValues& model_input() {
    static const model::MaskValues in = build_birefnet_input(preview(), kW, kH, kS, kS).data;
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

// Arguments: the pool's thread count for both sides (0: all the machine has); 1 to copy the
// preview instead of the output.
#define STAGE_BENCHMARK(f) BENCHMARK(f)->Args({0, 0})->Args({1, 0})
#define PREVIEW_STAGE_BENCHMARK(f) STAGE_BENCHMARK(f)->Args({0, 1})
STAGE_BENCHMARK(BM_BuildInput);
PREVIEW_STAGE_BENCHMARK(BM_BuildInputFloat);
STAGE_BENCHMARK(BM_DecodeBirefnet);
STAGE_BENCHMARK(BM_DecodeFaceParsing);
STAGE_BENCHMARK(BM_HeuristicSubject);
PREVIEW_STAGE_BENCHMARK(BM_HeuristicSubjectFloat);
STAGE_BENCHMARK(BM_HeuristicSky);
PREVIEW_STAGE_BENCHMARK(BM_HeuristicSkyFloat);
STAGE_BENCHMARK(BM_HeuristicPoint);
PREVIEW_STAGE_BENCHMARK(BM_HeuristicPointFloat);
STAGE_BENCHMARK(BM_HeuristicBox);
STAGE_BENCHMARK(BM_HeuristicFacePart);
BENCHMARK(BM_SubjectKeptOutput)->Iterations(24);
BENCHMARK(BM_RuntimeRun);
BENCHMARK(BM_OrtRun);

}  // namespace

// Writes through a file descriptor itself. The report shares the open file of the original
// standard output, with its position: opening /dev/fd/N again would give a file redirected to a
// new start (truncated, at offset 0), losing what was written before and being overwritten after.
class FdBuf final : public std::streambuf {
public:
    explicit FdBuf(int fd) : fd_(fd) { setp(buf_, buf_ + sizeof buf_); }
    ~FdBuf() override { (void)FdBuf::sync(); }

protected:
    int_type overflow(int_type c) override {
        if (sync() != 0) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override {
        for (const char* p = pbase(); p < pptr();) {
            const ssize_t n = ::write(fd_, p, static_cast<std::size_t>(pptr() - p));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return -1;
            p += n;
        }
        setp(buf_, buf_ + sizeof buf_);
        return 0;
    }

private:
    int fd_;
    char buf_[4096];
};

int main(int argc, char** argv) {
    // The report goes to the original stdout; the runtime's lines to /dev/null.
    const int report_fd = dup(STDOUT_FILENO);
    std::fflush(stdout);
    if (FILE* null = std::fopen("/dev/null", "w")) dup2(fileno(null), STDOUT_FILENO);
    FdBuf report_buf(report_fd);
    std::ostream report(&report_buf);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    velquin_bench::RatioReporter reporter;
    reporter.SetOutputStream(&report);
    reporter.SetErrorStream(&report);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    report.flush();
    std::fflush(stdout);
    dup2(report_fd, STDOUT_FILENO);
    reporter.print({
        {"build_birefnet_input / memcpy of its output", "BM_BuildInput/0/0:ratio", "", 3.0},
        {"decode_birefnet_mask / memcpy of the mask", "BM_DecodeBirefnet/0/0:ratio", "", 3.0},
        {"decode_face_parsing_logits / memcpy of the mask", "BM_DecodeFaceParsing/0/0:ratio", "", 3.0},
        {"heuristic subject (centre and colour) / memcpy", "BM_HeuristicSubject/0/0:ratio", "", 3.0},
        {"heuristic sky and background / memcpy", "BM_HeuristicSky/0/0:ratio", "", 3.0},
        {"heuristic point / memcpy", "BM_HeuristicPoint/0/0:ratio", "", 3.0},
        {"heuristic box / memcpy", "BM_HeuristicBox/0/0:ratio", "", 3.0},
        {"heuristic face part (all ones) / memcpy", "BM_HeuristicFacePart/0/0:ratio", "", 3.0},
        {"  the same on one thread: build_birefnet_input", "BM_BuildInput/1/0:ratio", "", 0},
        {"  decode_birefnet_mask", "BM_DecodeBirefnet/1/0:ratio", "", 0},
        {"  decode_face_parsing_logits", "BM_DecodeFaceParsing/1/0:ratio", "", 0},
        {"  heuristic subject", "BM_HeuristicSubject/1/0:ratio", "", 0},
        {"  heuristic sky and background", "BM_HeuristicSky/1/0:ratio", "", 0},
        {"  heuristic point", "BM_HeuristicPoint/1/0:ratio", "", 0},
        {"  heuristic box", "BM_HeuristicBox/1/0:ratio", "", 0},
        {"  heuristic face part", "BM_HeuristicFacePart/1/0:ratio", "", 0},
        {"float preview (b / 255): build_birefnet_input / memcpy of its output", "BM_BuildInputFloat/0/0:ratio", "", 0},
        {"  heuristic subject", "BM_HeuristicSubjectFloat/0/0:ratio", "", 0},
        {"  heuristic sky and background", "BM_HeuristicSkyFloat/0/0:ratio", "", 0},
        {"  heuristic point", "BM_HeuristicPointFloat/0/0:ratio", "", 0},
        {"  build_birefnet_input / memcpy of the float preview it reads", "BM_BuildInputFloat/0/1:ratio", "", 0},
        {"  heuristic subject / memcpy of the float preview", "BM_HeuristicSubjectFloat/0/1:ratio", "", 0},
        {"  heuristic sky and background / memcpy of the float preview", "BM_HeuristicSkyFloat/0/1:ratio", "", 0},
        {"  heuristic point / memcpy of the float preview", "BM_HeuristicPointFloat/0/1:ratio", "", 0},
        {"subject mask kept (fresh pages) / memcpy into a warm buffer", "BM_SubjectKeptOutput:ratio", "", 0},
        {"runtime run / ONNX Runtime's own Run (tiny model, 512^2)", "BM_RuntimeRun", "BM_OrtRun", 1.5},
        {"  session run on the caller / ONNX Runtime's own Run", "BM_SessionRunDirect", "BM_OrtRun", 0},
        {"  session run handed to a pool / ONNX Runtime's own Run", "BM_SessionRunPool", "BM_OrtRun", 0},
    });
    benchmark::Shutdown();
    return 0;
}
