// secdb: the observed-data log-likelihood of every draw.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <functional>
#include <limits>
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

// Stands in for the natural log of ten when a determinant is written as a factor times a power of
// ten. It exceeds the true value, 2.302585092994, by about 3.2e-8, so using std::log(10) here
// would move the expected scores far outside the 1e-14 tolerance.
const long double ln10_factor = static_cast<long double>(2.3025851249694824);
const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

Outcome run(Export which, const ModelCall &call, const double *spare = nullptr) {
    return pattlik_test::run_export(which, call,
                                    static_cast<std::size_t>(std::fabs(call.ndraw)) + 1, spare);
}

// ---------------------------------------------------------------------------
// Worked examples

TEST(SecdbWorkedExamples, OneVariableTwoRows) {
    // det 100 = 1 * 10^2; residuals 10 and -20 over variance 100.
    const long double logdet = 2.0L * ln10_factor + std::log(1.0L);
    // Each row adds its squared residual over the variance plus one log-determinant, and the sum
    // is halved and negated. Here that is -(5 + 2 * 4.60517025) / 2, about -7.10517025.
    const long double expected = -((100.0L + 400.0L) / 100.0L + 2.0L * logdet) * 0.5L;
    Outcome o = run(Export::secdb, pattlik_test::one_variable_call());
    EXPECT_EQ(o.rc, 1);
    EXPECT_EQ(o.printed, "");
    EXPECT_TRUE(within_relative(o.out[0], expected, 1e-14L));
    EXPECT_EQ(o.out[1], untouched);
}

// The score is checked twice: against the helper's formula and against a literal, so a mistake in
// the helper cannot hide the same mistake in the export.
TEST(SecdbWorkedExamples, TwoVariablesTwoPatternsWithAnUnobservedNaN) {
    Outcome o = run(Export::secdb, pattlik_test::two_variable_call());
    EXPECT_EQ(o.rc, 1);
    EXPECT_EQ(o.printed, "");
    EXPECT_TRUE(within_relative(o.out[0], pattlik_test::two_variable_score(), 1e-14L));
    EXPECT_NEAR(o.out[0], -5.579441541679836, 1e-14);
}

TEST(SecdbWorkedExamples, NoPatternsScoreNegativeZero) {
    ModelCall call = pattlik_test::random_call({2, 4, 1, 3, 0, 0}, 7);
    call.npat = 0;
    // A call with npat patterns carries npat + 1 row bounds, so one bound remains even with no
    // pattern.
    call.patrow.resize(1);
    call.patnvar.clear();
    call.patvar.clear();
    Outcome o = run(Export::secdb, call);
    EXPECT_EQ(o.rc, 1);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(o.out[r], 0.0) << "draw " << r + 1;
        // Negating an empty sum gives -0.0, which EXPECT_EQ accepts as equal to 0.0. The sign bit
        // has to be tested separately to tell the two apart.
        EXPECT_TRUE(std::signbit(o.out[r])) << "draw " << r + 1;
    }
    EXPECT_EQ(o.out[3], untouched);
}

// Pattern 1 covers rows trunc(lo) .. trunc(lo) + trunc(hi - lo) - 1 and weights its
// log-determinant by hi - lo.
struct Bounds {
    double lo, hi;
};

class SecdbFractionalBounds : public ::testing::TestWithParam<Bounds> {};

// For bounds 1 and 3.5 the weight is 2.5 but the rows are just 1 and 2. The squares sum to 500 and
// the score is -(5 + 2.5 * 4.60517025) / 2, about -8.256463. Counting whole rows in the weight
// would give -7.105170 instead.
TEST_P(SecdbFractionalBounds, WeightIsTheDifferenceRowsAreItsTruncation) {
    const Bounds b = GetParam();
    ModelCall call;
    call.nobs = 3;
    call.nvar = 1;
    call.npat = 1;
    call.ndraw = 1;
    call.patrow = {b.lo, b.hi};
    call.ydata = {10, -20, 30};
    call.patnvar = {1};
    call.patvar = {1};
    call.draws = {0, 100};
    const double weight = b.hi - b.lo;
    long double squares = 0.0L;
    // Rows are numbered from 1, so the cast drops the fraction of the lower bound (2.25 starts at
    // row 2) and the loop subtracts 1 to index ydata.
    const int first = static_cast<int>(b.lo);
    for (int i = first; i < first + static_cast<int>(weight); ++i)
        squares += call.ydata[i - 1] * call.ydata[i - 1];
    const long double expected = -(squares / 100.0L + weight * (2.0L * ln10_factor)) * 0.5L;

    Outcome o = run(Export::secdb, call);
    EXPECT_EQ(o.rc, 1);
    EXPECT_TRUE(within_relative(o.out[0], expected, 1e-14L));
    // Holding direct_scores to the same hand-derived value matters because later tests use it as
    // their reference, where no closed form is written out.
    EXPECT_TRUE(within_relative(o.out[0], pattlik_test::direct_scores(call).loglik[0], 1e-14L));
}

