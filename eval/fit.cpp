/*
 * Fits the mean and covariance of a multivariate normal to data with missing cells by maximum
 * likelihood. fit_normal turns away data in which a variable or a pair is not observed, then
 * repeats two EM steps, an extrapolation along them and a third, stabilising step. Em reduces the
 * data to per-pattern moments once, so its steps do not go back to the rows, while likelihoods and
 * gradients come from draw_loglik on the prepared data. Parameters travel as one flat vector: p
 * means, then the p x p covariance by columns. The gradient and optional standard errors are
 * computed last, at the final estimate.
 */
#include "fit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <thread>

#include "../linalg/spd.h"
#include "gradient.h"
#include "kernel.h"

namespace pattlik {
namespace {

constexpr double half_ln_2pi = 0.91893853320467274178;

// A pattern's rows as EM sees them: count, mean and centred scatter.
struct Moments {
    std::vector<int> vars;
    double n = 0.0;
    // The scatter is a sum of products, not divided by n: the values 1 and 3 give mean 2 and
    // scatter 2.
    std::vector<double> mean, scatter;  // m and m x m
};

Moments moments_of(const PreparedData &data, std::size_t k) {
    const PreparedPattern &pattern = data.pattern(k);
    const int m = pattern.nvars;
    Moments out;
    out.vars.assign(data.vars_of(k), data.vars_of(k) + m);
    out.n = static_cast<double>(pattern.nrows);
    out.mean.assign(static_cast<std::size_t>(m), 0.0);
    out.scatter.assign(static_cast<std::size_t>(m) * m, 0.0);
    if (pattern.summarised) {
        // A summarised pattern keeps its mean in two parts, and only their sum is the mean that
        // belongs with the stored scatter.
        for (int j = 0; j < m; ++j) out.mean[j] = data.mean(k)[j] + data.mean_correction(k)[j];
        std::copy(data.scatter(k), data.scatter(k) + out.scatter.size(), out.scatter.begin());
        return out;
    }
    const RowView rows = data.rows(k);
    for (int j = 0; j < m; ++j) {
        for (std::int64_t i = 0; i < rows.nrows; ++i) out.mean[j] += rows.column(j)[i];
        out.mean[j] /= out.n;
    }
    // Needs the finished means from the loop above. One triangle is summed and mirrored, so the
    // scatter is exactly symmetric.
    for (int b = 0; b < m; ++b)
        for (int a = 0; a <= b; ++a) {
            double s = 0.0;
            for (std::int64_t i = 0; i < rows.nrows; ++i)
                s += (rows.column(a)[i] - out.mean[a]) * (rows.column(b)[i] - out.mean[b]);
            out.scatter[a + b * m] = out.scatter[b + a * m] = s;
        }
    return out;
}

// The mean (p) and the covariance (p x p, both triangles) in one vector.
using Params = std::vector<double>;

// Solves A X = B for the m x m positive definite A (upper factor R in r),
// B with `columns` columns, in place.
void solve_factored(int m, const double *r, double *b, int columns) {
    // Two triangular solves per column, each overwriting x. The diagonal of R must be nonzero, so
    // callers check the factorisation first. With m = 1, A = 4 gives R = 2, and b = 8 becomes y =
    // 4, then x = 2.
    for (int c = 0; c < columns; ++c) {
        double *x = b + static_cast<std::size_t>(c) * m;
        for (int i = 0; i < m; ++i) {  // R' y = b
            double v = x[i];
            for (int t = 0; t < i; ++t) v -= r[t + i * m] * x[t];
            x[i] = v / r[i + i * m];
        }
        for (int i = m - 1; i >= 0; --i) {  // R x = y
            double v = x[i];
            for (int t = i + 1; t < m; ++t) v -= r[i + t * m] * x[t];
            x[i] = v / r[i + i * m];
        }
    }
}

// Keeps the per-pattern moments and the total row count. step and start only read them, but loglik
// writes to the shared workspace, so one Em must not evaluate likelihoods from two threads at
// once.
class Em {
public:
    Em(const PreparedData &data, int p) : data_(data), p_(p), ws_(data.widest(), 0) {
        for (std::size_t k = 0; k < data.npatterns(); ++k) {
            moments_.push_back(moments_of(data, k));
            total_ += moments_.back().n;
        }
    }

