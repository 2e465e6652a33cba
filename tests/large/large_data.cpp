// Scores 10 draws of a 10-variable model against q rows in 20 patterns, and
// checks every score against a row-by-row computation in long double.
//
//   large_data Q call     calls secdb and thrdb
//   large_data Q arrays   the same arrays and check, without calling the library
//
// Run both under /usr/bin/time -v: the difference of the maximum resident sets
// is the memory the library took beyond the caller's arrays.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "pattlik.h"

namespace {

// A draw takes 10 means plus 10 * 11 / 2 = 55 covariance elements, so columns is 65.
constexpr int p = 10, g = 20, m = 10, columns = p + p * (p + 1) / 2;

// A linear congruential step modulo 2^64, so the data depend only on the seed and the order of the
// calls. The top 53 bits fit a double exactly; scaling by 2^-52 puts them in [0, 2) before 1 is
// subtracted.
struct Generator {
    std::uint64_t state;
    double uniform() {  // in [-1, 1)
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) * 0x1p-52 - 1.0;
    }
};

// Matrices are stored column by column: ydata is q x p, draws is m x columns and patvar is g x p.
// patrow and patvar count from 1, vars from 0.
struct Problem {
    double q = 0;
    std::vector<double> ydata, draws, patrow, patnvar, patvar, mu0, lambda0;
    double kappa0 = 0.5, nu0 = 12.0;
    std::vector<std::vector<int>> vars;  // 0-based, per pattern
};

// Pattern k observes variable j unless bit j of k + 1 is set (pattern 0 all but 0).
Problem make_problem(long long q) {
    Problem pr;
    pr.q = static_cast<double>(q);
    Generator gen{12345};
    pr.patnvar.assign(g, 0.0);
    pr.vars.resize(g);
    // Variables 5 to 9 are observed in every pattern and the low five bits of k + 1 decide the
    // rest, so no pattern is empty and no two are alike. For k = 19, k + 1 = 20 has bits 2 and 4
    // set, which leaves 8 variables.
    for (int k = 0; k < g; ++k) {
        for (int j = 0; j < p; ++j)
            if (!((k + 1) >> (j % 5) & 1) || j >= 5) pr.vars[k].push_back(j);
        pr.patnvar[k] = static_cast<double>(pr.vars[k].size());
    }
    // Slots past patnvar[k] stay NaN, so they cannot pass for a variable number.
    pr.patvar.assign(static_cast<std::size_t>(g) * p, std::numeric_limits<double>::quiet_NaN());
    for (int k = 0; k < g; ++k)
        for (std::size_t j = 0; j < pr.vars[k].size(); ++j)
            pr.patvar[k + j * g] = pr.vars[k][j] + 1;
    // The division is done in integers, so the bounds are whole and the last is q + 1. With q = 50
    // they begin 1, 3, 6; fewer than 20 rows would leave some pattern without any.
    for (int k = 0; k <= g; ++k) pr.patrow.push_back(1.0 + static_cast<double>(q * k / g));
    pr.ydata.resize(static_cast<std::size_t>(q) * p);
    for (double &y : pr.ydata) y = 2.0 * gen.uniform();
    pr.draws.resize(static_cast<std::size_t>(m) * columns);
    for (int r = 0; r < m; ++r) {
        int at = 0;
        for (int j = 0; j < p; ++j) pr.draws[r + (at++) * m] = 0.1 * gen.uniform();
        // Each diagonal element is at least 1 and the nine others in its row add up to at most 0.9
        // in size, so every covariance is positive definite.
        for (int j = 0; j < p; ++j)
            for (int i = 0; i <= j; ++i)
                pr.draws[r + (at++) * m] = i == j ? 1.5 + 0.5 * gen.uniform() : 0.1 * gen.uniform();
    }
    pr.mu0.assign(p, 0.0);
    pr.lambda0.assign(p * p, 0.0);
    for (int j = 0; j < p; ++j) pr.lambda0[j + j * p] = 2.0;
    return pr;
}

using Matrix = std::vector<long double>;

long double cov(const Problem &pr, int r, int i, int j) {
    // Only the upper triangle is stored, hence the swap to i <= j. Element (1, 2) is packed at 2 *
    // 3 / 2 + 1 = 4, which is column 14 of the draw.
    if (i > j) std::swap(i, j);
    return pr.draws[r + (p + j * (j + 1) / 2 + i) * m];
}

// Lower Cholesky factor in place; the natural log-determinant.
long double cholesky(int n, Matrix &a) {
    long double logdet = 0;
    for (int j = 0; j < n; ++j) {
        for (int k = 0; k < j; ++k) a[j + j * n] -= a[j + k * n] * a[j + k * n];
        a[j + j * n] = std::sqrt(a[j + j * n]);
        logdet += 2 * std::log(a[j + j * n]);
        for (int i = j + 1; i < n; ++i) {
            for (int k = 0; k < j; ++k) a[i + j * n] -= a[i + k * n] * a[j + k * n];
            a[i + j * n] /= a[j + j * n];
        }
    }
    return logdet;
}

// || L^-1 x ||^2, x overwritten.
long double whitened_norm(int n, const Matrix &l, std::vector<long double> &x) {
    // Forward substitution; with A = L L' the result is x' A^-1 x. The caller must refill x before
    // the next call.
    long double sum = 0;
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < i; ++k) x[i] -= l[i + k * n] * x[k];
        x[i] /= l[i + i * n];
        sum += x[i] * x[i];
    }
    return sum;
}

