// Matrix products and the small vector operations of the kit.
#ifndef PATTLIK_LINALG_PRODUCTS_H
#define PATTLIK_LINALG_PRODUCTS_H

namespace pattlik::linalg {

// DMXTXF's shape check: prints the terminal report and returns false unless
// both counts are positive.
bool dmxtxf_shape_ok(int nra, int nca);

// DMXTXF: B = A'A, all nb x nb elements (nb = nca); A is nra x nca.
bool dmxtxf(int nra, int nca, const double *a, int lda, int nb, double *b, int ldb);

// Upper triangle of C = A'A (A is nra x nca), added to C when `accumulate`.
void accumulate_crossproduct(int nra, int nca, const double *a, int lda, bool accumulate, double *c,
                             int ldc);

// Upper triangle of C = C + alpha x x' (C is n x n).
void add_outer_product(int n, double alpha, const double *x, double *c, int ldc);

// Copies the upper triangle of an n x n matrix onto its strict lower triangle.
void mirror_upper(int n, double *a, int lda);

// DMRRRR: C = A B, all nrc x ncc elements; nothing is written when an order is not positive.
void dmrrrr(int nra, int nca, const double *a, int lda, int nrb, int ncb, const double *b, int ldb,
            int nrc, int ncc, double *c, int ldc);

// 0.0 plus x(1), x(1+incx), ... in index order; 0.0 when n <= 0.
double vector_sum(int n, const double *x, int incx);

// The min(rows, cols) diagonal elements of a matrix.
void diagonal_copy(int rows, int cols, const double *a, int lda, double *out);

// sum_ij A(i,j) B(i,j) over two n x n matrices stored whole with leading dimension n;
// for a symmetric A this is trace(A B).
double trace_of_product(int n, const double *a, const double *b);

// x' A x for a symmetric A (upper triangle read); `scratch` holds n doubles.
double quadratic_form(int n, const double *a, int lda, const double *x, double *scratch);

}  // namespace pattlik::linalg

#endif
