// A reciprocal condition number that is NaN, as a variance of +inf gives
// (1 / (inf * 0)), reads "NAN" in the warning, without the sign bit the
// operation left on it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "api/calls.h"
#include "support/direct_model.h"
#include "support/export_call.h"

namespace {

using pattlik_test::Export;
using pattlik_test::ModelCall;
using pattlik_test::Outcome;
using pattlik_test::untouched;

const std::string nan_warning =
    "\r\n *** WARNING  ERROR 1 from DLINDS.  The matrix is too ill-conditioned. An\r\n"
    " ***          estimate of the reciprocal of its L1 condition number is RCOND \r\n"
    " ***          = NAN.  The inverse might not be accurate.\r\n";

TEST(NanConditionNumber, PrintedWithoutSign) {
    const double inf = std::numeric_limits<double>::infinity();
    ModelCall call = pattlik_test::one_variable_call();
    call.ndraw = 2;
    call.draws = {0, 5, inf, 100};  // draw 1 (0, inf), draw 2 (5, 100)
    // Draw 2 in one variable: -0.5 (2 logdet + sum of squares / variance), logdet 100 = 2 ln 10
    // by the factor rule.
    const double second = -0.5 * (2 * 2 * 2.3025851249694824 + (25.0 + 625.0) / 100.0);

    Outcome s = pattlik_test::run_export(Export::secdb, call);
    EXPECT_EQ(s.rc, 1);
    EXPECT_EQ(s.printed, nan_warning);
    EXPECT_EQ(s.out[0], -inf);
    EXPECT_NEAR(s.out[1], second, 1e-13 * std::fabs(second));
    EXPECT_EQ(s.out[2], untouched);

    // thrdb meets the matrix twice, in the pattern and in the prior.
    Outcome t = pattlik_test::run_export(Export::thrdb, call);
    EXPECT_EQ(t.rc, 1);
    EXPECT_EQ(t.printed, nan_warning + nan_warning);
}

}  // namespace
