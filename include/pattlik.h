/*
 * pattlik — scores of normal-model parameter draws against data with
 * missing values, grouped by missing-data pattern.
 *
 * Two functions.  Every argument is the address of caller-owned storage and
 * every scalar or array element is an IEEE 754 double, counts and indices
 * included.  Counts are read by truncation toward zero (3.9 -> 3, -3.9 -> -3)
 * whatever rounding mode the caller has set; the floating-point control
 * settings are left as found.
 *
 * Notation: q = trunc(*nobs), p = trunc(*nvar), g = trunc(*npat),
 * M = trunc(*ndraw).  Matrices are stored column by column; element (i, j),
 * 1-based, of a matrix with leading dimension L is at offset
 * (i - 1) + (j - 1) * L.
 *
 * Shared arguments 1 to 10 (read only, never written):
 *   nobs    scalar  q, number of data rows; leading dimension of ydata.
 *   nvar    scalar  p, number of variables.
 *   npat    scalar  g, number of missing-data patterns; leading dimension
 *                   of patvar.
 *   ndraw   scalar  M, number of draws; leading dimension of draws.
 *                   Draws 1 to M are scored.  The four counts are checked
 *                   first, whatever M: one that is NaN or outside the
 *                   32-bit signed range is refused with a TERMINAL report
 *                   and the call returns 0.  Otherwise, with M <= 0 nothing
 *                   is scored, nothing is read beyond the four counts and
 *                   the call returns 1.
 *   spare   any     never read or dereferenced; NULL is fine.
 *   draws   M x (p + p(p+1)/2), leading dimension M.  Row r is draw r:
 *                   columns 1..p the mean vector, then the upper triangle of
 *                   the covariance matrix packed by columns: element (i, j),
 *                   i <= j, in column p + j(j-1)/2 + i.  Further columns are
 *                   never read.
 *   patrow  g + 1   pattern k covers ydata rows patrow[k-1] .. patrow[k]-1
 *                   (1-based).  Its row count n_k = patrow[k] - patrow[k-1]
 *                   weights the log-determinant unrounded; trunc(n_k) rows
 *                   enter the quadratic form.  Rows outside every pattern
 *                   are never read.
 *   ydata   q x p, leading dimension q.  Data, one observation per row.
 *                   Values of variables a row's pattern does not observe are
 *                   never used and may be NaN or infinite.
 *   patnvar g       m_k = trunc(patnvar[k-1]), variables observed in
 *                   pattern k; 1 <= m_k <= p.
 *   patvar  g x max m_k, leading dimension g.  Row k lists in columns
 *                   1..m_k the 1-based numbers of the observed variables,
 *                   strictly ascending.
 *
 * secdb, argument 11:
 *   loglik  >= M    written: loglik[r-1] receives, for draw r with mean mu
 *                   and covariance S, S_k its block over pattern k's
 *                   variables,
 *                     -0.5 * sum_k ( n_k * logdet(S_k)
 *                                    + sum_{rows i of k} r_i' S_k^-1 r_i ),
 *                   r_i the observed part of row i minus mu, without the
 *                   2*pi constant; logdet(S) = e * 2.3025851249694824
 *                   + ln(m) for det S = m * 10^e, m in [1, 10).  -0.0 when
 *                   g = 0.  Elements beyond M are never touched.
 *
 * thrdb, arguments 11 to 15 (11 to 14 read only, and not read when M <= 0):
 *   mu0     p       prior mean.
 *   kappa0  scalar  scale of the mean term.
 *   nu0     scalar  prior degrees of freedom.
 *   lambda0 p x p, leading dimension p; both triangles are used as given.
 *   logpost >= M    written: logpost[r-1] = L + P, L the value secdb gives,
 *                     P = -0.5 * ( (nu0 + nvar + 2) * logdet(S)
 *                                  + tr( S^-1 (lambda0 + kappa0 d d') ) ),
 *                   d = mu - mu0, nvar taken as passed (not truncated).
 *                   kappa0 = 0 leaves the mean term out, whatever d is.
 *
 * Non-finite numbers: a covariance block holding a NaN, an infinite
 * covariance or a variance of -inf is not positive definite (FATAL, return
 * 0).  Otherwise a score is NaN where a NaN enters it, -inf where an
 * observed value or a mean is infinite or a variance is +inf; an infinite
 * prior value gives +inf or -inf by the sign of its term (NaN where it
 * meets a zero).  Data values a pattern does not observe change nothing.
 *
 * Return value:
 *   1  every draw 1..M was scored (warnings may have been printed).
 *   0  the call was abandoned after a FATAL or TERMINAL report: draws
 *      scored before the failing one keep their values, the failing draw
 *      and all later ones are left untouched.  Broken preconditions that
 *      would read outside the caller's arrays (a count that is NaN or
 *      outside the 32-bit signed range, m_k > p, variable numbers outside
 *      1..p or not ascending, pattern rows outside 1..q, sizes that
 *      overflow) are refused before the first draw, output untouched.
 *
 * Reports go to standard output, each an empty line followed by lines
 * ended by CR LF, flushed at once, for example:
 *    *** FATAL    ERROR 2 from DLINDS.  The leading 3 by 3 submatrix of the
 *    ***          input matrix is not positive definite.
 * A WARNING (an ill-conditioned matrix, reciprocal condition number at most
 * 2^-52) lets the call go on.  A report blocks while standard output is a
 * full pipe nobody reads; one written to a pipe whose reader has gone is
 * dropped without a SIGPIPE reaching the host.  The library never ends the
 * host process and keeps no state between calls; concurrent calls from
 * several threads are safe as long as they do not share an output vector.
 */
#ifndef PATTLIK_H
#define PATTLIK_H

#if defined(_WIN32) && (defined(_M_IX86) || defined(__i386__))
#define PATTLIK_CALL __stdcall
#else
#define PATTLIK_CALL
#endif

#if defined(_WIN32)
#if defined(PATTLIK_BUILDING) && defined(__GNUC__)
#define PATTLIK_API __declspec(dllexport) /* undecorated by the linker's --kill-at */
#elif defined(PATTLIK_BUILDING)
#define PATTLIK_API /* exported by api/pattlik.def, under undecorated names */
#else
#define PATTLIK_API __declspec(dllimport)
#endif
#else
#define PATTLIK_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

PATTLIK_API int PATTLIK_CALL secdb(const double *nobs, const double *nvar, const double *npat,
                                   const double *ndraw, const double *spare, const double *draws,
                                   const double *patrow, const double *ydata, const double *patnvar,
                                   const double *patvar, double *loglik);

PATTLIK_API int PATTLIK_CALL thrdb(const double *nobs, const double *nvar, const double *npat,
                                   const double *ndraw, const double *spare, const double *draws,
                                   const double *patrow, const double *ydata, const double *patnvar,
                                   const double *patvar, const double *mu0, const double *kappa0,
                                   const double *nu0, const double *lambda0, double *logpost);

#ifdef __cplusplus
}
#endif

#endif /* PATTLIK_H */
