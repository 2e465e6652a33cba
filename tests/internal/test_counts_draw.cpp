// Reading counts and patterns, unpacking draws, forming residuals.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "eval/counts.h"
#include "eval/draw.h"
#include "eval/patterns.h"
#include "reference/kit.h"
#include "report/kit_reports.h"
#include "support/capture.h"

namespace {

// The lower layers return refusals; the exports print them under their name.
bool printed(const char *caller, const pattlik::Refusal &refusal) {
    // A Refusal tests true when something was refused, so accepted input prints nothing and the
    // negated result below reads as success.
    if (refusal) pattlik::report_refusal(caller, refusal);
    return !refusal;
}
bool read_counts_reporting(const char *caller, const pattlik::CallArgs &args,
                           pattlik::Counts &counts) {
    return printed(caller, pattlik::read_counts(args, counts));
}
bool read_patterns_reporting(const char *caller, const pattlik::CallArgs &args,
                             const pattlik::Counts &counts, pattlik::PatternTable &table) {
    return printed(caller, pattlik::read_patterns(args, counts, table));
}
bool shapes_fit_reporting(const char *caller, const pattlik::Counts &counts,
                          const pattlik::PatternTable &table) {
    return printed(caller, pattlik::shapes_fit(counts, table));
}

// Names parameterised cases after their `name` field.
struct CaseName {
    // The call operator is a template so that one functor serves any case struct with a `name`.
    // GoogleTest accepts only letters, digits and underscores in these names and needs them
    // distinct within a suite.
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &param_info) const {
        return param_info.param.name;
    }
};

const double nan_value = std::numeric_limits<double>::quiet_NaN();
const double inf_value = std::numeric_limits<double>::infinity();
// Outputs are filled with this beforehand, so an element that still equals it was not written. It
// has to be an ordinary number, since a NaN would never compare equal to itself.
const double sentinel = -12345.678;

// ---------------------------------------------------------------------------
// Counts.

struct CountCase {
    double value;
    bool readable;
    // Compared only when `readable` is true; the unreadable cases hold 0 as a filler.
    int expected;
};

const CountCase count_cases[] = {
    {3.9, true, 3},
    {-3.9, true, -3},
    {2.7, true, 2},
    {-0.5, true, 0},
    {0.0, true, 0},
    {-0.0, true, 0},
    {1.0, true, 1},
    {2147483647.0, true, 2147483647},
    {2147483647.9, true, 2147483647},
    {-2147483648.0, true, -2147483647 - 1},
    {-2147483648.9, true, -2147483647 - 1},
    {2147483648.0, false, 0},
    {-2147483649.0, false, 0},
    {1e300, false, 0},
    {-1e300, false, 0},
    {nan_value, false, 0},
    {-nan_value, false, 0},
    {inf_value, false, 0},
    {-inf_value, false, 0},
};

// GoogleTest finds this function by argument-dependent lookup and prints the value in failure
// messages, where it would otherwise dump the bytes of the struct.
void PrintTo(const CountCase &c, std::ostream *os) { *os << c.value; }

class ReadCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(ReadCount, TruncatesTowardZeroWithinInt32) {
    const CountCase &c = GetParam();
    volatile double value = c.value;  // keep the conversion at run time
    // No case expects 77, so a call that reports success without storing a result fails the
    // comparison.
    int out = 77;
    EXPECT_EQ(pattlik::read_count(value, out), c.readable) << c.value;
    if (c.readable) {
        EXPECT_EQ(out, c.expected) << c.value;
    }
}

INSTANTIATE_TEST_SUITE_P(Values, ReadCount, ::testing::ValuesIn(count_cases));

// Holds a rounding mode for one scope. The destructor sets round-to-nearest, not the mode found at
// construction, so guards do not nest. It also runs when an ASSERT leaves the test early, which
// keeps a changed mode from reaching later tests.
class RoundingModeGuard {
public:
    explicit RoundingModeGuard(int mode) { std::fesetround(mode); }
    ~RoundingModeGuard() { std::fesetround(FE_TONEAREST); }
    RoundingModeGuard(const RoundingModeGuard &) = delete;
    RoundingModeGuard &operator=(const RoundingModeGuard &) = delete;
};

