/*
 * Computes scores straight from the model's definition in long double, and builds random calls to
 * feed it. direct_scores reads the patterns once, then for each draw unpacks the mean and
 * covariance, sums pattern_term over the patterns and, if the call carries prior arrays, adds a
 * separate prior score. Each term rests on a Cholesky factor, which gives both the log-determinant
 * and the quadratic forms. random_call fills a ModelCall in the same column-major layout that the
 * readers here expect, and set_draw replaces one draw in it.
 */
#include "support/direct_model.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

namespace pattlik_test {
namespace {

using Matrix = std::vector<long double>;  // n x n, column by column

// The single-precision value of ln 10, as the library carries it in double.
const long double ln10_factor = static_cast<long double>(2.3025851249694824);

// Truncates toward zero, so 3.9 counts as 3. The value must be finite and fit a long long.
long long whole(double value) { return static_cast<long long>(std::trunc(value)); }

// Lower factor L of A = L L'.
Matrix cholesky(int n, const Matrix &a) {
    Matrix l(static_cast<std::size_t>(n) * n, 0.0L);
    for (int j = 0; j < n; ++j) {
        long double d = a[j + j * n];
        for (int k = 0; k < j; ++k) d -= l[j + k * n] * l[j + k * n];
        // The negated test catches a NaN pivot as well as one that is zero or negative. The order
        // thrown counts from 1.
        if (!(d > 0.0L)) throw NotPositiveDefinite{j + 1};
        l[j + j * n] = std::sqrt(d);
        for (int i = j + 1; i < n; ++i) {
            long double s = a[i + j * n];
            for (int k = 0; k < j; ++k) s -= l[i + k * n] * l[j + k * n];
            l[i + j * n] = s / l[j + j * n];
        }
    }
    return l;
}

// Builds the determinant as mantissa * 10^exponent, with the mantissa brought back into [1, 10)
// after each factor. Diagonal elements 5 and 0.1 give 25, kept as 2.5 and 1, then 0.025, kept as
// 2.5 and -1: the determinant 0.25.
long double logdet_of_factor(int n, const Matrix &l) {
    long double mantissa = 1.0L, exponent = 0.0L;
    for (int i = 0; i < n; ++i) {
        mantissa *= l[i + i * n] * l[i + i * n];
        // Zero would never leave the second loop below, and infinity never the first.
        if (mantissa == 0.0L || !std::isfinite(mantissa)) break;
        while (mantissa >= 10.0L) {
            mantissa /= 10.0L;
            exponent += 1.0L;
        }
        while (mantissa < 1.0L) {
            mantissa *= 10.0L;
            exponent -= 1.0L;
        }
    }
    return exponent * ln10_factor + std::log(mantissa);
}

// x' A^-1 x = |L^-1 x|^2.
long double inverse_quadratic(int n, const Matrix &l, std::vector<long double> x) {
    // x is taken by value, so the forward substitution leaves the caller's vector intact.
    long double sum = 0.0L;
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < i; ++k) x[i] -= l[i + k * n] * x[k];
        x[i] /= l[i + i * n];
        sum += x[i] * x[i];
    }
    return sum;
}

// A^-1 from L, column by column: solve L y = e_j, then L' x = y.
Matrix inverse(int n, const Matrix &l) {
    Matrix inv(static_cast<std::size_t>(n) * n, 0.0L);
    for (int j = 0; j < n; ++j) {
        std::vector<long double> x(n, 0.0L);
        x[j] = 1.0L;
        for (int i = 0; i < n; ++i) {
            for (int k = 0; k < i; ++k) x[i] -= l[i + k * n] * x[k];
            x[i] /= l[i + i * n];
        }
        // Back substitution: L' is read from the stored lower triangle by swapping the indices.
        for (int i = n - 1; i >= 0; --i) {
            for (int k = i + 1; k < n; ++k) x[i] -= l[k + i * n] * x[k];
            x[i] /= l[i + i * n];
        }
        for (int i = 0; i < n; ++i) inv[i + j * n] = x[i];
    }
    return inv;
}

