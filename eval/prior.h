// Hyperparameters of the normal-inverse-Wishart prior, as held for a call.
#ifndef PATTLIK_EVAL_PRIOR_H
#define PATTLIK_EVAL_PRIOR_H

#include "call.h"

namespace pattlik {

struct Prior {
    const double *mu0 = nullptr;      // p entries
    const double *lambda0 = nullptr;  // p x p, leading dimension p, both triangles used
    double kappa0 = 0.0;
    double weight = 0.0;  // (nu0 + nvar) + 2 with nvar as passed
};

Prior read_prior(const PriorArgs &args, double nvar);

// -((weight * logdet + trace) * 0.5)
double prior_value(double weight, double logdet, double trace);

}  // namespace pattlik

#endif
