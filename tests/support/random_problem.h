// Random problems of a given shape, generated from a fixed seed.
#ifndef PATTLIK_TESTS_RANDOM_PROBLEM_H
#define PATTLIK_TESTS_RANDOM_PROBLEM_H

#include <cstdint>
#include <string>
#include <vector>

namespace pattlik_test {

struct Shape {
    std::string name;
    int p, q, g, m;
    double keep = 0.6;         // chance that a pattern (other than the first) observes a variable
    double correlation = 0.0;  // the first half of the draws: (1 - c) C + c 11', C as the others
};

// The arrays of one call, prior included, in the layout the exports take.
struct Problem {
    double nobs, nvar, npat, ndraw;
    std::vector<double> draws, patrow, ydata, patnvar, patvar;
    std::vector<double> mu0, lambda0;
    double kappa0 = 0.5, nu0 = 0.0;
};

// Pattern 1 observes every variable; the others random non-empty subsets.
// Rows are split among the patterns; draws have well-conditioned covariances
// unless the shape asks for correlated ones.
Problem make_problem(const Shape &shape, std::uint64_t seed);

}  // namespace pattlik_test

#endif
