// Time per draw at 20,000 draws a call for shapes (p, q, g), levels of
// missingness and conditioning: the engine's batch on one thread, secdb, and one draw per
// call on a prepared handle.  Only public entry points, so that the same
// file measures an earlier commit of the library too.
#include "bench_shapes.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "pattlik.h"
#include "pattlik_engine.h"
#include "support/random_problem.h"

namespace {

using pattlik_test::Problem;

// One row of the table below; its index there is the benchmark argument and the slot in made()'s
// cache.
struct ShapeCase {
    const char *name;
    int p, q, g;
    double keep;               // chance that a pattern other than the first observes a variable
    double correlation = 0.0;  // of the first half of the draws (see pattlik_test::Shape)
};

const ShapeCase shape_cases[] = {
    {"p4-q153-g4", 4, 153, 4, 0.6},
    {"p10-q100000-g15-miss4", 10, 100000, 15, 0.6},
    {"p10-q100000-g15-miss1.6", 10, 100000, 15, 0.84},
    {"p30-q20000-g40-miss11", 30, 20000, 40, 0.633},
    {"p30-q20000-g40-miss1.7", 30, 20000, 40, 0.943},
    {"p60-q20000-g60-miss2", 60, 20000, 60, 0.967},
    // Half the draws too poorly conditioned for the Schur complement.
    {"p30-q20000-g40-miss1.7-corr", 30, 20000, 40, 0.943, 0.97},
};
// Serves as both the number of draws per call and the stride between a draw's successive values.
constexpr int shape_draws = 20000;

// Owns the handle and is kept behind a unique_ptr, because a copy would free the same handle
// twice.
struct Made {
    Problem problem;
    pattlik_data *data = nullptr;
    double missing = 0.0;  // mean number of missing variables over the patterns
    ~Made() { pattlik_data_free(data); }
};

// make_problem's draws and rows, with the patterns' subsets drawn again at `keep`.
Made &made(int s) {
    // One slot per shape, so the benchmarks of a shape and the summary work on the same problem
    // and handle.
    static std::unique_ptr<Made> cache[sizeof shape_cases / sizeof shape_cases[0]];
    if (cache[s]) return *cache[s];
    const ShapeCase &c = shape_cases[s];
    cache[s] = std::make_unique<Made>();
    Made &m = *cache[s];
    m.problem = pattlik_test::make_problem({c.name, c.p, c.q, c.g, shape_draws, 0.6, c.correlation},
                                           500 + s);
    Problem &pr = m.problem;
    // A generator of its own with a fixed seed per shape, so repeated runs redraw the same
    // subsets.
    std::mt19937_64 rng(9000 + s);
    std::bernoulli_distribution keep(c.keep);
    double missing = 0.0;
    // Starts at 1: the first pattern keeps the subset make_problem gave it, and adds nothing to
    // the missing count.
    for (int k = 1; k < c.g; ++k) {
        std::vector<int> vars;
        for (int v = 1; v <= c.p; ++v)
            if (keep(rng)) vars.push_back(v);
        // Keeps a pattern from ending up with no observed variable; variables are numbered from 1.
        if (vars.empty()) vars.push_back(1);
        pr.patnvar[k] = static_cast<double>(vars.size());
        // Pattern k's list is row k of a g by p column-major matrix, padded with zeros. With g =
        // 4, p = 4, k = 1 and variables 1 and 3, entries 1 and 5 become 1 and 3, and entries 9 and
        // 13 become 0. Writing the full row leaves nothing of the earlier subset behind.
        for (int j = 0; j < c.p; ++j)
            pr.patvar[k + static_cast<std::size_t>(j) * c.g] =
                j < static_cast<int>(vars.size()) ? vars[j] : 0.0;
        missing += c.p - static_cast<double>(vars.size());
    }
    // Divides by all g patterns, the first included. With p = 10, g = 15 and keep 0.6 the expected
    // value is 4 * 14 / 15, about 3.7, a little under the 4 in the shape's name.
    m.missing = missing / c.g;
    // The handle must be built after the patterns are rewritten, so that it and the arrays
    // export_call passes describe the same subsets.
    if (pattlik_data_from_grouped(c.q, c.p, c.g, pr.patrow.data(), pr.ydata.data(),
                                  pr.patnvar.data(), pr.patvar.data(), &m.data) != PATTLIK_OK)
        std::fprintf(stderr, "%s: %s\n", c.name, pattlik_last_error());
    return m;
}

void engine_batch(benchmark::State &state) {
    Made &m = made(static_cast<int>(state.range(0)));
    std::vector<double> score(shape_draws);
    std::vector<int> status(shape_draws);
    for (auto _ : state) {
        if (pattlik_score_packed(m.data, nullptr, nullptr, shape_draws, m.problem.draws.data(),
                                 shape_draws, score.data(), status.data(), nullptr) != PATTLIK_OK)
            state.SkipWithError(pattlik_last_error());
        benchmark::DoNotOptimize(score.data());
    }
    // 20000 draws give an amount of 0.02 per iteration, so a call of 100 ms comes out as 0.1 /
    // 0.02 = 5 us per draw.
    state.counters["us_per_draw"] =
        benchmark::Counter(shape_draws * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                                                   benchmark::Counter::kInvert);
}

// Scores the same draws as engine_batch, but from the raw arrays instead of the handle, so
// whatever secdb derives from the rows and patterns is part of its time.
void export_call(benchmark::State &state) {
    Made &m = made(static_cast<int>(state.range(0)));
    const Problem &pr = m.problem;
    std::vector<double> out(shape_draws);
    for (auto _ : state) {
        if (secdb(&pr.nobs, &pr.nvar, &pr.npat, &pr.ndraw, nullptr, pr.draws.data(),
                  pr.patrow.data(), pr.ydata.data(), pr.patnvar.data(), pr.patvar.data(),
                  out.data()) != 1)
            state.SkipWithError("secdb failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["us_per_draw"] =
        benchmark::Counter(shape_draws * 1e-6, benchmark::Counter::kIsIterationInvariantRate |
                                                   benchmark::Counter::kInvert);
}

// Scores a single draw per iteration on the prepared handle, so the cost of a call is not spread
// over a batch. The offset r selects the draw and wraps at shape_draws.
void one_per_call(benchmark::State &state) {
    Made &m = made(static_cast<int>(state.range(0)));
    double score = 0.0;
    int status = 0;
    std::int64_t r = 0;
    for (auto _ : state) {
        if (pattlik_score_packed(m.data, nullptr, nullptr, 1, m.problem.draws.data() + r,
                                 shape_draws, &score, &status, nullptr) != PATTLIK_OK)
            state.SkipWithError(pattlik_last_error());
        benchmark::DoNotOptimize(score);
        r = (r + 1) % shape_draws;
    }
    state.counters["us_per_draw"] = benchmark::Counter(
        1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

void register_shape_benchmarks() {
    const int n = static_cast<int>(sizeof shape_cases / sizeof shape_cases[0]);
    for (int s = 0; s < n; ++s) {
        const std::string base = std::string("shapes/") + shape_cases[s].name;
        // MinTime becomes part of the reported name, as in
        // "shapes/p4-q153-g4/engine/0/min_time:0.500". print_shape_summary looks up exactly that
        // text, so changing the time here without changing it there would lose the figures.
        benchmark::RegisterBenchmark((base + "/engine").c_str(), engine_batch)
            ->Arg(s)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.5);
        benchmark::RegisterBenchmark((base + "/secdb").c_str(), export_call)
            ->Arg(s)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.5);
        // No minimum time is set, so this name ends with the shape's index.
        benchmark::RegisterBenchmark((base + "/one-draw-per-call").c_str(), one_per_call)
            ->Arg(s)
            ->Unit(benchmark::kMicrosecond);
    }
}

void print_shape_summary(const std::map<std::string, double> &per_draw_us) {
    const int n = static_cast<int>(sizeof shape_cases / sizeof shape_cases[0]);
    bool header = false;
    for (int s = 0; s < n; ++s) {
        const std::string base = std::string("shapes/") + shape_cases[s].name;
        auto e = per_draw_us.find(base + "/engine/" + std::to_string(s) + "/min_time:0.500");
        auto x = per_draw_us.find(base + "/secdb/" + std::to_string(s) + "/min_time:0.500");
        auto o = per_draw_us.find(base + "/one-draw-per-call/" + std::to_string(s));
        // A shape with none of its three benchmarks run gets no row, and the header waits for the
        // first row that is printed.
        if (e == per_draw_us.end() && x == per_draw_us.end() && o == per_draw_us.end()) continue;
        if (!header)
            std::printf("\n%-26s %8s %14s %14s %14s\n", "shape", "missing", "engine us/draw",
                        "secdb us/draw", "one-call us");
        header = true;
        // A figure that was not measured prints as -1.
        auto get = [&](decltype(e) it) { return it == per_draw_us.end() ? -1.0 : it->second; };
        // At least one benchmark of this shape has run by now, so made(s) returns the cached
        // problem instead of generating one.
        std::printf("%-26s %8.2f %14.3f %14.3f %14.3f\n", shape_cases[s].name, made(s).missing,
                    get(e), get(x), get(o));
    }
}
