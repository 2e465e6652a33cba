"""Checking parameter draws and packing them into the library's draw rows."""
import functools

import numpy as np


@functools.lru_cache(maxsize=None)
def _upper_by_columns(p):
    """Row and column indices of the upper triangle, column by column."""
    cols, rows = np.tril_indices(p)
    return rows, cols


def real_array(value, name):
    a = np.asarray(value)
    if a.dtype.kind not in "fiu":
        raise TypeError(f"{name} must hold real numbers, not {a.dtype}")
    return a.astype(np.float64, copy=False)


def require_finite(a, name):
    if not np.isfinite(a).all():
        raise ValueError(f"{name} must be finite")


def checked_draws(mu, sigma, p):
    """Returns mu as (M, p), sigma as (M, p, p) and whether a single draw was
    given.  Only the upper triangle of sigma is checked and used."""
    mu, sigma = real_array(mu, "mu"), real_array(sigma, "sigma")
    single = mu.ndim == 1 and sigma.ndim == 2
    if single:
        mu, sigma = mu[np.newaxis], sigma[np.newaxis]
    elif not (mu.ndim == 2 and sigma.ndim == 3):
        raise ValueError(f"mu {mu.shape} and sigma {sigma.shape}: give (p,) and (p, p) "
                         "for one draw or (M, p) and (M, p, p) for M draws")
    m = mu.shape[0]
    if mu.shape != (m, p) or sigma.shape != (m, p, p):
        raise ValueError(f"mu {mu.shape} and sigma {sigma.shape} do not fit {m} draws "
                         f"of {p} variables")
    require_finite(mu, "mu")
    rows, cols = _upper_by_columns(p)
    require_finite(sigma[:, rows, cols], "sigma (upper triangle)")
    return mu, sigma, single


def packed_draws(mu, sigma):
    """Column-major M x (p + p(p+1)/2) draw matrix: the mean, then the upper
    triangle of the covariance packed by columns."""
    rows, cols = _upper_by_columns(mu.shape[1])
    return np.asfortranarray(np.hstack([mu, sigma[:, rows, cols]]))
