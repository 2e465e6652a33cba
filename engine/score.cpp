// Scoring draws against prepared data: one score and one status per draw,
// the draws split over threads in contiguous chunks.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../eval/batch.h"
#include "../eval/draw.h"
#include "../eval/gradient.h"
#include "../eval/kernel.h"
#include "errors.h"
#include "handles.h"

namespace pattlik::engine {
namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
// Half the logarithm of 2 pi, which prepare_job multiplies by the number of observed cells.
constexpr double half_ln_2pi = 0.91893853320467274178;

// Where each draw's mean and covariance are read from.
struct DrawSource {
    int p = 0;
    // Either these two are set or packed is; score_range takes a non-null packed as the sign of
    // the packed layout.
    const double *mean = nullptr, *cov = nullptr;  // full layout
    const double *packed = nullptr;                // the exports' layout
    // Doubles from one packed column to the next; unused in the full layout.
    std::int64_t ld = 0;
};

// One Job is shared by all threads and not changed while they run. They write only through its
// output pointers, each at the indices of its own draws.
struct Job {
    const PreparedData *data = nullptr;
    const pattlik_prior *prior = nullptr;
    LogdetRule rule = LogdetRule::compat;
    bool with_constant = false;
    double constant = 0.0;
    DrawSource source;
    double *score = nullptr;
    int *status = nullptr;
    pattlik_draw_info *info = nullptr;
    double *grad_mean = nullptr, *grad_cov = nullptr;  // both or neither
};

// Looks at the mean and the upper triangle of sigma only, so a NaN below the diagonal does not
// change a draw's status.
bool draw_is_finite(int p, const double *mu, const double *sigma) {
    for (std::ptrdiff_t j = 0; j < p; ++j) {
        if (!std::isfinite(mu[j])) return false;
        for (std::ptrdiff_t i = 0; i <= j; ++i)
            if (!std::isfinite(sigma[i + j * p])) return false;
    }
    return true;
}

// Every draw ends here exactly once, whichever path scored it, so score and status are filled for
// all of them; info is optional.
void record(const Job &job, std::int64_t r, double score, int status, int pattern, int order,
            double rcond) {
    job.score[r] = score;
    job.status[r] = status;
    if (job.info) job.info[r] = pattlik_draw_info{pattern, order, rcond};
}

// A draw without a gradient has NaN in all of it.
void no_gradient(const Job &job, std::int64_t r) {
    // A null grad_mean means that no gradient was asked for, and grad_cov is then null as well.
    if (!job.grad_mean) return;
    const std::size_t p = static_cast<std::size_t>(job.source.p);
    for (std::size_t i = 0; i < p; ++i) job.grad_mean[r * p + i] = nan_value;
    for (std::size_t i = 0; i < p * p; ++i) job.grad_cov[r * p * p + i] = nan_value;
}

// Scores one draw and turns its outcome into a status: NaN for input that is not finite, minus
// infinity where a block is not positive definite, and otherwise the value, marked ill conditioned
// if there were warnings.
void score_draw(const Job &job, std::int64_t r, const double *mu, const double *sigma,
                Workspace &ws, LaneScratch &scratch, DrawOutcome &outcome, GradientHook *hook) {
    const int p = job.source.p;
    if (!draw_is_finite(p, mu, sigma)) {
        no_gradient(job, r);
        return record(job, r, nan_value, PATTLIK_DRAW_NONFINITE, -1, 0, nan_value);
    }
    // The outcome is reused from draw to draw, so the last draw's warnings must go before this one
    // is scored.
    outcome.reset();
    if (hook) {
        const std::size_t pp = static_cast<std::size_t>(p);
        // The hook is given the caller's arrays at this draw's place: with p = 3, draw 2 starts at
        // grad_mean + 6 and grad_cov + 18.
        hook->start(mu, job.grad_mean + r * pp, job.grad_cov + r * pp * pp);
    }
    double value = 0.0, term = 0.0;
    bool scored = score_draw_lanes(*job.data, job.prior ? &job.prior->values : nullptr, job.rule,
                                   mu, sigma, ws, scratch, value, term, outcome, hook);
    // The hook may already have been told of earlier blocks when a later one fails, so the whole
    // gradient is overwritten with NaN.
    if (!scored) no_gradient(job, r);
    if (!scored)
        return record(job, r, -std::numeric_limits<double>::infinity(),
                      PATTLIK_DRAW_NOT_POSITIVE_DEFINITE, outcome.pattern, outcome.order,
                      nan_value);
    // The constant goes in before the prior term, as in record_lane. Floating-point sums depend on
    // their order, so changing one place alone could make a draw's last bits depend on the path it
    // took.
    if (job.with_constant) value = value + job.constant;
    if (job.prior) value = value + term;
    const bool ill = !outcome.warnings.empty();
    // The pattern is named only when there is a warning; min_rcond is reported either way.
    record(job, r, value, ill ? PATTLIK_DRAW_ILL_CONDITIONED : PATTLIK_DRAW_OK,
           ill ? outcome.min_rcond_pattern : -1, 0, outcome.min_rcond);
}

// A lane's score as score_draw records it: lanes never warn.
void record_lane(const Job &job, std::int64_t r, const LaneResult &result) {
    double value = result.value;
    if (job.with_constant) value = value + job.constant;
    if (job.prior) value = value + result.term;
    record(job, r, value, PATTLIK_DRAW_OK, -1, 0, result.min_rcond);
}

// Scores the draws from begin up to but not including end. Workspace, scratch, outcome and hook
// are made here, one set per call, so that threads running different ranges share no working
// storage.
void score_range(const Job &job, std::int64_t begin, std::int64_t end) {
    const int p = job.source.p;
    Workspace ws(job.data->widest(), job.prior ? p : 0);
    DrawOutcome outcome;
    std::unique_ptr<GradientHook> hook;
    if (job.grad_mean)
        hook =
            std::make_unique<GradientHook>(*job.data, job.prior ? &job.prior->values : nullptr, p);
    // Draws side by side, except with a gradient; a batch with a lane that
    // is not finite, fails, warns or may warn is scored again draw by draw.
    const int width = !hook && job.data->lanes_possible() ? lane_width() : 1;
    // Room for a full batch is made only if the range holds one; a shorter range is scored draw by
    // draw and needs a single lane.
    LaneScratch scratch(*job.data, job.prior ? p : 0, end - begin >= width ? width : 1);
    const std::size_t pp = static_cast<std::size_t>(p) * p;
    std::vector<double> mu, sigma;
    if (job.source.packed) {
        mu.resize(static_cast<std::size_t>(p));
        sigma.resize(pp);
        clear_sigma(sigma.data(), p);
    }
    const PriorValues *prior = job.prior ? &job.prior->values : nullptr;
    // Sized for the widest batch, since width never exceeds max_lanes.
    const double *mus[max_lanes], *sigmas[max_lanes];
    LaneResult results[max_lanes];
    // Draw r where it stands (the full layout), or unpacked (the packed one).
    auto draw_at = [&](std::int64_t r, const double *&m, const double *&s) {
        // Packed draws are all unpacked into the same two buffers, so the pointers last only until
        // the next call. The batch branch therefore uses draw_at for the full layout alone, where
        // every lane keeps its own address.
        if (job.source.packed) {
            unpack_draw(job.source.packed, job.source.ld, r, p, mu.data(), sigma.data());
            m = mu.data();
            s = sigma.data();
        } else {
            m = job.source.mean + r * p;
            s = job.source.cov + r * pp;
        }
    };
    // The loop header does not advance r; each branch does. With 10 draws and width 4, batches
    // start at 0 and 4, and draws 8 and 9 go one at a time.
    for (std::int64_t r = begin; r < end;) {
        const int batch = width > 1 && end - r >= width ? width : 1;
        if (batch > 1) {
            // Packed rows are read by the lanes in place; a draw that is not
            // finite sends the batch draw by draw, where its status is set.
            LaneDraws draws;
            if (job.source.packed) {
                draws.packed = job.source.packed;
                draws.ld = job.source.ld;
                draws.first = r;
            } else {
                for (int l = 0; l < width; ++l) draw_at(r + l, mus[l], sigmas[l]);
                draws.mu = mus;
                draws.sigma = sigmas;
            }
            // On false nothing has been recorded and r has not moved, so the loop below scores
            // these same draws again from the start.
            if (score_lanes(width, *job.data, prior, job.rule, draws, scratch, results)) {
                for (int l = 0; l < width; ++l) record_lane(job, r + l, results[l]);
                r += width;
                continue;
            }
        }
        // The end is fixed from r before the loop moves it: a refused batch gives width draws
        // here, otherwise one.
        for (std::int64_t stop = r + batch; r < stop; ++r) {
            const double *m = nullptr, *s = nullptr;
            draw_at(r, m, s);
            score_draw(job, r, m, s, ws, scratch, outcome, hook.get());
        }
    }
}

// Chunks of contiguous draws, one per thread; a draw's score does not
// depend on which thread scored it.
int run(const Job &job, std::int64_t ndraws, int threads) {
    // More threads than this gain nothing on any machine the library meets.
    constexpr std::int64_t most_threads = 256;
    // Zero or a negative number of threads means one.
    std::int64_t count = threads > 1 ? threads : 1;
    if (count > most_threads) count = most_threads;
    // No chunk is left empty: 3 draws on 8 threads make 3 chunks. With no draws the count is 1,
    // which also keeps the division in chunk away from zero.
    if (count > ndraws) count = ndraws > 0 ? ndraws : 1;
    if (count == 1) {
        // On the calling thread an exception can simply travel to the caller, so no flags are
        // needed.
        score_range(job, 0, ndraws);
        return PATTLIK_OK;
    }
    std::vector<std::thread> workers;
    // One char per chunk, not vector<bool>, whose packed bits could not be written from several
    // threads without a data race.
    std::vector<char> failed(static_cast<std::size_t>(count), 0);
    auto chunk = [&](std::int64_t t) {
        // An exception that left a thread's function would end the process, so it is kept as a
        // flag and reported after the join.
        try {
            // Each chunk ends where the next begins, so no draw is missed or scored twice: 10
            // draws in 3 chunks give 0 to 3, 3 to 6 and 6 to 10.
            score_range(job, ndraws * t / count, ndraws * (t + 1) / count);
        } catch (...) {
            failed[static_cast<std::size_t>(t)] = 1;
        }
    };
    for (std::int64_t t = 1; t < count; ++t) {
        // The exception must not leave this loop: destroying the vector while its threads are
        // still joinable would terminate the process.
        try {
            workers.emplace_back(chunk, t);
        } catch (...) {
            chunk(t);  // no thread to be had: score it here
        }
    }
    // The calling thread takes the first chunk, so count chunks need only count - 1 new threads.
    chunk(0);
    // The flags are read only after every join, which makes the workers' writes to them and to the
    // outputs visible here.
    for (std::thread &worker : workers) worker.join();
    for (char f : failed)
        if (f) return fail(PATTLIK_E_NOMEM, "storage for a scoring thread could not be allocated");
    return PATTLIK_OK;
}

// Addresses from begin up to but not including end.
struct Span {
    std::uintptr_t begin, end;
};

// Addresses are compared as integers because the order of pointers into different arrays is
// unspecified.
Span span_of(const void *p, std::size_t bytes) {
    auto b = reinterpret_cast<std::uintptr_t>(p);
    return {b, b + bytes};
}

// Spans that only touch do not overlap, as 0 to 8 and 8 to 16. The last two tests are for empty
// spans: 4 to 4 lies inside 0 to 8 and would pass the first two.
bool overlap(Span a, Span b) {
    return a.begin < b.end && b.begin < a.end && a.begin != a.end && b.begin != b.end;
}

// Refuses outputs that share memory with an input or with each other, before anything is written.
// The output pointers and source.p must already be in the job; with no draws every output span is
// empty and passes.
int check_outputs(const Job &job, std::int64_t ndraws, const std::vector<Span> &inputs) {
    const std::size_t n = static_cast<std::size_t>(ndraws);
    std::vector<std::pair<const char *, Span>> outputs = {
        {"score", span_of(job.score, n * sizeof(double))},
        {"status", span_of(job.status, n * sizeof(int))}};
    if (job.info) outputs.push_back({"info", span_of(job.info, n * sizeof(pattlik_draw_info))});
    if (job.grad_mean) {
        const std::size_t p = static_cast<std::size_t>(job.source.p);
        outputs.push_back({"grad_mean", span_of(job.grad_mean, n * p * sizeof(double))});
        outputs.push_back({"grad_cov", span_of(job.grad_cov, n * p * p * sizeof(double))});
    }
    for (std::size_t a = 0; a < outputs.size(); ++a) {
        for (const Span &input : inputs)
            if (overlap(outputs[a].second, input))
                return fail(PATTLIK_E_ARGUMENT,
                            std::string(outputs[a].first) + " overlaps an input array");
        // Starting at a + 1 tests each pair once and no output against itself.
        for (std::size_t b = a + 1; b < outputs.size(); ++b)
            if (overlap(outputs[a].second, outputs[b].second))
                return fail(PATTLIK_E_ARGUMENT,
                            std::string(outputs[a].first) + " overlaps " + outputs[b].first);
    }
    return PATTLIK_OK;
}

// Checks what the three scoring calls have in common and fills in the job, except for the draws
// and the gradient arrays, which the caller adds before running it.
int prepare_job(Job &job, const pattlik_data *data, const pattlik_prior *prior,
                const pattlik_options *options, std::int64_t ndraws, double *score, int *status,
                pattlik_draw_info *info) {
    if (!data) return fail(PATTLIK_E_ARGUMENT, "data is NULL");
    if (ndraws < 0)
        return fail(PATTLIK_E_ARGUMENT, "ndraws = " + std::to_string(ndraws) + " is negative");
    // With no draws, arrays may be empty, even NULL.
    if (ndraws > 0 && (!score || !status))
        return fail(PATTLIK_E_ARGUMENT, "score or status is NULL");
    const int p = data->prepared.nvars();
    if (prior && prior->p != p)
        return fail(PATTLIK_E_ARGUMENT, "the prior is over " + std::to_string(prior->p) +
                                            " variables, the data over " + std::to_string(p));
    pattlik_options defaults;
    pattlik_options_init(&defaults);
    // Only this function's own pointer is redirected; the callers still hold NULL and use one
    // thread for it.
    if (!options) options = &defaults;
    if (options->logdet != PATTLIK_LOGDET_COMPAT && options->logdet != PATTLIK_LOGDET_EXACT)
        return fail(PATTLIK_E_ARGUMENT,
                    "options->logdet = " + std::to_string(options->logdet) + " is not a rule");
    job.data = &data->prepared;
    job.prior = prior;
    job.rule = options->logdet == PATTLIK_LOGDET_EXACT ? LogdetRule::exact : LogdetRule::compat;
    job.with_constant = options->with_constant != 0;
    // Worked out once for all draws, since it depends on the data alone: 100 observed cells give
    // about -91.89. It is added only when with_constant is set.
    job.constant = -half_ln_2pi * data->prepared.observed_cells();
    job.source.p = p;
    job.score = score;
    job.status = status;
    job.info = info;
    return PATTLIK_OK;
}

// Draws in the full layout: checked against the outputs, then scored.
int run_full(Job &job, std::int64_t ndraws, const double *mean, const double *cov,
             const pattlik_options *options) {
    if (ndraws > 0 && (!mean || !cov)) return fail(PATTLIK_E_ARGUMENT, "mean or cov is NULL");
    const std::size_t n = static_cast<std::size_t>(ndraws), p = job.source.p;
    // The whole p by p square of each covariance counts as input, although scoring reads the upper
    // triangle only.
    if (int code = check_outputs(
            job, ndraws,
            {span_of(mean, n * p * sizeof(double)), span_of(cov, n * p * p * sizeof(double))}))
        return code;
    job.source.mean = mean;
    job.source.cov = cov;
    return run(job, ndraws, options ? options->threads : 1);
}

}  // namespace
}  // namespace pattlik::engine

