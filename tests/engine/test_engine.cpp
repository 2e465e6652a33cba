// The engine through its public header: the exports' scores bit for bit, the
// true log density with the exact rule, the three ways of making a handle,
// a status for every draw, threads, storage, and every refusal.
#include <gtest/gtest.h>

#include <array>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "pattlik.h"
#include "pattlik_engine.h"
#include "support/direct_model.h"

namespace {

using pattlik_test::ModelCall;
using pattlik_test::RandomLayout;

// Marks a missing observation in the data and fills unused pattern slots. The status tests also
// plant it in draws as a bad value.
const double nan_value = std::numeric_limits<double>::quiet_NaN();
const double inf_value = std::numeric_limits<double>::infinity();

// Gives the handle back through the interface's own free function, so a test that leaves early on
// a failed ASSERT still releases it.
struct DataDeleter {
    void operator()(pattlik_data *d) const { pattlik_data_free(d); }
};
struct PriorDeleter {
    void operator()(pattlik_prior *p) const { pattlik_prior_free(p); }
};
using Data = std::unique_ptr<pattlik_data, DataDeleter>;
using Prior = std::unique_ptr<pattlik_prior, PriorDeleter>;

// The exports take their counts as doubles and ModelCall keeps them so, while the engine takes
// integers.
int nvars(const ModelCall &c) { return static_cast<int>(c.nvar); }
int ndraws(const ModelCall &c) { return static_cast<int>(c.ndraw); }

// Hands the engine the exports' own grouping, with its 1-based row bounds and variable numbers. A
// refusal is reported by EXPECT, since ASSERT cannot be used in a function that returns a value.
Data grouped_handle(const ModelCall &c) {
    pattlik_data *d = nullptr;
    EXPECT_EQ(pattlik_data_from_grouped(static_cast<int>(c.nobs), nvars(c),
                                        static_cast<int>(c.npat), c.patrow.data(), c.ydata.data(),
                                        c.patnvar.data(), c.patvar.data(), &d),
              PATTLIK_OK)
        << pattlik_last_error();
    return Data(d);
}

// Passes the same data without any grouping: the engine has to find the patterns from the NaNs.
// The matrix is column-major with no padding, so the leading dimension is the number of rows.
Data rows_handle(const ModelCall &c) {
    pattlik_data *d = nullptr;
    EXPECT_EQ(pattlik_data_from_rows(c.ydata.data(), static_cast<int64_t>(c.nobs), nvars(c),
                                     static_cast<int64_t>(c.nobs), &d),
              PATTLIK_OK)
        << pattlik_last_error();
    return Data(d);
}

// Turns the prior fields of a call into a handle. The engine refuses improper values, so the call
// must have kappa0 not negative, nu0 above p - 1 and a positive definite lambda0.
Prior prior_of(const ModelCall &c) {
    pattlik_prior *p = nullptr;
    EXPECT_EQ(pattlik_prior_create(nvars(c), c.mu0.data(), c.kappa0, c.nu0, c.lambda0.data(), &p),
              PATTLIK_OK)
        << pattlik_last_error();
    return Prior(p);
}

// The draws of a call in the full layout: means M x p, covariances M x p x p.
struct FullDraws {
    // Draw r has its means from r * p on and its covariance from r * p * p on, element (i, j) at i
    // + j * p within it.
    std::vector<double> mean, cov;
};

// Takes a copy of the draws as they are now, so changes to the packed draws of the call must come
// before this.
FullDraws full_draws(const ModelCall &c) {
    FullDraws f;
    pattlik_test::full_layout(c, f.mean, f.cov);
    return f;
}

struct Scores {
    std::vector<double> score;
    std::vector<int> status;
    std::vector<pattlik_draw_info> info;
};

// Scores draws in the full layout. A null prior leaves the likelihood of the data alone, and null
// options mean the defaults. The result arrays start at -1, so an entry the engine failed to fill
// shows up in the comparisons.
Scores score_full(const pattlik_data *d, const pattlik_prior *prior, const FullDraws &f,
                  const pattlik_options *options = nullptr) {
    const int p = pattlik_data_nvars(d);
    // The number of draws is not passed in but follows from the length of the means: 12 means with
    // p = 3 are 4 draws.
    const std::size_t m = f.mean.size() / static_cast<std::size_t>(p);
    Scores s{std::vector<double>(m, -1.0), std::vector<int>(m, -1),
             std::vector<pattlik_draw_info>(m)};
    EXPECT_EQ(pattlik_score(d, prior, options, static_cast<int64_t>(m), f.mean.data(), f.cov.data(),
                            s.score.data(), s.status.data(), s.info.data()),
              PATTLIK_OK)
        << pattlik_last_error();
    return s;
}

// Scores the draws in the exports' packed layout, one draw to a row, with the number of draws as
// leading dimension. No info is asked for, so the info entries stay zero.
Scores score_packed(const pattlik_data *d, const pattlik_prior *prior, const ModelCall &c) {
    const std::size_t m = static_cast<std::size_t>(ndraws(c));
    Scores s{std::vector<double>(m, -1.0), std::vector<int>(m, -1),
             std::vector<pattlik_draw_info>(m)};
    EXPECT_EQ(
        pattlik_score_packed(d, prior, nullptr, static_cast<int64_t>(m), c.draws.data(),
                             static_cast<int64_t>(m), s.score.data(), s.status.data(), nullptr),
        PATTLIK_OK)
        << pattlik_last_error();
    return s;
}

// The reference for the bitwise tests: thrdb when a prior is wanted, secdb when not. Both return 1
// on success.
std::vector<double> export_scores(const ModelCall &c, bool prior) {
    std::vector<double> out(static_cast<std::size_t>(ndraws(c)));
    int rc =
        prior ? thrdb(&c.nobs, &c.nvar, &c.npat, &c.ndraw, nullptr, c.draws.data(), c.patrow.data(),
                      c.ydata.data(), c.patnvar.data(), c.patvar.data(), c.mu0.data(), &c.kappa0,
                      &c.nu0, c.lambda0.data(), out.data())
              : secdb(&c.nobs, &c.nvar, &c.npat, &c.ndraw, nullptr, c.draws.data(), c.patrow.data(),
                      c.ydata.data(), c.patnvar.data(), c.patvar.data(), out.data());
    EXPECT_EQ(rc, 1);
    return out;
}

// Stricter than ==, which takes 0.0 and -0.0 as equal, and usable on NaN, which == finds unequal
// to itself.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The length is asserted first, because the loop would otherwise read past the end of a shorter b.
// A failed ASSERT leaves this helper but not the test that called it.
void expect_same_bits(const std::vector<double> &a, const std::vector<double> &b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t r = 0; r < a.size(); ++r)
        EXPECT_TRUE(same_bits(a[r], b[r])) << "draw " << r << ": " << a[r] << " vs " << b[r];
}

// The tolerance is relative to the expected value, so an expected score of exactly zero would have
// to be met exactly.
void expect_close(const std::vector<double> &a, const std::vector<long double> &b, double rel) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t r = 0; r < a.size(); ++r)
        EXPECT_NEAR(a[r], static_cast<double>(b[r]), rel * std::fabs(static_cast<double>(b[r])))
            << "draw " << r;
}

