/*
 * Reports a failed allocation as terminal, with code 7, under the caller's name.
 */
#include "driver.h"

#include "../linalg/report.h"

namespace pattlik {

void report_no_storage(const char *caller) {
    print_report(ReportType::terminal, 7, caller,
                 "The working storage of the call cannot be allocated.");
}

}  // namespace pattlik
