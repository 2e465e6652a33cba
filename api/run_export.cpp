#include "run_export.h"

#include <new>
#include <stdexcept>
#include <vector>

#include "../eval/counts.h"
#include "../eval/draw.h"
#include "../eval/kernel.h"
#include "../eval/patterns.h"
#include "../report/kit_reports.h"

namespace pattlik {
namespace {

// The reports of one draw, in the order the kit would have raised them.
void report_outcome(const DrawOutcome &outcome) {
    for (const IllConditioned &warning : outcome.warnings) report_ill_conditioned(warning.rcond);
    switch (outcome.failure) {
        case DrawFailure::none:
            return;
        case DrawFailure::order_not_positive:
            report_order_not_positive(outcome.order);
            return;
        case DrawFailure::not_positive_definite:
            report_not_positive_definite("DLINDS", outcome.order);
            return;
        case DrawFailure::no_rows:
            report_crossproduct_shape(static_cast<int>(outcome.nrows), outcome.order);
            return;
        case DrawFailure::prior_order:
            report_crossproduct_shape(1, outcome.order);
            return;
    }
}

Refusal no_storage() {
    return {RefusalCode::no_storage, "The working storage of the call cannot be allocated."};
}

int score_all(const char *caller, const CallArgs &args, const PriorArgs *prior_args,
              const Counts &counts, double *out) {
    PatternTable table;
    Refusal refused = read_patterns(args, counts, table);
    if (!refused) refused = shapes_fit(counts, table);
    if (refused) {
        report_refusal(caller, refused);
        return 0;
    }
    const int p = counts.p;
    PreparedData data = prepare_grouped(args.ydata, counts.q, p, table, RowStorage::borrow);
    // The p x p storage first: storage that cannot be had fails before the
    // caller's arrays are read.
    std::vector<double> mu(static_cast<std::size_t>(p > 0 ? p : 0)), sigma(mu.size() * mu.size());
    Workspace ws(data.widest(), prior_args ? p : 0);
    PriorValues prior;
    if (prior_args)
        prior = copy_prior(p, prior_args->mu0, *prior_args->kappa0, *prior_args->nu0,
                           *args.nvar, prior_args->lambda0);
    clear_sigma(sigma.data(), p);
    DrawOutcome outcome;
    for (int r = 0; r < counts.draws; ++r) {
        unpack_draw(args.draws, counts.draws, r, p, mu.data(), sigma.data());
        outcome.reset();
        double value = 0.0, term = 0.0;
        bool scored = draw_loglik(data, mu.data(), sigma.data(), LogdetRule::compat, ws, value,
                                  outcome);
        if (scored && prior_args)
            scored = draw_prior_term(prior, p, mu.data(), sigma.data(), LogdetRule::compat, ws,
                                     term, outcome);
        report_outcome(outcome);
        if (!scored) return 0;
        out[r] = prior_args ? value + term : value;
    }
    return 1;
}

}  // namespace

int run_export(const char *caller, const CallArgs &args, const PriorArgs *prior_args, double *out) {
    Counts counts;
    if (Refusal refused = read_counts(args, counts)) {
        report_refusal(caller, refused);
        return 0;
    }
    if (counts.draws <= 0) return 1;
    try {
        return score_all(caller, args, prior_args, counts, out);
    } catch (const std::bad_alloc &) {
    } catch (const std::length_error &) {
    }
    report_refusal(caller, no_storage());
    return 0;
}

}  // namespace pattlik
