// The caller's arguments of one call, and the counts read from them.
#ifndef PATTLIK_EVAL_CALL_H
#define PATTLIK_EVAL_CALL_H

#include <cstddef>

namespace pattlik {

struct CallArgs {
    const double *nobs;
    const double *nvar;
    const double *npat;
    const double *ndraw;
    const double *draws;
    const double *patrow;
    const double *ydata;
    const double *patnvar;
    const double *patvar;
};

struct PriorArgs {
    const double *mu0;
    const double *kappa0;
    const double *nu0;
    const double *lambda0;
};

// q rows, p variables, g patterns, M draws, each truncated toward zero.
struct Counts {
    int q = 0;
    int p = 0;
    int g = 0;
    int draws = 0;
};

// Array lengths from counts: a count below one sizes nothing.
inline std::size_t length_of(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }
inline std::size_t square_of(int n) { return length_of(n) * length_of(n); }

}  // namespace pattlik

#endif
