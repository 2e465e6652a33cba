// Reports, return values and what is left in the output when a call fails or warns.
#include <gtest/gtest.h>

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
using pattlik_test::export_name;
using pattlik_test::ModelCall;
using pattlik_test::Outcome;
using pattlik_test::untouched;
using pattlik_test::within_relative;

// Stands in for a count, a row bound or a covariance that is not a number; any comparison with it
// is false, so range and pivot checks have to be worded to catch it.
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
// The failure tests loop over both exports because the two share their checks and report texts;
// only the prior part, which thrdb alone scores, makes their results differ.
const Export both_exports[] = {Export::secdb, Export::thrdb};

// Callers pass an out_size larger than the number of draws wherever they check for writes past the
// end: the surplus elements must still hold the untouched marker after the call.
Outcome run(Export which, const ModelCall &call, std::size_t out_size) {
    return pattlik_test::run_export(which, call, out_size);
}

// Kept as a constant because three tests end at order 2 by different routes: a negative diagonal
// entry, a NaN covariance and an indefinite prior matrix. The comparison is on the whole printed
// string, so the \r\n pairs, the leading blanks and the wrap positions are part of what is
// checked.
const char *const not_pd_order_2 =
    "\r\n *** FATAL    ERROR 2 from DLINDS.  The leading 2 by 2 submatrix of the\r\n"
    " ***          input matrix is not positive definite.\r\n";

// The number arrives as finished text with a Fortran D exponent, for example
// "1.110223024625157D-16", so its digits are compared as printed and not as a rounded double. The
// line breaks are fixed because the number comes after the last of them.
std::string ill_conditioned(const char *rcond) {
    return std::string(
               "\r\n *** WARNING  ERROR 1 from DLINDS.  The matrix is too ill-conditioned. An\r\n"
               " ***          estimate of the reciprocal of its L1 condition number is RCOND \r\n"
               " ***          = ") +
           rcond + ".  The inverse might not be accurate.\r\n";
}

// A failed call leaves nothing behind: the same process scores correctly afterwards.
void expect_good_calls_afterwards() {
    // Each export is checked against its own reference: secdb against the known score of the
    // two-variable example, thrdb against the log posterior of the direct model. The tolerance of
    // 1e-14 leaves room for little more than rounding, so state left over from the failed call
    // would show up here. The empty printed text shows that no old report is repeated.
    const ModelCall call = pattlik_test::two_variable_call();
    const long double logpost = pattlik_test::direct_scores(call).logpost(0);
    Outcome s = run(Export::secdb, call, 2), t = run(Export::thrdb, call, 2);
    EXPECT_EQ(s.rc, 1);
    EXPECT_EQ(t.rc, 1);
    EXPECT_EQ(s.printed, "");
    EXPECT_EQ(t.printed, "");
    EXPECT_TRUE(within_relative(s.out[0], pattlik_test::two_variable_score(), 1e-14L));
    EXPECT_TRUE(within_relative(t.out[0], logpost, 1e-14L));
}

// ---------------------------------------------------------------------------
// A pattern matrix that is not positive definite

struct NotPdCase {
    // Number of variables; the test derives the row count from it as 3 * p.
    int p;
    int order;  // leading order that fails
    const char *text;
};

// Each case is one matrix size together with the order at which the factorization has to stop. The
// report text belongs to the case because it quotes that order.
class NotPositiveDefinitePattern : public ::testing::TestWithParam<NotPdCase> {};

