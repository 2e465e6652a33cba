/*
 * pattlik engine — prepared data, scored many times.
 *
 * A plain C API over the same mathematics as secdb and thrdb (pattlik.h):
 * the data are prepared once into an immutable handle, then any number of
 * draws (a mean vector and a covariance matrix each) are scored against it,
 * with one score and one status per draw.  Nothing is printed, no call is
 * abandoned because of a bad draw, and no exception, signal or exit crosses
 * this boundary.
 *
 * Conventions
 *   - Every function returns a pattlik_code: PATTLIK_OK (0) or an error.  On
 *     an error pattlik_last_error() gives a short message naming the
 *     argument and the value at fault; outputs are then left untouched unless
 *     the function says otherwise.
 *   - Variable numbers are 0-based (0 .. p-1) except in
 *     pattlik_data_from_grouped, which takes the exports' 1-based layout.
 *   - Matrices are column-major: element (i, j) of an n x n matrix at
 *     i + j*n.  A covariance is read from its upper triangle only (i <= j),
 *     so a full symmetric matrix in either storage order works.
 *   - The caller's floating-point environment (exception flags, traps,
 *     rounding) is held during each call and restored exactly on return.
 *
 * Thread safety
 *   A handle is immutable once made: any number of threads may score against
 *   one handle (and one prior) at once, each with its own outputs.  Creating
 *   and freeing are the only calls that must not overlap with other use of
 *   the same handle.  pattlik_last_error() is kept per thread.
 *
 * Scores (see pattlik.h for the exports' formula)
 *   loglik = -0.5 * sum_k ( n_k logdet S_k + sum_{rows i of k} r_i' S_k^-1 r_i )
 *            [ - 0.5 * ln(2 pi) * sum_k n_k m_k      with PATTLIK_WITH_CONSTANT ]
 *   logpost = loglik + P, P the normal-inverse-Wishart term of thrdb:
 *     P = -0.5 * ( (nu0 + p + 2) logdet S + tr( S^-1 (lambda0 + kappa0 d d') ) ),
 *   d = mu - mu0.  logdet follows the chosen rule: PATTLIK_LOGDET_COMPAT
 *   (default) is the exports' e * 2.3025851249694824 + ln m for
 *   det = m * 10^e, so that scores agree with secdb/thrdb bit for bit;
 *   PATTLIK_LOGDET_EXACT is the natural logarithm 2 * sum ln R_ii from the
 *   Cholesky factor.  With PATTLIK_LOGDET_EXACT and PATTLIK_WITH_CONSTANT the
 *   log-likelihood is the true log density of the observed data.
 */
#ifndef PATTLIK_ENGINE_H
#define PATTLIK_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(PATTLIK_ENGINE_BUILDING)
#define PATTLIK_ENGINE_API __declspec(dllexport)
#else
#define PATTLIK_ENGINE_API __declspec(dllimport)
#endif
#else
#define PATTLIK_ENGINE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Results of a call. */
typedef enum pattlik_code {
    PATTLIK_OK = 0,
    PATTLIK_E_ARGUMENT = 1,     /* a null pointer, a count out of range, overlapping outputs */
    PATTLIK_E_DATA = 2,         /* data that cannot be prepared (infinite value, bad pattern) */
    PATTLIK_E_PRIOR = 3,        /* a prior that is not proper */
    PATTLIK_E_NOMEM = 4,        /* storage could not be had; nothing was kept */
    PATTLIK_E_INTERNAL = 5,     /* anything else; the call had no effect */
    PATTLIK_E_NOT_CONVERGED = 6 /* pattlik_fit: the last iterate is written */
} pattlik_code;

/* Outcome of one draw. */
typedef enum pattlik_draw_status {
    PATTLIK_DRAW_OK = 0,
    /* Scored; some covariance block (or the whole covariance in the prior term)
       has a reciprocal 1-norm condition number at most 2^-52. */
    PATTLIK_DRAW_ILL_CONDITIONED = 1,
    /* A block is not positive definite: score -inf (zero density). */
    PATTLIK_DRAW_NOT_POSITIVE_DEFINITE = 2,
    /* The mean or a read covariance element is NaN or infinite: score NaN. */
    PATTLIK_DRAW_NONFINITE = 3
} pattlik_draw_status;

