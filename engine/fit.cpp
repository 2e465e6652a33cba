// The maximum-likelihood estimate and imputation.
#include "../eval/fit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "../eval/impute.h"
#include "../linalg/spd.h"
#include "errors.h"
#include "handles.h"

using pattlik::engine::fail;

extern "C" {

// Null is ignored. pattlik_fit also takes its defaults from here when it is given no options.
void pattlik_fit_options_init(pattlik_fit_options *options) {
    if (!options) return;
    options->tolerance = 1e-10;
    options->max_iterations = 10000;
    options->threads = 1;
}

// Outputs are written both on convergence and when the iterations run out; an unidentified model
// or a bad argument returns before the first of them is touched.
int pattlik_fit(const pattlik_data *data, const pattlik_fit_options *options, double *mean,
                double *cov, double *se_mean, double *se_cov, pattlik_fit_result *result) {
    return pattlik::engine::guarded([&] {
        if (!data || !mean || !cov || !result)
            return fail(PATTLIK_E_ARGUMENT, "data, mean, cov or result is NULL");
        // With this settled, se_mean alone decides below whether standard errors are computed and
        // copied.
        if ((se_mean == nullptr) != (se_cov == nullptr))
            return fail(PATTLIK_E_ARGUMENT, "give both se_mean and se_cov, or neither");
        pattlik_fit_options defaults;
        pattlik_fit_options_init(&defaults);
        // Points at a local of the same lambda, which lives until the fit is done.
        if (!options) options = &defaults;
        // The negated comparison refuses a NaN tolerance too.
        if (!(options->tolerance > 0.0) || options->max_iterations < 1)
            return fail(PATTLIK_E_ARGUMENT,
                        "tolerance must be positive and max_iterations at least 1");
        pattlik::FitSettings settings;
        settings.tolerance = options->tolerance;
        settings.max_iterations = options->max_iterations;
        settings.threads = options->threads;
        pattlik::FitOutcome fit = pattlik::fit_normal(data->prepared, settings, se_mean != nullptr);
        if (fit.kind == pattlik::FitOutcome::Kind::unidentified)
            return fail(PATTLIK_E_DATA, fit.message);
        std::copy(fit.mean.begin(), fit.mean.end(), mean);
        std::copy(fit.cov.begin(), fit.cov.end(), cov);
        if (se_mean) {
            std::copy(fit.se_mean.begin(), fit.se_mean.end(), se_mean);
            std::copy(fit.se_cov.begin(), fit.se_cov.end(), se_cov);
        }
        result->iterations = fit.iterations;
        result->converged = fit.kind == pattlik::FitOutcome::Kind::converged;
        result->loglik = fit.loglik;
        result->max_gradient = fit.max_gradient;
        // Comes after all the copies, so the caller can still use the last iterate, its
        // log-likelihood and its gradient despite the error code.
        if (!result->converged)
            return fail(PATTLIK_E_NOT_CONVERGED, "no convergence in " +
                                                     std::to_string(fit.iterations) +
                                                     " iterations; the last iterate is written");
        return static_cast<int>(PATTLIK_OK);
    });
}

// Validates everything before impute_rows is called, so a refusal up to that point leaves out
// unwritten.
int pattlik_impute(const double *y, int64_t q, int p, int64_t ld, const double *mean,
                   const double *cov, uint64_t seed, int conditional_mean, double *out,
                   int64_t ld_out) {
    return pattlik::engine::guarded([&] {
        if (!y || !mean || !cov || !out)
            return fail(PATTLIK_E_ARGUMENT, "y, mean, cov or out is NULL");
        if (q < 0 || p < 1)
            return fail(PATTLIK_E_ARGUMENT, "q must be at least 0 and p at least 1");
        const int64_t least = q > 1 ? q : 1;
        if (ld < least || ld_out < least)
            return fail(PATTLIK_E_ARGUMENT, "ld and ld_out must be at least max(q, 1)");
        // The spans are compared as integers, since ordering pointers into different arrays is not
        // defined. An end is the last column's start plus q: ld = 5, p = 3, q = 4 spans 5 * 2 + 4
        // = 14 values, not 15. The ranges are half open, so arrays that merely touch are accepted,
        // while imputing in place is refused. With q = 0 there is nothing to overlap.
        const auto y_begin = reinterpret_cast<std::uintptr_t>(y);
        const auto y_end = reinterpret_cast<std::uintptr_t>(y + (ld * (p - 1) + q));
        const auto out_begin = reinterpret_cast<std::uintptr_t>(out);
        const auto out_end = reinterpret_cast<std::uintptr_t>(out + (ld_out * (p - 1) + q));
        if (q > 0 && out_begin < y_end && y_begin < out_end)
            return fail(PATTLIK_E_ARGUMENT, "out overlaps y");
        for (int64_t j = 0; j < p; ++j) {
            if (!std::isfinite(mean[j]))
                return fail(PATTLIK_E_ARGUMENT, "mean[" + std::to_string(j) + "] is not finite");
            // Only the upper triangle, diagonal included, is tested: the part copy_upper takes
            // below. Being 64-bit, j also keeps the index products out of int.
            for (int64_t i = 0; i <= j; ++i)
                if (!std::isfinite(cov[i + j * p]))
                    return fail(PATTLIK_E_ARGUMENT, "cov holds a value that is not finite");
            for (int64_t i = 0; i < q; ++i)
                if (std::isinf(y[i + j * ld]))
                    return fail(PATTLIK_E_DATA, "y[" + std::to_string(i) + ", " +
                                                    std::to_string(j) + "] is infinite");
        }
        // A scratch copy, because the factorisation works in place and cov is the caller's. Just
        // its status is used: it shows whether cov is positive definite and, if not, the order of
        // the leading block that fails.
        std::vector<double> factor(static_cast<std::size_t>(p) * p);
        pattlik::linalg::copy_upper(p, cov, p, factor.data(), p);
        const pattlik::linalg::SpdStatus status =
            pattlik::linalg::factor_in_place(p, factor.data(), p);
        if (status.code != pattlik::linalg::SpdCode::ok)
            return fail(PATTLIK_E_ARGUMENT, "cov is not positive definite: its leading " +
                                                std::to_string(status.order) + " by " +
                                                std::to_string(status.order) + " block is not");
        // A second test is needed although cov itself factored: the covariance of some variables
        // given others can still lose positive definiteness in rounding.
        if (!pattlik::impute_rows(y, q, p, ld, mean, cov, seed, conditional_mean != 0, out, ld_out))
            return fail(PATTLIK_E_ARGUMENT,
                        "cov is too nearly singular: a conditional covariance "
                        "is not positive definite in rounding");
        return static_cast<int>(PATTLIK_OK);
    });
}

}  // extern "C"
