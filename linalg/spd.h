// Symmetric positive definite matrices: inverse, Cholesky factor, determinant.
// Each operation reads only the upper triangle of its input and leaves it unchanged.
// Operations that can fail print their report and return false when the call
// must be abandoned.
#ifndef PATTLIK_LINALG_SPD_H
#define PATTLIK_LINALG_SPD_H

#include <vector>

namespace pattlik::linalg {

// Scratch of the condition estimate, reserved once per call for orders up to `order`.
class SpdWorkspace {
public:
    explicit SpdWorkspace(int order);
    double *work() { return work_.data(); }
    int *iwork() { return iwork_.data(); }

private:
    std::vector<double> work_;
    std::vector<int> iwork_;
};

// Reciprocal 1-norm condition number at or below which an inverse draws a warning (2^-52).
constexpr double ill_conditioned_limit = 0x1p-52;

// DLINDS: both triangles of the inverse into `ainv`; warns when the reciprocal
// condition estimate is at most 2^-52.
bool dlinds(int n, const double *a, int lda, double *ainv, int ldainv, SpdWorkspace &ws);

// DLFTDS: A = R'R; R in the upper, R' in the strict lower triangle of `fac`.
bool dlftds(int n, const double *a, int lda, double *fac, int ldfac);

// DLFDDS: det A = mantissa * 10^exponent from the factor, mantissa in [1, 10).
void dlfdds(int n, const double *fac, int ldfac, double &mantissa, double &exponent);

// One factorisation serving everything DLINDS and DLFTDS give: R in the upper
// triangle of `fac`, both triangles of the inverse in `ainv`, reports under
// DLINDS's name; the warning uses the exact reciprocal 1-norm condition number.
// `work` holds n doubles.
bool factor_and_invert(int n, const double *a, int lda, double *fac, int ldfac, double *ainv,
                       int ldainv, double *work);

// ln det from the mantissa/exponent pair, with the single-precision ln 10 that
// scores have always been computed with.
double log_determinant(double mantissa, double exponent);

}  // namespace pattlik::linalg

#endif