struct Draw {
    std::vector<long double> mu;
    Matrix sigma;  // both triangles, from the packed upper triangle
};

// r counts from 0, and a draw is one row of an array with m rows. For p = 2 the columns are the
// two means, then elements (0,0), (0,1) and (1,1), each copied to both triangles.
Draw read_draw(const ModelCall &call, long long r, int p) {
    const long long m = whole(call.ndraw);
    auto at = [&](long long column) {
        return static_cast<long double>(call.draws[r + column * m]);
    };
    Draw d{std::vector<long double>(p), Matrix(static_cast<std::size_t>(p) * p)};
    long long column = 0;
    for (int j = 0; j < p; ++j) d.mu[j] = at(column++);
    for (int j = 0; j < p; ++j)
        for (int i = 0; i <= j; ++i) d.sigma[i + j * p] = d.sigma[j + i * p] = at(column++);
    return d;
}

struct PatternView {
    std::vector<int> vars;  // 0-based
    long long first;        // 0-based row
    long long rows;         // trunc(n_k)
    long double weight;     // n_k as given
};

std::vector<PatternView> read_patterns(const ModelCall &call) {
    const long long g = whole(call.npat);
    std::vector<PatternView> patterns;
    for (long long k = 0; k < g; ++k) {
        PatternView view;
        const double n = call.patrow[k + 1] - call.patrow[k];
        view.first = whole(call.patrow[k]) - 1;
        view.rows = whole(n);
        view.weight = n;
        for (long long j = 0; j < whole(call.patnvar[k]); ++j)
            view.vars.push_back(static_cast<int>(whole(call.patvar[k + j * g])) - 1);
        patterns.push_back(view);
    }
    return patterns;
}

// Returns the weighted log-determinant plus the sum of quadratic forms, without the factor -0.5,
// which direct_scores applies to the total. A block that is not positive definite leaves through
// the exception from cholesky.
long double pattern_term(const ModelCall &call, const Draw &draw, int p,
                         const PatternView &pattern) {
    const int m = static_cast<int>(pattern.vars.size());
    const long long q = whole(call.nobs);
    Matrix block(static_cast<std::size_t>(m) * m);
    for (int j = 0; j < m; ++j)
        for (int i = 0; i < m; ++i)
            block[i + j * m] = draw.sigma[pattern.vars[i] + pattern.vars[j] * p];
    const Matrix l = cholesky(m, block);
    long double quadratic = 0.0L;
    std::vector<long double> resid(m);
    for (long long row = pattern.first; row < pattern.first + pattern.rows; ++row) {
        for (int j = 0; j < m; ++j)
            resid[j] = static_cast<long double>(call.ydata[row + pattern.vars[j] * q]) -
                       draw.mu[pattern.vars[j]];
        quadratic += inverse_quadratic(m, l, resid);
    }
    return pattern.weight * logdet_of_factor(m, l) + quadratic;
}

long double prior_term(const ModelCall &call, const Draw &draw, int p) {
    const Matrix l = cholesky(p, draw.sigma);
    const Matrix inv = inverse(p, l);
    long double trace = 0.0L;
    // The trace of A^-1 times lambda0, summed element by element so that lambda0 need not be
    // diagonal.
    for (int i = 0; i < p; ++i)
        for (int j = 0; j < p; ++j)
            trace += inv[i + j * p] * static_cast<long double>(call.lambda0[j + i * p]);
    std::vector<long double> d(p);
    for (int i = 0; i < p; ++i) d[i] = draw.mu[i] - static_cast<long double>(call.mu0[i]);
    trace += static_cast<long double>(call.kappa0) * inverse_quadratic(p, l, d);
    // nvar enters as given, not truncated. For p = 3 with the nu0 of random_call the weight is 3.5
    // + 3 + 2 = 8.5.
    const long double weight = static_cast<long double>(call.nu0) + call.nvar + 2.0L;
    return -0.5L * (weight * logdet_of_factor(p, l) + trace);
}