// Shapes with gaps of all-missing rows, a prior on every call.
const RandomLayout layouts[] = {
    {1, 20, 1, 5, 0, 0},      {3, 40, 3, 6, 4, 0},   {4, 153, 4, 20, 0, 0}, {6, 300, 12, 10, 0, 0},
    {10, 2000, 15, 8, 10, 0}, {20, 400, 9, 4, 0, 0}, {5, 5, 5, 6, 0, 0},    {8, 30, 25, 7, 2, 0},
};

// Replaces the prior's two scalars by values that are proper for any p: nu0 = p + 1 lies above the
// bound p - 1, and kappa0 is positive.
ModelCall problem(const RandomLayout &layout, std::uint64_t seed) {
    ModelCall c = pattlik_test::random_call(layout, seed);
    c.kappa0 = 0.5;
    c.nu0 = c.nvar + 1.0;
    return c;
}

// ---------------------------------------------------------------------------
// Default options: the exports' scores bit for bit, whatever the layout.

TEST(EngineScores, EqualTheExportsBitForBit) {
    for (const RandomLayout &layout : layouts)
        for (std::uint64_t seed = 1; seed <= 2; ++seed) {
            SCOPED_TRACE("p=" + std::to_string(layout.p) + " g=" + std::to_string(layout.g));
            ModelCall c = problem(layout, seed);
            Data d = grouped_handle(c);
            Prior prior = prior_of(c);
            FullDraws f = full_draws(c);
            // Without a prior the engine is held against secdb, with one against thrdb, each
            // through both draw layouts.
            for (bool with_prior : {false, true}) {
                std::vector<double> expected = export_scores(c, with_prior);
                Scores full = score_full(d.get(), with_prior ? prior.get() : nullptr, f);
                Scores packed = score_packed(d.get(), with_prior ? prior.get() : nullptr, c);
                expect_same_bits(full.score, expected);
                expect_same_bits(packed.score, expected);
                for (int s : full.status) EXPECT_EQ(s, PATTLIK_DRAW_OK);
            }
        }
}

// Raw rows grouped by the engine give the grouped layout's handle: the same
// patterns, the same bits where no two patterns share their variables.
TEST(EngineHandles, RawRowsGroupLikeTheGroupedLayout) {
    for (const RandomLayout &layout : layouts) {
        ModelCall c = problem(layout, 3);
        Data grouped = grouped_handle(c), rows = rows_handle(c);
        // Rows with nothing observed are counted as skipped and left out of the row count, so the
        // two numbers add up to q.
        EXPECT_EQ(pattlik_data_skipped_rows(rows.get()), layout.gap_rows);
        EXPECT_EQ(pattlik_data_nrows(rows.get()), layout.q - layout.gap_rows);
        // The random layout may give two patterns the same variables. The grouped handle keeps
        // them apart as given, while grouping from raw rows merges them, so the raw handle must
        // have as many patterns as there are distinct sets.
        std::set<std::vector<int>> distinct;
        for (int k = 0; k < layout.g; ++k) {
            int m = 0;
            // Room for the widest possible pattern. The call fills the first m entries, and just
            // those go into the set.
            std::vector<int> vars(layout.p);
            ASSERT_EQ(pattlik_data_pattern(grouped.get(), k, &m, vars.data(), nullptr), PATTLIK_OK);
            distinct.insert(std::vector<int>(vars.begin(), vars.begin() + m));
        }
        EXPECT_EQ(pattlik_data_npatterns(rows.get()), static_cast<int>(distinct.size()));
        FullDraws f = full_draws(c);
        Scores a = score_full(grouped.get(), nullptr, f), b = score_full(rows.get(), nullptr, f);
        // Without merging both handles sum the same rows in the same groups and must agree in
        // every bit. Merged patterns add up in another order, so rounding may differ and a
        // relative tolerance takes over.
        if (static_cast<int>(distinct.size()) == layout.g) {
            expect_same_bits(a.score, b.score);
        } else {
            for (std::size_t r = 0; r < a.score.size(); ++r)
                EXPECT_NEAR(a.score[r], b.score[r], 1e-12 * std::fabs(a.score[r]));
        }
    }
}

// Rows in any order: patterns numbered by first appearance, rows stable.
TEST(EngineHandles, PatternsInTheOrderOfTheirFirstRow) {
    // Six rows of three variables, column by column.  Rows: (1, -, 2), (-, -, 7),
    // (3, 2, -), (-, 5, 9), (-, -, 1) and one with nothing observed.
    const double n = nan_value;
    // Six values to a column: the first six, 1, n, 3, n, n, n, are variable 0 of the six rows.
    const double y[] = {1, n, 3, n, n, n, n, n, 2, 5, n, n, 2, 7, n, 9, 1, n};
    pattlik_data *raw = nullptr;
    ASSERT_EQ(pattlik_data_from_rows(y, 6, 3, 6, &raw), PATTLIK_OK) << pattlik_last_error();
    Data d(raw);
    struct Expected {
        std::vector<int> vars;
        int64_t rows;
    };
    // Row 0 opens {0, 2}, row 1 {2}, row 2 {0, 1} and row 3 {1, 2}. Row 4 observes variable 2
    // alone and joins the second pattern, which therefore has two rows without moving from its
    // place.
    const Expected order[] = {{{0, 2}, 1}, {{2}, 2}, {{0, 1}, 1}, {{1, 2}, 1}};
    ASSERT_EQ(pattlik_data_npatterns(d.get()), 4);
    for (int k = 0; k < 4; ++k) {
        int m = 0;
        int64_t rows = 0;
        std::vector<int> vars(3, -1);
        ASSERT_EQ(pattlik_data_pattern(d.get(), k, &m, vars.data(), &rows), PATTLIK_OK);
        // Cuts off the slots beyond the pattern's m variables, which still hold -1, so that the
        // vectors compare whole.
        vars.resize(static_cast<std::size_t>(m));
        EXPECT_EQ(vars, order[k].vars) << "pattern " << k;
        EXPECT_EQ(rows, order[k].rows) << "pattern " << k;
    }
    // The sixth row has nothing observed: it makes no pattern and is not among the five rows
    // counted.
    EXPECT_EQ(pattlik_data_skipped_rows(d.get()), 1);
    EXPECT_EQ(pattlik_data_nrows(d.get()), 5);
    int m = 0;
    // Patterns are numbered from 0, so 4 is one past the last and must be refused.
    EXPECT_EQ(pattlik_data_pattern(d.get(), 4, &m, nullptr, nullptr), PATTLIK_E_ARGUMENT);
}

// ---------------------------------------------------------------------------
// The exact rule with the constant is the log density of the observed data,
// here computed row by row in long double.