    // One EM step; false when a pattern's block of the input is not positive definite.
    bool step(const Params &in, Params &out) const {
        const std::size_t p = static_cast<std::size_t>(p_);
        std::vector<double> sum(p, 0.0), scatter(p * p, 0.0);
        std::vector<std::vector<double>> means(moments_.size());
        std::vector<double> filled_scatter;
        for (std::size_t k = 0; k < moments_.size(); ++k) {
            // Returning here leaves out untouched, because it is first written after all patterns
            // have been completed.
            if (!expected(moments_[k], in, means[k], filled_scatter)) return false;
            for (std::size_t i = 0; i < p; ++i) sum[i] += moments_[k].n * means[k][i];
            for (std::size_t i = 0; i < p * p; ++i) scatter[i] += filled_scatter[i];
        }
        out.assign(p + p * p, 0.0);
        for (std::size_t i = 0; i < p; ++i) out[i] = sum[i] / total_;
        // The filled scatters are centred on their own pattern's mean, so the spread between
        // patterns is added once the overall mean is known. Two one-row patterns with means 0 and
        // 2 have overall mean 1 and add 1 + 1 = 2, a variance of 2 / 2 = 1.
        for (std::size_t k = 0; k < moments_.size(); ++k)
            for (std::size_t j = 0; j < p; ++j)
                for (std::size_t i = 0; i < p; ++i)
                    scatter[i + j * p] +=
                        moments_[k].n * (means[k][i] - out[i]) * (means[k][j] - out[j]);
        // The upper triangle for both, so that the estimate is exactly symmetric.
        for (std::size_t j = 0; j < p; ++j)
            for (std::size_t i = 0; i < p; ++i)
                out[p + i + j * p] = (i <= j ? scatter[i + j * p] : scatter[j + i * p]) / total_;
        return true;
    }

    // Log-likelihood with the exact rule and the constant; -inf where not
    // positive definite.
    double loglik(const Params &theta) {
        DrawOutcome outcome;
        outcome.reset();
        double value = 0.0;
        // A covariance that cannot be factored becomes minus infinity, so that a bad extrapolation
        // loses the comparison in fit_normal instead of needing a separate error path.
        if (!draw_loglik(data_, theta.data(), theta.data() + p_, LogdetRule::exact, ws_, value,
                         outcome))
            return -std::numeric_limits<double>::infinity();
        // The constant counts observed cells, not rows times p: ten observed cells subtract about
        // 9.189.
        return value - half_ln_2pi * data_.observed_cells();
    }

    // Starting values: each variable's observed mean and variance.
    Params start() const {
        const std::size_t p = static_cast<std::size_t>(p_);
        std::vector<double> n(p, 0.0), sum(p, 0.0), ss(p, 0.0);
        Params theta(p + p * p, 0.0);
        for (const Moments &mo : moments_)
            for (std::size_t j = 0; j < mo.vars.size(); ++j) {
                n[mo.vars[j]] += mo.n;
                sum[mo.vars[j]] += mo.n * mo.mean[j];
            }
        // Relies on unidentified having passed: a variable that is in no pattern would leave n[j]
        // at zero.
        for (std::size_t j = 0; j < p; ++j) theta[j] = sum[j] / n[j];
        // A second pass, because deviations are taken from the pooled mean. Rows 0, 2 in one
        // pattern and 5, 5 in another have pooled mean 3; the sum is (2 + 2 * 4) + (0 + 2 * 4) =
        // 18 and the variance 18 / 4 = 4.5.
        for (const Moments &mo : moments_) {
            const std::size_t m = mo.vars.size();
            for (std::size_t j = 0; j < m; ++j) {
                const double d = mo.mean[j] - theta[mo.vars[j]];
                ss[mo.vars[j]] += mo.scatter[j + j * m] + mo.n * d * d;
            }
        }
        // Covariances stay zero, so the start is positive definite as soon as each variance is
        // positive, whatever the pairwise overlap of the data.
        for (std::size_t j = 0; j < p; ++j) theta[p + j + j * p] = ss[j] / n[j];
        return theta;
    }

