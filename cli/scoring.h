// Scoring the draws with the engine, block after block so that the
// progress bar moves; each block is split over the engine's threads.
#ifndef PATTLIK_CLI_SCORING_H
#define PATTLIK_CLI_SCORING_H

#include <cstddef>
#include <string>
#include <vector>

#include "draws_file.h"
#include "pattlik_engine.h"

namespace pattlik_cli {

struct Scores {
    std::vector<double> values;
    std::vector<int> status;  // a pattlik_draw_status per draw
    std::vector<pattlik_draw_info> info;
    std::size_t scored = 0;  // draws scored: all, unless stopped at a failed one
};

// A draw the engine could not score: not positive definite or not finite.
bool failed(int status);

// "ok", "ill-conditioned", "not-positive-definite" or "nonfinite".
const char *status_name(int status);

// With stop_at_failure, no block after the one holding the first failed
// draw is scored.  Scores are bit for bit the same for any thread count.
Scores score_draws(const pattlik_data *data, const pattlik_prior *prior,
                   const pattlik_options &options, const Draws &draws, bool stop_at_failure);

// "draw,COLUMN,status" and one line per draw, each score in its shortest
// form that reads back to the same double (-inf, nan for those).
std::string scores_csv(const Scores &scores, const std::string &column);

}  // namespace pattlik_cli

#endif