// Draw 2 of 3: compound symmetry 0.3 with the order-th diagonal entry -0.5, so
// that the leading minors below that order are positive.
TEST_P(NotPositiveDefinitePattern, FatalReportAbandonsTheCallAtThatDraw) {
    // The layout passed to random_call reads p variables, 3p rows, 2 patterns and 3 draws. The bad
    // draw is placed in the middle, so that one good draw comes before it and one after it.
    const NotPdCase c = GetParam();
    const ModelCall good = pattlik_test::random_call({c.p, 3 * c.p, 2, 3, 0, 0}, 71);
    // Taken from the call before its second draw is spoiled. Draw 1 is the same in both calls, so
    // its score here is still the right expectation for out[0].
    const DirectScores expected = pattlik_test::direct_scores(good);
    // A full p by p matrix stored by columns, starting with 0.3 everywhere, before the diagonal is
    // set.
    std::vector<double> bad(static_cast<std::size_t>(c.p) * c.p, 0.3);
    for (int i = 0; i < c.p; ++i) bad[i + i * c.p] = 1.0;
    // Diagonal entries lie p + 1 apart in column storage. For p = 3 and order 2 the index is 1 * 4
    // = 4, the entry in row 2 and column 2. The leading 2 by 2 minor is then 1 * -0.5 - 0.3 * 0.3
    // = -0.59, while the 1 by 1 minor is still 1.
    bad[(c.order - 1) * (c.p + 1)] = -0.5;
    ModelCall call = good;
    // Draws are numbered from 1 here, whereas the output is indexed from 0: draw 2 belongs to
    // out[1].
    pattlik_test::set_draw(call, 2, std::vector<double>(c.p, 0.0), bad);
    for (Export which : both_exports) {
        SCOPED_TRACE(export_name(which));
        Outcome o = run(which, call, 4);
        EXPECT_EQ(o.rc, 0);
        // Equality with a single report also shows that the failure is printed once, although the
        // call has two patterns and another draw to come.
        EXPECT_EQ(o.printed, c.text);
        // Scores are written draw by draw, so the one finished before the failure stays in the
        // output even though the call returns 0.
        EXPECT_TRUE(
            within_relative(o.out[0], pattlik_test::expected_score(which, expected, 0), 1e-12L));
        // This is the failing draw itself. The next element belongs to draw 3, which is valid but
        // is never reached, and the last lies beyond the three draws.
        EXPECT_EQ(o.out[1], untouched);
        EXPECT_EQ(o.out[2], untouched);
        EXPECT_EQ(o.out[3], untouched);
    }
    expect_good_calls_afterwards();
}

// The failing order varies between the first, a middle and the last one, so an index that is off
// by one shows up in the text. The cases with 12 and 40 variables do the same for larger matrices
// and two-digit orders; 35 of 40 stops with columns still left to factor.
INSTANTIATE_TEST_SUITE_P(
    Orders, NotPositiveDefinitePattern,
    ::testing::Values(
        NotPdCase{3, 1,
                  "\r\n *** FATAL    ERROR 2 from DLINDS.  The leading 1 by 1 submatrix of the\r\n"
                  " ***          input matrix is not positive definite.\r\n"},
        NotPdCase{3, 2, not_pd_order_2},
        NotPdCase{3, 3,
                  "\r\n *** FATAL    ERROR 2 from DLINDS.  The leading 3 by 3 submatrix of the\r\n"
                  " ***          input matrix is not positive definite.\r\n"},
        NotPdCase{
            12, 12,
            "\r\n *** FATAL    ERROR 2 from DLINDS.  The leading 12 by 12 submatrix of the\r\n"
            " ***          input matrix is not positive definite.\r\n"},
        NotPdCase{
            40, 35,
            "\r\n *** FATAL    ERROR 2 from DLINDS.  The leading 35 by 35 submatrix of the\r\n"
            " ***          input matrix is not positive definite.\r\n"}));

// A NaN pivot fails like a non-positive one.
TEST(NotPositiveDefinitePatternNaN, OffDiagonalNaNFailsAtOrderTwo) {
    // One draw of two variables is five numbers: the two means, then variance 1, the covariance
    // and variance 4. The first pivot is 1 and passes. The second is 4 minus the square of the NaN
    // covariance, hence NaN, and the report names order 2. A test for pivot <= 0 would be false
    // for NaN and let it through.
    ModelCall call = pattlik_test::two_variable_call();
    call.draws = {0, 0, 1, nan, 4};
    for (Export which : both_exports) {
        SCOPED_TRACE(export_name(which));
        Outcome o = run(which, call, 2);
        EXPECT_EQ(o.rc, 0);
        EXPECT_EQ(o.printed, not_pd_order_2);
        EXPECT_EQ(o.out[0], untouched);
    }
    expect_good_calls_afterwards();
}

