// The lanes' scoring of a few draws, for one lane type V; included by the
// translation unit of each instruction set (internal linkage throughout).
// With V = double and a fallback that takes the kit's path, it is the
// draw-by-draw path, the same arithmetic as every lane of the wider types.
#ifndef PATTLIK_EVAL_BATCH_KERNEL_H
#define PATTLIK_EVAL_BATCH_KERNEL_H

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "../linalg/lane_log.h"
#include "../linalg/lanes.h"
#include "../linalg/small_cholesky.h"
#include "../linalg/small_factor_delete.h"
#include "../linalg/small_inverse.h"
#include "../linalg/small_rcond.h"
#include "../linalg/spd.h"
#include "batch.h"

namespace pattlik {
namespace {

using linalg::both;
using linalg::broadcast;
using linalg::either;
using linalg::lane;
using linalg::LaneMask;
using linalg::LaneTraits;
using linalg::negated;

// Doubles of scratch per lane.
inline std::size_t lane_scratch_doubles(int p, int widest) {
    const std::size_t pp = static_cast<std::size_t>(p > 0 ? p : 0), w = widest > p ? widest : pp;
    return 6 * pp * pp + 4 * w * w + 3 * w + pp + 64;
}

// Element i of the W arrays src[0 .. W-1], one a lane, built in registers:
// a vector read back after W narrow stores to it waits for them.
template <class V, std::size_t... L>
inline V gather_lanes_of(const double *const *src, std::ptrdiff_t i, std::index_sequence<L...>) {
    if constexpr (sizeof...(L) == 1)
        return src[0][i];
    else
        return V{src[L][i]...};
}

template <class V>
inline V gather_lanes(const double *const *src, std::ptrdiff_t i) {
    return gather_lanes_of<V>(src, i, std::make_index_sequence<LaneTraits<V>::width>());
}

// W consecutive doubles as one vector.
template <class V>
inline V load_lanes(const double *at) {
    V v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// The draws' means and upper triangles into the lanes; false when a value
// is not finite (the draw's status is the driver's to give).
template <class V>
inline bool load_draws(int p, const LaneDraws &draws, V *muv, V *sig) {
    auto finite = linalg::lane_finite(broadcast<V>(0.0));
    auto put = [&](V &to, V v) {
        finite = both(finite, linalg::lane_finite(v));
        to = v;
    };
    if (draws.packed) {
        const double *at = draws.packed + draws.first;
        for (std::ptrdiff_t j = 0; j < p; ++j, at += draws.ld) put(muv[j], load_lanes<V>(at));
        for (std::ptrdiff_t j = 0; j < p; ++j)
            for (std::ptrdiff_t i = 0; i <= j; ++i, at += draws.ld)
                put(sig[i + j * p], load_lanes<V>(at));
    } else {
        for (std::ptrdiff_t j = 0; j < p; ++j) {
            for (std::ptrdiff_t i = 0; i <= j; ++i)
                put(sig[i + j * p], gather_lanes<V>(draws.sigma, i + j * p));
            put(muv[j], gather_lanes<V>(draws.mu, j));
        }
    }
    return linalg::all_set(finite);
}

// Upper triangle of the block `vars` of the symmetric lanes s (leading dimension p).
template <class V>
inline void gather_upper(int m, const int *vars, const V *s, std::ptrdiff_t p, V *out) {
    for (std::ptrdiff_t j = 0; j < m; ++j) {
        const V *column = s + vars[j] * p;
        for (std::ptrdiff_t i = 0; i <= j; ++i) out[i + j * m] = column[vars[i]];
    }
}

// x' S x with S's upper triangle.
template <class V>
inline V upper_form(int m, const V *s, const V *x) {
    V acc = broadcast<V>(0.0);
    for (std::ptrdiff_t j = 0; j < m; ++j) {
        V t = broadcast<V>(0.0);
        for (std::ptrdiff_t i = 0; i < j; ++i) t = t + s[i + j * m] * x[i];
        acc = acc + x[j] * (s[j + j * m] * x[j] + (t + t));
    }
    return acc;
}

// sum_ij S_ij C_ij with S's upper triangle and C symmetric, both triangles held.
template <class V>
inline V upper_trace(int m, const V *s, const double *c) {
    V acc = broadcast<V>(0.0);
    for (std::ptrdiff_t j = 0; j < m; ++j) {
        V t = broadcast<V>(0.0);
        for (std::ptrdiff_t i = 0; i < j; ++i) t = t + s[i + j * m] * broadcast<V>(c[i + j * m]);
        acc = acc + (s[j + j * m] * broadcast<V>(c[j + j * m]) + (t + t));
    }
    return acc;
}

// Log-determinant in each lane from the pivots of one factor (n, leading
// dimension ld) and optionally a second: the logarithms of products of eight
// squared pivots at a time, which stay in range unless a pivot is beyond
// about 1e19 or below 1e-19, summed (lanes with a product out of range go
// pivot by pivot).  The exports' rule also needs the decimal exponent that
// dlfdds finds from the kit's own pivots; it is floor(ln d / ln 10) unless d
// lies within rounding of a power of ten, where these pivots (the lanes'
// own, or those of the whole factor and a Schur complement) may round to the
// other side: such lanes are set in `ambiguous`, for the kit to take.
template <class V>
inline V lanes_logdet(LogdetRule rule, int n1, const V *f1, std::ptrdiff_t ld1, int n2, const V *f2,
                      std::ptrdiff_t ld2, LaneMask<V> &ambiguous) {
    constexpr double ln10 = 2.302585092994045684;
    // |log10 d - k| below this (relative to |log10 d| for large ones): the
    // kit's pivots may put d on either side of 10^k.
    constexpr double decimal_margin = 1e-11;
    constexpr int group = 8;
    auto margin_of = [](auto log10d) {
        return broadcast<decltype(log10d)>(decimal_margin) *
               (broadcast<decltype(log10d)>(1.0) +
                linalg::lane_abs(log10d) * broadcast<decltype(log10d)>(1.0 / 16));
    };
    ambiguous = broadcast<V>(0.0) != broadcast<V>(0.0);
    LaneMask<V> slow = ambiguous;
    V ln = broadcast<V>(0.0), product = broadcast<V>(1.0);
    int in_group = 0;
    auto close_group = [&] {
        slow = either(slow, negated(both(product >= broadcast<V>(DBL_MIN),
                                         product <= broadcast<V>(DBL_MAX))));
        ln = ln + linalg::lane_log(slow ? broadcast<V>(1.0) : product);
        product = broadcast<V>(1.0);
        in_group = 0;
    };
    auto take = [&](V pivot) {
        product = product * (pivot * pivot);
        if (++in_group == group) close_group();
    };
    for (std::ptrdiff_t i = 0; i < n1; ++i) take(f1[i + i * ld1]);
    for (std::ptrdiff_t i = 0; i < n2; ++i) take(f2[i + i * ld2]);
    if (in_group > 0) close_group();
    V out = ln;
    if (rule != LogdetRule::exact) {
        const V t = ln / broadcast<V>(ln10), shift = broadcast<V>(0x1.8p52);
        const V nearest = (t + shift) - shift;  // rounding to nearest holds here
        const V frac = t - nearest;
        const V exponent = frac < broadcast<V>(0.0) ? nearest - broadcast<V>(1.0) : nearest;
        ambiguous = both(negated(slow), linalg::lane_abs(frac) < margin_of(t));
        // e ln10_single + ln mantissa = ln det + e (ln10_single - ln 10)
        out = ln + exponent * broadcast<V>(linalg::ln10_single - ln10);
    }
    if (!linalg::any_set(slow)) return out;
    for (int l = 0; l < LaneTraits<V>::width; ++l) {
        if (!linalg::mask_lane(slow, l)) continue;
        if (rule == LogdetRule::exact) {
            double sum = 0.0;
            for (std::ptrdiff_t i = 0; i < n1; ++i) sum += std::log(lane(f1[i + i * ld1], l));
            for (std::ptrdiff_t i = 0; i < n2; ++i) sum += std::log(lane(f2[i + i * ld2], l));
            lane(out, l) = 2.0 * sum;
        } else {
            double mantissa = 1.0, exponent = 0.0;
            for (std::ptrdiff_t i = 0; i < n1; ++i)
                linalg::dlfdds_step(lane(f1[i + i * ld1], l), mantissa, exponent);
            for (std::ptrdiff_t i = 0; i < n2; ++i)
                linalg::dlfdds_step(lane(f2[i + i * ld2], l), mantissa, exponent);
            lane(out, l) = linalg::log_determinant(mantissa, exponent);
            // A mantissa at either end of [1, 10) is as ambiguous as above.
            const double fraction = std::log10(mantissa);
            const double margin = margin_of(exponent + fraction);
            if (!(fraction >= margin && fraction <= 1.0 - margin))
                linalg::set_mask_lane(ambiguous, l);
        }
    }
    return out;
}

// Lanes whose block the kit must take: a failed factor, a value that is not
// finite, a reciprocal condition number near the warning, or a determinant
// whose decimal exponent only the kit's pivots settle.
template <class V>
inline LaneMask<V> flagged_block(V failed, V rcond, V logdet, V term, LaneMask<V> ambiguous) {
    return either(either(either(failed != broadcast<V>(0.0), ambiguous),
                         negated(rcond > broadcast<V>(lanes_rcond_margin))),
                  negated(both(linalg::lane_finite(logdet), linalg::lane_finite(term))));
}

// The smallest reciprocal condition number so far and its pattern (a NaN
// one sticks); pattern -2 marks a lane that has noted none yet.
template <class V>
inline void note_rcond(V rcond, int pattern, V &minrc, V &minpat) {
    const auto take = either(minpat == broadcast<V>(-2.0), either(rcond < minrc, rcond != rcond));
    minrc = take ? rcond : minrc;
    minpat = take ? broadcast<V>(pattern) : minpat;
}

// Inverse (upper triangle of s, both triangles when `mirror`) from the
// factor fac of the upper triangle of a (order n), and the reciprocal
// condition number.
template <class V>
inline V invert_factored(int n, const V *a, const V *fac, V *x, V *s, V *col, bool mirror) {
    const std::ptrdiff_t m = n;
    linalg::small_triangular_inverse(n, fac, m, x);
    linalg::small_upper_gram(n, x, s);
    if (mirror)
        for (std::ptrdiff_t j = 0; j < m; ++j)
            for (std::ptrdiff_t i = j + 1; i < m; ++i) s[i + j * m] = s[j + i * m];
    const V anorm = linalg::small_symmetric_one_norm(n, a, m, col);
    const V inorm = linalg::small_symmetric_one_norm(n, s, m, col);
    return linalg::small_rcond(anorm, inorm);
}

// Factor, inverse and reciprocal condition number of the upper triangle of
// a; `failed` gets each lane's failing order, 0 where the factor exists.
template <class V>
inline V factor_invert(int n, const V *a, V *fac, V *x, V *s, V *col, V &failed, bool mirror) {
    const std::ptrdiff_t m = n;
    for (std::ptrdiff_t j = 0; j < m; ++j)
        for (std::ptrdiff_t i = 0; i <= j; ++i) fac[i + j * m] = a[i + j * m];
    failed = linalg::small_cholesky_orders(n, fac, m);
    return invert_factored(n, a, fac, x, s, col, mirror);
}

// How the derived blocks of a draw get their inverse: by the Schur
// complement in the whole inverse (a well conditioned whole covariance), by
// deleting variables from the whole factor (a poorly conditioned one), or
// their own factor (no whole factor).  The lanes of a batch must agree.
enum class Derivation { schur, deletion, own, mixed };

template <class V>
inline Derivation derivation(V whole_failed, V rc_whole) {
    const auto failed = whole_failed != broadcast<V>(0.0);
    const auto poor = either(failed, negated(rc_whole > broadcast<V>(schur_rcond_floor)));
    if (!linalg::any_set(poor)) return Derivation::schur;
    if (!linalg::all_set(poor)) return Derivation::mixed;
    if (!linalg::any_set(failed)) return Derivation::deletion;
    return linalg::all_set(failed) ? Derivation::own : Derivation::mixed;
}

// Every block the kit's way, for data the lanes' scratch was not made for.
template <class Fallback>
bool score_by_kit(const PreparedData &data, const PriorValues *prior, LaneResult *out,
                  Fallback &fb) {
    double sums[2] = {0.0, 0.0}, t = 0.0, minrc = NAN;
    int minpat = -2;
    for (std::size_t k = 0; k < data.npatterns(); ++k)
        if (!fb.pattern(k, sums[0], sums[1], &minrc, &minpat)) return false;
    if (prior && !fb.prior(t, &minrc, &minpat)) return false;
    out[0].value = -((sums[1] + sums[0]) * 0.5);
    out[0].term = t;
    out[0].min_rcond = minrc;
    out[0].min_rcond_pattern = minpat;
    return true;
}

// S_VV^-1 from the whole inverse P: P_VV - P_VD P_DD^-1 P_DV = P_VV - Z'Z
// with Z = R_D^-T P_DV (R_D the factor of P_DD, left in pdd), since
// det S_VV = det S det P_DD.  Returns the failing orders of P_DD's factor.
template <class V>
inline V schur_inverse(int p, const V *pf, int m, const int *vars, int d, const int *miss, V *pdd,
                       V *z, V *sin) {
    const std::ptrdiff_t mm = m, dd = d, pl = p;
    gather_upper(d, miss, pf, pl, pdd);
    const V failed = linalg::small_cholesky_orders(d, pdd, dd);
    for (std::ptrdiff_t c = 0; c < mm; ++c) {
        const V *pc = pf + vars[c] * pl;
        V *zc = z + c * dd;
        for (std::ptrdiff_t a = 0; a < dd; ++a) {
            V s = pc[miss[a]];
            for (std::ptrdiff_t b = 0; b < a; ++b) s = s - pdd[b + a * dd] * zc[b];
            zc[a] = s / pdd[a + a * dd];
        }
    }
    for (std::ptrdiff_t j = 0; j < mm; ++j) {
        const V *pc = pf + vars[j] * pl;
        for (std::ptrdiff_t i = 0; i <= j; ++i) {
            V s = broadcast<V>(0.0);
            for (std::ptrdiff_t a = 0; a < dd; ++a) s = s + z[a + i * dd] * z[a + j * dd];
            sin[i + j * mm] = pc[vars[i]] - s;
        }
    }
    return failed;
}

// The draws' scores.  `fb` decides what a flagged block does: the lanes give
// up (false), or the single lane takes the kit's path for it.
template <class V, class Fallback>
bool score_lanes_as(const PreparedData &data, const PriorValues *prior, LogdetRule rule,
                    const LaneDraws &draws, double *scratch, LaneResult *out, Fallback &fb) {
    constexpr int W = LaneTraits<V>::width;
    if (!data.lanes_possible()) {
        // The lanes' scratch was not even made.
        if constexpr (Fallback::single)
            return score_by_kit(data, prior, out, fb);
        else
            return false;
    }
    const int p = data.nvars();
    const std::ptrdiff_t pp = static_cast<std::ptrdiff_t>(p) * p;
    const int widest = data.widest() > p ? data.widest() : p;
    const std::ptrdiff_t ww = static_cast<std::ptrdiff_t>(widest) * widest;
    V minrc = broadcast<V>(NAN), minpat = broadcast<V>(-2.0);
    // A flagged block: the single lane takes the kit's way, wider ones give up.
    auto kit_pattern = [&](std::size_t k, V &sumlogdet, V &sumtrace) {
        if constexpr (Fallback::single) {
            double rc = minrc;
            int pat = static_cast<int>(minpat);
            const bool ok = fb.pattern(k, sumlogdet, sumtrace, &rc, &pat);
            minrc = rc;
            minpat = pat;
            return ok;
        } else {
            (void)k, (void)sumlogdet, (void)sumtrace;
            return false;
        }
    };
    auto kit_prior = [&](V &term) {
        if constexpr (Fallback::single) {
            double rc = minrc;
            int pat = static_cast<int>(minpat);
            const bool ok = fb.prior(term, &rc, &pat);
            minrc = rc;
            minpat = pat;
            return ok;
        } else {
            (void)term;
            return false;
        }
    };
    V *sig = reinterpret_cast<V *>(scratch);
    V *muv = sig + pp, *rf = muv + p, *pf = rf + pp, *xf = pf + pp, *pdd = xf + pp, *z = pdd + pp;
    V *blk = z + pp, *fac = blk + ww, *xin = fac + ww, *sin = xin + ww;
    V *col = sin + ww, *dev = col + widest, *dev2 = dev + widest;
    if (!load_draws(p, draws, muv, sig) && !Fallback::single) return false;
    // The whole covariance's factor and inverse, for the derived blocks and the prior.
    bool have_whole = false;
    Derivation derive = Derivation::own;
    V rc_whole = broadcast<V>(0.0), whole_failed = broadcast<V>(0.0);
    auto whole = [&] {
        if (have_whole) return;
        have_whole = true;
        rc_whole = factor_invert(p, sig, rf, xf, pf, col, whole_failed, true);
    };
    if (data.uses_whole_inverse()) {
        whole();
        derive = derivation(whole_failed, rc_whole);
        if (derive == Derivation::mixed) return false;
    }
    V sumlogdet = broadcast<V>(0.0), sumtrace = broadcast<V>(0.0);
    for (std::size_t k = 0; k < data.npatterns(); ++k) {
        const PreparedPattern &pattern = data.pattern(k);
        const int m = pattern.nvars;
        const int *vars = data.vars_of(k);
        const std::ptrdiff_t mm = m;
        V rcond, logdet, failed;
        LaneMask<V> ambiguous;
        gather_upper(m, vars, sig, p, blk);
        bool own = true;
        if (derive == Derivation::deletion && data.deletable(k)) {
            // A rotation out of range in any lane: the block's own factor.
            own = linalg::any_set(linalg::small_factor_delete(m, vars, rf, p, z, fac));
            if (own && !Fallback::single) return false;
            if (!own) {
                failed = broadcast<V>(0.0);
                rcond = invert_factored(m, blk, fac, xin, sin, col, false);
                logdet = lanes_logdet(rule, m, fac, mm, 0, fac, mm, ambiguous);
            }
        } else if (derive == Derivation::schur && data.derived(k)) {
            own = false;
            const int d = data.nmissing(k);
            failed = schur_inverse(p, pf, m, vars, d, data.missing_of(k), pdd, z, sin);
            const V anorm = linalg::small_symmetric_one_norm(m, blk, mm, col);
            const V inorm = linalg::small_symmetric_one_norm(m, sin, mm, col);
            rcond = linalg::small_rcond(anorm, inorm);
            logdet = lanes_logdet(rule, p, rf, p, d, pdd, d, ambiguous);
        }
        if (own) {
            rcond = factor_invert(m, blk, fac, xin, sin, col, failed, false);
            logdet = lanes_logdet(rule, m, fac, mm, 0, fac, mm, ambiguous);
        }
        V term;
        const int *vk = vars;
        if (pattern.summarised) {
            const double *mean = data.mean(k), *correction = data.mean_correction(k);
            for (std::ptrdiff_t j = 0; j < mm; ++j)
                dev[j] = (broadcast<V>(mean[j]) - muv[vk[j]]) + broadcast<V>(correction[j]);
            term = upper_trace(m, sin, data.scatter(k)) +
                   broadcast<V>(static_cast<double>(pattern.nrows)) * upper_form(m, sin, dev);
        } else {
            RowView rows = data.rows(k);
            term = broadcast<V>(0.0);
            for (std::int64_t r = 0; r < rows.nrows; ++r) {
                for (int j = 0; j < m; ++j) dev2[j] = broadcast<V>(rows.column(j)[r]) - muv[vk[j]];
                term = term + upper_form(m, sin, dev2);
            }
        }
        if (linalg::any_set(flagged_block(failed, rcond, logdet, term, ambiguous))) {
            if (!kit_pattern(k, sumlogdet, sumtrace)) return false;
            continue;
        }
        note_rcond(rcond, static_cast<int>(k), minrc, minpat);
        sumlogdet = sumlogdet + logdet * broadcast<V>(pattern.row_weight);
        sumtrace = term + sumtrace;
        fb.block_done(k, m, sin);
    }
    const V value = -((sumtrace + sumlogdet) * broadcast<V>(0.5));
    V term = broadcast<V>(0.0);
    if (prior) {
        whole();
        for (int j = 0; j < p; ++j) dev[j] = muv[j] - broadcast<V>(prior->mu0[j]);
        const double *lambda0 = prior->lambda0.data();
        V trace = broadcast<V>(0.0);
        for (std::ptrdiff_t j = 0; j < p; ++j) {
            V t = broadcast<V>(0.0);
            for (std::ptrdiff_t i = 0; i < j; ++i)
                t = t + pf[i + j * p] * broadcast<V>(lambda0[i + j * p] + lambda0[j + i * p]);
            trace = trace + (pf[j + j * p] * broadcast<V>(lambda0[j + j * p]) + t);
        }
        const V form = upper_form(p, pf, dev);
        trace = trace + broadcast<V>(prior->kappa0) * form;
        LaneMask<V> ambiguous;
        const V logdet = lanes_logdet(rule, p, rf, p, 0, rf, p, ambiguous);
        if (linalg::any_set(flagged_block(whole_failed, rc_whole, logdet, trace, ambiguous))) {
            if (!kit_prior(term)) return false;
        } else {
            note_rcond(rc_whole, -1, minrc, minpat);
            for (int l = 0; l < W; ++l)
                lane(term, l) = prior_value(prior->logdet_weight, lane(logdet, l), lane(trace, l));
            fb.prior_done(p, pf, dev);
        }
    }
    for (int l = 0; l < W; ++l) {
        out[l].value = lane(value, l);
        out[l].term = lane(term, l);
        out[l].min_rcond = lane(minrc, l);
        out[l].min_rcond_pattern = static_cast<int>(lane(minpat, l));
    }
    return true;
}

// The lanes giving up at the first flagged block.
struct GiveUp {
    static constexpr bool single = false;
    template <class V>
    bool pattern(std::size_t, V &, V &, double *, int *) {
        return false;
    }
    bool prior(double &, double *, int *) { return false; }
    template <class V>
    void block_done(std::size_t, int, const V *) {}
    template <class V>
    void prior_done(int, const V *, const V *) {}
};

}  // namespace
}  // namespace pattlik

#endif
