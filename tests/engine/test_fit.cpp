// The maximum-likelihood estimate against an EM written plainly here, row by
// row in long double; its log-likelihood against the engine's own score; the
// standard errors against closed forms for complete data; and the data that
// cannot identify an estimate.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "pattlik_engine.h"

namespace {

// Marks a missing value in the row data; plain_em_step finds it with std::isnan, since NaN
// compares unequal to everything, itself included.
const double nan_value = std::numeric_limits<double>::quiet_NaN();
using LVector = std::vector<long double>;

// q x p rows, column by column, correlated, with values missing at random.
std::vector<double> make_rows(int q, int p, double missing, std::uint64_t seed) {
    // A fixed seed repeats the same rows on every run, but the standard leaves the distributions'
    // algorithms open, so another library may draw different values.
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> z;
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> y(static_cast<std::size_t>(q) * p);
    for (int i = 0; i < q; ++i) {
        double common = z(rng);
        for (int j = 0; j < p; ++j) {
            // The shared term gives each pair of variables a covariance of 0.64, and the separate
            // noise keeps the covariance matrix positive definite. Variable 0 has variance 0.64 +
            // 0.25 = 0.89 and mean 0; variable 1 has mean 2.
            double v = 2.0 * j + 0.8 * common + (0.5 + 0.1 * j) * z(rng);
            y[i + static_cast<std::size_t>(j) * q] = v;
        }
        // With missing at 0.0 the test u < 0 never holds, so the rows stay complete.
        for (int j = 1; j < p; ++j)  // variable 0 always observed
            if (u(rng) < missing) y[i + static_cast<std::size_t>(j) * q] = nan_value;
    }
    return y;
}

// Solves S x = b for a small positive definite S by Gaussian elimination.
LVector solve(int n, std::vector<long double> s, LVector b) {
    // Both arguments are copies, so elimination can overwrite them. Positive definiteness keeps
    // the pivots above zero, which is why no rows are exchanged.
    for (int c = 0; c < n; ++c)
        for (int r = c + 1; r < n; ++r) {
            // The factor is taken before the inner loop, whose first pass (k == c) clears the
            // entry it is read from.
            long double f = s[r + c * n] / s[c + c * n];
            for (int k = c; k < n; ++k) s[r + k * n] -= f * s[c + k * n];
            b[r] -= f * b[c];
        }
    // Back substitution runs upwards because row r needs the b[k] below it already solved.
    for (int r = n - 1; r >= 0; --r) {
        for (int k = r + 1; k < n; ++k) b[r] -= s[r + k * n] * b[k];
        b[r] /= s[r + r * n];
    }
    return b;
}

// One EM step, row by row: each row's missing part replaced by its
// conditional expectation, plus the conditional covariance in the squares.
void plain_em_step(const std::vector<double> &y, int q, int p, LVector &mu, LVector &sigma) {
    // Totals are gathered over all rows before mu and sigma change, so each row's expectation uses
    // the same previous parameters.
    LVector sum(p, 0.0L), squares(static_cast<std::size_t>(p) * p, 0.0L);
    for (int i = 0; i < q; ++i) {
        std::vector<int> o, m;
        // Splits the variables into observed and missing, both in rising order: a row (1, NaN, 3)
        // gives o = {0, 2} and m = {1}.
        for (int j = 0; j < p; ++j)
            (std::isnan(y[i + static_cast<std::size_t>(j) * q]) ? m : o).push_back(j);
        const int no = static_cast<int>(o.size()), nm = static_cast<int>(m.size());
        LVector x(p);
        for (int j : o) x[j] = y[i + static_cast<std::size_t>(j) * q];
        std::vector<long double> soo(static_cast<std::size_t>(no) * no);
        for (int b = 0; b < no; ++b)
            for (int a = 0; a < no; ++a) soo[a + b * no] = sigma[o[a] + o[b] * p];
        LVector dev(no);
        for (int a = 0; a < no; ++a) dev[a] = x[o[a]] - mu[o[a]];
        // The weights S_oo^-1 (x_o - mu_o) do not depend on the missing variable, so one solve
        // serves them all.
        LVector w = solve(no, soo, dev);
        for (int c = 0; c < nm; ++c) {
            long double v = mu[m[c]];
            // The regression of a missing variable on the observed ones. With means (0, 2),
            // variances 1, covariance 0.5 and x0 = 2, w is 2 and the filled value is 2 + 0.5 * 2 =
            // 3.
            for (int a = 0; a < no; ++a) v += sigma[m[c] + o[a] * p] * w[a];
            x[m[c]] = v;
        }
        for (int a = 0; a < p; ++a) {
            sum[a] += x[a];
            for (int b = 0; b < p; ++b) squares[a + b * p] += x[a] * x[b];
        }
        // Products of filled values understate the spread, since a filled value lies exactly on
        // the regression. The remainder S_mm - S_mo S_oo^-1 S_om makes up for it: 1 - 0.5 * 0.5 =
        // 0.75 in the example above.
        for (int c = 0; c < nm; ++c)
            for (int d = 0; d < nm; ++d) {
                LVector col(no);
                for (int a = 0; a < no; ++a) col[a] = sigma[o[a] + m[d] * p];
                LVector t = solve(no, soo, col);
                long double v = sigma[m[c] + m[d] * p];
                for (int a = 0; a < no; ++a) v -= sigma[m[c] + o[a] * p] * t[a];
                squares[m[c] + m[d] * p] += v;
            }
    }
    // The mean must be updated first, because the covariance subtracts products of the new means.
    // Dividing by q, not q - 1, gives the maximum-likelihood form.
    for (int a = 0; a < p; ++a) mu[a] = sum[a] / q;
    for (int b = 0; b < p; ++b)
        for (int a = 0; a < p; ++a) sigma[a + b * p] = squares[a + b * p] / q - mu[a] * mu[b];
}

struct Fit {
    int code;
    std::vector<double> mean, cov, se_mean, se_cov;
    pattlik_fit_result result;
};

// The engine's return code is kept in the result and not checked here, so tests of failing data
// can use this too. EXPECT is used because a fatal ASSERT cannot return from a function with a
// value.
Fit fit_rows(const std::vector<double> &y, int q, int p, const pattlik_fit_options *options) {
    pattlik_data *data = nullptr;
    EXPECT_EQ(pattlik_data_from_rows(y.data(), q, p, q, &data), PATTLIK_OK) << pattlik_last_error();
    // The vectors need their full size before the call, as the engine writes through raw pointers.
    Fit f{0,
          std::vector<double>(p),
          std::vector<double>(p * p),
          std::vector<double>(p),
          std::vector<double>(p * p),
          {}};
    f.code = pattlik_fit(data, options, f.mean.data(), f.cov.data(), f.se_mean.data(),
                         f.se_cov.data(), &f.result);
    // Callers read pattlik_last_error after this, so the fit's message has to outlast the free.
    pattlik_data_free(data);
    return f;
}

TEST(EngineFit, AgreesWithAPlainEm) {
    const int q = 400, p = 4;
    std::vector<double> y = make_rows(q, p, 0.3, 41);
    Fit f = fit_rows(y, q, p, nullptr);
    ASSERT_EQ(f.code, PATTLIK_OK) << pattlik_last_error();
    EXPECT_TRUE(f.result.converged);
    // Symmetry is required to the last bit, hence no tolerance.
    for (int j = 0; j < p; ++j)
        for (int i = 0; i < p; ++i) EXPECT_EQ(f.cov[i + j * p], f.cov[j + i * p]);
    LVector mu(p, 0.0L), sigma(static_cast<std::size_t>(p) * p, 0.0L);
    // The plain EM starts from zero means and an identity covariance, which owes nothing to the
    // engine's result and is positive definite, as solve needs.
    for (int j = 0; j < p; ++j) sigma[j + j * p] = 1.0L;
    // There is no stopping test: EM closes in by a roughly constant factor per step, so the count
    // must be ample for agreement to 1e-8.
    for (int it = 0; it < 3000; ++it) plain_em_step(y, q, p, mu, sigma);
    for (int j = 0; j < p; ++j) EXPECT_NEAR(f.mean[j], static_cast<double>(mu[j]), 1e-8);
    for (int j = 0; j < p * p; ++j) EXPECT_NEAR(f.cov[j], static_cast<double>(sigma[j]), 1e-8);
    // The engine's own score at the estimate, with the exact rule and the constant.
    pattlik_data *data = nullptr;
    ASSERT_EQ(pattlik_data_from_rows(y.data(), q, p, q, &data), PATTLIK_OK);
    pattlik_options o;
    pattlik_options_init(&o);
    o.logdet = PATTLIK_LOGDET_EXACT;
    o.with_constant = 1;
    double score = 0.0;
    int status = -1;
    ASSERT_EQ(
        pattlik_score(data, nullptr, &o, 1, f.mean.data(), f.cov.data(), &score, &status, nullptr),
        PATTLIK_OK);
    // The tolerance is relative because the log-likelihood is a sum that grows with the number of
    // rows.
    EXPECT_NEAR(f.result.loglik, score, 1e-12 * std::fabs(score));
    // At the maximum the gradient vanishes.
    std::vector<double> gm(p), gc(p * p);
    ASSERT_EQ(pattlik_gradient(data, nullptr, &o, 1, f.mean.data(), f.cov.data(), &score, &status,
                               gm.data(), gc.data()),
              PATTLIK_OK);
    for (double g : gm) EXPECT_LT(std::fabs(g), 1e-6);
    for (double g : gc) EXPECT_LT(std::fabs(g), 1e-6);
    EXPECT_LT(f.result.max_gradient, 1e-6);
    pattlik_data_free(data);
}

// With every value observed the estimate is the sample mean and covariance,
// and the observed information has closed forms: se(mu_j) = sqrt(s_jj / n),
// se(s_jj) = s_jj sqrt(2 / n), se(s_ij) = sqrt((s_ii s_jj + s_ij^2) / n).
TEST(EngineFit, CompleteDataStandardErrors) {
    const int q = 500, p = 3;
    std::vector<double> y = make_rows(q, p, 0.0, 43);
    Fit f = fit_rows(y, q, p, nullptr);
    ASSERT_EQ(f.code, PATTLIK_OK) << pattlik_last_error();
    for (int j = 0; j < p; ++j) {
        long double m = 0.0L;
        for (int i = 0; i < q; ++i) m += y[i + j * q];
        // The added 1 keeps the bound workable for variable 0, whose mean is close to zero.
        EXPECT_NEAR(f.mean[j], static_cast<double>(m / q), 1e-12 * (1 + std::fabs(f.mean[j])));
    }
    for (int j = 0; j < p; ++j) {
        // The closed forms take the engine's own covariance, so these checks isolate the standard
        // errors from the estimate.
        const double sjj = f.cov[j + j * p];
        EXPECT_NEAR(f.se_mean[j], std::sqrt(sjj / q), 1e-5 * std::sqrt(sjj / q));
        for (int i = 0; i < p; ++i) {
            const double sii = f.cov[i + i * p], sij = f.cov[i + j * p];
            // With s_ii = s_jj = 1 and s_ij = 0.5, the off-diagonal value is sqrt(1.25 / 500) =
            // 0.05. Setting i == j in that formula gives the diagonal one.
            const double want =
                i == j ? sjj * std::sqrt(2.0 / q) : std::sqrt((sii * sjj + sij * sij) / q);
            EXPECT_NEAR(f.se_cov[i + j * p], want, 1e-4 * want) << i << "," << j;
        }
    }
}

// The standard errors follow the data's scale, and any thread count works.
TEST(EngineFit, StandardErrorsScaleWithTheData) {
    const int q = 300, p = 3;
    const std::vector<double> y = make_rows(q, p, 0.3, 59);
    pattlik_fit_options options;
    pattlik_fit_options_init(&options);
    Fit unit = fit_rows(y, q, p, &options);
    ASSERT_EQ(unit.code, PATTLIK_OK);
    for (double scale : {1e-6, 1e-3, 1e4}) {
        std::vector<double> scaled(y);
        for (double &v : scaled) v *= scale;
        // Only the 1e-6 pass gets -1; 1e-3 is not below itself, so it and 1e4 run with 3. The
        // baseline keeps the default.
        options.threads = scale < 1e-3 ? -1 : 3;
        Fit f = fit_rows(scaled, q, p, &options);
        ASSERT_EQ(f.code, PATTLIK_OK) << scale;
        for (int j = 0; j < p; ++j)
            EXPECT_NEAR(f.se_mean[j] / scale, unit.se_mean[j], 1e-4 * unit.se_mean[j]) << scale;
        // A covariance carries the square of the data's unit, and so does its standard error: at
        // scale 1e-3 it shrinks by 1e-6.
        for (int j = 0; j < p * p; ++j)
            EXPECT_NEAR(f.se_cov[j] / (scale * scale), unit.se_cov[j], 1e-4 * unit.se_cov[j])
                << scale;
    }
}

TEST(EngineFit, DataThatCannotIdentifyTheEstimate) {
    const int q = 60, p = 3;
    // The changes are lambdas without captures, so they convert to plain function pointers; their
    // int is the row count, which is also the stride between columns.
    struct Case {
        const char *name;
        void (*change)(std::vector<double> &, int);
        const char *message;
    };
    const Case cases[] = {
        {"never observed",
         [](std::vector<double> &y, int n) {
             for (int i = 0; i < n; ++i) y[i + 2 * n] = nan_value;
         },
         "variable 2 is never observed"},
        {"never together",
         [](std::vector<double> &y, int n) {
             // Odd rows lose variable 1 and even rows lose variable 2. Each is still seen in 30
             // rows, but no row holds both, so nothing informs their covariance directly.
             for (int i = 0; i < n; ++i) y[i + (i % 2 ? 1 : 2) * n] = nan_value;
         },
         "variables 1 and 2 are never observed together"},
        {"a copy",
         [](std::vector<double> &y, int n) {
             // An exact linear function of variable 0 leaves the 3 x 3 covariance with rank 2.
             for (int i = 0; i < n; ++i) y[i + 2 * n] = 2.0 * y[i] - 1.0;
         },
         "singular"},
        {"a copy beside missing values",
         [](std::vector<double> &y, int n) {
             // Variables 0 and 2 stay complete, so their exact dependence remains while every
             // third row lacks variable 1.
             for (int i = 0; i < n; ++i) y[i + 2 * n] = 2.0 * y[i] - 1.0;
             for (int i = 0; i < n; i += 3) y[i + 1 * n] = nan_value;
         },
         "singular"},
        {"constant",
         [](std::vector<double> &y, int n) {
             for (int i = 0; i < n; ++i) y[i + 1 * n] = 5.0;
         },
         "variable 1 has no variance"},
    };
    for (const Case &c : cases) {
        // Each case starts from fresh complete rows, so one change cannot leak into the next.
        std::vector<double> y = make_rows(q, p, 0.0, 47);
        c.change(y, q);
        Fit f = fit_rows(y, q, p, nullptr);
        EXPECT_EQ(f.code, PATTLIK_E_DATA) << c.name;
        EXPECT_NE(std::string(pattlik_last_error()).find(c.message), std::string::npos)
            << c.name << ": " << pattlik_last_error();
    }
}

TEST(EngineFit, IterationLimitWritesTheLastIterate) {
    const int q = 200, p = 4;
    std::vector<double> y = make_rows(q, p, 0.4, 53);
    pattlik_fit_options options;
    pattlik_fit_options_init(&options);
    // One step is too few with about 40% of variables 1 to 3 missing, so the limit is what ends
    // the fit.
    options.max_iterations = 1;
    Fit f = fit_rows(y, q, p, &options);
    EXPECT_EQ(f.code, PATTLIK_E_NOT_CONVERGED);
    EXPECT_EQ(f.result.converged, 0);
    EXPECT_EQ(f.result.iterations, 1);
    EXPECT_TRUE(std::isfinite(f.result.loglik));
    for (double v : f.cov) EXPECT_TRUE(std::isfinite(v));
}

}  // namespace