long double log_density_of_rows(const ModelCall &c, int r, bool with_prior) {
    // A deliberately plain reference that shares no step with the engine: it knows nothing of
    // patterns or summaries and factors the observed block afresh for each row.
    const int p = nvars(c), q = static_cast<int>(c.nobs), m = ndraws(c);
    std::vector<long double> mu(p), cov(static_cast<std::size_t>(p) * p);
    int col = 0;
    // Unpacks draw r, whose values lie m apart. The p means come first, then the upper triangle
    // column by column: for p = 3 columns 3 to 8 hold (0,0), (0,1), (1,1), (0,2), (1,2), (2,2).
    for (int j = 0; j < p; ++j) mu[j] = c.draws[r + (col++) * m];
    for (int j = 0; j < p; ++j)
        for (int i = 0; i <= j; ++i) cov[i + j * p] = cov[j + i * p] = c.draws[r + (col++) * m];
    const long double log_2pi = std::log(2.0L * 3.14159265358979323846264338327950288L);
    long double total = 0.0L;
    for (int i = 0; i < q; ++i) {
        std::vector<int> obs;
        for (int j = 0; j < p; ++j)
            if (!std::isnan(c.ydata[i + static_cast<std::size_t>(j) * q])) obs.push_back(j);
        const int k = static_cast<int>(obs.size());
        // A row with nothing observed has density 1 and adds nothing, in line with the engine
        // skipping it.
        if (k == 0) continue;
        // Cholesky of the observed block, then the solve.
        std::vector<long double> l(static_cast<std::size_t>(k) * k, 0.0L), x(k);
        // Column b uses the columns before it, and within it the diagonal comes first (a == b),
        // because the entries below are divided by it.
        for (int b = 0; b < k; ++b) {
            for (int a = b; a < k; ++a) {
                long double s = cov[obs[a] + obs[b] * p];
                for (int t = 0; t < b; ++t) s -= l[a + t * k] * l[b + t * k];
                l[a + b * k] = a == b ? std::sqrt(s) : s / l[b + b * k];
            }
        }
        long double logdet = 0.0L, form = 0.0L;
        for (int a = 0; a < k; ++a) {
            // Forward substitution gives x = L^-1 (y - mu), so the sum of the squares of x is the
            // quadratic form. The determinant is the squared product of the pivots, hence twice
            // the sum of their logarithms.
            long double v = c.ydata[i + static_cast<std::size_t>(obs[a]) * q] - mu[obs[a]];
            for (int t = 0; t < a; ++t) v -= l[a + t * k] * x[t];
            x[a] = v / l[a + a * k];
            form += x[a] * x[a];
            logdet += 2.0L * std::log(l[a + a * k]);
        }
        // The constant counts the k variables observed in this row, not p, as the density is that
        // of the observed part.
        total += -0.5L * (k * log_2pi + logdet + form);
    }
    // The prior belongs to the draw, so its term is added once and not for each row.
    if (!with_prior) return total;
    // -0.5 ((nu0 + p + 2) ln det S + tr(S^-1 (lambda0 + kappa0 d d'))), exact logarithm.
    std::vector<long double> l(static_cast<std::size_t>(p) * p, 0.0L);
    // This factors the whole covariance. The rows needed just their observed blocks, so the prior
    // term asks more of a draw than the data do.
    for (int b = 0; b < p; ++b)
        for (int a = b; a < p; ++a) {
            long double s = cov[a + b * p];
            for (int t = 0; t < b; ++t) s -= l[a + t * p] * l[b + t * p];
            l[a + b * p] = a == b ? std::sqrt(s) : s / l[b + b * p];
        }
    long double logdet = 0.0L, trace = 0.0L;
    for (int a = 0; a < p; ++a) logdet += 2.0L * std::log(l[a + a * p]);
    // tr(S^-1 B) = sum over columns b of B of |L^-1 b|^2-like solves: S^-1 B via two solves.
    for (int colb = 0; colb < p; ++colb) {
        // Column colb of B = lambda0 + kappa0 d d', where d = mu - mu0. It is built one column at
        // a time, since the trace needs one element from each solution.
        std::vector<long double> b(p), z(p);
        for (int a = 0; a < p; ++a)
            b[a] =
                c.lambda0[a + colb * p] + c.kappa0 * (mu[a] - c.mu0[a]) * (mu[colb] - c.mu0[colb]);
        for (int a = 0; a < p; ++a) {  // L z = b
            long double v = b[a];
            for (int t = 0; t < a; ++t) v -= l[a + t * p] * z[t];
            z[a] = v / l[a + a * p];
        }
        // Runs from the last row up, because row a needs the entries after it already replaced by
        // their solution.
        for (int a = p - 1; a >= 0; --a) {  // L' w = z, in place
            long double v = z[a];
            for (int t = a + 1; t < p; ++t) v -= l[t + a * p] * z[t];
            z[a] = v / l[a + a * p];
        }
        // After both solves z is column colb of S^-1 B, and its element colb is the one on the
        // diagonal.
        trace += z[colb];
    }
    // No normalising constant of the prior is added here, so with_constant is expected to bring in
    // the constant of the data alone.
    return total - 0.5L * ((c.nu0 + p + 2) * logdet + trace);
}

TEST(EngineScores, ExactRuleWithTheConstantIsTheLogDensity) {
    pattlik_options options;
    // Initialise first, then change single fields: init sets the whole structure to its defaults
    // and would undo choices made before it.
    pattlik_options_init(&options);
    options.logdet = PATTLIK_LOGDET_EXACT;
    options.with_constant = 1;
    for (const RandomLayout &layout : layouts) {
        ModelCall c = problem(layout, 5);
        Data d = rows_handle(c);
        Prior prior = prior_of(c);
        FullDraws f = full_draws(c);
        for (bool with_prior : {false, true}) {
            std::vector<long double> expected;
            // The reference is worked out draw by draw in long double, so its own rounding stays
            // well below the 1e-12 allowed to the engine.
            for (int r = 0; r < ndraws(c); ++r)
                expected.push_back(log_density_of_rows(c, r, with_prior));
            Scores s = score_full(d.get(), with_prior ? prior.get() : nullptr, f, &options);
            expect_close(s.score, expected, 1e-12);
        }
    }
}

// One variable with variance 100: the exports' rule takes ln 10 in single
// precision, 4.605170249938965 against ln 100 = 4.605170185988092.
TEST(EngineScores, LogdetRulesDifferByTheSinglePrecisionLn10) {
    const double y[] = {1.0, 2.0, 4.0};
    pattlik_data *raw = nullptr;
    ASSERT_EQ(pattlik_data_from_rows(y, 3, 1, 3, &raw), PATTLIK_OK);
    Data d(raw);
    // A single draw with mean 2 and variance 100. The deviations of 1, 2 and 4 from the mean are
    // -1, 0 and 2, with squares 1, 0 and 4.
    FullDraws f{{2.0}, {100.0}};
    pattlik_options exact;
    pattlik_options_init(&exact);
    exact.logdet = PATTLIK_LOGDET_EXACT;
    const double compat_score = score_full(d.get(), nullptr, f).score[0];
    const double exact_score = score_full(d.get(), nullptr, f, &exact).score[0];
    const double form = (1.0 + 0.0 + 4.0) / 100.0;
    // Each of the three rows adds the log-determinant once, and the quadratic form is 5 / 100 =
    // 0.05, so the score is -0.5 * (13.81551... + 0.05), about -6.93276.
    EXPECT_DOUBLE_EQ(compat_score, -0.5 * (3 * 4.605170249938965 + form));
    EXPECT_DOUBLE_EQ(exact_score, -0.5 * (3 * std::log(100.0) + form));
    // The logarithms differ by about 6.4e-8 for each row. Three rows and the factor one half make
    // 9.6e-8, so this bound shows that the option really changes the rule.
    EXPECT_GT(std::fabs(compat_score - exact_score), 9e-8);
}

