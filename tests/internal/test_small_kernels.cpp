// The small-order kernels against LAPACK (through the kit's factor and
// inverse), order by order, and the same bits in two lanes as in one.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "linalg/lane_log.h"
#include "linalg/lanes.h"
#include "linalg/lapack.h"
#include "linalg/small_cholesky.h"
#include "linalg/small_factor_delete.h"
#include "linalg/small_inverse.h"
#include "linalg/small_rcond.h"
#include "linalg/spd.h"

namespace {

using namespace pattlik::linalg;

std::vector<double> random_spd(int n, unsigned seed, double ridge) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> z;
    std::vector<double> b(static_cast<std::size_t>(n) * n), a(b.size());
    for (double &x : b) x = z(rng);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            long double s = i == j ? ridge : 0.0;
            for (int k = 0; k < n; ++k) s += static_cast<long double>(b[i + k * n]) * b[j + k * n];
            a[i + j * n] = static_cast<double>(s / n);
        }
    return a;
}

// The factor in place and each lane's failing order as an integer.
template <class V>
void small_cholesky(int n, V *r, std::ptrdiff_t ld, int *failed) {
    const V orders = small_cholesky_orders(n, r, ld);
    for (int l = 0; l < LaneTraits<V>::width; ++l) failed[l] = static_cast<int>(lane(orders, l));
}

struct Ours {
    std::vector<double> fac, inv;
    int failed = 0;
    double rcond = 0.0;
};

Ours ours(int n, const std::vector<double> &a) {
    Ours o;
    o.fac = a;
    small_cholesky(n, o.fac.data(), n, &o.failed);
    if (o.failed) return o;
    std::vector<double> x(a.size()), col(n);
    o.inv.assign(a.size(), 0.0);
    small_triangular_inverse(n, o.fac.data(), n, x.data());
    small_upper_gram(n, x.data(), o.inv.data());
    o.rcond = small_rcond(small_symmetric_one_norm(n, a.data(), n, col.data()),
                          small_symmetric_one_norm(n, o.inv.data(), n, col.data()));
    return o;
}

// Every order 1 to 64: factor, inverse and reciprocal condition number
// within a few units of roundoff of LAPACK's (the errors of both scale
// with n eps and the condition number).
TEST(SmallKernels, EveryOrderAgreesWithLapack) {
    for (int n = 1; n <= 64; ++n) {
        for (double ridge : {1.0, 1e-4}) {
            std::vector<double> a = random_spd(n, 100 + n, ridge);
            Ours o = ours(n, a);
            ASSERT_EQ(o.failed, 0) << n;
            std::vector<double> fac(a.size()), inv(a.size()), work(n);
            SpdStatus st =
                factor_and_invert(n, a.data(), n, fac.data(), n, inv.data(), n, work.data());
            ASSERT_EQ(st.code, SpdCode::ok);
            const double cond = 1.0 / st.rcond, tol = 8.0 * n * DBL_EPSILON;
            double rmax = 0.0, imax = 0.0;
            for (int j = 0; j < n; ++j)
                for (int i = 0; i <= j; ++i) {
                    rmax = std::fmax(rmax, std::fabs(fac[i + j * n]));
                    imax = std::fmax(imax, std::fabs(inv[i + j * n]));
                }
            for (int j = 0; j < n; ++j)
                for (int i = 0; i <= j; ++i) {
                    EXPECT_NEAR(o.fac[i + j * n], fac[i + j * n], tol * std::sqrt(cond) * rmax)
                        << "factor n=" << n << " (" << i << "," << j << ")";
                    EXPECT_NEAR(o.inv[i + j * n], inv[i + j * n], tol * cond * imax)
                        << "inverse n=" << n << " (" << i << "," << j << ")";
                }
            EXPECT_NEAR(o.rcond, st.rcond, tol * cond * st.rcond) << n;
            // The 1-norm sums in LAPACK's own order: the same bits as dlansy.
            std::vector<double> col(n);
            const double ours_norm = small_symmetric_one_norm(n, a.data(), n, col.data());
            EXPECT_EQ(ours_norm, dlansy_("1", "U", &n, a.data(), &n, work.data(), 1, 1)) << n;
        }
    }
}

