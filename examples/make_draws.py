#!/usr/bin/python3
"""Writes examples/data/airquality-draws.csv: 300 draws of the mean and
covariance of a 4-variate normal model, spread around the maximum-likelihood
estimate for the air quality data with its missing values.

The estimate comes from EM on every row with something observed.  Around it,
draw r has covariance S_r = (1/n) sum of n outer products z z', z ~ N(0, S),
a Wishart draw centred on the estimate S (n = rows used), and mean
mu_r ~ N(mu, S_r / n): roughly the estimate's sampling spread.  Every S_r is
checked positive definite.  The seed is fixed, so the file is reproducible:

    /usr/bin/python3 examples/make_draws.py
"""
import csv
import math
import os

import numpy as np

SEED = 20261222
DRAWS = 300
HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "data", "airquality.csv")
OUT = os.path.join(HERE, "data", "airquality-draws.csv")


def read_data(path):
    with open(path, newline="") as f:
        reader = csv.reader(f)
        names = next(reader)
        rows = [[math.nan if v in ("", "NA", "NaN") else float(v) for v in row] for row in reader if row]
    y = np.array(rows)
    return names, y[~np.isnan(y).all(axis=1)]


def em_estimate(y, iterations=10000, tolerance=1e-13):
    """Mean and covariance maximising the observed-data likelihood."""
    n, p = y.shape
    seen = ~np.isnan(y)
    mu = np.nanmean(y, axis=0)
    sigma = np.diag(np.nanvar(y, axis=0))
    for _ in range(iterations):
        total = np.zeros(p)
        cross = np.zeros((p, p))
        for row, o in zip(y, seen):
            m = ~o
            x = np.where(o, row, 0.0)
            c = np.zeros((p, p))
            if m.any():
                gain = np.linalg.solve(sigma[np.ix_(o, o)], sigma[np.ix_(o, m)]).T
                x[m] = mu[m] + gain @ (row[o] - mu[o])
                c[np.ix_(m, m)] = sigma[np.ix_(m, m)] - gain @ sigma[np.ix_(o, m)]
            total += x
            cross += np.outer(x, x) + c
        new_mu = total / n
        new_sigma = cross / n - np.outer(new_mu, new_mu)
        change = max(np.abs(new_mu - mu).max() / np.abs(mu).max(),
                     np.abs(new_sigma - sigma).max() / np.abs(sigma).max())
        mu, sigma = new_mu, new_sigma
        if change < tolerance:
            return mu, sigma
    raise SystemExit("EM did not converge")


def draws_near(mu, sigma, n, rng):
    p = len(mu)
    factor = np.linalg.cholesky(sigma)
    for _ in range(DRAWS):
        z = rng.standard_normal((n, p)) @ factor.T
        s = z.T @ z / n
        np.linalg.cholesky(s)  # raises unless positive definite
        m = rng.multivariate_normal(mu, s / n)
        yield list(m) + [s[i, j] for j in range(p) for i in range(j + 1)]


def main():
    names, y = read_data(DATA)
    mu, sigma = em_estimate(y)
    p = len(names)
    header = [f"mean_{v}" for v in names]
    header += [f"cov_{names[i]}_{names[j]}" for j in range(p) for i in range(j + 1)]
    rng = np.random.default_rng(SEED)
    with open(OUT, "w", newline="") as f:
        out = csv.writer(f, lineterminator="\n")
        out.writerow(header)
        for draw in draws_near(mu, sigma, len(y), rng):
            out.writerow([repr(float(v)) for v in draw])


if __name__ == "__main__":
    main()