// Forms A A' plus shift on the diagonal, which is positive definite for any positive shift.
std::vector<double> random_covariance(int p, std::mt19937_64 &rng, double shift) {
    std::normal_distribution<double> z;
    std::vector<double> a(static_cast<std::size_t>(p) * p), cov(a.size());
    for (double &x : a) x = z(rng);
    for (int j = 0; j < p; ++j)
        for (int i = 0; i < p; ++i) {
            double s = i == j ? shift : 0.0;
            for (int k = 0; k < p; ++k) s += a[i + k * p] * a[j + k * p];
            cov[i + j * p] = s;
        }
    return cov;
}

}  // namespace

long double factor_rule_logdet(int n, const std::vector<long double> &a) {
    return logdet_of_factor(n, cholesky(n, a));
}

DirectScores direct_scores(const ModelCall &call) {
    const int p = static_cast<int>(whole(call.nvar));
    const long long m = whole(call.ndraw);
    const std::vector<PatternView> patterns = read_patterns(call);
    // Without variables or with prior arrays too short, the prior scores stay empty while loglik
    // is still filled.
    const bool with_prior = p > 0 && call.mu0.size() >= static_cast<std::size_t>(p) &&
                            call.lambda0.size() >= static_cast<std::size_t>(p) * p;
    DirectScores scores;
    for (long long r = 0; r < m; ++r) {
        const Draw draw = read_draw(call, r, p);
        long double sum = 0.0L;
        for (const PatternView &pattern : patterns) sum += pattern_term(call, draw, p, pattern);
        scores.loglik.push_back(-0.5L * sum);
        if (with_prior) scores.prior.push_back(prior_term(call, draw, p));
    }
    return scores;
}

// The seed and layout fix the result, because all numbers come from one generator; adding or
// moving a random step changes everything after it.
ModelCall random_call(const RandomLayout &layout, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> z;
    const int p = layout.p, q = layout.q, g = layout.g, m = layout.m;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ModelCall call;
    call.nobs = q;
    call.nvar = p;
    call.npat = g;
    call.ndraw = m;

    // Rows per pattern: one each, the rest spread with random weights.
    std::vector<long long> rows(g, 1);
    std::uniform_real_distribution<double> weight(0.1, 1.0);
    std::vector<double> weights(g);
    for (double &w : weights) w = weight(rng);
    std::discrete_distribution<int> pick(weights.begin(), weights.end());
    // Every pattern already holds one row. With q = 12, g = 3 and no gap rows, 9 more are dealt
    // out.
    for (int extra = q - layout.gap_rows - g; extra > 0; --extra) ++rows[pick(rng)];

    std::vector<std::vector<int>> vars(g);
    std::vector<int> all(p);
    std::iota(all.begin(), all.end(), 1);
    std::size_t widest = 0;
    for (int k = 0; k < g; ++k) {
        std::shuffle(all.begin(), all.end(), rng);
        // Pattern 0 observes everything, so widest is p. The others take the front of a shuffled
        // list, sorted because the exports refuse variables that do not ascend.
        int size = k == 0 ? p : std::uniform_int_distribution<int>(1, p)(rng);
        vars[k].assign(all.begin(), all.begin() + size);
        std::sort(vars[k].begin(), vars[k].end());
        widest = std::max(widest, vars[k].size());
    }

    // Half of the gap rows come before the first pattern and the rest after the last: a gap of 3
    // starts at row 2 and leaves two rows at the end.
    call.patrow.push_back(layout.gap_rows / 2 + 1);
    call.patnvar.resize(g);
    call.patvar.assign(g * widest, nan);
    for (int k = 0; k < g; ++k) {
        call.patrow.push_back(call.patrow.back() + static_cast<double>(rows[k]));
        call.patnvar[k] = static_cast<double>(vars[k].size());
        for (std::size_t j = 0; j < vars[k].size(); ++j) call.patvar[k + j * g] = vars[k][j];
    }

    std::vector<double> centre(p);
    for (double &c : centre) c = 2.0 * z(rng);
    // Unobserved entries and gap rows stay NaN, so a computation that used one would show it in
    // its score.
    call.ydata.assign(static_cast<std::size_t>(q) * p, nan);
    for (int k = 0; k < g; ++k) {
        const long long first = whole(call.patrow[k]) - 1;
        for (long long i = first; i < first + rows[k]; ++i)
            for (int v : vars[k])
                call.ydata[i + static_cast<long long>(v - 1) * q] = centre[v - 1] + 1.5 * z(rng);
    }

    const std::size_t columns =
        p + static_cast<std::size_t>(p) * (p + 1) / 2 + layout.extra_columns;
    // The extra columns follow the packed covariance and keep their NaN, since set_draw does not
    // reach them.
    call.draws.assign(columns * m, nan);
    for (int r = 1; r <= m; ++r) {
        std::vector<double> mu(p);
        for (int j = 0; j < p; ++j) mu[j] = centre[j] + 0.5 * z(rng);
        set_draw(call, r, mu, random_covariance(p, rng, p));
    }

    call.mu0.resize(p);
    for (int j = 0; j < p; ++j) call.mu0[j] = centre[j] + z(rng);
    call.lambda0 = random_covariance(p, rng, 1.0);
    call.kappa0 = 0.75;
    call.nu0 = p + 0.5;
    return call;
}

