/* A host as Microsoft's tools build it: compiled for the MSVC target,
 * linked with pattlik.lib by an MSVC-compatible linker with /SAFESEH and no
 * C run-time, so it has no start-up code and `entry` is the process entry
 * point; its return value is the exit status.  0 when both exports gave the
 * worked example's scores: one variable, rows (10, -20), mean 0, variance
 * 100, and for thrdb mu0 1, kappa0 0.5, nu0 3, lambda0 2. */
#include <pattlik.h>

int _fltused = 0; /* what the C run-time would define for code using doubles */

static int close_to(double actual, double expected) {
    double error = actual - expected, scale = expected;
    if (error < 0) error = -error;
    if (scale < 0) scale = -scale;
    return error <= 1e-14 * scale;
}

int __stdcall entry(void) {
    const double nobs = 2, nvar = 1, npat = 1, ndraw = 1, kappa0 = 0.5, nu0 = 3;
    const double draws[2] = {0, 100}, patrow[2] = {1, 3}, ydata[2] = {10, -20};
    const double patnvar[1] = {1}, patvar[1] = {1}, mu0[1] = {1}, lambda0[1] = {2};
    const double ln10_factor = 2.3025851249694824;
    /* logdet 100 = 2 ln 10 by the factor rule; the sum of squares is 500. */
    const double loglik = -0.5 * (2 * 2 * ln10_factor + 500.0 / 100);
    const double prior = -0.5 * ((3 + 1 + 2) * 2 * ln10_factor + (2 + 0.5 * 1 * 1) / 100);
    double out[2] = {0, -4242.125};
    if (secdb(&nobs, &nvar, &npat, &ndraw, 0, draws, patrow, ydata, patnvar, patvar, out) != 1 ||
        !close_to(out[0], loglik) || out[1] != -4242.125)
        return 1;
    if (thrdb(&nobs, &nvar, &npat, &ndraw, 0, draws, patrow, ydata, patnvar, patvar, mu0, &kappa0,
              &nu0, lambda0, out) != 1 ||
        !close_to(out[0], loglik + prior) || out[1] != -4242.125)
        return 2;
    return 0;
}
