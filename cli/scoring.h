// Scoring the draws with secdb or thrdb, in contiguous chunks on threads.
#ifndef PATTLIK_CLI_SCORING_H
#define PATTLIK_CLI_SCORING_H

#include <cstddef>
#include <optional>
#include <vector>

#include "draws_file.h"
#include "grouping.h"
#include "prior_file.h"

namespace pattlik_cli {

struct Scores {
    std::vector<double> values;
    // 0-based number of the first rejected draw, the same for any number of
    // threads; chunks after it stop early, so later draws may be unscored.
    std::optional<std::size_t> rejected_draw;
};

// With a prior the scores are thrdb's log-posteriors, without secdb's
// log-likelihoods.  Each draw's score is that of a single call on all draws.
Scores score_draws(const LibraryData &data, const Draws &draws, const Prior *prior,
                   unsigned threads);

}  // namespace pattlik_cli

#endif
