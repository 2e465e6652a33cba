// Holds the caller's floating-point environment for one call: exceptions
// masked and flags cleared inside, rounding to nearest, and everything as it
// was on return, the SSE control and status register bit for bit.
#ifndef PATTLIK_API_FP_HOLD_H
#define PATTLIK_API_FP_HOLD_H

#include <cfenv>

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64) || defined(_M_IX86_FP)
#include <xmmintrin.h>
#define PATTLIK_HAVE_MXCSR 1
#endif

namespace pattlik {

class FpHold {
public:
    FpHold() noexcept {
#ifdef PATTLIK_HAVE_MXCSR
        // Some run-times' fenv functions read and restore only the x87 unit's
        // rounding: the register is kept whole here.
        mxcsr_ = _mm_getcsr();
#endif
        std::feholdexcept(&saved_);
        std::fesetround(FE_TONEAREST);
#ifdef PATTLIK_HAVE_MXCSR
        _mm_setcsr((_mm_getcsr() & ~rounding_bits) | all_masks);
#endif
    }
    ~FpHold() {
        std::fesetenv(&saved_);
#ifdef PATTLIK_HAVE_MXCSR
        _mm_setcsr(mxcsr_);
#endif
    }
    FpHold(const FpHold &) = delete;
    FpHold &operator=(const FpHold &) = delete;

private:
    std::fenv_t saved_;
#ifdef PATTLIK_HAVE_MXCSR
    static constexpr unsigned rounding_bits = 0x6000u, all_masks = 0x1F80u;
    unsigned mxcsr_ = 0;
#endif
};

}  // namespace pattlik

#endif