    const std::vector<Moments> &moments() const { return moments_; }

private:
    // The pattern's rows completed by their conditional expectations: their
    // mean in full coordinates, and their centred scatter plus n times the
    // conditional covariance of the missing part.
    bool expected(const Moments &mo, const Params &theta, std::vector<double> &mean,
                  std::vector<double> &scatter) const {
        const int p = p_, m = static_cast<int>(mo.vars.size());
        const double *mu = theta.data(), *sigma = theta.data() + p;
        std::vector<int> missing;
        std::vector<char> seen(static_cast<std::size_t>(p), 0);
        for (int v : mo.vars) seen[v] = 1;
        for (int v = 0; v < p; ++v)
            if (!seen[v]) missing.push_back(v);
        const int u = static_cast<int>(missing.size());
        mean.assign(static_cast<std::size_t>(p), 0.0);
        scatter.assign(static_cast<std::size_t>(p) * p, 0.0);
        // Scatters the pattern's compact block into full coordinates. With vars {0, 2} and p = 3,
        // compact element (1, 1) at index 3 goes to element (2, 2) at index 8.
        for (int a = 0; a < m; ++a) {
            mean[mo.vars[a]] = mo.mean[a];
            for (int b = 0; b < m; ++b)
                scatter[mo.vars[a] + mo.vars[b] * p] = mo.scatter[a + b * m];
        }
        // A complete pattern is done without looking at theta, so it cannot report failure even
        // when the covariance is singular.
        if (u == 0) return true;
        // B' = S_oo^-1 S_om, m x u.
        std::vector<double> r(static_cast<std::size_t>(m) * m), bt(static_cast<std::size_t>(m) * u);
        // Only the upper triangle is filled before factoring; solve_factored reads only that
        // triangle as well.
        for (int b = 0; b < m; ++b)
            for (int a = 0; a <= b; ++a) r[a + b * m] = sigma[mo.vars[a] + mo.vars[b] * p];
        if (linalg::factor_in_place(m, r.data(), m).code != linalg::SpdCode::ok) return false;
        for (int c = 0; c < u; ++c)
            for (int a = 0; a < m; ++a) bt[a + c * m] = sigma[mo.vars[a] + missing[c] * p];
        solve_factored(m, r.data(), bt.data(), u);
        // A missing mean is its regression on the observed means. With zero means, unit variances,
        // covariance 0.5 and an observed mean of 2, B is 0.5 and the missing mean 1.
        for (int c = 0; c < u; ++c) {
            double v = mu[missing[c]];
            for (int a = 0; a < m; ++a) v += bt[a + c * m] * (mo.mean[a] - mu[mo.vars[a]]);
            mean[missing[c]] = v;
        }
        // B C (u x m), then the blocks B C and B C B' + n (S_mm - B S_om).
        std::vector<double> bc(static_cast<std::size_t>(u) * m, 0.0);
        for (int c = 0; c < u; ++c)
            for (int b = 0; b < m; ++b) {
                double v = 0.0;
                for (int a = 0; a < m; ++a) v += bt[a + c * m] * mo.scatter[a + b * m];
                bc[c + b * u] = v;
                scatter[missing[c] + mo.vars[b] * p] = v;
                scatter[mo.vars[b] + missing[c] * p] = v;
            }
        // Without the n times conditional covariance term the filled values would lie exactly on
        // the regression and the variances would come out too small. With B = 0.5, n = 10 and an
        // observed scatter of 10, v is 2.5, w is 0.25 and the entry is 2.5 + 10 * (1 - 0.25) = 10.
        for (int d = 0; d < u; ++d)
            for (int c = 0; c < u; ++c) {
                double v = 0.0, w = 0.0;
                for (int a = 0; a < m; ++a) {
                    v += bc[c + a * u] * bt[a + d * m];
                    w += bt[a + c * m] * sigma[mo.vars[a] + missing[d] * p];
                }
                scatter[missing[c] + missing[d] * p] =
                    v + mo.n * (sigma[missing[c] + missing[d] * p] - w);
            }
        return true;
    }

