// The engine against a prepared handle: one draw per call against one draw
// inside a large batch, and a large batch over 1, 2, 4 and 8 threads.
#include "bench_engine.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "pattlik_engine.h"
#include "support/random_problem.h"

namespace {

using pattlik_test::Problem;

struct Prepared {
    Problem problem;
    pattlik_data *data = nullptr;
    ~Prepared() { pattlik_data_free(data); }
};

// (p, q, g) = (10, 100000, 15) with 20000 draws, made once on first use.
Prepared &tall() {
    static std::unique_ptr<Prepared> made;
    if (!made) {
        made = std::make_unique<Prepared>();
        made->problem = pattlik_test::make_problem({"engine", 10, 100000, 15, 20000}, 10015);
        const Problem &pr = made->problem;
        if (pattlik_data_from_grouped(static_cast<int>(pr.nobs), static_cast<int>(pr.nvar),
                                      static_cast<int>(pr.npat), pr.patrow.data(),
                                      pr.ydata.data(), pr.patnvar.data(), pr.patvar.data(),
                                      &made->data) != PATTLIK_OK)
            std::fprintf(stderr, "engine: %s\n", pattlik_last_error());
    }
    return *made;
}

void one_draw_per_call(benchmark::State &state) {
    Prepared &h = tall();
    const auto m = static_cast<int64_t>(h.problem.ndraw);
    double score = 0.0;
    int status = 0;
    int64_t r = 0;
    for (auto _ : state) {
        if (pattlik_score_packed(h.data, nullptr, nullptr, 1, h.problem.draws.data() + r, m,
                                 &score, &status, nullptr) != PATTLIK_OK)
            state.SkipWithError(pattlik_last_error());
        benchmark::DoNotOptimize(score);
        r = (r + 1) % m;
    }
    state.counters["us_per_draw"] = benchmark::Counter(
        1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void batch(benchmark::State &state) {
    Prepared &h = tall();
    const auto m = static_cast<int64_t>(h.problem.ndraw);
    std::vector<double> score(static_cast<std::size_t>(m));
    std::vector<int> status(static_cast<std::size_t>(m));
    pattlik_options options;
    pattlik_options_init(&options);
    options.threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        if (pattlik_score_packed(h.data, nullptr, &options, m, h.problem.draws.data(), m,
                                 score.data(), status.data(), nullptr) != PATTLIK_OK)
            state.SkipWithError(pattlik_last_error());
        benchmark::DoNotOptimize(score.data());
    }
    state.counters["us_per_draw"] = benchmark::Counter(
        static_cast<double>(m) * 1e-6,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

void register_engine_benchmarks() {
    benchmark::RegisterBenchmark("engine/tall/one-draw-per-call", one_draw_per_call)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("engine/tall/batch", batch)
        ->ArgName("threads")
        ->Arg(1)
        ->Arg(2)
        ->Arg(4)
        ->Arg(8)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

void print_engine_summary(const std::map<std::string, double> &per_draw_us) {
    auto one = per_draw_us.find("engine/tall/one-draw-per-call");
    auto batch1 = per_draw_us.find("engine/tall/batch/threads:1/real_time");
    if (one == per_draw_us.end() || batch1 == per_draw_us.end()) return;
    std::printf("\nengine at (p, q, g) = (10, 100000, 15): one draw per call %.3f us, "
                "in a batch of 20000 %.3f us per draw (ratio %.2f)\n",
                one->second, batch1->second, one->second / batch1->second);
    for (int threads : {1, 2, 4, 8}) {
        auto it = per_draw_us.find("engine/tall/batch/threads:" + std::to_string(threads) +
                                   "/real_time");
        if (it != per_draw_us.end())
            std::printf("  threads %d: %.3f us per draw, speed-up %.2f\n", threads, it->second,
                        batch1->second / it->second);
    }
}
