// The straightforward evaluation the library's results are checked against:
// residuals of every row for every draw, and per pattern an inverse, a second
// factorisation and a cross-product of the pattern's residual block.
#ifndef PATTLIK_TESTS_REFERENCE_PLAIN_H
#define PATTLIK_TESTS_REFERENCE_PLAIN_H

#include <vector>

#include "eval/call.h"
#include "eval/patterns.h"
#include "eval/prior.h"
#include "reference/kit.h"

namespace pattlik {

class PlainEvaluator {
public:
    PlainEvaluator(const CallArgs &args, const Counts &counts, const PatternTable &table,
                   const PriorValues *prior);

    // Observed-data log-likelihood of draw r; false when the call must be abandoned.
    bool loglik(int r, double &value);

    // Prior term of the draw last passed to loglik.
    bool prior_term(const PriorValues &prior, double &value);

private:
    bool patkernel(const Pattern &pattern, double &sumlogdet, double &sumtrace);

    const CallArgs &args_;
    Counts counts_;
    const PatternTable &table_;
    std::vector<double> mu_, diagv_, prodm_, crossp_, subfac_, subinv_, subcov_, sigma_;
    std::vector<double> resid_, patres_;
    std::vector<double> meandev_, devcross_, priorscat_;
    kit::SpdWorkspace spd_;
};

// The exports' driver over the plain evaluation: refusals, draws in order,
// the prior term on request.  Returns what the exports return.
int score_plain(const char *caller, const CallArgs &args, const PriorArgs *prior_args, double *out);

}  // namespace pattlik

#endif
