// The draw loop of both exports: read and check the call, prepare the data,
// score draws 1 to M in order, and print the reports of what the kernel met.
#ifndef PATTLIK_API_RUN_EXPORT_H
#define PATTLIK_API_RUN_EXPORT_H

#include "../eval/call.h"

namespace pattlik {

// Scores every draw into out[0..M-1], adding the prior term when
// `prior_args` is given.  Returns 1 when every draw was scored, 0 when the
// call was abandoned after a report; draws before the failing one keep their
// values.
int run_export(const char *caller, const CallArgs &args, const PriorArgs *prior_args, double *out);

}  // namespace pattlik

#endif