// ---------------------------------------------------------------------------
// Patterns without variables or without rows

struct ShapeFault {
    // Becomes part of the test's name, so it has to be unique in the suite and consist of letters
    // and digits.
    const char *name;
    // Edits a fresh copy of the two-variable example, so a case states nothing but its difference
    // from a call that works.
    std::function<void(ModelCall &)> change;
    const char *text;
};

// These faults are reported by the matrix routines DLINDS and DMXTXF while a draw is being scored,
// unlike the RefusedCall cases, which are reported under the export's own name.
class PatternShapeFault : public ::testing::TestWithParam<ShapeFault> {};

// Some cases break only the second pattern. Its report comes after the first pattern has been
// accepted, and out[0] must still be untouched: the score of a draw is not written until all its
// patterns are done.
TEST_P(PatternShapeFault, TerminalReportAtTheFirstDraw) {
    ModelCall call = pattlik_test::two_variable_call();
    GetParam().change(call);
    for (Export which : both_exports) {
        SCOPED_TRACE(export_name(which));
        Outcome o = run(which, call, 2);
        EXPECT_EQ(o.rc, 0);
        EXPECT_EQ(o.printed, GetParam().text);
        EXPECT_EQ(o.out[0], untouched);
        EXPECT_EQ(o.out[1], untouched);
    }
    expect_good_calls_afterwards();
}

// The example has two patterns, the first with two variables and the second with one, which is
// where the NCA values come from. PATROW holds the first row of each pattern and one closing
// bound, so the rows of a pattern are the difference between neighbouring bounds.
INSTANTIATE_TEST_SUITE_P(
    Faults, PatternShapeFault,
    ::testing::Values(
        ShapeFault{"NoVariables", [](ModelCall &c) { c.patnvar[1] = 0; },
                   "\r\n *** TERMINAL ERROR 1 from DLINDS.  The order of the matrix must be\r\n"
                   " ***          positive while N = 0 is given.\r\n"},
        ShapeFault{"NegativeVariableCount", [](ModelCall &c) { c.patnvar[0] = -1; },
                   "\r\n *** TERMINAL ERROR 1 from DLINDS.  The order of the matrix must be\r\n"
                   " ***          positive while N = -1 is given.\r\n"},
        ShapeFault{
            "NoRowsInTheSecondPattern",
            [](ModelCall &c) {
                // The second pattern runs from bound 3 to bound 3, which is 3 - 3 = 0 rows, while
                // the first keeps its rows 1 and 2.
                c.patrow = {1, 3, 3};
            },
            "\r\n *** TERMINAL ERROR 1 from DMXTXF.  Both the number of rows and the number\r\n"
            " ***          of columns of the input matrix have to be positive while NRA = \r\n"
            " ***          0 and NCA = 1 are given.\r\n"},
        ShapeFault{
            "HalfARowInTheFirstPattern",
            [](ModelCall &c) {
                // From 1 to 1.5 is half a row. The report gives NRA = 0, so a fraction of a row
                // counts as none and is not rounded up.
                c.patrow = {1, 1.5, 4};
            },
            "\r\n *** TERMINAL ERROR 1 from DMXTXF.  Both the number of rows and the number\r\n"
            " ***          of columns of the input matrix have to be positive while NRA = \r\n"
            " ***          0 and NCA = 2 are given.\r\n"},
        ShapeFault{
            "NegativeRowCount",
            [](ModelCall &c) {
                // The first pattern gets 1 - 3 = -2 rows, and the report shows the negative number
                // as it is. The second pattern would have 4 - 1 = 3 rows but is never reached.
                c.patrow = {3, 1, 4};
            },
            "\r\n *** TERMINAL ERROR 1 from DMXTXF.  Both the number of rows and the number\r\n"
            " ***          of columns of the input matrix have to be positive while NRA = \r\n"
            " ***          -2 and NCA = 2 are given.\r\n"}),
    [](const ::testing::TestParamInfo<ShapeFault> &case_info) {
        // Without this generator the cases would be listed by index only.
        return std::string(case_info.param.name);
    });

