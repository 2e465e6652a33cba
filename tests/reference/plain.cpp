#include "reference/plain.h"

#include <cstddef>

#include "eval/draw.h"
#include "linalg/products.h"

namespace pattlik {
PlainEvaluator::PlainEvaluator(const CallArgs &args, const Counts &counts,
                               const PatternTable &table, const Prior *prior)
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
    clearsigma(sigma_.data(), counts.p);
}

bool PlainEvaluator::loglik(int r, double &value) {
    const int p = counts_.p, q = counts_.q;
    unpackdraw(args_.draws, counts_.m, r, p, mu_.data(), sigma_.data());
    formresid(args_.ydata, q, p, mu_.data(), resid_.data());
    double sumlogdet = 0.0, sumtrace = 0.0;
    for (const Pattern &pattern : table_.patterns)
        if (!patkernel(pattern, sumlogdet, sumtrace)) return false;
    value = -((sumtrace + sumlogdet) * 0.5);
    return true;
}

bool PlainEvaluator::patkernel(const Pattern &pattern, double &sumlogdet, double &sumtrace) {
    const int p = counts_.p, q = counts_.q, m = pattern.nvars;
    const int *vars = table_.vars_of(pattern);
    for (std::ptrdiff_t j = 0; j < m; ++j)
        for (std::ptrdiff_t i = 0; i < m; ++i)
            subcov_[i + j * p] = sigma_[vars[i] + static_cast<std::ptrdiff_t>(vars[j]) * p];

    if (!linalg::dlinds(m, subcov_.data(), p, subinv_.data(), p, spd_)) return false;
    if (!linalg::dlftds(m, subcov_.data(), p, subfac_.data(), p)) return false;
    double detmant = 0.0, detexp = 0.0;
    linalg::dlfdds(m, subfac_.data(), p, detmant, detexp);
    sumlogdet = sumlogdet + linalg::log_determinant(detmant, detexp) * pattern.weight;

    const std::ptrdiff_t first = pattern.first - 1;
    for (std::ptrdiff_t j = 0; j < m; ++j)
        for (std::ptrdiff_t i = 0; i < pattern.nrows; ++i)
            patres_[i + j * q] = resid_[first + i + static_cast<std::ptrdiff_t>(vars[j]) * q];
    if (!linalg::dmxtxf(pattern.nrows, m, patres_.data(), q > 0 ? q : 1, m, crossp_.data(), p))
        return false;
    linalg::dmrrrr(m, m, subinv_.data(), p, m, m, crossp_.data(), p, m, m, prodm_.data(), p);
    linalg::diagonal_copy(p, p, prodm_.data(), p, diagv_.data());
    sumtrace = linalg::vector_sum(m, diagv_.data(), 1) + sumtrace;
    return true;
}

bool PlainEvaluator::prior_term(const Prior &prior, double &value) {
    const int p = counts_.p;
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(square_of(p));
    for (int i = 0; i < p; ++i) meandev_[i] = mu_[i] - prior.mu0[i];
    if (!linalg::dmxtxf(1, p, meandev_.data(), 1, p, devcross_.data(), p)) return false;
    for (std::ptrdiff_t i = 0; i < n; ++i) prodm_[i] = prior.kappa0 * devcross_[i];
    for (std::ptrdiff_t i = 0; i < n; ++i) priorscat_[i] = prior.lambda0[i] + prodm_[i];
    if (!linalg::dlinds(p, sigma_.data(), p, subinv_.data(), p, spd_)) return false;
    linalg::dmrrrr(p, p, subinv_.data(), p, p, p, priorscat_.data(), p, p, p, prodm_.data(), p);
    linalg::diagonal_copy(p, p, prodm_.data(), p, diagv_.data());
    double trace = linalg::vector_sum(p, diagv_.data(), 1);
    if (!linalg::dlftds(p, sigma_.data(), p, subfac_.data(), p)) return false;
    double detmant = 0.0, detexp = 0.0;
    linalg::dlfdds(p, subfac_.data(), p, detmant, detexp);
    value = prior_value(prior.weight, linalg::log_determinant(detmant, detexp), trace);
    return true;
}

}  // namespace pattlik
