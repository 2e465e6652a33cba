// Lane types for the small kernels: a plain double, or a GCC vector of 2, 4
// or 8 doubles whose lanes hold different draws.  Every operation acts on
// each lane alone, so a lane's result does not depend on the width.  The
// templates have internal linkage: each translation unit compiled for its
// own instruction set keeps its own copies.
#ifndef PATTLIK_LINALG_LANES_H
#define PATTLIK_LINALG_LANES_H

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace pattlik::linalg {
namespace {

typedef double lanes2 __attribute__((vector_size(16)));
typedef double lanes4 __attribute__((vector_size(32)));
typedef double lanes8 __attribute__((vector_size(64)));
typedef std::int64_t ints2 __attribute__((vector_size(16)));
typedef std::int64_t ints4 __attribute__((vector_size(32)));
typedef std::int64_t ints8 __attribute__((vector_size(64)));

template <class V>
struct LaneTraits {
    static constexpr int width = sizeof(V) / sizeof(double);
};

// The 64-bit integers of the same width, and the result of comparing two V:
// bool for a double, all ones or zero in each lane of a vector.
template <class V>
struct LaneInts;
template <>
struct LaneInts<double> {
    using type = std::int64_t;
};
template <>
struct LaneInts<lanes2> {
    using type = ints2;
};
template <>
struct LaneInts<lanes4> {
    using type = ints4;
};
template <>
struct LaneInts<lanes8> {
    using type = ints8;
};
template <class V>
using LaneMask = decltype(V{} < V{});

inline double &lane(double &v, int) { return v; }
inline double lane(const double &v, int) { return v; }
// Through a pointer to the elements: a vector aliases its element type, and
// not every compiler binds a reference to a vector element.
template <class V>
inline double &lane(V &v, int l) {
    return reinterpret_cast<double *>(&v)[l];
}
template <class V>
inline double lane(const V &v, int l) {
    return v[l];
}

inline bool mask_lane(bool m, int) { return m; }
template <class M>
inline bool mask_lane(const M &m, int l) {
    return m[l] != 0;
}

// Sets lane l of a comparison's result.
inline void set_mask_lane(bool &m, int) { m = true; }
template <class M>
inline void set_mask_lane(M &m, int l) {
    reinterpret_cast<std::int64_t *>(&m)[l] = -1;
}

// Whether any lane of a comparison's result is set.
inline bool any_set(bool m) { return m; }
template <class M>
inline bool any_set(const M &m) {
    std::int64_t all = 0;
    for (int l = 0; l < static_cast<int>(sizeof(M) / sizeof(all)); ++l) all |= m[l];
    return all != 0;
}

// Lane-wise or, and, not of comparisons' results (bool for one lane).
inline bool either(bool a, bool b) { return a || b; }
template <class M>
inline M either(M a, M b) {
    return a | b;
}
inline bool both(bool a, bool b) { return a && b; }
template <class M>
inline M both(M a, M b) {
    return a & b;
}
inline bool negated(bool a) { return !a; }
template <class M>
inline M negated(M a) {
    return a == 0;
}

// Whether every lane of a comparison's result is set.
inline bool all_set(bool m) { return m; }
template <class M>
inline bool all_set(const M &m) {
    std::int64_t all = -1;
    for (int l = 0; l < static_cast<int>(sizeof(M) / sizeof(all)); ++l) all &= m[l];
    return all != 0;
}

// x in every lane, built in registers (x - 0 is x exactly, -0 and NaN included).
template <class V>
inline V broadcast(double x) {
    if constexpr (sizeof(V) == sizeof(double))
        return x;
    else
        return x - V{};
}

template <class V>
inline typename LaneInts<V>::type broadcast_int(std::int64_t x) {
    using I = typename LaneInts<V>::type;
    if constexpr (sizeof(V) == sizeof(double))
        return x;
    else
        return x - I{};
}

// The bits of each lane as an integer, and back.
template <class V>
inline typename LaneInts<V>::type to_bits(V x) {
    using I = typename LaneInts<V>::type;
    if constexpr (sizeof(V) == sizeof(double)) {
        I bits;
        std::memcpy(&bits, &x, sizeof bits);
        return bits;
    } else {
        return reinterpret_cast<I>(x);
    }
}

template <class V>
inline V from_bits(typename LaneInts<V>::type bits) {
    if constexpr (sizeof(V) == sizeof(double)) {
        V x;
        std::memcpy(&x, &bits, sizeof x);
        return x;
    } else {
        return reinterpret_cast<V>(bits);
    }
}

// The correctly rounded square root of each lane, in one instruction (the
// same root as the scalar sqrt).  The 4- and 8-lane forms are instantiated
// only in the units compiled for AVX2 and AVX-512, whose target pragmas do
// not define the instruction sets' macros.
template <class V>
inline V lane_sqrt(V x) {
#if defined(__SSE2__)
    if constexpr (LaneTraits<V>::width == 2) return _mm_sqrt_pd(x);
#endif
#if defined(__x86_64__)
    if constexpr (LaneTraits<V>::width == 4) return _mm256_sqrt_pd(x);
    // The masked form: the plain one trips a may-be-uninitialised warning in GCC 12.
    if constexpr (LaneTraits<V>::width == 8) return _mm512_mask_sqrt_pd(x, 0xFF, x);
#endif
    for (int l = 0; l < LaneTraits<V>::width; ++l) lane(x, l) = std::sqrt(lane(x, l));
    return x;
}

// |x| by clearing the sign bit: NaN stays NaN, -0 becomes +0.
template <class V>
inline V lane_abs(V x) {
    return from_bits<V>(to_bits(x) & broadcast_int<V>(INT64_MAX));
}

// Lanes where x is neither infinite nor NaN.
template <class V>
inline LaneMask<V> lane_finite(V x) {
    return lane_abs(x) <= broadcast<V>(1.7976931348623157e308);
}

}  // namespace
}  // namespace pattlik::linalg

#endif