// The exports' rule for a diagonal covariance: mantissa and decimal
// exponent from the squared pivots, one at a time.
double diagonal_rule(const std::vector<double> &variances) {
    // The determinant is mantissa * 10^exponent throughout, with the mantissa brought back into
    // [1, 10) after each pivot. Variances 100 and 4 give 1 x 10^2 and then 4 x 10^2. The variances
    // must be positive and finite, as a zero or an infinity would keep a loop from ending.
    double mantissa = 1.0, exponent = 0.0;
    for (double variance : variances) {
        // The root is taken and squared again on purpose: the result can differ from the variance
        // in the last bit, and next to a power of ten that bit decides the exponent.
        const double pivot = std::sqrt(variance);
        mantissa = (pivot * pivot) * mantissa;
        while (mantissa >= 10.0) {
            mantissa /= 10.0;
            exponent += 1.0;
        }
        // A mantissa of 0.5 becomes 5 with the exponent one lower.
        while (mantissa < 1.0) {
            mantissa *= 10.0;
            exponent -= 1.0;
        }
    }
    // The exponent is multiplied by the single-precision ln 10 while the mantissa has its true
    // logarithm. The split therefore matters: 9.99... x 10^2 and 1 x 10^3 are nearly the same
    // number, but their results differ by about 3.2e-8.
    return exponent * 2.3025851249694824 + std::log(mantissa);
}

// Determinants at a power of ten take the decimal exponent the exports' rule
// finds pivot by pivot (det 1000 is 1 x 10^3), in the engine and in secdb.
TEST(EngineScores, ExportsRuleAtPowersOfTen) {
    // One row of two variables. With means of zero its quadratic form is 0.25 / v[0] + 1 / v[1].
    const double y[] = {0.5, -1.0};
    pattlik_data *raw = nullptr;
    ASSERT_EQ(pattlik_data_from_rows(y, 1, 2, 1, &raw), PATTLIK_OK);
    Data d(raw);
    std::vector<std::array<double, 2>> cases = {{1000.0, 1.0}, {4.0, 250.0},     {1.0, 1000.0},
                                                {100.0, 10.0}, {1e-150, 1e-155}, {1e154, 1e154}};
    // Determinants just either side of a power of ten, across the range.
    for (int e = -290; e <= 290; e += 29)
        for (double rel : {-3e-11, -1e-13, 0.0, 1e-13, 3e-11, 0.5, 4.0})
            cases.push_back({std::pow(10.0, e) * (1.0 + rel), 1.0});
    for (const auto &v : cases) {
        const double logdet = diagonal_rule({v[0], v[1]});
        const double want = -0.5 * (logdet + 0.25 / v[0] + 1.0 / v[1]);
        FullDraws f{{0.0, 0.0}, {v[0], 0.0, 0.0, v[1]}};
        const double got = score_full(d.get(), nullptr, f).score[0];
        // One decimal exponent too many or too few would move the score by about 1.6e-8, far more
        // than this allows as long as the quadratic form is not huge.
        const double tol = 1e-14 * (1.0 + std::fabs(want));
        EXPECT_NEAR(got, want, tol) << v[0] << ", " << v[1];
        // The same problem written out for secdb. Row bounds are 1-based, with the end one past
        // the last row, so {1, 2} is row 1 alone. The draw holds two means and then (1,1), (1,2),
        // (2,2).
        const double nobs = 1, nvar = 2, npat = 1, ndraw = 1, patrow[] = {1, 2}, patnvar[] = {2},
                     patvar[] = {1, 2}, draws[] = {0.0, 0.0, v[0], 0.0, v[1]};
        double loglik = 0.0;
        ASSERT_EQ(
            secdb(&nobs, &nvar, &npat, &ndraw, nullptr, draws, patrow, y, patnvar, patvar, &loglik),
            1);
        EXPECT_NEAR(loglik, want, tol) << v[0] << ", " << v[1];
    }
}

// Blocks whose determinant is exactly a power of ten (identity blocks: 1)
// inside a whole covariance that is not: their inverses come from the whole
// one (a well conditioned draw) or their factors from the whole factor (a
// poorly conditioned one), whose pivots round the product to either side of
// 1.  The exports' rule must still find exponent 0.
TEST(EngineScores, PowerOfTenBlocksInsideACorrelatedCovariance) {
    // Rows 0-29 observe variable 0 alone, rows 30-59 variables 1-23, rows 60-99 2-23.
    const int p = 24, q = 100;
    // Three patterns: variable 0 alone, all the others, and all the others but variable 1. No row
    // observes variable 0 together with another, so the covariances rho never enter the score.
    auto observed = [](int r, int j) { return r < 30 ? j == 0 : r < 60 ? j >= 1 : j >= 2; };
    std::vector<double> y(static_cast<std::size_t>(q) * p);  // column-major
    std::mt19937_64 rng(29);
    std::normal_distribution<double> z;
    // The fixed seed repeats the same data in each run, and NAN marks what the row does not
    // observe.
    for (int r = 0; r < q; ++r)
        for (int j = 0; j < p; ++j) y[r + j * q] = observed(r, j) ? z(rng) : NAN;
    pattlik_data *raw = nullptr;
    ASSERT_EQ(pattlik_data_from_rows(y.data(), q, p, q, &raw), PATTLIK_OK);
    Data d(raw);
    // (variance of variable 0, its covariance with every other): whole
    // reciprocal condition numbers about 0.05, 1e-5 and 3e-11.
    const double cases[][2] = {{1.0, 0.15}, {1.0, 0.2085}, {0.23 * (1 + 1e-9), 0.1}};
    for (const auto &c : cases) {
        // The whole covariance is positive definite as long as a exceeds 23 * rho^2, and its
        // determinant is the difference. The three cases leave about 0.48, 1.4e-4 and 2.3e-10.
        const double a = c[0], rho = c[1];
        FullDraws f{std::vector<double>(p, 0.0), std::vector<double>(p * p, 0.0)};
        // Variables 1 to 23 have unit variance and no covariance among themselves, so the blocks
        // of the second and third patterns are exact identities.
        for (int j = 0; j < p; ++j) f.cov[j + j * p] = j == 0 ? a : 1.0;
        for (int j = 1; j < p; ++j) f.cov[0 + j * p] = f.cov[j + 0 * p] = rho;
        // Variable 0 alone: the rule on a; the identity blocks: log-determinant 0.
        const long double exponent = std::floor(std::log10(static_cast<long double>(a)));
        // For a = 0.23 the decimal logarithm is about -0.64, so the exponent is -1 and the
        // mantissa 2.3. For a = 1 they are 0 and 1.
        const long double mantissa = a / std::pow(10.0L, exponent);
        const long double rule = exponent * 2.3025851249694824L + std::log(mantissa);
        long double want = 0.0L;
        for (int r = 0; r < q; ++r) {
            if (r < 30) {
                // Variable 0 is the first column of y, so its value in row r is simply y[r].
                const long double x = y[r];
                want += -0.5L * (rule + x * x / a);
                continue;
            }
            // With an identity block the form is the plain sum of squares and the log-determinant
            // is 0. A wrong exponent would add a multiple of 3.2e-8 for each of the 70 rows.
            for (int j = 1; j < p; ++j)
                if (observed(r, j)) want += -0.5L * y[r + j * q] * y[r + j * q];
        }
        const double got = score_full(d.get(), nullptr, f).score[0];
        EXPECT_NEAR(got, static_cast<double>(want), 1e-12 * std::fabs(static_cast<double>(want)))
            << "a " << a << " rho " << rho;
    }
}

