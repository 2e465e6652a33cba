// Layout of the reports: first line, continuation lines, placeholders, line ends.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "report/report.h"
#include "support/capture.h"

namespace {

// Names parameterised cases after their `name` field.
struct CaseName {
    // Templated on the case type so that one functor serves the suites whose cases carry a `name`.
    // GoogleTest builds the test name from the result, so each `name` has to be unique within its
    // suite and made of letters, digits and underscores.
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &param_info) const {
        return param_info.param.name;
    }
};

using pattlik::ReportType;
using Lines = std::vector<std::string>;

// Builds the text expected of report_text from the lines expected of report_lines: an empty line
// first, then every line closed by CR LF, the last one included. With no lines the result is just
// "\r\n".
std::string joined(const Lines &lines) {
    std::string text = "\r\n";
    for (const std::string &line : lines) text += line + "\r\n";
    return text;
}

// One report and the lines it must break into. The lines in `expected` carry no line ends but do
// keep trailing blanks, which count in the comparison.
struct LayoutCase {
    const char *name;
    ReportType type;
    int code;
    // Printed after "from", so its length eats into the room the message has on the first line.
    const char *op;
    std::string message;
    Lines expected;
};

// At code 2 the first line has room for 39 characters: "... of the" takes 35 and adding " input"
// would make 41, so the break falls before "input". At code 2000000 the room shrinks to 33 and
// "the" moves down as well.
const char *const fatal_message =
    "The leading 3 by 3 submatrix of the input matrix is not positive definite.";

