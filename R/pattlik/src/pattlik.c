/* .Call glue between R and the pattlik engine.  Prepared data and priors are
 * engine handles held in external pointers whose finalizers free them.  The R
 * side checks shapes and names; this file checks again what would make the
 * engine read out of bounds, and turns engine errors into R errors raised on
 * the caller's call, naming the argument. */
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>
#include <limits.h>
#include <math.h>
#include <pattlik_engine.h>
#include <stdint.h>
#include <string.h>

static SEXP data_tag = NULL;
static SEXP prior_tag = NULL;

static void free_data(SEXP ptr) {
    pattlik_data *data = (pattlik_data *)R_ExternalPtrAddr(ptr);
    if (data) {
        pattlik_data_free(data);
        R_ClearExternalPtr(ptr);
    }
}

static void free_prior(SEXP ptr) {
    pattlik_prior *prior = (pattlik_prior *)R_ExternalPtrAddr(ptr);
    if (prior) {
        pattlik_prior_free(prior);
        R_ClearExternalPtr(ptr);
    }
}

static const char *arg_name(SEXP arg) {
    return (TYPEOF(arg) == STRSXP && XLENGTH(arg) == 1) ? CHAR(STRING_ELT(arg, 0)) : "argument";
}

/* An external pointer saved and loaded again keeps its tag but not its
 * address: the handle is gone and must be made again. */
static const pattlik_data *data_of(SEXP ptr, SEXP call) {
    if (TYPEOF(ptr) != EXTPTRSXP || R_ExternalPtrTag(ptr) != data_tag)
        Rf_errorcall(call, "data: not data prepared by pattlik_data()");
    const pattlik_data *data = (const pattlik_data *)R_ExternalPtrAddr(ptr);
    if (!data)
        Rf_errorcall(call,
                     "data: the prepared data are no longer held (an object saved and "
                     "loaded again keeps no engine handle); prepare them again with "
                     "pattlik_data()");
    return data;
}

static const pattlik_prior *prior_of(SEXP ptr, SEXP call) {
    if (ptr == R_NilValue) return NULL;
    if (TYPEOF(ptr) != EXTPTRSXP || R_ExternalPtrTag(ptr) != prior_tag)
        Rf_errorcall(call, "prior: not a prior made by pattlik_prior()");
    const pattlik_prior *prior = (const pattlik_prior *)R_ExternalPtrAddr(ptr);
    if (!prior) Rf_errorcall(call, "prior: the engine's prior is no longer held");
    return prior;
}

/* TRUE while the handle behind an external pointer is held. */
static SEXP pl_handle_held(SEXP ptr) {
    return Rf_ScalarLogical(TYPEOF(ptr) == EXTPTRSXP && R_ExternalPtrAddr(ptr) != NULL);
}

static SEXP pl_version(void) { return Rf_mkString(pattlik_version()); }

/* y: a double matrix, q rows by p variables, NA or NaN for missing; names
 * its column names, for messages.  Infinite values are refused here, 1-based
 * and by name, before the engine sees them. */
static SEXP pl_data_from_rows(SEXP y, SEXP names, SEXP arg, SEXP call) {
    if (TYPEOF(y) != REALSXP || !Rf_isMatrix(y))
        Rf_errorcall(call, "%s: internal: expected a double matrix", arg_name(arg));
    const int64_t q = Rf_nrows(y);
    const int p = Rf_ncols(y);
    if (p < 1) Rf_errorcall(call, "%s: the data have no variables", arg_name(arg));
    const double *values = REAL(y);
    for (int j = 0; j < p; ++j)
        for (int64_t i = 0; i < q; ++i) {
            double v = values[i + (int64_t)j * q];
            if (isinf(v)) {
                const char *name = (TYPEOF(names) == STRSXP && XLENGTH(names) == p)
                                       ? CHAR(STRING_ELT(names, j))
                                       : "?";
                Rf_errorcall(call,
                             "%s: row %lld of variable '%s' is %s; only NA or NaN marks a "
                             "missing value",
                             arg_name(arg), (long long)(i + 1), name, v > 0 ? "Inf" : "-Inf");
            }
        }
    /* The pointer exists, with its finalizer, before the handle does, so
       that no allocation failure can leave a handle without an owner. */
    SEXP ptr = PROTECT(R_MakeExternalPtr(NULL, data_tag, R_NilValue));
    R_RegisterCFinalizerEx(ptr, free_data, TRUE);
    pattlik_data *data = NULL;
    int code = pattlik_data_from_rows(values, q, p, q > 1 ? q : 1, &data);
    if (code != PATTLIK_OK) Rf_errorcall(call, "%s: %s", arg_name(arg), pattlik_last_error());
    R_SetExternalPtrAddr(ptr, data);
    UNPROTECT(1);
    return ptr;
}

