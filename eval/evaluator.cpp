/*
 * Computes a draw's log-likelihood as a sum over missing-data patterns, and its prior term on
 * request. The constructor sizes the buffers; loglik then unpacks the draw into mu_ and sigma_,
 * and patkernel adds each pattern's log-determinant and trace to the accumulators. prior_term
 * works from the mu_ and sigma_ that loglik left behind, so it must follow loglik for the same
 * draw. Both overwrite the same work arrays, so one evaluator cannot score two draws at once.
 */
#include "evaluator.h"

#include <cmath>
#include <limits>

#include "../linalg/products.h"
#include "../linalg/spd.h"
#include "draw.h"

namespace pattlik {
namespace {

// Whether deviations from the mean hold a NaN, an infinity, anything but zero.
struct Spread {
    bool nan = false, inf = false, nonzero = false;
    void note(double x) {
        // Flags only ever turn on, so one bad element marks the whole set. A NaN also sets
        // nonzero, since NaN != 0.0 is true.
        nan |= std::isnan(x);
        inf |= std::isinf(x);
        nonzero |= x != 0.0;
    }
};

Spread spread_of(const double *x, std::size_t n) {
    Spread s;
    for (std::size_t i = 0; i < n; ++i) s.note(x[i]);
    return s;
}

// Residuals of a pattern's rows from the mean mu.
Spread row_spread(const double *ydata, std::ptrdiff_t q, const Pattern &pattern, const int *vars,
                  const double *mu) {
    // pattern.first counts rows from 1, while vars holds columns counted from 0.
    Spread s;
    for (int j = 0; j < pattern.nvars; ++j)
        for (std::ptrdiff_t i = 0; i < pattern.nrows; ++i)
            s.note(ydata[(pattern.first - 1 + i) + vars[j] * q] - mu[vars[j]]);
    return s;
}

// Reads the upper triangle only: the gathering in patkernel never writes below the diagonal of
// subcov_, where leftovers of an earlier pattern may lie.
bool upper_finite(int n, const double *a) {
    for (std::ptrdiff_t j = 0; j < n; ++j)
        for (std::ptrdiff_t i = 0; i <= j; ++i)
            if (!std::isfinite(a[i + j * n])) return false;
    return true;
}

// Against a positive definite matrix with finite entries, a NaN quadratic form
// or trace comes only from infinities (an infinite deviation, or an inverse
// that overflowed) meeting as inf - inf or 0 * inf.  Deviations free of NaN
// then give +inf when one is infinite and 0 when all are zero; otherwise the
// NaN stands.
double definite(double computed, bool finite_matrix, const Spread &deviations) {
    // For example, a zero deviation against an infinite inverse entry gives 0 * inf = NaN, which
    // becomes 0 here.
    if (!std::isnan(computed) || !finite_matrix || deviations.nan) return computed;
    if (deviations.inf) return std::numeric_limits<double>::infinity();
    return deviations.nonzero ? computed : 0.0;
}

}  // namespace

// args and table are held by reference and must outlive the evaluator. Without a prior, mu0_ and
// lambda0_ stay empty, so prior_term may be called only when one was given here.
Evaluator::Evaluator(const CallArgs &args, const Counts &counts, const PatternTable &table,
                     const Prior *prior)
    : args_(args),
      counts_(counts),
      table_(table),
      stats_(args.ydata, counts.q, table),
      sigma_(square_of(counts.p)),
      subcov_(square_of(counts.p)),
      subfac_(square_of(counts.p)),
      subinv_(square_of(counts.p)),
      mu_(length_of(counts.p)),
      meandev_(length_of(counts.p)),
      scratch_(length_of(counts.p)) {
    if (prior) {
        mu0_.assign(prior->mu0, prior->mu0 + length_of(counts.p));
        lambda0_.assign(prior->lambda0, prior->lambda0 + square_of(counts.p));
    }
    // Sized for the widest pattern, so the scoring loop never has to grow them.
    if (!stats_.all_summarised()) {
        rowblock_.resize(centred_block_rows * stats_.widest());
        crossp_.resize(stats_.widest() * stats_.widest());
    }
    clearsigma(sigma_.data(), counts.p);
}

std::size_t Evaluator::storage_bytes() const {
    std::size_t doubles = mu_.size() + sigma_.size() + subcov_.size() + subfac_.size() +
                          subinv_.size() + meandev_.size() + scratch_.size() + mu0_.size() +
                          lambda0_.size() + rowblock_.size() + crossp_.size();
    return stats_.bytes() + doubles * sizeof(double) + table_.vars.size() * sizeof(int) +
           table_.patterns.size() * sizeof(Pattern);
}

// On failure value is left untouched. Sums of 6 for the trace and 2 for the log-determinant give
// -4.
bool Evaluator::loglik(int r, double &value) {
    unpackdraw(args_.draws, counts_.m, r, counts_.p, mu_.data(), sigma_.data());
    Accumulators acc;
    for (std::size_t k = 0; k < table_.patterns.size(); ++k)
        if (!patkernel(k, acc)) return false;
    value = -((acc.sumtrace + acc.sumlogdet) * 0.5);
    return true;
}

// gather S -> factor, invert -> determinant -> residual cross-product and trace.
bool Evaluator::patkernel(std::size_t k, Accumulators &acc) {
    const Pattern &pattern = table_.patterns[k];
    const int m = pattern.nvars;
    const std::ptrdiff_t p = counts_.p;
    const int *vars = table_.vars_of(pattern);
    // Packs the pattern's variables into an m x m block. With p = 3 and vars {0, 2}, sigma_
    // elements 0, 6 and 8 land in subcov_ at 0, 2 and 3. vars must ascend, or this would read
    // below the diagonal of sigma_.
    for (std::ptrdiff_t j = 0; j < m; ++j)
        for (std::ptrdiff_t i = 0; i <= j; ++i) subcov_[i + j * m] = sigma_[vars[i] + vars[j] * p];

    if (!linalg::factor_and_invert(m, subcov_.data(), m, subfac_.data(), m, subinv_.data(), m,
                                   scratch_.data()))
        return false;
    double detmant = 0.0, detexp = 0.0;
    linalg::dlfdds(m, subfac_.data(), m, detmant, detexp);
    // The log-determinant is scaled by the pattern's weight here, whereas the trace below already
    // covers all of the pattern's rows.
    acc.sumlogdet = acc.sumlogdet + linalg::log_determinant(detmant, detexp) * pattern.weight;

    if (!linalg::dmxtxf_shape_ok(pattern.nrows, m)) return false;
    acc.sumtrace = residual_trace(k) + acc.sumtrace;
    return true;
}

// trace(S^-1 R'R) with R'R = C + n (ybar - mu)(ybar - mu)', or from the rows
// themselves when the pattern has no summary.
double Evaluator::residual_trace(std::size_t k) {
    const Pattern &pattern = table_.patterns[k];
    const int m = pattern.nvars;
    const int *vars = table_.vars_of(pattern);
    if (!stats_.summarised(k)) {
        // In this branch meandev_ holds the pattern's means, not deviations, which is why
        // row_spread below goes back to mu_.
        for (int j = 0; j < m; ++j) meandev_[j] = mu_[vars[j]];
        residual_crossproduct(args_.ydata, counts_.q, pattern, vars, meandev_.data(),
                              rowblock_.data(), crossp_.data(), nullptr);
        linalg::mirror_upper(m, crossp_.data(), m);
        double trace = linalg::trace_of_product(m, subinv_.data(), crossp_.data());
        // The second pass over the rows is made only when the trace is NaN.
        return std::isnan(trace)
                   ? definite(trace, upper_finite(m, subcov_.data()),
                              row_spread(args_.ydata, counts_.q, pattern, vars, mu_.data()))
                   : trace;
    }
    const double *mean = stats_.mean(k), *correction = stats_.mean_correction(k);
    // The correction goes in after the subtraction so that a large mean cannot absorb it: with
    // mean and mu both 1e16 and a correction of 0.25 this gives 0.25, while adding it to the mean
    // first would give 0.
    for (int j = 0; j < m; ++j) meandev_[j] = (mean[j] - mu_[vars[j]]) + correction[j];
    double trace = linalg::trace_of_product(m, subinv_.data(), stats_.scatter(k));
    double form = linalg::quadratic_form(m, subinv_.data(), m, meandev_.data(), scratch_.data());
    // Trace and form are settled separately, each by its own deviations, because one can be NaN
    // while the other is sound.
    if (std::isnan(trace) || std::isnan(form)) {
        const bool finite = upper_finite(m, subcov_.data());
        trace =
            definite(trace, finite, spread_of(stats_.scatter(k), static_cast<std::size_t>(m) * m));
        form = definite(form, finite, spread_of(meandev_.data(), static_cast<std::size_t>(m)));
    }
    // The form measures a single mean deviation, so it counts once per row: trace 5, 4 rows and
    // form 0.5 give 7.
    return trace + pattern.nrows * form;
}

// Factors the whole of sigma_, replacing the last pattern's factor and inverse. value is set only
// on success.
bool Evaluator::prior_term(const Prior &prior, double &value) {
    const int p = counts_.p;
    for (int i = 0; i < p; ++i) meandev_[i] = mu_[i] - mu0_[i];
    if (!linalg::dmxtxf_shape_ok(1, p)) return false;
    if (!linalg::factor_and_invert(p, sigma_.data(), p, subfac_.data(), p, subinv_.data(), p,
                                   scratch_.data()))
        return false;
    double form = linalg::quadratic_form(p, subinv_.data(), p, meandev_.data(), scratch_.data());
    if (std::isnan(form))
        form = definite(form, upper_finite(p, sigma_.data()),
                        spread_of(meandev_.data(), static_cast<std::size_t>(p)));
    // kappa0 = 0 leaves the mean out of the prior, whatever its distance.
    if (prior.kappa0 == 0.0 && !std::isfinite(form)) form = 0.0;
    // With kappa0 = 0 an infinite form would turn this product into NaN, hence the reset just
    // before.
    double trace =
        linalg::trace_of_product(p, subinv_.data(), lambda0_.data()) + prior.kappa0 * form;
    double detmant = 0.0, detexp = 0.0;
    linalg::dlfdds(p, subfac_.data(), p, detmant, detexp);
    value = prior_value(prior.weight, linalg::log_determinant(detmant, detexp), trace);
    return true;
}

}  // namespace pattlik
