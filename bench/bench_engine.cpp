// The engine against a prepared handle: one draw per call against one draw
// inside a large batch, and a large batch over 1, 2, 4 and 8 threads.
#include "bench_engine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pattlik_engine.h"
#include "support/random_problem.h"

namespace {

using pattlik_test::Problem;

// Owns the handle. The destructor body frees it while the problem's arrays still exist, since
// members are destroyed after the body. Hand it out by reference: a copy would hold the same
// pointer and free it a second time.
struct Prepared {
    Problem problem;
    pattlik_data *data = nullptr;
    ~Prepared() { pattlik_data_free(data); }
};

// (p, q, g) = (10, 100000, 15) with 20000 draws, made once on first use.
Prepared &tall() {
    // Shared by one_draw_per_call, batch and the second fit, so generating the rows and preparing
    // the handle are paid once, by whichever runs first, before its timed loop starts.
    static std::unique_ptr<Prepared> made;
    if (!made) {
        made = std::make_unique<Prepared>();
        made->problem = pattlik_test::make_problem({"engine", 10, 100000, 15, 20000}, 10015);
        const Problem &pr = made->problem;
        if (pattlik_data_from_grouped(static_cast<int>(pr.nobs), static_cast<int>(pr.nvar),
                                      static_cast<int>(pr.npat), pr.patrow.data(), pr.ydata.data(),
                                      pr.patnvar.data(), pr.patvar.data(),
                                      &made->data) != PATTLIK_OK)
            std::fprintf(stderr, "engine: %s\n", pattlik_last_error());
    }
    return *made;
}

// The draws form a matrix of m rows, one draw per row, stored by column. Draw r therefore starts
// at offset r and its next value lies m further on: with m = 20000, draw 3 is at 3, 20003, 40003
// and so on. A count of 1 with stride m picks out that single row.
void one_draw_per_call(benchmark::State &state) {
    Prepared &h = tall();
    const auto m = static_cast<int64_t>(h.problem.ndraw);
    double score = 0.0;
    int status = 0;
    int64_t r = 0;
    for (auto _ : state) {
        if (pattlik_score_packed(h.data, nullptr, nullptr, 1, h.problem.draws.data() + r, m, &score,
                                 &status, nullptr) != PATTLIK_OK)
            state.SkipWithError(pattlik_last_error());
        benchmark::DoNotOptimize(score);
        // Wraps after the last draw, so the offset stays below m however many iterations the
        // library chooses to run.
        r = (r + 1) % m;
    }
    // The flags make this amount times iterations over seconds, then the reciprocal. 1000
    // iterations in 0.05 s give 1000 * 1e-6 / 0.05 = 0.02, inverted to 50 us per draw.
    state.counters["us_per_draw"] = benchmark::Counter(
        1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void batch(benchmark::State &state) {
    Prepared &h = tall();
    const auto m = static_cast<int64_t>(h.problem.ndraw);
    std::vector<double> score(static_cast<std::size_t>(m));
    std::vector<int> status(static_cast<std::size_t>(m));
    pattlik_options options;
    // Has to come before threads is set, so that the benchmark's argument is the last value
    // written to that field.
    pattlik_options_init(&options);
    options.threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        if (pattlik_score_packed(h.data, nullptr, &options, m, h.problem.draws.data(), m,
                                 score.data(), status.data(), nullptr) != PATTLIK_OK)
            state.SkipWithError(pattlik_last_error());
        benchmark::DoNotOptimize(score.data());
    }
    // One iteration scores m draws, so the amount is m millionths. For m = 20000 that is 0.02, and
    // an iteration of 10 ms comes out as 0.01 / 0.02 = 0.5 us per draw.
    state.counters["us_per_draw"] = benchmark::Counter(
        static_cast<double>(m) * 1e-6,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Score alone against score and gradient, per draw, in the full layout.
struct FullProblem {
    Problem problem;
    pattlik_data *data = nullptr;
    // Draw r's mean starts at r * p and its p by p covariance at r * p * p, so values of one draw
    // are contiguous here, unlike in the packed draws.
    std::vector<double> mean, cov;
    ~FullProblem() { pattlik_data_free(data); }
};

FullProblem &full_problem(int which) {
    // One slot per shape, filled on first use; which must be 0, 1 or 2 and is also the first
    // benchmark argument.
    static std::unique_ptr<FullProblem> made[3];
    const pattlik_test::Shape shapes[3] = {
        {"small", 4, 153, 4, 2000}, {"tall", 10, 100000, 15, 2000}, {"wide", 30, 20000, 40, 200}};
    if (!made[which]) {
        made[which] = std::make_unique<FullProblem>();
        FullProblem &f = *made[which];
        f.problem = pattlik_test::make_problem(shapes[which], 77 + which);
        const Problem &pr = f.problem;
        pattlik_data_from_grouped(static_cast<int>(pr.nobs), static_cast<int>(pr.nvar),
                                  static_cast<int>(pr.npat), pr.patrow.data(), pr.ydata.data(),
                                  pr.patnvar.data(), pr.patvar.data(), &f.data);
        const int p = static_cast<int>(pr.nvar), m = static_cast<int>(pr.ndraw);
        f.mean.resize(static_cast<std::size_t>(m) * p);
        f.cov.resize(static_cast<std::size_t>(m) * p * p);
        // Unpacks draw r, with c running over the packed columns: first the p means, then the
        // covariance's upper triangle column by column. For p = 4, columns 0 to 3 are means, 4 is
        // (0,0), 5 is (0,1) and 6 is (1,1), up to 14 columns in total. Each covariance value is
        // written to both triangles.
        for (int r = 0; r < m; ++r) {
            int c = 0;
            for (int j = 0; j < p; ++j) f.mean[r * p + j] = pr.draws[r + (c++) * m];
            for (int j = 0; j < p; ++j)
                for (int i = 0; i <= j; ++i) {
                    const double v = pr.draws[r + (c++) * m];
                    f.cov[static_cast<std::size_t>(r) * p * p + i + j * p] = v;
                    f.cov[static_cast<std::size_t>(r) * p * p + j + i * p] = v;
                }
        }
    }
    return *made[which];
}

void score_or_gradient(benchmark::State &state) {
    FullProblem &f = full_problem(static_cast<int>(state.range(0)));
    const bool gradient = state.range(1) != 0;
    const auto m = static_cast<int64_t>(f.problem.ndraw);
    const std::size_t p = static_cast<std::size_t>(f.problem.nvar);
    // The gradient buffers are allocated in both modes, but outside the timed loop, so the
    // score-only figure does not pay for them.
    std::vector<double> score(static_cast<std::size_t>(m)), gm(m * p), gc(m * p * p);
    std::vector<int> status(static_cast<std::size_t>(m));
    for (auto _ : state) {
        int rc = gradient
                     ? pattlik_gradient(f.data, nullptr, nullptr, m, f.mean.data(), f.cov.data(),
                                        score.data(), status.data(), gm.data(), gc.data())
                     : pattlik_score(f.data, nullptr, nullptr, m, f.mean.data(), f.cov.data(),
                                     score.data(), status.data(), nullptr);
        if (rc != PATTLIK_OK) state.SkipWithError(pattlik_last_error());
        benchmark::DoNotOptimize(score.data());
    }
    state.counters["us_per_draw"] = benchmark::Counter(
        static_cast<double>(m) * 1e-6,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The bundled air-quality data, NA for missing.
std::vector<double> airquality(int &q) {
    std::ifstream in(PATTLIK_AIRQUALITY_CSV);
    std::string line;
    // Drops the header line, whose names std::stod would reject with an exception.
    std::getline(in, line);
    std::vector<std::vector<double>> rows;
    while (std::getline(in, line)) {
        std::stringstream cells(line);
        std::string cell;
        std::vector<double> row;
        // NA becomes a NaN, which marks the value as missing in the matrix; other cells must parse
        // as numbers, because std::stod throws otherwise.
        while (std::getline(cells, cell, ','))
            row.push_back(cell == "NA" ? std::nan("") : std::stod(cell));
        rows.push_back(row);
    }
    q = static_cast<int>(rows.size());
    std::vector<double> y(rows.size() * 4);
    // Turns the rows into a column-major matrix with q rows: with q = 3, row 1 of column 2 lands
    // at 1 + 2 * 3 = 7. A row needs at least four cells, and later cells are left out.
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t j = 0; j < 4; ++j) y[i + j * rows.size()] = rows[i][j];
    return y;
}

// Argument 0 fits the air-quality rows through a handle made here; argument 1 fits the tall
// problem through the handle that tall() owns.
void fit(benchmark::State &state) {
    pattlik_data *data = nullptr;
    int p = 4;
    if (state.range(0) == 0) {
        int q = 0;
        std::vector<double> y = airquality(q);
        pattlik_data_from_rows(y.data(), q, 4, q, &data);
    } else {
        const Problem &pr = tall().problem;
        p = static_cast<int>(pr.nvar);
        data = tall().data;
    }
    std::vector<double> mean(p), cov(p * p);
    pattlik_fit_result result{};
    for (auto _ : state) {
        if (pattlik_fit(data, nullptr, mean.data(), cov.data(), nullptr, nullptr, &result) !=
            PATTLIK_OK)
            state.SkipWithError(pattlik_last_error());
    }
    // Taken from the last fit of the loop; every iteration fits the same data, and result is
    // overwritten each time.
    state.counters["iterations"] = result.iterations;
    // Only the handle made here is freed. The other belongs to tall(), whose later users still
    // need it and whose destructor frees it.
    if (state.range(0) == 0) pattlik_data_free(data);
}

}  // namespace

void register_engine_benchmarks() {
    // Both arguments are appended to the registered name, giving for example
    // "engine/tall/score+gradient/1/1". print_engine_summary rebuilds these names, so a change
    // here must be made there too.
    for (int which : {0, 1, 2})
        for (int gradient : {0, 1})
            benchmark::RegisterBenchmark((std::string("engine/") +
                                          (which == 0   ? "small"
                                           : which == 1 ? "tall"
                                                        : "wide") +
                                          (gradient ? "/score+gradient" : "/score"))
                                             .c_str(),
                                         score_or_gradient)
                ->Args({which, gradient})
                ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("engine/fit/airquality", fit)
        ->Arg(0)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("engine/fit/q100000-g15", fit)
        ->Arg(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("engine/tall/one-draw-per-call", one_draw_per_call)
        ->Unit(benchmark::kMicrosecond);
    // Wall-clock time is needed because the default clock counts the calling thread's CPU time and
    // would miss work done on other threads. ArgName and UseRealTime also shape the name, as in
    // "engine/tall/batch/threads:4/real_time".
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
    for (const char *shape : {"small", "tall", "wide"}) {
        const std::string base = std::string("engine/") + shape;
        const int which = std::string(shape) == "small" ? 0 : std::string(shape) == "tall" ? 1 : 2;
        // A benchmark left out by a filter has no entry, and the shape's line is then skipped.
        auto score = per_draw_us.find(base + "/score/" + std::to_string(which) + "/0");
        auto grad = per_draw_us.find(base + "/score+gradient/" + std::to_string(which) + "/1");
        if (score != per_draw_us.end() && grad != per_draw_us.end())
            std::printf("engine %-5s: score %.3f us per draw, score and gradient %.3f us (%.2fx)\n",
                        shape, score->second, grad->second, grad->second / score->second);
    }
    auto one = per_draw_us.find("engine/tall/one-draw-per-call");
    auto batch1 = per_draw_us.find("engine/tall/batch/threads:1/real_time");
    // The lines below divide by the one-thread time, so without it there is nothing to compare
    // with.
    if (one == per_draw_us.end() || batch1 == per_draw_us.end()) return;
    std::printf(
        "\nengine at (p, q, g) = (10, 100000, 15): one draw per call %.3f us, "
        "in a batch of 20000 %.3f us per draw (ratio %.2f)\n",
        one->second, batch1->second, one->second / batch1->second);
    // Speed-up is the one-thread time over this one: 8 us at one thread and 2 us at four prints
    // 4.00.
    for (int threads : {1, 2, 4, 8}) {
        auto it =
            per_draw_us.find("engine/tall/batch/threads:" + std::to_string(threads) + "/real_time");
        if (it != per_draw_us.end())
            std::printf("  threads %d: %.3f us per draw, speed-up %.2f\n", threads, it->second,
                        batch1->second / it->second);
    }
}
