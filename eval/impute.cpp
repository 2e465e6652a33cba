/*
 * Fills the NaN cells of each row with a draw from the normal distribution conditional on that
 * row's observed cells, or with the conditional mean. impute_rows finds the row's missingness
 * pattern, takes the regression coefficients and noise factor for it from a cache, and combines
 * them with the row's values. conditional_of does the factoring, once per distinct pattern. The
 * random stream depends only on the seed and the row number, so a row's deviates do not change
 * with the other rows.
 */
#include "impute.h"

#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "../linalg/spd.h"

namespace pattlik {
namespace {

// Advances the caller's state by a fixed step and returns a scrambled copy of it, so successive
// calls give successive values of one stream.
std::uint64_t splitmix(std::uint64_t &state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Standard normal deviates by the Box-Muller transform.
class Normals {
public:
    Normals(std::uint64_t seed, std::uint64_t row) : state_(seed) {
        // A local copy, because splitmix modifies its argument. Scrambling the row number before
        // mixing it in keeps neighbouring rows from starting at neighbouring states.
        std::uint64_t mix = row + 1;
        state_ ^= splitmix(mix);
    }
    double next() {
        if (have_spare_) {
            have_spare_ = false;
            return spare_;
        }
        // The added 1 keeps u1 between 2^-53 and 1, so the logarithm is finite; u2 may be 0.
        const double u1 = (static_cast<double>(splitmix(state_) >> 11) + 1.0) * 0x1p-53;
        const double u2 = static_cast<double>(splitmix(state_) >> 11) * 0x1p-53;
        const double radius = std::sqrt(-2.0 * std::log(u1)), angle = 6.283185307179586 * u2;
        spare_ = radius * std::sin(angle);
        have_spare_ = true;
        return radius * std::cos(angle);
    }

private:
    std::uint64_t state_;
    double spare_ = 0.0;
    bool have_spare_ = false;
};

// What the rows of one pattern need: B = S_mo S_oo^-1 and the factor of the
// conditional covariance S_mm - B S_om.
struct Conditional {
    std::vector<int> observed, missing;
    std::vector<double> b;       // u x m
    std::vector<double> factor;  // u x u, upper R with R'R = the conditional covariance
    bool ok = true;              // both factorisations succeeded
};

double sym(const double *sigma, int p, int i, int j) {
    return i <= j ? sigma[i + static_cast<std::ptrdiff_t>(j) * p]
                  : sigma[j + static_cast<std::ptrdiff_t>(i) * p];
}

// With nothing observed, b is empty and the factor is that of sigma itself, so such rows are drawn
// from the unconditional normal.
Conditional conditional_of(const std::vector<int> &observed, int p, const double *sigma) {
    Conditional c;
    c.observed = observed;
    std::vector<char> seen(static_cast<std::size_t>(p), 0);
    for (int v : observed) seen[v] = 1;
    for (int v = 0; v < p; ++v)
        if (!seen[v]) c.missing.push_back(v);
    const int m = static_cast<int>(observed.size()), u = static_cast<int>(c.missing.size());
    std::vector<double> soo(static_cast<std::size_t>(m) * m);
    for (int j = 0; j < m; ++j)
        for (int i = 0; i <= j; ++i) soo[i + j * m] = sym(sigma, p, observed[i], observed[j]);
    // The work below still runs after a failure, but impute_rows tests ok before it uses any of
    // the results.
    if (m > 0 && linalg::factor_in_place(m, soo.data(), m).code != linalg::SpdCode::ok)
        c.ok = false;
    // Column c of B' solves S_oo x = S_o,missing(c).
    c.b.assign(static_cast<std::size_t>(u) * m, 0.0);
    for (int k = 0; k < u; ++k) {
        std::vector<double> x(static_cast<std::size_t>(m));
        for (int i = 0; i < m; ++i) x[i] = sym(sigma, p, observed[i], c.missing[k]);
        // Solves with R' and then R, both from the upper triangle. For one observed variable with
        // variance 4 and covariance 2, R is 2, x becomes 1 and then 0.5, which is 2 / 4.
        for (int i = 0; i < m; ++i) {
            double v = x[i];
            for (int t = 0; t < i; ++t) v -= soo[t + i * m] * x[t];
            x[i] = v / soo[i + i * m];
        }
        for (int i = m - 1; i >= 0; --i) {
            double v = x[i];
            for (int t = i + 1; t < m; ++t) v -= soo[i + t * m] * x[t];
            x[i] = v / soo[i + i * m];
        }
        for (int i = 0; i < m; ++i) c.b[k + i * u] = x[i];
    }
    c.factor.assign(static_cast<std::size_t>(u) * u, 0.0);
    for (int j = 0; j < u; ++j)
        for (int i = 0; i <= j; ++i) {
            double v = sym(sigma, p, c.missing[i], c.missing[j]);
            for (int t = 0; t < m; ++t)
                v -= c.b[i + t * u] * sym(sigma, p, observed[t], c.missing[j]);
            c.factor[i + j * u] = v;
        }
    if (u > 0 && linalg::factor_in_place(u, c.factor.data(), u).code != linalg::SpdCode::ok)
        c.ok = false;
    return c;
}

}  // namespace

bool impute_rows(const double *y, std::int64_t q, int p, std::int64_t ld, const double *mu,
                 const double *sigma, std::uint64_t seed, bool conditional_mean, double *out,
                 std::int64_t ld_out) {
    std::unordered_map<std::string, Conditional> cache;
    std::vector<double> z(static_cast<std::size_t>(p)), value(static_cast<std::size_t>(p));
    for (std::int64_t row = 0; row < q; ++row) {
        std::string key(static_cast<std::size_t>(p), '0');
        std::vector<int> observed;
        for (int j = 0; j < p; ++j)
            if (!std::isnan(y[row + j * ld])) {
                key[j] = '1';
                observed.push_back(j);
            }
        auto found = cache.find(key);
        // The key has one character per variable, so rows with the same observed variables share
        // one entry.
        if (found == cache.end())
            found = cache.emplace(key, conditional_of(observed, p, sigma)).first;
        const Conditional &c = found->second;
        // Rows before this one have already been written, which is why out is incomplete on
        // failure.
        if (!c.ok) return false;
        const int m = static_cast<int>(c.observed.size()), u = static_cast<int>(c.missing.size());
        for (int j = 0; j < p; ++j) out[row + j * ld_out] = y[row + j * ld];
        Normals normals(seed, static_cast<std::uint64_t>(row));
        // Zero deviates cancel the noise term below, which leaves exactly the conditional mean.
        for (int k = 0; k < u; ++k) z[k] = conditional_mean ? 0.0 : normals.next();
        for (int k = 0; k < u; ++k) {
            double v = mu[c.missing[k]];
            for (int i = 0; i < m; ++i)
                v += c.b[k + i * u] * (y[row + c.observed[i] * ld] - mu[c.observed[i]]);
            // R' z has the conditional covariance R'R.
            for (int t = 0; t <= k; ++t) v += c.factor[t + k * u] * z[t];
            value[k] = v;
        }
        for (int k = 0; k < u; ++k) out[row + c.missing[k] * ld_out] = value[k];
    }
    return true;
}

}  // namespace pattlik
