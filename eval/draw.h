// A draw row of the exports' packed layout becomes the mean vector and the
// upper triangle of the covariance matrix.
#ifndef PATTLIK_EVAL_DRAW_H
#define PATTLIK_EVAL_DRAW_H

#include <cstddef>

namespace pattlik {

// Zeroes all p x p elements of sigma; its strict lower triangle stays zero.
void clear_sigma(double *sigma, int p);

// Copies row r (0-based) of the draw matrix (leading dimension ld) into mu and
// the upper triangle of sigma (leading dimension p), bit for bit.
void unpack_draw(const double *draws, std::ptrdiff_t ld, std::ptrdiff_t r, int p, double *mu,
                 double *sigma);

}  // namespace pattlik

#endif