// Determinants far outside the double range, of sixteen variances each:
// both rules as the test computes them, pivot by pivot and in long double.
TEST(EngineScores, DeterminantsBeyondTheDoubleRange) {
    const int p = 16;
    std::vector<double> y(p);
    for (int j = 0; j < p; ++j) y[j] = 0.25 * (j + 1);
    pattlik_data *raw = nullptr;
    ASSERT_EQ(pattlik_data_from_rows(y.data(), 1, p, 1, &raw), PATTLIK_OK);
    Data d(raw);
    pattlik_options exact;
    pattlik_options_init(&exact);
    exact.logdet = PATTLIK_LOGDET_EXACT;
    // Sixteen variances of 3e30 and more multiply to about 1e488, while a double ends near
    // 1.8e308. At 5e150 three of them are already too many.
    const double scales[] = {3e30, 6e30, 0.7e-30, 5e-31, 1e30, 5e150, 2e-150};
    for (double scale : scales)
        for (bool mixed : {false, true}) {
            FullDraws f{std::vector<double>(p, 0.0), std::vector<double>(p * p, 0.0)};
            double form = 0.0;
            long double exact_logdet = 0.0L;
            std::vector<double> variances(p);
            for (int j = 0; j < p; ++j) {
                // In the mixed case the odd variables take 1 / scale, so the large and small
                // factors nearly cancel at the end, and it is the running product that swings back
                // and forth.
                const double v = mixed && j % 2 ? 1.0 / scale : scale * (1.0 + 0.01 * j);
                f.cov[j + j * p] = variances[j] = v;
                form += y[j] * y[j] / v;
                // Adding logarithms avoids the product altogether, so no scale here can overflow
                // it.
                exact_logdet += std::log(static_cast<long double>(v));
            }
            // The rule brings the mantissa back after each pivot, so it never holds more than one
            // variance's size at a time.
            const double rule = diagonal_rule(variances);
            const double want = -0.5 * (rule + form);
            const double got = score_full(d.get(), nullptr, f).score[0];
            EXPECT_NEAR(got, want, 1e-14 * (1.0 + std::fabs(want))) << scale << " " << mixed;
            const double want_exact = static_cast<double>(-0.5L * (exact_logdet + form));
            const double got_exact = score_full(d.get(), nullptr, f, &exact).score[0];
            EXPECT_NEAR(got_exact, want_exact, 1e-14 * (1.0 + std::fabs(want_exact)))
                << scale << " " << mixed;
        }
}

// ---------------------------------------------------------------------------
// Summaries computed elsewhere (here in long double) score like the rows.

TEST(EngineHandles, SummariesScoreLikeTheRows) {
    for (const RandomLayout &layout : layouts) {
        ModelCall c = problem(layout, 7);
        const int p = layout.p, q = static_cast<int>(c.nobs), g = layout.g;
        std::vector<int> nobserved, vars;
        std::vector<int64_t> nrows;
        std::vector<double> means, scatters;
        for (int k = 0; k < g; ++k) {
            // Row bounds are 1-based and each pattern ends where the next begins, so the count is
            // the difference of two neighbours.
            const int first = static_cast<int>(c.patrow[k]) - 1,
                      n = static_cast<int>(c.patrow[k + 1] - c.patrow[k]),
                      m = static_cast<int>(c.patnvar[k]);
            std::vector<int> v(m);
            // The variable numbers lie in a matrix with g rows, one for each pattern, and count
            // from 1. The summaries take them from 0.
            for (int j = 0; j < m; ++j) v[j] = static_cast<int>(c.patvar[k + j * g]) - 1;
            std::vector<long double> mean(m, 0.0L);
            for (int j = 0; j < m; ++j) {
                // The mean has to be complete before the scatter loop, which sums products of
                // deviations from it.
                for (int i = 0; i < n; ++i) mean[j] += c.ydata[first + i + v[j] * q];
                mean[j] /= n;
            }
            nobserved.push_back(m);
            nrows.push_back(n);
            for (int j = 0; j < m; ++j) {
                // Variables and means of the patterns follow one another without padding: patterns
                // of 2 and 1 variables give 3 entries in each array and 4 + 1 = 5 in the scatters.
                vars.push_back(v[j]);
                means.push_back(static_cast<double>(mean[j]));
            }
            for (int b = 0; b < m; ++b)
                for (int a = 0; a < m; ++a) {
                    // The scatter is the plain sum of products, not divided by n. It is stored as
                    // a full m x m block, column by column, with both triangles.
                    long double s = 0.0L;
                    for (int i = 0; i < n; ++i)
                        s += (c.ydata[first + i + v[a] * q] - mean[a]) *
                             (c.ydata[first + i + v[b] * q] - mean[b]);
                    scatters.push_back(static_cast<double>(s));
                }
        }
        pattlik_data *raw = nullptr;
        ASSERT_EQ(pattlik_data_from_summaries(p, g, nobserved.data(), vars.data(), nrows.data(),
                                              means.data(), scatters.data(), &raw),
                  PATTLIK_OK)
            << pattlik_last_error();
        Data summaries(raw), grouped = grouped_handle(c);
        FullDraws f = full_draws(c);
        // The summaries are rounded from long double to double, while the grouped handle works
        // from the rows, so the scores agree closely but need not agree in every bit.
        Scores a = score_full(summaries.get(), nullptr, f),
               b = score_full(grouped.get(), nullptr, f);
        for (std::size_t r = 0; r < a.score.size(); ++r)
            EXPECT_NEAR(a.score[r], b.score[r], 1e-12 * std::fabs(b.score[r])) << "draw " << r;
        EXPECT_EQ(pattlik_data_nrows(summaries.get()), pattlik_data_nrows(grouped.get()));
    }
}

// ---------------------------------------------------------------------------
// A batch with bad draws in the middle: each draw gets its own status.

