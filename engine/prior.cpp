// The prior, checked once when it is given to the engine.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../linalg/spd.h"
#include "errors.h"
#include "handles.h"

namespace pattlik::engine {
namespace {

// Gives PATTLIK_OK, or the code from fail for the first rule broken; pattlik_prior_create copies
// nothing until all of them hold.
int check_prior(int p, const double *mu0, double kappa0, double nu0, const double *lambda0) {
    for (int i = 0; i < p; ++i)
        if (!std::isfinite(mu0[i]))
            return fail(PATTLIK_E_PRIOR,
                        "mu0[" + std::to_string(i) + "] = " + shortest(mu0[i]) + " is not finite");
    // Written as a negated comparison so that NaN, for which every comparison is false, is refused
    // too; kappa0 = 0 passes.
    if (!(kappa0 >= 0.0) || !std::isfinite(kappa0))
        return fail(PATTLIK_E_PRIOR, "kappa0 = " + shortest(kappa0) +
                                         " is not proper: it must be finite and at least 0");
    // The bound itself is refused: with p = 3, nu0 = 2 fails and nu0 = 2.5 passes.
    if (!(nu0 > p - 1.0) || !std::isfinite(nu0))
        return fail(PATTLIK_E_PRIOR,
                    "nu0 = " + shortest(nu0) +
                        " is not proper: it must exceed p - 1 = " + std::to_string(p - 1));
    const std::size_t n = static_cast<std::size_t>(p) * p;
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(lambda0[i]))
            return fail(PATTLIK_E_PRIOR, "lambda0 holds " + shortest(lambda0[i]) + ", not finite");
    std::vector<double> factor(n);
    // The factorisation overwrites its input, so it works on a copy and the caller's lambda0 stays
    // as it was.
    linalg::copy_upper(p, lambda0, p, factor.data(), p);
    linalg::SpdStatus status = linalg::factor_in_place(p, factor.data(), p);
    if (status.code != linalg::SpdCode::ok)
        return fail(PATTLIK_E_PRIOR, "lambda0 is not positive definite: its leading " +
                                         std::to_string(status.order) + " by " +
                                         std::to_string(status.order) + " block is not");
    return PATTLIK_OK;
}

}  // namespace
}  // namespace pattlik::engine

using pattlik::engine::fail;

extern "C" {

int pattlik_prior_create(int p, const double *mu0, double kappa0, double nu0, const double *lambda0,
                         pattlik_prior **out) {
    return pattlik::engine::guarded([&] {
        if (!out) return fail(PATTLIK_E_ARGUMENT, "out is NULL");
        if (p < 1) return fail(PATTLIK_E_ARGUMENT, "p = " + std::to_string(p) + " is below 1");
        if (!mu0 || !lambda0) return fail(PATTLIK_E_ARGUMENT, "mu0 or lambda0 is NULL");
        // Runs after the NULL and p checks, because check_prior reads p means and p * p elements
        // without testing the pointers.
        if (int code = pattlik::engine::check_prior(p, mu0, kappa0, nu0, lambda0)) return code;
        // The unique_ptr owns the handle until release, so an exception while the values are
        // copied frees it and leaves *out untouched.
        auto prior = std::make_unique<pattlik_prior>();
        prior->p = p;
        prior->values = pattlik::copy_prior(p, mu0, kappa0, nu0, p, lambda0);
        *out = prior.release();
        return static_cast<int>(PATTLIK_OK);
    });
}

// Deleting NULL does nothing, so a handle that was never created may be passed.
void pattlik_prior_free(pattlik_prior *prior) { delete prior; }

}  // extern "C"
