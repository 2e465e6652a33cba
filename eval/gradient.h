// The gradient of a draw's score with respect to its mean and to its
// covariance (each element of the full symmetric matrix a variable of its
// own), from the inverses the score's factorisations give.
#ifndef PATTLIK_EVAL_GRADIENT_H
#define PATTLIK_EVAL_GRADIENT_H

#include <vector>

#include "kernel.h"

namespace pattlik {

class GradientHook : public BlockHook {
public:
    // grad_mu (p) and grad_sigma (p x p) are zeroed by start() and added to.
    GradientHook(const PreparedData &data, const PriorValues *prior, int p);
    void start(const double *mu, double *grad_mu, double *grad_sigma);
    void pattern_done(std::size_t k, Workspace &ws) override;
    void prior_done(Workspace &ws) override;

private:
    // out += alpha (S^-1 A S^-1) + beta S^-1 on the variables `vars` of a p x p matrix.
    void add_block(int m, const int *vars, const double *sinv, const double *a, double alpha,
                   double beta);

    const PreparedData &data_;
    const PriorValues *prior_;
    int p_;
    const double *mu_ = nullptr;
    double *grad_mu_ = nullptr, *grad_sigma_ = nullptr;
    std::vector<double> cross_, product_, sandwich_, sums_, center_, block_;
};

}  // namespace pattlik

#endif
