// Inverse of a small factored block in every lane: first R^-1 by columns
// (Higham, Accuracy and Stability of Numerical Algorithms, 2nd ed., Sec. 14.2,
// method 1: x_jj = 1/r_jj, x_ij = -(sum_{i<=k<j} x_ik r_kj) x_jj), then the
// upper triangle of A^-1 = R^-1 R^-T, s_ij = sum_{k>=j} x_ik x_jk for i <= j.
// Both sums run in increasing k, built from whole columns (axpy and rank-one
// updates) so that no inner loop strides across columns: a stride of a
// power of two bytes keeps missing the cache at orders such as 64.
#ifndef PATTLIK_LINALG_SMALL_INVERSE_H
#define PATTLIK_LINALG_SMALL_INVERSE_H

#include <cstddef>

#include "lanes.h"

namespace pattlik::linalg {
namespace {

// x (n x n, leading dimension n): R^-1 from the upper factor r (leading dimension ld).
template <class V>
inline void small_triangular_inverse(int n, const V *r, std::ptrdiff_t ld, V *x) {
    const std::ptrdiff_t m = n;
    for (std::ptrdiff_t j = 0; j < m; ++j) {
        const V *rj = r + j * ld;
        V *xj = x + j * m;
        // xj[i] collects sum_{i<=k<j} x_ik r_kj, its first term at k = i.
        for (std::ptrdiff_t k = 0; k < j; ++k) {
            const V *xk = x + k * m;
            const V rkj = rj[k];
            for (std::ptrdiff_t i = 0; i < k; ++i) xj[i] = xj[i] + xk[i] * rkj;
            xj[k] = xk[k] * rkj;
        }
        const V diag = broadcast<V>(1.0) / rj[j];
        for (std::ptrdiff_t i = 0; i < j; ++i) xj[i] = -(xj[i] * diag);
        xj[j] = diag;
    }
}

// Upper triangle of s = X X' (n x n, leading dimension n) for an upper triangular X.
template <class V>
inline void small_upper_gram(int n, const V *x, V *s) {
    const std::ptrdiff_t m = n;
    // Column k of X adds x_ik x_jk to s_ij for i <= j <= k; s_ij's first term is at k = j.
    for (std::ptrdiff_t k = 0; k < m; ++k) {
        const V *xk = x + k * m;
        for (std::ptrdiff_t j = 0; j < k; ++j) {
            const V xjk = xk[j];
            V *sj = s + j * m;
            for (std::ptrdiff_t i = 0; i <= j; ++i) sj[i] = sj[i] + xk[i] * xjk;
        }
        const V xkk = xk[k];
        V *sk = s + k * m;
        for (std::ptrdiff_t i = 0; i <= k; ++i) sk[i] = xk[i] * xkk;
    }
}

}  // namespace
}  // namespace pattlik::linalg

#endif
