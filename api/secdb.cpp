/*
 * Scores draws without a prior: the entry point gathers its pointers into CallArgs and gives
 * run_export a null prior, so the output receives likelihood values alone.
 */
#include "guard.h"
#include "pattlik.h"
#include "run_export.h"

extern "C" PATTLIK_API int PATTLIK_CALL secdb(const double *nobs, const double *nvar,
                                              const double *npat, const double *ndraw,
                                              const double * /*spare*/, const double *draws,
                                              const double *patrow, const double *ydata,
                                              const double *patnvar, const double *patvar,
                                              double *loglik) {
    const pattlik::CallArgs args{nobs, nvar, npat, ndraw, draws, patrow, ydata, patnvar, patvar};
    // An exception that escapes run_export is reported by guarded and becomes 0.
    return pattlik::guarded("secdb",
                            [&] { return pattlik::run_export("secdb", args, nullptr, loglik); });
}
