"""Data.impute: conditional means against the closed form, draws against it
within sampling error at a fixed seed."""
import numpy as np
import pytest

import pattlik

pytestmark = pytest.mark.usefixtures("engine_library")
N = np.nan


def require_impute():
    from pattlik import _engine

    if not _engine.has("pattlik_impute"):
        pytest.skip("this engine library has no pattlik_impute")


def model(p=4, seed=3):
    rng = np.random.default_rng(seed)
    a = rng.normal(size=(p, p))
    return rng.normal(size=p) * 10, a @ a.T + np.eye(p)


def conditional(row, mu, sigma):
    """Mean and covariance of a row's missing part given its observed part."""
    o, m = ~np.isnan(row), np.isnan(row)
    if not o.any():
        return mu.copy(), sigma.copy()
    b = sigma[np.ix_(m, o)] @ np.linalg.inv(sigma[np.ix_(o, o)])
    return mu[m] + b @ (row[o] - mu[o]), sigma[np.ix_(m, m)] - b @ sigma[np.ix_(o, m)]


ROWS = np.array([[1.0, N, 3.0, N], [N, N, N, N], [0.5, 2.0, -1.0, 4.0], [N, 7.0, N, N],
                 [N, 1.0, 2.0, 3.0]])


def test_conditional_means_are_the_closed_form_in_the_callers_row_order():
    require_impute()
    mu, sigma = model()
    garbled = sigma.copy()
    garbled[np.tril_indices(4, -1)] = 1e3  # only the upper triangle is read
    got = pattlik.Data(ROWS).impute(mu, garbled, seed=0, conditional_mean=True)
    assert got.shape == ROWS.shape and not np.isnan(got).any()
    present = ~np.isnan(ROWS)
    assert (got[present] == ROWS[present]).all()
    for i, row in enumerate(ROWS):
        np.testing.assert_allclose(got[i, np.isnan(row)], conditional(row, mu, sigma)[0],
                                   rtol=1e-12, atol=1e-12)


def test_a_masked_array_is_completed_where_masked():
    require_impute()
    mu, sigma = model()
    filled = np.where(np.isnan(ROWS), 99.0, ROWS)
    masked = np.ma.masked_array(filled, mask=np.isnan(ROWS))
    got = pattlik.Data(masked).impute(mu, sigma, seed=0, conditional_mean=True)
    want = pattlik.Data(ROWS).impute(mu, sigma, seed=0, conditional_mean=True)
    np.testing.assert_array_equal(got, want)
    assert not np.ma.isMaskedArray(got)


def test_draws_follow_the_conditional_normal():
    require_impute()
    mu, sigma = model()
    copies = 20000
    rows = np.repeat(ROWS, copies, axis=0)
    got = pattlik.Data(rows).impute(mu, sigma, seed=20261224)
    for k, row in enumerate(ROWS):
        missing = np.isnan(row)
        if not missing.any():
            continue
        block = got[k * copies:(k + 1) * copies]
        assert (block[:, ~missing] == row[~missing]).all()
        x = block[:, missing]
        mean, cov = conditional(row, mu, sigma)
        sd = np.sqrt(np.diag(cov))
        # Five standard errors: the mean's sd / sqrt(n); a covariance's
        # sqrt((s_ii s_jj + s_ij^2) / n).
        assert (np.abs(x.mean(axis=0) - mean) < 5 * sd / np.sqrt(copies)).all(), k
        se_cov = np.sqrt((np.outer(sd**2, sd**2) + cov**2) / copies)
        assert (np.abs(np.cov(x.T).reshape(cov.shape) - cov) < 5 * se_cov).all(), k


def test_the_seed_fixes_the_values():
    require_impute()
    mu, sigma = model()
    data = pattlik.Data(np.repeat(ROWS, 50, axis=0))
    a = data.impute(mu, sigma, seed=7)
    assert np.array_equal(a, data.impute(mu, sigma, seed=7))
    assert not np.array_equal(a, data.impute(mu, sigma, seed=8))
    assert not np.array_equal(data.impute(mu, sigma), data.impute(mu, sigma))
    assert np.array_equal(data.impute(mu, sigma, seed=2**64 - 1),
                          data.impute(mu, sigma, seed=np.uint64(2**64 - 1)))


@pytest.mark.parametrize("args, error, message", [
    (dict(sigma=-np.eye(4)), ValueError, "^pattlik_impute: "),
    (dict(mu=np.zeros(3)), ValueError, r"mu must be \(4,\)"),
    (dict(seed=-1), ValueError, "seed"),
    (dict(seed=2**64), ValueError, "seed"),
    (dict(seed=1.0), ValueError, "seed"),
    (dict(conditional_mean=1), TypeError, "conditional_mean"),
])
def test_unusable_arguments_are_refused(args, error, message):
    require_impute()
    mu, sigma = model()
    given = {**dict(mu=mu, sigma=sigma, seed=1), **args}
    with pytest.raises(error, match=message):
        pattlik.Data(ROWS).impute(**given)
