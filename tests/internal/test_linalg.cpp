// The linear-algebra layer checked against plain long double computations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "linalg/products.h"
#include "linalg/spd.h"
#include "reference/kit.h"
#include "report/kit_reports.h"
#include "support/capture.h"

namespace {

// Names parameterised cases after their `name` field.
struct CaseName {
    // Works for any parameter type with a `name` member. GoogleTest accepts only letters, digits
    // and underscores here and wants each name unique within its suite, so new cases must keep to
    // that.
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &param_info) const {
        return param_info.param.name;
    }
};

using pattlik::kit::SpdWorkspace;

// The factorisation as the exports use it, with the reports they print from
// its status.
bool factor_and_invert_reporting(int n, const double *a, int lda, double *fac, int ldfac,
                                 double *ainv, int ldainv, double *work) {
    // The status carries the outcome; the printing happens below. Both error codes end in false,
    // while a poor condition number only adds a warning and still returns true, because the
    // inverse has been delivered.
    pattlik::linalg::SpdStatus status =
        pattlik::linalg::factor_and_invert(n, a, lda, fac, ldfac, ainv, ldainv, work);
    switch (status.code) {
        case pattlik::linalg::SpdCode::order_not_positive:
            pattlik::report_order_not_positive(status.order);
            return false;
        case pattlik::linalg::SpdCode::not_positive_definite:
            // The report names DLINDS although the factor is computed too, so the tests expect the
            // same text here as from kit::dlinds.
            pattlik::report_not_positive_definite("DLINDS", status.order);
            return false;
        case pattlik::linalg::SpdCode::ok:
            break;
    }
    if (status.ill_conditioned()) pattlik::report_ill_conditioned(status.rcond);
    return true;
}
using LMatrix = std::vector<long double>;  // n x n, column by column

// Fills storage that must not be read, and outputs before a call. If such a value reaches a
// result, or an output stays unwritten, the NaN fails every tolerance check.
const double nan_value = std::numeric_limits<double>::quiet_NaN();
// Fills storage that must not be written. Unlike NaN it equals itself, so a plain EXPECT_EQ shows
// that it survived.
const double sentinel = -12345.678;
constexpr double eps = DBL_EPSILON;

// Column-major index, widened before the multiplication so that large orders do not overflow int:
// row 2 of column 1 with ld 5 is element 7.
std::size_t at(int i, int j, int ld) {
    return static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * static_cast<std::size_t>(ld);
}

// Bytes are compared because the matrices hold NaN on purpose, and == would call two identical
// copies different.
bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// A well-conditioned symmetric positive definite matrix, B'B + n I, stored with
// leading dimension lda; the strict lower triangle and the padding rows hold NaN.
std::vector<double> spd_matrix(int n, int lda, int seed) {
    std::vector<double> b(static_cast<std::size_t>(n) * n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            b[at(i, j, n)] = std::sin(0.7 * seed + 1.3 * i + 0.37 * j * j + 0.11 * i * j);
    std::vector<double> a(static_cast<std::size_t>(lda) * n, nan_value);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i <= j; ++i) {
            // B'B alone is only sure to be semidefinite. Adding n on the diagonal lifts every
            // eigenvalue to at least about n, which keeps the matrix well away from singular.
            long double s = (i == j) ? n : 0;
            for (int k = 0; k < n; ++k)
                s += static_cast<long double>(b[at(k, i, n)]) * b[at(k, j, n)];
            // Only entries with i <= j are stored. A routine that reads below the diagonal or into
            // the padding picks up NaN.
            a[at(i, j, lda)] = static_cast<double>(s);
        }
    return a;
}

// The symmetric matrix the upper triangle describes.
LMatrix symmetric_from_upper(int n, const double *a, int lda) {
    // Gives the reference routines a full matrix, without padding or NaN, from the same triangle
    // the tested code is allowed to read.
    LMatrix s(static_cast<std::size_t>(n) * n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i <= j; ++i) s[at(i, j, n)] = s[at(j, i, n)] = a[at(i, j, lda)];
    return s;
}

// Gauss-Jordan elimination with partial pivoting.
LMatrix inverse_ld(int n, LMatrix m) {
    // The row operations that turn m into the identity turn inv from the identity into the
    // inverse. The matrix comes by value, so the caller's copy stays intact for later checks.
    LMatrix inv(static_cast<std::size_t>(n) * n, 0.0L);
    for (int i = 0; i < n; ++i) inv[at(i, i, n)] = 1.0L;
    for (int c = 0; c < n; ++c) {
        int piv = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(m[at(r, c, n)]) > std::fabs(m[at(piv, c, n)])) piv = r;
        // Whole rows are swapped in both matrices, including columns already reduced, so that the
        // two keep the same sequence of operations.
        for (int j = 0; j < n; ++j) {
            std::swap(m[at(c, j, n)], m[at(piv, j, n)]);
            std::swap(inv[at(c, j, n)], inv[at(piv, j, n)]);
        }
        // The pivot is saved first: the loop below divides m(c, c) by itself, and later columns
        // would otherwise be divided by 1.
        long double d = m[at(c, c, n)];
        for (int j = 0; j < n; ++j) {
            m[at(c, j, n)] /= d;
            inv[at(c, j, n)] /= d;
        }
        for (int r = 0; r < n; ++r) {
            if (r == c) continue;
            // Saved for the same reason as the pivot: the loop sets m(r, c) to zero when j reaches
            // c, and the remaining columns still need the factor.
            long double f = m[at(r, c, n)];
            for (int j = 0; j < n; ++j) {
                m[at(r, j, n)] -= f * m[at(c, j, n)];
                inv[at(r, j, n)] -= f * inv[at(c, j, n)];
            }
        }
    }
    return inv;
}