INSTANTIATE_TEST_SUITE_P(Bounds, SecdbFractionalBounds,
                         ::testing::Values(Bounds{1, 3.5}, Bounds{1.5, 3.75}, Bounds{2, 3.9},
                                           Bounds{1, 4}, Bounds{2.25, 3.5}));

// ---------------------------------------------------------------------------
// Random problems against the row-by-row computation

const RandomLayout random_layouts[] = {
    {1, 5, 1, 3, 0, 0},   {2, 3, 3, 2, 0, 0},      {3, 20, 4, 5, 0, 0},  {5, 60, 6, 4, 3, 2},
    {6, 200, 8, 7, 0, 0}, {10, 1000, 12, 4, 0, 0}, {8, 40, 30, 3, 5, 0}, {40, 150, 5, 3, 0, 1},
};

class SecdbRandom : public ::testing::TestWithParam<RandomLayout> {};

// Three seeds per layout vary the numbers while the shape stays fixed. The return code is asserted
// first, with the captured output as the message, because comparing scores after a refused call
// would bury the reason for the refusal.
TEST_P(SecdbRandom, AgreesWithTheRowByRowComputation) {
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        ModelCall call = pattlik_test::random_call(GetParam(), seed);
        DirectScores expected = pattlik_test::direct_scores(call);
        Outcome o = run(Export::secdb, call);
        ASSERT_EQ(o.rc, 1) << o.printed;
        EXPECT_EQ(o.printed, "");
        for (std::size_t r = 0; r < expected.loglik.size(); ++r)
            EXPECT_TRUE(within_relative(o.out[r], expected.loglik[r], 1e-12L))
                << "seed " << seed << " draw " << r + 1;
        EXPECT_EQ(o.out.back(), untouched);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SecdbRandom, ::testing::ValuesIn(random_layouts));

// The determinant leaves the double range while the factor rule keeps it:
// covariances scaled by s, means and data by sqrt(s).
class ExtremeScales : public ::testing::TestWithParam<double> {};

// With four variables, scaling the covariance by s scales its determinant by s^4, so 1e-300 brings
// in a factor of 1e-1200 that no double can hold. Residuals scale by sqrt(s), which leaves the
// quadratic forms as they were and puts the whole change into the log-determinant.
TEST_P(ExtremeScales, BothExportsAgreeWithTheRowByRowComputation) {
    const double scale = GetParam(), root = std::sqrt(scale);
    ModelCall call = pattlik_test::random_call({4, 30, 4, 3, 0, 0}, 17);
    // Draws are stored column by column with one row per draw, so the 4 means of 3 draws fill the
    // first 12 entries and covariance entries follow. The two groups need different scale factors.
    const std::size_t mean_entries = 4 * 3;
    for (std::size_t i = 0; i < call.draws.size(); ++i)
        call.draws[i] *= i < mean_entries ? root : scale;
    for (double &y : call.ydata) y *= root;
    // The prior must scale with the model: mu0 like a mean and lambda0 like a covariance. kappa0
    // stays as it is, because the outer product of the mean difference already grows by s.
    for (double &m : call.mu0) m *= root;
    for (double &l : call.lambda0) l *= scale;
    const DirectScores expected = pattlik_test::direct_scores(call);
    for (Export which : {Export::secdb, Export::thrdb}) {
        Outcome o = run(which, call);
        EXPECT_EQ(o.rc, 1) << pattlik_test::export_name(which);
        EXPECT_EQ(o.printed, "") << pattlik_test::export_name(which);
        for (std::size_t r = 0; r < 3; ++r)
            EXPECT_TRUE(
                within_relative(o.out[r], pattlik_test::expected_score(which, expected, r), 1e-12L))
                << pattlik_test::export_name(which) << " draw " << r + 1;
    }
}

