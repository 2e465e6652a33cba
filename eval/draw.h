// A draw row becomes the mean vector and the upper triangle of the covariance matrix.
#ifndef PATTLIK_EVAL_DRAW_H
#define PATTLIK_EVAL_DRAW_H

namespace pattlik {

// Zeroes all p x p elements of sigma; its strict lower triangle stays zero for the call.
void clearsigma(double *sigma, int p);

// Copies row r (1-based) of the m-row draw matrix into mu and the upper
// triangle of sigma (leading dimension p), bit for bit.
void unpackdraw(const double *draws, int m, int r, int p, double *mu, double *sigma);

// resid(i, j) = ydata(i, j) - mu(j) over all q rows and p variables.
void formresid(const double *ydata, int q, int p, const double *mu, double *resid);

}  // namespace pattlik

#endif