// Upper Cholesky factor R with A = R'R.
LMatrix cholesky_ld(int n, const LMatrix &s) {
    // Columns are built left to right and each from the top, so every entry uses only finished
    // ones. For the matrix with rows (4, 2) and (2, 2), r(0,0) = 2, r(0,1) = 2 / 2 = 1 and r(1,1)
    // = sqrt(2 - 1) = 1.
    LMatrix r(static_cast<std::size_t>(n) * n, 0.0L);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < j; ++i) {
            long double v = s[at(i, j, n)];
            for (int k = 0; k < i; ++k) v -= r[at(k, i, n)] * r[at(k, j, n)];
            r[at(i, j, n)] = v / r[at(i, i, n)];
        }
        long double d = s[at(j, j, n)];
        // What remains of the diagonal is the squared pivot. It must be positive, so this
        // reference is meant for positive definite input only; a negative remainder would give
        // NaN.
        for (int k = 0; k < j; ++k) d -= r[at(k, j, n)] * r[at(k, j, n)];
        r[at(j, j, n)] = std::sqrt(d);
    }
    return r;
}

// Determinant by Gaussian elimination with partial pivoting.
long double determinant_ld(int n, LMatrix m) {
    // The determinant is the product of the pivots, collected as each column is eliminated.
    long double det = 1.0L;
    for (int c = 0; c < n; ++c) {
        int piv = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(m[at(r, c, n)]) > std::fabs(m[at(piv, c, n)])) piv = r;
        if (piv != c) {
            // Each row exchange flips the sign of the determinant, so it is counted only when two
            // different rows are swapped.
            det = -det;
            for (int j = 0; j < n; ++j) std::swap(m[at(c, j, n)], m[at(piv, j, n)]);
        }
        det *= m[at(c, c, n)];
        for (int r = c + 1; r < n; ++r) {
            // Only rows below the pivot are cleared, unlike in inverse_ld, because a triangular
            // form is enough for the product of pivots.
            long double f = m[at(r, c, n)] / m[at(c, c, n)];
            for (int j = c; j < n; ++j) m[at(r, j, n)] -= f * m[at(c, j, n)];
        }
    }
    return det;
}

// Sets the scale of the tolerances. Small entries of an inverse or factor carry errors in
// proportion to the largest one, so judging each by its own size would be too strict.
long double max_abs(const LMatrix &m) {
    long double v = 0.0L;
    for (long double x : m) v = std::fmax(v, std::fabs(x));
    return v;
}

// The report's line break is fixed after "of the", whatever the number of digits in k. The
// carriage returns are part of the expected bytes.
std::string not_positive_definite_report(const char *op, int k) {
    const std::string ks = std::to_string(k);
    return std::string("\r\n *** FATAL    ERROR 2 from ") + op + ".  The leading " + ks + " by " +
           ks + " submatrix of the\r\n ***          input matrix is not positive definite.\r\n";
}

// The condition number comes as finished text, since the reports print it with a D exponent, which
// the standard stream formats do not produce.
std::string ill_conditioned_report(const char *rcond) {
    return std::string(
               "\r\n *** WARNING  ERROR 1 from DLINDS.  The matrix is too ill-conditioned. An\r\n"
               " ***          estimate of the reciprocal of its L1 condition number is RCOND \r\n"
               " ***          = ") +
           rcond + ".  The inverse might not be accurate.\r\n";
}

// ---------------------------------------------------------------------------
// Inverse, factor and both at once on well-conditioned matrices.

class SpdOrders : public ::testing::TestWithParam<int> {};

// The leading dimensions differ from n and from each other, so a routine that mixes them up
// addresses the wrong entries. The result is checked twice: against a reference inverse and by
// multiplying back.
TEST_P(SpdOrders, DlindsInvertsFromTheUpperTriangle) {
    const int n = GetParam(), lda = n + 2, ldainv = n + 3;
    std::vector<double> a = spd_matrix(n, lda, n);
    const std::vector<double> a_before = a;
    std::vector<double> ainv(static_cast<std::size_t>(ldainv) * n, nan_value);
    // The rows beyond n belong to the caller. They hold the sentinel, while the n by n part stays
    // NaN until the routine fills it.
    for (int j = 0; j < n; ++j)
        for (int i = n; i < ldainv; ++i) ainv[at(i, j, ldainv)] = sentinel;
    SpdWorkspace ws(n);
    bool ok = false;
    std::string out = pattlik_test::capture_stdout(
        [&] { ok = pattlik::kit::dlinds(n, a.data(), lda, ainv.data(), ldainv, ws); });
    ASSERT_TRUE(ok);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(same_bits(a, a_before));

    const LMatrix s = symmetric_from_upper(n, a.data(), lda);
    const LMatrix ref = inverse_ld(n, s);
    const long double scale = max_abs(ref);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            // The bound grows with the order and the largest entry of the inverse: for n = 4 it is
            // 64 * eps, about 1.4e-14, times that entry.
            EXPECT_NEAR(ainv[at(i, j, ldainv)], ref[at(i, j, n)], 16 * n * eps * scale)
                << i << "," << j;
            // The product with A needs no reference inverse, so an error in inverse_ld could not
            // hide a wrong result here.
            long double prod = 0.0L;
            for (int k = 0; k < n; ++k) prod += s[at(i, k, n)] * ainv[at(k, j, ldainv)];
            EXPECT_NEAR(static_cast<double>(prod), i == j ? 1.0 : 0.0, 16 * n * eps)
                << i << "," << j;
        }
        for (int i = n; i < ldainv; ++i) EXPECT_EQ(ainv[at(i, j, ldainv)], sentinel);
    }
}