// The scales 1e-30 and 1e30 change a four-variable determinant by 1e-120 and 1e120, still within
// double range. The other four go beyond it, so both sides of the limit are covered.
INSTANTIATE_TEST_SUITE_P(Scales, ExtremeScales,
                         ::testing::Values(1e-300, 1e-200, 1e-30, 1e30, 1e200, 1e300));

// ---------------------------------------------------------------------------
// What never reaches a result

class UnusedValues : public ::testing::TestWithParam<Export> {};

// The mask of observed entries is taken once, before anything is overwritten, and each filler
// replaces the previous one. Infinities and NaN would spread through any arithmetic that touched
// them, while 0.0 would reveal a read that special values might not. Comparing bits allows not
// even a rounding difference.
TEST_P(UnusedValues, UnobservedDataEntries) {
    ModelCall call = pattlik_test::random_call({5, 40, 5, 3, 0, 0}, 11);
    const std::vector<char> observed = pattlik_test::observed_entries(call);
    const Outcome reference = run(GetParam(), call);
    ASSERT_EQ(reference.rc, 1);
    for (double filler : {inf, -inf, -nan, 1e308, 0.0}) {
        for (std::size_t i = 0; i < call.ydata.size(); ++i)
            if (!observed[i]) call.ydata[i] = filler;
        Outcome o = run(GetParam(), call);
        EXPECT_EQ(o.rc, 1);
        EXPECT_TRUE(same_bits(o.out, reference.out)) << "filler " << filler;
    }
}

TEST_P(UnusedValues, RowsOutsideEveryPattern) {
    ModelCall call = pattlik_test::random_call({4, 30, 3, 3, 6, 0}, 12);
    const DirectScores expected = pattlik_test::direct_scores(call);
    const Outcome reference = run(GetParam(), call);
    ASSERT_EQ(reference.rc, 1);
    for (std::size_t r = 0; r < 3; ++r)
        EXPECT_TRUE(within_relative(reference.out[r],
                                    pattlik_test::expected_score(GetParam(), expected, r), 1e-12L));
    const int q = 30, first = static_cast<int>(call.patrow.front()),
              end = static_cast<int>(call.patrow.back());
    // These two assertions make sure there are unused rows both before the first pattern and from
    // the last bound onward. Without such rows the loop below would overwrite nothing and the test
    // would pass without checking anything.
    ASSERT_GT(first, 1);
    ASSERT_LE(end, q);
    for (double filler : {inf, 1e300, -7.0}) {
        // ydata is stored by columns of q rows, so one unused row is spread over four entries that
        // lie q apart.
        for (int i = 1; i <= q; ++i)
            if (i < first || i >= end)
                for (int j = 0; j < 4; ++j) call.ydata[(i - 1) + j * q] = filler;
        Outcome o = run(GetParam(), call);
        EXPECT_EQ(o.rc, 1);
        EXPECT_TRUE(same_bits(o.out, reference.out)) << "filler " << filler;
    }
}

// Both calls use seed 13 and differ in the last layout value, which appends four columns to the
// draws. Column storage puts these after everything in the plain call, so plain.draws.size() is
// the index of the first extra entry.
TEST_P(UnusedValues, DrawColumnsAfterTheCovariance) {
    const ModelCall plain = pattlik_test::random_call({3, 25, 3, 4, 0, 0}, 13);
    ModelCall wide = pattlik_test::random_call({3, 25, 3, 4, 0, 4}, 13);
    const Outcome reference = run(GetParam(), plain);
    ASSERT_EQ(reference.rc, 1);
    for (double filler : {nan, inf, 0.0}) {
        for (std::size_t i = plain.draws.size(); i < wide.draws.size(); ++i) wide.draws[i] = filler;
        Outcome o = run(GetParam(), wide);
        EXPECT_EQ(o.rc, 1);
        EXPECT_TRUE(same_bits(o.out, reference.out)) << "filler " << filler;
    }
}

