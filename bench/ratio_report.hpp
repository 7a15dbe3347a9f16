// A console reporter that also prints, after the run, the ratios named by the benchmark binary:
// each ratio divides the real time of one benchmark by another's, measured in the same run. With
// --benchmark_repetitions=N (and, for side-by-side runs, --benchmark_enable_random_interleaving)
// each time is the median of the N repetitions, which steadies the figures on a busy machine.
//
// A ratio may also name a counter of a benchmark as "<benchmark>:<counter>", for figures that one
// benchmark measures itself, such as the two sides of paired() below.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace velquin_bench {

struct Ratio {
    std::string label;
    std::string numerator;    // benchmark name, or "<benchmark>:<counter>"
    std::string denominator;  // the same; empty when the numerator is a ratio already
    double goal;              // the largest acceptable value (0: report only)
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so a report redirected into a file stays plain text.
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // With --benchmark_report_aggregates_only the repetitions come as their median alone.
            auto& into = r.run_type == Run::RT_Iteration && r.iterations > 0 ? times_
                         : r.run_type == Run::RT_Aggregate && r.aggregate_name == "median" ? medians_
                                                                                            : skipped_;
            if (&into == &skipped_) continue;
            const std::string name = base_name(r.run_name.str());
            into[name].push_back(r.GetAdjustedRealTime());
            for (const auto& [counter, value] : r.counters) into[name + ":" + counter].push_back(value.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print(const std::vector<Ratio>& ratios) const {
        std::printf("\nRatios (same run):\n");
        for (const Ratio& q : ratios) {
            const std::vector<double>* a = find(q.numerator);
            const std::vector<double>* b = q.denominator.empty() ? nullptr : find(q.denominator);
            const bool measured = a != nullptr && (q.denominator.empty() || (b != nullptr && median(*b) > 0));
            if (!measured) {
                std::printf("  %-58s  not measured\n", q.label.c_str());
                continue;
            }
            const double v = q.denominator.empty() ? median(*a) : median(*a) / median(*b);
            if (q.goal > 0)
                std::printf("  %-58s  %6.2f  (goal <= %.2f: %s)\n", q.label.c_str(), v, q.goal,
                            v <= q.goal ? "met" : "NOT MET");
            else
                std::printf("  %-58s  %6.2f\n", q.label.c_str(), v);
        }
    }

private:
    // The times of a benchmark as asked for: its runs, else the median its repetitions reported.
    const std::vector<double>* find(const std::string& asked) const {
        const std::string k = key(asked);
        for (const auto* in : {&times_, &medians_}) {
            if (auto it = in->find(k); it != in->end()) return &it->second;
        }
        return nullptr;
    }

    // Ratios name benchmarks without the run options Google Benchmark appends.
    static std::string base_name(const std::string& name) {
        std::size_t cut = name.size();
        for (const char* option : {"/min_time:", "/iterations:", "/repeats:"})
            cut = std::min(cut, name.find(option));
        return name.substr(0, cut);
    }

    // A ratio may spell a benchmark with its run options ("BM_x/iterations:6:ratio"); it is looked up
    // under the name the times were stored by, with its counter kept.
    static std::string key(const std::string& asked) {
        std::string counter;
        const std::size_t colon = asked.rfind(':');
        if (colon != std::string::npos && colon + 1 < asked.size()) {
            const char c = asked[colon + 1];
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') counter = asked.substr(colon);
        }
        return base_name(asked.substr(0, asked.size() - counter.size())) + counter;
    }

    static double median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
    }

    std::map<std::string, std::vector<double>> times_, medians_, skipped_;
};

// Times two routines side by side: each iteration runs both, the order swapped every iteration, so
// that the load of a busy machine and the state of the caches fall on both alike. Sets the counters
// "<a>_ms" and "<b>_ms" (mean milliseconds per call) and "ratio" (a's total time over b's); a Ratio
// {label, "<benchmark>:ratio", ""} reports it, with repetitions the median of their ratios.
template <class A, class B>
void paired(benchmark::State& state, const std::string& a_name, A&& a, const std::string& b_name, B&& b) {
    using clock = std::chrono::steady_clock;
    double a_s = 0;
    double b_s = 0;
    bool a_first = true;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            const bool run_a = (k == 0) == a_first;
            const auto t0 = clock::now();
            if (run_a) a();
            else b();
            const double s = std::chrono::duration<double>(clock::now() - t0).count();
            (run_a ? a_s : b_s) += s;
        }
        a_first = !a_first;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters[a_name + "_ms"] = a_s * 1e3 / n;
    state.counters[b_name + "_ms"] = b_s * 1e3 / n;
    state.counters["ratio"] = b_s > 0 ? a_s / b_s : 0.0;
}

// The main of a benchmark binary: runs what the command line selects, then prints the ratios.
inline int run(int argc, char** argv, const std::vector<Ratio>& ratios) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print(ratios);
    benchmark::Shutdown();
    return 0;
}

}  // namespace velquin_bench
