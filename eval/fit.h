// The maximum-likelihood estimate of the mean and covariance from prepared
// data: EM on the per-pattern statistics, accelerated by SQUAREM, and
// standard errors from the observed information.
#ifndef PATTLIK_EVAL_FIT_H
#define PATTLIK_EVAL_FIT_H

#include <string>
#include <vector>

#include "prepared.h"

namespace pattlik {

struct FitSettings {
    double tolerance = 1e-10;
    int max_iterations = 10000;
    int threads = 1;
};

struct FitOutcome {
    enum class Kind { converged, not_converged, unidentified } kind = Kind::converged;
    std::string message;  // why the data cannot identify the estimate
    int iterations = 0;
    double loglik = 0.0;  // exact log-determinant, with the 2 pi constant
    double max_gradient = 0.0;
    std::vector<double> mean, cov;        // p and p x p
    std::vector<double> se_mean, se_cov;  // empty unless asked for
};

FitOutcome fit_normal(const PreparedData &data, const FitSettings &settings, bool standard_errors);

}  // namespace pattlik

#endif
