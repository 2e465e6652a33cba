// The draw loop shared by both exports: read and check the call, then score
// draws 1 to M in order with an evaluator.
#ifndef PATTLIK_EVAL_DRIVER_H
#define PATTLIK_EVAL_DRIVER_H

#include <new>
#include <stdexcept>

#include "call.h"
#include "counts.h"
#include "patterns.h"
#include "prior.h"

namespace pattlik {

// Prints the export's terminal report for working storage that cannot be had.
void report_no_storage(const char *caller);

// Scores every draw into out[0..M-1], adding the prior term when `prior_args`
// is given.  Returns 1 when every draw was scored, 0 when the call was
// abandoned after a report; draws before the failing one keep their values.
template <class Evaluator>
int score_draws(const char *caller, const CallArgs &args, const PriorArgs *prior_args,
                double *out) {
    Counts counts;
    if (!read_counts(caller, args, counts)) return 0;
    if (counts.m <= 0) return 1;
    try {
        PatternTable table;
        if (!read_patterns(caller, args, counts, table) || !shapes_fit(caller, counts, table))
            return 0;
        Prior prior;
        if (prior_args) prior = read_prior(*prior_args, *args.nvar);
        Evaluator evaluator(args, counts, table, prior_args ? &prior : nullptr);
        for (int r = 0; r < counts.m; ++r) {
            double value = 0.0, term = 0.0;
            if (!evaluator.loglik(r + 1, value)) return 0;
            if (prior_args) {
                if (!evaluator.prior_term(prior, term)) return 0;
                value = value + term;
            }
            out[r] = value;
        }
    } catch (const std::bad_alloc &) {
        report_no_storage(caller);
        return 0;
    } catch (const std::length_error &) {
        report_no_storage(caller);
        return 0;
    }
    return 1;
}

}  // namespace pattlik

#endif
