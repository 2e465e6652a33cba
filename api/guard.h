// Keeps anything thrown inside an export from reaching the host, and holds
// the caller's floating-point environment for the call.
#ifndef PATTLIK_API_GUARD_H
#define PATTLIK_API_GUARD_H

#include "../report/report.h"
#include "fp_hold.h"

namespace pattlik {

#if defined(__i386__) || defined(_M_IX86)
// The C run-time's log and its kin run on the x87 unit and follow its control
// word: at the 24-bit precision a Direct3D 9 host leaves, or rounding upward,
// they would change the scores.  The library runs them at 53-bit precision,
// rounding to nearest, every exception masked; the caller's word comes back
// exactly, reserved bits included.
class X87Control {
public:
    X87Control() noexcept {
        saved_ = read();
        const unsigned short precision_and_rounding = 0x0F00, double_to_nearest = 0x0200,
                             all_masks = 0x003F;
        load(static_cast<unsigned short>((saved_ & ~precision_and_rounding & ~all_masks) |
                                         double_to_nearest | all_masks));
    }
    ~X87Control() { load(saved_); }
    X87Control(const X87Control &) = delete;
    X87Control &operator=(const X87Control &) = delete;

private:
    static unsigned short read() noexcept {
        unsigned short control = 0;
#if defined(__GNUC__)
        __asm__ __volatile__("fnstcw %0" : "=m"(control));
#else
        __asm { fnstcw control }
#endif
        return control;
    }
    static void load(unsigned short control) noexcept {
#if defined(__GNUC__)
        __asm__ __volatile__("fldcw %0" : : "m"(control));
#else
        __asm { fldcw control }
#endif
    }
    unsigned short saved_;
};
#endif

template <class Body>
int guarded(const char *caller, Body body) noexcept {
#if defined(__i386__) || defined(_M_IX86)
    // Taken before the environment is held, which masks the caller's traps,
    // and given back after it is restored.
    X87Control x87;
#endif
    // No trap fires inside the library, scores round to nearest, and the
    // caller's flags, traps and rounding are as they were when the call returns.
    FpHold hold;
    int result = 0;
    try {
        result = body();
    } catch (...) {
        try {
            print_report(ReportType::terminal, 8, caller, "The call failed inside the library.");
        } catch (...) {
        }
    }
    return result;
}

}  // namespace pattlik

#endif