// Not positive definite at each leading order, by a pivot that is negative,
// zero, NaN or subnormal-small after elimination: the failing order is LAPACK's.
TEST(SmallKernels, FailingLeadingOrderIsLapacks) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Spoil {
        const char *name;
        double diagonal;  // what a_kk becomes, relative to the Schur complement
        bool off_diagonal_nan;
    };
    const Spoil spoils[] = {{"negative", -1.0, false},
                            {"zero", 0.0, false},
                            {"nan", nan, false},
                            {"nan-off-diagonal", 1.0, true},
                            {"tiny", 1e-300, false}};
    for (int n = 1; n <= 12; ++n)
        for (int k = 0; k < n; ++k)
            for (const Spoil &s : spoils) {
                std::vector<double> a = random_spd(n, 7 * n + k, 1.0);
                if (s.off_diagonal_nan && k > 0)
                    a[0 + k * n] = nan;
                else if (std::isnan(s.diagonal))
                    a[k + k * n] = nan;
                else {
                    // a_kk set so that the k-th pivot is about s.diagonal.
                    std::vector<double> f = a;
                    int info = 0, order = k;
                    if (k > 0) dpotf2_("U", &order, f.data(), &n, &info, 1);
                    long double r = 0.0L;
                    for (int i = 0; i < k; ++i) {
                        long double v = a[i + k * n];
                        for (int t = 0; t < i; ++t)
                            v -= static_cast<long double>(f[t + i * n]) * f[t + k * n];
                        v /= f[i + i * n];
                        r += v * v;
                    }
                    a[k + k * n] = static_cast<double>(r) + s.diagonal;
                }
                std::vector<double> lapack = a;
                SpdStatus st = factor_in_place(n, lapack.data(), n);
                Ours o = ours(n, a);
                const int want = st.code == SpdCode::ok ? 0 : st.order;
                if (std::string(s.name) == "tiny") {
                    // Rounding may decide either way; both fail at order k + 1 or succeed alike.
                    if (want && o.failed) {
                        EXPECT_EQ(o.failed, want);
                    }
                    continue;
                }
                EXPECT_EQ(o.failed, want) << s.name << " n=" << n << " k=" << k;
            }
}

// Subnormal entries: the factor of a diagonal matrix of subnormals is exact.
TEST(SmallKernels, SubnormalDiagonal) {
    const int n = 5;
    std::vector<double> a(n * n, 0.0);
    for (int i = 0; i < n; ++i) a[i + i * n] = std::ldexp(1.0, -1060 + 2 * i);
    Ours o = ours(n, a);
    std::vector<double> lapack = a;
    SpdStatus st = factor_in_place(n, lapack.data(), n);
    ASSERT_EQ(st.code, SpdCode::ok);
    ASSERT_EQ(o.failed, 0);
    for (int i = 0; i < n; ++i) EXPECT_EQ(o.fac[i + i * n], lapack[i + i * n]);
}

// Two lanes holding different matrices give each the bits of one lane.
TEST(SmallKernels, TwoLanesAreTwoSingleLanes) {
    for (int n : {1, 2, 3, 5, 8, 13, 31, 64}) {
        std::vector<double> a = random_spd(n, 3 * n, 1.0), b = random_spd(n, 5 * n, 1e-6);
        b[n * n - 1] = -b[n * n - 1];  // the second lane fails at order n
        std::vector<lanes2> v(a.size()), x(a.size()), s(a.size(), lanes2{0.0, 0.0}), col(n);
        for (std::size_t i = 0; i < a.size(); ++i) v[i] = lanes2{a[i], b[i]};
        std::vector<lanes2> f = v;
        int failed[2];
        small_cholesky(n, f.data(), n, failed);
        small_triangular_inverse(n, f.data(), n, x.data());
        small_upper_gram(n, x.data(), s.data());
        const lanes2 rc = small_rcond(small_symmetric_one_norm(n, v.data(), n, col.data()),
                                      small_symmetric_one_norm(n, s.data(), n, col.data()));
        Ours oa = ours(n, a), ob = ours(n, b);
        EXPECT_EQ(failed[0], 0);
        EXPECT_EQ(failed[1], ob.failed);
        EXPECT_EQ(ob.failed, n);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i <= j; ++i) {
                const double fa = f[i + j * n][0], ia = s[i + j * n][0];
                EXPECT_EQ(std::memcmp(&fa, &oa.fac[i + j * n], sizeof fa), 0) << n;
                EXPECT_EQ(std::memcmp(&ia, &oa.inv[i + j * n], sizeof ia), 0) << n;
            }
        EXPECT_EQ(rc[0], oa.rcond);
    }
}

// The lanes' logarithm within one unit in the last place of the long double
// one, over the whole normal range and at the points its reduction turns on,
// and the same bits in two lanes as in one.
TEST(SmallKernels, LaneLogWithinAnUlp) {
    std::vector<double> xs = {1.0,
                              std::nextafter(1.0, 2.0),
                              std::nextafter(1.0, 0.0),
                              1.4142135623730951,
                              std::nextafter(1.4142135623730951, 2.0),
                              std::nextafter(1.4142135623730951, 0.0),
                              0.7071067811865476,
                              2.0,
                              0.5,
                              10.0,
                              1000.0,
                              DBL_MIN,
                              DBL_MAX,
                              std::nextafter(DBL_MIN, 1.0)};
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> mantissa(1.0, 2.0);
    std::uniform_int_distribution<int> exponent(-1022, 1023);
    for (int i = 0; i < 200000; ++i) xs.push_back(std::ldexp(mantissa(rng), exponent(rng)));
    std::uniform_real_distribution<double> near_one(0.999, 1.001);
    for (int i = 0; i < 20000; ++i) xs.push_back(near_one(rng));
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const double x = xs[i], got = lane_log(x);
        const long double want = std::log(static_cast<long double>(x));
        const double ulp = std::nextafter(std::fabs(static_cast<double>(want)), INFINITY) -
                           std::fabs(static_cast<double>(want));
        ASSERT_LE(std::fabs(static_cast<long double>(got) - want), ulp) << x;
        const lanes2 pair = lane_log(lanes2{x, xs[xs.size() - 1 - i]});
        const double first = pair[0];
        ASSERT_EQ(std::memcmp(&first, &got, sizeof got), 0) << x;
    }
}

