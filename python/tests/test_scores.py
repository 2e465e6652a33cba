"""Scores against scipy's normal and inverse-Wishart log-densities."""
import math
import warnings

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


# ---- Data.loglik and Data.logpost ---------------------------------------------

def observed_logpdf(data, mu, sigma):
    """The log density of the observed parts of the rows, row by row."""
    total = 0.0
    for row in data:
        obs = np.flatnonzero(~np.isnan(row))
        if obs.size:
            total += multivariate_normal.logpdf(row[obs], mu[obs], sigma[np.ix_(obs, obs)])
    return total


def test_exact_scores_with_the_constant_are_the_log_density(problem):
    y, mu, sigma = problem
    got = pattlik.Data(y).loglik(mu, sigma, exact=True, constant=True)
    want = [observed_logpdf(y, mu[r], sigma[r]) for r in range(mu.shape[0])]
    np.testing.assert_allclose(got.score, want, rtol=1e-12)
    assert got.status.dtype == np.int8 and (got.status == pattlik.Status.OK).all()


def test_exact_logpost_adds_the_prior_term(problem):
    y, mu, sigma = problem
    mu0, kappa0, nu0 = np.array([35.0, 170.0, 9.0, 75.0]), 0.3, 7.5
    lambda0 = np.diag([900.0, 8000.0, 12.0, 90.0])
    prior = pattlik.Prior(mu0, kappa0, nu0, lambda0)
    got = pattlik.Data(y).logpost(mu, sigma, prior, exact=True)
    for r in range(mu.shape[0]):
        d = mu[r] - mu0
        inv = np.linalg.inv(sigma[r])
        term = -0.5 * ((nu0 + 6) * np.linalg.slogdet(sigma[r])[1]
                       + np.trace(inv @ (lambda0 + kappa0 * np.outer(d, d))))
        want = observed_logpdf(y, mu[r], sigma[r]) + 0.5 * math.log(2 * math.pi) * \
            np.count_nonzero(~np.isnan(y)) + term
        assert got.score[r] == pytest.approx(want, rel=1e-12)


def test_a_single_draw_gives_scalars(problem):
    y, mu, sigma = problem
    data = pattlik.Data(y)
    one = data.loglik(mu[1], sigma[1])
    assert isinstance(one.score, float) and one.status is pattlik.Status.OK
    assert float(one) == one.score == data.loglik(mu, sigma).score[1]


def test_broadcast_draws_score_as_copies(problem):
    y, mu, sigma = problem
    data = pattlik.Data(y)
    view = np.broadcast_to(sigma[2], (1000, 4, 4))
    means = np.broadcast_to(mu[2], (1000, 4))
    got = data.loglik(means, view).score
    assert (got == data.loglik(mu[2], sigma[2]).score).all()


SIGMA2 = np.array([[2.0, 0.3], [0.3, 1.0]])
ROWS2 = np.array([[1.0, 2.0], [0.5, np.nan], [np.nan, 0.1], [0.3, -0.2]])


@pytest.mark.parametrize("mu, sigma, status", [
    ([0.0, 0.0], SIGMA2, pattlik.Status.OK),
    ([0.0, 0.0], [[1.0, 0.0], [np.nan, 1.0]], pattlik.Status.OK),  # the lower triangle is not read
    ([0.0, 0.0], np.diag([1.0, 1e-17]), pattlik.Status.ILL_CONDITIONED),
    ([0.0, 0.0], [[1.0, 2.0], [2.0, 1.0]], pattlik.Status.NOT_POSITIVE_DEFINITE),
    ([0.0, 0.0], [[1.0, 0.0], [0.0, -1.0]], pattlik.Status.NOT_POSITIVE_DEFINITE),
    ([np.nan, 0.0], SIGMA2, pattlik.Status.NONFINITE),
    ([0.0, 0.0], [[1.0, np.inf], [0.0, 1.0]], pattlik.Status.NONFINITE),
])
def test_each_draw_gets_a_status_and_bad_ones_score_minus_infinity_or_nan(mu, sigma, status):
    data = pattlik.Data(ROWS2)
    good = np.zeros((3, 2)), np.tile(SIGMA2, (3, 1, 1))
    mus, sigmas = good[0].copy(), good[1].copy()
    mus[1], sigmas[1] = mu, sigma
    bad = status >= pattlik.Status.NOT_POSITIVE_DEFINITE
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        got = data.loglik(mus, sigmas)
    assert got.status.tolist() == [0, int(status), 0]
    assert got.ok.tolist() == [True, not bad, True]
    want = pattlik.Data(ROWS2).loglik(*good).score[0]
    assert got.score[0] == got.score[2] == want
    if status == pattlik.Status.NONFINITE:
        assert np.isnan(got.score[1])
    elif bad:
        assert got.score[1] == -np.inf
        [warning] = [w for w in caught if issubclass(w.category, pattlik.PattlikWarning)]
        assert str(warning.message).startswith("1 of 3 draws could not be scored")
        assert "draw 1 (0-based)" in str(warning.message)
        assert warning.filename == __file__
    else:
        assert np.isfinite(got.score[1]) and caught == []


