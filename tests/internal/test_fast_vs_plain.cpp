// The library's evaluation against the plain one: same scores, same reports,
// same return values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "api/run_export.h"
#include "reference/plain.h"
#include "support/capture.h"
#include "support/random_problem.h"

namespace {

using pattlik_test::Problem;
using pattlik_test::Shape;

struct Outcome {
    int rc;
    std::vector<double> out;
    std::string printed;
};

enum class Version { fast, plain };

// Runs one version on the problem and collects all that a caller can observe: return value, scores
// and printed text. With a prior the call goes under the name thrdb, without one as secdb, and
// both versions get the same name, so their reports can be compared as text.
Outcome run(const Problem &pr, bool prior, Version version = Version::fast) {
    pattlik::CallArgs args{&pr.nobs,        &pr.nvar,          &pr.npat,
                           &pr.ndraw,       pr.draws.data(),   pr.patrow.data(),
                           pr.ydata.data(), pr.patnvar.data(), pr.patvar.data()};
    pattlik::PriorArgs prior_args{pr.mu0.data(), &pr.kappa0, &pr.nu0, pr.lambda0.data()};
    // One element more than there are draws, all set to a marker: it shows which scores were left
    // unwritten and whether anything was written past the last one.
    Outcome result{0, std::vector<double>(static_cast<std::size_t>(pr.ndraw) + 1, -12345.0), ""};
    result.printed = pattlik_test::capture_stdout([&] {
        const char *caller = prior ? "thrdb" : "secdb";
        const pattlik::PriorArgs *given = prior ? &prior_args : nullptr;
        result.rc = version == Version::fast
                        ? pattlik::run_export(caller, args, given, result.out.data())
                        : pattlik::score_plain(caller, args, given, result.out.data());
    });
    return result;
}

// Requires equal return values and identical text, then compares the scores one by one. The marker
// must remain in the same places, so both versions must stop at the same draw.
void expect_same(const Problem &pr, bool prior, double tolerance) {
    Outcome fast = run(pr, prior), plain = run(pr, prior, Version::plain);
    EXPECT_EQ(fast.rc, plain.rc);
    EXPECT_EQ(fast.printed, plain.printed);
    ASSERT_EQ(fast.out.size(), plain.out.size());
    for (std::size_t r = 0; r < fast.out.size(); ++r) {
        if (plain.out[r] == -12345.0) {
            EXPECT_EQ(fast.out[r], -12345.0) << "draw " << r + 1 << " written by one version only";
            continue;
        }
        // Equal values are accepted first because the difference of two equal infinities is NaN,
        // which EXPECT_NEAR would reject. Two NaNs also count as agreement.
        if (fast.out[r] == plain.out[r] || (std::isnan(fast.out[r]) && std::isnan(plain.out[r])))
            continue;
        // The tolerance is relative to the plain score: with 1e-12, a score of -2000 may differ by
        // 2e-9.
        EXPECT_NEAR(fast.out[r], plain.out[r], tolerance * std::fabs(plain.out[r]))
            << "draw " << r + 1;
    }
}

class RandomShapes : public ::testing::TestWithParam<Shape> {};

TEST_P(RandomShapes, BothExportsAgreeWithThePlainEvaluation) {
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        Problem pr = pattlik_test::make_problem(GetParam(), seed);
        expect_same(pr, false, 1e-12);
        expect_same(pr, true, 1e-12);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, RandomShapes,
    ::testing::Values(Shape{"one-variable", 1, 20, 1, 5}, Shape{"small", 4, 153, 4, 30},
                      Shape{"many-patterns", 6, 300, 12, 10}, Shape{"wide", 20, 400, 9, 4},
                      Shape{"one-row-patterns", 5, 5, 5, 6}, Shape{"blocked-rows", 3, 1000, 2, 3},
                      // Half the draws too poorly conditioned for the Schur complement.
                      Shape{"correlated", 30, 600, 8, 24, 0.93, 0.97},
                      // The largest order of the lanes, and the first left to LAPACK.
                      Shape{"lanes-largest", 128, 300, 3, 9, 0.97},
                      Shape{"past-the-lanes", 129, 300, 3, 3, 0.97}),
    [](const auto &param_info) {
        // GoogleTest allows no hyphens in the names of parameterised cases, so they become
        // underscores.
        std::string name = param_info.param.name;
        for (char &c : name)
            if (c == '-') c = '_';
        return name;
    });

// Data far from zero: the summary must not lose what the rows themselves keep.
TEST(DataFarFromZero, AgreesWithThePlainEvaluation) {
    for (double offset : {1e3, 1e6, -3e7}) {
        Problem pr = pattlik_test::make_problem(Shape{"offset", 4, 30000, 3, 3}, 21);
        // Data, draw means and prior mean all move by the same offset, so the residuals stay the
        // same up to rounding while the numbers they are formed from grow large. In the draws only
        // the first four columns, the means, are moved.
        for (double &y : pr.ydata) y += offset;
        const std::size_t m = 3;
        for (std::size_t c = 0; c < 4; ++c)
            for (std::size_t r = 0; r < m; ++r) pr.draws[r + c * m] += offset;
        for (double &mu : pr.mu0) mu += offset;
        SCOPED_TRACE(offset);
        expect_same(pr, false, 1e-12);
        expect_same(pr, true, 1e-12);
    }
}

// Small fixtures on which the plain evaluation fails in each of its ways.
Problem two_variable_problem(double covariance12) {
    Shape shape{"fixture", 2, 6, 2, 3};
    Problem pr = pattlik_test::make_problem(shape, 7);
    // Rows 1 to 3 observe both variables and rows 4 to 6 only variable 2. `patvar` is stored by
    // columns with two patterns, so the first reads elements 0 and 2, the second element 1, and
    // the final 0 fills an unused place.
    pr.patrow = {1, 4, 7};
    pr.patnvar = {2, 1};
    pr.patvar = {1, 2, 2, 0};
    const int columns = 5;
    for (int r = 0; r < 3; ++r) {
        // The columns are the two means, then variance 1, the covariance and variance 2. The
        // argument goes only into the second draw; the others keep 0.3.
        const double row[columns] = {0.1 * r, -0.2, 1.0, r == 1 ? covariance12 : 0.3, 2.0};
        for (int c = 0; c < columns; ++c) pr.draws[r + 3 * c] = row[c];
    }
    return pr;
}

TEST(SameFailures, PatternNotPositiveDefiniteAtTheSecondDraw) {
    // With covariance 5 the second draw has determinant 1 * 2 - 25 = -23, so it fails after the
    // first draw has been scored.
    Problem pr = two_variable_problem(5.0);
    expect_same(pr, false, 1e-12);
    expect_same(pr, true, 1e-12);
    EXPECT_EQ(run(pr, false).rc, 0);
}

TEST(SameFailures, PatternWithoutVariablesOrRows) {
    Problem no_vars = two_variable_problem(0.3);
    no_vars.patnvar = {2, 0};
    expect_same(no_vars, false, 1e-12);
    Problem no_rows = two_variable_problem(0.3);
    no_rows.patrow = {1, 4, 4};
    expect_same(no_rows, true, 1e-12);
    EXPECT_NE(run(no_rows, true).printed.find("from DMXTXF"), std::string::npos);
}

TEST(SameFailures, IllConditionedDiagonalWarnsWithTheSameText) {
    Problem pr = two_variable_problem(0.0);
    for (int r = 0; r < 3; ++r) {
        pr.draws[r + 3 * 3] = 0.0;
        // The matrices become diagonal with entries 1 and 2^-53, whose ratio is the
        // 1.110223024625157D-16 expected in the warning. It is only a warning: the return value
        // stays 1.
        pr.draws[r + 3 * 4] = std::ldexp(1.0, -53);
    }
    Outcome fast = run(pr, true);
    EXPECT_EQ(fast.rc, 1) << fast.printed;
    EXPECT_NE(fast.printed.find("= 1.110223024625157D-16."), std::string::npos) << fast.printed;
    expect_same(pr, false, 1e-12);
    expect_same(pr, true, 1e-12);
}

TEST(SameFailures, SubnormalMatrixWarnsWithAZeroConditionNumber) {
    Problem pr = pattlik_test::make_problem(Shape{"fixture", 1, 3, 1, 2}, 3);
    pr.patrow = {1, 4};
    pr.patnvar = {1};
    pr.patvar = {1};
    // Two draws of one variable: means 0 and 0.5, then variances 1e-310 and 2. The first variance
    // is below the normal range of a double but still positive, so the run warns and returns 1.
    pr.draws = {0.0, 0.5, 1e-310, 2.0};
    Outcome fast = run(pr, false);
    EXPECT_EQ(fast.rc, 1);
    EXPECT_NE(fast.printed.find("= 0.000000000000000D+00."), std::string::npos) << fast.printed;
    expect_same(pr, false, 1e-12);
}

TEST(SameFailures, FullCovarianceNotPositiveDefiniteOnlyInThePrior) {
    // Pattern blocks (1,2) and (3) alone are positive definite; the whole is not.
    Shape shape{"fixture", 3, 4, 2, 2};
    Problem pr = pattlik_test::make_problem(shape, 9);
    pr.patrow = {1, 3, 5};
    pr.patnvar = {2, 1};
    // Read by columns with two patterns, this gives variables 1 and 3 to the first pattern and
    // variable 2 to the second.
    pr.patvar = {1, 2, 3, 0};
    const double good[9] = {0, 0, 0, 1, 0, 1, 0, 0, 1};
    // Any two variables of this matrix have determinant 1 - 0.81 = 0.19, but all three together
    // have 1 - 3 * 0.81 - 2 * 0.729 = -2.888. Thus secdb, which needs only the blocks of the
    // patterns, returns 1, while thrdb returns 0.
    const double bad[9] = {0, 0, 0, 1, 0.9, 1, 0.9, -0.9, 1};
    for (int c = 0; c < 9; ++c) {
        pr.draws[0 + 2 * c] = good[c];
        pr.draws[1 + 2 * c] = bad[c];
    }
    Outcome secdb_fast = run(pr, false);
    EXPECT_EQ(secdb_fast.rc, 1);
    EXPECT_EQ(secdb_fast.printed, "");
    expect_same(pr, false, 1e-12);
    expect_same(pr, true, 1e-12);
    EXPECT_EQ(run(pr, true).rc, 0);
}

// An infinite observed value puts its row infinitely far from every draw's
// mean: -inf, whatever its sign and the row's other values, where the plain
// evaluation can meet inf - inf.  NaN and huge finite values reach the score
// as they would row by row.
TEST(SameFailures, ObservedNonFiniteValues) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double first, second;
        bool infinite;
    } cases[] = {{inf, 0.5, true},
                 {-inf, 0.5, true},
                 {inf, -inf, true},
                 {std::numeric_limits<double>::quiet_NaN(), 0.5, false},
                 {1e200, -1e200, false}};
    for (const auto &c : cases) {
        // Rows 1 and 2 belong to the first pattern, which observes every variable.
        Problem pr = pattlik_test::make_problem(Shape{"fixture", 3, 40, 3, 4}, 11);
        pr.ydata[0] = c.first;
        pr.ydata[1] = c.second;
        SCOPED_TRACE(c.first);
        // Only the finite and NaN cases are held against the plain version; for the infinite ones
        // the expected score is checked directly.
        if (!c.infinite) {
            expect_same(pr, false, 1e-12);
            expect_same(pr, true, 1e-12);
            continue;
        }
        for (bool prior : {false, true}) {
            Outcome fast = run(pr, prior);
            EXPECT_EQ(fast.rc, 1);
            for (std::size_t r = 0; r < 4; ++r) EXPECT_EQ(fast.out[r], -inf) << "draw " << r + 1;
        }
    }
}

TEST(SameFailures, UnobservedNaNChangesNothing) {
    Problem pr = two_variable_problem(0.3);
    Outcome before = run(pr, false);
    // Elements 0 to 5 are variable 1 of the six rows, so elements 4 and 5 lie in rows 5 and 6,
    // whose pattern observes variable 2 alone. The scores must then be exactly equal, not just
    // close.
    pr.ydata[5] = std::numeric_limits<double>::quiet_NaN();  // variable 1 of a row observing only 2
    pr.ydata[4] = std::numeric_limits<double>::infinity();
    Outcome after = run(pr, false);
    for (std::size_t r = 0; r < 3; ++r) EXPECT_EQ(before.out[r], after.out[r]);
}

}  // namespace