/* list(nvars, nrows, skipped, bytes, rows = per pattern, vars = per pattern,
 * 1-based). */
static SEXP pl_data_info(SEXP ptr, SEXP call) {
    const pattlik_data *data = data_of(ptr, call);
    const int p = pattlik_data_nvars(data), g = pattlik_data_npatterns(data);
    SEXP rows = PROTECT(Rf_allocVector(INTSXP, g));
    SEXP vars = PROTECT(Rf_allocVector(VECSXP, g));
    int *buffer = (int *)R_alloc((size_t)p, sizeof(int));
    for (int k = 0; k < g; ++k) {
        int nobserved = 0;
        int64_t nrows = 0;
        if (pattlik_data_pattern(data, k, &nobserved, buffer, &nrows) != PATTLIK_OK)
            Rf_errorcall(call, "data: %s", pattlik_last_error());
        INTEGER(rows)[k] = nrows > INT_MAX ? NA_INTEGER : (int)nrows;
        SEXP observed = Rf_allocVector(INTSXP, nobserved);
        SET_VECTOR_ELT(vars, k, observed);
        for (int j = 0; j < nobserved; ++j) INTEGER(observed)[j] = buffer[j] + 1;
    }
    const char *fields[] = {"nvars", "nrows", "skipped", "bytes", "rows", "vars", ""};
    SEXP out = PROTECT(Rf_mkNamed(VECSXP, fields));
    SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(p));
    SET_VECTOR_ELT(out, 1, Rf_ScalarReal((double)pattlik_data_nrows(data)));
    SET_VECTOR_ELT(out, 2, Rf_ScalarReal((double)pattlik_data_skipped_rows(data)));
    SET_VECTOR_ELT(out, 3, Rf_ScalarReal((double)pattlik_data_bytes(data)));
    SET_VECTOR_ELT(out, 4, rows);
    SET_VECTOR_ELT(out, 5, vars);
    UNPROTECT(3);
    return out;
}

/* A q x p double matrix; its length may exceed what an int holds. */
static SEXP alloc_matrix(int64_t q, int p) {
    SEXP x = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t)(q * p)));
    SEXP dim = PROTECT(Rf_allocVector(INTSXP, 2));
    INTEGER(dim)[0] = (int)q;
    INTEGER(dim)[1] = p;
    Rf_setAttrib(x, R_DimSymbol, dim);
    UNPROTECT(2);
    return x;
}

static double scalar_double(SEXP x, const char *name, SEXP call) {
    if (TYPEOF(x) != REALSXP || XLENGTH(x) != 1)
        Rf_errorcall(call, "%s: internal: expected one double", name);
    return REAL(x)[0];
}

static SEXP pl_prior_create(SEXP mu0, SEXP kappa0, SEXP nu0, SEXP lambda0, SEXP call) {
    if (TYPEOF(mu0) != REALSXP || XLENGTH(mu0) < 1 || XLENGTH(mu0) > INT_MAX)
        Rf_errorcall(call, "mu0: internal: expected a double vector");
    const int p = (int)XLENGTH(mu0);
    if (TYPEOF(lambda0) != REALSXP || XLENGTH(lambda0) != (R_xlen_t)p * p)
        Rf_errorcall(call, "lambda0: internal: expected a %d x %d double matrix", p, p);
    const double k0 = scalar_double(kappa0, "kappa0", call);
    const double n0 = scalar_double(nu0, "nu0", call);
    SEXP ptr = PROTECT(R_MakeExternalPtr(NULL, prior_tag, R_NilValue));
    R_RegisterCFinalizerEx(ptr, free_prior, TRUE);
    pattlik_prior *prior = NULL;
    int code = pattlik_prior_create(p, REAL(mu0), k0, n0, REAL(lambda0), &prior);
    if (code != PATTLIK_OK) Rf_errorcall(call, "prior refused: %s", pattlik_last_error());
    R_SetExternalPtrAddr(ptr, prior);
    UNPROTECT(1);
    return ptr;
}

