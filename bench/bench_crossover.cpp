// Where the lanes stop beating LAPACK: one fully observed, summarised
// pattern of order p, its draws scored through LAPACK one by one (the kit's
// path) and side by side in the lanes at the processor's width.
#include "bench_crossover.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "eval/batch.h"
#include "eval/counts.h"
#include "eval/draw.h"
#include "eval/kernel.h"
#include "eval/patterns.h"
#include "eval/prepared.h"
#include "support/random_problem.h"

namespace {

// Keep this a multiple of the lane width: lane_draws drops a short tail, yet the counter divides
// by the full number. At width 8, 64 draws make 8 batches.
constexpr int crossover_draws = 64;
const int crossover_orders[] = {4, 8, 16, 24, 32, 48, 64, 96};

struct Crossover {
    pattlik_test::Problem problem;
    pattlik::PreparedData data;
    std::vector<double> mu, sigma;  // draw r at r p and r p p
};

// Builds the problem for order p on first use and keeps it, so both benchmarks of an order score
// identical draws and setup is not repeated.
Crossover &crossover(int p) {
    static std::map<int, std::unique_ptr<Crossover>> cache;
    std::unique_ptr<Crossover> &c = cache[p];
    if (c) return *c;
    c = std::make_unique<Crossover>();
    c->problem = pattlik_test::make_problem({"crossover", p, 4 * p + 10, 1, crossover_draws}, 77);
    const pattlik_test::Problem &pr = c->problem;
    pattlik::CallArgs args{&pr.nobs,        &pr.nvar,          &pr.npat,
                           &pr.ndraw,       pr.draws.data(),   pr.patrow.data(),
                           pr.ydata.data(), pr.patnvar.data(), pr.patvar.data()};
    pattlik::Counts counts;
    pattlik::PatternTable table;
    pattlik::read_counts(args, counts);
    pattlik::read_patterns(args, counts, table);
    // The rows are copied into the prepared data, which then does not lean on the problem's own
    // array.
    c->data = pattlik::prepare_grouped(pr.ydata.data(), counts.q, counts.p, table,
                                       pattlik::RowStorage::copy);
    const std::size_t pp = static_cast<std::size_t>(p) * p;
    c->mu.resize(crossover_draws * static_cast<std::size_t>(p));
    c->sigma.resize(crossover_draws * pp);
    // Draws are unpacked ahead of timing, so neither path is charged for it.
    for (int r = 0; r < crossover_draws; ++r)
        pattlik::unpack_draw(pr.draws.data(), crossover_draws, r, p, c->mu.data() + r * p,
                             c->sigma.data() + r * pp);
    return *c;
}

void per_draw_counter(benchmark::State &state) {
    // The rate is draws times 1e-6 per second, then inverted to microseconds per draw: an
    // iteration of 128 us gives 64e-6 / 128e-6 = 0.5, inverted to 2.
    state.counters["us_per_draw"] =
        benchmark::Counter(crossover_draws * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

void kit_draws(benchmark::State &state) {
    const int p = static_cast<int>(state.range(0));
    Crossover &c = crossover(p);
    // Allocated before the timed loop and reused by each draw; 0 because no prior is scored.
    pattlik::Workspace ws(c.data.widest(), 0);
    pattlik::DrawOutcome outcome;
    const std::size_t pp = static_cast<std::size_t>(p) * p;
    for (auto _ : state)
        for (int r = 0; r < crossover_draws; ++r) {
            double value = 0.0;
            outcome.reset();
            if (!pattlik::draw_loglik(c.data, c.mu.data() + r * p, c.sigma.data() + r * pp,
                                      pattlik::LogdetRule::compat, ws, value, outcome))
                state.SkipWithError("a draw failed");
            // Keeps the compiler from discarding a score that nothing else reads.
            benchmark::DoNotOptimize(value);
        }
    per_draw_counter(state);
}

void lane_draws(benchmark::State &state) {
    const int p = static_cast<int>(state.range(0));
    Crossover &c = crossover(p);
    // Checked before any lane scratch is made; an order without lanes shows as skipped, not as a
    // time.
    if (!c.data.lanes_possible()) {
        state.SkipWithError("no lanes at this order");
        return;
    }
    pattlik::LaneScratch scratch(c.data, 0);
    const int width = pattlik::lane_width();
    const std::size_t pp = static_cast<std::size_t>(p) * p;
    pattlik::LaneResult out[pattlik::max_lanes];
    // One pointer per lane, reset for each batch. The lanes get unpacked means and covariances
    // here, where run_export gives them the packed array.
    const double *mu[pattlik::max_lanes], *sigma[pattlik::max_lanes];
    for (auto _ : state)
        for (int r = 0; r + width <= crossover_draws; r += width) {
            for (int l = 0; l < width; ++l) {
                mu[l] = c.mu.data() + (r + l) * p;
                sigma[l] = c.sigma.data() + (r + l) * pp;
            }
            pattlik::LaneDraws draws;
            draws.mu = mu;
            draws.sigma = sigma;
            // False means the lanes declined the batch. There is no draw-by-draw fallback here,
            // since that would mix LAPACK time into the lane figure.
            if (!pattlik::score_lanes(width, c.data, nullptr, pattlik::LogdetRule::compat, draws,
                                      scratch, out))
                state.SkipWithError("the lanes gave up");
            benchmark::DoNotOptimize(out[0].value);
        }
    per_draw_counter(state);
}

}  // namespace

// Registers the pair for each order at run time. The library appends the argument to the name, so
// order 8 appears as crossover/p8/lapack/8 and crossover/p8/lanes/8.
void register_crossover_benchmarks() {
    for (int p : crossover_orders) {
        const std::string base = "crossover/p" + std::to_string(p);
        benchmark::RegisterBenchmark((base + "/lapack").c_str(), kit_draws)->Arg(p);
        benchmark::RegisterBenchmark((base + "/lanes").c_str(), lane_draws)->Arg(p);
    }
}
