/*
 * Fills the arrays of one call from a single seeded generator, which the helpers share by
 * reference. The order of random draws is therefore part of the result: row counts, each pattern's
 * variables, the data, then covariance and mean for each draw, and last the prior matrix. Adding
 * or moving a random step changes what follows it for the same seed.
 */
#include "support/random_problem.h"

#include <algorithm>
#include <random>

namespace pattlik_test {
namespace {

std::vector<int> random_subset(int p, double share, std::mt19937_64 &rng) {
    std::vector<int> vars;
    std::bernoulli_distribution keep(share);
    for (int v = 1; v <= p; ++v)
        if (keep(rng)) vars.push_back(v);
    // An empty pick gets one variable, so patnvar is at least 1.
    if (vars.empty()) vars.push_back(std::uniform_int_distribution<int>(1, p)(rng));
    return vars;
}

// Row counts summing to q, each at least one.
std::vector<int> split_rows(int q, int g, std::mt19937_64 &rng) {
    std::vector<double> weights(g);
    std::uniform_real_distribution<double> u(0.2, 1.0);
    double total = 0.0;
    for (double &w : weights) total += (w = u(rng));
    std::vector<int> rows(g, 1);
    int left = q - g;
    // Needs q >= g. Shares are cut to whole rows and the last pattern takes the remainder: q = 10,
    // g = 3 with equal weights gives extras 2, 2, 3 and so rows 3, 3, 4.
    for (int k = 0; k < g && left > 0; ++k) {
        int extra =
            k + 1 == g ? left : std::min(left, static_cast<int>(weights[k] / total * (q - g)));
        rows[k] += extra;
        left -= extra;
    }
    return rows;
}

// A A'/p + I, column by column: the identity keeps the eigenvalues at 1 or more, up to rounding.
void random_covariance(int p, std::mt19937_64 &rng, std::vector<double> &cov) {
    std::normal_distribution<double> z;
    std::vector<double> a(static_cast<std::size_t>(p) * p);
    for (double &x : a) x = z(rng);
    cov.assign(a.size(), 0.0);
    for (int i = 0; i < p; ++i)
        for (int j = 0; j < p; ++j) {
            double s = i == j ? 1.0 : 0.0;
            for (int k = 0; k < p; ++k) s += a[i + k * p] * a[j + k * p] / p;
            cov[i + j * p] = s;
        }
}

}  // namespace

Problem make_problem(const Shape &shape, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> z;
    const int p = shape.p, q = shape.q, g = shape.g, m = shape.m;
    Problem pr;
    pr.nobs = q;
    pr.nvar = p;
    pr.npat = g;
    pr.ndraw = m;
    pr.nu0 = p + 1.0;
    std::vector<int> rows = split_rows(q, g, rng);
    // First rows are 1-based and end with q + 1: rows 3, 3, 4 give 1, 4, 7, 11.
    pr.patrow.push_back(1.0);
    pr.patnvar.resize(g);
    pr.patvar.assign(static_cast<std::size_t>(g) * p, 0.0);
    pr.ydata.resize(static_cast<std::size_t>(q) * p);
    for (int k = 0; k < g; ++k) {
        std::vector<int> vars = k == 0 ? std::vector<int>() : random_subset(p, shape.keep, rng);
        if (k == 0)
            for (int v = 1; v <= p; ++v) vars.push_back(v);
        pr.patnvar[k] = static_cast<double>(vars.size());
        for (std::size_t j = 0; j < vars.size(); ++j) pr.patvar[k + j * g] = vars[j];
        pr.patrow.push_back(pr.patrow.back() + rows[k]);
    }
    for (double &y : pr.ydata) y = 3.0 + z(rng);
    const int columns = p + p * (p + 1) / 2;
    pr.draws.resize(static_cast<std::size_t>(m) * columns);
    std::vector<double> cov;
    for (int r = 0; r < m; ++r) {
        random_covariance(p, rng, cov);
        // With odd m the middle draw counts as first half: m = 5 changes r = 0, 1, 2.
        if (shape.correlation > 0.0 && 2 * r < m)
            for (double &v : cov) v = (1.0 - shape.correlation) * v + shape.correlation;
        int c = 0;
        for (int j = 0; j < p; ++j)
            pr.draws[r + static_cast<std::size_t>(c++) * m] = 3.0 + 0.1 * z(rng);
        // Upper triangle by columns: p = 2 puts c11, c12, c22 in columns 2, 3, 4.
        for (int j = 0; j < p; ++j)
            for (int i = 0; i <= j; ++i)
                pr.draws[r + static_cast<std::size_t>(c++) * m] = cov[i + j * p];
    }
    pr.mu0.assign(p, 3.0);
    random_covariance(p, rng, pr.lambda0);
    return pr;
}

}  // namespace pattlik_test