/* The draws' shape and the scoring options, checked for what would make the
 * engine read out of bounds.  mean: p x M doubles (draw r's mean in column
 * r); cov: p x p x M doubles. */
static int64_t check_draws(const pattlik_data *data, SEXP mean, SEXP cov, SEXP threads, SEXP exact,
                           SEXP constant, pattlik_options *options, SEXP call) {
    const int p = pattlik_data_nvars(data);
    if (TYPEOF(mean) != REALSXP || !Rf_isMatrix(mean) || Rf_nrows(mean) != p)
        Rf_errorcall(call, "mu: internal: expected a %d x M double matrix", p);
    const int64_t m = Rf_ncols(mean);
    if (TYPEOF(cov) != REALSXP || XLENGTH(cov) != (R_xlen_t)p * p * m)
        Rf_errorcall(call, "sigma: internal: expected %lld doubles",
                     (long long)((int64_t)p * p * m));
    if (TYPEOF(threads) != INTSXP || XLENGTH(threads) != 1 || INTEGER(threads)[0] < 1)
        Rf_errorcall(call, "threads: internal: expected one positive integer");
    if (TYPEOF(exact) != LGLSXP || XLENGTH(exact) != 1 || TYPEOF(constant) != LGLSXP ||
        XLENGTH(constant) != 1)
        Rf_errorcall(call, "exact, constant: internal: expected TRUE or FALSE");
    pattlik_options_init(options);
    options->logdet = LOGICAL(exact)[0] == TRUE ? PATTLIK_LOGDET_EXACT : PATTLIK_LOGDET_COMPAT;
    options->with_constant = LOGICAL(constant)[0] == TRUE;
    options->threads = INTEGER(threads)[0];
    return m;
}

/* Returns list(score, status, pattern, order, rcond) as the engine gives
 * them, but pattern 1-based: 0 stands for the prior's covariance (or for no
 * pattern when the status says none). */
static SEXP pl_score(SEXP data_ptr, SEXP prior_ptr, SEXP mean, SEXP cov, SEXP threads, SEXP exact,
                     SEXP constant, SEXP call) {
    const pattlik_data *data = data_of(data_ptr, call);
    const pattlik_prior *prior = prior_of(prior_ptr, call);
    pattlik_options options;
    const int64_t m = check_draws(data, mean, cov, threads, exact, constant, &options, call);

    SEXP score = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t)m));
    SEXP status = PROTECT(Rf_allocVector(INTSXP, (R_xlen_t)m));
    SEXP pattern = PROTECT(Rf_allocVector(INTSXP, (R_xlen_t)m));
    SEXP order = PROTECT(Rf_allocVector(INTSXP, (R_xlen_t)m));
    SEXP rcond = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t)m));
    pattlik_draw_info *info =
        (pattlik_draw_info *)R_alloc(m > 0 ? (size_t)m : 1, sizeof(pattlik_draw_info));
    int code = pattlik_score(data, prior, &options, m, REAL(mean), REAL(cov), REAL(score),
                             INTEGER(status), info);
    if (code != PATTLIK_OK) Rf_errorcall(call, "pattlik engine: %s", pattlik_last_error());
    for (int64_t r = 0; r < m; ++r) {
        INTEGER(pattern)[r] = info[r].pattern >= 0 ? info[r].pattern + 1 : 0;
        INTEGER(order)[r] = info[r].order;
        REAL(rcond)[r] = info[r].rcond;
    }
    const char *fields[] = {"score", "status", "pattern", "order", "rcond", ""};
    SEXP out = PROTECT(Rf_mkNamed(VECSXP, fields));
    SET_VECTOR_ELT(out, 0, score);
    SET_VECTOR_ELT(out, 1, status);
    SET_VECTOR_ELT(out, 2, pattern);
    SET_VECTOR_ELT(out, 3, order);
    SET_VECTOR_ELT(out, 4, rcond);
    UNPROTECT(6);
    return out;
}

