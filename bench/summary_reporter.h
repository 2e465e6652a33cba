// The console reporter that also keeps each run's time per draw, for the
// summary tables printed after the runs.
#ifndef PATTLIK_BENCH_SUMMARY_REPORTER_H
#define PATTLIK_BENCH_SUMMARY_REPORTER_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> per_draw_us;
    void ReportRuns(const std::vector<Run> &runs) override {
        // With --benchmark_repetitions the median stands for the run.
        for (const Run &run : runs) {
            if (!run.aggregate_name.empty() && run.aggregate_name != "median") continue;
            auto it = run.counters.find("us_per_draw");
            if (it != run.counters.end()) per_draw_us[run.run_name.str()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

#endif
