"""Scores against scipy's normal and inverse-Wishart log-densities."""
import math

import numpy as np
import pytest
from scipy.special import multigammaln
from scipy.stats import invwishart, multivariate_normal

import pattlik

LN10_SINGLE = 2.3025851249694824


def ln10_correction(det, weight):
    """The library's log-determinant is e * LN10_SINGLE + ln m for
    det = m * 10^e; the exact one has ln 10 in place of LN10_SINGLE.  Its
    score term -0.5 * weight * logdet therefore falls short of the exact one
    by this amount."""
    log10 = math.log10(det)
    assert abs(log10 - round(log10)) > 1e-6, "determinant too close to a power of ten"
    return 0.5 * weight * math.floor(log10) * (LN10_SINGLE - math.log(10.0))


def expected_loglik(data, mu, sigma):
    total, correction = 0.0, 0.0
    for row in data:
        obs = np.flatnonzero(~np.isnan(row))
        if obs.size == 0:
            continue
        block = sigma[np.ix_(obs, obs)]
        total += multivariate_normal.logpdf(row[obs], mu[obs], block)
        total += 0.5 * math.log(2 * math.pi) * obs.size
        correction += ln10_correction(np.linalg.det(block), 1.0)
    return total - correction, correction


def expected_logprior(mu, sigma, mu0, kappa0, nu0, lambda0):
    p = mu.size
    density = (invwishart.logpdf(sigma, df=nu0, scale=lambda0)
               + multivariate_normal.logpdf(mu, mu0, sigma / kappa0))
    constants = (0.5 * nu0 * np.linalg.slogdet(lambda0)[1] - 0.5 * nu0 * p * math.log(2.0)
                 - multigammaln(0.5 * nu0, p) - 0.5 * p * math.log(2 * math.pi)
                 + 0.5 * p * math.log(kappa0))
    return density - constants - ln10_correction(np.linalg.det(sigma), nu0 + p + 2)


def test_loglik_matches_scipy(problem):
    data, mu, sigma = problem
    got = pattlik.loglik(data, mu, sigma)
    assert got.shape == (mu.shape[0],)
    for r in range(mu.shape[0]):
        want, correction = expected_loglik(data, mu[r], sigma[r])
        # The tolerance is far below the correction, so the comparison sees it.
        assert correction > 1e-7
        assert got[r] == pytest.approx(want, rel=1e-12, abs=1e-9)


def test_logpost_matches_scipy(problem):
    data, mu, sigma = problem
    mu0, kappa0, nu0 = np.array([35.0, 170.0, 9.0, 75.0]), 0.3, 7.5
    lambda0 = np.diag([900.0, 8000.0, 12.0, 90.0]) * (nu0 - 5)
    got = pattlik.logpost(data, mu, sigma, mu0, kappa0, nu0, lambda0)
    for r in range(mu.shape[0]):
        want = (expected_loglik(data, mu[r], sigma[r])[0]
                + expected_logprior(mu[r], sigma[r], mu0, kappa0, nu0, lambda0))
        assert got[r] == pytest.approx(want, rel=1e-12, abs=1e-9)


def test_single_draw_gives_a_float_equal_to_its_batch_score(problem):
    data, mu, sigma = problem
    batch = pattlik.loglik(data, mu, sigma)
    single = pattlik.loglik(data, mu[2], sigma[2])
    assert isinstance(single, float) and single == batch[2]


def test_only_the_upper_triangle_is_read(problem):
    data, mu, sigma = problem
    garbled = sigma.copy()
    rows, cols = np.tril_indices(4, -1)
    garbled[:, rows, cols] = 1e6
    assert np.array_equal(pattlik.loglik(data, mu, garbled), pattlik.loglik(data, mu, sigma))


def test_patterns_reused_and_row_order_do_not_change_scores(problem):
    data, mu, sigma = problem
    pats = pattlik.Patterns(data)
    shuffled = data[np.random.default_rng(3).permutation(data.shape[0])]
    direct = pattlik.loglik(data, mu, sigma)
    np.testing.assert_array_equal(pattlik.loglik(pats, mu, sigma), direct)
    np.testing.assert_allclose(pattlik.loglik(shuffled, mu, sigma), direct, rtol=1e-13)


@pytest.mark.parametrize("threads", [2, 3, 6, 64])
def test_threads_give_the_single_thread_scores_bit_for_bit(problem, threads):
    data, _, _ = problem
    rng = np.random.default_rng(threads)
    m = 37
    mu = rng.normal(size=(m, 4)) * 10 + 50
    sigma = np.array([np.cov(rng.normal(size=(9, 4)).T) * 100 + np.eye(4) for _ in range(m)])
    pats = pattlik.Patterns(data)
    mu0, lambda0 = np.full(4, 50.0), np.eye(4) * 30
    one = pattlik.loglik(pats, mu, sigma)
    many = pattlik.loglik(pats, mu, sigma, threads=threads)
    assert one.tobytes() == many.tobytes()
    one = pattlik.logpost(pats, mu, sigma, mu0, 0.5, 6.0, lambda0)
    many = pattlik.logpost(pats, mu, sigma, mu0, 0.5, 6.0, lambda0, threads=threads)
    assert one.tobytes() == many.tobytes()


def test_no_draws_give_an_empty_array(problem):
    data, _, _ = problem
    assert pattlik.loglik(data, np.zeros((0, 4)), np.zeros((0, 4, 4)), threads=4).shape == (0,)
