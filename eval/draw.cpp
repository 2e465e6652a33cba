/*
 * Unpacks a draw stored as one row of a column-major matrix, stepping ld elements from each value
 * to the next.
 */
#include "draw.h"

namespace pattlik {

void clear_sigma(double *sigma, int p) {
    std::ptrdiff_t n = p > 0 ? static_cast<std::ptrdiff_t>(p) * p : 0;
    for (std::ptrdiff_t i = 0; i < n; ++i) sigma[i] = 0.0;
}

void unpack_draw(const double *draws, std::ptrdiff_t ld, std::ptrdiff_t r, int p, double *mu,
                 double *sigma) {
    const double *row = draws + r;
    std::ptrdiff_t column = 0;
    for (int j = 0; j < p; ++j) mu[j] = row[column++ * ld];
    // For p = 2 the row holds mu[0], mu[1], then sigma elements (0,0), (0,1), (1,1).
    for (std::ptrdiff_t j = 0; j < p; ++j)
        for (std::ptrdiff_t i = 0; i <= j; ++i) sigma[i + j * p] = row[column++ * ld];
}

}  // namespace pattlik
