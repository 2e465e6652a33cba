/*
 * Scores draws with a prior: data and prior pointers are gathered separately and handed to
 * run_export under the guard, which adds the prior term to each likelihood.
 */
#include "guard.h"
#include "pattlik.h"
#include "run_export.h"

extern "C" PATTLIK_API int PATTLIK_CALL
thrdb(const double *nobs, const double *nvar, const double *npat, const double *ndraw,
      const double * /*spare*/, const double *draws, const double *patrow, const double *ydata,
      const double *patnvar, const double *patvar, const double *mu0, const double *kappa0,
      const double *nu0, const double *lambda0, double *logpost) {
    const pattlik::CallArgs args{nobs, nvar, npat, ndraw, draws, patrow, ydata, patnvar, patvar};
    // A non-null address for this struct is what switches the prior term on.
    const pattlik::PriorArgs prior{mu0, kappa0, nu0, lambda0};
    return pattlik::guarded("thrdb",
                            [&] { return pattlik::run_export("thrdb", args, &prior, logpost); });
}
