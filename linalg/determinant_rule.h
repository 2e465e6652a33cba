// The exports' determinant rule: det A = mantissa 10^exponent built up one
// squared pivot at a time, the mantissa brought into [1, 10) after each, and
// ln det = exponent ln10_single + ln mantissa.  Internal linkage: each
// translation unit, whatever instruction set it is compiled for, inlines its
// own copy.
#ifndef PATTLIK_LINALG_DETERMINANT_RULE_H
#define PATTLIK_LINALG_DETERMINANT_RULE_H

#include <cfloat>
#include <cmath>

namespace pattlik::linalg {
namespace {

// ln 10 rounded to single precision, carried in double.
constexpr double ln10_single = 2.3025851249694824;

inline void normalise_mantissa(double &mantissa, double &exponent) {
    if (mantissa == 0.0 || !std::isfinite(mantissa)) return;
    while (mantissa < 1.0) {
        mantissa *= 10.0;
        exponent -= 1.0;
    }
    while (mantissa >= 10.0) {
        mantissa /= 10.0;
        exponent += 1.0;
    }
}

// Brings the pivot f's square into mantissa and exponent.
inline void dlfdds_step(double f, double &mantissa, double &exponent) {
    if (mantissa == 0.0 || !std::isfinite(mantissa)) return;
    const double product = (f * f) * mantissa;
    if (f == 0.0 || (product >= DBL_MIN && product <= DBL_MAX)) {
        mantissa = product;
        normalise_mantissa(mantissa, exponent);
    } else {
        // The square alone would leave the double range: bring the pivot in
        // twice, by magnitude, since only its square counts.
        const double magnitude = std::fabs(f);
        mantissa = magnitude * mantissa;
        normalise_mantissa(mantissa, exponent);
        mantissa = magnitude * mantissa;
        normalise_mantissa(mantissa, exponent);
    }
}

// ln det from the mantissa/exponent pair, with the single-precision ln 10 that
// scores have always been computed with.
inline double log_determinant(double mantissa, double exponent) {
    return exponent * ln10_single + std::log(mantissa);
}

}  // namespace
}  // namespace pattlik::linalg

#endif
