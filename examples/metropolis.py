#!/usr/bin/env python3
"""Random-walk Metropolis sampling of the mean and covariance of the air
quality data, missing values included, with pattlik's log-posterior as target.

Sigma = L L' is sampled through its Cholesky factor L with the logarithm of
its diagonal, so every proposal is positive definite; the target carries the
Jacobian of that change of variables.  Several chains move side by side and
each step scores all their proposals in one call against data prepared once.

    /usr/bin/python3 examples/metropolis.py [--steps N] [--chains K] [--seed S] [--rows Q]

--rows Q samples for Q rows generated like the bundled ones instead (the
complete-case normal, with the bundled rows' missing values recycled), to see
the cost per step grow with the data.  Finds the engine library through
PATTLIK_ENGINE_LIBRARY, beside PATTLIK_LIBRARY, or in build/ next to this
folder.
"""
import argparse
import os
import sys
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "python"))
import pattlik  # noqa: E402


def load_library():
    if os.environ.get("PATTLIK_ENGINE_LIBRARY"):
        return pattlik.load_library()
    exports = os.environ.get("PATTLIK_LIBRARY")
    folder = os.path.dirname(exports) if exports else os.path.join(ROOT, "build")
    built = os.path.join(folder, "libpattlik_engine.so")
    return pattlik.load_library(built if os.path.exists(built) else None)


def read_airquality():
    path = os.path.join(ROOT, "examples", "data", "airquality.csv")
    with open(path) as f:
        names = f.readline().strip().split(",")
    return names, np.genfromtxt(path, delimiter=",", skip_header=1, missing_values="NA")


def generated_rows(data, rows, rng):
    """``rows`` rows from the complete-case normal of ``data``, missing where
    the rows of ``data``, taken in turn, are."""
    complete = data[~np.isnan(data).any(axis=1)]
    out = rng.multivariate_normal(complete.mean(axis=0), np.cov(complete.T), size=rows)
    out[np.isnan(data[np.arange(rows) % data.shape[0]])] = np.nan
    return out


class Parameters:
    """theta = (mu, the strictly lower part of L by rows, log diag L)."""

    def __init__(self, p):
        self.p = p
        self.lower = np.tril_indices(p, -1)
        self.size = p + len(self.lower[0]) + p

    def pack(self, mu, chol):
        return np.concatenate([mu, chol[self.lower], np.log(np.diag(chol))])

    def unpack(self, theta):
        """mu (K, p) and Sigma (K, p, p) of K parameter vectors."""
        p, k = self.p, theta.shape[0]
        chol = np.zeros((k, p, p))
        chol[:, self.lower[0], self.lower[1]] = theta[:, p:-p]
        chol[:, np.arange(p), np.arange(p)] = np.exp(theta[:, -p:])
        return theta[:, :p], chol @ chol.transpose(0, 2, 1)

    def log_jacobian(self, theta):
        """ln |d Sigma / d theta| up to a constant: Sigma = L L' contributes
        prod_i L_ii^(p - i + 1) (i from 1), L_ii = exp(eta_i) one more L_ii."""
        return theta[:, -self.p:] @ (self.p + 1.0 - np.arange(self.p))


def sample(params, data, prior, start, steps, step_size, rng):
    chains = start.shape[0]

    def target(theta):
        mu, sigma = params.unpack(theta)
        return data.logpost(mu, sigma, prior).score + params.log_jacobian(theta)

    theta, current = start.copy(), target(start)
    draws, accepted = np.empty((steps, chains, params.size)), 0
    for step in range(steps):
        proposal = theta + rng.normal(size=theta.shape) * step_size
        proposed = target(proposal)
        accept = np.log(rng.uniform(size=chains)) < proposed - current
        theta[accept], current[accept] = proposal[accept], proposed[accept]
        accepted += accept.sum()
        draws[step] = theta
    return draws, accepted / (steps * chains)


def step_sizes(params, cov, n):
    """Random-walk step per coordinate, near each one's posterior spread:
    sd / sqrt(n) for a mean, L_ii / sqrt(n) for row i of L, 1 / sqrt(2n) for
    a log-diagonal entry."""
    diag_l = np.diag(np.linalg.cholesky(cov))
    spread = np.concatenate([np.sqrt(np.diag(cov)), diag_l[params.lower[0]],
                             np.full(params.p, np.sqrt(0.5))])
    return 0.6 / np.sqrt(n) * spread


def weak_prior(data):
    """A weak normal-inverse-Wishart prior: Sigma's prior mean is the
    diagonal of the complete-case covariance, mu's prior is nearly flat."""
    complete = data[~np.isnan(data).any(axis=1)]
    p = data.shape[1]
    return pattlik.Prior(np.zeros(p), 0.01, p + 2.0, np.diag(np.diag(np.cov(complete.T))))


def run(data, prepared, prior, steps, chains, rng):
    """Samples from chains started near the complete-case estimate:
    (draws (steps, chains, size), acceptance rate, seconds, Parameters)."""
    complete = data[~np.isnan(data).any(axis=1)]
    cc_mean, cc_cov = complete.mean(axis=0), np.cov(complete.T)
    params = Parameters(data.shape[1])
    theta0 = params.pack(cc_mean, np.linalg.cholesky(cc_cov))
    start = theta0 + 0.01 * rng.normal(size=(chains, theta0.size)) * np.abs(theta0)
    began = time.perf_counter()
    draws, acceptance = sample(params, prepared, prior, start, steps,
                               step_sizes(params, cc_cov, prepared.nrows), rng)
    return draws, acceptance, time.perf_counter() - began, params


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--steps", type=int, default=5000)
    parser.add_argument("--chains", type=int, default=4)
    parser.add_argument("--seed", type=int, default=1973)
    parser.add_argument("--rows", type=int, default=0)
    args = parser.parse_args()
    load_library()
    names, data = read_airquality()
    rng = np.random.default_rng(args.seed)
    if args.rows:
        data = generated_rows(data, args.rows, rng)
    prepared = pattlik.Data(data, names=names)
    draws, acceptance, seconds, params = run(data, prepared, weak_prior(data), args.steps,
                                             args.chains, rng)
    complete = data[~np.isnan(data).any(axis=1)]
    print(f"{args.chains} chains x {args.steps} steps, {prepared.nrows} rows in "
          f"{prepared.npatterns} missing-data patterns ({len(complete)} complete), "
          f"seed {args.seed}")
    summarise(names, params, draws[args.steps // 3:], complete.mean(axis=0), np.cov(complete.T))
    print(f"acceptance rate: {acceptance:.3f}")
    print(f"{draws.shape[0] * draws.shape[1] + args.chains} draws scored in {seconds:.2f} s, "
          f"{1e6 * seconds / args.steps:.1f} us per step")


def summarise(names, params, draws, cc_mean, cc_cov):
    """Posterior means of mu and of each variable's sd, beside the complete-case values."""
    mu, sigma = params.unpack(draws.reshape(-1, params.size))
    sd = np.sqrt(np.diagonal(sigma, axis1=1, axis2=2))
    print(f"{'variable':<10}{'complete-case mean':>20}{'posterior mean':>16}{'(sd)':>9}"
          f"{'complete-case sd':>18}{'posterior sd':>14}")
    for j, name in enumerate(names):
        print(f"{name:<10}{cc_mean[j]:>20.3f}{mu[:, j].mean():>16.3f}{mu[:, j].std():>9.3f}"
              f"{np.sqrt(cc_cov[j, j]):>18.3f}{sd[:, j].mean():>14.3f}")


if __name__ == "__main__":
    main()
