// A row-by-row computation of the scores in long double, written without any
// of the library's code, and random calls to check the library against it.
#ifndef PATTLIK_TESTS_DIRECT_MODEL_H
#define PATTLIK_TESTS_DIRECT_MODEL_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pattlik_test {

// The arrays of one call of secdb or thrdb, in the layout the exports take.
// The prior fields are used by thrdb only.
struct ModelCall {
    double nobs = 0.0, nvar = 0.0, npat = 0.0, ndraw = 0.0;
    std::vector<double> draws, patrow, ydata, patnvar, patvar;
    std::vector<double> mu0, lambda0;
    double kappa0 = 0.0, nu0 = 0.0;
};

// Per draw: L, the observed-data log-likelihood without the 2*pi constant,
// and P, the prior term (empty when the call carries no prior).
struct DirectScores {
    std::vector<long double> loglik;
    std::vector<long double> prior;
    long double logpost(std::size_t r) const { return loglik[r] + prior[r]; }
};

// Thrown when a matrix the computation needs to factor is not positive definite.
struct NotPositiveDefinite {
    int order;
};

// Scores of draws 1..trunc(ndraw).  Counts are truncated toward zero; the
// log-determinant of pattern k is weighted by patrow[k] - patrow[k-1] as given,
// while trunc of it rows enter the quadratic terms.
DirectScores direct_scores(const ModelCall &call);

// log det of an n x n symmetric positive definite matrix (column by column,
// both triangles filled) by the factor rule: det = m * 10^e, m in [1, 10),
// log det = e * 2.3025851249694824 + ln m.
long double factor_rule_logdet(int n, const std::vector<long double> &a);

struct RandomLayout {
    int p = 1;              // variables
    int q = 1;              // data rows, gap rows included
    int g = 1;              // patterns, each with at least one row
    int m = 1;              // draws
    int gap_rows = 0;       // rows outside every pattern, split before and after them
    int extra_columns = 0;  // columns of draws after the packed covariance, filled with NaN
};

// A random call from a fixed seed: pattern k observes a random ascending
// subset of the variables (pattern 1 all of them), the rows of each pattern
// lie together, unobserved entries, gap rows and unused patvar entries are NaN.
// Every draw's covariance is A A' + p I; the prior is filled in as well.
ModelCall random_call(const RandomLayout &layout, std::uint64_t seed);

// Writes draw r (1-based) of `call`: the mean and the upper triangle of `cov`
// (p x p, column by column).
void set_draw(ModelCall &call, int r, const std::vector<double> &mu,
              const std::vector<double> &cov);

// The draws of a call in the engine's full layout: mean[r*p + j] and both
// triangles of cov[r*p*p + i + j*p].
void full_layout(const ModelCall &call, std::vector<double> &mean, std::vector<double> &cov);

// Flags, q x p column by column, of the data entries that some pattern observes.
std::vector<char> observed_entries(const ModelCall &call);

}  // namespace pattlik_test

#endif
