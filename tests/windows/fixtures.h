/* Random calls and their expected scores, as make_fixtures writes them. */
#ifndef PATTLIK_TESTS_WINDOWS_FIXTURES_H
#define PATTLIK_TESTS_WINDOWS_FIXTURES_H

enum { FIXTURE_ARRAYS = 7 };

struct fixture {
    double nobs, nvar, npat, ndraw, kappa0, nu0;
    /* draws patrow ydata patnvar patvar mu0 lambda0 */
    double *arrays[FIXTURE_ARRAYS];
    double *loglik, *logpost; /* ndraw each */
};

/* Reads every call in the file; returns their number, or -1 on a malformed file. */
int read_fixtures(const char *path, struct fixture **calls);

#endif