// With no variables at all there is no pattern to score, and the prior's
// outer product has no columns.
TEST(PriorShapeFault, NoVariables) {
    // PATROW holds just the closing bound, since there are no patterns. A draw of no variables has
    // no columns either, yet one element is supplied for it.
    ModelCall call;
    call.nobs = 0;
    call.nvar = 0;
    call.npat = 0;
    call.ndraw = 1;
    call.patrow = {1};
    call.draws = {0.0};
    Outcome s = run(Export::secdb, call, 2);
    EXPECT_EQ(s.rc, 1);
    EXPECT_EQ(s.printed, "");
    EXPECT_EQ(s.out[0], 0.0);
    // The comparison above accepts either sign of zero, because -0.0 == 0.0 is true. The sign bit
    // pins the result to -0.0, which is what -0.5 times an empty sum gives.
    EXPECT_TRUE(std::signbit(s.out[0]));
    // The same call fails here because thrdb goes on to the prior, whose matrix has one row and no
    // columns.
    Outcome t = run(Export::thrdb, call, 2);
    EXPECT_EQ(t.rc, 0);
    EXPECT_EQ(t.printed,
              "\r\n *** TERMINAL ERROR 1 from DMXTXF.  Both the number of rows and the number\r\n"
              " ***          of columns of the input matrix have to be positive while NRA = \r\n"
              " ***          1 and NCA = 0 are given.\r\n");
    EXPECT_EQ(t.out[0], untouched);
    expect_good_calls_afterwards();
}

// ---------------------------------------------------------------------------
// Ill-conditioned matrices: a warning, and the draw is scored

struct ConditionCase {
    // Beyond 1 this is the larger entry, as in the 2^60 case, and the condition number is then
    // small itself instead of its reciprocal.
    double small;       // the covariance is diag(1, small)
    const char *rcond;  // nullptr: no report
};

// Each case checks both sides of a warning: the text that is printed, and that the score is still
// written and the call returns 1.
class IllConditionedPattern : public ::testing::TestWithParam<ConditionCase> {};

TEST_P(IllConditionedPattern, WarnsAndScores) {
    const ConditionCase c = GetParam();
    // Two variables, 8 rows, one pattern and two draws. The data are stored by columns, so
    // ydata[0] and ydata[8] are the two variables of row 1.
    ModelCall call = pattlik_test::random_call({2, 8, 1, 2, 0, 0}, 81);
    // The mean of draw 2 is copied from row 1 before the next line changes the data.
    pattlik_test::set_draw(call, 2, {call.ydata[0], call.ydata[8]}, {1, 0, 0, c.small});
    // Keeps variable 2 within about 2e-8 of its mean in draw 2. With the variance 2^-53 a
    // deviation of 1e-8 adds 1e-16 / 1.11e-16, about 0.9, so the quadratic terms do not swamp the
    // rest of the score. The first pass shifts ydata[8] itself, and later rows build on the
    // shifted value: their deviations run -1, -1, 0, -2, -1, 0, -2, -1 times 1e-8.
    for (int i = 0; i < 8; ++i) call.ydata[i + 8] = call.ydata[8] + (i % 3 - 1) * 1e-8;
    call.patvar = {1, 2};
    call.patnvar = {2};
    // Has to follow all changes to the call, since draw 1 is scored on the altered data too.
    const DirectScores expected = pattlik_test::direct_scores(call);
    Outcome o = run(Export::secdb, call, 3);
    EXPECT_EQ(o.rc, 1);
    EXPECT_EQ(o.printed, c.rcond ? ill_conditioned(c.rcond) : std::string());
    EXPECT_TRUE(within_relative(o.out[0], expected.loglik[0], 1e-12L));
    EXPECT_TRUE(within_relative(o.out[1], expected.loglik[1], 1e-12L));
    EXPECT_EQ(o.out[2], untouched);
    // thrdb meets the same matrix twice: in the pattern and in the prior.
    Outcome t = run(Export::thrdb, call, 3);
    // Two warnings in one draw still count as success. The expected text is the same report twice,
    // with nothing between the two.
    EXPECT_EQ(t.rc, 1);
    EXPECT_EQ(t.printed,
              c.rcond ? ill_conditioned(c.rcond) + ill_conditioned(c.rcond) : std::string());
    EXPECT_TRUE(within_relative(t.out[1], expected.logpost(1), 1e-12L));
}

