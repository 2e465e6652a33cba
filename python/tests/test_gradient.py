"""Gradients of the scores against central finite differences of the scores."""
import numpy as np
import pytest

import pattlik

pytestmark = pytest.mark.usefixtures("engine_library")


def require_gradient():
    from pattlik import _engine

    if not _engine.has("pattlik_gradient"):
        pytest.skip("this engine library has no pattlik_gradient")


def random_problem(seed, p, q=80):
    rng = np.random.default_rng(seed)
    scale = rng.uniform(0.5, 20.0, size=p)
    centre = rng.normal(size=p) * 50
    y = rng.normal(size=(q, p)) * scale + centre
    y[rng.uniform(size=y.shape) < 0.3] = np.nan
    y[0] = centre  # one complete row at least
    a = rng.normal(size=(p, p)) * scale
    sigma = a @ a.T / p + np.diag(scale**2)
    mu = centre + rng.normal(size=p) * scale * 0.3
    prior = pattlik.Prior(centre + 1.0, 0.7, p + 3.0, np.diag(scale**2) * 2)
    return pattlik.Data(y), mu, sigma, prior


def finite_differences(score, mu, sigma):
    """d score / d mu_j and, for i <= j, d score / d Sigma(i, j) with Sigma(j, i)
    moving alike (only the upper triangle is read), by central differences
    extrapolated from steps h and h/2 (error O(h^4))."""
    p = mu.size

    def derivative(f, h):
        d = lambda s: (f(s) - f(-s)) / (2 * s)  # noqa: E731
        return (4 * d(h / 2) - d(h)) / 3

    g_mu = np.empty(p)
    for j in range(p):
        def f(s, j=j):
            m = mu.copy()
            m[j] += s
            return score(m, sigma)
        g_mu[j] = derivative(f, 1e-3 * np.sqrt(sigma[j, j]))
    g_sigma = np.full((p, p), np.nan)
    for i in range(p):
        for j in range(i, p):
            def f(s, i=i, j=j):
                c = sigma.copy()
                c[i, j] += s
                return score(mu, c)
            g_sigma[i, j] = derivative(f, 1e-3 * np.sqrt(sigma[i, i] * sigma[j, j]))
    return g_mu, g_sigma


def relative_error(got, want):
    return np.max(np.abs(got - want)) / np.max(np.abs(want))


@pytest.mark.parametrize("seed, p", [(1, 1), (2, 2), (3, 4), (4, 6)])
@pytest.mark.parametrize("with_prior", [False, True])
def test_gradients_match_finite_differences(seed, p, with_prior):
    require_gradient()
    data, mu, sigma, prior = random_problem(seed, p)
    if with_prior:
        def score(m, s):
            return data.logpost(m, s, prior, exact=True).score
        got = data.logpost(mu, sigma, prior, exact=True, gradient=True)
    else:
        def score(m, s):
            return data.loglik(m, s, exact=True).score
        got = data.loglik(mu, sigma, exact=True, gradient=True)
    want_mu, want_upper = finite_differences(score, mu, sigma)
    assert got.grad_mean.shape == (p,) and got.grad_cov.shape == (p, p)
    assert relative_error(got.grad_mean, want_mu) < 1e-6
    # Sigma(i, j) and Sigma(j, i) are one free element: its derivative is
    # G(i, j) + G(j, i) off the diagonal, G(i, i) on it.
    g = got.grad_cov
    np.testing.assert_allclose(g, g.T, rtol=1e-12, atol=1e-12 * np.abs(g).max())
    free = np.where(np.eye(p, dtype=bool), g, 2 * g)
    upper = np.triu_indices(p)
    assert relative_error(free[upper], want_upper[upper]) < 1e-6


def test_gradient_scores_are_the_scores_and_the_rule_and_constant_leave_it_alone():
    require_gradient()
    data, mu, sigma, prior = random_problem(7, 3)
    rng = np.random.default_rng(8)
    mus = mu + rng.normal(size=(5, 3))
    sigmas = np.array([sigma * rng.uniform(0.5, 2.0) for _ in range(5)])
    plain = data.logpost(mus, sigmas, prior)
    both = data.logpost(mus, sigmas, prior, gradient=True, threads=3)
    assert both.score.tobytes() == plain.score.tobytes()
    assert both.status.tolist() == plain.status.tolist()
    exact = data.logpost(mus, sigmas, prior, gradient=True, exact=True, constant=True)
    np.testing.assert_array_equal(exact.grad_mean, both.grad_mean)
    np.testing.assert_array_equal(exact.grad_cov, both.grad_cov)
    one = data.logpost(mus[3], sigmas[3], prior, gradient=True)
    np.testing.assert_array_equal(one.grad_cov, both.grad_cov[3])


def test_a_bad_draw_has_no_gradient():
    require_gradient()
    data, mu, sigma, _ = random_problem(9, 3)
    sigmas = np.array([sigma, -sigma, sigma])
    mus = np.array([mu, mu, mu])
    mus[2, 0] = np.nan
    with pytest.warns(pattlik.PattlikWarning, match="2 of 3 draws"):
        got = data.loglik(mus, sigmas, gradient=True)
    assert got.status.tolist() == [0, 2, 3]
    assert np.isfinite(got.grad_mean[0]).all() and np.isfinite(got.grad_cov[0]).all()
    assert np.isnan(got.grad_mean[1:]).all() and np.isnan(got.grad_cov[1:]).all()
    assert got.score[1] == -np.inf and np.isnan(got.score[2])
