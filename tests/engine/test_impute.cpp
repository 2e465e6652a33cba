// Imputation: conditional means against the closed form, and the empirical
// moments of many draws against the conditional distribution.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "pattlik_engine.h"

namespace {

const double nan_value = std::numeric_limits<double>::quiet_NaN();

// Three variables with covariance [4 1 0.5; 1 2 0.3; 0.5 0.3 1], mean (1, -2, 3).
const double mean[] = {1.0, -2.0, 3.0};
const double cov[] = {4.0, 1.0, 0.5, 1.0, 2.0, 0.3, 0.5, 0.3, 1.0};

TEST(EngineImpute, ConditionalMeansByTheClosedForm) {
    // Rows: (2, -, -), (-, -1, 4), (0.5, 1, 2) complete, and one with nothing observed.
    const double y[] = {2.0, nan_value, 0.5,       nan_value, nan_value, -1.0,
                        1.0, nan_value, nan_value, 4.0,       2.0,       nan_value};
    std::vector<double> out(12, -99.0);
    ASSERT_EQ(pattlik_impute(y, 4, 3, 4, mean, cov, 7, 1, out.data(), 4), PATTLIK_OK)
        << pattlik_last_error();
    // Row 0 observes x1 = 2: x2 = -2 + (1/4)(1) = -1.75, x3 = 3 + (0.5/4)(1) = 3.125.
    EXPECT_DOUBLE_EQ(out[0], 2.0);
    EXPECT_DOUBLE_EQ(out[4], -1.75);
    EXPECT_DOUBLE_EQ(out[8], 3.125);
    // Row 1 observes x2 = -1, x3 = 4: x1 = 1 + [1 0.5] S^-1 [1; 1], S = [2 0.3; 0.3 1].
    const double det = 2.0 * 1.0 - 0.3 * 0.3;
    const double w1 = (1.0 * 1.0 - 0.3 * 1.0) / det, w2 = (2.0 * 1.0 - 0.3 * 1.0) / det;
    EXPECT_NEAR(out[1], 1.0 + 1.0 * w1 + 0.5 * w2, 1e-14);
    EXPECT_EQ(out[5], -1.0);
    EXPECT_EQ(out[9], 4.0);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(out[2 + 4 * j], y[2 + 4 * j]);
    for (int j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(out[3 + 4 * j], mean[j]);
}

TEST(EngineImpute, DrawsHaveTheConditionalMoments) {
    // Many copies of a row observing only x1 = 3: (x2, x3) | x1 is normal with
    // mean (-2 + 2/4, 3 + 1/4) and covariance [2 - 1/4, 0.3 - 0.5/4; ., 1 - 0.25/4].
    const int q = 20000;
    std::vector<double> y(3 * q, nan_value), out(3 * q);
    for (int i = 0; i < q; ++i) y[i] = 3.0;
    ASSERT_EQ(pattlik_impute(y.data(), q, 3, q, mean, cov, 12345, 0, out.data(), q), PATTLIK_OK);
    const double m2 = -1.5, m3 = 3.25, c22 = 1.75, c23 = 0.175, c33 = 0.9375;
    double s2 = 0, s3 = 0, s22 = 0, s23 = 0, s33 = 0;
    for (int i = 0; i < q; ++i) {
        const double a = out[i + q] - m2, b = out[i + 2 * q] - m3;
        s2 += a;
        s3 += b;
        s22 += a * a;
        s23 += a * b;
        s33 += b * b;
    }
    // Within four standard errors of the sampling distribution.
    EXPECT_NEAR(s2 / q, 0.0, 4 * std::sqrt(c22 / q));
    EXPECT_NEAR(s3 / q, 0.0, 4 * std::sqrt(c33 / q));
    EXPECT_NEAR(s22 / q, c22, 4 * c22 * std::sqrt(2.0 / q));
    EXPECT_NEAR(s33 / q, c33, 4 * c33 * std::sqrt(2.0 / q));
    EXPECT_NEAR(s23 / q, c23, 4 * std::sqrt((c22 * c33 + c23 * c23) / q));
    // The same seed gives the same values; another seed other values.
    std::vector<double> again(3 * q), other(3 * q);
    ASSERT_EQ(pattlik_impute(y.data(), q, 3, q, mean, cov, 12345, 0, again.data(), q), PATTLIK_OK);
    ASSERT_EQ(pattlik_impute(y.data(), q, 3, q, mean, cov, 54321, 0, other.data(), q), PATTLIK_OK);
    EXPECT_EQ(again, out);
    EXPECT_NE(other[q], out[q]);
}

TEST(EngineImpute, Refusals) {
    const double y[] = {1.0, nan_value, 2.0, 3.0};
    std::vector<double> out(4);
    const double bad_cov[] = {1.0, 2.0, 2.0, 1.0};
    EXPECT_EQ(pattlik_impute(y, 2, 2, 2, mean, bad_cov, 1, 0, out.data(), 2), PATTLIK_E_ARGUMENT);
    EXPECT_NE(std::string(pattlik_last_error()).find("not positive definite"), std::string::npos);
    std::vector<double> in_place(y, y + 4);
    EXPECT_EQ(pattlik_impute(in_place.data(), 2, 2, 2, mean, cov, 1, 0, in_place.data(), 2),
              PATTLIK_E_ARGUMENT);
    const double inf_y[] = {1.0, std::numeric_limits<double>::infinity(), 2.0, 3.0};
    EXPECT_EQ(pattlik_impute(inf_y, 2, 2, 2, mean, cov, 1, 0, out.data(), 2), PATTLIK_E_DATA);
}

}  // namespace