// The expected widths follow from two limits. A first line holds at most 75 characters, head
// included: the head for FATAL, code 2 and DLINDS takes 36 and leaves 39, code 12 leaves 38, code
// 12345 leaves 35, and the shorter name secdb with a one-digit code leaves 40. A continuation line
// has a 14-character prefix and then up to 64 characters of message. The type name is padded to
// eight characters, so it does not change the room.
std::vector<LayoutCase> layout_cases() {
    // Longer than any first-line room and without a blank, so it is cut hard where the room ends:
    // 39 + 11, 38 + 12, 35 + 15 or 40 + 10.
    const std::string x50(50, 'x');
    // Placed after "short ", it moves whole to the next line, because a blank is there to break
    // at, and is then cut into 64 + 36.
    const std::string y100(100, 'y');
    // Exactly the first-line room of 39. The blank before "tail" would be character 40; it is
    // dropped and does not open the next line.
    const std::string w39(39, 'w');
    // With its following blank this makes exactly 64 characters, so the blank stays at the end of
    // the continuation line.
    const std::string z63(63, 'z');
    // Fills all 64 characters by itself. The blank after it is character 65 and disappears, so "b"
    // starts its line at once.
    const std::string v64(64, 'v');
    return {
        {"fatal_not_positive_definite",
         ReportType::fatal,
         2,
         "DLINDS",
         fatal_message,
         {" *** FATAL    ERROR 2 from DLINDS.  The leading 3 by 3 submatrix of the",
          " ***          input matrix is not positive definite."}},
        {"warning_ill_conditioned",
         ReportType::warning,
         1,
         "DLINDS",
         "The matrix is too ill-conditioned. An estimate of the reciprocal of its L1 condition "
         "number is RCOND = 1.110223024625157D-16.  The inverse might not be accurate.",
         {" *** WARNING  ERROR 1 from DLINDS.  The matrix is too ill-conditioned. An",
          " ***          estimate of the reciprocal of its L1 condition number is RCOND ",
          " ***          = 1.110223024625157D-16.  The inverse might not be accurate."}},
        {"terminal_no_rows",
         ReportType::terminal,
         1,
         "DMXTXF",
         "Both the number of rows and the number of columns of the input matrix have to be "
         "positive while NRA = 0 and NCA = 2 are given.",
         {" *** TERMINAL ERROR 1 from DMXTXF.  Both the number of rows and the number",
          " ***          of columns of the input matrix have to be positive while NRA = ",
          " ***          0 and NCA = 2 are given."}},
        {"note_and_alert_names",
         ReportType::note,
         1,
         "DLINDS",
         "Short.",
         {" *** NOTE     ERROR 1 from DLINDS.  Short."}},
        {"alert_name",
         ReportType::alert,
         3,
         "DLFTDS",
         "Short.",
         {" *** ALERT    ERROR 3 from DLFTDS.  Short."}},
        {"empty_message",
         ReportType::terminal,
         7,
         "secdb",
         "",
         {" *** TERMINAL ERROR 7 from secdb.  "}},
        {"message_exactly_fills_first_line",
         ReportType::fatal,
         2,
         "DLINDS",
         w39,
         {" *** FATAL    ERROR 2 from DLINDS.  " + w39}},
        {"blank_just_past_first_line_is_dropped",
         ReportType::fatal,
         2,
         "DLINDS",
         w39 + " tail",
         {" *** FATAL    ERROR 2 from DLINDS.  " + w39, " ***          tail"}},
        {"run_without_blank_cut_on_first_line",
         ReportType::fatal,
         2,
         "DLINDS",
         x50,
         {" *** FATAL    ERROR 2 from DLINDS.  " + std::string(39, 'x'),
          " ***          " + std::string(11, 'x')}},
        {"run_without_blank_cut_on_continuation",
         ReportType::fatal,
         2,
         "DLINDS",
         "short " + y100,
         {" *** FATAL    ERROR 2 from DLINDS.  short", " ***          " + std::string(64, 'y'),
          " ***          " + std::string(36, 'y')}},
        {"blank_closes_full_continuation_line",
         ReportType::fatal,
         2,
         "DLINDS",
         "a " + z63 + " b",
         {" *** FATAL    ERROR 2 from DLINDS.  a", " ***          " + z63 + " ",
          " ***          b"}},
        {"continuation_run_of_exactly_64",
         ReportType::fatal,
         2,
         "DLINDS",
         "a " + v64 + " b",
         {" *** FATAL    ERROR 2 from DLINDS.  a", " ***          " + v64, " ***          b"}},
        // A longer code or name leaves less of the first line for the message.
        {"two_digit_code_budget",
         ReportType::fatal,
         12,
         "DLINDS",
         x50,
         {" *** FATAL    ERROR 12 from DLINDS.  " + std::string(38, 'x'),
          " ***          " + std::string(12, 'x')}},
        {"five_digit_code_budget",
         ReportType::fatal,
         12345,
         "DLINDS",
         x50,
         {" *** FATAL    ERROR 12345 from DLINDS.  " + std::string(35, 'x'),
          " ***          " + std::string(15, 'x')}},
        {"long_code_moves_word_break",
         ReportType::fatal,
         2000000,
         "DLINDS",
         fatal_message,
         {" *** FATAL    ERROR 2000000 from DLINDS.  The leading 3 by 3 submatrix of",
          " ***          the input matrix is not positive definite."}},
        {"short_name_budget",
         ReportType::terminal,
         1,
         "secdb",
         x50,
         {" *** TERMINAL ERROR 1 from secdb.  " + std::string(40, 'x'),
          " ***          " + std::string(10, 'x')}},
    };
}

class ReportLayout : public ::testing::TestWithParam<LayoutCase> {};

// Checks both functions against the same expected lines, which ties report_text to being
// report_lines joined with CR LF.
TEST_P(ReportLayout, LinesAndText) {
    const LayoutCase &c = GetParam();
    EXPECT_EQ(pattlik::report_lines(c.type, c.code, c.op, c.message), c.expected);
    EXPECT_EQ(pattlik::report_text(c.type, c.code, c.op, c.message), joined(c.expected));
}

// ValuesIn copies the cases, so the temporary vector may go away. The `name` and `op` pointers
// stay valid because they point to string literals.
INSTANTIATE_TEST_SUITE_P(Cases, ReportLayout, ::testing::ValuesIn(layout_cases()), CaseName());

