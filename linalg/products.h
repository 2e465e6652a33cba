// Matrix products and the small vector operations of the kit.
#ifndef PATTLIK_LINALG_PRODUCTS_H
#define PATTLIK_LINALG_PRODUCTS_H

namespace pattlik::linalg {

// Upper triangle of C = A'A (A is nra x nca), added to C when `accumulate`.
void accumulate_crossproduct(int nra, int nca, const double *a, int lda, bool accumulate, double *c,
                             int ldc);

// Upper triangle of C = C + alpha x x' (C is n x n).
void add_outer_product(int n, double alpha, const double *x, double *c, int ldc);

// Copies the upper triangle of an n x n matrix onto its strict lower triangle.
void mirror_upper(int n, double *a, int lda);

// sum_ij A(i,j) B(i,j) over two n x n matrices stored whole with leading dimension n;
// for a symmetric A this is trace(A B).
double trace_of_product(int n, const double *a, const double *b);

// x' A x for a symmetric A (upper triangle read); `scratch` holds n doubles.
double quadratic_form(int n, const double *a, int lda, const double *x, double *scratch);

}  // namespace pattlik::linalg

#endif
