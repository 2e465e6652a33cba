// Missing values drawn from their conditional normal given each row's
// observed values, or set to the conditional means.
#ifndef PATTLIK_EVAL_IMPUTE_H
#define PATTLIK_EVAL_IMPUTE_H

#include <cstdint>

namespace pattlik {

// y and out: q x p with leading dimensions ld and ld_out; sigma p x p, upper
// triangle read; sigma must be positive definite.  Each row draws from a
// stream of its own, seeded from `seed` and the row's number.  False when a
// conditional covariance is not positive definite in rounding (sigma nearly
// singular); out is then incomplete.
bool impute_rows(const double *y, std::int64_t q, int p, std::int64_t ld, const double *mu,
                 const double *sigma, std::uint64_t seed, bool conditional_mean, double *out,
                 std::int64_t ld_out);

}  // namespace pattlik

#endif
