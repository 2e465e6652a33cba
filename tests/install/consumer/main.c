/* One variable, two rows (10, -20), one draw with mean 0 and variance 100. */
#include <math.h>
#include <pattlik.h>
#include <stdio.h>

/* Exits with 0 only when secdb returns 1 and the score agrees to a relative 1e-14. */
int main(void) {
    double nobs = 2, nvar = 1, npat = 1, ndraw = 1;
    double draws[2] = {0.0, 100.0}, patrow[2] = {1, 3}, ydata[2] = {10, -20};
    double patnvar[1] = {1}, patvar[1] = {1}, loglik[1] = {0};
    /* Squares over variance give (100 + 400) / 100 = 5, each row adds ln 100 = 2 ln 10, and minus
       half the sum is about -7.105. */
    double want = -(5.0 + 2.0 * 2.0 * 2.3025851249694824) * 0.5;
    if (secdb(&nobs, &nvar, &npat, &ndraw, NULL, draws, patrow, ydata, patnvar, patvar, loglik) !=
            1 ||
        fabs(loglik[0] - want) > 1e-14 * fabs(want)) {
        printf("got %.17g, want %.17g\n", loglik[0], want);
        return 1;
    }
    return 0;
}
