#!/usr/bin/env python3
"""Hamiltonian Monte Carlo sampling of the mean and covariance of the air
quality data, missing values included, with pattlik's log-posterior and its
gradient, beside examples/metropolis.py's random walk on the same target.

Sigma = L L' is sampled through its Cholesky factor L with the logarithm of
its diagonal (as in metropolis.py), the target carrying the Jacobian of that
change of variables.  The chains start at the maximum-likelihood estimate
(Data.fit); the mass matrix is the target's curvature there, by finite
differences of its gradient, so that the leapfrog steps see a nearly round
posterior, and each trajectory is about a quarter of its period long
(--length, in those units), which leaves successive draws nearly
independent; the step size is tuned during the warm-up by dual averaging.
Several chains move side by side, each leapfrog step scoring all of them in
one call.

Prints the posterior means of both samplers and their effective sample
sizes per second (initial positive sequence estimator; seconds of the whole
run, warm-up or burn-in included):

    /usr/bin/python3 examples/hmc.py [--iterations N] [--warmup W] [--length T]
                                     [--chains K] [--mh-steps S] [--seed S]

Finds the engine library as metropolis.py does.
"""
import argparse
import os
import sys
import time
import warnings

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import metropolis  # noqa: E402
from metropolis import pattlik  # noqa: E402


class Target:
    """The log-posterior of theta = (mu, strictly lower L, log diag L) and
    its gradient, for K parameter vectors at once."""

    def __init__(self, params, data, prior):
        self.params, self.data, self.prior = params, data, prior
        p = params.p
        self.jacobian = p + 1.0 - np.arange(p)  # d log|J| / d log L_ii
        self.diag = np.arange(p)
        self.calls = 0

    def __call__(self, theta):
        params, p = self.params, self.params.p
        chol = np.zeros((theta.shape[0], p, p))
        chol[:, params.lower[0], params.lower[1]] = theta[:, p:-p]
        # A diverging trajectory (while the step size is being tuned) can
        # reach covariances that overflow: their -inf score rejects the
        # proposal, which is all it needs.
        with np.errstate(over="ignore", invalid="ignore"), warnings.catch_warnings():
            warnings.simplefilter("ignore", pattlik.PattlikWarning)
            chol[:, self.diag, self.diag] = np.exp(theta[:, -p:])
            mu, sigma = theta[:, :p], chol @ chol.transpose(0, 2, 1)
            s = self.data.logpost(mu, sigma, self.prior, gradient=True)
        self.calls += 1
        # d score / d L = 2 G L, of which the lower triangle is free; the
        # diagonal enters through log L_ii.
        d_chol = 2.0 * s.grad_cov @ chol
        grad = np.empty_like(theta)
        grad[:, :p] = s.grad_mean
        grad[:, p:-p] = d_chol[:, params.lower[0], params.lower[1]]
        grad[:, -p:] = d_chol[:, self.diag, self.diag] * chol[:, self.diag, self.diag] \
            + self.jacobian
        logp = s.score + theta[:, -p:] @ self.jacobian
        bad = ~np.isfinite(logp) | ~np.isfinite(grad).all(axis=1)
        logp[bad], grad[bad] = -np.inf, 0.0
        return logp, grad


def curvature(target, theta):
    """Minus the Hessian of the target at theta, by central differences of
    its gradient, symmetrised."""
    k = theta.size
    h = 1e-5 * np.maximum(np.abs(theta), 1.0)
    steps = np.concatenate([theta + np.diag(h), theta - np.diag(h)])
    _, grad = target(steps)
    hessian = (grad[:k] - grad[k:]) / (2 * h[:, None])
    return -0.5 * (hessian + hessian.T)


def hmc(target, start, mass, iterations, warmup, length, rng):
    """K chains side by side.  Momenta ~ N(0, mass); trajectories of
    ``length`` in the units the mass makes round, in leapfrog steps of a
    size tuned over the warm-up towards an acceptance rate of 0.8 (dual
    averaging), then fixed, and jittered by +-20% per iteration.  Returns the
    draws after the warm-up (iterations - warmup, K, size), the acceptance
    rate after it, the step size and the leapfrog steps per trajectory."""
    chains, size = start.shape
    mass_chol = np.linalg.cholesky(mass)
    inverse_mass = np.linalg.inv(mass)
    theta = start.copy()
    logp, grad = target(theta)
    log_eps = np.log(0.5)
    mu_da, h_bar, log_eps_bar = np.log(10 * 0.5), 0.0, 0.0
    draws = np.empty((iterations - warmup, chains, size))
    accepted = 0
    for it in range(iterations):
        eps = np.exp(log_eps if it < warmup else log_eps_bar) * rng.uniform(0.8, 1.2)
        leapfrog = max(1, int(np.ceil(length / eps)))
        momentum = rng.normal(size=(chains, size)) @ mass_chol.T
        energy = -logp + 0.5 * np.einsum("ki,ij,kj->k", momentum, inverse_mass, momentum)
        q, m, g = theta.copy(), momentum + 0.5 * eps * grad, grad
        for step in range(leapfrog):
            q = q + eps * m @ inverse_mass
            lp, g = target(q)
            m = m + (eps if step < leapfrog - 1 else 0.5 * eps) * g
        new_energy = -lp + 0.5 * np.einsum("ki,ij,kj->k", m, inverse_mass, m)
        with np.errstate(invalid="ignore", over="ignore"):
            log_ratio = np.where(np.isfinite(new_energy), energy - new_energy, -np.inf)
        accept = np.log(rng.uniform(size=chains)) < log_ratio
        theta[accept], logp[accept], grad[accept] = q[accept], lp[accept], g[accept]
        if it < warmup:
            # Nesterov dual averaging (gamma 0.05, t0 10, kappa 0.75).
            rate = np.mean(np.minimum(1.0, np.exp(np.minimum(log_ratio, 0.0))))
            t = it + 1
            h_bar += ((0.8 - rate) - h_bar) / (t + 10)
            log_eps = mu_da - np.sqrt(t) / 0.05 * h_bar
            w = t ** -0.75
            log_eps_bar = w * log_eps + (1 - w) * log_eps_bar
        else:
            draws[it - warmup] = theta
            accepted += accept.sum()
    eps = np.exp(log_eps_bar)
    return (draws, accepted / max(1, (iterations - warmup) * chains), eps,
            max(1, int(np.ceil(length / eps))))


