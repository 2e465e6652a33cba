// The kit operations as the plain reference evaluation calls them: each one
// prints its own report, as the exports' reports read, and returns false
// when the call must be abandoned.
#ifndef PATTLIK_TESTS_REFERENCE_KIT_H
#define PATTLIK_TESTS_REFERENCE_KIT_H

#include <vector>

namespace pattlik::kit {

// Scratch of the LINPACK-style condition estimate, for orders up to `order`.
class SpdWorkspace {
public:
    explicit SpdWorkspace(int order);
    double *work() { return work_.data(); }
    int *iwork() { return iwork_.data(); }

private:
    std::vector<double> work_;
    std::vector<int> iwork_;
};

// DLINDS: both triangles of the inverse; warns when the condition estimate is at most 2^-52.
bool dlinds(int n, const double *a, int lda, double *ainv, int ldainv, SpdWorkspace &ws);

// DLFTDS: A = R'R; R in the upper, R' in the strict lower triangle of `fac`.
bool dlftds(int n, const double *a, int lda, double *fac, int ldfac);

// DMXTXF's shape check, with its terminal report.
bool dmxtxf_shape_ok(int nra, int nca);

// DMXTXF: B = A'A, all nb x nb elements (nb = nca).
bool dmxtxf(int nra, int nca, const double *a, int lda, int nb, double *b, int ldb);

// DMRRRR: C = A B; nothing is written when an order is not positive.
void dmrrrr(int nra, int nca, const double *a, int lda, int nrb, int ncb, const double *b, int ldb,
            int nrc, int ncc, double *c, int ldc);

// 0.0 plus x(1), x(1+incx), ... in index order; 0.0 when n <= 0.
double vector_sum(int n, const double *x, int incx);

// The min(rows, cols) diagonal elements of a matrix.
void diagonal_copy(int rows, int cols, const double *a, int lda, double *out);

// resid(i, j) = ydata(i, j) - mu(j) over all q rows and p variables.
void formresid(const double *ydata, int q, int p, const double *mu, double *resid);

}  // namespace pattlik::kit

#endif