// For diag(1, s) the reciprocal condition number is the smaller entry divided by the larger: 2^-53
// gives 1.11e-16, and 2^60 gives 1 / 2^60 = 8.67e-19. The cases 2^-52 and 2^-51 enclose the
// threshold: the first, which equals the double epsilon, still warns, and the second, twice as
// large, is silent.
INSTANTIATE_TEST_SUITE_P(Diagonals, IllConditionedPattern,
                         ::testing::Values(ConditionCase{0x1p-53, "1.110223024625157D-16"},
                                           ConditionCase{0x1p-52, "2.220446049250313D-16"},
                                           ConditionCase{0x1p-51, nullptr},
                                           ConditionCase{0x1p60, "8.673617379884035D-19"}));

// The single pattern observes only variable 1, whose variance is 1, so its 1 by 1 block is
// perfectly conditioned and secdb prints nothing. The prior needs the whole matrix diag(1, 2^-53)
// and gives the warning. This time the affected draw is the first, so the score of draw 2 shows
// that the loop goes on after a warning.
TEST(IllConditionedPrior, WarnsOnlyInThePriorAndScores) {
    ModelCall call = pattlik_test::random_call({2, 8, 1, 2, 0, 0}, 82);
    call.patnvar = {1};
    call.patvar = {1};
    pattlik_test::set_draw(call, 1, {0.5, -0.5}, {1, 0, 0, 0x1p-53});
    const DirectScores expected = pattlik_test::direct_scores(call);
    Outcome s = run(Export::secdb, call, 3);
    EXPECT_EQ(s.rc, 1);
    EXPECT_EQ(s.printed, "");
    Outcome t = run(Export::thrdb, call, 3);
    EXPECT_EQ(t.rc, 1);
    EXPECT_EQ(t.printed, ill_conditioned("1.110223024625157D-16"));
    EXPECT_TRUE(within_relative(t.out[0], expected.logpost(0), 1e-12L));
    EXPECT_TRUE(within_relative(t.out[1], expected.logpost(1), 1e-12L));
    EXPECT_EQ(t.out[2], untouched);
}

// ---------------------------------------------------------------------------
// A full covariance that is not positive definite while every pattern block is