TEST_P(UnusedValues, SpareArgument) {
    const ModelCall call = pattlik_test::random_call({3, 12, 2, 2, 0, 0}, 14);
    const Outcome with_null = run(GetParam(), call, nullptr);
    const double junk[4] = {nan, inf, -1.0, 1e300};
    const Outcome with_junk = run(GetParam(), call, junk);
    EXPECT_EQ(with_null.rc, 1);
    EXPECT_EQ(with_junk.rc, 1);
    EXPECT_TRUE(same_bits(with_null.out, with_junk.out));
}

// The layout includes both uncovered rows and extra draw columns, so those regions are checked for
// writes too. Bits are compared because == would miss a change from 0.0 to -0.0 and would reject
// an unchanged NaN.
TEST_P(UnusedValues, InputsAreLeftBitForBit) {
    const ModelCall before = pattlik_test::random_call({4, 30, 4, 3, 4, 2}, 15);
    ModelCall call = before;
    const double spare[2] = {1.5, nan};
    Outcome o = run(GetParam(), call, spare);
    EXPECT_EQ(o.rc, 1);
    EXPECT_TRUE(same_bits(call.nobs, before.nobs));
    EXPECT_TRUE(same_bits(call.nvar, before.nvar));
    EXPECT_TRUE(same_bits(call.npat, before.npat));
    EXPECT_TRUE(same_bits(call.ndraw, before.ndraw));
    EXPECT_TRUE(same_bits(call.draws, before.draws));
    EXPECT_TRUE(same_bits(call.patrow, before.patrow));
    EXPECT_TRUE(same_bits(call.ydata, before.ydata));
    EXPECT_TRUE(same_bits(call.patnvar, before.patnvar));
    EXPECT_TRUE(same_bits(call.patvar, before.patvar));
    EXPECT_TRUE(same_bits(call.mu0, before.mu0));
    EXPECT_TRUE(same_bits(call.lambda0, before.lambda0));
    EXPECT_TRUE(same_bits(call.kappa0, before.kappa0));
    EXPECT_TRUE(same_bits(call.nu0, before.nu0));
    EXPECT_TRUE(same_bits(spare[0], 1.5));
    EXPECT_TRUE(std::isnan(spare[1]));
}

INSTANTIATE_TEST_SUITE_P(Exports, UnusedValues, ::testing::Values(Export::secdb, Export::thrdb),
                         [](const ::testing::TestParamInfo<Export> &case_info) {
                             return std::string(pattlik_test::export_name(case_info.param));
                         });

// ---------------------------------------------------------------------------
// The draw count

TEST(SecdbDrawCount, FractionalCountScoresItsTruncation) {
    ModelCall call = pattlik_test::random_call({3, 15, 3, 2, 0, 0}, 21);
    const DirectScores expected = pattlik_test::direct_scores(call);
    const Outcome whole = run(Export::secdb, call);
    // The draws array is still laid out for two draws, so the truncated count has to serve as the
    // column stride as well as the number of scores. A stride taken from 2.6 or 3 would pick up
    // the wrong entries.
    call.ndraw = 2.6;
    const Outcome fractional = run(Export::secdb, call);
    ASSERT_EQ(fractional.out.size(), 3u);
    EXPECT_EQ(fractional.rc, 1);
    EXPECT_TRUE(same_bits(fractional.out, whole.out));
    EXPECT_TRUE(within_relative(fractional.out[0], expected.loglik[0], 1e-12L));
    EXPECT_TRUE(within_relative(fractional.out[1], expected.loglik[1], 1e-12L));
    EXPECT_EQ(fractional.out[2], untouched);
}

class SecdbNoDraws : public ::testing::TestWithParam<double> {};

// Nothing but the four counts is read: every array may be null.
TEST_P(SecdbNoDraws, ScoreNothingAndReturnOne) {
    // The export is called directly with a two-element output. Going through run() would size the
    // output from the magnitude of ndraw, which for -2147483648 means over 16 GB.
    const double nobs = 3, nvar = 2, npat = 2, ndraw = GetParam();
    double out[2] = {untouched, untouched};
    int rc = -1;
    std::string printed = pattlik_test::capture_stdout([&] {
        rc = secdb(&nobs, &nvar, &npat, &ndraw, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr, out);
    });
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(out[0], untouched);
    EXPECT_EQ(out[1], untouched);
}

