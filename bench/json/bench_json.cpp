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

// Each benchmark times our side and nlohmann's in alternation within every iteration (paired()),
// after a warm-up, so neither side profits from running first or second or from a quiet moment
// of the machine; five repetitions give the median ratio.
void BM_parse(benchmark::State& state) {
    const std::string& doc = document(1);
    velquin_bench::paired(
        state, "ours",
        [&] {
            auto v = corlith::json::parse(doc);
            if (!v) state.SkipWithError(v.error().c_str());
            benchmark::DoNotOptimize(v);
        },
        "nlohmann",
        [&] {
            auto v = nlohmann::json::parse(doc);
            benchmark::DoNotOptimize(v);
        });
    state.counters["MB"] = static_cast<double>(doc.size()) / 1e6;
}

void BM_print(benchmark::State& state) {
    const auto ours = corlith::json::parse(document(1));
    const auto theirs = nlohmann::json::parse(document(1));
    velquin_bench::paired(
        state, "ours",
        [&] {
            std::string out = corlith::json::to_text(*ours);
            benchmark::DoNotOptimize(out);
        },
        "nlohmann",
        [&] {
            std::string out = theirs.dump();
            benchmark::DoNotOptimize(out);
        });
}

// Our parse of twice the document against the document once.
void BM_parse_growth(benchmark::State& state) {
    velquin_bench::paired(
        state, "twice",
        [&] {
            auto v = corlith::json::parse(document(2));
            benchmark::DoNotOptimize(v);
        },
        "once",
        [&] {
            auto v = corlith::json::parse(document(1));
            benchmark::DoNotOptimize(v);
        });
}

BENCHMARK(BM_parse)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5)->MinTime(1.0)->Repetitions(5);
BENCHMARK(BM_print)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5)->MinTime(1.0)->Repetitions(5);
BENCHMARK(BM_parse_growth)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5)->MinTime(1.0)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    std::printf("document: %zu bytes (twice: %zu)\n", document(1).size(), document(2).size());
    return velquin_bench::run(argc, argv,
                              {
                                  {"text to tree, ours / nlohmann (goal: 1.5x faster)", "BM_parse:ratio", "", 1 / 1.5},
                                  {"tree to text, ours / nlohmann (goal: 1.5x faster)", "BM_print:ratio", "", 1 / 1.5},
                                  {"text to tree, twice the input / once", "BM_parse_growth:ratio", "", 2.2},
                              });
}
