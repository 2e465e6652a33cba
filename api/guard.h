// Keeps anything thrown inside an export from reaching the host.
#ifndef PATTLIK_API_GUARD_H
#define PATTLIK_API_GUARD_H

#include "../linalg/report.h"

namespace pattlik {

template <class Body>
int guarded(const char *caller, Body body) noexcept {
    try {
        return body();
    } catch (...) {
        try {
            print_report(ReportType::terminal, 8, caller, "The call failed inside the library.");
        } catch (...) {
        }
        return 0;
    }
}

}  // namespace pattlik

#endif