def test_the_warning_counts_every_bad_draw_and_names_the_first_block():
    data = pattlik.Data(ROWS2, names=["a", "b"])
    sigma = np.tile(SIGMA2, (6, 1, 1))
    sigma[[2, 4], 1, 1] = -1.0       # pattern 0 (a, b) fails at order 2
    mu = np.zeros((6, 2))
    mu[5, 0] = np.inf
    with pytest.warns(pattlik.PattlikWarning) as caught:
        got = data.loglik(mu, sigma)
    assert got.status.tolist() == [0, 0, 2, 0, 2, 3]
    message = str(caught[0].message)
    assert message.startswith("3 of 6 draws could not be scored "
                              "(2 not positive definite, 1 non-finite)")
    assert "draw 2 (0-based): its block over pattern 0's variables (0 a, 1 b)" in message
    assert "leading 2 x 2 block" in message
    prior = pattlik.Prior(np.zeros(2), 1.0, 5.0, np.eye(2))
    sigma = np.tile(np.diag([1.0, -1.0]), (1, 1, 1))
    with pytest.warns(pattlik.PattlikWarning, match="in the prior term"):
        # Only variable 0 alone is observed here: the prior's block fails.
        pattlik.Data(ROWS2[[1]]).logpost(np.zeros((1, 2)), sigma, prior)


@pytest.mark.parametrize("args, error, message", [
    # Checked by the engine, with its message:
    (dict(nu0=0.5), ValueError, "^pattlik_prior_create: .*nu0"),
    (dict(kappa0=-1.0), ValueError, "^pattlik_prior_create: .*kappa0"),
    (dict(lambda0=[[1.0, 2.0], [2.0, 1.0]]), ValueError, "^pattlik_prior_create: .*lambda0"),
    (dict(mu0=[0.0, np.nan]), ValueError, "^pattlik_prior_create: .*mu0"),
    # Shapes and types, before the engine sees them:
    (dict(lambda0=np.eye(3)), ValueError, r"lambda0 must be \(2, 2\)"),
    (dict(kappa0=[1.0, 2.0]), ValueError, "kappa0 must be a scalar"),
    (dict(nu0="5"), TypeError, "nu0 must hold real numbers"),
])
def test_a_prior_that_is_not_proper_is_refused(args, error, message):
    given = {**dict(mu0=np.zeros(2), kappa0=1.0, nu0=5.0, lambda0=np.eye(2)), **args}
    with pytest.raises(error, match=message):
        pattlik.Prior(**given)


def test_a_prior_of_other_variables_or_no_prior_is_refused():
    data = pattlik.Data(ROWS2)
    with pytest.raises(ValueError, match="3 variables"):
        data.logpost(np.zeros(2), SIGMA2, pattlik.Prior(np.zeros(3), 1.0, 5.0, np.eye(3)))
    with pytest.raises(TypeError, match="Prior"):
        data.logpost(np.zeros(2), SIGMA2, (np.zeros(2), 1.0, 5.0, np.eye(2)))


@pytest.mark.parametrize("option", ["exact", "constant", "gradient"])
def test_flags_must_be_booleans(option):
    with pytest.raises(TypeError, match=option):
        pattlik.Data(ROWS2).loglik(np.zeros(2), SIGMA2, **{option: 1})
