// Time per draw of both exports against the plain evaluation, in one run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_crossover.h"
#include "bench_engine.h"
#include "bench_shapes.h"
#include "eval/counts.h"
#include "eval/kernel.h"
#include "eval/patterns.h"
#include "eval/prepared.h"
#include "pattlik.h"
#include "reference/plain.h"
#include "summary_reporter.h"
#include "support/random_problem.h"

namespace {

using pattlik_test::Problem;
using pattlik_test::Shape;

struct Case {
    Shape shape;
    bool with_plain;  // the flatness checks are too slow to run plainly
};

// The position in this list is the index s used by Problems, register_all and print_summary. The
// shape's numbers are p, q, g and the number of draws.
const std::vector<Case> cases = {
    {{"small", 4, 153, 4, 10000}, true},
    {{"medium", 10, 10000, 15, 1000}, true},
    {{"tall", 10, 100000, 15, 100}, true},
    {{"wide", 30, 20000, 40, 100}, true},
    {{"one-draw", 10, 10000, 15, 1}, true},
    {{"one-draw-q100000", 10, 100000, 15, 1}, false},
    {{"flat-q100000", 10, 100000, 15, 20000}, false},
    {{"flat-q1000", 10, 1000, 15, 20000}, false},
};

// The result holds pointers into pr and copies nothing, so pr must outlive it.
pattlik::CallArgs call_args(const Problem &pr) {
    return {&pr.nobs,         &pr.nvar,        &pr.npat,          &pr.ndraw,       pr.draws.data(),
            pr.patrow.data(), pr.ydata.data(), pr.patnvar.data(), pr.patvar.data()};
}

// The prior flag picks the export: secdb without a prior, thrdb with the same data followed by the
// four prior arguments. Callers take a return of 1 as success.
int library_call(const Problem &pr, bool prior, double *out) {
    if (!prior)
        return secdb(&pr.nobs, &pr.nvar, &pr.npat, &pr.ndraw, nullptr, pr.draws.data(),
                     pr.patrow.data(), pr.ydata.data(), pr.patnvar.data(), pr.patvar.data(), out);
    return thrdb(&pr.nobs, &pr.nvar, &pr.npat, &pr.ndraw, nullptr, pr.draws.data(),
                 pr.patrow.data(), pr.ydata.data(), pr.patnvar.data(), pr.patvar.data(),
                 pr.mu0.data(), &pr.kappa0, &pr.nu0, pr.lambda0.data(), out);
}

// The plain counterpart of library_call. One function serves both exports, and a null prior
// pointer selects the evaluation without a prior. Both argument structs live on this stack frame,
// just long enough for the call.
int plain_call(const Problem &pr, bool prior, double *out) {
    pattlik::CallArgs args = call_args(pr);
    pattlik::PriorArgs prior_args{pr.mu0.data(), &pr.kappa0, &pr.nu0, pr.lambda0.data()};
    const char *name = prior ? "thrdb" : "secdb";
    return pattlik::score_plain(name, args, prior ? &prior_args : nullptr, out);
}

// Counts bytes by building the same kinds of objects again outside the timing, not by watching a
// call. The counts must be read first, since reading the patterns takes them as input.
std::size_t library_storage(const Problem &pr, bool prior) {
    pattlik::CallArgs args = call_args(pr);
    pattlik::Counts counts;
    pattlik::PatternTable table;
    pattlik::read_counts(args, counts);
    pattlik::read_patterns(args, counts, table);
    // Borrowed rows stay in pr.ydata, so pr has to outlive data.
    pattlik::PreparedData data = pattlik::prepare_grouped(pr.ydata.data(), counts.q, counts.p,
                                                          table, pattlik::RowStorage::borrow);
    const std::size_t p = static_cast<std::size_t>(counts.p);
    // The prior's mean and matrix, p + p * p doubles: for p = 10 that is 110 * 8 = 880 bytes. The
    // draw's own mean and covariance add the same amount in the sum below.
    const std::size_t prior_bytes = prior ? (p + p * p) * sizeof(double) : 0;
    // The data, the workspace, and the draw's mean and covariance.
    return data.bytes() + pattlik::Workspace(data.widest(), prior ? counts.p : 0).bytes() +
           (p + p * p) * sizeof(double) + prior_bytes;
}

// Problems are made on first use, so that a filtered run generates only its own.
class Problems {
public:
    const Problem &get(std::size_t s) {
        if (!made_[s]) {
            // The seed depends on p and g alone, so a case gets the same problem in every run.
            // Cases that share both, such as medium and tall with 10015, share the seed and differ
            // in their sizes.
            const Shape &shape = cases[s].shape;
            made_[s] = std::make_unique<Problem>(
                pattlik_test::make_problem(shape, 1000 * shape.p + shape.g));
        }
        return *made_[s];
    }

private:
    // One empty slot per case. The size is read when the object is constructed, which main does
    // after the global list has been initialised.
    std::vector<std::unique_ptr<Problem>> made_ =
        std::vector<std::unique_ptr<Problem>>(cases.size());
};

// Registers one benchmark per case, export and version. The lambdas keep a reference to problems
// and run later, so it must live until the runs are over.
void register_all(Problems &problems) {
    for (std::size_t s = 0; s < cases.size(); ++s)
        for (const char *fn : {"secdb", "thrdb"})
            for (const char *version : {"library", "plain"}) {
                if (!cases[s].with_plain && std::string(version) == "plain") continue;
                std::string name = cases[s].shape.name + "/" + fn + "/" + version;
                bool prior = std::string(fn) == "thrdb",
                     library = std::string(version) == "library";
                // The index and flags are captured by value because the loop variables are gone by
                // the time the benchmark runs.
                benchmark::RegisterBenchmark(name.c_str(), [&problems, s, prior,
                                                            library](benchmark::State &state) {
                    // Fetched before the loop, so generating the problem on first use is not
                    // timed.
                    const Problem *pr = &problems.get(s);
                    std::vector<double> out(static_cast<std::size_t>(pr->ndraw));
                    for (auto _ : state) {
                        int rc = library ? library_call(*pr, prior, out.data())
                                         : plain_call(*pr, prior, out.data());
                        if (rc != 1) state.SkipWithError("call failed");
                        benchmark::DoNotOptimize(out.data());
                    }
                    // A call handles ndraw draws, so its time is spread over them: 1000 draws in 5
                    // ms is 0.005 / 0.001 = 5 us per draw.
                    state.counters["us_per_draw"] = benchmark::Counter(
                        pr->ndraw * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                                              benchmark::Counter::kInvert);
                })->Unit(benchmark::kMillisecond);
            }
}

void print_summary(const SummaryReporter &reporter, Problems &problems) {
    std::printf("\n%-12s %-6s %14s %14s %9s %14s\n", "problem", "export", "library us/draw",
                "plain us/draw", "ratio", "storage bytes");
    for (std::size_t s = 0; s < cases.size(); ++s)
        for (const char *fn : {"secdb", "thrdb"}) {
            std::string base = cases[s].shape.name + "/" + fn + "/";
            auto lib = reporter.per_draw_us.find(base + "library"),
                 plain = reporter.per_draw_us.find(base + "plain");
            // Without a library time there is no row, even if the plain version ran. Skipping here
            // also spares generating a problem just to count its storage.
            if (lib == reporter.per_draw_us.end()) continue;
            std::size_t bytes = library_storage(problems.get(s), std::string(fn) == "thrdb");
            // Dashes stand for a plain version that was not registered or was filtered out.
            // Otherwise the ratio is plain over library: 50 us against 5 us prints 10.0x.
            if (plain == reporter.per_draw_us.end())
                std::printf("%-12s %-6s %15.3f %14s %9s %14zu\n", cases[s].shape.name.c_str(), fn,
                            lib->second, "-", "-", bytes);
            else
                std::printf("%-12s %-6s %15.3f %14.3f %8.1fx %14zu\n", cases[s].shape.name.c_str(),
                            fn, lib->second, plain->second, plain->second / lib->second, bytes);
        }
}

}  // namespace

int main(int argc, char **argv) {
    // Declared before registration and used again by print_summary, so the problems outlast both
    // the runs and the storage counts. The reporter's map is filled during the runs, which is why
    // the summaries come last.
    Problems problems;
    register_all(problems);
    register_engine_benchmarks();
    register_shape_benchmarks();
    register_crossover_benchmarks();
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_summary(reporter, problems);
    print_engine_summary(reporter.per_draw_us);
    print_shape_summary(reporter.per_draw_us);
    benchmark::Shutdown();
    return 0;
}
