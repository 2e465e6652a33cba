// The shapes alone, on the public entry points only: built against the
// libraries of an earlier commit, it measures the kernel before a change in
// the same run as the kernel after it.
#include <benchmark/benchmark.h>

#include "bench_shapes.h"
#include "summary_reporter.h"

int main(int argc, char **argv) {
    register_shape_benchmarks();
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_shape_summary(reporter.per_draw_us);
    benchmark::Shutdown();
    return 0;
}
