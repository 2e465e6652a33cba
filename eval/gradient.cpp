/*
 * Accumulates the gradient of a normal score in its mean and covariance while the score is being
 * evaluated. start must come first: it stores the output pointers and zeroes the buffers, after
 * which pattern_done and prior_done add their shares. Both take the inverse from the workspace
 * instead of factoring again, build a cross-product in cross_ and pass it to add_block. The
 * scratch buffers are reused between calls, so threads need a hook each.
 */
#include "gradient.h"

#include <cstddef>

#include "../linalg/lapack.h"
#include "summary.h"

namespace pattlik {
namespace {

// C = A B for n x n matrices with leading dimension n.
void multiply(int n, const double *a, const double *b, double *c) {
    // Fortran BLAS takes sizes and scalars by address, and the trailing ones are the lengths of
    // the two character arguments. c must not overlap a or b.
    const double one = 1.0, zero = 0.0;
    dgemm_("N", "N", &n, &n, &n, &one, a, &n, b, &n, &zero, c, &n, 1, 1);
}

}  // namespace

GradientHook::GradientHook(const PreparedData &data, const PriorValues *prior, int p)
    : data_(data), prior_(prior), p_(p) {
    // Sized for the larger of the widest pattern and p, so the prior's full p x p block fits too.
    const std::size_t w = static_cast<std::size_t>(data.widest() > p ? data.widest() : p);
    cross_.resize(w * w);
    product_.resize(w * w);
    sandwich_.resize(w * w);
    sums_.resize(w);
    center_.resize(w);
    block_.resize(static_cast<std::size_t>(centred_block_rows) * w);
}

void GradientHook::start(const double *mu, double *grad_mu, double *grad_sigma) {
    // Only the pointer is kept, so mu must stay valid until the evaluation ends.
    mu_ = mu;
    grad_mu_ = grad_mu;
    grad_sigma_ = grad_sigma;
    const std::size_t p = static_cast<std::size_t>(p_);
    for (std::size_t i = 0; i < p; ++i) grad_mu[i] = 0.0;
    for (std::size_t i = 0; i < p * p; ++i) grad_sigma[i] = 0.0;
}

void GradientHook::add_block(int m, const int *vars, const double *sinv, const double *a,
                             double alpha, double beta) {
    multiply(m, sinv, a, product_.data());
    multiply(m, product_.data(), sinv, sandwich_.data());
    const std::ptrdiff_t p = p_;
    for (std::ptrdiff_t j = 0; j < m; ++j)
        for (std::ptrdiff_t i = 0; i < m; ++i) {
            // With vars {1, 3} and p = 4, block element (0, 1) lands at 1 + 3 * 4 = 13.
            const std::ptrdiff_t at = (vars ? vars[i] : i) + (vars ? vars[j] : j) * p;
            // Averaged with its transpose, so that the gradient is exactly symmetric.
            const double both = 0.5 * (sandwich_[i + j * m] + sandwich_[j + i * m]);
            grad_sigma_[at] += alpha * both + beta * sinv[i + j * m];
        }
}

// d/d mu_o = S^-1 s and d/d S = -0.5 (n S^-1 - S^-1 A S^-1), with A the
// residual cross-product about mu and s the residuals' sum.
void GradientHook::pattern_done(std::size_t k, Workspace &ws) {
    const PreparedPattern &pattern = data_.pattern(k);
    const int m = pattern.nvars;
    const int *vars = data_.vars_of(k);
    const double n = static_cast<double>(pattern.nrows);
    double *a = cross_.data(), *s = sums_.data();
    if (pattern.summarised) {
        const double *mean = data_.mean(k), *correction = data_.mean_correction(k),
                     *scatter = data_.scatter(k);
        // Subtracting mu first keeps a small correction from being rounded away against a large
        // mean.
        for (int j = 0; j < m; ++j) center_[j] = (mean[j] - mu_[vars[j]]) + correction[j];
        for (int j = 0; j < m; ++j) {
            s[j] = n * center_[j];
            for (int i = 0; i < m; ++i)
                a[i + j * m] = scatter[i + j * m] + n * center_[i] * center_[j];
        }
    } else {
        for (int j = 0; j < m; ++j) center_[j] = mu_[vars[j]];
        residual_crossproduct(data_.rows(k), center_.data(), block_.data(), a, s);
        // Mirrored because the multiplication in add_block reads both triangles.
        for (int j = 0; j < m; ++j)
            for (int i = j + 1; i < m; ++i) a[i + j * m] = a[j + i * m];
    }
    const double *sinv = ws.subinv();
    for (int i = 0; i < m; ++i) {
        double g = 0.0;
        for (int j = 0; j < m; ++j) g += sinv[i + j * m] * s[j];
        grad_mu_[vars[i]] += g;
    }
    add_block(m, vars, sinv, a, 0.5, -0.5 * pattern.row_weight);
}

// d/d mu = -kappa0 Sigma^-1 d and d/d Sigma = -0.5 (w Sigma^-1 - Sigma^-1 B Sigma^-1),
// B = (lambda0 + lambda0')/2 + kappa0 d d'.
void GradientHook::prior_done(Workspace &ws) {
    // Needs a prior: prior_ is read without a null check.
    const int p = p_;
    const double *sinv = ws.subinv(), *d = ws.meandev();
    const double kappa0 = prior_->kappa0;
    const double *lambda0 = prior_->lambda0.data();
    double *b = cross_.data();
    for (int j = 0; j < p; ++j)
        for (int i = 0; i < p; ++i)
            b[i + j * p] = 0.5 * (lambda0[i + j * p] + lambda0[j + i * p]) + kappa0 * d[i] * d[j];
    for (int i = 0; i < p; ++i) {
        double g = 0.0;
        for (int j = 0; j < p; ++j) g += sinv[i + j * p] * d[j];
        grad_mu_[i] += -kappa0 * g;
    }
    add_block(p, nullptr, sinv, b, 0.5, -0.5 * prior_->logdet_weight);
}

}  // namespace pattlik
