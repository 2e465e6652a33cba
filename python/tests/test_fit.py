"""Data.fit against an EM written plainly here, its log-likelihood against
scipy's normal density, its standard errors against a finite-difference
Hessian of that density."""
import numpy as np
import pytest
from scipy.stats import multivariate_normal

import pattlik

pytestmark = pytest.mark.usefixtures("engine_library")


def require_fit():
    from pattlik import _engine

    if not _engine.has("pattlik_fit"):
        pytest.skip("this engine library has no pattlik_fit")


def plain_em(y, tolerance=1e-14, limit=100000):
    """EM for a normal model with missing values: the E step fills each row's
    missing part with its conditional mean and adds the conditional
    covariance to the cross-products."""
    q, p = y.shape
    keep = ~np.isnan(y).all(axis=1)
    y = y[keep]
    mu = np.nanmean(y, axis=0)
    sigma = np.diag(np.nanvar(y, axis=0))
    for _ in range(limit):
        total, cross = np.zeros(p), np.zeros((p, p))
        for row in y:
            o, m = ~np.isnan(row), np.isnan(row)
            x = row.copy()
            c = np.zeros((p, p))
            if m.any():
                b = sigma[np.ix_(m, o)] @ np.linalg.inv(sigma[np.ix_(o, o)])
                x[m] = mu[m] + b @ (row[o] - mu[o])
                c[np.ix_(m, m)] = sigma[np.ix_(m, m)] - b @ sigma[np.ix_(o, m)]
            total += x
            cross += np.outer(x, x) + c
        new_mu = total / y.shape[0]
        new_sigma = cross / y.shape[0] - np.outer(new_mu, new_mu)
        change = max(np.abs(new_mu - mu).max(), np.abs(new_sigma - sigma).max())
        mu, sigma = new_mu, new_sigma
        if change < tolerance * (1 + np.abs(sigma).max()):
            return mu, sigma
    raise AssertionError("plain EM did not converge")


def observed_loglik(y, mu, sigma):
    """Sum over rows of scipy's log density of each row's observed part,
    computed pattern by pattern."""
    present = ~np.isnan(y)
    total = 0.0
    for key in np.unique(present, axis=0):
        if not key.any():
            continue
        rows = y[(present == key).all(axis=1)][:, key]
        total += multivariate_normal.logpdf(rows, mu[key], sigma[np.ix_(key, key)]).sum()
    return total


def sample(seed, q, p, missing, offset=0.0):
    rng = np.random.default_rng(seed)
    a = rng.normal(size=(p, p))
    cov = a @ a.T + np.eye(p)
    y = rng.multivariate_normal(rng.normal(size=p) * 3 + offset, cov, size=q)
    y[rng.uniform(size=y.shape) < missing] = np.nan
    y[:p + 2] = rng.multivariate_normal(np.zeros(p) + offset, cov, size=p + 2)
    return y


@pytest.mark.parametrize("seed, q, p, missing", [(1, 60, 1, 0.2), (2, 80, 2, 0.3),
                                                 (3, 150, 4, 0.25), (4, 300, 5, 0.15)])
def test_the_estimate_is_the_plain_em_fixed_point(seed, q, p, missing):
    require_fit()
    y = sample(seed, q, p, missing)
    y[5] = np.nan  # a row with nothing observed
    fit = pattlik.Data(y).fit()
    assert fit.converged and fit.iterations >= 1
    mu, sigma = plain_em(y)
    np.testing.assert_allclose(fit.mean, mu, rtol=1e-8, atol=1e-8 * np.abs(mu).max())
    np.testing.assert_allclose(fit.cov, sigma, rtol=1e-8, atol=1e-8 * np.abs(sigma).max())
    np.testing.assert_array_equal(fit.cov, fit.cov.T)
    assert fit.loglik == pytest.approx(observed_loglik(y, fit.mean, fit.cov), rel=1e-12)
    # A maximum: moving away in any direction lowers the density.
    rng = np.random.default_rng(seed)
    for _ in range(5):
        d = rng.normal(size=p) * 1e-3
        assert observed_loglik(y, fit.mean + d, fit.cov) < fit.loglik
    assert fit.max_gradient < 1e-4


