/*
 * Checks a call's argument arrays, then scores its draws in order and writes one value per draw.
 * Counts are read first, then the pattern table, then storage is taken and the output tested for
 * overlap; nothing is written to the output until these steps have passed. Full batches go through
 * the lanes, while a batch they decline, or a tail too short for one, goes draw by draw, where
 * outcomes are reported. The first draw that fails ends the call with 0.
 */
#include "run_export.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "../eval/batch.h"
#include "../eval/counts.h"
#include "../eval/draw.h"
#include "../eval/kernel.h"
#include "../eval/patterns.h"
#include "../report/kit_reports.h"

namespace pattlik {
namespace {

// The reports of one draw, in the order the kit would have raised them.
void report_outcome(const DrawOutcome &outcome) {
    // Warnings print even for a draw that scored, and ahead of the failure when there is one.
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

// One input array as the overlap test sees it; count is in doubles, not bytes.
struct Extent {
    const char *name;
    const double *first;
    std::size_t count;
};

// A negative count becomes 0 instead of wrapping to a huge size_t: -1 gives 0, 5 gives 5.
std::size_t count_of(long long n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

// An output vector that overlaps an input would change what later draws read.
Refusal output_overlaps(const CallArgs &args, const PriorArgs *prior_args, const Counts &counts,
                        const PatternTable &table, const double *out) {
    const std::size_t p = count_of(counts.p), g = count_of(counts.g), m = count_of(counts.draws);
    std::size_t widest = 0;
    for (const Pattern &pattern : table.patterns)
        widest = std::max(widest, count_of(pattern.nvars));
    // Lengths follow the layouts the caller passes. DRAWS holds p means and a packed triangle per
    // draw, so p = 2 and m = 3 give 3 * (2 + 3) = 15 doubles. PATVAR has a slot for the widest
    // pattern in each of its g rows.
    std::vector<Extent> inputs = {{"NOBS", args.nobs, 1},
                                  {"NVAR", args.nvar, 1},
                                  {"NPAT", args.npat, 1},
                                  {"NDRAW", args.ndraw, 1},
                                  {"DRAWS", args.draws, m * (p + p * (p + 1) / 2)},
                                  {"PATROW", args.patrow, g + 1},
                                  {"YDATA", args.ydata, count_of(counts.q) * p},
                                  {"PATNVAR", args.patnvar, g},
                                  {"PATVAR", args.patvar, g * widest}};
    if (prior_args) {
        inputs.push_back({"MU0", prior_args->mu0, p});
        inputs.push_back({"KAPPA0", prior_args->kappa0, 1});
        inputs.push_back({"NU0", prior_args->nu0, 1});
        inputs.push_back({"LAMBDA0", prior_args->lambda0, p * p});
    }
    // Compared as integers, since ordering pointers into unrelated arrays is unspecified in C++.
    const auto out_begin = reinterpret_cast<std::uintptr_t>(out);
    const auto out_end = out_begin + m * sizeof(double);
    for (const Extent &input : inputs) {
        const auto begin = reinterpret_cast<std::uintptr_t>(input.first);
        // Extents that would pass the end of the address space end there.
        const std::uintptr_t room = (UINTPTR_MAX - begin) / sizeof(double);
        const auto end = begin + (input.count < room ? input.count : room) * sizeof(double);
        // Both ranges are half-open, so an output that starts exactly where an input ends is
        // accepted. Empty inputs are skipped.
        if (input.count > 0 && begin < out_end && out_begin < end)
            return {RefusalCode::output_overlaps_input,
                    std::string("The output vector ") + (prior_args ? "LOGPOST" : "LOGLIK") +
                        " overlaps the input array " + input.name + "."};
    }
    return {};
}

Refusal no_storage() {
    return {RefusalCode::no_storage, "The working storage of the call cannot be allocated."};
}

int score_all(const char *caller, const CallArgs &args, const PriorArgs *prior_args,
              const Counts &counts, double *out) {
    PatternTable table;
    Refusal refused = read_patterns(args, counts, table);
    // Runs only on a table that read_patterns accepted.
    if (!refused) refused = shapes_fit(counts, table);
    if (refused) {
        report_refusal(caller, refused);
        return 0;
    }
    const int p = counts.p;
    PreparedData data = prepare_grouped(args.ydata, counts.q, p, table, RowStorage::borrow);
    // The p x p storage first: storage that cannot be had fails before the
    // caller's arrays are read.
    const std::size_t order = static_cast<std::size_t>(p > 0 ? p : 0);
    std::vector<double> sigma(order * order), mu(order);
    Workspace ws(data.widest(), prior_args ? p : 0);
    if (Refusal overlap = output_overlaps(args, prior_args, counts, table, out)) {
        report_refusal(caller, overlap);
        return 0;
    }
    PriorValues prior;
    if (prior_args)
        prior = copy_prior(p, prior_args->mu0, *prior_args->kappa0, *prior_args->nu0, *args.nvar,
                           prior_args->lambda0);
    clear_sigma(sigma.data(), p);
    DrawOutcome outcome;
    // Null tells the scoring calls that there is no prior term to compute.
    const PriorValues *given = prior_args ? &prior : nullptr;
    // Draws side by side while every lane scores; a batch with a lane that
    // fails, warns or may warn is scored again draw by draw, so that the
    // reports come out at the same draw, in the same order.  The lanes read
    // the packed rows in place.
    const int width = data.lanes_possible() ? lane_width() : 1;
    // Scratch is sized for full lanes only if at least one full batch exists: 3 draws at width 4
    // take a single lane.
    LaneScratch scratch(data, prior_args ? p : 0, counts.draws >= width ? width : 1);
    LaneDraws draws;
    draws.packed = args.draws;
    // Values of one draw lie counts.draws apart in the packed array, the same stride unpack_draw
    // is given below.
    draws.ld = counts.draws;
    LaneResult results[max_lanes];
    for (int r = 0; r < counts.draws;) {
        // With width 4 and 10 draws, batches start at 0 and 4, and draws 8 and 9 go singly. If the
        // lanes decline the batch at 4, r stays 4 and the loop below scores draws 4 to 7.
        const int batch = width > 1 && counts.draws - r >= width ? width : 1;
        if (batch > 1) {
            draws.first = r;
            if (score_lanes(width, data, given, LogdetRule::compat, draws, scratch, results)) {
                for (int l = 0; l < width; ++l)
                    out[r + l] = prior_args ? results[l].value + results[l].term : results[l].value;
                r += width;
                continue;
            }
        }
        for (int end = r + batch; r < end; ++r) {
            unpack_draw(args.draws, counts.draws, r, p, mu.data(), sigma.data());
            // The outcome object is reused, so it must be emptied or an earlier draw's warnings
            // would be reported again.
            outcome.reset();
            double value = 0.0, term = 0.0;
            bool scored = score_draw_lanes(data, given, LogdetRule::compat, mu.data(), sigma.data(),
                                           ws, scratch, value, term, outcome, nullptr);
            // Must come before the return below, or the failing draw would end the call
            // unreported.
            report_outcome(outcome);
            if (!scored) return 0;
            out[r] = prior_args ? value + term : value;
        }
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
    // No draws counts as success: the output is untouched and the pattern arrays are not read.
    if (counts.draws <= 0) return 1;
    try {
        return score_all(caller, args, prior_args, counts, out);
    } catch (const std::bad_alloc &) {
    } catch (const std::length_error &) {
    }
    // Reached only from the two empty handlers above; other exceptions pass on to the caller's
    // guard.
    report_refusal(caller, no_storage());
    return 0;
}

}  // namespace pattlik
