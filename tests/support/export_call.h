// One call of either export on a ModelCall, for tests with and without GoogleTest.
#ifndef PATTLIK_TESTS_SUPPORT_EXPORT_CALL_H
#define PATTLIK_TESTS_SUPPORT_EXPORT_CALL_H

#include "pattlik.h"
#include "support/direct_model.h"

namespace pattlik_test {

enum class Export { secdb, thrdb };

inline const char *export_name(Export which) { return which == Export::secdb ? "secdb" : "thrdb"; }

inline int call_export(Export which, const ModelCall &c, double *out,
                       const double *spare = nullptr) {
    if (which == Export::secdb)
        return secdb(&c.nobs, &c.nvar, &c.npat, &c.ndraw, spare, c.draws.data(), c.patrow.data(),
                     c.ydata.data(), c.patnvar.data(), c.patvar.data(), out);
    return thrdb(&c.nobs, &c.nvar, &c.npat, &c.ndraw, spare, c.draws.data(), c.patrow.data(),
                 c.ydata.data(), c.patnvar.data(), c.patvar.data(), c.mu0.data(), &c.kappa0, &c.nu0,
                 c.lambda0.data(), out);
}

// Marks output elements that a call must leave alone.
constexpr double untouched = -4242.125;

}  // namespace pattlik_test

#endif