TEST(NotPositiveDefiniteCovariance, OnlyThePriorFails) {
    // Two variables, 10 rows, two patterns and three draws.
    ModelCall call = pattlik_test::random_call({2, 10, 2, 3, 0, 0}, 91);
    // Pattern 1 observes variable 1, pattern 2 variable 2.
    call.patnvar = {1, 1};
    // PATVAR has one row per pattern and is stored by columns, so these two values are the first
    // observed variable of pattern 1 and of pattern 2.
    call.patvar = {1, 2};
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 2; ++j) call.ydata[i + j * 10] = std::cos(1.0 + i + 3.0 * j);
    // Computed while all three covariances are still valid; it supplies the log posterior expected
    // for draw 1.
    const DirectScores before = pattlik_test::direct_scores(call);
    // The determinant is 1 * 1 - 2 * 2 = -3, so the full matrix is indefinite. Each pattern sees
    // only a diagonal entry, which is 1, and can be scored.
    pattlik_test::set_draw(call, 2, {0.25, -0.25}, {1, 2, 2, 1});
    // Only the reference model gets the copy without mu0, and only its log-likelihoods are used.
    // Both exports are still called with the complete prior.
    ModelCall likelihood_only = call;
    likelihood_only.mu0.clear();
    const DirectScores expected = pattlik_test::direct_scores(likelihood_only);

    // All three draws succeed, the second one included, because secdb never factors the full
    // covariance.
    Outcome s = run(Export::secdb, call, 4);
    EXPECT_EQ(s.rc, 1);
    EXPECT_EQ(s.printed, "");
    for (std::size_t r = 0; r < 3; ++r)
        EXPECT_TRUE(within_relative(s.out[r], expected.loglik[r], 1e-12L));
    EXPECT_EQ(s.out[3], untouched);

    Outcome t = run(Export::thrdb, call, 4);
    EXPECT_EQ(t.rc, 0);
    EXPECT_EQ(t.printed, not_pd_order_2);
    EXPECT_TRUE(within_relative(t.out[0], before.logpost(0), 1e-12L));
    // The likelihood of this draw can be computed, as secdb has just shown, but a draw whose prior
    // fails leaves no partial score.
    EXPECT_EQ(t.out[1], untouched);
    EXPECT_EQ(t.out[2], untouched);
    EXPECT_EQ(t.out[3], untouched);
    expect_good_calls_afterwards();
}

// ---------------------------------------------------------------------------
// Broken preconditions, refused before the first draw

struct Refusal {
    const char *name;
    std::function<void(ModelCall &)> change;
    const char *text;  // "CALLER" stands for the export's name
};

// Works on its own copy of the text and searches from the start again after each replacement, so
// it ends only because no export name contains the key. The lines are not wrapped anew: the breaks
// written in a case have to hold for both names.
std::string for_caller(std::string text, Export which) {
    const std::string key = "CALLER";
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key))
        text.replace(at, key.size(), export_name(which));
    return text;
}

// A refusal differs from the failures above in that it is decided before any draw is scored, so
// not even the first output element may change.
class RefusedCall : public ::testing::TestWithParam<Refusal> {};

// The two-variable example with two draws.
ModelCall refusal_base() {
    ModelCall call = pattlik_test::two_variable_call();
    call.ndraw = 2;
    // Stored by columns with one row per draw, so neighbouring values belong to different draws:
    // draw 1 is means 0, 0 with 1, 0, 4, and draw 2 is means 0.5, 0 with 2, 0.5, 3.
    call.draws = {0, 0.5, 0, 0, 1, 2, 0, 0.5, 4, 3};
    return call;
}

TEST_P(RefusedCall, TerminalReportFromTheExportAndNothingWritten) {
    ModelCall call = refusal_base();
    GetParam().change(call);
    for (Export which : both_exports) {
        SCOPED_TRACE(export_name(which));
        // Three elements for two draws, so the loop below also covers one element past the last
        // draw.
        Outcome o = run(which, call, 3);
        EXPECT_EQ(o.rc, 0);
        EXPECT_EQ(o.printed, for_caller(GetParam().text, which));
        for (double v : o.out) EXPECT_EQ(v, untouched);
    }
    expect_good_calls_afterwards();
}