    // Held by reference, so the prepared data must outlive this object.
    const PreparedData &data_;
    int p_;
    std::vector<Moments> moments_;
    double total_ = 0.0;
    Workspace ws_;
};

// Marks each pair that shares a pattern. Patterns {0, 1} and {1, 2} leave the pair 0 and 2
// unmarked, and nothing in the data then informs that covariance directly.
std::string unidentified(const PreparedData &data) {
    const int p = data.nvars();
    std::vector<char> together(static_cast<std::size_t>(p) * p, 0);
    for (std::size_t k = 0; k < data.npatterns(); ++k) {
        const int m = data.pattern(k).nvars;
        const int *vars = data.vars_of(k);
        for (int a = 0; a < m; ++a)
            for (int b = 0; b < m; ++b) together[vars[a] + vars[b] * p] = 1;
    }
    // The diagonal is checked first, so a variable that is never observed is named itself rather
    // than through one of its pairs.
    for (int j = 0; j < p; ++j)
        if (!together[j + j * p]) return "variable " + std::to_string(j) + " is never observed";
    for (int j = 0; j < p; ++j)
        for (int i = 0; i < j; ++i)
            if (!together[i + j * p])
                return "variables " + std::to_string(i) + " and " + std::to_string(j) +
                       " are never observed together";
    return "";
}

// Why the covariance is singular, judged on the correlations so that the
// variables' scales do not matter; empty when it is not.
std::string singular(const Params &theta, int p) {
    const std::size_t n = static_cast<std::size_t>(p);
    std::vector<double> corr(n * n), fac(n * n), inv(n * n), work(n);
    for (std::size_t j = 0; j < n; ++j) {
        const double vj = theta[p + j + j * n];
        // Written as a negation so that a NaN variance is caught too.
        if (!(vj > 0.0))
            return "the estimate of the covariance is singular: variable " + std::to_string(j) +
                   " has no variance";
        // For i > j the variance of i has not been checked yet and may yield an infinity or NaN
        // here. That does no harm, since the loop returns when it reaches that variable as j.
        for (std::size_t i = 0; i < n; ++i)
            corr[i + j * n] = theta[p + i + j * n] / std::sqrt(vj * theta[p + i + i * n]);
    }
    linalg::SpdStatus status =
        linalg::factor_and_invert(p, corr.data(), p, fac.data(), p, inv.data(), p, work.data());
    if (status.code == linalg::SpdCode::ok && status.rcond > 1e-13) return "";
    // A failed factorisation names the variable at its one-based order, so order 3 is variable 2.
    // When it succeeds but is too ill-conditioned, there is no such position and the last variable
    // is named.
    const int at = status.code == linalg::SpdCode::ok ? p : status.order;
    return "the estimate of the covariance is singular: variable " + std::to_string(at - 1) +
           " is (nearly) a linear function of the variables before it";
}

double distance(const Params &a, const Params &b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) s += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(s);
}

// The bound is relative for large values and absolute near zero: a tolerance of 1e-10 allows 1e-8
// at a value of 99. A NaN difference fails the test.
bool close_enough(const Params &a, const Params &b, double tolerance) {
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(std::fabs(a[i] - b[i]) <= tolerance * (1.0 + std::fabs(a[i])))) return false;
    return true;
}

// The free parameters: the mean, then the upper triangle of the covariance by columns.
std::vector<double> free_gradient(const PreparedData &data, const Params &theta, Workspace &ws,
                                  GradientHook &hook) {
    const int p = data.nvars();
    std::vector<double> gm(static_cast<std::size_t>(p)), gc(static_cast<std::size_t>(p) * p);
    // Must precede draw_loglik, which adds to these buffers through the hook.
    hook.start(theta.data(), gm.data(), gc.data());
    DrawOutcome outcome;
    outcome.reset();
    double value = 0.0;
    if (!draw_loglik(data, theta.data(), theta.data() + p, LogdetRule::exact, ws, value, outcome,
                     &hook))
        return std::vector<double>(p + p * (p + 1) / 2, std::numeric_limits<double>::quiet_NaN());
    std::vector<double> out(gm);
    // The hook treats the two mirrored elements as separate variables, but one free covariance
    // moves both, hence the factor 2 off the diagonal. For p = 2 the order is mean 0, mean 1, then
    // elements (0, 0), (0, 1) and (1, 1).
    for (int j = 0; j < p; ++j)
        for (int i = 0; i <= j; ++i) out.push_back(i == j ? gc[i + j * p] : 2.0 * gc[i + j * p]);
    return out;
}

// Writes the free parameter t of theta (keeping the covariance symmetric).
void set_free(Params &theta, int p, std::size_t t, double value) {
    if (t < static_cast<std::size_t>(p)) {
        theta[t] = value;
        return;
    }
    // Peels off columns of length 1, 2, 3 and so on until rest is a row within column j. With p =
    // 3 and t = 7, rest goes 4, 3, 1 while j goes 0, 1, 2, which gives element (1, 2). get_free
    // and scale_of use the same walk, and the three must agree.
    std::size_t rest = t - p;
    int j = 0;
    while (rest > static_cast<std::size_t>(j)) rest -= static_cast<std::size_t>(++j);
    const int i = static_cast<int>(rest);
    theta[p + i + j * p] = theta[p + j + i * p] = value;
}

double get_free(const Params &theta, int p, std::size_t t) {
    if (t < static_cast<std::size_t>(p)) return theta[t];
    std::size_t rest = t - p;
    int j = 0;
    while (rest > static_cast<std::size_t>(j)) rest -= static_cast<std::size_t>(++j);
    return theta[p + static_cast<int>(rest) + j * p];
}

