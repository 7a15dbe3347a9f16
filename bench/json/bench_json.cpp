// JSON text to tree and tree to text, against nlohmann::json on the same document in the same run.
// The document: 200,000 number triples and 50,000 small objects, about 6 MB.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <random>
#include <string>

#include "domain/json/reader.hpp"
#include "domain/json/value.hpp"
#include "ratio_report.hpp"

namespace {

std::string make_document(int scale) {
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> small(0, 999);
    std::string s = "{\"triples\":[";
    char buf[64];
    for (int i = 0; i < 200000 * scale; ++i) {
        if (i) s += ',';
        int n = std::snprintf(buf, sizeof buf, "[%.4f,%.3f,%d]", unit(rng), unit(rng) * -100, small(rng));
        s.append(buf, static_cast<std::size_t>(n));
    }
    s += "],\"objects\":[";
    for (int i = 0; i < 50000 * scale; ++i) {
        if (i) s += ',';
        int n = std::snprintf(buf, sizeof buf, "{\"id\":%d,\"name\":\"n%d\",\"on\":%s,\"w\":%.3f}", i,
                              small(rng), i % 3 ? "true" : "false", unit(rng));
        s.append(buf, static_cast<std::size_t>(n));
    }
    s += "]}";
    return s;
}

const std::string& document(int scale) {
    static const std::string one = make_document(1);
    static const std::string two = make_document(2);
    return scale == 1 ? one : two;
}

void set_bytes(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_parse_ours(benchmark::State& state) {
    const std::string& doc = document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto v = corlith::json::parse(doc);
        if (!v) state.SkipWithError(v.error().c_str());
        benchmark::DoNotOptimize(v);
    }
    set_bytes(state, doc.size());
}

void BM_parse_nlohmann(benchmark::State& state) {
    const std::string& doc = document(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto v = nlohmann::json::parse(doc);
        benchmark::DoNotOptimize(v);
    }
    set_bytes(state, doc.size());
}

void BM_print_ours(benchmark::State& state) {
    const std::string& doc = document(1);
    auto v = corlith::json::parse(doc);
    std::size_t size = 0;
    for (auto _ : state) {
        std::string out = corlith::json::to_text(*v);
        size = out.size();
        benchmark::DoNotOptimize(out);
    }
    set_bytes(state, size);
}

void BM_print_nlohmann(benchmark::State& state) {
    const std::string& doc = document(1);
    auto v = nlohmann::json::parse(doc);
    std::size_t size = 0;
    for (auto _ : state) {
        std::string out = v.dump();
        size = out.size();
        benchmark::DoNotOptimize(out);
    }
    set_bytes(state, size);
}

BENCHMARK(BM_parse_ours)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_parse_nlohmann)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_print_ours)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_print_nlohmann)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    std::printf("document: %zu bytes (twice: %zu)\n", document(1).size(), document(2).size());
    return velquin_bench::run(argc, argv,
                              {
                                  {"text to tree, ours / nlohmann (goal: 1.5x faster)", "BM_parse_ours/1",
                                   "BM_parse_nlohmann/1", 1 / 1.5},
                                  {"tree to text, ours / nlohmann (goal: 1.5x faster)", "BM_print_ours",
                                   "BM_print_nlohmann", 1 / 1.5},
                                  {"text to tree, twice the input / once", "BM_parse_ours/2", "BM_parse_ours/1", 2.2},
                              });
}