// The 32-bit cases sit right at the limits: 2147483648 is 2^31, one above the largest value, and
// -2147483649 is one below the smallest; a double holds both exactly. In the address space case
// NVAR = 2e9 passes the count check, but a draw then has about 2e18 packed covariances, and two
// draws of 8-byte values need 3.2e19 bytes, more than 2^64.
INSTANTIATE_TEST_SUITE_P(
    Preconditions, RefusedCall,
    ::testing::Values(
        Refusal{"NaNRowCount", [](ModelCall &c) { c.nobs = nan; },
                "\r\n *** TERMINAL ERROR 1 from CALLER.  The count NOBS = NAN is not a number\r\n"
                " ***          within the 32-bit signed integer range.\r\n"},
        Refusal{
            "DrawCountBeyond32Bits", [](ModelCall &c) { c.ndraw = 3e9; },
            "\r\n *** TERMINAL ERROR 1 from CALLER.  The count NDRAW = 3.000000000000000D+09\r\n"
            " ***          is not a number within the 32-bit signed integer range.\r\n"},
        Refusal{
            "NegativeDrawCountBeyond32Bits", [](ModelCall &c) { c.ndraw = -3e9; },
            "\r\n *** TERMINAL ERROR 1 from CALLER.  The count NDRAW = -3.000000000000000D+09\r\n"
            " ***          is not a number within the 32-bit signed integer range.\r\n"},
        Refusal{"RowCountJustAbove32Bits", [](ModelCall &c) { c.nobs = 2147483648.0; },
                "\r\n *** TERMINAL ERROR 1 from CALLER.  The count NOBS = 2.147483648000000D+09\r\n"
                " ***          is not a number within the 32-bit signed integer range.\r\n"},
        Refusal{
            "PatternCountJustBelow32Bits", [](ModelCall &c) { c.npat = -2147483649.0; },
            "\r\n *** TERMINAL ERROR 1 from CALLER.  The count NPAT = -2.147483649000000D+09\r\n"
            " ***          is not a number within the 32-bit signed integer range.\r\n"},
        Refusal{"NaNVariableCount", [](ModelCall &c) { c.patnvar[1] = nan; },
                "\r\n *** TERMINAL ERROR 1 from CALLER.  The count PATNVAR(2) = NAN is not a\r\n"
                " ***          number within the 32-bit signed integer range.\r\n"},
        Refusal{"InfiniteBound", [](ModelCall &c) { c.patrow[2] = -inf; },
                "\r\n *** TERMINAL ERROR 1 from CALLER.  The count PATROW(3) = -INF is not a\r\n"
                " ***          number within the 32-bit signed integer range.\r\n"},
        Refusal{"MoreVariablesThanNvar", [](ModelCall &c) { c.patnvar[1] = 3; },
                "\r\n *** TERMINAL ERROR 2 from CALLER.  Pattern 2 observes 3 variables, more\r\n"
                " ***          than NVAR = 2.\r\n"},
        Refusal{
            "VariableZero", [](ModelCall &c) { c.patvar[0] = 0; },
            "\r\n *** TERMINAL ERROR 3 from CALLER.  PATVAR(1,1) = 0 is not a variable number\r\n"
            " ***          from 1 to NVAR = 2.\r\n"},
        Refusal{
            "VariableAboveNvar", [](ModelCall &c) { c.patvar[1] = 3; },
            "\r\n *** TERMINAL ERROR 3 from CALLER.  PATVAR(2,1) = 3 is not a variable number\r\n"
            " ***          from 1 to NVAR = 2.\r\n"},
        Refusal{"VariablesDescending",
                [](ModelCall &c) {
                    // With two patterns stored by columns, the variables of pattern 1 are elements
                    // 0 and 2, not 0 and 1. Pattern 1 now reads 2, 1.
                    c.patvar[0] = 2;
                    c.patvar[2] = 1;
                },
                "\r\n *** TERMINAL ERROR 4 from CALLER.  PATVAR(1,2) = 1 does not exceed the\r\n"
                " ***          variable number before it, 2.\r\n"},
        Refusal{"VariableRepeated", [](ModelCall &c) { c.patvar[0] = 2; },
                "\r\n *** TERMINAL ERROR 4 from CALLER.  PATVAR(1,2) = 2 does not exceed the\r\n"
                " ***          variable number before it, 2.\r\n"},
        Refusal{"RowsBeyondNobs",
                [](ModelCall &c) {
                    // Pattern 2 runs from row 3 to row 5 - 1 = 4, one more than the three rows
                    // there are.
                    c.patrow = {1, 3, 5};
                },
                "\r\n *** TERMINAL ERROR 5 from CALLER.  Rows 3 to 4 of pattern 2 lie outside\r\n"
                " ***          rows 1 to NOBS = 3.\r\n"},
        Refusal{"RowZero",
                [](ModelCall &c) {
                    // Pattern 1 covers rows 0 to 1. Pattern 2 keeps rows 2 to 3, which are valid,
                    // so the lower bound alone is at fault.
                    c.patrow = {0, 2, 4};
                },
                "\r\n *** TERMINAL ERROR 5 from CALLER.  Rows 0 to 1 of pattern 1 lie outside\r\n"
                " ***          rows 1 to NOBS = 3.\r\n"},
        Refusal{"SizesBeyondTheAddressSpace", [](ModelCall &c) { c.nvar = 2e9; },
                "\r\n *** TERMINAL ERROR 6 from CALLER.  The arrays of NOBS = 3, NVAR =\r\n"
                " ***          2000000000, NPAT = 2 and NDRAW = 2 exceed the address space.\r\n"}),
    [](const ::testing::TestParamInfo<Refusal> &case_info) {
        return std::string(case_info.param.name);
    });

