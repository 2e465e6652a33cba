// Calls of the two exports on a ModelCall, and comparisons against the direct
// computation.
#ifndef PATTLIK_TESTS_API_CALLS_H
#define PATTLIK_TESTS_API_CALLS_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "support/capture.h"
#include "support/direct_model.h"
#include "support/export_call.h"

namespace pattlik_test {

struct Outcome {
    int rc = -1;
    std::vector<double> out;
    std::string printed;  // standard output during the call
};

// Two variables; rows (1, 0.5), (2, -1), (3, 2) observing both; mean 0,
// covariance [1 0.3; 0.3 1]; prior mean 0, kappa0 1, nu0 3, lambda0 I.
inline ModelCall correlated_pair_call() {
    ModelCall c;
    c.nobs = 3;
    c.nvar = 2;
    c.npat = 1;
    c.ndraw = 1;
    c.patrow = {1, 4};
    c.ydata = {1, 2, 3, 0.5, -1, 2};
    c.patnvar = {2};
    c.patvar = {1, 2};
    c.draws = {0, 0, 1, 0.3, 1};
    c.mu0 = {0, 0};
    c.kappa0 = 1;
    c.nu0 = 3;
    c.lambda0 = {1, 0, 0, 1};
    return c;
}

// Calls the export with `out_size` output elements set to `untouched`.
inline Outcome run_export(Export which, const ModelCall &call, std::size_t out_size,
                          const double *spare = nullptr) {
    Outcome o;
    o.out.assign(out_size, untouched);
    o.printed = capture_stdout([&] { o.rc = call_export(which, call, o.out.data(), spare); });
    return o;
}

// Output for draws 1..M and one element more.
inline Outcome run_export(Export which, const ModelCall &call) {
    return run_export(which, call, static_cast<std::size_t>(std::fabs(call.ndraw)) + 1);
}

// What the export should have written for draw r (0-based).
inline long double expected_score(Export which, const DirectScores &s, std::size_t r) {
    return which == Export::secdb ? s.loglik[r] : s.logpost(r);
}

inline ::testing::AssertionResult within_relative(double actual, long double expected,
                                                  long double tolerance) {
    long double error = std::fabs(static_cast<long double>(actual) - expected);
    if (error <= tolerance * std::fabs(expected)) return ::testing::AssertionSuccess();
    std::ostringstream text;
    text << std::setprecision(17) << actual << " differs from " << static_cast<double>(expected)
         << " by " << static_cast<double>(error / std::fabs(expected)) << " relative";
    return ::testing::AssertionFailure() << text.str();
}

inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// One variable, rows (10, -20) in one pattern, one draw with mean 0 and variance 100.
inline ModelCall one_variable_call() {
    ModelCall c;
    c.nobs = 2;
    c.nvar = 1;
    c.npat = 1;
    c.ndraw = 1;
    c.patrow = {1, 3};
    c.ydata = {10, -20};
    c.patnvar = {1};
    c.patvar = {1};
    c.draws = {0, 100};
    c.mu0 = {1};
    c.lambda0 = {2};
    c.kappa0 = 0.5;
    c.nu0 = 3;
    return c;
}

// Two variables, rows (1, 2), (-1, 0) observing both and row (NaN, 4) observing
// the second only; one draw with mean 0 and covariance diag(1, 4).
inline ModelCall two_variable_call() {
    const double nan = std::nan("");
    ModelCall c;
    c.nobs = 3;
    c.nvar = 2;
    c.npat = 2;
    c.ndraw = 1;
    c.patrow = {1, 3, 4};
    c.ydata = {1, -1, nan, 2, 0, 4};
    c.patnvar = {2, 1};
    c.patvar = {1, 2, 2, nan};
    c.draws = {0, 0, 1, 0, 4};
    c.mu0 = {0.5, -1};
    c.lambda0 = {2, 0.25, 0.25, 1};
    c.kappa0 = 1.5;
    c.nu0 = 4;
    return c;
}

// Pattern 1: 2 ln 4 and trace 1 + 4/4 + 1 = 3; pattern 2: ln 4 and trace 16/4.
inline long double two_variable_score() { return -(7.0L + 3.0L * std::log(4.0L)) * 0.5L; }

}  // namespace pattlik_test

#endif
