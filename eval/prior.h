// Hyperparameters of the normal-inverse-Wishart prior, copied for the draws.
#ifndef PATTLIK_EVAL_PRIOR_H
#define PATTLIK_EVAL_PRIOR_H

#include <vector>

namespace pattlik {

struct PriorValues {
    std::vector<double> mu0;      // p entries
    std::vector<double> lambda0;  // p x p, leading dimension p, both triangles used
    double kappa0 = 0.0;
    double logdet_weight = 0.0;  // (nu0 + nvar) + 2, nvar as the caller passed it
};

// Copies the caller's hyperparameters for p variables.
PriorValues copy_prior(int p, const double *mu0, double kappa0, double nu0, double nvar,
                       const double *lambda0);

// -((logdet_weight * logdet + trace) * 0.5)
double prior_value(double logdet_weight, double logdet, double trace);

}  // namespace pattlik

#endif