// The size of free parameter t: a mean's or a covariance's standard
// deviation scale, so that a difference step follows the data's scale.
double scale_of(const Params &theta, int p, std::size_t t) {
    if (t < static_cast<std::size_t>(p)) return std::sqrt(theta[p + t + t * p]);
    std::size_t rest = t - p;
    int j = 0;
    while (rest > static_cast<std::size_t>(j)) rest -= static_cast<std::size_t>(++j);
    const int i = static_cast<int>(rest);
    // Variances 4 and 9 give a covariance scale of 6; on the diagonal the result is the variance
    // itself.
    return std::sqrt(theta[p + i + i * p] * theta[p + j + j * p]);
}

// Standard errors from the inverse of minus the Hessian, by central
// differences of the analytic gradient; NaN where it is not positive definite.
void standard_errors(const PreparedData &data, const Params &theta, int threads, FitOutcome &out) {
    const int p = data.nvars();
    const std::size_t d = static_cast<std::size_t>(p) + static_cast<std::size_t>(p) * (p + 1) / 2;
    std::vector<double> hessian(d * d);
    // Fills the Hessian columns begin to end - 1. Each call has its own workspace, hook and
    // shifted copy and writes to separate columns, so the threads need no lock.
    auto columns = [&](std::size_t begin, std::size_t end) {
        Workspace ws(data.widest(), 0);
        GradientHook hook(data, nullptr, p);
        Params shifted = theta;
        for (std::size_t t = begin; t < end; ++t) {
            const double x = get_free(theta, p, t);
            const double h = 1e-5 * scale_of(theta, p, t);
            set_free(shifted, p, t, x + h);
            std::vector<double> up = free_gradient(data, shifted, ws, hook);
            set_free(shifted, p, t, x - h);
            std::vector<double> down = free_gradient(data, shifted, ws, hook);
            // Puts back the exact value, as x + h - h could differ by rounding and leak into later
            // columns.
            set_free(shifted, p, t, x);
            for (std::size_t a = 0; a < d; ++a) hessian[a + t * d] = (up[a] - down[a]) / (2 * h);
        }
    };
    const std::size_t wanted = threads > 1 ? static_cast<std::size_t>(threads) : 1;
    const std::size_t count = std::min<std::size_t>({wanted, d, 256});
    std::vector<std::thread> workers;
    std::vector<char> failed(count, 0);
    // An exception leaving a thread would end the program, so it is turned into a flag. The chunks
    // are contiguous and cover all columns: d = 5 and count = 2 give 0 to 1 and 2 to 4.
    auto chunk = [&](std::size_t t) {
        try {
            columns(d * t / count, d * (t + 1) / count);
        } catch (...) {
            failed[t] = 1;
        }
    };
    for (std::size_t t = 1; t < count; ++t) {
        try {
            workers.emplace_back(chunk, t);
        } catch (...) {
            chunk(t);  // no thread to be had: this one does it
        }
    }
    chunk(0);
    // The joins must come before the flags and the Hessian are read.
    for (std::thread &w : workers) w.join();
    for (char f : failed)
        if (f) throw std::bad_alloc();
    // Minus the symmetrised Hessian, inverted.
    std::vector<double> info(d * d), inv(d * d), work(d);
    // Differencing leaves small disagreements between mirrored elements; averaging removes them
    // before factoring.
    for (std::size_t b = 0; b < d; ++b)
        for (std::size_t a = 0; a < d; ++a)
            info[a + b * d] = -0.5 * (hessian[a + b * d] + hessian[b + a * d]);
    std::vector<double> fac(d * d);
    const int n = static_cast<int>(d);
    const bool ok =
        linalg::factor_and_invert(n, info.data(), n, fac.data(), n, inv.data(), n, work.data())
            .code == linalg::SpdCode::ok;
    // Filled before the check, so a failed inversion leaves NaN in vectors of the full size.
    out.se_mean.assign(static_cast<std::size_t>(p), std::numeric_limits<double>::quiet_NaN());
    out.se_cov.assign(static_cast<std::size_t>(p) * p, std::numeric_limits<double>::quiet_NaN());
    if (!ok) return;
    Params se(static_cast<std::size_t>(p) + static_cast<std::size_t>(p) * p);
    // set_free places each standard error at its parameter's position, covariances in both
    // triangles.
    for (std::size_t t = 0; t < d; ++t) set_free(se, p, t, std::sqrt(inv[t + t * d]));
    std::copy(se.begin(), se.begin() + p, out.se_mean.begin());
    std::copy(se.begin() + p, se.end(), out.se_cov.begin());
}

}  // namespace