TEST_P(SpdOrders, DlftdsHoldsRAboveAndItsTransposeBelow) {
    const int n = GetParam(), lda = n + 1, ldfac = n + 2;
    std::vector<double> a = spd_matrix(n, lda, 3 * n + 1);
    const std::vector<double> a_before = a;
    std::vector<double> fac(static_cast<std::size_t>(ldfac) * n, nan_value);
    for (int j = 0; j < n; ++j)
        for (int i = n; i < ldfac; ++i) fac[at(i, j, ldfac)] = sentinel;
    bool ok = false;
    std::string out = pattlik_test::capture_stdout(
        [&] { ok = pattlik::kit::dlftds(n, a.data(), lda, fac.data(), ldfac); });
    ASSERT_TRUE(ok);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(same_bits(a, a_before));

    const LMatrix s = symmetric_from_upper(n, a.data(), lda);
    const LMatrix r = cholesky_ld(n, s);
    const long double scale = max_abs(r);
    for (int j = 0; j < n; ++j) {
        // A Cholesky factor is unique only once its diagonal is taken positive. Without this sign
        // rule the comparison with the reference would have no single right answer.
        EXPECT_GT(fac[at(j, j, ldfac)], 0.0);
        for (int i = 0; i <= j; ++i)
            EXPECT_NEAR(fac[at(i, j, ldfac)], r[at(i, j, n)], 16 * n * eps * scale)
                << i << "," << j;
        // The lower triangle has to be an exact copy, not a second computation, hence equality
        // without a tolerance.
        for (int i = j + 1; i < n; ++i) EXPECT_EQ(fac[at(i, j, ldfac)], fac[at(j, i, ldfac)]);
        for (int i = n; i < ldfac; ++i) EXPECT_EQ(fac[at(i, j, ldfac)], sentinel);
        // R'R gives back A.
        for (int i = 0; i <= j; ++i) {
            long double v = 0.0L;
            // The sum stops at k = i because R is zero below its diagonal. The array holds the
            // transpose there instead, and going further would add those entries to the product.
            for (int k = 0; k <= i; ++k)
                v += static_cast<long double>(fac[at(k, i, ldfac)]) * fac[at(k, j, ldfac)];
            EXPECT_NEAR(static_cast<double>(v), static_cast<double>(s[at(i, j, n)]),
                        16 * n * eps * static_cast<double>(max_abs(s)));
        }
    }
}

TEST_P(SpdOrders, FactorAndInvertGivesFactorAndInverse) {
    const int n = GetParam(), lda = n + 1, ldfac = n + 2, ldainv = n;
    std::vector<double> a = spd_matrix(n, lda, 5 * n + 2);
    const std::vector<double> a_before = a;
    std::vector<double> fac(static_cast<std::size_t>(ldfac) * n, nan_value);
    std::vector<double> ainv(static_cast<std::size_t>(ldainv) * n, nan_value);
    // One work element per row is all the caller supplies. It starts as NaN, so any use before it
    // is written would show in the results.
    std::vector<double> work(static_cast<std::size_t>(n), nan_value);
    bool ok = false;
    std::string out = pattlik_test::capture_stdout([&] {
        ok = factor_and_invert_reporting(n, a.data(), lda, fac.data(), ldfac, ainv.data(), ldainv,
                                         work.data());
    });
    ASSERT_TRUE(ok);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(same_bits(a, a_before));

    const LMatrix s = symmetric_from_upper(n, a.data(), lda);
    const LMatrix r = cholesky_ld(n, s);
    const LMatrix inv = inverse_ld(n, s);
    const long double rscale = max_abs(r), iscale = max_abs(inv);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // Only the upper triangle of the factor is compared. The inverse is checked in full,
            // both triangles.
            if (i <= j) {
                EXPECT_NEAR(fac[at(i, j, ldfac)], r[at(i, j, n)], 16 * n * eps * rscale);
            }
            EXPECT_NEAR(ainv[at(i, j, ldainv)], inv[at(i, j, n)], 16 * n * eps * iscale)
                << i << "," << j;
        }
}

// From order 32 up the factorisation and inverse go through the LAPACK drivers.
INSTANTIATE_TEST_SUITE_P(Orders, SpdOrders, ::testing::Values(1, 2, 3, 4, 7, 12, 31, 32, 40, 70));

// ---------------------------------------------------------------------------
// Matrices that are not positive definite.

struct NotPdCase {
    // One matrix that must be refused, with the order at which the factorisation has to notice it.
    const char *name;
    int n;
    std::vector<double> upper;  // n x n, column by column; only i <= j is meant
    int k;                      // leading order reported
};

std::vector<NotPdCase> not_pd_cases() {
    // Below the diagonal x marks entries that must be ignored. On or above it, x is a real NaN
    // input, which must count as a failed pivot even though a test for "less than or equal to
    // zero" is false for NaN.
    const double x = nan_value;
    // In fails_at_order_3 the first two pivots come out as 2 and 1, and the third leaves 0.25 - 1
    // = -0.75, so order 3 is reported. In semidefinite_2x2 the second leaves exactly 1 - 1 = 0,
    // which is refused as well.
    return {
        {"negative_1x1", 1, {-1.0}, 1},
        {"zero_first_pivot", 3, {0.0, x, x, 0.0, 1.0, x, 0.0, 0.0, 1.0}, 1},
        {"zero_second_pivot", 3, {1.0, x, x, 0.0, 0.0, x, 0.0, 0.0, 1.0}, 2},
        {"fails_at_order_3", 3, {4.0, x, x, 2.0, 2.0, x, 0.0, 1.0, 0.25}, 3},
        {"semidefinite_2x2", 2, {1.0, x, 1.0, 1.0}, 2},
        {"nan_first_diagonal", 3, {x, x, x, 0.0, 1.0, x, 0.0, 0.0, 1.0}, 1},
        {"nan_second_diagonal", 3, {1.0, x, x, 0.0, x, x, 0.0, 0.0, 1.0}, 2},
        {"nan_above_third_pivot", 3, {1.0, x, x, 0.0, 1.0, x, x, 0.0, 1.0}, 3},
    };
}

class NotPositiveDefinite : public ::testing::TestWithParam<NotPdCase> {};