/* Optional detail of one draw. */
typedef struct pattlik_draw_info {
    /* NOT_POSITIVE_DEFINITE: the 0-based pattern whose block failed, or -1 for
       the whole covariance of the prior term.  ILL_CONDITIONED: the pattern of
       the smallest reciprocal condition number (-1 for the prior term).
       Otherwise -1. */
    int pattern;
    /* NOT_POSITIVE_DEFINITE: the leading order (1-based) of that block that is
       not positive definite.  Otherwise 0. */
    int order;
    /* The smallest reciprocal 1-norm condition number 1/(|S|_1 |S^-1|_1) over
       the blocks factored; NaN for NOT_POSITIVE_DEFINITE and NONFINITE. */
    double rcond;
} pattlik_draw_info;

typedef enum pattlik_logdet_rule {
    PATTLIK_LOGDET_COMPAT = 0, /* the exports' rule (default) */
    PATTLIK_LOGDET_EXACT = 1   /* the natural logarithm */
} pattlik_logdet_rule;

typedef struct pattlik_options {
    int logdet;        /* a pattlik_logdet_rule; default PATTLIK_LOGDET_COMPAT */
    int with_constant; /* nonzero: include -0.5 ln(2 pi) sum n_k m_k; default 0 */
    int threads;       /* draws are split over this many threads (at most 256,
                          and no more than draws); <= 1: the calling thread
                          only (default 1).  Scores are bit for bit the same
                          for every count.  A threaded call that fails with
                          PATTLIK_E_NOMEM may have written some draws. */
} pattlik_options;

/* Opaque, immutable prepared data and prior. */
typedef struct pattlik_data pattlik_data;
typedef struct pattlik_prior pattlik_prior;

/* The message of the last failing call on this thread; "" if none.  Valid
   until the next engine call on this thread. */
PATTLIK_ENGINE_API const char *pattlik_last_error(void);

/* Version of the engine, "MAJOR.MINOR.PATCH". */
PATTLIK_ENGINE_API const char *pattlik_version(void);

/* Fills *options with the defaults.  Always call it before setting fields. */
PATTLIK_ENGINE_API void pattlik_options_init(pattlik_options *options);

/* ---- Prepared data --------------------------------------------------------
 *
 * A handle keeps, per missing-data pattern, its observed variables, its row
 * count and whichever is smaller of
 *   - the summary: the mean and the centred scatter of its rows over the
 *     observed variables (2 m + m^2 doubles), or
 *   - the rows themselves (n m doubles),
 * so that it holds at most about as many doubles as the data's observed
 * values plus a few per pattern, whatever the number of patterns.  A pattern
 * whose summary could lose digits that the rows keep (values beyond 1e150 in
 * magnitude) keeps its rows.  Creating a handle reads the data twice:
 * O(q p + sum_k n_k m_k^2) operations and, for the grouping of raw rows,
 * O(q p) extra bytes while it runs.
 */

/* From raw rows: y is q x p, column-major with leading dimension ld >= q,
 * NaN for a missing value, rows in any order.  Rows are grouped by pattern:
 * patterns are numbered in the order of their first row, rows keep their
 * order within a pattern, variables ascend.  Rows with nothing observed are
 * skipped (pattlik_data_skipped_rows tells how many).  Refused: q < 0, p < 1,
 * ld < max(q, 1), an infinite observed value (PATTLIK_E_DATA, naming the row
 * and column, 0-based), or no row with anything observed. */
PATTLIK_ENGINE_API int pattlik_data_from_rows(const double *y, int64_t q, int p, int64_t ld,
                                              pattlik_data **out);

/* From the exports' grouped layout, counts given as integers (q rows, p
 * variables, g patterns) and the arrays as the exports take them (pattlik.h):
 * patrow (g + 1), ydata (q x p, leading dimension q), patnvar (g) and patvar
 * (g x max m_k, leading dimension g, 1-based variable numbers).  The exports'
 * checks apply; also refused: a pattern without variables or rows, a count,
 * bound or variable number that is not a whole number, and an observed value
 * that is NaN or infinite (a pattern's variables are observed in all its
 * rows). */
PATTLIK_ENGINE_API int pattlik_data_from_grouped(int q, int p, int g, const double *patrow,
                                                 const double *ydata, const double *patnvar,
                                                 const double *patvar, pattlik_data **out);

/* From per-pattern summaries, computed elsewhere: g patterns over p
 * variables; pattern k observes nobserved[k] >= 1 variables, listed ascending
 * (0-based) in vars from offset sum_{j<k} nobserved[j]; it has nrows[k] >= 1
 * rows, the mean of its rows in means from the same offset, and their centred
 * scatter sum_i (y_i - mean)(y_i - mean)' (m_k x m_k, both triangles) in
 * scatters from offset sum_{j<k} nobserved[j]^2.  Refused: non-finite means
 * or scatters, a scatter with a negative diagonal, and row counts adding up
 * beyond 2^63 - 1. */
