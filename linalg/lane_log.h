// Natural logarithm in every lane at once, with the same operations in every
// lane whatever the width, so that a lane's result does not depend on it.
// The classic reduction (Cody and Waite's argument split; the polynomial of
// the 4.3BSD/Sun libm log): x = 2^k m with m in [sqrt(1/2), sqrt(2)),
// f = m - 1, s = f/(2 + f), ln m = 2 atanh s = f - f^2/2 + s (f^2/2 + R(s^2)),
// R a minimax polynomial; ln x = k ln 2 + ln m with ln 2 split in two parts.
// Error below one unit in the last place.
#ifndef PATTLIK_LINALG_LANE_LOG_H
#define PATTLIK_LINALG_LANE_LOG_H

#include <cstdint>

#include "lanes.h"

namespace pattlik::linalg {
namespace {

// For x positive, normal and finite in every lane; other lanes give
// meaningless values and the caller takes them another way.
template <class V>
inline V lane_log(V x) {
    using I = typename LaneInts<V>::type;
    constexpr std::int64_t mantissa_bits = 0x000fffffffffffffLL;
    constexpr std::int64_t one_bits = 0x3ff0000000000000LL;
    const I bits = to_bits(x);
    // The biased exponent as a double: its bits put into the mantissa of 2^52.
    const V biased =
        from_bits<V>((bits >> 52) | broadcast_int<V>(0x4330000000000000LL)) - broadcast<V>(0x1p52);
    V m = from_bits<V>((bits & broadcast_int<V>(mantissa_bits)) | broadcast_int<V>(one_bits));
    const auto high = m > broadcast<V>(1.4142135623730951);
    m = high ? m * broadcast<V>(0.5) : m;
    const V k = biased - broadcast<V>(1023.0) + (high ? broadcast<V>(1.0) : broadcast<V>(0.0));
    const V f = m - broadcast<V>(1.0);
    const V s = f / (broadcast<V>(2.0) + f);
    const V z = s * s, w = z * z;
    const V odd = z * (broadcast<V>(6.666666666666735130e-01) +
                       w * (broadcast<V>(2.857142874366239149e-01) +
                            w * (broadcast<V>(1.818357216161805012e-01) +
                                 w * broadcast<V>(1.479819860511658591e-01))));
    const V even =
        w *
        (broadcast<V>(3.999999999940941908e-01) +
         w * (broadcast<V>(2.222219843214978396e-01) + w * broadcast<V>(1.531383769920937332e-01)));
    const V r = odd + even;
    const V half_square = broadcast<V>(0.5) * f * f;
    const V ln2_high = broadcast<V>(6.93147180369123816490e-01);
    const V ln2_low = broadcast<V>(1.90821492927058770002e-10);
    return k * ln2_high - ((half_square - (s * (half_square + r) + k * ln2_low)) - f);
}

}  // namespace
}  // namespace pattlik::linalg

#endif