// r counts from 1. call.ndraw and the size of call.draws must be set beforehand, and only the
// upper triangle of cov is read: for p = 3, cov[3] is used and cov[1] is not.
void set_draw(ModelCall &call, int r, const std::vector<double> &mu,
              const std::vector<double> &cov) {
    const long long m = whole(call.ndraw), p = static_cast<long long>(mu.size());
    long long column = 0;
    for (long long j = 0; j < p; ++j) call.draws[(r - 1) + column++ * m] = mu[j];
    for (long long j = 0; j < p; ++j)
        for (long long i = 0; i <= j; ++i) call.draws[(r - 1) + column++ * m] = cov[i + j * p];
}

// Flags are laid out like ydata, q rows by p columns; rows outside all patterns keep 0.
std::vector<char> observed_entries(const ModelCall &call) {
    const long long q = whole(call.nobs), p = whole(call.nvar);
    std::vector<char> flags(static_cast<std::size_t>(q * p), 0);
    for (const PatternView &pattern : read_patterns(call))
        for (long long i = pattern.first; i < pattern.first + pattern.rows; ++i)
            for (int v : pattern.vars) flags[i + v * q] = 1;
    return flags;
}

// Unlike in draws, the values of one draw lie together here. With p = 2, draw 1 has its mean at 2
// and 3 and its full covariance at 4 to 7.
void full_layout(const ModelCall &call, std::vector<double> &mean, std::vector<double> &cov) {
    const std::size_t p = static_cast<std::size_t>(whole(call.nvar)),
                      m = static_cast<std::size_t>(whole(call.ndraw));
    mean.assign(m * p, 0.0);
    cov.assign(m * p * p, 0.0);
    for (std::size_t r = 0; r < m; ++r) {
        std::size_t col = 0;
        for (std::size_t j = 0; j < p; ++j) mean[r * p + j] = call.draws[r + (col++) * m];
        for (std::size_t j = 0; j < p; ++j)
            for (std::size_t i = 0; i <= j; ++i) {
                const double v = call.draws[r + (col++) * m];
                cov[r * p * p + i + j * p] = cov[r * p * p + j + i * p] = v;
            }
    }
}

}  // namespace pattlik_test
