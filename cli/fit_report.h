// The maximum-likelihood estimate as the fit command shows it: a text report
// or one JSON object.
#ifndef PATTLIK_CLI_FIT_REPORT_H
#define PATTLIK_CLI_FIT_REPORT_H

#include <string>
#include <vector>

#include "pattlik_engine.h"

namespace pattlik_cli {

struct FitReport {
    std::vector<std::string> names;
    std::vector<double> mean, se_mean;  // p each
    std::vector<double> cov, se_cov;    // p x p each, symmetric
    pattlik_fit_result result{};
};

// Names, mean with standard errors, the covariance and its standard errors
// as tables headed by the names, then the log-likelihood, the iterations,
// convergence and the largest gradient; numbers to 8 significant digits.
std::string fit_text(const FitReport &report);

// {"variables": [...], "mean": [...], "se_mean": [...], "cov": [[...], ...],
//  "se_cov": [[...], ...], "loglik": x, "iterations": n, "converged": b,
//  "max_gradient": x}, numbers in their shortest round-trip form; a standard
// error that could not be had (NaN) is null.  Throws InputError for a name
// that is not UTF-8.
std::string fit_json(const FitReport &report);

// The engine's message with each 0-based variable number ("variable 2",
// "variables 0 and 3") replaced by the variable's name.
std::string with_variable_names(const std::string &message, const std::vector<std::string> &names);

}  // namespace pattlik_cli

#endif