/* As pl_score, with the gradients instead of the draws' detail:
 * list(score, status, grad_mean, grad_cov), the gradients as plain vectors
 * in the engine's layouts (p x M and p x p x M); the R side gives them their
 * dimensions. */
static SEXP pl_gradient(SEXP data_ptr, SEXP prior_ptr, SEXP mean, SEXP cov, SEXP threads,
                        SEXP exact, SEXP constant, SEXP call) {
    const pattlik_data *data = data_of(data_ptr, call);
    const pattlik_prior *prior = prior_of(prior_ptr, call);
    pattlik_options options;
    const int64_t m = check_draws(data, mean, cov, threads, exact, constant, &options, call);
    const int p = pattlik_data_nvars(data);

    SEXP score = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t)m));
    SEXP status = PROTECT(Rf_allocVector(INTSXP, (R_xlen_t)m));
    SEXP grad_mean = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t)p * m));
    SEXP grad_cov = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t)p * p * m));
    int code = pattlik_gradient(data, prior, &options, m, REAL(mean), REAL(cov), REAL(score),
                                INTEGER(status), REAL(grad_mean), REAL(grad_cov));
    if (code != PATTLIK_OK) Rf_errorcall(call, "pattlik engine: %s", pattlik_last_error());
    const char *fields[] = {"score", "status", "grad_mean", "grad_cov", ""};
    SEXP out = PROTECT(Rf_mkNamed(VECSXP, fields));
    SET_VECTOR_ELT(out, 0, score);
    SET_VECTOR_ELT(out, 1, status);
    SET_VECTOR_ELT(out, 2, grad_mean);
    SET_VECTOR_ELT(out, 3, grad_cov);
    UNPROTECT(5);
    return out;
}

/* list(mean, cov, se_mean, se_cov, loglik, iterations, converged,
 * max_gradient, refused).  Data that cannot identify the estimate are not an
 * error here: refused holds the engine's message (0-based variable numbers)
 * for the R side to put the variables' names in; otherwise it is NULL.  The
 * iteration limit gives the last iterate with converged FALSE. */
static SEXP pl_fit(SEXP data_ptr, SEXP tolerance, SEXP max_iterations, SEXP threads, SEXP call) {
    const pattlik_data *data = data_of(data_ptr, call);
    const int p = pattlik_data_nvars(data);
    if (TYPEOF(max_iterations) != INTSXP || XLENGTH(max_iterations) != 1 ||
        TYPEOF(threads) != INTSXP || XLENGTH(threads) != 1)
        Rf_errorcall(call, "max_iterations, threads: internal: expected one integer each");
    pattlik_fit_options options;
    pattlik_fit_options_init(&options);
    options.tolerance = scalar_double(tolerance, "tolerance", call);
    options.max_iterations = INTEGER(max_iterations)[0];
    options.threads = INTEGER(threads)[0];

    SEXP mean = PROTECT(Rf_allocVector(REALSXP, p));
    SEXP cov = PROTECT(alloc_matrix(p, p));
    SEXP se_mean = PROTECT(Rf_allocVector(REALSXP, p));
    SEXP se_cov = PROTECT(alloc_matrix(p, p));
    pattlik_fit_result result;
    memset(&result, 0, sizeof result);
    int code =
        pattlik_fit(data, &options, REAL(mean), REAL(cov), REAL(se_mean), REAL(se_cov), &result);
    const char *fields[] = {"mean",       "cov",       "se_mean",      "se_cov",  "loglik",
                            "iterations", "converged", "max_gradient", "refused", ""};
    SEXP out = PROTECT(Rf_mkNamed(VECSXP, fields));
    if (code == PATTLIK_E_DATA) {
        SET_VECTOR_ELT(out, 8, Rf_mkString(pattlik_last_error()));
        UNPROTECT(5);
        return out;
    }
    if (code != PATTLIK_OK && code != PATTLIK_E_NOT_CONVERGED)
        Rf_errorcall(call, "pattlik engine: %s", pattlik_last_error());
    SET_VECTOR_ELT(out, 0, mean);
    SET_VECTOR_ELT(out, 1, cov);
    SET_VECTOR_ELT(out, 2, se_mean);
    SET_VECTOR_ELT(out, 3, se_cov);
    SET_VECTOR_ELT(out, 4, Rf_ScalarReal(result.loglik));
    SET_VECTOR_ELT(out, 5, Rf_ScalarInteger(result.iterations));
    SET_VECTOR_ELT(out, 6, Rf_ScalarLogical(code == PATTLIK_OK && result.converged));
    SET_VECTOR_ELT(out, 7, Rf_ScalarReal(result.max_gradient));
    UNPROTECT(5);
    return out;
}