def test_standard_errors_are_those_of_the_observed_information():
    require_fit()
    y = sample(5, 120, 3, 0.25)
    fit = pattlik.Data(y).fit()
    p = 3
    upper = np.triu_indices(p)
    theta0 = np.concatenate([fit.mean, fit.cov[upper]])

    def f(theta):
        sigma = np.zeros((p, p))
        sigma[upper] = theta[p:]
        sigma = sigma + np.triu(sigma, 1).T
        return observed_loglik(y, theta[:p], sigma)

    k = theta0.size
    h = 1e-4 * np.maximum(np.abs(theta0), 1.0)
    hessian = np.empty((k, k))
    for i in range(k):
        for j in range(i, k):
            e_i, e_j = np.eye(k)[i] * h[i], np.eye(k)[j] * h[j]
            hessian[i, j] = hessian[j, i] = (f(theta0 + e_i + e_j) - f(theta0 + e_i - e_j)
                                             - f(theta0 - e_i + e_j)
                                             + f(theta0 - e_i - e_j)) / (4 * h[i] * h[j])
    se = np.sqrt(np.diag(np.linalg.inv(-hessian)))
    np.testing.assert_allclose(fit.se_mean, se[:p], rtol=1e-4)
    se_cov = np.zeros((p, p))
    se_cov[upper] = se[p:]
    se_cov = se_cov + np.triu(se_cov, 1).T
    np.testing.assert_allclose(fit.se_cov, se_cov, rtol=1e-4)


def test_the_estimate_from_summaries_far_from_zero_is_that_from_rows():
    require_fit()
    y = sample(6, 200, 3, 0.2, offset=1e6)
    rows = pattlik.Data(y).fit()
    stats = pattlik.Data.from_stats(pattlik.PatternStats.from_rows(y)).fit()
    np.testing.assert_allclose(stats.mean, rows.mean, rtol=1e-14)
    np.testing.assert_allclose(stats.cov, rows.cov, rtol=1e-8)
    np.testing.assert_allclose(stats.se_cov, rows.se_cov, rtol=1e-6)
    assert stats.loglik == pytest.approx(rows.loglik, rel=1e-10)


def test_an_iteration_limit_gives_the_last_iterate_with_a_warning():
    require_fit()
    y = sample(7, 100, 3, 0.4)
    with pytest.warns(pattlik.PattlikWarning, match="did not converge in 2 iterations"):
        fit = pattlik.Data(y).fit(max_iterations=2)
    assert not fit.converged and fit.iterations == 2
    assert np.isfinite(fit.mean).all() and np.isfinite(fit.cov).all()


N = np.nan


@pytest.mark.parametrize("rows, message", [
    ([[1.0, N], [2.0, N], [3.0, N]], "variable 1 is never observed"),
    ([[1.0, N], [2.0, N], [N, 3.0], [N, 5.0]], "variables 0 and 1 are never observed together"),
    ([[1.0, 2.0], [1.0, 2.5], [1.0, 2.0]], "singular"),
    ([[1.0, 2.0], [2.0, 4.0], [3.0, 6.0], [N, 1.0]], "singular"),
])
def test_data_without_an_estimate_are_refused(rows, message):
    require_fit()
    with pytest.raises(ValueError, match="^pattlik_fit: .*" + message):
        pattlik.Data(np.array(rows)).fit()


@pytest.mark.parametrize("args", [dict(max_iterations=0), dict(max_iterations=1.5),
                                  dict(threads=0), dict(tolerance="small")])
def test_unusable_fit_options_are_refused(args):
    require_fit()
    with pytest.raises((ValueError, TypeError)):
        pattlik.Data(sample(8, 20, 2, 0.1)).fit(**args)