// The three entry points must agree on the reported order. The flag is set back to true before
// each call, so a false result can only come from the call just made.
TEST_P(NotPositiveDefinite, ReportedAtTheLeadingOrder) {
    const NotPdCase &c = GetParam();
    const int n = c.n;
    std::vector<double> a = c.upper;
    std::vector<double> out1(static_cast<std::size_t>(n) * n), out2(out1), work(out1);
    SpdWorkspace ws(n);
    bool ok = true;

    std::string text = pattlik_test::capture_stdout(
        [&] { ok = pattlik::kit::dlinds(n, a.data(), n, out1.data(), n, ws); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, not_positive_definite_report("DLINDS", c.k));

    ok = true;
    text = pattlik_test::capture_stdout(
        [&] { ok = pattlik::kit::dlftds(n, a.data(), n, out1.data(), n); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, not_positive_definite_report("DLFTDS", c.k));

    ok = true;
    text = pattlik_test::capture_stdout([&] {
        ok = factor_and_invert_reporting(n, a.data(), n, out1.data(), n, out2.data(), n,
                                         work.data());
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, not_positive_definite_report("DLINDS", c.k));
    // Checked after all three calls, so none of them may use the input as scratch space, not even
    // when it gives up halfway.
    EXPECT_TRUE(same_bits(a, c.upper));
}

INSTANTIATE_TEST_SUITE_P(Cases, NotPositiveDefinite, ::testing::ValuesIn(not_pd_cases()),
                         CaseName());

// Covers orders on both sides of 32, with failures late in the matrix, where a blocked
// factorisation must turn a position inside a block into a leading order of the whole matrix.
TEST(NotPositiveDefinite, LongerOrdersAndTheBlockedFactorisation) {
    struct Case {
        int n, k;
        const char *first_line_end;
    };
    // "The leading 100 by 100 submatrix of the" fills the 39 places exactly.
    for (Case c :
         {Case{12, 12, "12 by 12 submatrix of the"}, Case{40, 35, "35 by 35 submatrix of the"},
          Case{70, 66, "66 by 66 submatrix of the"},
          Case{100, 100, "100 by 100 submatrix of the"}}) {
        const int n = c.n;
        std::vector<double> a = spd_matrix(n, n, n);
        // The leading block of order k - 1 is untouched and stays positive definite, while the
        // pivot at k is -1 minus a sum of squares. For n = 70 and k = 66 the first 65 orders pass
        // and 66 must be reported.
        a[at(c.k - 1, c.k - 1, n)] = -1.0;
        std::vector<double> fac(static_cast<std::size_t>(n) * n), ainv(fac), work(fac);
        SpdWorkspace ws(n);
        for (const char *op : {"DLINDS", "DLFTDS"}) {
            bool ok = true;
            std::string text = pattlik_test::capture_stdout([&] {
                // The name chooses both the routine called and the one expected in the text, so
                // the two cannot drift apart.
                ok = std::string(op) == "DLINDS"
                         ? pattlik::kit::dlinds(n, a.data(), n, ainv.data(), n, ws)
                         : pattlik::kit::dlftds(n, a.data(), n, fac.data(), n);
            });
            EXPECT_FALSE(ok) << n;
            EXPECT_EQ(text, std::string("\r\n *** FATAL    ERROR 2 from ") + op +
                                ".  The leading " + c.first_line_end +
                                "\r\n ***          input matrix is not positive definite.\r\n");
        }
    }
}

// ---------------------------------------------------------------------------
// An order that is not positive.

TEST(OrderNotPositive, TerminalReportFromDlinds) {
    // Zero and a negative order are both refused, and the given number is repeated in the message.
    struct Case {
        int n;
        const char *expected;
    };
    const Case cases[] = {
        {0,
         "\r\n *** TERMINAL ERROR 1 from DLINDS.  The order of the matrix must be\r\n"
         " ***          positive while N = 0 is given.\r\n"},
        {-3,
         "\r\n *** TERMINAL ERROR 1 from DLINDS.  The order of the matrix must be\r\n"
         " ***          positive while N = -3 is given.\r\n"},
    };
    for (const Case &c : cases) {
        // One element is enough because a refused order must not touch the arrays; the sentinels
        // in the outputs confirm it after both calls.
        double a[1] = {1.0}, b[1] = {sentinel}, f[1] = {sentinel}, w[1] = {sentinel};
        // The workspace is built from the bad order too, so its constructor has to cope with zero
        // and negative values before dlinds can report them.
        SpdWorkspace ws(c.n);
        bool ok = true;
        std::string text =
            pattlik_test::capture_stdout([&] { ok = pattlik::kit::dlinds(c.n, a, 1, b, 1, ws); });
        EXPECT_FALSE(ok);
        EXPECT_EQ(text, c.expected);
        ok = true;
        text = pattlik_test::capture_stdout(
            [&] { ok = factor_and_invert_reporting(c.n, a, 1, f, 1, b, 1, w); });
        EXPECT_FALSE(ok);
        EXPECT_EQ(text, c.expected);
        EXPECT_EQ(b[0], sentinel);
        EXPECT_EQ(f[0], sentinel);
    }
}

// ---------------------------------------------------------------------------
// Ill-conditioned matrices: the warning, and the inverse still delivered.

struct ConditionCase {
    // For diag(1, small) with small below 1, the L1 norm is 1 and that of the inverse is 1 /
    // small, so the reciprocal condition number is small itself and the threshold can be hit
    // exactly.
    double small;       // diag(1, small)
    const char *rcond;  // as printed, or nullptr when no warning is due
};

class IllConditioned : public ::testing::TestWithParam<ConditionCase> {};

TEST_P(IllConditioned, WarnsAtOrBelowTwoToMinus52) {
    const ConditionCase &c = GetParam();
    // An empty expected text means that silence is required, so a needless warning fails as well.
    const std::string expected = c.rcond ? ill_conditioned_report(c.rcond) : "";
    // Stored by columns: the NaN is the entry below the diagonal and the 0.0 the one above it.
    std::vector<double> a = {1.0, nan_value, 0.0, c.small};
    std::vector<double> ainv(4, nan_value), fac(4, nan_value), work(2, nan_value);
    SpdWorkspace ws(2);
    bool ok = false;

    std::string text = pattlik_test::capture_stdout(
        [&] { ok = pattlik::kit::dlinds(2, a.data(), 2, ainv.data(), 2, ws); });
    // The warning does not turn the call into a failure: the caller still gets true and a usable
    // inverse.
    EXPECT_TRUE(ok);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(ainv[0], 1.0);
    EXPECT_EQ(ainv[1], 0.0);
    EXPECT_EQ(ainv[2], 0.0);
    // The entry is huge, about 9.0e15 for 2^-53, so the tolerance is scaled to be relative: less
    // than two units of DBL_EPSILON.
    EXPECT_NEAR(ainv[3], 1.0 / c.small, 4e-16 / c.small);

    ok = false;
    // Cleared so that the second routine cannot pass on values left by the first.
    ainv.assign(4, nan_value);
    text = pattlik_test::capture_stdout([&] {
        ok =
            factor_and_invert_reporting(2, a.data(), 2, fac.data(), 2, ainv.data(), 2, work.data());
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(ainv[1], 0.0);
    EXPECT_EQ(ainv[2], 0.0);
    EXPECT_NEAR(ainv[3], 1.0 / c.small, 4e-16 / c.small);
}

// Powers of two are exact in binary, so the cases sit precisely below, at and above the limit:
// 2^-52 still warns, 2^-51 no longer does.
INSTANTIATE_TEST_SUITE_P(Diagonal, IllConditioned,
                         ::testing::Values(ConditionCase{0x1p-53, "1.110223024625157D-16"},
                                           ConditionCase{0x1p-52, "2.220446049250313D-16"},
                                           ConditionCase{0x1p-51, nullptr},
                                           ConditionCase{0x1p-20, nullptr}));

// ---------------------------------------------------------------------------
// Determinant as mantissa and power of ten.

TEST(Determinant, ExactForOneByOneFactors) {
    // The inputs are squares of exactly representable pivots, so no tolerance is needed. For 0.25
    // the pivot is 0.5, its square 0.25, and the scaled form 2.5 with exponent -1.
    struct Case {
        double sigma, mantissa, exponent;
    };
    for (Case c : {Case{100.0, 1.0, 2.0}, Case{4.0, 4.0, 0.0}, Case{1.0, 1.0, 0.0},
                   Case{0.25, 2.5, -1.0}, Case{1e6, 1.0, 6.0}}) {
        double a[1] = {c.sigma}, fac[1] = {nan_value};
        ASSERT_TRUE(pattlik::kit::dlftds(1, a, 1, fac, 1));
        double m = nan_value, e = nan_value;
        pattlik::linalg::dlfdds(1, fac, 1, m, e);
        EXPECT_EQ(m, c.mantissa) << c.sigma;
        EXPECT_EQ(e, c.exponent) << c.sigma;
    }
}

TEST(Determinant, LogDeterminantUsesSinglePrecisionLn10) {
    // Rounding ln 10 to float moves it by about 3e-8, far more than the tolerance below, so a
    // double-precision constant would be noticed.
    const double ln10_float = static_cast<double>(static_cast<float>(std::log(10.0L)));
    EXPECT_EQ(pattlik::linalg::log_determinant(1.0, 2.0), 4.605170249938965);
    // The single-precision constant gives 4.60517025 where the true logarithm is 4.60517019. This
    // line keeps a more accurate constant from slipping in and changing the results.
    EXPECT_NE(pattlik::linalg::log_determinant(1.0, 2.0), std::log(100.0));
    EXPECT_NEAR(pattlik::linalg::log_determinant(2.5, -3.0),
                static_cast<double>(-3.0L * ln10_float + std::log(2.5L)), 1e-15);
}

// Mantissa and exponent of a long double value, mantissa in [1, 10).
void split_decimal(long double det, long double &mantissa, double &exponent) {
    // Needs a positive value. For 250 the exponent is 2 and the mantissa 2.5. Near a power of ten
    // the rounded logarithm can land one off, which the two branches below put right.
    long double e = std::floor(std::log10(det));
    mantissa = det / std::pow(10.0L, e);
    if (mantissa >= 10.0L) {
        mantissa /= 10.0L;
        e += 1.0L;
    } else if (mantissa < 1.0L) {
        mantissa *= 10.0L;
        e -= 1.0L;
    }
    exponent = static_cast<double>(e);
}

// The pivots are the diagonal of a factor, so the determinant is the product of their squares.
struct PivotCase {
    const char *name;
    std::vector<double> pivots;
    double tolerance;  // relative, on the mantissa
};

class DeterminantFromPivots : public ::testing::TestWithParam<PivotCase> {};

TEST_P(DeterminantFromPivots, ProductOfSquaredPivots) {
    const PivotCase &c = GetParam();
    const int n = static_cast<int>(c.pivots.size()), ld = n + 1;
    // Only the diagonal of the factor counts.
    std::vector<double> fac(static_cast<std::size_t>(ld) * n, nan_value);
    // The reference relies on a long double with a wider exponent range than double: the pivots
    // 1e154 and 1.2e154 give 1.44e616, far beyond what a double can hold.
    long double det = 1.0L;
    for (int i = 0; i < n; ++i) {
        // Only diagonal entries replace the NaN fill, so any other element that enters the product
        // spoils the mantissa.
        fac[at(i, i, ld)] = c.pivots[static_cast<std::size_t>(i)];
        det *= static_cast<long double>(c.pivots[static_cast<std::size_t>(i)]) *
               c.pivots[static_cast<std::size_t>(i)];
    }
    long double ref_mantissa = 0.0L;
    double ref_exponent = 0.0;
    split_decimal(det, ref_mantissa, ref_exponent);

    double m = nan_value, e = nan_value;
    pattlik::linalg::dlfdds(n, fac.data(), ld, m, e);
    EXPECT_GE(m, 1.0);
    EXPECT_LT(m, 10.0);
    // The exponent must match exactly. A mantissa scaled one step too far would be off by a factor
    // of ten, which no rounding error explains.
    EXPECT_EQ(e, ref_exponent);
    EXPECT_NEAR(m, static_cast<double>(ref_mantissa),
                c.tolerance * static_cast<double>(ref_mantissa));
}

// Most cases aim at the ends of the double range. In huge_then_tiny the first square overflows and
// the second underflows, yet the determinant is 9 with exponent 0. The negative pivots must lose
// their sign in the square. Longer or subnormal cases get looser tolerances.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeterminantFromPivots,
    ::testing::Values(PivotCase{"three_pivots", {3.0, 0.5, 7.0}, 1e-15},
                      PivotCase{"exact_powers", {2.0, 4.0, 5.0}, 1e-15},
                      PivotCase{"many_small", std::vector<double>(50, 0.2), 1e-13},
                      PivotCase{"many_large", std::vector<double>(40, 37.5), 1e-13},
                      PivotCase{"square_beyond_range", {1e154, 1.2e154}, 1e-14},
                      PivotCase{"largest_factor_pivot", {1.3407807929942596e154, 3.0}, 1e-14},
                      PivotCase{"huge_then_tiny", {1e200, 1e-200, 3.0}, 1e-14},
                      PivotCase{"tiny_squares", {1e-200, 1e-170, 2.0}, 1e-14},
                      PivotCase{"subnormal_pivot", {1e-310, 5.0}, 1e-12},
                      PivotCase{"negative_tiny_pivot", {-1e-160, 2.0}, 1e-12},
                      PivotCase{"negative_huge_pivot", {-1e160, 3.0}, 1e-12}),
    CaseName());

// While the product stays a normal double, the mantissa is exactly what the
// multiply-then-scale-by-ten rule gives, also next to the overflow threshold.
TEST(Determinant, InRangeProductsFollowTheRuleExactly) {
    // The first two values lie close to the overflow threshold and the third close to the smallest
    // normal double, where a scaling step taken too early would change the last bits.
    for (double square : {1.7e308, 9.9e307, 3.0e-307, 42.0}) {
        double f = std::sqrt(square);
        // The expected value starts from f * f, not from square, because the rounded root squared
        // need not give the starting number back.
        double want = f * f, exponent = 0.0;
        // Each division by ten rounds, so the number and order of the steps decide the final bits.
        // Dividing once by a power of ten could differ in the last place and fail the exact
        // comparison.
        while (want >= 10.0) {
            want /= 10.0;
            exponent += 1.0;
        }
        while (want < 1.0) {
            want *= 10.0;
            exponent -= 1.0;
        }
        double fac[1] = {f}, m = nan_value, e = nan_value;
        pattlik::linalg::dlfdds(1, fac, 1, m, e);
        EXPECT_EQ(m, want) << square;
        EXPECT_EQ(e, exponent) << square;
    }
}

TEST(Determinant, SmallestSubnormalPivotStaysRepresentable) {
    // The square of this pivot is zero in double arithmetic, so multiplying first and scaling
    // later would lose the determinant altogether.
    double fac[1] = {std::numeric_limits<double>::denorm_min()};
    double m = nan_value, e = nan_value;
    pattlik::linalg::dlfdds(1, fac, 1, m, e);
    EXPECT_GE(m, 1.0);
    EXPECT_LT(m, 10.0);
    EXPECT_NEAR(e, -647.0, 1.0);  // 2^-2148 = 2.4e-647
}

// The zero stands in the middle, first and last. With 1e300 after it, a square that overflows to
// infinity would turn zero into NaN; with 1e-200 before it, the scaling has already started.
TEST(Determinant, ZeroPivotGivesZeroMantissa) {
    for (const std::vector<double> &pivots :
         {std::vector<double>{2.0, 0.0, 3.0}, std::vector<double>{0.0, 1e300, 1e300},
          std::vector<double>{1e-200, 1e-200, 0.0}}) {
        const int n = static_cast<int>(pivots.size());
        std::vector<double> fac(static_cast<std::size_t>(n) * n, 1.0);
        for (int i = 0; i < n; ++i) fac[at(i, i, n)] = pivots[static_cast<std::size_t>(i)];
        double m = nan_value, e = nan_value;
        pattlik::linalg::dlfdds(n, fac.data(), n, m, e);
        EXPECT_EQ(m, 0.0);
        // With a zero mantissa the exponent has no fixed value. It only has to stay a finite whole
        // number, so that the logarithm or a printout is not handed a NaN.
        EXPECT_TRUE(std::isfinite(e));
        EXPECT_EQ(e, std::floor(e));
    }
}

TEST(Determinant, FactorOfA3x3MatchesEliminationDeterminant) {
    const int n = 3;
    // The determinant is 16.87 - 0.4815 - 0.0125 = 16.376, so the expected form is 1.6376 with
    // exponent 1.
    std::vector<double> a = {0.04, nan_value, nan_value, 0.3, 80.0, nan_value, -0.01, 1.5, 5.3};
    std::vector<double> fac(9, nan_value);
    // Runs the factor and the determinant together, as the upper triangle passes through dlftds
    // and its result straight into dlfdds.
    ASSERT_TRUE(pattlik::kit::dlftds(n, a.data(), n, fac.data(), n));
    double m = nan_value, e = nan_value;
    pattlik::linalg::dlfdds(n, fac.data(), n, m, e);
    long double ref_mantissa = 0.0L;
    double ref_exponent = 0.0;
    split_decimal(determinant_ld(n, symmetric_from_upper(n, a.data(), n)), ref_mantissa,
                  ref_exponent);
    EXPECT_EQ(e, ref_exponent);
    EXPECT_NEAR(m, static_cast<double>(ref_mantissa), 1e-13 * static_cast<double>(ref_mantissa));
}

// ---------------------------------------------------------------------------
// Products.

TEST(Dmxtxf, CrossProductOfAllColumns) {
    // One row with four columns gives a product of rank one, which is still valid: the cross
    // product needs no positive definiteness.
    struct Shape {
        int nra, nca;
    };
    for (Shape s : {Shape{5, 3}, Shape{1, 4}, Shape{2, 1}, Shape{7, 7}}) {
        const int lda = s.nra + 2, nb = s.nca, ldb = nb + 1;
        std::vector<double> a(static_cast<std::size_t>(lda) * s.nca, nan_value);
        for (int j = 0; j < s.nca; ++j)
            for (int i = 0; i < s.nra; ++i)
                a[at(i, j, lda)] = std::cos(1.0 + 0.9 * i - 2.1 * j) * (j + 1);
        const std::vector<double> a_before = a;
        std::vector<double> b(static_cast<std::size_t>(ldb) * nb, nan_value);
        // The output has one row more than needed per column, and it must keep the sentinel.
        for (int j = 0; j < nb; ++j) b[at(nb, j, ldb)] = sentinel;
        bool ok = false;
        std::string text = pattlik_test::capture_stdout(
            [&] { ok = pattlik::kit::dmxtxf(s.nra, s.nca, a.data(), lda, nb, b.data(), ldb); });
        ASSERT_TRUE(ok);
        EXPECT_EQ(text, "");
        EXPECT_TRUE(same_bits(a, a_before));
        for (int j = 0; j < nb; ++j) {
            for (int i = 0; i < nb; ++i) {
                // The sum of absolute terms measures the rounding error to expect. Where terms of
                // opposite sign cancel, v can be tiny while the error is not, and a bound relative
                // to v would fail a correct product.
                long double v = 0.0L, mag = 0.0L;
                for (int k = 0; k < s.nra; ++k) {
                    long double t = static_cast<long double>(a[at(k, i, lda)]) * a[at(k, j, lda)];
                    v += t;
                    mag += std::fabs(t);
                }
                EXPECT_NEAR(b[at(i, j, ldb)], static_cast<double>(v),
                            s.nra * eps * static_cast<double>(mag))
                    << s.nra << "x" << s.nca << " " << i << "," << j;
            }
            EXPECT_EQ(b[at(nb, j, ldb)], sentinel);
        }
    }
}

// Either dimension being zero or negative is enough to refuse, and both numbers appear in the
// report whichever of them is at fault.
TEST(Dmxtxf, TerminalReportForAnEmptyShape) {
    struct Case {
        int nra, nca;
        const char *expected;
    };
    const Case cases[] = {
        {0, 2,
         "\r\n *** TERMINAL ERROR 1 from DMXTXF.  Both the number of rows and the number\r\n"
         " ***          of columns of the input matrix have to be positive while NRA = \r\n"
         " ***          0 and NCA = 2 are given.\r\n"},
        {3, 0,
         "\r\n *** TERMINAL ERROR 1 from DMXTXF.  Both the number of rows and the number\r\n"
         " ***          of columns of the input matrix have to be positive while NRA = \r\n"
         " ***          3 and NCA = 0 are given.\r\n"},
        {-1, -4,
         "\r\n *** TERMINAL ERROR 1 from DMXTXF.  Both the number of rows and the number\r\n"
         " ***          of columns of the input matrix have to be positive while NRA = \r\n"
         " ***          -1 and NCA = -4 are given.\r\n"},
    };
    for (const Case &c : cases) {
        // The output is full of sentinels, so the check after the call shows that a refused shape
        // leaves it alone.
        double a[4] = {1.0, 2.0, 3.0, 4.0}, b[4] = {sentinel, sentinel, sentinel, sentinel};
        bool ok = true;
        std::string text = pattlik_test::capture_stdout(
            [&] { ok = pattlik::kit::dmxtxf(c.nra, c.nca, a, 2, 2, b, 2); });
        EXPECT_FALSE(ok);
        EXPECT_EQ(text, c.expected);
        for (double v : b) EXPECT_EQ(v, sentinel);
        // The shape check can be called by itself and must print the same report as the full
        // routine.
        text =
            pattlik_test::capture_stdout([&] { ok = pattlik::kit::dmxtxf_shape_ok(c.nra, c.nca); });
        EXPECT_FALSE(ok);
        EXPECT_EQ(text, c.expected);
    }
    // The smallest valid shape passes in silence, which fixes the boundary between 0 and 1.
    bool ok = false;
    EXPECT_EQ(pattlik_test::capture_stdout([&] { ok = pattlik::kit::dmxtxf_shape_ok(1, 1); }), "");
    EXPECT_TRUE(ok);
}

TEST(Dmrrrr, GeneralProduct) {
    // A is m by k, B is k by n and the product m by n, so k is the length of each inner sum.
    struct Shape {
        int m, k, n;
    };
    for (Shape s : {Shape{3, 4, 2}, Shape{1, 1, 1}, Shape{4, 4, 4}, Shape{2, 5, 3}}) {
        // Three leading dimensions, each larger than its row count, leave NaN padding in the
        // inputs and a guarded row in the output.
        const int lda = s.m + 2, ldb = s.k + 1, ldc = s.m + 1;
        std::vector<double> a(static_cast<std::size_t>(lda) * s.k, nan_value);
        std::vector<double> b(static_cast<std::size_t>(ldb) * s.n, nan_value);
        for (int j = 0; j < s.k; ++j)
            for (int i = 0; i < s.m; ++i) a[at(i, j, lda)] = std::sin(0.5 + i - 0.3 * j);
        for (int j = 0; j < s.n; ++j)
            for (int i = 0; i < s.k; ++i) b[at(i, j, ldb)] = 1.0 / (1.5 + i + 2 * j);
        const std::vector<double> a_before = a, b_before = b;
        std::vector<double> c(static_cast<std::size_t>(ldc) * s.n, nan_value);
        for (int j = 0; j < s.n; ++j) c[at(s.m, j, ldc)] = sentinel;
        pattlik::kit::dmrrrr(s.m, s.k, a.data(), lda, s.k, s.n, b.data(), ldb, s.m, s.n, c.data(),
                             ldc);
        EXPECT_TRUE(same_bits(a, a_before));
        EXPECT_TRUE(same_bits(b, b_before));
        for (int j = 0; j < s.n; ++j) {
            for (int i = 0; i < s.m; ++i) {
                long double v = 0.0L, mag = 0.0L;
                for (int k = 0; k < s.k; ++k) {
                    long double t = static_cast<long double>(a[at(i, k, lda)]) * b[at(k, j, ldb)];
                    v += t;
                    mag += std::fabs(t);
                }
                EXPECT_NEAR(c[at(i, j, ldc)], static_cast<double>(v),
                            s.k * eps * static_cast<double>(mag));
            }
            EXPECT_EQ(c[at(s.m, j, ldc)], sentinel);
        }
    }
}

TEST(VectorSum, ZeroPlusElementsInIndexOrder) {
    // The stride counts elements of x, so n = 3 with incx = 2 reads x[0], x[2] and x[4].
    struct Case {
        const char *name;
        int n, incx;
        std::vector<double> x;
        double expected;
    };
    // Marks elements the sum must step over. For an empty or negative count even the first is off
    // limits and the result is plain 0.0.
    const double x = nan_value;
    const Case cases[] = {
        {"empty", 0, 1, {x}, 0.0},
        {"negative_count", -2, 1, {x}, 0.0},
        {"three", 3, 1, {1.0, 2.0, 3.5}, 6.5},
        {"stride_two", 3, 2, {1.0, x, 2.0, x, 4.0}, 7.0},
        {"stride_three", 2, 3, {-1.5, x, x, 0.25}, -1.25},
        // (1 + 1e100) - 1e100 in index order is 0; any other order gives 1.
        {"index_order", 3, 1, {1.0, 1e100, -1e100}, 0.0},
        {"index_order_reversed", 3, 1, {-1e100, 1e100, 1.0}, 1.0},
    };
    for (const Case &c : cases) {
        double got = pattlik::kit::vector_sum(c.n, c.x.data(), c.incx);
        EXPECT_EQ(got, c.expected) << c.name;
    }
    // 0.0 + (-0.0) is +0.0.
    const double negative_zero[1] = {-0.0};
    double got = pattlik::kit::vector_sum(1, negative_zero, 1);
    EXPECT_EQ(got, 0.0);
    // The equality above cannot see the sign, since -0.0 == 0.0. Only this check fails when the
    // sum starts from the first element instead of from zero.
    EXPECT_FALSE(std::signbit(got));
}

TEST(DiagonalCopy, MinOfRowsAndColumns) {
    struct Case {
        int rows, cols, lda;
    };
    for (Case c : {Case{2, 4, 3}, Case{4, 2, 4}, Case{3, 3, 5}, Case{1, 1, 1}}) {
        std::vector<double> a(static_cast<std::size_t>(c.lda) * c.cols);
        // Every entry encodes its position as 10 * row + column, so diagonal entry i is 11 * i and
        // a wrong step gives another number. With lda 3, stepping by the row count 2 instead of
        // lda would be noticed.
        for (int j = 0; j < c.cols; ++j)
            for (int i = 0; i < c.lda; ++i) a[at(i, j, c.lda)] = 10.0 * i + j;
        const int count = std::min(c.rows, c.cols);
        // Two extra places catch a copy that runs to the larger dimension: a 2 by 4 matrix has a
        // diagonal of two, not four.
        std::vector<double> out(static_cast<std::size_t>(count) + 2, sentinel);
        pattlik::kit::diagonal_copy(c.rows, c.cols, a.data(), c.lda, out.data());
        for (int i = 0; i < count; ++i) EXPECT_EQ(out[static_cast<std::size_t>(i)], 11.0 * i);
        EXPECT_EQ(out[static_cast<std::size_t>(count)], sentinel);
        EXPECT_EQ(out[static_cast<std::size_t>(count) + 1], sentinel);
    }
}

TEST(TraceOfProduct, TraceOfSymmetricTimesGeneral) {
    for (int n : {1, 2, 3, 6}) {
        // The first matrix is made symmetric because that is the routine's condition: a(i, k) may
        // then be read as a(k, i), so both arrays can be walked along their columns.
        std::vector<double> a(static_cast<std::size_t>(n) * n), b(a);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i <= j; ++i)
                a[at(i, j, n)] = a[at(j, i, n)] = std::cos(0.3 + i + 1.7 * j);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) b[at(i, j, n)] = std::sin(2.0 * i - 0.4 * j + 0.1);
        long double trace = 0.0L, mag = 0.0L;
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < n; ++k) {
                long double t = static_cast<long double>(a[at(i, k, n)]) * b[at(k, i, n)];
                trace += t;
                mag += std::fabs(t);
            }
        // The trace adds n * n products, so the bound uses that count together with their absolute
        // sum.
        EXPECT_NEAR(pattlik::linalg::trace_of_product(n, a.data(), b.data()),
                    static_cast<double>(trace), n * n * eps * static_cast<double>(mag))
            << n;
    }
    // An order of zero must give 0.0 without reading the arrays, as their only element is NaN.
    double one[1] = {nan_value};
    EXPECT_EQ(pattlik::linalg::trace_of_product(0, one, one), 0.0);
}

// The NaN below the diagonal shows a read from the wrong triangle. The scratch vector starts as
// NaN too, so it has to be written before it is used.
TEST(QuadraticForm, ReadsTheUpperTriangleOnly) {
    for (int n : {1, 2, 4, 9}) {
        const int lda = n + 2;
        std::vector<double> a = spd_matrix(n, lda, 7 * n);
        const std::vector<double> a_before = a;
        std::vector<double> x(static_cast<std::size_t>(n)),
            scratch(static_cast<std::size_t>(n), nan_value);
        for (int i = 0; i < n; ++i) x[static_cast<std::size_t>(i)] = std::sin(1.0 + 2.3 * i);
        const LMatrix s = symmetric_from_upper(n, a.data(), lda);
        // The reference sums over the full symmetric matrix, so each off-diagonal entry counts
        // twice. A routine that walks the upper triangle must still account for both.
        long double q = 0.0L, mag = 0.0L;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                long double t = x[static_cast<std::size_t>(i)] * s[at(i, j, n)] *
                                x[static_cast<std::size_t>(j)];
                q += t;
                mag += std::fabs(t);
            }
        EXPECT_NEAR(pattlik::linalg::quadratic_form(n, a.data(), lda, x.data(), scratch.data()),
                    static_cast<double>(q), 2 * n * eps * static_cast<double>(mag))
            << n;
        EXPECT_TRUE(same_bits(a, a_before));
    }
    double one[1] = {nan_value};
    // Zero order again gives 0.0; the same NaN element stands in for the matrix, the vector and
    // the scratch space.
    EXPECT_EQ(pattlik::linalg::quadratic_form(0, one, 1, one, one), 0.0);
}

}  // namespace