/* y: the data as prepared (q x p doubles, NA or NaN missing); mean p and cov
 * p x p doubles; seed a whole number 0 .. 2^53 held in a double, checked on
 * the R side.  Returns the completed q x p matrix. */
static SEXP pl_impute(SEXP y, SEXP mean, SEXP cov, SEXP seed, SEXP conditional_mean, SEXP call) {
    if (TYPEOF(y) != REALSXP || !Rf_isMatrix(y))
        Rf_errorcall(call, "data: internal: expected a double matrix");
    const int64_t q = Rf_nrows(y);
    const int p = Rf_ncols(y);
    if (p < 1) Rf_errorcall(call, "data: the data have no variables");
    if (TYPEOF(mean) != REALSXP || XLENGTH(mean) != p)
        Rf_errorcall(call, "mu: internal: expected %d doubles", p);
    if (TYPEOF(cov) != REALSXP || XLENGTH(cov) != (R_xlen_t)p * p)
        Rf_errorcall(call, "sigma: internal: expected a %d x %d double matrix", p, p);
    const double s = scalar_double(seed, "seed", call);
    if (!(s >= 0.0 && s <= 9007199254740992.0) || s != floor(s))
        Rf_errorcall(call, "seed: internal: expected a whole number from 0 to 2^53");
    if (TYPEOF(conditional_mean) != LGLSXP || XLENGTH(conditional_mean) != 1)
        Rf_errorcall(call, "conditional_mean: internal: expected TRUE or FALSE");
    SEXP out = PROTECT(alloc_matrix(q, p));
    const int64_t ld = q > 1 ? q : 1;
    int code = pattlik_impute(REAL(y), q, p, ld, REAL(mean), REAL(cov), (uint64_t)s,
                              LOGICAL(conditional_mean)[0] == TRUE, REAL(out), ld);
    if (code != PATTLIK_OK) {
        const char *message = pattlik_last_error();
        /* The covariance's refusal, in the R argument's name. */
        if (strncmp(message, "cov is ", 7) == 0) Rf_errorcall(call, "sigma: %s", message + 7);
        Rf_errorcall(call, "pattlik engine: %s", message);
    }
    UNPROTECT(1);
    return out;
}

static const R_CallMethodDef call_methods[] = {{"handle_held", (DL_FUNC)&pl_handle_held, 1},
                                               {"engine_version", (DL_FUNC)&pl_version, 0},
                                               {"data_from_rows", (DL_FUNC)&pl_data_from_rows, 4},
                                               {"data_info", (DL_FUNC)&pl_data_info, 2},
                                               {"prior_create", (DL_FUNC)&pl_prior_create, 5},
                                               {"score", (DL_FUNC)&pl_score, 8},
                                               {"gradient", (DL_FUNC)&pl_gradient, 8},
                                               {"fit", (DL_FUNC)&pl_fit, 5},
                                               {"impute", (DL_FUNC)&pl_impute, 6},
                                               {NULL, NULL, 0}};

void R_init_pattlik(DllInfo *dll) {
    data_tag = Rf_install("pattlik_data");
    prior_tag = Rf_install("pattlik_prior");
    R_registerRoutines(dll, NULL, call_methods, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
    R_forceSymbols(dll, TRUE);
}