using namespace pattlik::engine;

extern "C" {

int pattlik_score(const pattlik_data *data, const pattlik_prior *prior,
                  const pattlik_options *options, int64_t ndraws, const double *mean,
                  const double *cov, double *score, int *status, pattlik_draw_info *info) {
    return guarded([&] {
        Job job;
        if (int code = prepare_job(job, data, prior, options, ndraws, score, status, info))
            return code;
        return run_full(job, ndraws, mean, cov, options);
    });
}

int pattlik_gradient(const pattlik_data *data, const pattlik_prior *prior,
                     const pattlik_options *options, int64_t ndraws, const double *mean,
                     const double *cov, double *score, int *status, double *grad_mean,
                     double *grad_cov) {
    return guarded([&] {
        Job job;
        // This call has no info array, so record skips it.
        if (int code = prepare_job(job, data, prior, options, ndraws, score, status, nullptr))
            return code;
        if (ndraws > 0 && (!grad_mean || !grad_cov))
            return fail(PATTLIK_E_ARGUMENT, "grad_mean or grad_cov is NULL");
        // Set before run_full, so that check_outputs covers both arrays and score_range makes a
        // hook.
        job.grad_mean = grad_mean;
        job.grad_cov = grad_cov;
        return run_full(job, ndraws, mean, cov, options);
    });
}

int pattlik_score_packed(const pattlik_data *data, const pattlik_prior *prior,
                         const pattlik_options *options, int64_t ndraws, const double *draws,
                         int64_t ld, double *score, int *status, pattlik_draw_info *info) {
    return guarded([&] {
        Job job;
        if (int code = prepare_job(job, data, prior, options, ndraws, score, status, info))
            return code;
        if (ndraws > 0 && !draws) return fail(PATTLIK_E_ARGUMENT, "draws is NULL");
        // Each column holds ndraws values, so a smaller ld would make neighbouring columns run
        // into each other.
        if (ld < ndraws || ld < 1)
            return fail(PATTLIK_E_ARGUMENT,
                        "ld = " + std::to_string(ld) + " is below max(ndraws, 1)");
        // The means come first, then the upper triangle: p = 3 gives 3 + 6 = 9 columns.
        const std::size_t p = job.source.p, columns = p + p * (p + 1) / 2;
        // The last column is counted only as far as its draws go: ld = 10, 4 draws and 9 columns
        // span 10 * 8 + 4 = 84 doubles.
        const std::size_t extent =
            static_cast<std::size_t>(ld) * (columns - 1) + static_cast<std::size_t>(ndraws);
        if (int code = check_outputs(job, ndraws, {span_of(draws, extent * sizeof(double))}))
            return code;
        job.source.packed = draws;
        job.source.ld = ld;
        return run(job, ndraws, options ? options->threads : 1);
    });
}

}  // extern "C"