TEST(EngineStatuses, EveryDrawScoredWhateverTheOthersGive) {
    // Two patterns over three variables: {1, 2} and {3}; the whole is not
    // positive definite in draw 5 although both blocks are.
    RandomLayout layout{3, 30, 2, 7, 0, 0};
    ModelCall c = problem(layout, 11);
    // Replaces the random patterns by fixed ones. The variables are stored by column, two patterns
    // to a column: {1, 3} are the first variables of each and {2, NaN} the second, so the second
    // pattern has no second variable.
    c.patnvar = {2, 1};
    c.patvar = {1, 3, 2, nan_value};
    FullDraws f = full_draws(c);
    const int p = 3;
    auto cov = [&](int r, int i, int j) -> double & {
        return f.cov[static_cast<std::size_t>(r) * p * p + i + j * p];
    };
    // Writes both triangles, so that the covariance stays symmetric and a draw fails for the
    // reason meant here.
    auto set_sym = [&](int r, int i, int j, double v) { cov(r, i, j) = cov(r, j, i) = v; };
    // This is a correlation of 5: the determinant of the block is its two variances' product times
    // 1 - 25, which is negative.
    set_sym(1, 0, 1, 5.0 * std::sqrt(cov(1, 0, 0) * cov(1, 1, 1)));  // block {1,2} not pd
    f.mean[2 * p + 1] = nan_value;                                   // NaN mean
    set_sym(3, 2, 2, inf_value);                                     // infinite variance
    for (int i = 0; i < p; ++i)
        for (int j = 0; j < p; ++j) cov(4, i, j) = i == j ? 1.0 : 0.0;
    // The block of the first two variables has determinant 1 - 0.81 = 0.19 and the third variance
    // is 1, so both patterns can be scored. The whole has determinant 1 - 1.458 - 2.43 = -2.888.
    set_sym(4, 0, 2, 0.9);
    set_sym(4, 1, 2, -0.9);
    set_sym(4, 0, 1, 0.9);  // blocks {1,2} and {3} pd, the whole not
    // A variance of 1e-17 beside 1 is still positive definite, but the ratio is below 2^-52, about
    // 2.2e-16, so the draw is scored and flagged as ill conditioned.
    for (int i = 0; i < p; ++i)
        for (int j = 0; j < p; ++j) cov(5, i, j) = i == j ? (i == 1 ? 1e-17 : 1.0) : 0.0;

    Data d = grouped_handle(c);
    Prior prior = prior_of(c);
    Scores plain = score_full(d.get(), nullptr, f), post = score_full(d.get(), prior.get(), f);
    const int expected_plain[] = {PATTLIK_DRAW_OK,        PATTLIK_DRAW_NOT_POSITIVE_DEFINITE,
                                  PATTLIK_DRAW_NONFINITE, PATTLIK_DRAW_NONFINITE,
                                  PATTLIK_DRAW_OK,        PATTLIK_DRAW_ILL_CONDITIONED,
                                  PATTLIK_DRAW_OK};
    for (int r = 0; r < 7; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(plain.status[r], expected_plain[r]);
        // The prior needs the whole covariance and the data just the blocks, so draw 4 is the one
        // whose status changes when a prior is given.
        const int expected_post = r == 4 ? PATTLIK_DRAW_NOT_POSITIVE_DEFINITE : expected_plain[r];
        EXPECT_EQ(post.status[r], expected_post);
    }
    // A covariance that is not positive definite scores minus infinity, so such a draw ranks below
    // any finite score, whereas a draw that is not finite scores NaN.
    EXPECT_EQ(plain.score[1], -inf_value);
    // The info names the pattern that failed, counted from 0, and the order of the leading block
    // at which it did: here the single variance passes and the 2 x 2 block does not.
    EXPECT_EQ(plain.info[1].pattern, 0);
    EXPECT_EQ(plain.info[1].order, 2);
    EXPECT_TRUE(std::isnan(plain.score[2]) && std::isnan(plain.score[3]));
    EXPECT_EQ(post.score[4], -inf_value);
    // Pattern -1 stands for the whole covariance. Its leading determinants are 1, 0.19 and -2.888,
    // so it fails at order 3.
    EXPECT_EQ(post.info[4].pattern, -1);
    EXPECT_EQ(post.info[4].order, 3);
    EXPECT_TRUE(std::isfinite(plain.score[5]));
    EXPECT_EQ(plain.info[5].pattern, 0);
    EXPECT_LE(plain.info[5].rcond, 0x1p-52);
    EXPECT_GT(plain.info[0].rcond, 0.0);
    // A good draw carries pattern -1 too, so the status has to be read before the pattern means
    // anything.
    EXPECT_EQ(plain.info[0].pattern, -1);
    // The good draws score as they do alone.
    for (int r : {0, 4, 6}) {
        // Cuts draw r out into a batch of its own: p means and p * p covariances. Equal bits then
        // show that the bad neighbours left no trace in its score.
        FullDraws one{
            std::vector<double>(f.mean.begin() + r * p, f.mean.begin() + (r + 1) * p),
            std::vector<double>(f.cov.begin() + r * p * p, f.cov.begin() + (r + 1) * p * p)};
        EXPECT_TRUE(same_bits(score_full(d.get(), nullptr, one).score[0], plain.score[r]));
    }
}

// A value no pattern reads, not finite, still makes its draw nonfinite, in
// the middle of a batch and in either layout; the batch's other draws score
// as they do alone.
TEST(EngineStatuses, UnreadValueNotFiniteInABatch) {
    const int p = 3, m = 24;
    ModelCall c = problem(RandomLayout{p, 30, 2, m, 0, 0}, 13);
    c.patnvar = {2, 1};
    c.patvar = {1, 3, 2, nan_value};  // {1, 2} and {3}: cov(1, 3) and cov(2, 3) are never read
    // Packed columns: the means, then (1,1), (1,2), (2,2), (1,3), (2,3), (3,3).
    c.draws[9 + static_cast<std::size_t>(p + 3) * m] = nan_value;
    // Counted from 0, columns p + 3 and p + 4 are (1,3) and (2,3), so draw 9 gets a NaN and draw
    // 17 an infinity, each in a value neither pattern uses.
    c.draws[17 + static_cast<std::size_t>(p + 4) * m] = inf_value;
    Data d = grouped_handle(c);
    // Taken after the bad values are planted, so that the full layout carries them as well.
    FullDraws f = full_draws(c);
    const Scores packed = score_packed(d.get(), nullptr, c), full = score_full(d.get(), nullptr, f);
    for (int r = 0; r < m; ++r) {
        SCOPED_TRACE(r);
        const bool bad = r == 9 || r == 17;
        EXPECT_EQ(packed.status[r], bad ? PATTLIK_DRAW_NONFINITE : PATTLIK_DRAW_OK);
        EXPECT_EQ(full.status[r], packed.status[r]);
        if (bad) {
            EXPECT_TRUE(std::isnan(packed.score[r]) && std::isnan(full.score[r]));
            continue;
        }
        // The single draw is always scored in the full layout, which ties the packed and the full
        // batch to one common reference.
        FullDraws one{
            std::vector<double>(f.mean.begin() + r * p, f.mean.begin() + (r + 1) * p),
            std::vector<double>(f.cov.begin() + r * p * p, f.cov.begin() + (r + 1) * p * p)};
        const double alone = score_full(d.get(), nullptr, one).score[0];
        EXPECT_TRUE(same_bits(packed.score[r], alone));
        EXPECT_TRUE(same_bits(full.score[r], alone));
    }
}

// A host with floating-point traps enabled: none fires, its state is kept.
TEST(EngineStatuses, TrapsOfTheCallerNeitherFireNorChange) {
#if !defined(__GLIBC__)
    GTEST_SKIP() << "enabling traps needs glibc's feenableexcept";
#else
    ModelCall c = problem({3, 30, 3, 3, 0, 0}, 19);
    Data d = rows_handle(c);
    FullDraws f = full_draws(c);
    // Draw 0 gets a NaN mean. Draw 1 has its nine covariances from 9 on, where offsets 1 and 3 are
    // the two halves of the same covariance.
    f.mean[1] = nan_value;
    f.cov[9 + 1] = f.cov[9 + 3] = 50.0;  // draw 1 not positive definite
    const int traps = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;
    // Old flags are cleared first, so that any flag found after the call was raised by it. The
    // vectors of results come later but do no arithmetic that could raise one.
    std::feclearexcept(FE_ALL_EXCEPT);
    feenableexcept(traps);
    std::vector<double> score(3);
    std::vector<int> status(3);
    const int rc = pattlik_score(d.get(), nullptr, nullptr, 3, f.mean.data(), f.cov.data(),
                                 score.data(), status.data(), nullptr);
    // Flags and traps are read straight after the call and the traps switched off before the
    // checks, so that nothing done by the test framework can fire one or disturb the readings.
    const int flags = std::fetestexcept(FE_ALL_EXCEPT), kept = fegetexcept();
    fedisableexcept(FE_ALL_EXCEPT);
    EXPECT_EQ(rc, PATTLIK_OK);
    // This covers every flag, the inexact one included, which ordinary scoring would raise: the
    // engine has to leave the caller's flags as it found them.
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(kept, traps);
    EXPECT_EQ(status[0], PATTLIK_DRAW_NONFINITE);
    EXPECT_EQ(status[1], PATTLIK_DRAW_NOT_POSITIVE_DEFINITE);
#endif
}

