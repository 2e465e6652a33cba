/*
 * Thin wrappers that pass by-value arguments to Fortran BLAS by pointer, over column-major
 * storage, and do nothing or return zero for empty sizes. The two update routines write the upper
 * triangle alone, so mirror_upper must run before trace_of_product reads such a result whole.
 */
#include "products.h"

#include <cstddef>

#include "lapack.h"

namespace pattlik::linalg {
void accumulate_crossproduct(int nra, int nca, const double *a, int lda, bool accumulate, double *c,
                             int ldc) {
    if (nra <= 0 || nca <= 0) return;
    const double one = 1.0, beta = accumulate ? 1.0 : 0.0;
    // C's order nca goes before nra; with beta zero, c is overwritten unread and may start
    // uninitialised.
    dsyrk_("U", "T", &nca, &nra, &one, a, &lda, &beta, c, &ldc, 1, 1);
}

void add_outer_product(int n, double alpha, const double *x, double *c, int ldc) {
    if (n <= 0) return;
    int inc = 1;
    dsyr_("U", &n, &alpha, x, &inc, c, &ldc, 1);
}

void mirror_upper(int n, double *a, int lda) {
    for (std::ptrdiff_t j = 0; j < n; ++j)
        for (std::ptrdiff_t i = j + 1; i < n; ++i) a[i + j * lda] = a[j + i * lda];
}

double trace_of_product(int n, const double *a, const double *b) {
    if (n <= 0) return 0.0;
    int one = 1;
    // 46340 squared is 2147395600 and fits a 32-bit int; 46341 squared does not.
    if (n <= 46340) {
        int count = n * n;
        return ddot_(&count, a, &one, b, &one);
    }
    double sum = 0.0;  // n * n would overflow the BLAS integer: go column by column
    for (std::ptrdiff_t j = 0; j < n; ++j) sum += ddot_(&n, a + j * n, &one, b + j * n, &one);
    return sum;
}

double quadratic_form(int n, const double *a, int lda, const double *x, double *scratch) {
    if (n <= 0) return 0.0;
    const double one = 1.0, zero = 0.0;
    int inc = 1;
    dsymv_("U", &n, &one, a, &lda, x, &inc, &zero, scratch, &inc, 1);
    return ddot_(&n, x, &inc, scratch, &inc);
}

}  // namespace pattlik::linalg