// Screens the data, iterates, then checks the result again. For an unidentified outcome only the
// kind, message and iteration count are set.
FitOutcome fit_normal(const PreparedData &data, const FitSettings &settings, bool want_se) {
    FitOutcome out;
    const int p = data.nvars();
    out.message = unidentified(data);
    if (!out.message.empty()) {
        out.kind = FitOutcome::Kind::unidentified;
        return out;
    }
    Em em(data, p);
    Params theta = em.start(), one, two, next;
    // The starting covariance is diagonal, so what can fail here is a variable without variance.
    out.message = singular(theta, p);
    if (!out.message.empty()) {
        out.kind = FitOutcome::Kind::unidentified;
        return out;
    }
    double loglik = em.loglik(theta);
    out.kind = FitOutcome::Kind::not_converged;
    for (out.iterations = 1; out.iterations <= settings.max_iterations; ++out.iterations) {
        // A step from an iterate whose covariance is singular cannot go on.
        const bool stepped = em.step(theta, one);
        if (!stepped || !em.step(one, two)) {
            out.kind = FitOutcome::Kind::unidentified;
            // Diagnoses the iterate that the failing step started from: theta for the first step,
            // one for the second.
            out.message = singular(stepped ? one : theta, p);
            if (out.message.empty())
                out.message =
                    "the estimate of the covariance is singular: a pattern's block of it "
                    "is not positive definite";
            return out;
        }
        // SQUAREM: a step along the two EM steps' direction, then one EM step
        // to stabilise it; plain EM where it would lower the likelihood.
        Params r(theta.size()), v(theta.size());
        for (std::size_t i = 0; i < theta.size(); ++i) {
            r[i] = one[i] - theta[i];
            v[i] = (two[i] - one[i]) - r[i];
        }
        const double nv = distance(v, Params(v.size(), 0.0));
        // The step length is at most -1, and at exactly -1 the jump equals two, so the
        // extrapolation goes no less far than plain EM. For a scalar going 0, 1, 1.5, r is 1, v is
        // -0.5 and alpha is -2, so the jump is 4 - 2 = 2, the limit of that halving sequence.
        double alpha = nv > 0.0 ? -distance(r, Params(r.size(), 0.0)) / nv : -1.0;
        alpha = std::min(alpha, -1.0);
        Params jump(theta.size());
        for (std::size_t i = 0; i < theta.size(); ++i)
            jump[i] = theta[i] - 2.0 * alpha * r[i] + alpha * alpha * v[i];
        double next_loglik = -std::numeric_limits<double>::infinity();
        // The jump need not be positive definite; a failed step leaves minus infinity, and the
        // fallback below replaces next.
        if (em.step(jump, next)) next_loglik = em.loglik(next);
        // The negated comparison also sends a NaN likelihood to the fallback.
        if (!(next_loglik >= loglik)) {
            next = two;
            next_loglik = em.loglik(two);
        }
        // Both tests are needed: on a flat likelihood the value can settle while the parameters
        // still move.
        const bool done =
            std::fabs(next_loglik - loglik) <= settings.tolerance * (1.0 + std::fabs(loglik)) &&
            close_enough(next, theta, settings.tolerance);
        theta = next;
        loglik = next_loglik;
        if (done) {
            out.kind = FitOutcome::Kind::converged;
            break;
        }
    }
    // Running out of iterations leaves the counter one past the limit; a break leaves it within.
    if (out.iterations > settings.max_iterations) out.iterations = settings.max_iterations;
    // EM can approach a singular covariance gradually without a step failing, so this check
    // overrides even a converged result.
    const std::string bad = singular(theta, p);
    if (!bad.empty()) {
        out.kind = FitOutcome::Kind::unidentified;
        out.message = bad;
        return out;
    }
    out.loglik = em.loglik(theta);
    out.mean.assign(theta.begin(), theta.begin() + p);
    out.cov.assign(theta.begin() + p, theta.end());
    Workspace ws(data.widest(), 0);
    GradientHook hook(data, nullptr, p);
    for (double g : free_gradient(data, theta, ws, hook))
        out.max_gradient = std::max(out.max_gradient, std::fabs(g));
    if (want_se) standard_errors(data, theta, settings.threads, out);
    return out;
}

}  // namespace pattlik
