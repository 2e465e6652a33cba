// 1-norm of a small symmetric block held in its upper triangle, in every
// lane: the largest column sum of magnitudes.  With it the reciprocal
// condition number 1/(|A|_1 |A^-1|_1) costs two passes over the triangles.
#ifndef PATTLIK_LINALG_SMALL_RCOND_H
#define PATTLIK_LINALG_SMALL_RCOND_H

#include <cstddef>

#include "lanes.h"

namespace pattlik::linalg {
namespace {

// `colsum` holds n lanes of scratch.  A NaN anywhere gives NaN.
template <class V>
inline V small_symmetric_one_norm(int n, const V *a, std::ptrdiff_t ld, V *colsum) {
    const std::ptrdiff_t m = n;
    for (std::ptrdiff_t j = 0; j < m; ++j) colsum[j] = broadcast<V>(0.0);
    for (std::ptrdiff_t j = 0; j < m; ++j) {
        V sum = broadcast<V>(0.0);
        for (std::ptrdiff_t i = 0; i < j; ++i) {
            const V v = lane_abs(a[i + j * ld]);
            sum = sum + v;
            colsum[i] = colsum[i] + v;
        }
        colsum[j] = colsum[j] + (sum + lane_abs(a[j + j * ld]));
    }
    // The largest column sum, a NaN taken as it comes (as dlansy does).
    V norm = broadcast<V>(0.0);
    for (std::ptrdiff_t j = 0; j < m; ++j) {
        const V c = colsum[j];
        norm = either(norm < c, c != c) ? c : norm;
    }
    return norm;
}

// 1/(|A|_1 |A^-1|_1) from both norms.
template <class V>
inline V small_rcond(V anorm, V inorm) {
    return broadcast<V>(1.0) / (anorm * inorm);
}

}  // namespace
}  // namespace pattlik::linalg

#endif