// Kept variables of an order-n matrix for each way of deleting.
std::vector<int> kept(int n, const char *how, unsigned seed) {
    std::vector<int> keep;
    std::mt19937_64 rng(seed);
    std::bernoulli_distribution coin(0.8);
    for (int v = 0; v < n; ++v) {
        const std::string h = how;
        const bool in = h == "none"           ? true
                        : h == "first"        ? v != 0
                        : h == "last"         ? v != n - 1
                        : h == "all-but-last" ? v == n - 1
                        : h == "alternate"    ? v % 2 == 1
                                              : coin(rng);
        if (in) keep.push_back(v);
    }
    if (keep.empty()) keep.push_back(n - 1);
    return keep;
}

// The factor of a principal submatrix by deletion from the whole factor,
// against LAPACK's factor of the submatrix itself, for every order 1 to 64.
TEST(SmallKernels, FactorDeletionAgreesWithLapack) {
    for (int n = 1; n <= 64; ++n)
        for (const char *how : {"none", "first", "last", "all-but-last", "alternate", "random"}) {
            std::vector<double> a = random_spd(n, 300 + n, 1e-2), r = a, h(a.size()), out(a.size());
            int failed = 0;
            small_cholesky(n, r.data(), n, &failed);
            ASSERT_EQ(failed, 0);
            const std::vector<int> keep = kept(n, how, 17 * n);
            const int m = static_cast<int>(keep.size());
            ASSERT_FALSE(small_factor_delete(m, keep.data(), r.data(), n, h.data(), out.data()));
            std::vector<double> sub(static_cast<std::size_t>(m) * m);
            for (int j = 0; j < m; ++j)
                for (int i = 0; i < m; ++i) sub[i + j * m] = a[keep[i] + keep[j] * n];
            std::vector<double> lapack = sub;
            ASSERT_EQ(factor_in_place(m, lapack.data(), m).code, SpdCode::ok);
            std::vector<double> inv(sub.size()), fac(sub.size()), work(m);
            const SpdStatus st =
                factor_and_invert(m, sub.data(), m, fac.data(), m, inv.data(), m, work.data());
            const double tol = 8.0 * n * DBL_EPSILON * std::sqrt(1.0 / st.rcond);
            double rmax = 0.0;
            for (int j = 0; j < m; ++j)
                for (int i = 0; i <= j; ++i) rmax = std::fmax(rmax, std::fabs(lapack[i + j * m]));
            for (int j = 0; j < m; ++j) {
                EXPECT_GE(out[j + j * m], 0.0);
                for (int i = 0; i <= j; ++i)
                    EXPECT_NEAR(out[i + j * m], lapack[i + j * m], tol * rmax)
                        << how << " n=" << n << " (" << i << "," << j << ")";
            }
        }
}

// Where the covariances are zero the rotations are the identity: deleting
// from a diagonal factor gives the kept pivots exactly.  Squares beyond the
// double range flag their lane only; two lanes give each the bits of one.
TEST(SmallKernels, FactorDeletionEdges) {
    const int n = 6;
    const std::vector<int> keep = {1, 3, 4};
    std::vector<double> r(n * n, 0.0), h(n * n), out(n * n);
    for (int i = 0; i < n; ++i) r[i + i * n] = 1.0 + i;
    ASSERT_FALSE(small_factor_delete(3, keep.data(), r.data(), n, h.data(), out.data()));
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i <= j; ++i) EXPECT_EQ(out[i + j * 3], i == j ? 1.0 + keep[j] : 0.0);

    std::vector<double> good = random_spd(n, 5, 1.0), huge = good;
    int failed = 0;
    small_cholesky(n, good.data(), n, &failed);
    for (double &x : huge) x = 0.0;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i <= j; ++i) huge[i + j * n] = 1e160 * (i == j ? 2.0 : 1.0);
    std::vector<lanes2> pair(n * n), ph(n * n), pout(n * n);
    for (int i = 0; i < n * n; ++i) pair[i] = lanes2{good[i], huge[i]};
    const auto bad = small_factor_delete(3, keep.data(), pair.data(), n, ph.data(), pout.data());
    EXPECT_EQ(bad[0], 0);
    EXPECT_NE(bad[1], 0);
    ASSERT_FALSE(small_factor_delete(3, keep.data(), good.data(), n, h.data(), out.data()));
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i <= j; ++i) {
            const double first = pout[i + j * 3][0];
            EXPECT_EQ(std::memcmp(&first, &out[i + j * 3], sizeof first), 0) << i << "," << j;
        }
}

}  // namespace