def ess(x):
    """Effective sample size of x (n draws, K chains) by Geyer's initial
    positive sequence: autocorrelations averaged over the chains, summed in
    adjacent pairs while the pair sums stay positive."""
    n, chains = x.shape
    centred = x - x.mean(axis=0)
    size = 1 << (2 * n - 1).bit_length()
    f = np.fft.rfft(centred, n=size, axis=0)
    acov = np.fft.irfft(f * np.conj(f), n=size, axis=0)[:n] / n
    # Within-chain autocovariances, averaged; the between-chain spread of
    # the chain means is added to the variance, as multi-chain estimates do.
    within = acov.mean(axis=1) * n / (n - 1)
    variance = within[0] * (n - 1) / n + (x.mean(axis=0).var(ddof=1) if chains > 1 else 0.0)
    if variance <= 0:
        return float(n * chains)
    rho = 1.0 - (within[0] - within) / variance
    tau = -1.0
    for k in range(0, n - 1, 2):
        pair = rho[k] + rho[k + 1]
        if pair <= 0:
            break
        tau += 2 * pair
    return n * chains / tau


def summaries(params, draws):
    """Per draw: the means and the standard deviations, (steps, chains, 2p)."""
    steps, chains, _ = draws.shape
    mu, sigma = params.unpack(draws.reshape(-1, params.size))
    sd = np.sqrt(np.diagonal(sigma, axis1=1, axis2=2))
    return np.concatenate([mu, sd], axis=1).reshape(steps, chains, -1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--iterations", type=int, default=1500)
    parser.add_argument("--warmup", type=int, default=300)
    parser.add_argument("--length", type=float, default=1.5)
    parser.add_argument("--chains", type=int, default=4)
    parser.add_argument("--mh-steps", type=int, default=5000)
    parser.add_argument("--seed", type=int, default=1973)
    args = parser.parse_args()
    if not 0 < args.warmup < args.iterations:
        parser.error("--warmup must be above 0 and below --iterations")
    metropolis.load_library()
    names, y = metropolis.read_airquality()
    data = pattlik.Data(y, names=names)
    prior = metropolis.weak_prior(y)
    params = metropolis.Parameters(data.nvars)
    rng = np.random.default_rng(args.seed)

    began = time.perf_counter()
    fit = data.fit()
    target = Target(params, data, prior)
    mode = params.pack(fit.mean, np.linalg.cholesky(fit.cov))
    mass = curvature(target, mode)
    start = np.tile(mode, (args.chains, 1))
    draws, acceptance, eps, leapfrog = hmc(target, start, mass, args.iterations, args.warmup,
                                           args.length, rng)
    hmc_seconds = time.perf_counter() - began

    mh_draws, mh_acceptance, mh_seconds, _ = metropolis.run(y, data, prior, args.mh_steps,
                                                            args.chains, rng)
    mh_draws = mh_draws[args.mh_steps // 3:]

    print(f"HMC: {args.chains} chains x {args.iterations} iterations ({args.warmup} warm-up), "
          f"about {leapfrog} leapfrog steps of {eps:.3f}, acceptance rate {acceptance:.3f}, "
          f"{target.calls} gradient calls, {hmc_seconds:.2f} s")
    print(f"Metropolis: {args.chains} chains x {args.mh_steps} steps (first third dropped), "
          f"acceptance rate {mh_acceptance:.3f}, {mh_seconds:.2f} s")
    print(f"maximum likelihood: {fit.iterations} EM iterations, loglik {fit.loglik:.3f}")
    h, m = summaries(params, draws), summaries(params, mh_draws)
    estimate = np.concatenate([fit.mean, np.sqrt(np.diag(fit.cov))])
    print(f"{'parameter':<14}{'ML':>10}{'HMC mean':>12}{'MH mean':>12}"
          f"{'HMC ESS/s':>12}{'MH ESS/s':>12}")
    labels = [f"mean {n}" for n in names] + [f"sd {n}" for n in names]
    rates = []
    for j, label in enumerate(labels):
        rate_h = ess(h[:, :, j]) / hmc_seconds
        rate_m = ess(m[:, :, j]) / mh_seconds
        rates.append((rate_h, rate_m))
        print(f"{label:<14}{estimate[j]:>10.3f}{h[:, :, j].mean():>12.3f}"
              f"{m[:, :, j].mean():>12.3f}{rate_h:>12.0f}{rate_m:>12.0f}")
    low_h = min(ess(draws[:, :, k]) for k in range(params.size)) / hmc_seconds
    low_m = min(ess(mh_draws[:, :, k]) for k in range(params.size)) / mh_seconds
    print(f"lowest ESS/s over the {params.size} coordinates of theta: HMC {low_h:.0f}, "
          f"Metropolis {low_m:.0f}")


if __name__ == "__main__":
    main()
