// Keeps anything thrown inside an export from reaching the host, and holds
// the caller's floating-point environment for the call.
#ifndef PATTLIK_API_GUARD_H
#define PATTLIK_API_GUARD_H

#include <cfenv>

#include "../report/report.h"

namespace pattlik {

template <class Body>
int guarded(const char *caller, Body body) noexcept {
    // No trap fires inside the library, and the caller's flags, traps and
    // rounding are as they were when the call returns.
    std::fenv_t saved;
    std::feholdexcept(&saved);
    int result = 0;
    try {
        result = body();
    } catch (...) {
        try {
            print_report(ReportType::terminal, 8, caller, "The call failed inside the library.");
        } catch (...) {
        }
    }
    std::fesetenv(&saved);
    return result;
}

}  // namespace pattlik

#endif
