// Scores draws from per-call pattern summaries: after one pass over the data,
// a draw costs a factorisation per pattern, whatever the number of rows.
#ifndef PATTLIK_EVAL_EVALUATOR_H
#define PATTLIK_EVAL_EVALUATOR_H

#include <cstddef>
#include <vector>

#include "call.h"
#include "patstats.h"
#include "patterns.h"
#include "prior.h"

namespace pattlik {

class Evaluator {
public:
    Evaluator(const CallArgs &args, const Counts &counts, const PatternTable &table,
              const Prior *prior);

    // Observed-data log-likelihood of draw r; false when the call must be abandoned.
    bool loglik(int r, double &value);

    // Prior term of the draw last passed to loglik.
    bool prior_term(const Prior &prior, double &value);

    std::size_t storage_bytes() const;

private:
    struct Accumulators {
        double sumlogdet = 0.0;
        double sumtrace = 0.0;
    };
    bool patkernel(std::size_t k, Accumulators &acc);
    double residual_trace(std::size_t k);

    const CallArgs &args_;
    Counts counts_;
    const PatternTable &table_;
    PatternStats stats_;
    // The p x p arrays first: storage that cannot be had fails before anything is filled.
    std::vector<double> sigma_;
    std::vector<double> subcov_, subfac_, subinv_;  // the current pattern's blocks, compact
    std::vector<double> mu_, meandev_, scratch_;
    std::vector<double> mu0_, lambda0_;      // copies of the prior's arrays
    std::vector<double> rowblock_, crossp_;  // only for patterns without a summary
};

}  // namespace pattlik

#endif