// The factor rule of the library: det = mantissa * 10^e, ln 10 in single precision.
long double factor_rule(long double logdet) {
    long double e = std::floor(logdet / std::log(10.0L));
    return e * static_cast<long double>(2.3025851249694824) + (logdet - e * std::log(10.0L));
}

// Goes row by row with a buffer of n elements, so it needs little memory beside the arrays. Both
// outputs must already hold m elements.
void expected_scores(const Problem &pr, std::vector<long double> &loglik,
                     std::vector<long double> &logpost) {
    const long long q = static_cast<long long>(pr.q);
    for (int r = 0; r < m; ++r) {
        long double sum = 0;
        for (int k = 0; k < g; ++k) {
            const std::vector<int> &v = pr.vars[k];
            const int n = static_cast<int>(v.size());
            Matrix s(static_cast<std::size_t>(n) * n);
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) s[i + j * n] = cov(pr, r, v[i], v[j]);
            const long double logdet = factor_rule(cholesky(n, s));
            std::vector<long double> x(n);
            // One-based bounds become a half-open range from 0: 1 and 3 give rows 0 and 1.
            const long long first = static_cast<long long>(pr.patrow[k]) - 1,
                            last = static_cast<long long>(pr.patrow[k + 1]) - 1;
            for (long long row = first; row < last; ++row) {
                for (int j = 0; j < n; ++j)
                    x[j] =
                        pr.ydata[row + v[j] * q] - static_cast<long double>(pr.draws[r + v[j] * m]);
                // Adding the log-determinant once per row weights it by the pattern's row count.
                sum += logdet + whitened_norm(n, s, x);
            }
        }
        loglik[r] = -sum / 2;
        Matrix s(p * p);
        for (int j = 0; j < p; ++j)
            for (int i = 0; i < p; ++i) s[i + j * p] = cov(pr, r, i, j);
        const long double logdet = factor_rule(cholesky(p, s));
        long double trace = 0;
        for (int j = 0; j < p; ++j) {  // lambda0 is diagonal: sum of lambda0_jj (S^-1)_jj
            // The squared norm for unit vector j is (S^-1)_jj. e is rebuilt each time because
            // whitened_norm overwrites it.
            std::vector<long double> e(p, 0.0L);
            e[j] = 1;
            trace += pr.lambda0[j + j * p] * whitened_norm(p, s, e);
        }
        std::vector<long double> d(p);
        for (int j = 0; j < p; ++j)
            d[j] = pr.draws[r + j * m] - static_cast<long double>(pr.mu0[j]);
        trace += pr.kappa0 * whitened_norm(p, s, d);
        // With the values set in Problem the weight is 12 + 10 + 2 = 24.
        logpost[r] = loglik[r] - ((pr.nu0 + p + 2) * logdet + trace) / 2;
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: large_data ROWS call|arrays\n");
        return 2;
    }
    const long long q = std::atoll(argv[1]);
    const bool call = std::strcmp(argv[2], "call") == 0;
    Problem pr = make_problem(q);
    const double nobs = pr.q, nvar = p, npat = g, ndraw = m;
    std::vector<double> loglik(m, 0.0), logpost(m, 0.0);
    int rc = 1;
    if (call) {
        rc &= secdb(&nobs, &nvar, &npat, &ndraw, nullptr, pr.draws.data(), pr.patrow.data(),
                    pr.ydata.data(), pr.patnvar.data(), pr.patvar.data(), loglik.data());
        rc &= thrdb(&nobs, &nvar, &npat, &ndraw, nullptr, pr.draws.data(), pr.patrow.data(),
                    pr.ydata.data(), pr.patnvar.data(), pr.patvar.data(), pr.mu0.data(), &pr.kappa0,
                    &pr.nu0, pr.lambda0.data(), logpost.data());
    }
    // The check runs in both modes, so its own memory cancels out when the two peaks are compared.
    std::vector<long double> want_loglik(m), want_logpost(m);
    expected_scores(pr, want_loglik, want_logpost);
    const double array_bytes = 8.0 * (pr.ydata.size() + pr.draws.size() + pr.patrow.size() +
                                      pr.patnvar.size() + pr.patvar.size() + pr.lambda0.size());
    std::printf("q = %lld: caller's arrays %.1f MB\n", q, array_bytes / 1e6);
    if (!call) return 0;
    int bad = rc == 1 ? 0 : 1;
    for (int r = 0; r < m; ++r) {
        const long double e1 = std::fabs(loglik[r] - want_loglik[r]) / std::fabs(want_loglik[r]);
        const long double e2 = std::fabs(logpost[r] - want_logpost[r]) / std::fabs(want_logpost[r]);
        // The test is negated so that a NaN error counts as a mismatch.
        if (!(e1 < 1e-9L && e2 < 1e-9L)) {
            std::printf("draw %d: %.17g vs %.17Lg, %.17g vs %.17Lg\n", r + 1, loglik[r],
                        want_loglik[r], logpost[r], want_logpost[r]);
            ++bad;
        }
    }
    std::printf("return %d, %d scores off the row-by-row computation\n", rc, bad);
    return bad == 0 ? 0 : 1;
}
