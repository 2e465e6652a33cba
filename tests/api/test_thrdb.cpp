// thrdb: the log-likelihood plus the prior term of every draw.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "api/calls.h"
#include "support/capture.h"
#include "support/direct_model.h"

namespace {

using pattlik_test::DirectScores;
using pattlik_test::Export;
using pattlik_test::ModelCall;
using pattlik_test::Outcome;
using pattlik_test::RandomLayout;
using pattlik_test::same_bits;
using pattlik_test::untouched;
using pattlik_test::within_relative;

const long double ln10_factor = static_cast<long double>(2.3025851249694824);

// Relies on run_export's default output size, which leaves a slot after the last draw for the
// untouched checks below.
Outcome run(Export which, const ModelCall &call) { return pattlik_test::run_export(which, call); }

// ---------------------------------------------------------------------------
// Worked cases without patterns: the score is the prior term alone

struct PriorCase {
    const char *name;
    std::vector<double> mu, cov, mu0;  // cov: p x p, both triangles
    double kappa0, nu0;
    std::vector<double> lambda0;
    // Worked out by hand and independent of direct_scores. For the diagonal two-by-two case the
    // weight is 1 + 2 + 2 = 5 and the determinant 8, so the score is -(5 * 2.0794415 + 1.75 + 1.5)
    // / 2, about -6.823604.
    long double expected;
};

// With no rows and no patterns the likelihood part is zero, so whatever thrdb returns comes from
// the prior. ydata and the pattern arrays stay empty, and the single bound in patrow is what zero
// patterns require.
ModelCall prior_only_call(const PriorCase &c) {
    ModelCall call;
    const int p = static_cast<int>(c.mu.size());
    call.nobs = 0;
    call.nvar = p;
    call.npat = 0;
    call.ndraw = 1;
    call.patrow = {1};
    // A draw holds p means followed by one triangle of the covariance: for p = 2 that is 2 + 3 = 5
    // entries. The case itself gives the full square matrix, which set_draw packs.
    call.draws.resize(p + p * (p + 1) / 2);
    pattlik_test::set_draw(call, 1, c.mu, c.cov);
    call.mu0 = c.mu0;
    call.kappa0 = c.kappa0;
    call.nu0 = c.nu0;
    call.lambda0 = c.lambda0;
    return call;
}

// P = -((nu0 + p + 2) * logdet + tr(Sigma^-1 (lambda0 + kappa0 d d'))) / 2.
std::vector<PriorCase> prior_cases() {
    // The order matters: VarianceHundredUsesTheFactorRule picks entries 0 and 1 by index, so new
    // cases belong after them.
    std::vector<PriorCase> cases;
    // w = 4, det 4 = 4 * 10^0, T = (0 + 1 * 2 * 2) / 4.
    cases.push_back(
        {"VarianceFour", {3}, {4}, {1}, 1.0, 1.0, {0}, -(4.0L * std::log(4.0L) + 1.0L) * 0.5L});
    // w = 1, det 100 = 1 * 10^2, T = 0.
    cases.push_back({"VarianceHundredWeightOne",
                     {5},
                     {100},
                     {1},
                     0.0,
                     -2.0,
                     {0},
                     -(1.0L * (2.0L * ln10_factor + std::log(1.0L)) + 0.0L) * 0.5L});
    // log det I = 0, T = tr(I) = 2 whatever kappa0, since d = 0.
    const char *names[] = {"IdentityKappaZero", "IdentityKappaPositive", "IdentityKappaNegative",
                           "IdentityKappaHuge"};
    // The mean equals mu0, so even 1e300 multiplies an exact zero. The weight, 3 + 2 + 2 = 7,
    // multiplies a zero log-determinant, and each of the four scores is -1.
    const double kappas[] = {0.0, 2.5, -7.0, 1e300};
    for (int i = 0; i < 4; ++i)
        cases.push_back({names[i],
                         {1.5, -2},
                         {1, 0, 0, 1},
                         {1.5, -2},
                         kappas[i],
                         3.0,
                         {1, 0, 0, 1},
                         -(0.0L + 2.0L) * 0.5L});
    // d = (1, -1): d' Sigma^-1 d = 1/2 + 1/4, lambda0 term 3/2 + 1/4.
    cases.push_back({"DiagonalTwoByTwo",
                     {1, -1},
                     {2, 0, 0, 4},
                     {0, 0},
                     2.0,
                     1.0,
                     {3, 0, 0, 1},
                     -(5.0L * std::log(8.0L) + (1.5L + 0.25L) + 2.0L * 0.75L) * 0.5L});
    return cases;
}

class ThrdbPriorCases : public ::testing::TestWithParam<PriorCase> {};

TEST_P(ThrdbPriorCases, ScoreIsThePriorTerm) {
    const PriorCase &c = GetParam();
    const ModelCall call = prior_only_call(c);
    Outcome o = run(Export::thrdb, call);
    EXPECT_EQ(o.rc, 1);
    EXPECT_EQ(o.printed, "");
    EXPECT_TRUE(within_relative(o.out[0], c.expected, 1e-14L));
    EXPECT_EQ(o.out[1], untouched);
}

INSTANTIATE_TEST_SUITE_P(Cases, ThrdbPriorCases, ::testing::ValuesIn(prior_cases()),
                         [](const ::testing::TestParamInfo<PriorCase> &case_info) {
                             // The case name becomes part of the test name, so it must be unique
                             // within the list and made of letters, digits or underscores.
                             return std::string(case_info.param.name);
                         });

// Half of 2 * 2.3025851249694824, exactly: not half of ln 100.
TEST(ThrdbWorkedExamples, VarianceHundredUsesTheFactorRule) {
    const std::vector<PriorCase> cases = prior_cases();
    const double value = run(Export::thrdb, prior_only_call(cases[1])).out[0];
    // The weight is -2 + 1 + 2 = 1 and the trace is zero, leaving twice the constant, halved.
    // Doubling and halving are exact in binary, so strict equality is justified here.
    EXPECT_EQ(value, -2.3025851249694824);
    // The gap to the true half log of 100 is about 3.2e-8. The 1e-8 threshold therefore fails if
    // the export switches to an exact logarithm.
    EXPECT_GT(std::fabs(value + 0.5 * std::log(100.0)), 1e-8);
    EXPECT_NEAR(run(Export::thrdb, prior_only_call(cases[0])).out[0], -3.272588722239781, 1e-14);
}

TEST(ThrdbWorkedExamples, KappaZeroIgnoresTheMean) {
    // The three draws share one covariance and differ in their means, by up to 1e6. A zero kappa0
    // must cancel the mean term completely, so the scores are compared for exact equality. The
    // patterns are removed because the means would otherwise enter through the likelihood.
    ModelCall call = pattlik_test::random_call({3, 10, 1, 3, 0, 0}, 31);
    call.npat = 0;
    call.patrow.resize(1);
    call.kappa0 = 0.0;
    const std::vector<double> cov = {2, 0.5, 0.1, 0.5, 3, -0.2, 0.1, -0.2, 1.5};
    pattlik_test::set_draw(call, 1, {0, 0, 0}, cov);
    pattlik_test::set_draw(call, 2, {10, -5, 3}, cov);
    pattlik_test::set_draw(call, 3, {1e6, 1, -1e6}, cov);
    Outcome o = run(Export::thrdb, call);
    EXPECT_EQ(o.rc, 1);
    EXPECT_EQ(o.out[0], o.out[1]);
    EXPECT_EQ(o.out[0], o.out[2]);
    EXPECT_TRUE(within_relative(o.out[0], pattlik_test::direct_scores(call).prior[0], 1e-13L));
}

// ---------------------------------------------------------------------------
// The likelihood part is secdb's

const RandomLayout random_layouts[] = {
    {1, 6, 1, 3, 0, 0},   {2, 5, 3, 2, 0, 0},     {4, 30, 4, 5, 2, 1},
    {7, 120, 9, 4, 0, 0}, {12, 400, 10, 3, 0, 0}, {36, 100, 4, 2, 0, 0},
};

class ThrdbRandom : public ::testing::TestWithParam<RandomLayout> {};

// With Sigma = I, lambda0 = 0 and kappa0 = 0 the prior term is -0.0.
TEST_P(ThrdbRandom, IdentityDrawsWithAZeroPriorGiveSecdbsValue) {
    // The log-determinant of the identity is zero and so is the trace against a zero lambda0, and
    // negating their sum gives -0.0. Adding -0.0 leaves every finite double as it was, including a
    // -0.0 score, which adding +0.0 would turn into 0.0. That is why the two exports can be
    // compared bit for bit.
    ModelCall call = pattlik_test::random_call(GetParam(), 41);
    const int p = GetParam().p;
    std::vector<double> identity(static_cast<std::size_t>(p) * p, 0.0);
    for (int i = 0; i < p; ++i) identity[i + i * p] = 1.0;
    // The means vary from draw to draw so that the likelihoods differ. Their exact values do not
    // matter, since both exports score the same call.
    std::mt19937_64 rng(42);
    std::normal_distribution<double> z;
    for (int r = 1; r <= GetParam().m; ++r) {
        std::vector<double> mu(p);
        for (double &x : mu) x = z(rng);
        pattlik_test::set_draw(call, r, mu, identity);
    }
    call.lambda0.assign(identity.size(), 0.0);
    call.kappa0 = 0.0;
    Outcome s = run(Export::secdb, call), t = run(Export::thrdb, call);
    ASSERT_EQ(s.rc, 1);
    ASSERT_EQ(t.rc, 1);
    EXPECT_TRUE(same_bits(s.out, t.out));
}

TEST_P(ThrdbRandom, AgreesWithTheRowByRowComputation) {
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        const ModelCall call = pattlik_test::random_call(GetParam(), seed);
        const DirectScores expected = pattlik_test::direct_scores(call);
        Outcome s = run(Export::secdb, call), t = run(Export::thrdb, call);
        ASSERT_EQ(t.rc, 1) << t.printed;
        EXPECT_EQ(t.printed, "");
        for (std::size_t r = 0; r < expected.loglik.size(); ++r) {
            EXPECT_TRUE(within_relative(t.out[r], expected.logpost(r), 1e-12L))
                << "seed " << seed << " draw " << r + 1;
            // This second comparison ties thrdb to secdb's own output. A likelihood that drifted
            // between the two exports would show here, apart from any disagreement with the
            // row-by-row reference.
            EXPECT_TRUE(within_relative(t.out[r], s.out[r] + expected.prior[r], 1e-12L))
                << "seed " << seed << " draw " << r + 1;
        }
        EXPECT_EQ(t.out.back(), untouched);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ThrdbRandom, ::testing::ValuesIn(random_layouts));

// ---------------------------------------------------------------------------
// The prior's arguments

class ThrdbNoDraws : public ::testing::TestWithParam<double> {};

// The prior's arguments, like the data, are not read: null pointers.
TEST_P(ThrdbNoDraws, ReadNoneOfThePriorArguments) {
    const double nobs = 3, nvar = 2, npat = 2, ndraw = GetParam();
    double out[2] = {untouched, untouched};
    // Starting from -1, a value other than the expected 1, makes sure the check sees what the
    // export returned.
    int rc = -1;
    std::string printed = pattlik_test::capture_stdout([&] {
        rc = thrdb(&nobs, &nvar, &npat, &ndraw, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr, nullptr, nullptr, nullptr, out);
    });
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(out[0], untouched);
    EXPECT_EQ(out[1], untouched);
}

// Truncation gives 0 for 0.5 and -2 for -2.9, so fractional counts on either side of zero also
// leave no draw to score.
INSTANTIATE_TEST_SUITE_P(Counts, ThrdbNoDraws, ::testing::Values(0.0, -1.0, 0.5, -2.9));

TEST(ThrdbPriorArguments, BothTrianglesOfLambdaEnter) {
    // The unmodified copy is taken before the skew is added, so the two calls differ in lambda0
    // alone.
    ModelCall call = pattlik_test::random_call({4, 30, 3, 3, 0, 0}, 51);
    const ModelCall symmetric = call;
    // An antisymmetric part changes neither the symmetric part nor, up to rounding, the trace.
    const std::vector<double> skew = {0,   1.5,  -2.0, 0.25, -1.5,  0,    3.0,  -0.75,
                                      2.0, -3.0, 0,    1.0,  -0.25, 0.75, -1.0, 0};
    // Entries 1 and 4 mirror each other and receive 1.5 and -1.5, and the other pairs cancel in
    // the same way. The trace against a symmetric inverse covariance is therefore unchanged, but
    // reading one triangle alone would pick up the skew.
    for (std::size_t i = 0; i < skew.size(); ++i) call.lambda0[i] += skew[i];
    const DirectScores expected = pattlik_test::direct_scores(call);
    Outcome a = run(Export::thrdb, call), b = run(Export::thrdb, symmetric);
    ASSERT_EQ(a.rc, 1);
    ASSERT_EQ(b.rc, 1);
    for (std::size_t r = 0; r < 3; ++r) {
        EXPECT_TRUE(within_relative(a.out[r], expected.logpost(r), 1e-12L)) << "draw " << r + 1;
        // The cancelling products leave rounding behind, so this comparison needs a tolerance
        // where the bits may differ.
        EXPECT_TRUE(within_relative(a.out[r], b.out[r], 1e-13L)) << "draw " << r + 1;
    }
    // Only the upper triangle mirrored would be a different matrix.
    ModelCall upper = symmetric;
    for (int j = 0; j < 4; ++j)
        for (int i = j + 1; i < 4; ++i) upper.lambda0[i + j * 4] = call.lambda0[j + i * 4];
    const DirectScores upper_expected = pattlik_test::direct_scores(upper);
    for (std::size_t r = 0; r < 3; ++r)
        EXPECT_FALSE(within_relative(a.out[r], upper_expected.logpost(r), 1e-9L))
            << "draw " << r + 1;
}

// The whole-number score is taken before nvar changes, which leaves the prior's weight as the one
// difference: nu0 + 3.75 + 2 in place of nu0 + 3 + 2. The matrices remain three by three.
TEST(ThrdbPriorArguments, FractionalNvarTruncatesPButWeightsWithTheValue) {
    ModelCall call = pattlik_test::random_call({3, 20, 3, 3, 0, 0}, 61);
    const Outcome whole = run(Export::thrdb, call);
    call.nvar = 3.75;
    const DirectScores expected = pattlik_test::direct_scores(call);
    const Outcome fractional = run(Export::thrdb, call);
    ASSERT_EQ(whole.rc, 1);
    ASSERT_EQ(fractional.rc, 1);
    for (std::size_t r = 0; r < 3; ++r) {
        EXPECT_TRUE(within_relative(fractional.out[r], expected.logpost(r), 1e-12L))
            << "draw " << r + 1;
        // The extra 0.75 of weight costs 0.375 log det Sigma.
        std::vector<long double> sigma(9);
        // Rebuilds the full covariance from its packed triangle. Column c starts at 3, just past
        // the means, and runs through (0,0), (0,1), (1,1), (0,2) and so on. In r + c * 3 the 3 is
        // the number of draws, not the number of variables.
        for (int j = 0, c = 3; j < 3; ++j)
            for (int i = 0; i <= j; ++i, ++c)
                sigma[i + j * 3] = sigma[j + i * 3] = call.draws[r + c * 3];
        const long double shift = -0.375L * pattlik_test::factor_rule_logdet(3, sigma);
        // Subtracting two nearby scores keeps their absolute rounding error, so the tolerance is
        // scaled by the score. Scaling it by the shift would be too strict when the
        // log-determinant is close to zero.
        EXPECT_NEAR(fractional.out[r] - whole.out[r], static_cast<double>(shift),
                    1e-12 * std::fabs(whole.out[r]))
            << "draw " << r + 1;
    }
}

}  // namespace