// Spells the whole text out as literals instead of using joined(), so a mistake in that helper
// cannot hide a wrong line end.
TEST(ReportText, MainReportsVerbatim) {
    EXPECT_EQ(pattlik::report_text(ReportType::fatal, 2, "DLINDS", fatal_message),
              "\r\n"
              " *** FATAL    ERROR 2 from DLINDS.  The leading 3 by 3 submatrix of the\r\n"
              " ***          input matrix is not positive definite.\r\n");
    // On the second line "RCOND" ends at character 62, the blank is 63 and "=" would be 64. The
    // break goes to the last blank inside the 64 characters, so "=" moves down although it would
    // fit, and the blank stays behind at the line's end.
    EXPECT_EQ(pattlik::report_text(
                  ReportType::warning, 1, "DLINDS",
                  "The matrix is too ill-conditioned. An estimate of the reciprocal of its L1 "
                  "condition number is RCOND = 1.110223024625157D-16.  The inverse might not be "
                  "accurate."),
              "\r\n"
              " *** WARNING  ERROR 1 from DLINDS.  The matrix is too ill-conditioned. An\r\n"
              " ***          estimate of the reciprocal of its L1 condition number is RCOND \r\n"
              " ***          = 1.110223024625157D-16.  The inverse might not be accurate.\r\n");
    // The same edge with a digit: "NRA = " takes the second line to 63 characters, and the "0"
    // that would be character 64 opens the third.
    EXPECT_EQ(pattlik::report_text(
                  ReportType::terminal, 1, "DMXTXF",
                  "Both the number of rows and the number of columns of the input matrix have "
                  "to be positive while NRA = 0 and NCA = 2 are given."),
              "\r\n"
              " *** TERMINAL ERROR 1 from DMXTXF.  Both the number of rows and the number\r\n"
              " ***          of columns of the input matrix have to be positive while NRA = \r\n"
              " ***          0 and NCA = 2 are given.\r\n");
}

// Breaks a message of 470 characters, then puts it together again from the lines. Its words are at
// most 11 letters long, so a blank is within reach of every break and no word needs cutting.
TEST(ReportLines, LongMessageKeepsWidthsAndLosesNothing) {
    std::string message = "start";
    for (int i = 0; i < 60; ++i) message += (i % 7 == 0 ? " abcdefghijk" : " ab cde");
    Lines lines = pattlik::report_lines(ReportType::warning, 1, "DLINDS", message);
    const std::string head = " *** WARNING  ERROR 1 from DLINDS.  ";
    ASSERT_GT(lines.size(), 4u);
    ASSERT_EQ(lines[0].compare(0, head.size(), head), 0);
    // The head has 36 characters, which leaves 39 of the 75 for the message.
    EXPECT_LE(lines[0].size(), head.size() + 39);
    // Every break here falls on a blank: the first line drops it, a continuation keeps it.
    std::string rebuilt = lines[0].substr(head.size()) + " ";
    for (std::size_t i = 1; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i].compare(0, 14, " ***          "), 0) << lines[i];
        EXPECT_LE(lines[i].size(), 14u + 64u) << lines[i];
        // The blank at a break belongs to the line before it or is dropped, so a continuation must
        // open with a word.
        EXPECT_NE(lines[i][14], ' ') << lines[i];
        // The last line is exempt, since it ends where the message does, on a letter.
        if (i + 1 < lines.size()) {
            EXPECT_EQ(lines[i].back(), ' ') << lines[i];
        }
        rebuilt += lines[i].substr(14);
    }
    // Equality shows that no character was lost, doubled or moved at a break.
    EXPECT_EQ(rebuilt, message);
}

struct ExpandCase {
    const char *name;
    std::string tmpl;
    // Numbered from 1 in the template: %(I1) takes ints[0] and %(I2) takes ints[1].
    std::vector<long long> ints;
    // The value for %(D1); cases without that placeholder still have to give one, and it must
    // leave no trace in the result.
    double real;
    std::string expected;
};

class ExpandMessage : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(ExpandMessage, Substitutes) {
    const ExpandCase &c = GetParam();
    pattlik::ReportValues values;
    values.ints = c.ints;
    values.real = c.real;
    EXPECT_EQ(pattlik::expand_message(c.tmpl, values), c.expected);
}

