"""Checks the binding against a row-by-row numpy computation of the same scores."""
import math
import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pattlik  # noqa: E402

LN10_SINGLE = 2.3025851249694824


def logdet(s):
    mant, expo = 1.0, 0.0
    for piv in np.diag(np.linalg.cholesky(s)):
        mant *= piv * piv
        while mant < 1.0:
            mant, expo = mant * 10.0, expo - 1.0
        while mant >= 10.0:
            mant, expo = mant / 10.0, expo + 1.0
    return expo * LN10_SINGLE + math.log(mant)


def direct_loglik(rows, vars_of_row, mu, sigma):
    total = 0.0
    for y, obs in zip(rows, vars_of_row):
        s = sigma[np.ix_(obs, obs)]
        r = y[obs] - mu[obs]
        total += -0.5 * (logdet(s) + r @ np.linalg.solve(s, r))
    return total


class BindingTest(unittest.TestCase):
    def setUp(self):
        self.lib = pattlik.Library(os.environ.get("PATTLIK_LIBRARY"))
        rng = np.random.default_rng(5)
        self.p = 3
        patterns = [[0, 1, 2], [0, 2], [1]]
        sizes = [6, 4, 3]
        rows, obs = [], []
        for vars_, n in zip(patterns, sizes):
            for _ in range(n):
                y = rng.normal(size=self.p)
                y[[v for v in range(self.p) if v not in vars_]] = np.nan
                rows.append(y)
                obs.append(vars_)
        self.rows, self.obs = np.array(rows), obs
        self.patrow = np.concatenate([[1], 1 + np.cumsum(sizes)])
        self.patnvar = np.array([len(v) for v in patterns])
        self.patvar = np.zeros((3, 3))
        for k, vars_ in enumerate(patterns):
            self.patvar[k, :len(vars_)] = np.array(vars_) + 1
        self.mus, self.sigmas, draws = [], [], []
        for _ in range(4):
            a = rng.normal(size=(3, 3))
            sigma, mu = a @ a.T + 3 * np.eye(3), rng.normal(size=3)
            packed = [sigma[i, j] for j in range(3) for i in range(j + 1)]
            draws.append(np.concatenate([mu, packed]))
            self.mus.append(mu)
            self.sigmas.append(sigma)
        self.draws = np.array(draws)

    def test_secdb_matches_direct_computation(self):
        got = self.lib.secdb(self.rows, self.patrow, self.patnvar, self.patvar, self.draws)
        for r in range(4):
            want = direct_loglik(self.rows, self.obs, self.mus[r], self.sigmas[r])
            self.assertAlmostEqual(got[r] / want, 1.0, delta=1e-12)

    def test_thrdb_adds_the_prior(self):
        mu0, kappa0, nu0, lambda0 = np.zeros(3), 0.5, 4.0, np.eye(3)
        got = self.lib.thrdb(self.rows, self.patrow, self.patnvar, self.patvar, self.draws,
                             mu0, kappa0, nu0, lambda0)
        for r in range(4):
            s, d = self.sigmas[r], self.mus[r] - mu0
            prior = -0.5 * ((nu0 + 3 + 2) * logdet(s)
                            + np.trace(np.linalg.solve(s, lambda0 + kappa0 * np.outer(d, d))))
            want = direct_loglik(self.rows, self.obs, self.mus[r], s) + prior
            self.assertAlmostEqual(got[r] / want, 1.0, delta=1e-12)

    def test_abandoned_call_raises_with_earlier_scores(self):
        draws = self.draws.copy()
        draws[2, 3] = -1.0  # sigma(1,1) of draw 3
        with self.assertRaises(pattlik.ScoringError) as caught:
            self.lib.secdb(self.rows, self.patrow, self.patnvar, self.patvar, draws)
        scores = caught.exception.scores
        self.assertTrue(np.isfinite(scores[:2]).all())
        self.assertTrue(np.isnan(scores[2:]).all())


if __name__ == "__main__":
    unittest.main()
