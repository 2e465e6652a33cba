// Fortran LAPACK and BLAS routines the library calls (LP64 integers, hidden string lengths).
#ifndef PATTLIK_LINALG_LAPACK_H
#define PATTLIK_LINALG_LAPACK_H

#include <cstddef>

extern "C" {
// The trailing size_t is the hidden length of uplo, passed by value after all other arguments. A
// positive info is the order of the first leading minor that is not positive definite, and the
// factorisation stops there.
void dpotrf_(const char *uplo, const int *n, double *a, const int *lda, int *info, std::size_t);
void dpotf2_(const char *uplo, const int *n, double *a, const int *lda, int *info, std::size_t);
// Inverts the triangle in place without testing for a zero on the diagonal, so the caller must
// rule that out.
void dtrti2_(const char *uplo, const char *diag, const int *n, double *a, const int *lda, int *info,
             std::size_t, std::size_t);
// Forms U U' or L' L in place; applied to an inverted Cholesky factor, this gives the inverse of
// the factored matrix.
void dlauu2_(const char *uplo, const int *n, double *a, const int *lda, int *info, std::size_t);
// Expects the Cholesky factor in a, not the matrix itself, and fills one triangle of the inverse.
void dpotri_(const char *uplo, const int *n, double *a, const int *lda, int *info, std::size_t);
// Takes the factor in a but the 1-norm of the original matrix in anorm, so compute that norm
// before factoring overwrites it.
void dpocon_(const char *uplo, const int *n, const double *a, const int *lda, const double *anorm,
             double *rcond, double *work, int *iwork, int *info, std::size_t);
double dlansy_(const char *norm, const char *uplo, const int *n, const double *a, const int *lda,
               double *work, std::size_t, std::size_t);
void dsyrk_(const char *uplo, const char *trans, const int *n, const int *k, const double *alpha,
            const double *a, const int *lda, const double *beta, double *c, const int *ldc,
            std::size_t, std::size_t);
void dgemm_(const char *transa, const char *transb, const int *m, const int *n, const int *k,
            const double *alpha, const double *a, const int *lda, const double *b, const int *ldb,
            const double *beta, double *c, const int *ldc, std::size_t, std::size_t);
void dsymv_(const char *uplo, const int *n, const double *alpha, const double *a, const int *lda,
            const double *x, const int *incx, const double *beta, double *y, const int *incy,
            std::size_t);
void dsyr_(const char *uplo, const int *n, const double *alpha, const double *x, const int *incx,
           double *a, const int *lda, std::size_t);
double ddot_(const int *n, const double *x, const int *incx, const double *y, const int *incy);
}

#endif