// The number in a placeholder picks the value, not its position: "%(I2),%(I1)" with {5,
// 2147483647} gives "2147483647,5". One placeholder may occur twice, and a lone percent sign or
// parenthesis passes through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExpandMessage,
    ::testing::Values(
        ExpandCase{"same_integer_twice",
                   "The leading %(I1) by %(I1) submatrix of the input matrix is not positive "
                   "definite.",
                   {3, 3},
                   0.0,
                   "The leading 3 by 3 submatrix of the input matrix is not positive definite."},
        ExpandCase{"lower_case_i", "while N = %(i1) is given.", {0}, 0.0, "while N = 0 is given."},
        ExpandCase{"negative_integer", "N = %(i1).", {-17}, 0.0, "N = -17."},
        ExpandCase{"two_integers",
                   "NRA = %(I1) and NCA = %(I2) are",
                   {0, 2},
                   0.0,
                   "NRA = 0 and NCA = 2 are"},
        ExpandCase{"second_integer_first", "%(I2),%(I1)", {5, 2147483647}, 0.0, "2147483647,5"},
        ExpandCase{"wide_integer", "%(I1)", {-2147483648LL}, 0.0, "-2147483648"},
        ExpandCase{
            "real", "RCOND = %(D1).  The", {}, 0x1p-53, "RCOND = 1.110223024625157D-16.  The"},
        ExpandCase{"real_and_integer", "%(D1) at %(I1)", {4}, 0.5, "5.000000000000000D-01 at 4"},
        ExpandCase{
            "plain_text", "No placeholder (here) 100%.", {1}, 1.0, "No placeholder (here) 100%."}),
    CaseName());

struct RealCase {
    double value;
    const char *expected;
};

class FormatReal : public ::testing::TestWithParam<RealCase> {};

TEST_P(FormatReal, OneDigitFifteenDecimalsAndExponent) {
    EXPECT_EQ(pattlik::format_real(GetParam().value), GetParam().expected);
}

// The last decimal is rounded from the stored binary value: -2/3 is stored as -0.66666666666666663
// or so and therefore ends in 6, not 7. The exponent has at least two digits and grows to three,
// as in D-300. Infinities become a bare word with a minus sign when negative.
INSTANTIATE_TEST_SUITE_P(Values, FormatReal,
                         ::testing::Values(RealCase{0x1p-53, "1.110223024625157D-16"},
                                           RealCase{0x1p-52, "2.220446049250313D-16"},
                                           RealCase{0.5, "5.000000000000000D-01"},
                                           RealCase{-0.5, "-5.000000000000000D-01"},
                                           RealCase{1.0, "1.000000000000000D+00"},
                                           RealCase{0.0, "0.000000000000000D+00"},
                                           RealCase{-2.0 / 3.0, "-6.666666666666666D-01"},
                                           RealCase{123456.789, "1.234567890000000D+05"},
                                           RealCase{6.02214076e23, "6.022140760000000D+23"},
                                           RealCase{1e-300, "1.000000000000000D-300"},
                                           RealCase{-3e250, "-3.000000000000000D+250"},
                                           RealCase{HUGE_VAL, "INF"}, RealCase{-HUGE_VAL, "-INF"}));

// A NaN reads the same whatever its sign bit: the x86 default NaN a failed
// operation returns has it set.
TEST(FormatRealNan, HasNoSign) {
    const double quiet = std::numeric_limits<double>::quiet_NaN();
    const double signed_nan = -quiet;
    // Makes sure that negation really set the sign bit; otherwise the signed case would repeat the
    // quiet one.
    ASSERT_TRUE(std::signbit(signed_nan));
    // Volatile keeps the compiler from folding the division, so the NaN comes from the processor
    // at run time.
    const volatile double zero = 0.0;
    const double from_operation = zero / zero;
    for (double value : {quiet, signed_nan, std::copysign(quiet, -1.0), from_operation,
                         std::numeric_limits<double>::signaling_NaN()}) {
        EXPECT_EQ(pattlik::format_real(value), "NAN") << std::signbit(value);
        pattlik::ReportValues values;
        values.real = value;
        EXPECT_EQ(pattlik::expand_message("RCOND = %(D1).  The", values), "RCOND = NAN.  The");
    }
}

// Compares everything captured from standard output with report_text, so a second copy or a stray
// character fails as surely as a missing report. For note and alert the output must be empty.
TEST(PrintReport, WritesTheWholeReportOnceAndOnlyFromWarningUp) {
    const std::string message = "Something went wrong with this matrix.";
    struct Case {
        ReportType type;
        bool printed;
    };
    for (Case c : {Case{ReportType::note, false}, Case{ReportType::alert, false},
                   Case{ReportType::warning, true}, Case{ReportType::fatal, true},
                   Case{ReportType::terminal, true}}) {
        std::string out = pattlik_test::capture_stdout(
            [&] { pattlik::print_report(c.type, 3, "DLFTDS", message); });
        EXPECT_EQ(out, c.printed ? pattlik::report_text(c.type, 3, "DLFTDS", message) : "")
            << static_cast<int>(c.type);
    }
}

}  // namespace
