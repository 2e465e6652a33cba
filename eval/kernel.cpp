/*
 * Scores one draw of a mean and covariance. draw_loglik takes the patterns in order through
 * kit_pattern_block, which copies out a covariance block, factors and inverts it, and adds a
 * weighted log-determinant and a residual trace to two running sums that are finally halved and
 * negated. draw_prior_term does similar work on the whole covariance. Both write their factor and
 * inverse into the same Workspace, so each block overwrites the one before it and a hook has to
 * read them during its call. Failures and conditioning gather in the DrawOutcome until its
 * reset().
 */
#include "kernel.h"

#include <cmath>
#include <limits>

#include "../linalg/products.h"
#include "../linalg/spd.h"
#include "summary.h"

namespace pattlik {
namespace {

// Whether deviations from the mean hold a NaN, an infinity, anything but zero.
struct Spread {
    bool nan = false, inf = false, nonzero = false;
    // The flags overlap: a NaN or an infinity also sets nonzero, since both compare unequal to
    // 0.0.
    void note(double x) {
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

// Residuals of a pattern's rows from the mean mu (indexed by variable).
Spread row_spread(const RowView &rows, const int *vars, const double *mu) {
    Spread s;
    for (int j = 0; j < rows.nvars; ++j) {
        const double *column = rows.column(j);
        for (std::int64_t i = 0; i < rows.nrows; ++i) s.note(column[i] - mu[vars[j]]);
    }
    return s;
}

// Looks at i <= j only, because kit_pattern_block fills no more than that triangle of subcov and
// the rest may be left over from another block.
bool upper_finite(int n, const double *a) {
    for (std::ptrdiff_t j = 0; j < n; ++j)
        for (std::ptrdiff_t i = 0; i <= j; ++i)
            if (!std::isfinite(a[i + j * n])) return false;
    return true;
}

// A NaN quadratic form or trace against a positive definite matrix comes only
// from infinities meeting as inf - inf or 0 * inf: an infinite deviation, an
// inverse that overflowed, or an infinite variance (the only infinity a
// positive definite block can hold), which spreads the density to zero.
// Deviations free of NaN then give +inf when the block or a deviation is
// infinite and 0 when all deviations are zero; otherwise the NaN stands.
double definite(double computed, bool finite_matrix, const Spread &deviations) {
    if (!std::isnan(computed) || deviations.nan) return computed;
    // The infinity test has to come before the zero test: zero deviations against an infinite
    // variance give +inf, not 0.
    if (!finite_matrix || deviations.inf) return std::numeric_limits<double>::infinity();
    return deviations.nonzero ? computed : 0.0;
}

double block_logdet(int m, const double *fac, LogdetRule rule) {
    if (rule == LogdetRule::exact) return linalg::exact_log_determinant(m, fac, m);
    double detmant = 0.0, detexp = 0.0;
    linalg::dlfdds(m, fac, m, detmant, detexp);
    return linalg::log_determinant(detmant, detexp);
}

// Records a block's factorisation; false when it failed.
bool note_block(const linalg::SpdStatus &status, int pattern, DrawOutcome &outcome) {
    if (status.code == linalg::SpdCode::order_not_positive) {
        outcome.failure = DrawFailure::order_not_positive;
        outcome.pattern = pattern;
        outcome.order = status.order;
        return false;
    }
    if (status.code == linalg::SpdCode::not_positive_definite) {
        outcome.failure = DrawFailure::not_positive_definite;
        outcome.pattern = pattern;
        outcome.order = status.order;
        return false;
    }
    // The -2 mark lets the first block in unconditionally; after reset() min_rcond is NaN and a
    // less-than test against it would fail. A NaN rcond also replaces the minimum and then stays,
    // as no later number compares below it.
    if (outcome.min_rcond_pattern == -2 || status.rcond < outcome.min_rcond ||
        std::isnan(status.rcond)) {
        outcome.min_rcond = status.rcond;
        outcome.min_rcond_pattern = pattern;
    }
    // Poor conditioning is only recorded; the draw goes on with this block's inverse.
    if (status.ill_conditioned()) outcome.warnings.push_back({pattern, status.rcond});
    return true;
}

// trace(S^-1 R'R) with R'R = C + n (ybar - mu)(ybar - mu)', or from the rows
// themselves when the pattern has no summary.
double residual_trace(const PreparedData &data, std::size_t k, const double *mu, Workspace &ws) {
    const PreparedPattern &pattern = data.pattern(k);
    const int m = pattern.nvars;
    const int *vars = data.vars_of(k);
    double *meandev = ws.meandev(), *subinv = ws.subinv();
    if (!pattern.summarised) {
        RowView rows = data.rows(k);
        // Here meandev holds the centre itself, mu restricted to the pattern's variables, not a
        // deviation.
        for (int j = 0; j < m; ++j) meandev[j] = mu[vars[j]];
        residual_crossproduct(rows, meandev, ws.rowblock(), ws.crossp(), nullptr);
        // residual_crossproduct fills the upper triangle only, so the lower one is completed
        // before the trace is taken.
        linalg::mirror_upper(m, ws.crossp(), m);
        double trace = linalg::trace_of_product(m, subinv, ws.crossp());
        return std::isnan(trace)
                   ? definite(trace, upper_finite(m, ws.subcov()), row_spread(rows, vars, mu))
                   : trace;
    }
    const double *mean = data.mean(k), *correction = data.mean_correction(k);
    // Subtracting mu before adding the correction matters: with mean 1e16, correction 0.5 and mu
    // 1e16 this gives 0.5, while mean + correction would round to 1e16 and give 0.
    for (int j = 0; j < m; ++j) meandev[j] = (mean[j] - mu[vars[j]]) + correction[j];
    double trace = linalg::trace_of_product(m, subinv, data.scatter(k));
    double form = linalg::quadratic_form(m, subinv, m, meandev, ws.scratch());
    // The scans of the block and the deviations run only once a NaN has turned up. Trace and form
    // are settled separately, the one by the scatter's entries and the other by the mean's
    // deviations.
    if (std::isnan(trace) || std::isnan(form)) {
        const bool finite = upper_finite(m, ws.subcov());
        trace =
            definite(trace, finite, spread_of(data.scatter(k), static_cast<std::size_t>(m) * m));
        form = definite(form, finite, spread_of(meandev, static_cast<std::size_t>(m)));
    }
    // The whole row count multiplies the form, while the log-determinant in kit_pattern_block
    // takes the unrounded row_weight.
    return trace + static_cast<double>(pattern.nrows) * form;
}

}  // namespace

// Needed before an outcome is first used as well: a default-constructed one has min_rcond 0 and
// pattern -1, which no positive rcond would replace.
void DrawOutcome::reset() {
    failure = DrawFailure::none;
    pattern = -1;
    order = 0;
    nrows = 0;
    min_rcond = std::numeric_limits<double>::quiet_NaN();
    min_rcond_pattern = -2;  // nothing factored yet
    warnings.clear();
}

Workspace::Workspace(int widest, int prior_order) {
    const std::size_t w = widest > 0 ? widest : 0, p = prior_order > 0 ? prior_order : 0;
    // The square matrices serve both the patterns and the prior, so they take the larger order;
    // rowblock and crossp serve patterns only. Widest 3 and prior order 5 give 25 doubles for
    // subcov, 128 * 3 = 384 for rowblock and 9 for crossp.
    const std::size_t order = w > p ? w : p;
    subcov_.resize(order * order);
    subfac_.resize(order * order);
    subinv_.resize(order * order);
    meandev_.resize(order);
    scratch_.resize(order);
    rowblock_.resize(static_cast<std::size_t>(centred_block_rows) * w);
    crossp_.resize(w * w);
}

std::size_t Workspace::bytes() const {
    return sizeof(double) * (subcov_.size() + subfac_.size() + subinv_.size() + meandev_.size() +
                             scratch_.size() + rowblock_.size() + crossp_.size());
}

bool kit_pattern_block(const PreparedData &data, std::size_t k, const double *mu,
                       const double *sigma, LogdetRule rule, Workspace &ws, double &sumlogdet,
                       double &sumtrace, DrawOutcome &outcome, BlockHook *hook) {
    const std::ptrdiff_t p = data.nvars();
    const PreparedPattern &pattern = data.pattern(k);
    const int m = pattern.nvars, index = static_cast<int>(k);
    const int *vars = data.vars_of(k);
    double *subcov = ws.subcov(), *subfac = ws.subfac();
    // With ascending vars this reads only sigma's upper triangle. For p = 4 and vars {1, 3}, the
    // entry i = 0, j = 1 comes from sigma[1 + 3 * 4] and goes to subcov[0 + 1 * 2].
    for (std::ptrdiff_t j = 0; j < m; ++j)
        for (std::ptrdiff_t i = 0; i <= j; ++i) subcov[i + j * m] = sigma[vars[i] + vars[j] * p];
    linalg::SpdStatus status =
        linalg::factor_and_invert(m, subcov, m, subfac, m, ws.subinv(), m, ws.scratch());
    if (!note_block(status, index, outcome)) return false;
    sumlogdet = sumlogdet + block_logdet(m, subfac, rule) * pattern.row_weight;
    // Tested after the factorisation, so a block that cannot be factored is reported ahead of
    // missing rows, and sumlogdet already includes this pattern when the draw stops here.
    if (pattern.nrows <= 0) {
        outcome.failure = DrawFailure::no_rows;
        outcome.pattern = index;
        outcome.nrows = pattern.nrows;
        outcome.order = m;
        return false;
    }
    sumtrace = residual_trace(data, k, mu, ws) + sumtrace;
    if (hook) hook->pattern_done(k, ws);
    return true;
}

bool draw_loglik(const PreparedData &data, const double *mu, const double *sigma, LogdetRule rule,
                 Workspace &ws, double &value, DrawOutcome &outcome, BlockHook *hook) {
    double sumlogdet = 0.0, sumtrace = 0.0;
    for (std::size_t k = 0; k < data.npatterns(); ++k)
        if (!kit_pattern_block(data, k, mu, sigma, rule, ws, sumlogdet, sumtrace, outcome, hook))
            return false;
    // Reached only when every pattern succeeded; on failure value is left untouched.
    value = -((sumtrace + sumlogdet) * 0.5);
    return true;
}

bool draw_prior_term(const PriorValues &prior, int p, const double *mu, const double *sigma,
                     LogdetRule rule, Workspace &ws, double &value, DrawOutcome &outcome,
                     BlockHook *hook) {
    if (p <= 0) {
        outcome.failure = DrawFailure::prior_order;
        outcome.order = p;
        return false;
    }
    double *meandev = ws.meandev(), *subinv = ws.subinv(), *subfac = ws.subfac();
    for (int i = 0; i < p; ++i) meandev[i] = mu[i] - prior.mu0[i];
    // sigma is passed directly, without a copy in subcov, since the block is the whole matrix.
    linalg::SpdStatus status =
        linalg::factor_and_invert(p, sigma, p, subfac, p, subinv, p, ws.scratch());
    if (!note_block(status, -1, outcome)) return false;
    double form = linalg::quadratic_form(p, subinv, p, meandev, ws.scratch());
    if (std::isnan(form))
        form =
            definite(form, upper_finite(p, sigma), spread_of(meandev, static_cast<std::size_t>(p)));
    // kappa0 = 0 leaves the mean out of the prior, whatever its distance.
    if (prior.kappa0 == 0.0 && !std::isfinite(form)) form = 0.0;
    // With kappa0 = 0 the form is finite by now, so the product adds 0; 0 * inf would have made
    // the trace NaN.
    double trace = linalg::trace_of_product(p, subinv, prior.lambda0.data()) + prior.kappa0 * form;
    double logdet = rule == LogdetRule::exact ? linalg::exact_log_determinant(p, subfac, p)
                                              : block_logdet(p, subfac, rule);
    value = prior_value(prior.logdet_weight, logdet, trace);
    if (hook) hook->prior_done(ws);
    return true;
}

}  // namespace pattlik
