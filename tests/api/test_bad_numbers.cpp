// NaN, infinities, subnormal and huge values in the data, the draws and the
// prior: what each one gives, by the mathematics of the scores.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "api/calls.h"
#include "support/direct_model.h"

namespace {

using pattlik_test::Export;
using pattlik_test::ModelCall;
using pattlik_test::Outcome;

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// What a call gives: a FATAL report and nothing written, or a score of a kind.
enum class Kind { fatal, not_a_number, minus_inf, plus_inf, finite };

// The names are indexed by the enumerator's value, so their order must follow Kind.
const char *kind_name(Kind k) {
    const char *names[] = {"FATAL", "NaN", "-inf", "+inf", "finite"};
    return names[static_cast<int>(k)];
}

// One row of the table: a change made to a fresh correlated_pair_call, and the kind of score each
// export must then give. The rows initialise the members by position, so secdb's kind comes before
// thrdb's.
struct BadNumber {
    const char *name;
    std::function<void(ModelCall &)> change;
    Kind secdb, thrdb;
    // For a finite score: the call whose direct computation it must match, when
    // not the same one.
    std::function<void(ModelCall &)> reference = nullptr;
};

// Overwrites the covariance of the single draw, which follows its two means in draws, as s11, s12,
// s22. The values decide the Cholesky pivots: (1, 0.3, 1) gives a second pivot of 1 - 0.09 = 0.91,
// while an infinite s12 gives 1 - inf = -inf and so a FATAL report.
void cov(ModelCall &c, double s11, double s12, double s22) {
    c.draws[2] = s11;
    c.draws[3] = s12;
    c.draws[4] = s22;
}

// The return code is tested first, because after a failure out[0] still holds the untouched marker
// and would pass for a score. NaN is sorted out before infinity and sign, as it has no meaningful
// sign.
Kind kind_of(const Outcome &o) {
    if (o.rc == 0) return Kind::fatal;
    if (std::isnan(o.out[0])) return Kind::not_a_number;
    if (std::isinf(o.out[0])) return o.out[0] < 0 ? Kind::minus_inf : Kind::plus_inf;
    return Kind::finite;
}

class BadNumbers : public ::testing::TestWithParam<BadNumber> {};

// Runs both exports on the same changed call and checks the return code, the kind of score, the
// printed output and the memory behind the result. A finite score is also compared with the direct
// computation, so a wrong but finite number does not pass.
TEST_P(BadNumbers, DefinedOutcome) {
    const BadNumber &c = GetParam();
    ModelCall call = pattlik_test::correlated_pair_call();
    c.change(call);
    for (Export which : {Export::secdb, Export::thrdb}) {
        SCOPED_TRACE(pattlik_test::export_name(which));
        const Kind want = which == Export::secdb ? c.secdb : c.thrdb;
        // The call has one draw, so the second output element is a guard that must stay untouched.
        const Outcome o = pattlik_test::run_export(which, call, 2);
        EXPECT_EQ(o.rc, want == Kind::fatal ? 0 : 1);
        // Comparing names instead of enumerators makes a failure read as "NaN" against "-inf"; the
        // raw score is appended.
        EXPECT_STREQ(kind_name(kind_of(o)), kind_name(want)) << o.out[0];
        EXPECT_EQ(o.out[1], pattlik_test::untouched);
        if (want == Kind::fatal) {
            // The type name is padded to eight characters and followed by " ERROR", which gives
            // the four blanks here. The 2 is KitCode::not_positive_definite.
            EXPECT_NE(o.printed.find("FATAL    ERROR 2 from DLINDS"), std::string::npos);
            EXPECT_EQ(o.out[0], pattlik_test::untouched);
        } else {
            // Looks for FATAL alone, so a warning about an ill-conditioned matrix does not fail
            // the case.
            EXPECT_EQ(o.printed.find("FATAL"), std::string::npos) << o.printed;
        }
        if (want == Kind::finite) {
            ModelCall direct = call;
            // The reference is applied on top of the change already made, so it needs to replace
            // just the values that the direct computation cannot take.
            if (c.reference) c.reference(direct);
            // secdb is compared with the log-likelihood alone, so the prior mean is dropped from
            // the direct call.
            if (which == Export::secdb) direct.mu0.clear();
            const pattlik_test::DirectScores d = pattlik_test::direct_scores(direct);
            EXPECT_TRUE(pattlik_test::within_relative(
                o.out[0], pattlik_test::expected_score(which, d, 0), 1e-12L));
        }
    }
}

// The cases are grouped by where the bad number enters: data, draw means, draw covariance, prior.
// In the prior group secdb stays finite throughout, because the prior enters thrdb's score alone;
// a bad value in observed data affects both.
INSTANTIATE_TEST_SUITE_P(
    Table, BadNumbers,
    ::testing::Values(
        // Observed data: an observation infinitely far from the mean has density 0.
        BadNumber{"DataNaN", [](ModelCall &c) { c.ydata[0] = nan; }, Kind::not_a_number,
                  Kind::not_a_number},
        BadNumber{"DataPlusInf", [](ModelCall &c) { c.ydata[0] = inf; }, Kind::minus_inf,
                  Kind::minus_inf},
        BadNumber{"DataMinusInf", [](ModelCall &c) { c.ydata[0] = -inf; }, Kind::minus_inf,
                  Kind::minus_inf},
        BadNumber{"DataInfWithZeroResidualBeside",
                  [](ModelCall &c) {
                      // ydata is stored by variable, three rows each, so elements 0 and 3 are the
                      // two values of row 1. Its residuals are (inf, 0), and a product of the two
                      // would be NaN where -inf is expected.
                      c.ydata[0] = inf;
                      c.ydata[3] = 0;
                  },
                  Kind::minus_inf, Kind::minus_inf},
        BadNumber{"DataBothInfinities",
                  [](ModelCall &c) {
                      // The infinities sit in different rows and variables: row 1 has +inf in the
                      // first, row 2 has -inf in the second. Each makes its own quadratic form
                      // infinite, and the opposite signs must not cancel into NaN.
                      c.ydata[0] = inf;
                      c.ydata[4] = -inf;
                  },
                  Kind::minus_inf, Kind::minus_inf},
        BadNumber{"DataInfAndNaN",
                  [](ModelCall &c) {
                      // Row 1 alone would give -inf, but the NaN in row 2 must win over it.
                      c.ydata[0] = inf;
                      c.ydata[1] = nan;
                  },
                  Kind::not_a_number, Kind::not_a_number},
        BadNumber{"UnobservedDataNaN",
                  [](ModelCall &c) {
                      // With one observed variable the pattern uses just the first entry of
                      // patvar, variable 1. The bad values belong to variable 2 in rows 1 and 2,
                      // so they must not reach the score.
                      c.patnvar = {1};
                      c.ydata[3] = nan;
                      c.ydata[4] = inf;
                  },
                  Kind::finite, Kind::finite},
        // Draw means.
        BadNumber{"MeanNaN", [](ModelCall &c) { c.draws[0] = nan; }, Kind::not_a_number,
                  Kind::not_a_number},
        BadNumber{"MeanPlusInf", [](ModelCall &c) { c.draws[0] = inf; }, Kind::minus_inf,
                  Kind::minus_inf},
        BadNumber{"MeanMinusInf", [](ModelCall &c) { c.draws[1] = -inf; }, Kind::minus_inf,
                  Kind::minus_inf},
        // Draw covariances: a NaN pivot is not positive definite.
        BadNumber{"VarianceNaN", [](ModelCall &c) { cov(c, nan, 0.3, 1); }, Kind::fatal,
                  Kind::fatal},
        BadNumber{"CovarianceNaN", [](ModelCall &c) { cov(c, 1, nan, 1); }, Kind::fatal,
                  Kind::fatal},
        BadNumber{"SecondVarianceNaN", [](ModelCall &c) { cov(c, 1, 0.3, nan); }, Kind::fatal,
                  Kind::fatal},
        BadNumber{"VarianceMinusInf", [](ModelCall &c) { cov(c, -inf, 0.3, 1); }, Kind::fatal,
                  Kind::fatal},
        BadNumber{"CovariancePlusInf", [](ModelCall &c) { cov(c, 1, inf, 1); }, Kind::fatal,
                  Kind::fatal},
        BadNumber{"CovarianceMinusInf", [](ModelCall &c) { cov(c, 1, -inf, 1); }, Kind::fatal,
                  Kind::fatal},
        // An infinite variance spreads the density to zero everywhere.
        BadNumber{"VariancePlusInf", [](ModelCall &c) { cov(c, inf, 0.3, 1); }, Kind::minus_inf,
                  Kind::minus_inf},
        // Only the prior sees the covariance of a variable no pattern observes.
        // An infinite variance spreads the density to zero, also where it meets
        // an infinite deviation (inf / inf would be NaN).
        BadNumber{"VariancePlusInfMeanPlusInf",
                  [](ModelCall &c) {
                      // An infinite mean makes the deviation of all three rows infinite, as well
                      // as the deviation from the prior mean.
                      cov(c, inf, 0.3, 1);
                      c.draws[0] = inf;
                  },
                  Kind::minus_inf, Kind::minus_inf},
        BadNumber{"VariancePlusInfDataMinusInf",
                  [](ModelCall &c) {
                      // Here one row, the second, has an infinite deviation, while rows 1 and 3
                      // have finite ones under the same infinite variance.
                      cov(c, inf, 0.3, 1);
                      c.ydata[1] = -inf;
                  },
                  Kind::minus_inf, Kind::minus_inf},
        BadNumber{"VariancePlusInfDeviationOverflows",
                  [](ModelCall &c) {
                      // Both inputs are finite, but -1e308 - 1e308 = -2e308 lies beyond the
                      // largest double, about 1.8e308, so the deviation itself becomes -inf.
                      cov(c, inf, 0.3, 1);
                      c.draws[0] = 1e308;
                      c.ydata[0] = -1e308;
                  },
                  Kind::minus_inf, Kind::minus_inf},
        BadNumber{"PriorOnlyVariablePlusInfVarianceAndMean",
                  [](ModelCall &c) {
                      // The second variable is observed by no pattern.
                      c.patnvar = {1};
                      // Variable 2 is left to the prior: secdb sees the 1 by 1 block with variance
                      // 1 and stays finite, while thrdb meets the infinite variance and mean. The
                      // reference puts a variance of 1 in place of the infinite one, which leaves
                      // the observed block as it was.
                      c.patvar = {1};
                      cov(c, 1, 0, inf);
                      c.draws[1] = inf;
                  },
                  Kind::finite, Kind::minus_inf, [](ModelCall &c) { cov(c, 1, 0, 1); }},
        BadNumber{"UnobservedVarianceNaN",
                  [](ModelCall &c) {
                      // secdb factors the observed block, the single variance 1, and succeeds.
                      // thrdb needs the full covariance for the prior, where the NaN reaches the
                      // second pivot.
                      c.patnvar = {1};
                      cov(c, 1, 0.3, nan);
                  },
                  Kind::finite, Kind::fatal},
        BadNumber{"HugeCovariance", [](ModelCall &c) { cov(c, 1e300, 3e299, 1e300); }, Kind::finite,
                  Kind::finite},
        BadNumber{"HugeCovarianceHugeData",
                  [](ModelCall &c) {
                      // The determinant, 1e600, does not fit a double although its logarithm does.
                      // The largest squared residual, 9e280, divided by 1e300 is about 1e-19, so
                      // the quadratic form stays finite too.
                      cov(c, 1e300, 0, 1e300);
                      c.ydata = {1e140, -1e140, 2e140, 1e140, 3e140, -1e140};
                  },
                  Kind::finite, Kind::finite},
        // r' S^-1 r overflows for any of these residuals.
        BadNumber{"SubnormalCovariance", [](ModelCall &c) { cov(c, 4.9e-324, 0, 4.9e-324); },
                  Kind::minus_inf, Kind::minus_inf},
        BadNumber{"SubnormalCovarianceInvertible", [](ModelCall &c) { cov(c, 1e-308, 0, 1e-308); },
                  Kind::minus_inf, Kind::minus_inf},
        // The rows sit at the mean: no residual, whatever the inverse.  The
        // prior's trace of S^-1 lambda0 still overflows.
        BadNumber{"RowsAtTheMeanSubnormalCovariance",
                  [](ModelCall &c) {
                      // 1 / 1e-310 overflows to infinity, and zero residuals times that inverse
                      // would be NaN; the expected finite score requires the quadratic form to
                      // count as zero.
                      cov(c, 1e-310, 0, 1e-310);
                      c.ydata.assign(6, 0.0);
                  },
                  Kind::finite, Kind::minus_inf},
        BadNumber{"TinyCovariance", [](ModelCall &c) { cov(c, 1e-300, 0, 1e-300); }, Kind::finite,
                  Kind::finite},
        // The prior.
        BadNumber{"PriorMeanNaN", [](ModelCall &c) { c.mu0[0] = nan; }, Kind::finite,
                  Kind::not_a_number},
        BadNumber{"PriorMeanInf", [](ModelCall &c) { c.mu0[1] = inf; }, Kind::finite,
                  Kind::minus_inf},
        // kappa0 = 0 leaves the mean out of the prior, whatever it is.
        BadNumber{"PriorMeanInfWithoutMeanTerm",
                  [](ModelCall &c) {
                      // Multiplying by kappa0 = 0 would not remove the term, since 0 * inf is NaN;
                      // it has to be left out. The reference can therefore use any finite prior
                      // mean, here 0.
                      c.mu0[1] = inf;
                      c.kappa0 = 0;
                  },
                  Kind::finite, Kind::finite, [](ModelCall &c) { c.mu0[1] = 0; }},
        BadNumber{"PriorMeanNaNWithoutMeanTerm",
                  [](ModelCall &c) {
                      // The same rule for a NaN mean, which no multiplication by zero would clear.
                      c.mu0[0] = nan;
                      c.kappa0 = 0;
                  },
                  Kind::finite, Kind::finite, [](ModelCall &c) { c.mu0[0] = 0; }},
        BadNumber{"KappaNaN", [](ModelCall &c) { c.kappa0 = nan; }, Kind::finite,
                  Kind::not_a_number},
        BadNumber{"KappaPlusInf",
                  [](ModelCall &c) {
                      // Moving the prior mean to 1 gives d = (-1, 0) and d'S^-1 d = 1 / 0.91,
                      // about 1.1. Infinity times a positive number is infinite, and the term
                      // lowers the score.
                      c.kappa0 = inf;
                      c.mu0[0] = 1;
                  },
                  Kind::finite, Kind::minus_inf},
        // kappa0 d'S^-1 d is then infinity times zero.
        BadNumber{"KappaPlusInfAtThePriorMean", [](ModelCall &c) { c.kappa0 = inf; }, Kind::finite,
                  Kind::not_a_number},
        BadNumber{"KappaMinusInf",
                  [](ModelCall &c) {
                      // The same deviation with the sign of the weight reversed, so the term
                      // raises the score to +inf.
                      c.kappa0 = -inf;
                      c.mu0[0] = 1;
                  },
                  Kind::finite, Kind::plus_inf},
        BadNumber{"NuNaN", [](ModelCall &c) { c.nu0 = nan; }, Kind::finite, Kind::not_a_number},
        // log det S = ln 0.91 < 0: an infinite weight makes the prior term +inf.
        BadNumber{"NuPlusInf", [](ModelCall &c) { c.nu0 = inf; }, Kind::finite, Kind::plus_inf},
        BadNumber{"NuMinusInf", [](ModelCall &c) { c.nu0 = -inf; }, Kind::finite, Kind::minus_inf},
        BadNumber{"LambdaNaN", [](ModelCall &c) { c.lambda0[1] = nan; }, Kind::finite,
                  Kind::not_a_number},
        BadNumber{"LambdaPlusInf", [](ModelCall &c) { c.lambda0[0] = inf; }, Kind::finite,
                  Kind::minus_inf},
        BadNumber{"LambdaMinusInf", [](ModelCall &c) { c.lambda0[3] = -inf; }, Kind::finite,
                  Kind::plus_inf}),
    [](const ::testing::TestParamInfo<BadNumber> &case_info) {
        // The name becomes part of the GoogleTest test name, so each must be unique in the table
        // and use letters and digits only.
        return std::string(case_info.param.name);
    });

}  // namespace