// A conversion that followed the current mode would turn 2.7 into 3 under FE_UPWARD and -0.5 into
// -1 under FE_DOWNWARD, so the same table must hold under each mode.
TEST(ReadCountRounding, TruncatesWhateverTheModeAndLeavesItAsFound) {
    for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        // Results are gathered while the mode is changed and compared only after the guard is
        // gone, so that the comparisons and the printing of values run in the usual mode.
        std::vector<int> got;
        std::vector<bool> readable;
        int mode_after = -1;
        {
            RoundingModeGuard guard(mode);
            ASSERT_EQ(std::fegetround(), mode);
            for (const CountCase &c : count_cases) {
                volatile double value = c.value;
                int out = 77;
                readable.push_back(pattlik::read_count(value, out));
                got.push_back(out);
            }
            // Read inside the guard's scope, because its destructor would hide a mode that
            // read_count had changed.
            mode_after = std::fegetround();
        }
        EXPECT_EQ(mode_after, mode);
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(readable[i], count_cases[i].readable)
                << count_cases[i].value << " mode " << mode;
            if (count_cases[i].readable) {
                EXPECT_EQ(got[i], count_cases[i].expected)
                    << count_cases[i].value << " mode " << mode;
            }
        }
    }
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

bool starts_with(const std::string &text, const std::string &prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The search resumes one character after the start of each match, so overlapping matches count
// too: "aa" occurs twice in "aaa".
std::size_t occurrences(const std::string &text, const std::string &what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// One terminal report from `caller` with `code`, in the usual frame.
void expect_terminal(const std::string &text, int code, const char *caller) {
    const std::string head =
        std::string("\r\n *** TERMINAL ERROR ") + std::to_string(code) + " from " + caller + ".  ";
    EXPECT_TRUE(starts_with(text, head)) << text;
    // The prefix check sees only the front of the text; the count rules out a second report
    // further on.
    EXPECT_EQ(occurrences(text, " *** TERMINAL"), 1u) << text;
    EXPECT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

TEST(ReadCounts, EachUnreadableCountRefused) {
    const char *names[] = {"NOBS", "NVAR", "NPAT", "NDRAW"};
    for (int bad = 0; bad < 4; ++bad) {
        double values[4] = {10.9, 3.2, 2.0, 4.5};
        // The loop alternates the two kinds of unreadable value: NOBS and NPAT get 3e9, beyond 32
        // bits, while NVAR and NDRAW get NaN. The other three counts stay readable, so the name
        // found in the report must be that of the bad one.
        values[bad] = bad % 2 ? nan_value : 3e9;
        pattlik::CallArgs args{};
        args.nobs = &values[0];
        args.nvar = &values[1];
        args.npat = &values[2];
        args.ndraw = &values[3];
        pattlik::Counts counts;
        // Starts as the opposite of the expected result, so the test fails if the call inside the
        // capture does not assign it.
        bool ok = true;
        std::string text = pattlik_test::capture_stdout(
            [&] { ok = read_counts_reporting("thrdb", args, counts); });
        EXPECT_FALSE(ok) << names[bad];
        expect_terminal(text, 1, "thrdb");
        EXPECT_NE(text.find(names[bad]), std::string::npos) << text;
    }
    // Reading checks only that a count can be represented. The fractions are cut off and the
    // negative NPAT passes through as -2 without a report.
    double values[4] = {10.9, 3.2, -2.0, 4.5};
    pattlik::CallArgs args{};
    args.nobs = &values[0];
    args.nvar = &values[1];
    args.npat = &values[2];
    args.ndraw = &values[3];
    pattlik::Counts counts;
    bool ok = false;
    EXPECT_EQ(
        pattlik_test::capture_stdout([&] { ok = read_counts_reporting("secdb", args, counts); }),
        "");
    EXPECT_TRUE(ok);
    EXPECT_EQ(counts.q, 10);
    EXPECT_EQ(counts.p, 3);
    EXPECT_EQ(counts.g, -2);
    EXPECT_EQ(counts.draws, 4);
}

// ---------------------------------------------------------------------------
// Draws and residuals.

TEST(ClearSigma, ZeroesAllElements) {
    // The two elements past the 3 x 3 matrix stay at the sentinel unless the function writes
    // beyond its end.
    std::vector<double> sigma(9 + 2, sentinel);
    pattlik::clear_sigma(sigma.data(), 3);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(sigma[static_cast<std::size_t>(i)], 0.0) << i;
    // The comparison with 0.0 above also accepts -0.0, so the sign is checked separately on the
    // middle element.
    EXPECT_FALSE(std::signbit(sigma[4]));
    EXPECT_EQ(sigma[9], sentinel);
    EXPECT_EQ(sigma[10], sentinel);

    // An order of zero or below must write nothing, not even the first element.
    for (int p : {0, -1, -5}) {
        double cell[1] = {sentinel};
        pattlik::clear_sigma(cell, p);
        EXPECT_EQ(cell[0], sentinel) << p;
    }
}

TEST(UnpackDraw, ThreeVariables) {
    // One draw; the three columns after the nine are never read.
    const std::vector<double> draws = {1, 2, 3, 4, 5, 6, 7, 8, 9, nan_value, nan_value, nan_value};
    std::vector<double> mu(3, sentinel), sigma(9, sentinel);
    pattlik::clear_sigma(sigma.data(), 3);
    pattlik::unpack_draw(draws.data(), 1, 0, 3, mu.data(), sigma.data());
    EXPECT_EQ(mu, (std::vector<double>{1, 2, 3}));
    // The covariance columns of a draw hold the upper triangle column by column: 4, then 5 and 6,
    // then 7, 8 and 9. They land in a 3 x 3 matrix stored by columns, and the zeros below the
    // diagonal come from clear_sigma, not from unpack_draw.
    EXPECT_EQ(sigma, (std::vector<double>{4, 0, 0, 5, 6, 0, 7, 8, 9}));
}

TEST(UnpackDraw, OneVariable) {
    const std::vector<double> draws = {0.5, 1.5, -2.0, 2.5, nan_value, nan_value};  // M = 2
    double mu[1] = {sentinel}, sigma[1] = {sentinel};
    // Draws are counted from 0 here, so this reads the second of two: the mean at offset 1 is 1.5
    // and the variance at offset 1 + 2 = 3 is 2.5.
    pattlik::unpack_draw(draws.data(), 2, 1, 1, mu, sigma);
    EXPECT_EQ(mu[0], 1.5);
    EXPECT_EQ(sigma[0], 2.5);
}

TEST(UnpackDraw, ThirdOfFourDrawsReadWithStrideM) {
    // Two variables take 2 means and 3 covariances, hence 5 columns. The 2 extra columns stay NaN
    // and would show up in the results if they were read.
    const int m = 4, p = 2, columns = p + p * (p + 1) / 2, extra = 2;
    std::vector<double> draws(static_cast<std::size_t>(m) * (columns + extra), nan_value);
    // Each element holds 100 plus its own offset, so an unpacked value tells where it was read
    // from.
    for (int k = 0; k < m * columns; ++k) draws[static_cast<std::size_t>(k)] = 100.0 + k;
    std::vector<double> mu(2, sentinel), sigma(4, sentinel);
    pattlik::clear_sigma(sigma.data(), p);
    pattlik::unpack_draw(draws.data(), m, 2, p, mu.data(), sigma.data());
    // Draw 3 lies at element offsets 2, 6, 10, 14, 18.
    EXPECT_EQ(mu, (std::vector<double>{102, 106}));
    EXPECT_EQ(sigma, (std::vector<double>{110, 0, 114, 118}));
}

TEST(UnpackDraw, CopiesBitsAndLeavesTheLowerTriangleAlone) {
    const int p = 2;
    double payload_nan;
    const std::uint64_t bits = 0x7ff8000000012345ULL;
    std::memcpy(&payload_nan, &bits, sizeof bits);
    // These values show whether the copy is exact: negative zeros, a NaN with a payload, the
    // smallest subnormal and an infinity. Arithmetic on the way could change the sign, the payload
    // or the tiny value.
    const double draws[5] = {-0.0, payload_nan, 0x1p-1074, -inf_value, -0.0};
    // clear_sigma is left out on purpose of the call sequence here, so the 42 below the diagonal
    // shows that unpack_draw does not touch that element.
    double mu[2], sigma[4] = {sentinel, 42.0, sentinel, sentinel};
    pattlik::unpack_draw(draws, 1, 0, p, mu, sigma);
    const double expected_mu[2] = {draws[0], draws[1]};
    const double expected_sigma[4] = {draws[2], 42.0, draws[3], draws[4]};
    // Bytes are compared because a NaN differs from itself under == and -0.0 equals 0.0.
    EXPECT_EQ(std::memcmp(mu, expected_mu, sizeof mu), 0);
    EXPECT_EQ(std::memcmp(sigma, expected_sigma, sizeof sigma), 0);
}

TEST(UnpackDraw, LaterDrawOverwritesTheUpperTriangle) {
    const int m = 2, p = 3;
    std::vector<double> draws(static_cast<std::size_t>(m) * 9);
    for (int c = 0; c < 9; ++c) {
        // The two draws are interleaved: column c holds c + 1 for the first draw and its negative
        // for the second, so a value left over from the first draw would show by its sign.
        draws[static_cast<std::size_t>(c) * m] = c + 1.0;
        draws[static_cast<std::size_t>(c) * m + 1] = -(c + 1.0);
    }
    std::vector<double> mu(3), sigma(9);
    pattlik::clear_sigma(sigma.data(), p);
    pattlik::unpack_draw(draws.data(), m, 0, p, mu.data(), sigma.data());
    // No second clear_sigma is needed between draws. Unpacking replaces the whole upper triangle
    // and leaves the zeros below it, so one clear serves a run of draws of the same order.
    pattlik::unpack_draw(draws.data(), m, 1, p, mu.data(), sigma.data());
    EXPECT_EQ(mu, (std::vector<double>{-1, -2, -3}));
    EXPECT_EQ(sigma, (std::vector<double>{-4, 0, 0, -5, -6, 0, -7, -8, -9}));
}

TEST(FormResid, DataMinusMeanOverAllRowsAndVariables) {
    const int q = 3, p = 2;
    const std::vector<double> ydata = {1.5, 2.5, nan_value, 10.0, inf_value, -4.0};
    const std::vector<double> ydata_before = ydata;
    const double mu[2] = {0.25, -2.0};
    // The extra element at the end catches a write past the q x p residuals.
    std::vector<double> resid(static_cast<std::size_t>(q) * p + 1, sentinel);
    pattlik::kit::formresid(ydata.data(), q, p, mu, resid.data());
    EXPECT_EQ(resid[0], 1.25);
    EXPECT_EQ(resid[1], 2.25);
    EXPECT_TRUE(std::isnan(resid[2]));
    // Data and residuals are stored by columns, so element 3 is row 1 of variable 2: 10 - (-2) =
    // 12.
    EXPECT_EQ(resid[3], 12.0);
    EXPECT_EQ(resid[4], inf_value);
    EXPECT_EQ(resid[5], -2.0);
    EXPECT_EQ(resid[6], sentinel);
    EXPECT_EQ(std::memcmp(ydata.data(), ydata_before.data(), ydata.size() * sizeof(double)), 0);
}

TEST(FormResid, NothingWrittenWithoutRowsOrVariables) {
    const double ydata[1] = {1.0}, mu[1] = {0.5};
    for (int q : {0, -2, 1})
        for (int p : {0, -1, 1}) {
            // Skips the one pair with both a row and a variable; the other eight must leave the
            // output alone.
            if (q > 0 && p > 0) continue;
            double resid[1] = {sentinel};
            pattlik::kit::formresid(ydata, q, p, mu, resid);
            EXPECT_EQ(resid[0], sentinel) << q << " " << p;
        }
}

// ---------------------------------------------------------------------------
// Patterns.

struct PatternInput {
    int q, p;
    std::vector<double> patrow;   // g + 1
    std::vector<double> patnvar;  // g
    std::vector<double> patvar;   // g x columns, leading dimension g
};

// The result points into the vectors of `in`, so it can be used only while `in` lives and its
// vectors are not resized. The counts are not set here; they come from counts_of.
pattlik::CallArgs args_of(const PatternInput &in) {
    pattlik::CallArgs args{};
    args.patrow = in.patrow.data();
    args.patnvar = in.patnvar.data();
    args.patvar = in.patvar.data();
    return args;
}

pattlik::Counts counts_of(const PatternInput &in) {
    pattlik::Counts counts;
    counts.q = in.q;
    counts.p = in.p;
    // The number of patterns follows from the length of `patnvar`, so the two cannot disagree in a
    // case.
    counts.g = static_cast<int>(in.patnvar.size());
    counts.draws = 1;
    return counts;
}

struct RefusalCase {
    const char *name;
    const char *caller;
    PatternInput input;
    // In the table below, 1 stands for a value or row count that cannot be read as a 32-bit
    // integer, 2 for more variables than p, 3 for a variable outside 1 to p, 4 for variables not
    // strictly ascending, and 5 for rows outside 1 to q.
    int code;
};

std::vector<RefusalCase> refusal_cases() {
    const double x = nan_value;
    // Inputs are q, p, `patrow`, `patnvar` and `patvar`. Each pattern ends one row before the next
    // entry of `patrow`, so {3, 6} means rows 3 to 5 and exceeds q = 4. The order check sees
    // truncated values: 2.2 and 2.9 both become 2. In {-2e9, 2e9} each end fits 32 bits but the
    // difference of 4e9 does not. The variable 4294967297 is 2^32 + 1, which would pass as 1 if it
    // were wrapped to 32 bits.
    return {
        {"more_variables_than_p", "secdb", {4, 2, {1, 5}, {3}, {1, 2, 2}}, 2},
        {"variable_zero", "secdb", {4, 2, {1, 5}, {2}, {0, 1}}, 3},
        {"variable_above_p", "thrdb", {4, 2, {1, 5}, {2}, {1, 3}}, 3},
        {"variable_negative", "secdb", {4, 3, {1, 5}, {1}, {-1}}, 3},
        {"variables_equal", "secdb", {4, 3, {1, 5}, {2}, {2, 2}}, 4},
        {"variables_descending", "thrdb", {4, 3, {1, 5}, {2}, {3, 1}}, 4},
        {"equal_after_truncation", "secdb", {4, 3, {1, 5}, {2}, {2.2, 2.9}}, 4},
        {"descending_in_second_pattern", "secdb", {4, 3, {1, 3, 5}, {1, 2}, {1, 3, x, 2}}, 4},
        {"rows_start_at_zero", "secdb", {4, 2, {0, 2}, {1}, {1}}, 5},
        {"rows_past_q", "thrdb", {4, 2, {3, 6}, {1}, {1}}, 5},
        {"second_pattern_past_q", "secdb", {4, 2, {1, 3, 6}, {1, 1}, {1, 2}}, 5},
        {"rows_with_q_zero", "secdb", {0, 2, {1, 2}, {1}, {1}}, 5},
        {"nan_patnvar", "secdb", {4, 2, {1, 5}, {x}, {1}}, 1},
        {"nan_patvar", "thrdb", {4, 2, {1, 5}, {2}, {1, x}}, 1},
        {"nan_patrow_first", "secdb", {4, 2, {x, 5}, {1}, {1}}, 1},
        {"nan_patrow_last", "secdb", {4, 2, {1, x}, {1}, {1}}, 1},
        {"patrow_above_int32", "secdb", {4, 2, {1, 3e9}, {1}, {1}}, 1},
        {"patrow_below_int32", "thrdb", {4, 2, {-2147483649.0, 1}, {1}, {1}}, 1},
        {"row_count_above_int32", "secdb", {4, 2, {-2e9, 2e9}, {1}, {1}}, 1},
        {"infinite_patnvar", "secdb", {4, 2, {1, 5}, {inf_value}, {1}}, 1},
        {"patvar_above_int32", "secdb", {4, 2, {1, 5}, {1}, {4294967297.0}}, 1},
    };
}

class PatternRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(PatternRefusal, TerminalReportFromTheCaller) {
    const RefusalCase &c = GetParam();
    pattlik::PatternTable table;
    bool ok = true;
    std::string text = pattlik_test::capture_stdout([&] {
        ok = read_patterns_reporting(c.caller, args_of(c.input), counts_of(c.input), table);
    });
    EXPECT_FALSE(ok);
    expect_terminal(text, c.code, c.caller);
}

INSTANTIATE_TEST_SUITE_P(Cases, PatternRefusal, ::testing::ValuesIn(refusal_cases()), CaseName());

// Reads an input that must be accepted without any output. A failure here is recorded but does not
// stop the caller, so tests that index the patterns first ASSERT how many there are.
pattlik::PatternTable read_quietly(const PatternInput &in) {
    pattlik::PatternTable table;
    bool ok = false;
    std::string text = pattlik_test::capture_stdout(
        [&] { ok = read_patterns_reporting("secdb", args_of(in), counts_of(in), table); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(text, "");
    return table;
}

std::vector<int> vars_of(const pattlik::PatternTable &table, const pattlik::Pattern &pattern) {
    // A negative variable count is kept in the table as it was given, and used as a length it
    // would put the end of the range before its start, so it counts as zero here.
    int count = pattern.nvars > 0 ? pattern.nvars : 0;
    return std::vector<int>(table.vars_of(pattern), table.vars_of(pattern) + count);
}

TEST(ReadPatterns, TwoPatternsWithLeadingDimensionG) {
    const double x = nan_value;
    // patvar is 2 x 2: pattern 1 observes 1 and 3, pattern 2 observes 3 only.
    pattlik::PatternTable table = read_quietly({5, 3, {1, 3, 6}, {2, 1}, {1, 3, 3, x}});
    ASSERT_EQ(table.patterns.size(), 2u);
    const pattlik::Pattern &a = table.patterns[0], &b = table.patterns[1];
    EXPECT_EQ(a.nvars, 2);
    EXPECT_EQ(a.first_row, 1);
    EXPECT_EQ(a.nrows, 2);
    EXPECT_EQ(a.row_weight, 2.0);
    // Variables are stored counting from 0, so the input 1 and 3 becomes 0 and 2, while
    // `first_row` still counts from 1.
    EXPECT_EQ(vars_of(table, a), (std::vector<int>{0, 2}));
    EXPECT_EQ(b.nvars, 1);
    EXPECT_EQ(b.first_row, 3);
    EXPECT_EQ(b.nrows, 3);
    EXPECT_EQ(b.row_weight, 3.0);
    EXPECT_EQ(vars_of(table, b), (std::vector<int>{2}));
}

TEST(ReadPatterns, NonWholeValuesTruncated) {
    pattlik::PatternTable table = read_quietly({3, 4, {1, 3.5}, {2.9}, {1.7, 4.99}});
    ASSERT_EQ(table.patterns.size(), 1u);
    const pattlik::Pattern &p = table.patterns[0];
    EXPECT_EQ(p.first_row, 1);
    // The weight keeps the fraction of 3.5 - 1 = 2.5, while the row count is the whole number 2.
    // The variable count 2.9 becomes 2, and the variables 1.7 and 4.99 become 1 and 4, stored as 0
    // and 3.
    EXPECT_EQ(p.row_weight, 2.5);
    EXPECT_EQ(p.nrows, 2);
    EXPECT_EQ(p.nvars, 2);
    EXPECT_EQ(vars_of(table, p), (std::vector<int>{0, 3}));
}

TEST(ReadPatterns, CasesLeftToTheKitOperationsAccepted) {
    const double x = nan_value;
    struct Case {
        const char *name;
        PatternInput input;
        int nvars, nrows;
        double weight;
    };
    // Reading does not refuse empty or negative patterns. With no variables the NaN in `patvar` is
    // not looked at, and with no rows a start of 9 beyond q = 4 is accepted. Rows from 5 to 2 give
    // -3, and from 2 to 2.5 give no whole row but a weight of 0.5.
    const Case cases[] = {
        {"no_variables", {4, 2, {1, 5}, {0}, {x}}, 0, 4, 4.0},
        {"negative_variable_count", {4, 2, {1, 5}, {-3}, {x}}, -3, 4, 4.0},
        {"no_rows", {4, 2, {3, 3}, {1}, {2}}, 1, 0, 0.0},
        {"no_rows_beyond_q", {4, 2, {9, 9}, {1}, {2}}, 1, 0, 0.0},
        {"negative_rows", {4, 2, {5, 2}, {1}, {1}}, 1, -3, -3.0},
        {"fewer_than_one_row", {4, 2, {2, 2.5}, {1}, {1}}, 1, 0, 0.5},
        {"all_rows", {4, 2, {1, 5}, {2}, {1, 2}}, 2, 4, 4.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pattlik::PatternTable table = read_quietly(c.input);
        ASSERT_EQ(table.patterns.size(), 1u);
        EXPECT_EQ(table.patterns[0].nvars, c.nvars);
        EXPECT_EQ(table.patterns[0].nrows, c.nrows);
        EXPECT_EQ(table.patterns[0].row_weight, c.weight);
    }
}

TEST(ReadPatterns, NoPatterns) {
    pattlik::PatternTable table = read_quietly({4, 2, {1}, {}, {}});
    EXPECT_TRUE(table.patterns.empty());
}

TEST(ShapesFit, RefusesElementCountsBeyondTheAddressSpace) {
    struct Case {
        const char *name;
        pattlik::Counts counts;
        bool fits;
    };
    const int big = 2147483647;
    // Only the counts are passed, so nothing of these sizes is allocated. The data of
    // `data_too_large` would need about 4.6e18 doubles, or 3.7e19 bytes, more than 2^64. In
    // `draws_too_large`, 100000 variables need about 5e9 columns for each of 2^31 - 1 draws, about
    // 1.1e19 doubles.
    const Case cases[] = {
        {"small", {10, 3, 1, 4}, true},
        {"negative_counts_size_as_zero", {-5, -3, -1, -4}, true},
        {"large_but_addressable", {big, 8, 1, big}, true},
        {"data_too_large", {big, big, 1, 1}, false},
        {"draws_too_large", {1, 100000, 1, big}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pattlik::PatternTable table;
        table.patterns.push_back(pattlik::Pattern{});
        table.patterns.back().nvars = c.counts.p > 0 ? 1 : 0;
        // Starts as the opposite of what the case expects, so a result that was not assigned fails
        // either way.
        bool ok = !c.fits;
        std::string text = pattlik_test::capture_stdout(
            [&] { ok = shapes_fit_reporting("thrdb", c.counts, table); });
        EXPECT_EQ(ok, c.fits);
        if (c.fits) {
            EXPECT_EQ(text, "");
        } else {
            expect_terminal(text, 6, "thrdb");
        }
    }
}

}  // namespace
