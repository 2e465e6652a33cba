/*
 * Folds nu0 and nvar into one log-determinant weight while copying the prior, so prior_value needs
 * just that weight, a log-determinant and a trace.
 */
#include "prior.h"

#include <cstddef>

namespace pattlik {

PriorValues copy_prior(int p, const double *mu0, double kappa0, double nu0, double nvar,
                       const double *lambda0) {
    // A zero or negative p copies no elements.
    const std::size_t n = p > 0 ? static_cast<std::size_t>(p) : 0;
    PriorValues prior;
    prior.mu0.assign(mu0, mu0 + n);
    prior.lambda0.assign(lambda0, lambda0 + n * n);
    prior.kappa0 = kappa0;
    prior.logdet_weight = (nu0 + nvar) + 2.0;
    return prior;
}

double prior_value(double logdet_weight, double logdet, double trace) {
    return -((logdet_weight * logdet + trace) * 0.5);
}

}  // namespace pattlik
