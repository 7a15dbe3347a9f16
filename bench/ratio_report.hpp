// A console reporter that also prints, after the run, the ratios named by the benchmark binary:
// each ratio divides the real time of one benchmark by another's, measured in the same run. With
// --benchmark_repetitions=N (and, for side-by-side runs, --benchmark_enable_random_interleaving)
// each time is the median of the N repetitions, which steadies the figures on a busy machine.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace velquin_bench {

struct Ratio {
    std::string label;
    std::string numerator;    // benchmark name
    std::string denominator;  // benchmark name
    double goal;              // the largest acceptable value (0: report only)
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                times_[base_name(r.benchmark_name())].push_back(r.GetAdjustedRealTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print(const std::vector<Ratio>& ratios) const {
        std::printf("\nRatios (same run):\n");
        for (const Ratio& q : ratios) {
            auto a = times_.find(q.numerator);
            auto b = times_.find(q.denominator);
            if (a == times_.end() || b == times_.end() || median(b->second) <= 0) {
                std::printf("  %-58s  not measured\n", q.label.c_str());
                continue;
            }
            const double v = median(a->second) / median(b->second);
            if (q.goal > 0)
                std::printf("  %-58s  %6.2f  (goal <= %.2f: %s)\n", q.label.c_str(), v, q.goal,
                            v <= q.goal ? "met" : "NOT MET");
            else
                std::printf("  %-58s  %6.2f\n", q.label.c_str(), v);
        }
    }

private:
    // Ratios name benchmarks without the run options Google Benchmark appends.
    static std::string base_name(const std::string& name) {
        std::size_t cut = name.find("/min_time:");
        return cut == std::string::npos ? name : name.substr(0, cut);
    }

    static double median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const std::size_t n = v.size();
        return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
    }

    std::map<std::string, std::vector<double>> times_;
};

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
