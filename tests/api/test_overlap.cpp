// An output vector that overlaps an input array is refused before the first
// draw, with the input untouched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/calls.h"
#include "support/direct_model.h"

namespace {

using pattlik_test::Export;
using pattlik_test::ModelCall;

// Two draws mean two output elements, which lets the overlap test put the first one before an
// array and the second one on it.
ModelCall two_draws() {
    pattlik_test::RandomLayout layout;
    layout.p = 2;
    layout.q = 8;
    layout.g = 2;
    layout.m = 2;
    ModelCall c = pattlik_test::random_call(layout, 5);
    c.kappa0 = 1;
    c.nu0 = 3;
    return c;
}

// Only the start is shared; the export's name and the array's name follow it.
const char *const refusal_start = "\r\n *** TERMINAL ERROR 9 from ";

TEST(OutputOverlap, RefusedForEveryInput) {
    struct Case {
        const char *input;
        // Pointer to the member, so one loop can aim the output at any of the input vectors.
        std::vector<double> ModelCall::*array;
        // LAMBDA0 belongs to the prior, so the case is skipped for secdb.
        bool prior_only;
    };
    const Case cases[] = {{"DRAWS", &ModelCall::draws, false},
                          {"YDATA", &ModelCall::ydata, false},
                          {"PATROW", &ModelCall::patrow, false},
                          {"PATVAR", &ModelCall::patvar, false},
                          {"LAMBDA0", &ModelCall::lambda0, true}};
    for (const Case &c : cases)
        for (Export which : {Export::secdb, Export::thrdb}) {
            if (c.prior_only && which == Export::secdb) continue;
            SCOPED_TRACE(std::string(c.input) + " " + pattlik_test::export_name(which));
            ModelCall call = two_draws();
            std::vector<double> &target = call.*c.array;
            // A copy to compare with afterwards, because a single score written through the output
            // would overwrite the first element.
            const std::vector<double> before = target;
            // The output's second element on the array's first.
            double *out = target.data() - 1;
            std::string printed = pattlik_test::capture_stdout(
                [&] { EXPECT_EQ(pattlik_test::call_export(which, call, out), 0); });
            EXPECT_TRUE(pattlik_test::same_bits(target, before));
            // rfind with position 0 matches only at the very start, so nothing may be printed
            // ahead of the report.
            EXPECT_EQ(printed.rfind(refusal_start, 0), 0u) << printed;
            EXPECT_NE(printed.find(c.input), std::string::npos) << printed;
        }
}

TEST(OutputOverlap, AdjacentArraysAreFine) {
    ModelCall call = two_draws();
    std::vector<double> joined(call.draws);
    // Two extra elements make room for the two scores. The vector is grown before any pointer into
    // it is taken, as growing can move its storage.
    joined.resize(call.draws.size() + 2);
    // Draws, then the output right after them.
    const std::vector<double> draws = call.draws;
    call.draws = joined;
    std::string printed = pattlik_test::capture_stdout([&] {
        // The output begins at the element just after the last draw value, index 10 for 2 draws of
        // 5 numbers. Touching is not overlapping, so the check has to treat the end of an array as
        // exclusive.
        EXPECT_EQ(pattlik_test::call_export(Export::secdb, call, call.draws.data() + draws.size()),
                  1);
    });
    EXPECT_EQ(printed, "");
}

}  // namespace
