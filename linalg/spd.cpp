#include "spd.h"

#include <cfloat>
#include <cmath>
#include <cstddef>

#include "lapack.h"
#include "products.h"
#include "report.h"

namespace pattlik::linalg {
namespace {

const char *const not_positive_definite =
    "The leading %(I1) by %(I1) submatrix of the input matrix is not positive definite.";
const char *const order_not_positive =
    "The order of the matrix must be positive while N = %(i1) is given.";
const char *const too_ill_conditioned =
    "The matrix is too ill-conditioned. An estimate of the reciprocal of its L1 condition "
    "number is RCOND = %(D1).  The inverse might not be accurate.";

// ln 10 rounded to single precision, carried in double.
constexpr double ln10_single = 2.3025851249694824;

// Below this order the unblocked routines are called directly: the blocked
// drivers would only wrap them in tuning queries and recursion, which at
// small orders costs more than the arithmetic.
constexpr int unblocked_below = 32;

void copy_upper(int n, const double *a, int lda, double *b, int ldb) {
    for (int j = 0; j < n; ++j)
        for (int i = 0; i <= j; ++i)
            b[i + static_cast<std::ptrdiff_t>(j) * ldb] =
                a[i + static_cast<std::ptrdiff_t>(j) * lda];
}

bool order_is_positive(int n) {
    if (n > 0) return true;
    print_report(ReportType::terminal, 1, "DLINDS", expand_message(order_not_positive, {{n}}));
    return false;
}

// Cholesky factor of the upper triangle, in place.  A NaN pivot fails like a
// non-positive one, also with BLAS builds whose factorisation lets it through.
bool factor_in_place(int n, double *r, int ldr, const char *op) {
    int info = 0;
    if (n < unblocked_below)
        dpotf2_("U", &n, r, &ldr, &info, 1);
    else
        dpotrf_("U", &n, r, &ldr, &info, 1);
    int failed = info > 0 ? info : 0;
    for (int j = 0; failed == 0 && j < n; ++j)
        if (!(r[j + static_cast<std::ptrdiff_t>(j) * ldr] > 0.0)) failed = j + 1;
    if (failed == 0) return true;
    print_report(ReportType::fatal, 2, op,
                 expand_message(not_positive_definite, {{failed, failed}}));
    return false;
}

// Inverse from the upper factor held in `ainv`, both triangles.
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

// A condition number that is not even a number counts as ill-conditioned.
void warn_if_ill_conditioned(double rcond) {
    if (rcond > ill_conditioned_limit) return;
    ReportValues values;
    values.real = rcond;
    print_report(ReportType::warning, 1, "DLINDS", expand_message(too_ill_conditioned, values));
}

void normalise(double &mantissa, double &exponent) {
    if (mantissa == 0.0 || !std::isfinite(mantissa)) return;
    while (mantissa < 1.0) {
        mantissa *= 10.0;
        exponent -= 1.0;
    }
    while (mantissa >= 10.0) {
        mantissa /= 10.0;
        exponent += 1.0;
    }
}

}  // namespace

SpdWorkspace::SpdWorkspace(int order)
    : work_(3 * static_cast<std::size_t>(order > 0 ? order : 1)),
      iwork_(static_cast<std::size_t>(order > 0 ? order : 1)) {}

bool dlinds(int n, const double *a, int lda, double *ainv, int ldainv, SpdWorkspace &ws) {
    if (!order_is_positive(n)) return false;
    double anorm = dlansy_("1", "U", &n, a, &lda, ws.work(), 1, 1);
    copy_upper(n, a, lda, ainv, ldainv);
    if (!factor_in_place(n, ainv, ldainv, "DLINDS")) return false;
    double rcond = 0.0;
    int info = 0;
    dpocon_("U", &n, ainv, &ldainv, &anorm, &rcond, ws.work(), ws.iwork(), &info, 1);
    invert_factored(n, ainv, ldainv);
    warn_if_ill_conditioned(rcond);
    return true;
}

bool dlftds(int n, const double *a, int lda, double *fac, int ldfac) {
    if (n <= 0) return true;
    copy_upper(n, a, lda, fac, ldfac);
    if (!factor_in_place(n, fac, ldfac, "DLFTDS")) return false;
    mirror_upper(n, fac, ldfac);
    return true;
}

void dlfdds(int n, const double *fac, int ldfac, double &mantissa, double &exponent) {
    mantissa = 1.0;
    exponent = 0.0;
    for (int i = 0; i < n; ++i) {
        double f = fac[i + static_cast<std::ptrdiff_t>(i) * ldfac];
        double product = (f * f) * mantissa;
        if (f == 0.0 || (product >= DBL_MIN && product <= DBL_MAX)) {
            mantissa = product;
            normalise(mantissa, exponent);
        } else {
            // The square alone would leave the double range: bring the pivot in
            // twice, by magnitude, since only its square counts.
            double magnitude = std::fabs(f);
            mantissa = magnitude * mantissa;
            normalise(mantissa, exponent);
            mantissa = magnitude * mantissa;
            normalise(mantissa, exponent);
        }
        if (mantissa == 0.0 || !std::isfinite(mantissa)) break;
    }
}

bool factor_and_invert(int n, const double *a, int lda, double *fac, int ldfac, double *ainv,
                       int ldainv, double *work) {
    if (!order_is_positive(n)) return false;
    copy_upper(n, a, lda, fac, ldfac);
    if (!factor_in_place(n, fac, ldfac, "DLINDS")) return false;
    copy_upper(n, fac, ldfac, ainv, ldainv);
    invert_factored(n, ainv, ldainv);
    double anorm = dlansy_("1", "U", &n, a, &lda, work, 1, 1);
    double inorm = dlansy_("1", "U", &n, ainv, &ldainv, work, 1, 1);
    warn_if_ill_conditioned(1.0 / (anorm * inorm));
    return true;
}

double log_determinant(double mantissa, double exponent) {
    return exponent * ln10_single + std::log(mantissa);
}

}  // namespace pattlik::linalg
