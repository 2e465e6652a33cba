// Cholesky factor of a small block in every lane at once: the row-oriented
// form of the unblocked algorithm (Golub and Van Loan, Matrix Computations,
// 4th ed., Alg. 4.2.1 by rows): r_jj = sqrt(a_jj - sum_k<j r_kj^2), then row j
// right of the diagonal, (a_jc - sum_k<j r_kj r_kc) / r_jj.  A pivot that is
// not positive (a NaN too) fails that lane at order j + 1; the lane goes on
// with a unit pivot so that nothing traps, its values meaningless.
#ifndef PATTLIK_LINALG_SMALL_CHOLESKY_H
#define PATTLIK_LINALG_SMALL_CHOLESKY_H

#include <cstddef>

#include "lanes.h"

namespace pattlik::linalg {
namespace {

// Upper triangle of r (n x n, leading dimension ld) factored in place; the
// result holds each lane's failing leading order, 0 where it succeeded.
template <class V>
inline V small_cholesky_orders(int n, V *r, std::ptrdiff_t ld) {
    const V zero = broadcast<V>(0.0), one = broadcast<V>(1.0);
    V failed = zero;
    for (std::ptrdiff_t j = 0; j < n; ++j) {
        V *cj = r + j * ld;
        V d = cj[j];
        for (std::ptrdiff_t k = 0; k < j; ++k) d = d - cj[k] * cj[k];
        const auto bad = negated(d > zero);
        failed = both(bad, failed == zero) ? broadcast<V>(static_cast<double>(j + 1)) : failed;
        d = bad ? one : d;
        const V pivot = lane_sqrt(d);
        cj[j] = pivot;
        const V scale = one / pivot;
        for (std::ptrdiff_t c = j + 1; c < n; ++c) {
            V *cc = r + c * ld;
            V s = cc[j];
            for (std::ptrdiff_t k = 0; k < j; ++k) s = s - cj[k] * cc[k];
            cc[j] = s * scale;
        }
    }
    return failed;
}

}  // namespace
}  // namespace pattlik::linalg

#endif
