// A host that has enabled floating-point traps: no trap fires inside the
// library, and the caller's flags and traps are as they were afterwards.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "api/calls.h"
#include "support/direct_model.h"

namespace {

using pattlik_test::Export;
using pattlik_test::ModelCall;

const double nan = std::numeric_limits<double>::quiet_NaN();

// The cases cover calls that are refused, that fail and that succeed, since each leaves the
// library by a different route and the caller's state has to be restored on all of them.
struct TrapCase {
    const char *name;
    std::function<void(ModelCall &)> change;
    // 1 when the draw is scored, 0 when the call is refused or fails.
    int rc;
};

class TrapsEnabled : public ::testing::TestWithParam<TrapCase> {};

TEST_P(TrapsEnabled, NoTrapAndTheCallersStateKept) {
#if !defined(__GLIBC__)
    GTEST_SKIP() << "enabling traps needs glibc's feenableexcept";
#else
    const TrapCase &c = GetParam();
    ModelCall call = pattlik_test::correlated_pair_call();
    c.change(call);
    // FE_INEXACT is left out because almost any rounded operation raises it.
    const int traps = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;
    for (Export which : {Export::secdb, Export::thrdb}) {
        SCOPED_TRACE(pattlik_test::export_name(which));
        // Old flags are cleared before the traps go on, so that none of them is pending at that
        // moment.
        std::feclearexcept(FE_ALL_EXCEPT);
        std::feraiseexcept(FE_INEXACT);  // a flag of the caller's own, not trapped
        feenableexcept(traps);
        std::fesetround(FE_UPWARD);
        pattlik_test::Outcome o = pattlik_test::run_export(which, call, 2);
        // Flags, traps and rounding are read straight after the call, and the defaults are
        // restored before the first expectation, so that the test framework's own arithmetic
        // neither traps nor alters what is compared.
        const int flags_after = std::fetestexcept(FE_ALL_EXCEPT);
        const int traps_after = fegetexcept();
        const int round_after = std::fegetround();
        fedisableexcept(FE_ALL_EXCEPT);
        std::fesetround(FE_TONEAREST);
        EXPECT_EQ(o.rc, c.rc) << o.printed;
        // Equality checks two things: the caller's flag survives, and no flag raised inside the
        // library leaks out.
        EXPECT_EQ(flags_after, FE_INEXACT);
        EXPECT_EQ(traps_after, traps);
        EXPECT_EQ(round_after, FE_UPWARD);
    }
#endif
}

// The caller's rounding mode changes no score.
TEST(CallerRounding, ScoresRoundToNearestWhateverTheCallerChose) {
    const ModelCall call = pattlik_test::correlated_pair_call();
    for (Export which : {Export::secdb, Export::thrdb}) {
        // The reference run uses the default rounding, to nearest.
        const pattlik_test::Outcome nearest = pattlik_test::run_export(which, call, 1);
        for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
            std::fesetround(mode);
            double out = 0.0;
            const int rc = pattlik_test::call_export(which, call, &out);
            const int kept = std::fegetround();
            std::fesetround(FE_TONEAREST);
            EXPECT_EQ(rc, 1);
            // Compared bit by bit, since a tolerance would hide the last-place differences that
            // another rounding mode causes.
            EXPECT_TRUE(pattlik_test::same_bits(out, nearest.out[0])) << mode;
            EXPECT_EQ(kept, mode);
        }
    }
}

// NaN in the data is no failure: the draw is scored and the call returns 1. NaN in a count, a row
// bound or a variance ends in 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrapsEnabled,
    ::testing::Values(TrapCase{"NaNCount", [](ModelCall &c) { c.nobs = nan; }, 0},
                      TrapCase{"NaNRowBound", [](ModelCall &c) { c.patrow[1] = nan; }, 0},
                      TrapCase{"NaNVariance", [](ModelCall &c) { c.draws[2] = nan; }, 0},
                      TrapCase{"NaNData", [](ModelCall &c) { c.ydata[0] = nan; }, 1},
                      TrapCase{"SingularCovariance", [](ModelCall &c) { c.draws[3] = 1; }, 0},
                      TrapCase{"GoodCall", [](ModelCall &) {}, 1}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

}  // namespace