// The caller's rounding mode changes no score and is kept.
TEST(EngineStatuses, ScoresIgnoreTheCallersRounding) {
    ModelCall c = problem({4, 60, 4, 5, 0, 0}, 21);
    Data d = rows_handle(c);
    Prior prior = prior_of(c);
    FullDraws f = full_draws(c);
    const Scores nearest = score_full(d.get(), prior.get(), f);
    // The mode is changed for the scoring call alone. The handles and the draws were made under
    // rounding to nearest, so a difference can come just from the scoring.
    std::fesetround(FE_UPWARD);
    const Scores upward = score_full(d.get(), prior.get(), f);
    const int kept = std::fegetround();
    // Restored before any check, since the mode belongs to the thread and would otherwise carry
    // over into the tests that follow.
    std::fesetround(FE_TONEAREST);
    EXPECT_EQ(kept, FE_UPWARD);
    expect_same_bits(upward.score, nearest.score);
}

// ---------------------------------------------------------------------------
// Threads: identical bits for every count.

TEST(EngineThreads, EveryCountGivesTheSameBits) {
    ModelCall c = problem({10, 2000, 15, 50, 0, 0}, 13);
    Data d = rows_handle(c);
    Prior prior = prior_of(c);
    FullDraws f = full_draws(c);
    pattlik_options options;
    pattlik_options_init(&options);
    Scores one = score_full(d.get(), prior.get(), f, &options);
    // The counts include 7, which does not divide the 50 draws evenly, and 64, which is more than
    // there are draws.
    for (int threads : {2, 7, 64}) {
        options.threads = threads;
        Scores many = score_full(d.get(), prior.get(), f, &options);
        expect_same_bits(many.score, one.score);
        EXPECT_EQ(many.status, one.status);
    }
}

// ---------------------------------------------------------------------------
// Storage stays within a small multiple of the data, however many patterns.

TEST(EngineStorage, OneRowPatternsKeepTheirRows) {
    const int p = 60, q = 3000;
    std::vector<double> y(static_cast<std::size_t>(p) * q);
    std::uint64_t state = 12345;
    std::size_t observed = 0;
    for (double &v : y) {
        // A fixed linear congruential step, where unsigned overflow simply wraps, so the data are
        // the same in each run and on each platform.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // One bit of the state decides whether the value is missing, which leaves about half of
        // the 180000 observed. The values themselves are taken from other digits and run from 0 to
        // 9.99.
        bool missing = (state >> 33) % 2 == 0;
        v = missing ? nan_value : static_cast<double>((state >> 20) % 1000) / 100.0;
        observed += !missing;
    }
    pattlik_data *raw = nullptr;
    ASSERT_EQ(pattlik_data_from_rows(y.data(), q, p, q, &raw), PATTLIK_OK);
    Data d(raw);
    ASSERT_EQ(pattlik_data_npatterns(d.get()), q);  // all distinct at this width
    const std::size_t bytes = pattlik_data_bytes(d.get());
    // Allows two doubles for each observed value and 64 bytes for each row. With about 90000
    // values observed that is some 1.6 MB, against 21.6 MB for a summary of each pattern.
    const std::size_t bound = 2 * observed * sizeof(double) + 64 * static_cast<std::size_t>(q);
    EXPECT_LE(bytes, bound);
    // A summary per pattern would take about q * (p/2)^2 doubles.
    EXPECT_LT(bytes * 10, static_cast<std::size_t>(q) * (p / 2) * (p / 2) * sizeof(double));
}

// ---------------------------------------------------------------------------
// Refusals: a code, a message naming the fault, outputs untouched.

struct Refused {
    // One expected refusal: a label for the test output, the return code, and a piece of text the
    // message must contain.
    const char *name;
    int code;
    const char *message_part;
};

// The failing call is made as the argument, so its message is still the last one when it is read
// here.
void expect_refused(int rc, const Refused &expected) {
    EXPECT_EQ(rc, expected.code) << expected.name;
    EXPECT_NE(std::string(pattlik_last_error()).find(expected.message_part), std::string::npos)
        << expected.name << ": " << pattlik_last_error();
}

