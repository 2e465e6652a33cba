// The reports of the kit operations and of the exports, printed from the
// statuses the lower layers return.  This is the only layer that prints.
#ifndef PATTLIK_REPORT_KIT_REPORTS_H
#define PATTLIK_REPORT_KIT_REPORTS_H

#include "eval/refusal.h"

namespace pattlik {

// The kit's report codes, by operation and case.
enum class KitCode {
    order_not_positive = 1,     // DLINDS, TERMINAL
    no_workspace = 2,           // DLINDS, TERMINAL
    not_positive_definite = 2,  // DLINDS or DLFTDS, FATAL
    ill_conditioned = 1,        // DLINDS, WARNING
    crossproduct_shape = 1,     // DMXTXF, TERMINAL
};

void report_order_not_positive(int n);
void report_not_positive_definite(const char *op, int order);
void report_ill_conditioned(double rcond);
void report_crossproduct_shape(int nra, int nca);

// An export's own TERMINAL report.
void report_refusal(const char *caller, const Refusal &refusal);

}  // namespace pattlik

#endif