PATTLIK_ENGINE_API int pattlik_data_from_summaries(int p, int g, const int *nobserved,
                                                   const int *vars, const int64_t *nrows,
                                                   const double *means, const double *scatters,
                                                   pattlik_data **out);

/* Frees the handle and all it holds; NULL is ignored. */
PATTLIK_ENGINE_API void pattlik_data_free(pattlik_data *data);

/* Shape of a handle. */
PATTLIK_ENGINE_API int pattlik_data_nvars(const pattlik_data *data);
PATTLIK_ENGINE_API int pattlik_data_npatterns(const pattlik_data *data);
PATTLIK_ENGINE_API int64_t pattlik_data_nrows(const pattlik_data *data);
PATTLIK_ENGINE_API int64_t pattlik_data_skipped_rows(const pattlik_data *data);
/* Bytes the handle holds. */
PATTLIK_ENGINE_API size_t pattlik_data_bytes(const pattlik_data *data);

/* Pattern k (0-based): *nobserved its variable count, vars (room for p ints,
 * may be NULL) its 0-based variables, *nrows its row count (may be NULL). */
PATTLIK_ENGINE_API int pattlik_data_pattern(const pattlik_data *data, int k, int *nobserved,
                                            int *vars, int64_t *nrows);

/* ---- Prior ----------------------------------------------------------------
 *
 * The normal-inverse-Wishart prior of thrdb over p variables: mu0 (p),
 * kappa0, nu0 and lambda0 (p x p, column-major, both triangles used as given,
 * as thrdb does).  Copied, and checked once: refused (PATTLIK_E_PRIOR) unless
 * kappa0 >= 0, nu0 > p - 1, every value finite and the upper triangle of
 * lambda0 positive definite.
 */
PATTLIK_ENGINE_API int pattlik_prior_create(int p, const double *mu0, double kappa0, double nu0,
                                            const double *lambda0, pattlik_prior **out);
PATTLIK_ENGINE_API void pattlik_prior_free(pattlik_prior *prior);

/* ---- Scoring --------------------------------------------------------------
 *
 * Scores ndraws draws against data, adding the prior term when prior is not
 * NULL (its p must be the data's).  options may be NULL for the defaults.
 *
 *   mean    ndraws x p: draw r's mean at mean[r*p + j].
 *   cov     ndraws x p x p: draw r's covariance element (i, j) at
 *           cov[r*p*p + i + j*p]; only i <= j is read.
 *   score   ndraws, written: the log-likelihood (or log-posterior) of each
 *           draw; -inf for NOT_POSITIVE_DEFINITE, NaN for NONFINITE.
 *   status  ndraws, written: a pattlik_draw_status per draw.
 *   info    ndraws or NULL, written when given.
 *
 * Every draw is scored whatever the others give.  Refused before any draw
 * (outputs untouched): a null pointer (but info; with ndraws = 0 any array
 * may be NULL), ndraws < 0, a prior of another p, outputs that overlap each
 * other or an input.  Cost per draw:
 * one Cholesky factorisation and inverse per pattern (and one of order p
 * for the prior term), whatever the number of rows.
 */
PATTLIK_ENGINE_API int pattlik_score(const pattlik_data *data, const pattlik_prior *prior,
                                     const pattlik_options *options, int64_t ndraws,
                                     const double *mean, const double *cov, double *score,
                                     int *status, pattlik_draw_info *info);

/* The same with the draws in the exports' packed layout: draws is ndraws
 * rows by p + p(p+1)/2 columns with leading dimension ld >= ndraws (row r,
 * column c at draws[r + c*ld]): the mean, then the upper triangle of the
 * covariance packed by columns. */
PATTLIK_ENGINE_API int pattlik_score_packed(const pattlik_data *data, const pattlik_prior *prior,
                                            const pattlik_options *options, int64_t ndraws,
                                            const double *draws, int64_t ld, double *score,
                                            int *status, pattlik_draw_info *info);

