// Inverse of a small factored block in every lane: first R^-1 by columns
// (Higham, Accuracy and Stability of Numerical Algorithms, 2nd ed., Sec. 14.2,
// method 1: x_jj = 1/r_jj, x_ij = -(sum_{i<=k<j} x_ik r_kj) x_jj), then the
// upper triangle of A^-1 = R^-1 R^-T, s_ij = sum_{k>=j} x_ik x_jk for i <= j.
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
        const V diag = broadcast<V>(1.0) / rj[j];
        xj[j] = diag;
        for (std::ptrdiff_t i = 0; i < j; ++i) {
            V s = x[i + i * m] * rj[i];
            for (std::ptrdiff_t k = i + 1; k < j; ++k) s = s + x[i + k * m] * rj[k];
            xj[i] = -(s * diag);
        }
    }
}

// Upper triangle of s = X X' (n x n, leading dimension n) for an upper triangular X.
template <class V>
inline void small_upper_gram(int n, const V *x, V *s) {
    const std::ptrdiff_t m = n;
    for (std::ptrdiff_t j = 0; j < m; ++j)
        for (std::ptrdiff_t i = 0; i <= j; ++i) {
            V sum = x[i + j * m] * x[j + j * m];
            for (std::ptrdiff_t k = j + 1; k < m; ++k) sum = sum + x[i + k * m] * x[j + k * m];
            s[i + j * m] = sum;
        }
}

}  // namespace
}  // namespace pattlik::linalg

#endif
