#include "prior.h"

namespace pattlik {

Prior read_prior(const PriorArgs &args, double nvar) {
    Prior prior;
    prior.mu0 = args.mu0;
    prior.lambda0 = args.lambda0;
    prior.kappa0 = *args.kappa0;
    prior.weight = (*args.nu0 + nvar) + 2.0;
    return prior;
}

double prior_value(double weight, double logdet, double trace) {
    return -((weight * logdet + trace) * 0.5);
}

}  // namespace pattlik
