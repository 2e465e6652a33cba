// Symmetric positive definite matrices: factor, inverse, determinant.
// Each operation reads only the upper triangle of its input and leaves it
// unchanged; none prints: failures come back as a status for the caller to
// report or record.
#ifndef PATTLIK_LINALG_SPD_H
#define PATTLIK_LINALG_SPD_H

#include "determinant_rule.h"

namespace pattlik::linalg {

// Reciprocal 1-norm condition number at or below which an inverse draws a warning (2^-52).
constexpr double ill_conditioned_limit = 0x1p-52;

enum class SpdCode { ok, order_not_positive, not_positive_definite };

struct SpdStatus {
    SpdCode code = SpdCode::ok;
    int order = 0;       // not_positive_definite: the failing leading order (1-based); else n
    double rcond = 0.0;  // ok: the exact 1/(|A|_1 |A^-1|_1)
    bool ill_conditioned() const { return code == SpdCode::ok && !(rcond > ill_conditioned_limit); }
};

// The Cholesky factor R (A = R'R) of the upper triangle of A, in place.  A NaN
// pivot fails like a non-positive one, whatever the BLAS build does with it.
SpdStatus factor_in_place(int n, double *r, int ldr);

// R in the upper triangle of `fac`, both triangles of the inverse in `ainv`,
// and the reciprocal condition number.  `work` holds n doubles.
SpdStatus factor_and_invert(int n, const double *a, int lda, double *fac, int ldfac, double *ainv,
                            int ldainv, double *work);

// Copies the upper triangle of a into b.
void copy_upper(int n, const double *a, int lda, double *b, int ldb);

// Inverse from the upper factor held in `ainv`, both triangles.
void invert_factored(int n, double *ainv, int ldainv);

// det A = mantissa * 10^exponent from the factor, mantissa in [1, 10).
void dlfdds(int n, const double *fac, int ldfac, double &mantissa, double &exponent);

// ln det A = 2 sum ln R_ii, the natural logarithm.
double exact_log_determinant(int n, const double *fac, int ldfac);

}  // namespace pattlik::linalg

#endif
