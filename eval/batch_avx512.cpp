// The lanes for processors with AVX512: eight draws side by side.  Everything
// the kernel includes from outside is read before the target changes, so
// that no shared inline function is compiled for this instruction set.
#include <immintrin.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "../linalg/spd.h"
#include "batch.h"

#if defined(PATTLIK_WIDE_LANES)
#pragma GCC push_options
#pragma GCC target("avx512f")
#include "batch_kernel.h"

namespace pattlik {

bool score_lanes_avx512(const PreparedData &data, const PriorValues *prior, LogdetRule rule,
                        const LaneDraws &draws, double *scratch, LaneResult *out) {
    GiveUp give_up;
    return score_lanes_as<linalg::lanes8>(data, prior, rule, draws, scratch, out, give_up);
}

}  // namespace pattlik
#pragma GCC pop_options
#endif
