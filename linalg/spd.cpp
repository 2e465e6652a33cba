/*
 * Factors a symmetric positive definite matrix through LAPACK and derives the inverse, the
 * reciprocal condition number and the determinant from the factor. Storage is column-major,
 * element (i, j) at i + j * ld. factor_and_invert factors one copy of the input and inverts a
 * second copy of the factor, so both results survive. Inversion and determinants expect the
 * positive diagonal that factor_in_place checks.
 */
#include "spd.h"

#include <cfloat>
#include <cmath>
#include <cstddef>

#include "determinant_rule.h"
#include "lapack.h"
#include "products.h"

namespace pattlik::linalg {
namespace {

// Below this order the unblocked routines are called directly: the blocked
// drivers would only wrap them in tuning queries and recursion, which at
// small orders costs more than the arithmetic.
constexpr int unblocked_below = 32;

}  // namespace

void copy_upper(int n, const double *a, int lda, double *b, int ldb) {
    for (std::ptrdiff_t j = 0; j < n; ++j)
        for (std::ptrdiff_t i = 0; i <= j; ++i) b[i + j * ldb] = a[i + j * lda];
}

SpdStatus factor_in_place(int n, double *r, int ldr) {
    SpdStatus status;
    if (n <= 0) {
        status.code = SpdCode::order_not_positive;
        status.order = n;
        return status;
    }
    int info = 0;
    if (n < unblocked_below)
        dpotf2_("U", &n, r, &ldr, &info, 1);
    else
        dpotrf_("U", &n, r, &ldr, &info, 1);
    // A positive info is the 1-based order of the leading block that failed; only when there is
    // none does the scan below look at the diagonal.
    int failed = info > 0 ? info : 0;
    // Written as !(x > 0) because every comparison with NaN is false: a NaN in the second pivot
    // gives failed = 2.
    for (int j = 0; failed == 0 && j < n; ++j)
        if (!(r[j + static_cast<std::ptrdiff_t>(j) * ldr] > 0.0)) failed = j + 1;
    status.order = failed ? failed : n;
    if (failed) status.code = SpdCode::not_positive_definite;
    return status;
}

// Runs R^-1, then R^-1 R^-T, in the same storage: for n = 1, R = 2 becomes 0.5, then 0.25. info is
// not passed on.
void invert_factored(int n, double *ainv, int ldainv) {
    int info = 0;
    if (n < unblocked_below) {
        dtrti2_("U", "N", &n, ainv, &ldainv, &info, 1, 1);
        dlauu2_("U", &n, ainv, &ldainv, &info, 1);
    } else {
        dpotri_("U", &n, ainv, &ldainv, &info, 1);
    }
    mirror_upper(n, ainv, ldainv);
}

SpdStatus factor_and_invert(int n, const double *a, int lda, double *fac, int ldfac, double *ainv,
                            int ldainv, double *work) {
    if (n > 0) copy_upper(n, a, lda, fac, ldfac);
    SpdStatus status = factor_in_place(n, fac, ldfac);
    // On failure ainv is not written and rcond keeps its 0.
    if (status.code != SpdCode::ok) return status;
    copy_upper(n, fac, ldfac, ainv, ldainv);
    invert_factored(n, ainv, ldainv);
    // The norm is taken from a itself, so fac and ainv must not overlap it. For diag(1, 4) the
    // norms are 4 and 1, giving rcond 0.25.
    double anorm = dlansy_("1", "U", &n, a, &lda, work, 1, 1);
    double inorm = dlansy_("1", "U", &n, ainv, &ldainv, work, 1, 1);
    status.rcond = 1.0 / (anorm * inorm);
    return status;
}

void dlfdds(int n, const double *fac, int ldfac, double &mantissa, double &exponent) {
    mantissa = 1.0;
    exponent = 0.0;
    for (int i = 0; i < n; ++i)
        dlfdds_step(fac[i + static_cast<std::ptrdiff_t>(i) * ldfac], mantissa, exponent);
}

// Summing logarithms avoids the overflow or underflow of a plain product; a diagonal of (1, 2)
// gives 2 ln 2 = ln 4.
double exact_log_determinant(int n, const double *fac, int ldfac) {
    double sum = 0.0;
    for (std::ptrdiff_t i = 0; i < n; ++i) sum += std::log(fac[i + i * ldfac]);
    return 2.0 * sum;
}

}  // namespace pattlik::linalg
