/*
 * Implements the matrix steps of the reference evaluation on column-major arrays, on top of
 * LAPACK, BLAS and the linalg helpers. The factoring routines copy the upper triangle of their
 * input into the output and work there, so the input survives and can be passed to the next
 * routine. Routines that can fail print a report and return false, and the caller is expected to
 * stop; the others return nothing or a plain sum.
 */
#include "reference/kit.h"

#include <cstddef>

#include "linalg/lapack.h"
#include "linalg/products.h"
#include "linalg/spd.h"
#include "report/kit_reports.h"

namespace pattlik::kit {

// dpocon needs 3n doubles and n integers. The order is raised to at least 1 so that the buffers
// are never empty.
SpdWorkspace::SpdWorkspace(int order)
    : work_(3 * static_cast<std::size_t>(order > 0 ? order : 1)),
      iwork_(static_cast<std::size_t>(order > 0 ? order : 1)) {}

bool dlinds(int n, const double *a, int lda, double *ainv, int ldainv, SpdWorkspace &ws) {
    if (n <= 0) {
        report_order_not_positive(n);
        return false;
    }
    double anorm = dlansy_("1", "U", &n, a, &lda, ws.work(), 1, 1);
    linalg::copy_upper(n, a, lda, ainv, ldainv);
    linalg::SpdStatus status = linalg::factor_in_place(n, ainv, ldainv);
    if (status.code != linalg::SpdCode::ok) {
        report_not_positive_definite("DLINDS", status.order);
        return false;
    }
    double rcond = 0.0;
    int info = 0;
    // The estimate needs the norm of the original matrix and its factor, so it has to run before
    // invert_factored overwrites the factor.
    dpocon_("U", &n, ainv, &ldainv, &anorm, &rcond, ws.work(), ws.iwork(), &info, 1);
    linalg::invert_factored(n, ainv, ldainv);
    // The negated test also warns when rcond is NaN. Ill-conditioning is only a warning: the
    // inverse is still returned.
    if (!(rcond > linalg::ill_conditioned_limit)) report_ill_conditioned(rcond);
    return true;
}

bool dlftds(int n, const double *a, int lda, double *fac, int ldfac) {
    if (n <= 0) return true;
    linalg::copy_upper(n, a, lda, fac, ldfac);
    linalg::SpdStatus status = linalg::factor_in_place(n, fac, ldfac);
    if (status.code != linalg::SpdCode::ok) {
        report_not_positive_definite("DLFTDS", status.order);
        return false;
    }
    linalg::mirror_upper(n, fac, ldfac);
    return true;
}

bool dmxtxf_shape_ok(int nra, int nca) {
    if (nra > 0 && nca > 0) return true;
    report_crossproduct_shape(nra, nca);
    return false;
}

bool dmxtxf(int nra, int nca, const double *a, int lda, int nb, double *b, int ldb) {
    if (!dmxtxf_shape_ok(nra, nca)) return false;
    linalg::accumulate_crossproduct(nra, nb, a, lda, false, b, ldb);
    linalg::mirror_upper(nb, b, ldb);
    return true;
}

void dmrrrr(int nra, int nca, const double *a, int lda, int /*nrb*/, int ncb, const double *b,
            int ldb, int /*nrc*/, int /*ncc*/, double *c, int ldc) {
    // Returning here leaves c as it was; past this point the zero factor makes dgemm overwrite c.
    if (nra <= 0 || ncb <= 0 || nca <= 0) return;
    const double one = 1.0, zero = 0.0;
    dgemm_("N", "N", &nra, &ncb, &nca, &one, a, &lda, b, &ldb, &zero, c, &ldc, 1, 1);
}

double vector_sum(int n, const double *x, int incx) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += x[static_cast<std::ptrdiff_t>(i) * incx];
    return sum;
}

void diagonal_copy(int rows, int cols, const double *a, int lda, double *out) {
    int count = rows < cols ? rows : cols;
    for (int i = 0; i < count; ++i) out[i] = a[i + static_cast<std::ptrdiff_t>(i) * lda];
}

void formresid(const double *ydata, int q, int p, const double *mu, double *resid) {
    for (std::ptrdiff_t j = 0; j < p; ++j)
        for (std::ptrdiff_t i = 0; i < q; ++i) resid[i + j * q] = ydata[i + j * q] - mu[j];
}

}  // namespace pattlik::kit
