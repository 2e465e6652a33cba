// The exports' scores and reports bit for bit the same whatever the number
// of lanes (PATTLIK_LANES, for the tests), with bad draws among good ones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/run_export.h"
#include "support/capture.h"
#include "support/random_problem.h"

namespace {

// What one call leaves behind. The one-lane result serves as the reference, and each wider run has
// to match it in all three fields.
struct Result {
    int rc;
    std::vector<double> out;
    std::string printed;
};

// The lane count travels through the process environment, so it is set before the export starts
// and removed afterwards; a value set outside the test does not survive.
Result run(const pattlik_test::Problem &pr, bool prior, const char *lanes) {
    setenv("PATTLIK_LANES", lanes, 1);
    pattlik::CallArgs args{&pr.nobs,        &pr.nvar,          &pr.npat,
                           &pr.ndraw,       pr.draws.data(),   pr.patrow.data(),
                           pr.ydata.data(), pr.patnvar.data(), pr.patvar.data()};
    pattlik::PriorArgs prior_args{pr.mu0.data(), &pr.kappa0, &pr.nu0, pr.lambda0.data()};
    // Scores start at -1.0, so entries a stopped call leaves unwritten still hold defined, equal
    // bytes for the comparison between widths.
    Result r{0, std::vector<double>(static_cast<std::size_t>(pr.ndraw), -1.0), ""};
    r.printed = pattlik_test::capture_stdout([&] {
        r.rc = pattlik::run_export(prior ? "thrdb" : "secdb", args, prior ? &prior_args : nullptr,
                                   r.out.data());
    });
    unsetenv("PATTLIK_LANES");
    return r;
}

// Column c of draw r in the exports' layout.
double &cell(pattlik_test::Problem &pr, int r, int c) {
    // Draws are the rows of a column-major array: with ndraw 37, column 4 of draw 13 is element 13
    // + 4 * 37 = 161.
    return pr.draws[static_cast<std::size_t>(r) + static_cast<std::size_t>(c) * pr.ndraw];
}

TEST(Lanes, EveryWidthGivesTheSameBitsAndReports) {
    const pattlik_test::Shape shapes[] = {{"small", 4, 153, 4, 37},
                                          {"ten", 10, 3000, 15, 29},
                                          {"thirty", 30, 2000, 12, 19},
                                          {"rows", 6, 20, 9, 23},
                                          {"correlated", 30, 2000, 12, 19, 0.93, 0.97}};
    for (const auto &shape : shapes)
        for (int variant = 0; variant < 3; ++variant)
            for (bool prior : {false, true}) {
                pattlik_test::Problem pr = pattlik_test::make_problem(shape, 40 + variant);
                const int p = shape.p;
                if (variant == 1) {
                    // Draw 13: an ill-conditioned first variance, which warns.
                    cell(pr, 13, p) = 1e-17 * cell(pr, 13, p);
                }
                if (variant == 2) {
                    // Draw 17: a covariance not positive definite, which stops the call.
                    cell(pr, 17, p + 2) = 10.0 * std::sqrt(cell(pr, 17, p) * cell(pr, 17, p + 2));
                    // This must follow the line above, since it reads the enlarged variance. With
                    // both variances 1, the second becomes 10 and the covariance 9.9, so the 2 by
                    // 2 determinant is 10 - 98.01, below zero.
                    cell(pr, 17, p + 1) = 0.99 * cell(pr, 17, p + 2);
                }
                const Result one = run(pr, prior, "1");
                for (const char *w : {"2", "4", "8"}) {
                    const Result r = run(pr, prior, w);
                    EXPECT_EQ(r.rc, one.rc) << shape.name << " lanes " << w;
                    EXPECT_EQ(r.printed, one.printed) << shape.name << " lanes " << w;
                    // Comparing bytes is stricter than ==: it tells -0.0 from 0.0 and accepts a
                    // NaN only with the same bits.
                    EXPECT_EQ(
                        std::memcmp(r.out.data(), one.out.data(), r.out.size() * sizeof(double)), 0)
                        << shape.name << " variant " << variant << " lanes " << w;
                }
                // Equal reports would also pass if nothing were printed at all, so the spoiled
                // draws must be seen to print something.
                if (variant > 0) {
                    EXPECT_NE(one.printed, "") << shape.name << " variant " << variant;
                }
            }
}

}  // namespace