// Both 0.5 and -0.5 truncate to zero draws. The last value is the lowest 32-bit integer, where
// negating or subtracting from the converted count would overflow.
INSTANTIATE_TEST_SUITE_P(Counts, SecdbNoDraws,
                         ::testing::Values(0.0, -1.0, 0.5, -0.5, -3.9, -2147483648.0));

// ---------------------------------------------------------------------------
// Counts under the caller's rounding mode

// The two-variable example with every count and variable number 0.7 above its value.
ModelCall fractional_counts_call() {
    // A fraction of 0.7 separates truncation from rounding: 2.7 must become 2, though upward and
    // nearest rounding both give 3. The final NaN in patvar sits in the second slot of a pattern
    // with one variable, so it must not be converted.
    ModelCall call = pattlik_test::two_variable_call();
    call.nobs = 3.7;
    call.nvar = 2.7;
    call.npat = 2.7;
    call.ndraw = 1.7;
    call.patnvar = {2.7, 1.7};
    call.patvar = {1.7, 2.7, 2.7, nan};
    return call;
}

class RoundingMode : public ::testing::TestWithParam<int> {
protected:
    // Runs even when the test body leaves early, so a directed mode cannot leak into later tests
    // in the same process.
    void TearDown() override { std::fesetround(FE_TONEAREST); }
};

// References are computed before the mode changes and results are judged after it is restored, so
// the directed mode affects just the calls. The refused call and the call without draws are
// included because an early return must also leave the caller's mode in place.
TEST_P(RoundingMode, CountsAreTruncatedAndTheModeIsKept) {
    const int mode = GetParam();
    const ModelCall call = fractional_counts_call();
    const long double loglik = pattlik_test::two_variable_score();
    // The fractional nvar of 2.7 enters the prior's weight untruncated, so this reference is built
    // from the fractional call and not from the plain example.
    const long double logpost = pattlik_test::direct_scores(call).logpost(0);
    ModelCall refused = call;
    refused.nobs = nan;
    ModelCall none = call;
    none.ndraw = -3.9;

    ASSERT_EQ(std::fesetround(mode), 0);
    Outcome s = run(Export::secdb, call);
    // The mode is read straight after each call, before the next one could change it and hide
    // which export was responsible.
    const int after_secdb = std::fegetround();
    Outcome t = run(Export::thrdb, call);
    const int after_thrdb = std::fegetround();
    Outcome r = run(Export::thrdb, refused);
    const int after_refusal = std::fegetround();
    Outcome n = run(Export::secdb, none);
    const int after_none = std::fegetround();
    std::fesetround(FE_TONEAREST);

    EXPECT_EQ(after_secdb, mode);
    EXPECT_EQ(after_thrdb, mode);
    EXPECT_EQ(after_refusal, mode);
    EXPECT_EQ(after_none, mode);
    EXPECT_EQ(s.rc, 1);
    EXPECT_TRUE(within_relative(s.out[0], loglik, 1e-14L));
    EXPECT_EQ(s.out[1], untouched);
    EXPECT_EQ(t.rc, 1);
    EXPECT_TRUE(within_relative(t.out[0], logpost, 1e-14L));
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(n.rc, 1);
    EXPECT_EQ(n.out[0], untouched);
}

INSTANTIATE_TEST_SUITE_P(Modes, RoundingMode,
                         ::testing::Values(FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO, FE_TONEAREST),
                         [](const ::testing::TestParamInfo<int> &case_info) {
                             // The parameter is a platform-defined integer, so it is mapped to a
                             // word to give readable and stable test names.
                             switch (case_info.param) {
                                 case FE_UPWARD:
                                     return std::string("upward");
                                 case FE_DOWNWARD:
                                     return std::string("downward");
                                 case FE_TOWARDZERO:
                                     return std::string("towardzero");
                                 default:
                                     return std::string("nearest");
                             }
                         });

}  // namespace