TEST(EngineRefusals, MakingHandles) {
    const double y[] = {1, 2, inf_value, 4};
    // A value that is not null and that no handle can have, the address of the variable itself. It
    // is never followed or freed, and the check at the end shows that none of the refusals wrote
    // to it.
    pattlik_data *d = reinterpret_cast<pattlik_data *>(&d);  // must stay as it is
    pattlik_data *const before = d;
    expect_refused(pattlik_data_from_rows(y, 2, 2, 2, nullptr), {"null out", 1, "out"});
    expect_refused(pattlik_data_from_rows(y, 2, 0, 2, &d), {"p", 1, "p = 0"});
    expect_refused(pattlik_data_from_rows(y, -1, 2, 2, &d), {"q", 1, "q = -1"});
    expect_refused(pattlik_data_from_rows(y, 2, 2, 1, &d), {"ld", 1, "ld = 1"});
    // The third value in column-major order is row 0 of column 1. Raw rows are reported counting
    // from 0, while the grouped calls below report positions counting from 1, as their arguments
    // do.
    expect_refused(pattlik_data_from_rows(y, 2, 2, 2, &d), {"inf", 2, "y[0, 1]"});
    const double empty[] = {nan_value, nan_value};
    expect_refused(pattlik_data_from_rows(empty, 2, 1, 2, &d), {"all missing", 2, "no row"});

    const double patrow[] = {1, 3}, ydata[] = {1, 2, 3, 4}, patnvar[] = {2};
    // The order breaks at the second variable of the first pattern, which is the place the message
    // has to name.
    const double bad_vars[] = {2, 1}, good_vars[] = {1, 2};
    expect_refused(pattlik_data_from_grouped(2, 2, 1, patrow, ydata, patnvar, bad_vars, &d),
                   {"not ascending", 2, "PATVAR(1,2)"});
    const double no_vars[] = {0};
    expect_refused(pattlik_data_from_grouped(2, 2, 1, patrow, ydata, no_vars, good_vars, &d),
                   {"no variable", 2, "observes no variable"});
    const double half[] = {1, 2.5};
    expect_refused(pattlik_data_from_grouped(2, 2, 1, half, ydata, patnvar, good_vars, &d),
                   {"fractional bound", 2, "whole"});
    // An end of 4 means rows 1 to 3, one more than the two there are.
    const double outside[] = {1, 4};
    expect_refused(pattlik_data_from_grouped(2, 2, 1, outside, ydata, patnvar, good_vars, &d),
                   {"rows outside", 2, "outside rows 1 to NOBS = 2"});
    const double inf_data[] = {1, inf_value, 3, 4}, nan_data[] = {1, 2, nan_value, 4};
    expect_refused(pattlik_data_from_grouped(2, 2, 1, patrow, inf_data, patnvar, good_vars, &d),
                   {"inf data", 2, "ydata(2,1)"});
    expect_refused(pattlik_data_from_grouped(2, 2, 1, patrow, nan_data, patnvar, good_vars, &d),
                   {"NaN observed", 2, "ydata(1,2)"});
    // Counts and variable numbers arrive as doubles, and a fraction must be refused, not cut off:
    // 1.9 taken as 1 would fit one_var and pass unnoticed.
    const double fractional_count[] = {1.9}, fractional_var[] = {1, 2.5}, one_var[] = {1};
    expect_refused(pattlik_data_from_grouped(2, 2, 1, patrow, ydata, fractional_count, one_var, &d),
                   {"fractional patnvar", 2, "patnvar 1.9"});
    expect_refused(pattlik_data_from_grouped(2, 2, 1, patrow, ydata, patnvar, fractional_var, &d),
                   {"fractional patvar", 2, "patvar 2.5"});

    const int nobs[] = {2}, vars[] = {0, 1}, reversed[] = {1, 0};
    const int64_t rows[] = {5}, no_rows[] = {0};
    // The first diagonal entry of negative is a sum of squares and so can never be -1.
    const double mean[] = {0, 1}, scatter[] = {1, 0, 0, 1}, negative[] = {-1, 0, 0, 1},
                 nan_mean[] = {nan_value, 1};
    expect_refused(pattlik_data_from_summaries(2, 1, nobs, reversed, rows, mean, scatter, &d),
                   {"summary vars", 1, "ascending"});
    expect_refused(pattlik_data_from_summaries(2, 1, nobs, vars, no_rows, mean, scatter, &d),
                   {"summary rows", 1, "nrows = 0"});
    expect_refused(pattlik_data_from_summaries(2, 1, nobs, vars, rows, mean, negative, &d),
                   {"negative scatter", 2, "negative"});
    expect_refused(pattlik_data_from_summaries(2, 1, nobs, vars, rows, nan_mean, scatter, &d),
                   {"nan mean", 2, "mean"});
    const int two_nobs[] = {2, 2}, two_vars[] = {0, 1, 0, 1};
    // Each count fits an int64_t on its own, and it is their total that does not.
    const int64_t huge_rows[] = {INT64_MAX, INT64_MAX};
    const double two_means[] = {0, 1, 0, 1}, two_scatters[] = {1, 0, 0, 1, 1, 0, 0, 1};
    expect_refused(pattlik_data_from_summaries(2, 2, two_nobs, two_vars, huge_rows, two_means,
                                               two_scatters, &d),
                   {"rows beyond int64", 1, "2^63"});
    EXPECT_EQ(d, before);
}

TEST(EngineRefusals, ImproperPriors) {
    // The second matrix has positive diagonal entries but determinant 1 - 4 = -3.
    const double mu0[] = {0, 0}, identity[] = {1, 0, 0, 1}, indefinite[] = {1, 2, 2, 1};
    pattlik_prior *p = nullptr;
    expect_refused(pattlik_prior_create(2, mu0, -0.1, 3, identity, &p), {"kappa0", 3, "kappa0"});
    // For p = 2 the bound is 1 and nu0 has to lie above it: 1 itself is refused, while the
    // accepted prior below has 1.5.
    expect_refused(pattlik_prior_create(2, mu0, 1, 1, identity, &p), {"nu0", 3, "p - 1 = 1"});
    expect_refused(pattlik_prior_create(2, mu0, 1, 3, indefinite, &p),
                   {"lambda0", 3, "lambda0 is not positive definite"});
    const double nan_mu0[] = {nan_value, 0};
    expect_refused(pattlik_prior_create(2, nan_mu0, 1, 3, identity, &p), {"mu0", 3, "mu0[0]"});
    EXPECT_EQ(p, nullptr);
    // Shows where the refusals stop: kappa0 = 0 is allowed, though -0.1 was not.
    ASSERT_EQ(pattlik_prior_create(2, mu0, 0, 1.5, identity, &p), PATTLIK_OK);
    pattlik_prior_free(p);
}

TEST(EngineRefusals, ScoringCalls) {
    ModelCall c = problem({3, 20, 2, 4, 0, 0}, 17);
    Data d = grouped_handle(c);
    FullDraws f = full_draws(c);
    // A sound prior for one variable, so that what gets refused later is its mismatch with data of
    // three variables and not the prior itself.
    const double mu0[] = {0}, one[] = {1};
    pattlik_prior *small = nullptr;
    ASSERT_EQ(pattlik_prior_create(1, mu0, 1, 2, one, &small), PATTLIK_OK);
    Prior wrong(small);
    // Sentinels that no refused call may overwrite. The arrays are shared by the calls below and
    // checked once after the last refusal.
    std::vector<double> score(4, -7.0);
    std::vector<int> status(4, -7);
    pattlik_options bad_rule;
    pattlik_options_init(&bad_rule);
    bad_rule.logdet = 9;
    const double *mean = f.mean.data(), *cov = f.cov.data();
    expect_refused(pattlik_score(nullptr, nullptr, nullptr, 4, mean, cov, score.data(),
                                 status.data(), nullptr),
                   {"null data", 1, "data"});
    expect_refused(pattlik_score(d.get(), nullptr, nullptr, -1, mean, cov, score.data(),
                                 status.data(), nullptr),
                   {"negative count", 1, "ndraws = -1"});
    expect_refused(pattlik_score(d.get(), wrong.get(), nullptr, 4, mean, cov, score.data(),
                                 status.data(), nullptr),
                   {"prior of another p", 1, "prior"});
    expect_refused(pattlik_score(d.get(), nullptr, &bad_rule, 4, mean, cov, score.data(),
                                 status.data(), nullptr),
                   {"rule", 1, "logdet"});
    // Four scores written from the third mean on would land on means of draws 0 and 1 while these
    // are still input.
    expect_refused(pattlik_score(d.get(), nullptr, nullptr, 4, mean, cov, f.mean.data() + 2,
                                 status.data(), nullptr),
                   {"score into the means", 1, "score overlaps an input"});
    // Four statuses placed from the second score on would share memory with two of the scores.
    expect_refused(pattlik_score(d.get(), nullptr, nullptr, 4, mean, cov, score.data(),
                                 reinterpret_cast<int *>(score.data() + 1), nullptr),
                   {"status into score", 1, "score overlaps status"});
    // In the packed layout the leading dimension has to cover the draws, and 3 is less than 4.
    expect_refused(pattlik_score_packed(d.get(), nullptr, nullptr, 4, c.draws.data(), 3,
                                        score.data(), status.data(), nullptr),
                   {"ld", 1, "ld = 3"});
    for (double s : score) EXPECT_EQ(s, -7.0);
    for (int s : status) EXPECT_EQ(s, -7);
    // No draws is a call that does nothing.
    EXPECT_EQ(pattlik_score(d.get(), nullptr, nullptr, 0, mean, cov, score.data(), status.data(),
                            nullptr),
              PATTLIK_OK);
    // The refusals before this left a message behind, so an empty one shows that a successful call
    // clears it.
    EXPECT_STREQ(pattlik_last_error(), "");
}

}  // namespace
