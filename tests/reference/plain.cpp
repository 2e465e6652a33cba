/*
 * Scores draws the long way, to give results to compare with. score_plain reads the counts and
 * patterns, builds one PlainEvaluator and walks the draws in order. For each draw loglik unpacks
 * the mean and covariance into mu_ and sigma_, forms all residuals, and lets patkernel add each
 * pattern's log-determinant and trace. prior_term reads the same mu_ and sigma_, so it must follow
 * loglik for that draw. The work matrices are shared between both and overwritten at each use.
 */
#include "reference/plain.h"

#include <cstddef>
#include <new>

#include "eval/counts.h"
#include "eval/draw.h"
#include "linalg/products.h"
#include "linalg/spd.h"
#include "report/kit_reports.h"

namespace pattlik {
// args and table are kept by reference and must outlive the evaluator. The square buffers are
// allocated once for order p, and smaller pattern blocks use their leading corner. The prior
// buffers stay empty without a prior, so prior_term may then not be called.
PlainEvaluator::PlainEvaluator(const CallArgs &args, const Counts &counts,
                               const PatternTable &table, const PriorValues *prior)
    : args_(args),
      counts_(counts),
      table_(table),
      mu_(length_of(counts.p)),
      diagv_(length_of(counts.p)),
      prodm_(square_of(counts.p)),
      crossp_(square_of(counts.p)),
      subfac_(square_of(counts.p)),
      subinv_(square_of(counts.p)),
      subcov_(square_of(counts.p)),
      sigma_(square_of(counts.p)),
      resid_(length_of(counts.q) * length_of(counts.p)),
      patres_(length_of(counts.q) * length_of(counts.p)),
      spd_(counts.p) {
    if (prior) {
        meandev_.resize(length_of(counts.p));
        devcross_.resize(square_of(counts.p));
        priorscat_.resize(square_of(counts.p));
    }
    clear_sigma(sigma_.data(), counts.p);
}

bool PlainEvaluator::loglik(int r, double &value) {
    const int p = counts_.p, q = counts_.q;
    // r counts from 1 here, while the rows of draws count from 0.
    unpack_draw(args_.draws, counts_.draws, r - 1, p, mu_.data(), sigma_.data());
    kit::formresid(args_.ydata, q, p, mu_.data(), resid_.data());
    double sumlogdet = 0.0, sumtrace = 0.0;
    for (const Pattern &pattern : table_.patterns)
        if (!patkernel(pattern, sumlogdet, sumtrace)) return false;
    value = -((sumtrace + sumlogdet) * 0.5);
    return true;
}

bool PlainEvaluator::patkernel(const Pattern &pattern, double &sumlogdet, double &sumtrace) {
    const int p = counts_.p, q = counts_.q, m = pattern.nvars;
    const int *vars = table_.vars_of(pattern);
    // Gathers the observed rows and columns into the leading m x m corner, keeping p as the
    // leading dimension. With p = 3 and vars = {0, 2}, element (1, 0) comes from sigma_[2].
    for (std::ptrdiff_t j = 0; j < m; ++j)
        for (std::ptrdiff_t i = 0; i < m; ++i)
            subcov_[i + j * p] = sigma_[vars[i] + static_cast<std::ptrdiff_t>(vars[j]) * p];

    if (!kit::dlinds(m, subcov_.data(), p, subinv_.data(), p, spd_)) return false;
    if (!kit::dlftds(m, subcov_.data(), p, subfac_.data(), p)) return false;
    double detmant = 0.0, detexp = 0.0;
    linalg::dlfdds(m, subfac_.data(), p, detmant, detexp);
    sumlogdet = sumlogdet + linalg::log_determinant(detmant, detexp) * pattern.row_weight;

    const std::ptrdiff_t first = pattern.first_row - 1;
    for (std::ptrdiff_t j = 0; j < m; ++j)
        for (std::ptrdiff_t i = 0; i < pattern.nrows; ++i)
            patres_[i + j * q] = resid_[first + i + static_cast<std::ptrdiff_t>(vars[j]) * q];
    // A pattern without rows fails the shape check here, which abandons the call. The leading
    // dimension is kept at 1 or more.
    if (!kit::dmxtxf(static_cast<int>(pattern.nrows), m, patres_.data(), q > 0 ? q : 1, m,
                     crossp_.data(), p))
        return false;
    // The trace of inverse times cross-product equals the sum over the rows of x' S^-1 x. Only the
    // first m diagonal elements are summed, as those beyond belong to no variable of this pattern.
    kit::dmrrrr(m, m, subinv_.data(), p, m, m, crossp_.data(), p, m, m, prodm_.data(), p);
    kit::diagonal_copy(p, p, prodm_.data(), p, diagv_.data());
    sumtrace = kit::vector_sum(m, diagv_.data(), 1) + sumtrace;
    return true;
}

bool PlainEvaluator::prior_term(const PriorValues &prior, double &value) {
    const int p = counts_.p;
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(square_of(p));
    for (int i = 0; i < p; ++i) meandev_[i] = mu_[i] - prior.mu0[i];
    // The deviation is passed as a 1 x p matrix, so A'A is its p x p outer product. With p = 0 the
    // shape check fails and the prior term is refused.
    if (!kit::dmxtxf(1, p, meandev_.data(), 1, p, devcross_.data(), p)) return false;
    for (std::ptrdiff_t i = 0; i < n; ++i) prodm_[i] = prior.kappa0 * devcross_[i];
    for (std::ptrdiff_t i = 0; i < n; ++i) priorscat_[i] = prior.lambda0[i] + prodm_[i];
    if (!kit::dlinds(p, sigma_.data(), p, subinv_.data(), p, spd_)) return false;
    kit::dmrrrr(p, p, subinv_.data(), p, p, p, priorscat_.data(), p, p, p, prodm_.data(), p);
    kit::diagonal_copy(p, p, prodm_.data(), p, diagv_.data());
    double trace = kit::vector_sum(p, diagv_.data(), 1);
    if (!kit::dlftds(p, sigma_.data(), p, subfac_.data(), p)) return false;
    double detmant = 0.0, detexp = 0.0;
    linalg::dlfdds(p, subfac_.data(), p, detmant, detexp);
    value = prior_value(prior.logdet_weight, linalg::log_determinant(detmant, detexp), trace);
    return true;
}

// Returns 1 on success and 0 on refusal or failure. With no draws it returns 1 and leaves out
// untouched; when a later draw fails, the scores already written stay in out.
int score_plain(const char *caller, const CallArgs &args, const PriorArgs *prior_args,
                double *out) {
    Counts counts;
    if (Refusal refused = read_counts(args, counts)) {
        report_refusal(caller, refused);
        return 0;
    }
    if (counts.draws <= 0) return 1;
    try {
        PatternTable table;
        Refusal refused = read_patterns(args, counts, table);
        // The shapes are checked before the evaluator allocates buffers from them. An allocation
        // that still fails ends in the handler below as a refusal.
        if (!refused) refused = shapes_fit(counts, table);
        if (refused) {
            report_refusal(caller, refused);
            return 0;
        }
        PriorValues prior;
        if (prior_args)
            prior = copy_prior(counts.p, prior_args->mu0, *prior_args->kappa0, *prior_args->nu0,
                               *args.nvar, prior_args->lambda0);
        PlainEvaluator evaluator(args, counts, table, prior_args ? &prior : nullptr);
        for (int r = 0; r < counts.draws; ++r) {
            double value = 0.0, term = 0.0;
            if (!evaluator.loglik(r + 1, value)) return 0;
            if (prior_args) {
                if (!evaluator.prior_term(prior, term)) return 0;
                value = value + term;
            }
            out[r] = value;
        }
    } catch (const std::bad_alloc &) {
        report_refusal(caller, {RefusalCode::no_storage,
                                "The working storage of the call cannot be allocated."});
        return 0;
    }
    return 1;
}

}  // namespace pattlik
