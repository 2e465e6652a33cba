// Lane types for the small kernels: a plain double, or a GCC vector of 2, 4
// or 8 doubles whose lanes hold different draws.  Every operation acts on
// each lane alone, so a lane's result does not depend on the width.  The
// templates have internal linkage: each translation unit compiled for its
// own instruction set keeps its own copies.
#ifndef PATTLIK_LINALG_LANES_H
#define PATTLIK_LINALG_LANES_H

#include <cmath>
#include <cstring>

namespace pattlik::linalg {
namespace {

typedef double lanes2 __attribute__((vector_size(16)));
typedef double lanes4 __attribute__((vector_size(32)));
typedef double lanes8 __attribute__((vector_size(64)));

template <class V>
struct LaneTraits {
    static constexpr int width = sizeof(V) / sizeof(double);
};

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

// x in every lane, built in registers (x - 0 is x exactly, -0 and NaN included).
template <class V>
inline V broadcast(double x) {
    if constexpr (sizeof(V) == sizeof(double))
        return x;
    else
        return x - V{};
}

template <class V>
inline V lane_sqrt(V x) {
    for (int l = 0; l < LaneTraits<V>::width; ++l) lane(x, l) = std::sqrt(lane(x, l));
    return x;
}

template <class V>
inline V lane_abs(V x) {
    for (int l = 0; l < LaneTraits<V>::width; ++l) lane(x, l) = std::fabs(lane(x, l));
    return x;
}

}  // namespace
}  // namespace pattlik::linalg

#endif