/* ---- Gradients ------------------------------------------------------------
 *
 * Scores as pattlik_score, and for each draw the gradient of the score with
 * respect to the mean and to the covariance, computed analytically from the
 * same factorisations:
 *
 *   grad_mean  ndraws x p: d score / d mu_j at grad_mean[r*p + j].
 *   grad_cov   ndraws x p x p: G(i, j) at grad_cov[r*p*p + i + j*p], the
 *              derivative with respect to the full symmetric matrix, each
 *              element taken as a variable of its own: G is symmetric and
 *              d score = sum_ij G(i, j) dSigma(i, j).  The derivative with
 *              respect to the free element Sigma(i, j) = Sigma(j, i), i < j,
 *              of the upper triangle is therefore 2 G(i, j); on the diagonal
 *              it is G(i, i).  For Sigma = L L', d score / d L = 2 G L.
 *
 * Per pattern (observed variables o, n rows, S = Sigma_oo, A the residual
 * cross-product about mu, s the sum of the residuals):
 *   d loglik / d mu_o += S^-1 s,   d loglik / d Sigma_oo += -0.5 (n S^-1 - S^-1 A S^-1);
 * and with the prior (d = mu - mu0, B = (lambda0 + lambda0')/2 + kappa0 d d'):
 *   d P / d mu = -kappa0 Sigma^-1 d,   d P / d Sigma = -0.5 ((nu0 + p + 2) Sigma^-1 - Sigma^-1 B
 * Sigma^-1). The constant does not depend on the draw.  Both log-determinant rules have the same
 * gradient: the exports' rule differs from the natural logarithm by a step function of the
 * determinant's decimal exponent, constant wherever it is continuous.  A draw that is not positive
 * definite or not finite has no gradient: its entries are NaN and its status says why.
 */
PATTLIK_ENGINE_API int pattlik_gradient(const pattlik_data *data, const pattlik_prior *prior,
                                        const pattlik_options *options, int64_t ndraws,
                                        const double *mean, const double *cov, double *score,
                                        int *status, double *grad_mean, double *grad_cov);

/* ---- Maximum-likelihood estimate -------------------------------------------
 *
 * The maximum-likelihood estimate of mu and Sigma from the observed data of a
 * handle (full-information maximum likelihood), by EM on the per-pattern
 * statistics, accelerated (SQUAREM), started at the observed means and
 * variances.  Converged when the log-likelihood changes by at most
 * tolerance * (1 + |loglik|) and every parameter by at most
 * tolerance * (1 + |value|) between iterations.
 */
typedef struct pattlik_fit_options {
    double tolerance;   /* default 1e-10 */
    int max_iterations; /* default 10000 */
    int threads;        /* for the standard errors; default 1 */
} pattlik_fit_options;

typedef struct pattlik_fit_result {
    int iterations;
    int converged;       /* 1 when the criterion was met */
    double loglik;       /* at the estimate, exact log-determinant, with the 2 pi constant */
    double max_gradient; /* largest |d loglik / d theta| at the estimate (free elements) */
} pattlik_fit_result;

PATTLIK_ENGINE_API void pattlik_fit_options_init(pattlik_fit_options *options);

/* mean (p) and cov (p x p, both triangles) receive the estimate.  se_mean (p)
 * and se_cov (p x p) receive, when not NULL, standard errors from the
 * observed information (the inverse of minus the Hessian of the
 * log-likelihood in mu and the free elements of Sigma; se_cov(i, j) =
 * se_cov(j, i)).  Refused (PATTLIK_E_DATA, naming the variables, 0-based):
 * a variable that no row observes, a pair of variables that no row observes
 * together, and data whose estimate is a singular covariance.
 * PATTLIK_E_NOT_CONVERGED: the iteration limit was reached; the last
 * iterate and *result are written.  options may be NULL. */
PATTLIK_ENGINE_API int pattlik_fit(const pattlik_data *data, const pattlik_fit_options *options,
                                   double *mean, double *cov, double *se_mean, double *se_cov,
                                   pattlik_fit_result *result);

/* ---- Imputation -----------------------------------------------------------
 *
 * The missing values of raw rows (as for pattlik_data_from_rows: q x p,
 * leading dimension ld, NaN missing), drawn from their conditional normal
 * given each row's observed values under one draw (mean p, cov p x p, upper
 * triangle read), or, with conditional_mean nonzero, set to the conditional
 * means.  out (q x p, leading dimension ld_out >= q) receives the rows in the
 * caller's order: observed values copied, missing ones filled; a row with
 * nothing observed is drawn from N(mean, cov).  The same seed gives the same
 * values, whatever the machine's thread count.  Refused: an infinite value,
 * a covariance that is not positive definite (also one so nearly singular
 * that a conditional covariance is not, in rounding), out overlapping y.
 */
PATTLIK_ENGINE_API int pattlik_impute(const double *y, int64_t q, int p, int64_t ld,
                                      const double *mean, const double *cov, uint64_t seed,
                                      int conditional_mean, double *out, int64_t ld_out);

#ifdef __cplusplus
}
#endif

#endif /* PATTLIK_ENGINE_H */
