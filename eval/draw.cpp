#include "draw.h"

#include <cstddef>

namespace pattlik {

void clearsigma(double *sigma, int p) {
    std::ptrdiff_t n = p > 0 ? static_cast<std::ptrdiff_t>(p) * p : 0;
    for (std::ptrdiff_t i = 0; i < n; ++i) sigma[i] = 0.0;
}

void unpackdraw(const double *draws, int m, int r, int p, double *mu, double *sigma) {
    const double *row = draws + (r - 1);
    std::ptrdiff_t stride = m, column = 0;
    for (int j = 0; j < p; ++j) mu[j] = row[column++ * stride];
    for (std::ptrdiff_t j = 0; j < p; ++j)
        for (std::ptrdiff_t i = 0; i <= j; ++i) sigma[i + j * p] = row[column++ * stride];
}

void formresid(const double *ydata, int q, int p, const double *mu, double *resid) {
    for (std::ptrdiff_t j = 0; j < p; ++j)
        for (std::ptrdiff_t i = 0; i < q; ++i) resid[i + j * q] = ydata[i + j * q] - mu[j];
}

}  // namespace pattlik
