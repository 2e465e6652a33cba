// The Cholesky factor of a principal submatrix from the factor of the whole
// matrix, in every lane, by deleting variables instead of factoring afresh
// (Golub and Van Loan, Matrix Computations, 4th ed., Sec. 6.5.2, deleting a
// column of a QR factorisation): with R'R = A, the kept columns R(:, keep)
// still give A_kk = R(:, keep)' R(:, keep); column c of them has entries in
// rows 0 .. keep[c], and Givens rotations of row c with each row below it
// zero column c under the diagonal, row pairs in order, without fill-in.
// The pivots come out non-negative.  A rotation whose sum of squares leaves the
// normal range flags its lane: the caller factors that block afresh.
#ifndef PATTLIK_LINALG_SMALL_FACTOR_DELETE_H
#define PATTLIK_LINALG_SMALL_FACTOR_DELETE_H

#include <cfloat>
#include <cstddef>

#include "lanes.h"

namespace pattlik::linalg {
namespace {

// Multiply-adds of the deletion for the kept variables keep[0 .. m-1]
// (increasing): keep[c] - c rotations zero column c, each about 15 for
// itself and 3 for each of the m - c columns it touches.
inline double factor_delete_cost(int m, const int *keep) {
    double cost = 0.0;
    for (int c = 0; c < m; ++c) cost += static_cast<double>(keep[c] - c) * (3.0 * (m - c) + 15.0);
    return cost;
}

// out (m x m, leading dimension m, upper triangle) from the upper factor r
// (leading dimension ld) and the kept variables keep[0 .. m-1] (increasing);
// h holds (max keep + 1) x m lanes of scratch.  The result has each lane
// whose rotations left the normal range set.
template <class V>
inline LaneMask<V> small_factor_delete(int m, const int *keep, const V *r, std::ptrdiff_t ld, V *h,
                                       V *out) {
    const std::ptrdiff_t mm = m, rows = keep[m - 1] + 1;
    for (std::ptrdiff_t c = 0; c < mm; ++c) {
        const V *from = r + keep[c] * ld;
        V *to = h + c * rows;
        for (std::ptrdiff_t i = 0; i <= keep[c]; ++i) to[i] = from[i];
    }
    LaneMask<V> bad = broadcast<V>(0.0) != broadcast<V>(0.0);
    for (std::ptrdiff_t c = 0; c < mm; ++c) {
        V *hc = h + c * rows;
        for (std::ptrdiff_t i = c + 1; i <= keep[c]; ++i) {
            // Rotate rows c and i so that h(i, c) becomes zero.
            // Rows already zero there rotate by the identity.
            const V a = hc[c], b = hc[i];
            const V squares = a * a + b * b;
            const auto zero = squares == broadcast<V>(0.0);
            const auto normal =
                both(squares >= broadcast<V>(DBL_MIN), squares <= broadcast<V>(DBL_MAX));
            bad = either(bad, negated(either(zero, normal)));
            const V norm = lane_sqrt(normal ? squares : broadcast<V>(1.0));
            const V cs = normal ? a / norm : broadcast<V>(1.0);
            const V sn = normal ? b / norm : broadcast<V>(0.0);
            hc[c] = normal ? norm : a;
            hc[i] = broadcast<V>(0.0);
            for (std::ptrdiff_t j = c + 1; j < mm; ++j) {
                V *hj = h + j * rows;
                const V top = hj[c], bottom = hj[i];
                hj[c] = cs * top + sn * bottom;
                hj[i] = cs * bottom - sn * top;
            }
        }
    }
    for (std::ptrdiff_t j = 0; j < mm; ++j)
        for (std::ptrdiff_t i = 0; i <= j; ++i) out[i + j * mm] = h[i + j * rows];
    return bad;
}

}  // namespace
}  // namespace pattlik::linalg

#endif
