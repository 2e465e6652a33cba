// Draws scored side by side: the blocks of up to eight draws laid out so
// that each SIMD lane holds one draw, the same operations in the same order
// in every lane.  A draw's score is the same bits whatever lane, batch or
// processor scored it; the draw-by-draw path (score_draw_lanes with one
// lane) runs the very same arithmetic and takes the kit's path for any block
// that fails, may warn or is not finite.
#ifndef PATTLIK_EVAL_BATCH_H
#define PATTLIK_EVAL_BATCH_H

// The 4- and 8-lane paths are compiled for their instruction sets with GCC's
// target pragmas; other compilers (clang, for the fuzz build) keep 2 lanes.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define PATTLIK_WIDE_LANES 1
#endif

#include <cstddef>
#include <vector>

#include "kernel.h"
#include "prepared.h"
#include "prior.h"

namespace pattlik {

constexpr int max_lanes = 8;

// Reciprocal condition numbers at or below this are left to the kit's own
// factorisation and inverse, so that a warning and its number are exactly
// the kit's: the lanes' inverse is within m eps / rcond of it, far inside
// the factor 2^10 between this and the warning's limit.
constexpr double lanes_rcond_margin = 0x1p-42;
// The Schur complement in the whole inverse is taken only for draws whose
// whole covariance is this well conditioned (its error grows with the
// condition number); others factor every block.
constexpr double schur_rcond_floor = 0x1p-7;

struct LaneResult {
    double value = 0.0;  // the log-likelihood, without constant
    double term = 0.0;   // the prior term, when asked for
    double min_rcond = 0.0;
    int min_rcond_pattern = -1;
};

// Where the lanes read their draws: a mean and a covariance (upper triangle,
// leading dimension p) for each lane, or consecutive rows first, first + 1,
// ... of the exports' packed layout (leading dimension ld), whose columns
// then hold the lanes side by side.
struct LaneDraws {
    const double *const *mu = nullptr;
    const double *const *sigma = nullptr;
    const double *packed = nullptr;
    std::ptrdiff_t ld = 0, first = 0;
};

// Scratch of the lanes for a data set (and prior order) and up to `lanes`
// lanes, aligned for any width.
class LaneScratch {
public:
    LaneScratch(const PreparedData &data, int prior_order, int lanes = max_lanes);
    double *get() { return aligned_; }

private:
    std::vector<double> storage_;
    double *aligned_ = nullptr;
};

// Lanes the processor runs best: 8 with AVX-512, 4 with AVX2, 2 otherwise.
// PATTLIK_LANES=1, 2, 4 or 8 in the environment (for the tests) forces a
// width the processor has; 1 scores draw by draw.
int lane_width();

// Scores `width` draws; false when a lane needs the draw-by-draw path (a
// value that is not finite among the draws included), and then nothing is
// valid.
bool score_lanes(int width, const PreparedData &data, const PriorValues *prior, LogdetRule rule,
                 const LaneDraws &draws, LaneScratch &scratch, LaneResult *out);

// One draw with the lanes' arithmetic, blocks that need it taken the kit's
// way (reports, failures and warnings as draw_loglik and draw_prior_term
// give them).  The same value, term and outcome as the two of them, except
// for the last bits of blocks taken the lanes' way.
bool score_draw_lanes(const PreparedData &data, const PriorValues *prior, LogdetRule rule,
                      const double *mu, const double *sigma, Workspace &ws, LaneScratch &scratch,
                      double &value, double &term, DrawOutcome &outcome, BlockHook *hook);

}  // namespace pattlik

#endif
