// The engine's gradients against central differences of its own score and
// against a row-by-row analytic computation in long double.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "pattlik_engine.h"
#include "support/direct_model.h"

namespace {

using pattlik_test::ModelCall;
using pattlik_test::RandomLayout;
using LMatrix = std::vector<long double>;

// Owns the two engine handles and frees them on destruction. A copy would free them twice, so make
// fills a Problem by reference instead of returning one.
struct Problem {
    ModelCall call;
    int p = 0, m = 0;
    // Draws follow one another: draw r has its p means at r * p and its p x p covariance, stored
    // by columns, at r * p * p.
    std::vector<double> mean, cov;  // full layout
    pattlik_data *data = nullptr;
    pattlik_prior *prior = nullptr;
    ~Problem() {
        pattlik_data_free(data);
        pattlik_prior_free(prior);
    }
};

// Returns void because ASSERT leaves the function with a plain return. The handles start as null,
// so the destructor never sees an indeterminate pointer if this stops early.
void make(Problem &pr, const RandomLayout &layout, std::uint64_t seed) {
    pr.call = pattlik_test::random_call(layout, seed);
    ModelCall &c = pr.call;
    c.kappa0 = 0.7;
    c.nu0 = layout.p + 2.5;
    pr.p = layout.p;
    pr.m = layout.m;
    const int p = pr.p;
    pattlik_test::full_layout(c, pr.mean, pr.cov);
    ASSERT_EQ(pattlik_data_from_rows(c.ydata.data(), static_cast<int64_t>(c.nobs), p,
                                     static_cast<int64_t>(c.nobs), &pr.data),
              PATTLIK_OK);
    // A prior scale that is not symmetric: the gradient uses its symmetric part.
    std::vector<double> lambda0 = c.lambda0;
    // Entry (p - 1, 0) in column order. The symmetric part spreads the 0.05 as 0.025 on each side;
    // with p = 1 this is the single diagonal entry and the scale stays symmetric.
    lambda0[p - 1] += 0.05;
    // Stored back so that the row-by-row formulas work from the same scale as the engine's prior.
    c.lambda0 = lambda0;
    ASSERT_EQ(pattlik_prior_create(p, c.mu0.data(), c.kappa0, c.nu0, lambda0.data(), &pr.prior),
              PATTLIK_OK)
        << pattlik_last_error();
}

// Defaults apart from the log-determinant rule, used where scores are differenced.
pattlik_options exact_options() {
    pattlik_options o;
    pattlik_options_init(&o);
    o.logdet = PATTLIK_LOGDET_EXACT;
    return o;
}

// Scores one draw taken from the given pointers, not from pr, so a caller can pass perturbed
// copies. A null prior leaves the likelihood alone.
double score_of(const Problem &pr, const pattlik_prior *prior, const double *mean,
                const double *cov) {
    pattlik_options o = exact_options();
    double s = 0.0;
    int status = -1;
    EXPECT_EQ(pattlik_score(pr.data, prior, &o, 1, mean, cov, &s, &status, nullptr), PATTLIK_OK);
    return s;
}

struct Gradient {
    std::vector<double> score, mean, cov;
    std::vector<int> status;
};

// Evaluates all draws in one call. The call can return PATTLIK_OK while single draws fail, so
// their outcome has to be read from status.
Gradient gradient_of(const Problem &pr, const pattlik_prior *prior, const pattlik_options *o) {
    const std::size_t m = static_cast<std::size_t>(pr.m), p = static_cast<std::size_t>(pr.p);
    Gradient g{std::vector<double>(m), std::vector<double>(m * p), std::vector<double>(m * p * p),
               std::vector<int>(m)};
    EXPECT_EQ(pattlik_gradient(pr.data, prior, o, pr.m, pr.mean.data(), pr.cov.data(),
                               g.score.data(), g.status.data(), g.mean.data(), g.cov.data()),
              PATTLIK_OK)
        << pattlik_last_error();
    return g;
}

const RandomLayout layouts[] = {
    {1, 12, 1, 2, 0, 0}, {3, 40, 3, 3, 2, 0}, {5, 120, 6, 3, 0, 0}, {8, 30, 20, 2, 0, 0}};

// Central differences with a step scaled to each parameter; the derivative
// of a symmetric pair moved together is G(i, j) + G(j, i).
TEST(EngineGradient, MatchesCentralDifferencesOfTheScore) {
    pattlik_options o = exact_options();
    for (const RandomLayout &layout : layouts)
        for (bool with_prior : {false, true}) {
            SCOPED_TRACE("p=" + std::to_string(layout.p) + (with_prior ? " prior" : ""));
            Problem pr;
            make(pr, layout, 23);
            // The prior is built in both passes; passing null is what leaves it out.
            const pattlik_prior *prior = with_prior ? pr.prior : nullptr;
            Gradient g = gradient_of(pr, prior, &o);
            const int p = pr.p;
            for (int r = 0; r < pr.m; ++r) {
                // Perturbations go to copies of draw r, which leaves pr at the point where the
                // gradient was taken.
                std::vector<double> mean(pr.mean.begin() + r * p, pr.mean.begin() + (r + 1) * p);
                std::vector<double> cov(pr.cov.begin() + r * p * p,
                                        pr.cov.begin() + (r + 1) * p * p);
                // Moves x (and its symmetric twin, when there is one) by +-h.
                auto central = [&](double *x, double *twin) {
                    // The added 1 keeps the step from vanishing when the parameter is 0; at x0 = 2
                    // the step is 3e-5. The error of a central difference falls with the square of
                    // h.
                    const double x0 = *x, h = 1e-5 * (std::fabs(x0) + 1.0);
                    auto set = [&](double v) {
                        *x = v;
                        // Moving both entries keeps the covariance symmetric; means and diagonal
                        // entries have no twin.
                        if (twin) *twin = v;
                    };
                    set(x0 + h);
                    const double up = score_of(pr, prior, mean.data(), cov.data());
                    set(x0 - h);
                    const double down = score_of(pr, prior, mean.data(), cov.data());
                    set(x0);
                    // The saved value is back in place by now, so the next parameter starts from
                    // the unperturbed draw.
                    return (up - down) / (2 * h);
                };
                // The largest covariance gradient over all draws sets a floor for the tolerance.
                // Without it, a component near zero would have to match closer than the rounding
                // in the differenced scores allows.
                double largest = 0.0;
                for (double v : g.cov) largest = std::fmax(largest, std::fabs(v));
                for (int j = 0; j < p; ++j) {
                    const double fd = central(&mean[j], nullptr);
                    EXPECT_NEAR(g.mean[r * p + j], fd, 1e-6 * (std::fabs(fd) + largest))
                        << "mean " << j;
                }
                for (int j = 0; j < p; ++j)
                    for (int i = 0; i <= j; ++i) {
                        const double fd =
                            central(&cov[i + j * p], i == j ? nullptr : &cov[j + i * p]);
                        const double *gc = g.cov.data() + static_cast<std::size_t>(r) * p * p;
                        // Both entries move together, so their slopes add: 0.3 in each gives a
                        // difference quotient of 0.6.
                        const double analytic =
                            i == j ? gc[i + j * p] : gc[i + j * p] + gc[j + i * p];
                        EXPECT_NEAR(analytic, fd, 1e-6 * (std::fabs(fd) + largest))
                            << "cov " << i << "," << j;
                        // The two halves must agree exactly, not just within the tolerance.
                        EXPECT_EQ(gc[i + j * p], gc[j + i * p]);
                    }
            }
        }
}

// Reduces its own copy of the matrix to the identity while applying the same row operations to an
// identity, which ends as the inverse.
LMatrix inverse(int n, LMatrix a) {
    LMatrix inv(static_cast<std::size_t>(n) * n, 0.0L);
    for (int i = 0; i < n; ++i) inv[i + i * n] = 1.0L;
    for (int c = 0; c < n; ++c) {  // Gauss-Jordan; positive definite, no pivoting needed
        // The pivot is saved first because the loop turns it into 1 at j == c; reading it again
        // would leave later columns undivided.
        const long double d = a[c + c * n];
        for (int j = 0; j < n; ++j) {
            a[c + j * n] /= d;
            inv[c + j * n] /= d;
        }
        for (int i = 0; i < n; ++i) {
            if (i == c) continue;
            // Saved for the same reason: the entry becomes zero at j == c while later columns
            // still need it.
            const long double f = a[i + c * n];
            for (int j = 0; j < n; ++j) {
                a[i + j * n] -= f * a[c + j * n];
                inv[i + j * n] -= f * inv[c + j * n];
            }
        }
    }
    return inv;
}

// Row by row: d/d mu_o = S^-1 r, d/d S_oo = -0.5 (S^-1 - S^-1 r r' S^-1).
TEST(EngineGradient, MatchesTheRowByRowFormulas) {
    // The default log-determinant rule is kept here, unlike in the difference test.
    pattlik_options o;
    pattlik_options_init(&o);
    for (const RandomLayout &layout : layouts) {
        Problem pr;
        make(pr, layout, 29);
        Gradient g = gradient_of(pr, pr.prior, &o);
        const ModelCall &c = pr.call;
        const int p = pr.p, q = static_cast<int>(c.nobs);
        for (int r = 0; r < pr.m; ++r) {
            std::vector<long double> gm(p, 0.0L);
            LMatrix gc(static_cast<std::size_t>(p) * p, 0.0L);
            const double *mu = pr.mean.data() + r * p;
            const double *cov = pr.cov.data() + static_cast<std::size_t>(r) * p * p;
            for (int i = 0; i < q; ++i) {
                std::vector<int> obs;
                for (int j = 0; j < p; ++j)
                    if (!std::isnan(c.ydata[i + static_cast<std::size_t>(j) * q])) obs.push_back(j);
                const int k = static_cast<int>(obs.size());
                // A row with nothing observed adds nothing to the likelihood, so it has no share
                // in the gradient.
                if (k == 0) continue;
                LMatrix s(static_cast<std::size_t>(k) * k);
                // Picks the observed rows and columns of the full covariance: with p = 3 and obs =
                // {0, 2}, s[1] comes from cov[2].
                for (int b = 0; b < k; ++b)
                    for (int a = 0; a < k; ++a) s[a + b * k] = cov[obs[a] + obs[b] * p];
                LMatrix sinv = inverse(k, s);
                std::vector<long double> res(k), w(k, 0.0L);
                for (int a = 0; a < k; ++a)
                    res[a] = c.ydata[i + static_cast<std::size_t>(obs[a]) * q] - mu[obs[a]];
                // w is S^-1 r. As S^-1 is symmetric, S^-1 r r' S^-1 is simply w w', which saves a
                // matrix product below.
                for (int a = 0; a < k; ++a)
                    for (int b = 0; b < k; ++b) w[a] += sinv[a + b * k] * res[b];
                // Adds the row's share at the full positions, leaving those of missing variables
                // untouched. For one variable with S = 2 and r = 2, w is 1, the mean gradient 1
                // and the covariance gradient -0.5 * (0.5 - 1) = 0.25.
                for (int a = 0; a < k; ++a) {
                    gm[obs[a]] += w[a];
                    for (int b = 0; b < k; ++b)
                        gc[obs[a] + obs[b] * p] += -0.5L * (sinv[a + b * k] - w[a] * w[b]);
                }
            }
            // The prior: -kappa0 S^-1 d and -0.5 (w S^-1 - S^-1 B S^-1).
            LMatrix s(cov, cov + static_cast<std::size_t>(p) * p);
            // The prior involves the whole covariance, so this inverse is p x p whatever the rows'
            // missing values.
            LMatrix sinv = inverse(p, s);
            std::vector<long double> d(p);
            for (int a = 0; a < p; ++a) d[a] = mu[a] - c.mu0[a];
            LMatrix bm(static_cast<std::size_t>(p) * p), t(bm.size(), 0.0L);
            // B is the symmetric part of the prior scale plus kappa0 d d', where d is the draw's
            // distance from the prior mean.
            for (int b = 0; b < p; ++b)
                for (int a = 0; a < p; ++a)
                    bm[a + b * p] = 0.5L * (c.lambda0[a + b * p] + c.lambda0[b + a * p]) +
                                    c.kappa0 * d[a] * d[b];
            // Forms S^-1 B S^-1 directly from its double sum, slow but with no intermediate
            // product to get wrong.
            for (int a = 0; a < p; ++a)
                for (int b = 0; b < p; ++b) {
                    long double v = 0.0L;
                    for (int e = 0; e < p; ++e)
                        for (int f = 0; f < p; ++f)
                            v += sinv[a + e * p] * bm[e + f * p] * sinv[f + b * p];
                    t[a + b * p] = v;
                }
            for (int a = 0; a < p; ++a) {
                long double v = 0.0L;
                for (int b = 0; b < p; ++b) v += sinv[a + b * p] * d[b];
                // The sign pulls the mean towards mu0, more strongly as kappa0 grows.
                gm[a] += -c.kappa0 * v;
                // The weight is nu0 + p + 1 from the inverse-Wishart density plus 1 from the
                // normal density of the mean, whose covariance also scales with S. With p = 3, nu0
                // is 5.5 and the weight 10.5.
                for (int b = 0; b < p; ++b)
                    gc[a + b * p] += -0.5L * ((c.nu0 + p + 2) * sinv[a + b * p] - t[a + b * p]);
            }
            // Errors are judged against the draw's largest gradient component, since small ones
            // can be left over from the cancellation of large terms.
            long double scale = 0.0L;
            for (long double v : gc) scale = std::fmax(scale, std::fabs(v));
            for (long double v : gm) scale = std::fmax(scale, std::fabs(v));
            for (int a = 0; a < p; ++a) {
                EXPECT_NEAR(g.mean[r * p + a], static_cast<double>(gm[a]),
                            1e-10 * static_cast<double>(scale));
                for (int b = 0; b < p; ++b)
                    EXPECT_NEAR(g.cov[static_cast<std::size_t>(r) * p * p + a + b * p],
                                static_cast<double>(gc[a + b * p]),
                                1e-10 * static_cast<double>(scale));
            }
        }
    }
}

// The scores equal pattlik_score's; both rules give the same gradient; a
// draw without a gradient has NaN in all of it; threads change no bit.
TEST(EngineGradient, ScoresStatusesRulesAndThreads) {
    Problem pr;
    make(pr, {4, 60, 4, 6, 0, 0}, 31);
    const int p = pr.p;
    double *bad = pr.cov.data() + 2 * p * p;  // draw 2: not positive definite
    // Both twins are set, so the matrix stays symmetric. The implied correlation is 10, and the
    // leading 2 x 2 determinant is s00 * s11 * (1 - 100), which is negative.
    bad[1] = bad[p] = 10.0 * std::sqrt(bad[0] * bad[p + 1]);
    pr.mean[4 * p] = std::numeric_limits<double>::quiet_NaN();  // draw 4: not finite
    pattlik_options compat;
    pattlik_options_init(&compat);
    // The threaded options are a copy of the default ones, so the thread count is the sole
    // difference between a and t.
    pattlik_options exact = exact_options(), threaded = compat;
    threaded.threads = 3;
    Gradient a = gradient_of(pr, pr.prior, &compat), b = gradient_of(pr, pr.prior, &exact),
             t = gradient_of(pr, pr.prior, &threaded);
    std::vector<double> score(6);
    std::vector<int> status(6);
    // Null options stand in for the initialised defaults here, so matching a's scores also shows
    // that the two mean the same.
    ASSERT_EQ(pattlik_score(pr.data, pr.prior, nullptr, 6, pr.mean.data(), pr.cov.data(),
                            score.data(), status.data(), nullptr),
              PATTLIK_OK);
    EXPECT_EQ(std::memcmp(score.data(), a.score.data(), 6 * sizeof(double)), 0);
    EXPECT_EQ(status, a.status);
    EXPECT_EQ(a.status[2], PATTLIK_DRAW_NOT_POSITIVE_DEFINITE);
    EXPECT_EQ(a.status[4], PATTLIK_DRAW_NONFINITE);
    // A comparison of bytes accepts the NaN entries of draws 2 and 4, which == would reject, and
    // shows any difference in the last bit.
    EXPECT_EQ(std::memcmp(a.mean.data(), t.mean.data(), a.mean.size() * sizeof(double)), 0);
    EXPECT_EQ(std::memcmp(a.cov.data(), t.cov.data(), a.cov.size() * sizeof(double)), 0);
    for (int r = 0; r < 6; ++r) {
        // The isnan checks work both ways: the two bad draws must be NaN throughout, and the other
        // four must have no NaN.
        const bool none = r == 2 || r == 4;
        for (int j = 0; j < p; ++j) {
            EXPECT_EQ(std::isnan(a.mean[r * p + j]), none) << r;
            if (!none) {
                // Skipped for the bad draws because NaN never equals NaN. For the rest, the two
                // log-determinant rules must give identical values, with no tolerance.
                EXPECT_EQ(a.mean[r * p + j], b.mean[r * p + j]);
            }
        }
        for (int j = 0; j < p * p; ++j) {
            EXPECT_EQ(std::isnan(a.cov[r * p * p + j]), none) << r;
            if (!none) {
                EXPECT_EQ(a.cov[r * p * p + j], b.cov[r * p * p + j]);
            }
        }
    }
    // The gradient outputs must not overlap the inputs.
    EXPECT_EQ(pattlik_gradient(pr.data, nullptr, nullptr, 6, pr.mean.data(), pr.cov.data(),
                               score.data(), status.data(), pr.cov.data(), a.cov.data()),
              PATTLIK_E_ARGUMENT);
}

}  // namespace
