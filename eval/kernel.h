// The score of one draw against prepared data: per pattern a factorisation
// and inverse of the pattern's covariance block, its log-determinant, and the
// trace of the inverse with the residual cross-product; then, on request, the
// prior term from the whole covariance.
#ifndef PATTLIK_EVAL_KERNEL_H
#define PATTLIK_EVAL_KERNEL_H

#include <cstddef>
#include <vector>

#include "prepared.h"
#include "prior.h"

namespace pattlik {

enum class LogdetRule { compat, exact };

// What stopped a draw.  pattern is 0-based, -1 for the prior term's covariance.
enum class DrawFailure {
    none,
    order_not_positive,     // a pattern without variables
    not_positive_definite,  // `order` the failing leading order
    no_rows,                // a pattern without rows, after its log-determinant
    prior_order,            // the prior term of a call with p <= 0
};

struct IllConditioned {
    int pattern;
    double rcond;
};

struct DrawOutcome {
    DrawFailure failure = DrawFailure::none;
    int pattern = -1;
    int order = 0;
    std::int64_t nrows = 0;
    double min_rcond = 0.0;  // smallest over the blocks factored
    int min_rcond_pattern = -1;
    std::vector<IllConditioned> warnings;  // in the order they arose

    void reset();
};

// Scratch of one thread, for the widest pattern and the prior's order.
class Workspace {
public:
    Workspace(int widest, int prior_order);
    double *subcov() { return subcov_.data(); }
    double *subfac() { return subfac_.data(); }
    double *subinv() { return subinv_.data(); }
    double *meandev() { return meandev_.data(); }
    double *scratch() { return scratch_.data(); }
    double *rowblock() { return rowblock_.data(); }
    double *crossp() { return crossp_.data(); }
    std::size_t bytes() const;

private:
    std::vector<double> subcov_, subfac_, subinv_, meandev_, scratch_, rowblock_, crossp_;
};

// Called once a block is factored and scored, with its inverse (both
// triangles, leading dimension m) in ws.subinv(): what a gradient needs.
class BlockHook {
public:
    virtual ~BlockHook() = default;
    virtual void pattern_done(std::size_t k, Workspace &ws) = 0;
    virtual void prior_done(Workspace &ws) = 0;
};

// Log-likelihood of the draw (mu, sigma: upper triangle, leading dimension
// p) without the 2 pi constant.  False when a block fails; `outcome` says
// which.  Patterns are taken in order and the first failure stops the draw.
bool draw_loglik(const PreparedData &data, const double *mu, const double *sigma, LogdetRule rule,
                 Workspace &ws, double &value, DrawOutcome &outcome, BlockHook *hook = nullptr);

// Pattern k of the draw (sigma as for draw_loglik) the kit's way, its terms
// added to the sums; false when it stops the draw.
bool kit_pattern_block(const PreparedData &data, std::size_t k, const double *mu,
                       const double *sigma, LogdetRule rule, Workspace &ws, double &sumlogdet,
                       double &sumtrace, DrawOutcome &outcome, BlockHook *hook);

// Prior term of the draw; false when the whole covariance is not positive definite.
bool draw_prior_term(const PriorValues &prior, int p, const double *mu, const double *sigma,
                     LogdetRule rule, Workspace &ws, double &value, DrawOutcome &outcome,
                     BlockHook *hook = nullptr);

}  // namespace pattlik

#endif
