// The lanes' scoring of a few draws, for one lane type V; included by the
// translation unit of each instruction set (internal linkage throughout).
// With V = double and a fallback that takes the kit's path, it is the
// draw-by-draw path, the same arithmetic as every lane of the wider types.
#ifndef PATTLIK_EVAL_BATCH_KERNEL_H
#define PATTLIK_EVAL_BATCH_KERNEL_H

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include "../linalg/lanes.h"
#include "../linalg/small_cholesky.h"
#include "../linalg/small_inverse.h"
#include "../linalg/small_rcond.h"
#include "../linalg/spd.h"
#include "batch.h"

namespace pattlik {
namespace {

using linalg::broadcast;
using linalg::lane;
using linalg::LaneTraits;

// Doubles of scratch per lane.
inline std::size_t lane_scratch_doubles(int p, int widest) {
    const std::size_t pp = static_cast<std::size_t>(p > 0 ? p : 0), w = widest > p ? widest : pp;
    return 6 * pp * pp + 4 * w * w + 3 * w + pp + 64;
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

// Powers of ten, 10^-300 .. 10^301, each the double nearest to it.
inline const double *powers_of_ten() {
    static const std::vector<double> table = [] {
        std::vector<double> t;
        for (int e = -300; e <= 301; ++e)
            t.push_back(std::strtod(("1e" + std::to_string(e)).c_str(), nullptr));
        return t;
    }();
    return table.data() + 300;
}

// The decimal exponent of d in [1e-300, 1e300] (ln d given), when d is far
// enough from a power of ten that the rounding of the pivots' product cannot
// move it across one: then the exports' rule, which builds the product one
// pivot at a time, finds the same exponent.  False near a power of ten.
inline bool clear_decimal_exponent(double d, double ln, double &e) {
    constexpr double ln10 = 2.302585092994045684, margin = 1e-12;
    const double *ten = powers_of_ten();
    int k = static_cast<int>(std::floor(ln / ln10));
    k = k < -300 ? -300 : k > 300 ? 300 : k;
    while (k > -300 && d < ten[k]) --k;
    while (k < 300 && d >= ten[k + 1]) ++k;
    if (d < ten[k] * (1.0 + margin) || d > ten[k + 1] * (1.0 - margin)) return false;
    e = k;
    return true;
}

// Log-determinant in each lane from the pivots of one factor (n, leading
// dimension ld) and optionally a second, from one logarithm of the product
// of the squared pivots.  The exports' rule needs the decimal exponent that
// dlfdds finds pivot by pivot: floor(ln d / ln 10) is one too small at
// d = 1000, so the exponent is settled against the powers of ten, and a
// product near one of them (or outside the range) goes pivot by pivot.
template <class V>
inline V lanes_logdet(LogdetRule rule, int n1, const V *f1, std::ptrdiff_t ld1, int n2, const V *f2,
                      std::ptrdiff_t ld2) {
    constexpr double ln10 = 2.302585092994045684;
    V product = broadcast<V>(1.0);
    for (std::ptrdiff_t i = 0; i < n1; ++i) product = product * (f1[i + i * ld1] * f1[i + i * ld1]);
    for (std::ptrdiff_t i = 0; i < n2; ++i) product = product * (f2[i + i * ld2] * f2[i + i * ld2]);
    V out;
    for (int l = 0; l < LaneTraits<V>::width; ++l) {
        const double d = lane(product, l);
        if (d >= DBL_MIN && d <= DBL_MAX) {
            const double ln = std::log(d);
            double e = 0.0;
            if (rule == LogdetRule::exact) {
                lane(out, l) = ln;
                continue;
            }
            if (d >= 1e-300 && d <= 1e300 && clear_decimal_exponent(d, ln, e)) {
                // e ln10_single + ln mantissa = ln det + e (ln10_single - ln 10)
                lane(out, l) = ln + e * (linalg::ln10_single - ln10);
                continue;
            }
        }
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
        }
    }
    return out;
}

template <class V>
inline bool any_lane(const int *flags) {
    for (int l = 0; l < LaneTraits<V>::width; ++l)
        if (flags[l]) return true;
    return false;
}

// Lanes whose block the kit must take: a failed factor, a value that is not
// finite, or a reciprocal condition number near the warning.
template <class V>
inline void flag_block(V rcond, V logdet, V term, int *flags) {
    for (int l = 0; l < LaneTraits<V>::width; ++l)
        if (!(lane(rcond, l) > lanes_rcond_margin) || !std::isfinite(lane(logdet, l)) ||
            !std::isfinite(lane(term, l)))
            flags[l] = 1;
}

template <class V>
inline void note_rcond(V rcond, int pattern, double *minrc, int *minpat) {
    for (int l = 0; l < LaneTraits<V>::width; ++l) {
        const double r = lane(rcond, l);
        if (minpat[l] == -2 || r < minrc[l] || std::isnan(r)) {
            minrc[l] = r;
            minpat[l] = pattern;
        }
    }
}

// Factor, inverse (upper triangle of s, both triangles when `mirror`) and
// the reciprocal condition number of the upper triangle of a (order n).
template <class V>
inline V factor_invert(int n, const V *a, V *fac, V *x, V *s, V *col, int *failed, bool mirror) {
    const std::ptrdiff_t m = n;
    for (std::ptrdiff_t j = 0; j < m; ++j)
        for (std::ptrdiff_t i = 0; i <= j; ++i) fac[i + j * m] = a[i + j * m];
    linalg::small_cholesky(n, fac, m, failed);
    linalg::small_triangular_inverse(n, fac, m, x);
    linalg::small_upper_gram(n, x, s);
    if (mirror)
        for (std::ptrdiff_t j = 0; j < m; ++j)
            for (std::ptrdiff_t i = j + 1; i < m; ++i) s[i + j * m] = s[j + i * m];
    const V anorm = linalg::small_symmetric_one_norm(n, a, m, col);
    const V inorm = linalg::small_symmetric_one_norm(n, s, m, col);
    return linalg::small_rcond(anorm, inorm);
}

// The draws' scores.  `fb` decides what a flagged block does: the lanes give
// up (false), or the single lane takes the kit's path for it.
template <class V, class Fallback>
bool score_lanes_as(const PreparedData &data, const PriorValues *prior, LogdetRule rule,
                    const double *const *mu, const double *const *sigma, double *scratch,
                    LaneResult *out, Fallback &fb) {
    constexpr int W = LaneTraits<V>::width;
    const int p = data.nvars();
    const std::ptrdiff_t pp = static_cast<std::ptrdiff_t>(p) * p;
    const int widest = data.widest() > p ? data.widest() : p;
    const std::ptrdiff_t ww = static_cast<std::ptrdiff_t>(widest) * widest;
    int failed[max_lanes], flags[max_lanes];
    double minrc[max_lanes];
    int minpat[max_lanes];
    for (int l = 0; l < W; ++l) {
        minrc[l] = NAN;
        minpat[l] = -2;
        flags[l] = 0;
    }
    if (!data.lanes_possible()) {
        // Every block the kit's way: the lanes' scratch was not even made.
        if (!Fallback::single) return false;
        double sums[2] = {0.0, 0.0}, t = 0.0;
        for (std::size_t k = 0; k < data.npatterns(); ++k)
            if (!fb.pattern(k, sums[0], sums[1], minrc, minpat)) return false;
        if (prior && !fb.prior(t, minrc, minpat)) return false;
        out[0].value = -((sums[1] + sums[0]) * 0.5);
        out[0].term = t;
        out[0].min_rcond = minrc[0];
        out[0].min_rcond_pattern = minpat[0];
        return true;
    }
    // The scratch exists only where the lanes may run.
    V *sig = reinterpret_cast<V *>(scratch);
    V *muv = sig + pp, *rf = muv + p, *pf = rf + pp, *xf = pf + pp, *pdd = xf + pp, *z = pdd + pp;
    V *blk = z + pp, *fac = blk + ww, *xin = fac + ww, *sin = xin + ww;
    V *col = sin + ww, *dev = col + widest, *dev2 = dev + widest;
    for (int l = 0; l < W; ++l) {
        const double *s = sigma[l], *m = mu[l];
        for (std::ptrdiff_t i = 0; i < pp; ++i) lane(sig[i], l) = s[i];
        for (int j = 0; j < p; ++j) lane(muv[j], l) = m[j];
    }
    // The whole covariance's factor and inverse, for the derived blocks and the prior.
    bool have_whole = false, schur = false;
    V rc_whole = broadcast<V>(0.0);
    int whole_failed[max_lanes] = {0};
    auto whole = [&] {
        if (have_whole) return;
        have_whole = true;
        rc_whole = factor_invert(p, sig, rf, xf, pf, col, whole_failed, true);
    };
    if (data.uses_whole_inverse()) {
        whole();
        int poor[max_lanes] = {0};
        for (int l = 0; l < W; ++l)
            poor[l] = whole_failed[l] || !(lane(rc_whole, l) > schur_rcond_floor);
        schur = !any_lane<V>(poor);
        if (!schur && !Fallback::single) return false;
    }
    V sumlogdet = broadcast<V>(0.0), sumtrace = broadcast<V>(0.0);
    for (std::size_t k = 0; k < data.npatterns(); ++k) {
        const PreparedPattern &pattern = data.pattern(k);
        const int m = pattern.nvars;
        const int *vars = data.vars_of(k);
        const std::ptrdiff_t mm = m;
        V rcond, logdet;
        for (int l = 0; l < W; ++l) failed[l] = 0;
        gather_upper(m, vars, sig, p, blk);
        if (schur && data.derived(k)) {
            // S_VV^-1 = P_VV - P_VD P_DD^-1 P_DV = P_VV - Z'Z, Z = R_D^-T P_DV,
            // and det S_VV = det S det P_DD.
            const int d = data.nmissing(k);
            const int *miss = data.missing_of(k);
            const std::ptrdiff_t dd = d;
            gather_upper(d, miss, pf, p, pdd);
            linalg::small_cholesky(d, pdd, dd, failed);
            for (std::ptrdiff_t c = 0; c < mm; ++c) {
                const V *pc = pf + vars[c] * static_cast<std::ptrdiff_t>(p);
                V *zc = z + c * dd;
                for (std::ptrdiff_t a = 0; a < dd; ++a) {
                    V s = pc[miss[a]];
                    for (std::ptrdiff_t b = 0; b < a; ++b) s = s - pdd[b + a * dd] * zc[b];
                    zc[a] = s / pdd[a + a * dd];
                }
            }
            for (std::ptrdiff_t j = 0; j < mm; ++j) {
                const V *pc = pf + vars[j] * static_cast<std::ptrdiff_t>(p);
                for (std::ptrdiff_t i = 0; i <= j; ++i) {
                    V s = broadcast<V>(0.0);
                    for (std::ptrdiff_t a = 0; a < dd; ++a) s = s + z[a + i * dd] * z[a + j * dd];
                    sin[i + j * mm] = pc[vars[i]] - s;
                }
            }
            const V anorm = linalg::small_symmetric_one_norm(m, blk, mm, col);
            const V inorm = linalg::small_symmetric_one_norm(m, sin, mm, col);
            rcond = linalg::small_rcond(anorm, inorm);
            logdet = lanes_logdet(rule, p, rf, p, d, pdd, dd);
        } else {
            rcond = factor_invert(m, blk, fac, xin, sin, col, failed, false);
            logdet = lanes_logdet(rule, m, fac, mm, 0, fac, mm);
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
        for (int l = 0; l < W; ++l) flags[l] = failed[l] != 0;
        flag_block(rcond, logdet, term, flags);
        if (any_lane<V>(flags)) {
            if (!Fallback::single) return false;
            if (!fb.pattern(k, sumlogdet, sumtrace, minrc, minpat)) return false;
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
        for (int l = 0; l < W; ++l) flags[l] = whole_failed[l] != 0;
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
        const V logdet = lanes_logdet(rule, p, rf, p, 0, rf, p);
        flag_block(rc_whole, logdet, trace, flags);
        if (any_lane<V>(flags)) {
            if (!Fallback::single) return false;
            double t = 0.0;
            if (!fb.prior(t, minrc, minpat)) return false;
            lane(term, 0) = t;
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
        out[l].min_rcond = minrc[l];
        out[l].min_rcond_pattern = minpat[l];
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
