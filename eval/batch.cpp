/*
 * Chooses how many draws are scored side by side on this processor and passes them to the kernel
 * built for that width. score_lanes takes a whole batch and gives up, returning false, when a
 * block needs closer treatment; the caller then uses score_draw_lanes, which runs the same kernel
 * on one draw and lets KitFallback take such blocks. Both overwrite the LaneScratch they are
 * given, so it serves one thread at a time and must have been made for at least the width in use.
 */
#include "batch.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "batch_kernel.h"

namespace pattlik {

#if defined(PATTLIK_WIDE_LANES)
// Built for instructions the processor may lack, so it may be reached only with a width that
// lane_width allows.
bool score_lanes_avx2(const PreparedData &data, const PriorValues *prior, LogdetRule rule,
                      const LaneDraws &draws, double *scratch, LaneResult *out);
bool score_lanes_avx512(const PreparedData &data, const PriorValues *prior, LogdetRule rule,
                        const LaneDraws &draws, double *scratch, LaneResult *out);
#endif

namespace {

int widest_supported() {
#if defined(PATTLIK_WIDE_LANES)
    // The processor is asked once; initialising a local static is thread-safe.
    static const int widest = __builtin_cpu_supports("avx512f") ? 8
                              : __builtin_cpu_supports("avx2")  ? 4
                                                                : 2;
    return widest;
#else
    return 2;
#endif
}

// The kit's path for the blocks the single lane flags, with the gradient's
// hook told of every block.
struct KitFallback {
    static constexpr bool single = true;
    const PreparedData &data;
    const PriorValues *prior_values;
    LogdetRule rule;
    const double *mu, *sigma;
    Workspace &ws;
    DrawOutcome &outcome;
    BlockHook *hook;

    bool pattern(std::size_t k, double &sumlogdet, double &sumtrace, double *minrc, int *minpat) {
        // The kernel keeps the running minimum in its own variables, so it is copied into the
        // outcome before the kit's block and back afterwards; otherwise one side would lose the
        // other's smallest value.
        outcome.min_rcond = minrc[0];
        outcome.min_rcond_pattern = minpat[0];
        const bool ok =
            kit_pattern_block(data, k, mu, sigma, rule, ws, sumlogdet, sumtrace, outcome, hook);
        minrc[0] = outcome.min_rcond;
        minpat[0] = outcome.min_rcond_pattern;
        return ok;
    }
    bool prior(double &term, double *minrc, int *minpat) {
        outcome.min_rcond = minrc[0];
        outcome.min_rcond_pattern = minpat[0];
        const bool ok =
            draw_prior_term(*prior_values, data.nvars(), mu, sigma, rule, ws, term, outcome, hook);
        minrc[0] = outcome.min_rcond;
        minpat[0] = outcome.min_rcond_pattern;
        return ok;
    }
    // Called for blocks the lanes finished themselves; for the others the kit is given the hook
    // directly. Only the upper triangle of sin is filled, so it is mirrored here.
    void block_done(std::size_t k, int m, const double *sin) {
        if (!hook) return;
        double *inv = ws.subinv();
        const std::ptrdiff_t n = m;
        for (std::ptrdiff_t j = 0; j < n; ++j)
            for (std::ptrdiff_t i = 0; i <= j; ++i)
                inv[i + j * n] = inv[j + i * n] = sin[i + j * n];
        hook->pattern_done(k, ws);
    }
    void prior_done(int p, const double *pf, const double *dev) {
        if (!hook) return;
        // The whole inverse already holds both triangles, so a plain copy is enough.
        std::memcpy(ws.subinv(), pf, sizeof(double) * static_cast<std::size_t>(p) * p);
        std::memcpy(ws.meandev(), dev, sizeof(double) * static_cast<std::size_t>(p));
        hook->prior_done(ws);
    }
};

}  // namespace

LaneScratch::LaneScratch(const PreparedData &data, int prior_order, int lanes) {
    // Leaves the pointer null; the kernel tests the same condition before it touches the scratch.
    if (!data.lanes_possible()) return;
    const int p = data.nvars() > prior_order ? data.nvars() : prior_order;
    const std::size_t n = static_cast<std::size_t>(lanes < 1 ? 1 : lanes);
    storage_.resize(lane_scratch_doubles(p, data.widest()) * n + 8);
    auto at = reinterpret_cast<std::uintptr_t>(storage_.data());
    // Moves up to the next multiple of 64 bytes: an address 16 past one moves 48 bytes, or 6
    // doubles. The outer remainder keeps an aligned address in place, and the 8 spare doubles
    // cover the shift.
    aligned_ = storage_.data() + ((64 - at % 64) % 64) / sizeof(double);
}

int lane_width() {
    const int widest = widest_supported();
    if (const char *forced = std::getenv("PATTLIK_LANES")) {
        // Text that is not a number gives 0, which is ignored like any width not listed or too
        // wide.
        const int w = std::atoi(forced);
        if ((w == 1 || w == 2 || w == 4 || w == 8) && w <= widest) return w;
    }
    return widest;
}

bool score_lanes(int width, const PreparedData &data, const PriorValues *prior, LogdetRule rule,
                 const LaneDraws &draws, LaneScratch &scratch, LaneResult *out) {
    if (!data.lanes_possible()) return false;
    GiveUp give_up;
    switch (width) {
#if defined(PATTLIK_WIDE_LANES)
        case 8:
            return score_lanes_avx512(data, prior, rule, draws, scratch.get(), out);
        case 4:
            return score_lanes_avx2(data, prior, rule, draws, scratch.get(), out);
#endif
        case 2:
            return score_lanes_as<linalg::lanes2>(data, prior, rule, draws, scratch.get(), out,
                                                  give_up);
        default:
            return false;
    }
}

bool score_draw_lanes(const PreparedData &data, const PriorValues *prior, LogdetRule rule,
                      const double *mu, const double *sigma, Workspace &ws, LaneScratch &scratch,
                      double &value, double &term, DrawOutcome &outcome, BlockHook *hook) {
    KitFallback fb{data, prior, rule, mu, sigma, ws, outcome, hook};
    LaneResult result;
    LaneDraws draws;
    draws.mu = &mu;
    draws.sigma = &sigma;
    // False means the kit's path failed too; value and term are then left alone, and the outcome
    // keeps what the kit reported.
    if (!score_lanes_as<double>(data, prior, rule, draws, scratch.get(), &result, fb)) return false;
    value = result.value;
    term = result.term;
    outcome.min_rcond = result.min_rcond;
    outcome.min_rcond_pattern = result.min_rcond_pattern;
    return true;
}

}  // namespace pattlik