// The count checks come before the draw count is looked at.
// Storage for a hundred million variables cannot be had: the export says so
// in its own report and writes nothing.
TEST(StorageFault, TerminalReportFromTheExport) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer ends the process on a failed allocation instead of throwing";
#endif
    // A single draw of 1e8 variables has about 5e15 packed covariances, some 4e16 bytes. That is
    // below 2^64, so the size check passes and the allocation is what fails. The arrays supplied
    // here hold one element each, so the call has to fail before it reads them at their nominal
    // size.
    ModelCall call;
    call.nvar = 1e8;
    call.ndraw = 1;
    call.draws = {0.0};
    call.patrow = {1};
    call.mu0 = {0.0};
    call.lambda0 = {0.0};
    for (Export which : both_exports) {
        SCOPED_TRACE(export_name(which));
        Outcome o = run(which, call, 2);
        EXPECT_EQ(o.rc, 0);
        EXPECT_EQ(
            o.printed,
            for_caller(
                "\r\n *** TERMINAL ERROR 7 from CALLER.  The working storage of the call cannot\r\n"
                " ***          be allocated.\r\n",
                which));
        for (double v : o.out) EXPECT_EQ(v, untouched);
    }
    expect_good_calls_afterwards();
}

// Holds two conditions at once: a NaN row count, which is refused, and no draws, which alone would
// succeed silently. The refusal must win.
TEST(PatternChecks, CountChecksComeFirst) {
    ModelCall call = refusal_base();
    call.nobs = nan;
    call.ndraw = 0;
    for (Export which : both_exports) {
        SCOPED_TRACE(export_name(which));
        Outcome o = run(which, call, 1);
        EXPECT_EQ(o.rc, 0);
        EXPECT_EQ(o.printed,
                  for_caller("\r\n *** TERMINAL ERROR 1 from CALLER.  The count NOBS = NAN is "
                             "not a number\r\n ***          within the 32-bit signed "
                             "integer range.\r\n",
                             which));
        EXPECT_EQ(o.out[0], untouched);
    }
}

// The pattern checks wait for a draw to score.
TEST(PatternChecks, WaitForADrawToScore) {
    // The same zero variable number is refused with error 3 when there are draws, as the
    // VariableZero case shows. With none, the call returns 1 and prints nothing.
    ModelCall call = refusal_base();
    call.patvar[0] = 0;
    call.ndraw = 0;
    for (Export which : both_exports) {
        SCOPED_TRACE(export_name(which));
        Outcome o = run(which, call, 1);
        EXPECT_EQ(o.rc, 1);
        EXPECT_EQ(o.printed, "");
        EXPECT_EQ(o.out[0], untouched);
    }
}

}  // namespace
